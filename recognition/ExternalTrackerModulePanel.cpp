/*
 * Draws the tracker's panel as a column of selector rows and gives each a hover hint. The device
 * row is always drawn; settingsShown decides between the settings rows below it and a gear icon
 * that brings them back. The string rows appear only for a stringed controller. The selectors act
 * directly on the module's settings, so Render passes no values on itself.
 */
#include "recognition/ExternalTrackerModule.h"

#include "framework/ModuleAPI.h"
#include "framework/SelectorPopup.h"
#include "recognition/TrackerPanel.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

const char* ExternalTrackerModule::RowHint (int row) noexcept
{
    // The numbers are the hint arguments that Render gives its row helper, not positions on the
    // panel; the six string rows share 6.
    switch (row)
    {
        case 0: return "When using an external device, you get its tracking, not Tonvexa tracking.";
        case 1: return "Which MIDI format is the device is sending?";
        case 2: return "Is it a guitar-like device? We may need to set the MIDI channels of each string.";
        case 3: return "Set Bend according to the device to produce correct pitches.";
        case 4: return "Set Master Bend according to the device to produce correct pitches.";
        case 5: return "If the controller produce audio, Tonvexa can analyze it and MPE-ize the device.";
        case 6: return "Map the MIDI channels of the strings according to the device.";
        default: return "";
    }
}

void ExternalTrackerModule::SetupPanel (const std::string& caption)
{
    DirectInputThreadedDedoridModule::SetupPanel (caption);
    const ModuleStyle& style = GetStyle();
    for (auto [texture, text] : { std::pair { highStringLabel, "High string" }, std::pair { lowStringLabel, "Low string" } })
        if (texture != nullptr)
        {
            // Clearing first lets SetupPanel run again without writing over the earlier text.
            texture->Clear();
            texture->Text (text, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, style.foregroundGrey, 1, 1);
        }
}

void ExternalTrackerModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DirectInputThreadedDedoridModule::Render (panel, mouse, loop);
    if (TrackerTopStripClicked (panel, mouse))
        OpenTrackerSelector (*hostApi, loop);

    const ModuleStyle& style = GetStyle();
    // A row is 0.07 high and the settings rows start 0.07 apart, from 0.18 to 0.46, so they touch
    // without overlapping.
    auto row = [&] (DedoridModule::SlotMachineSelector& selector, Texture* texture, float x, float y, float w, int hint) {
        const Sprite sprite = panel.Sub (x, y, w, 0.07f);
        selector.Draw (*hostApi, sprite, texture, mouse, style, -1);
        if (mouse.IsOver (sprite))
            hostApi->SetHintText (RowHint (hint), 0);
    };
    row (GetDeviceSelector(), deviceLabel, 0.0f, 0.11f, 1.0f, 0);

    if (settingsShown.load())
    {
        row (formatSelector, formatLabel, 0.0f, 0.18f, 1.0f, 1);
        row (stringedSelector, stringedLabel, 0.0f, 0.25f, 1.0f, 2);
        row (bendRangeSelector, bendRangeLabel, 0.0f, 0.32f, 1.0f, 3);
        row (masterBendSelector, masterBendLabel, 0.0f, 0.39f, 1.0f, 4);
        row (audioSelector, audioLabel, 0.0f, 0.46f, 1.0f, 5);
        if (stringed.load() != 0)
        {
            if (lowStringLabel != nullptr)
                hostApi->DrawSprite (panel.Sub (0.25f, 0.9f, 0.5f, 0.07f), lowStringLabel, 0.0f, 0.0f);
            if (highStringLabel != nullptr)
                hostApi->DrawSprite (panel.Sub (0.25f, 0.55f, 0.5f, 0.07f), highStringLabel, 0.0f, 0.0f);
            // Strings are stacked upwards: string 0 sits at 0.55 + 0.35 = 0.90, level with the low
            // label, and string 5 at 0.55, level with the high one.
            for (int s = 0; s < kStrings; ++s)
                row (*stringChannelSelectors[(size_t) s], stringChannelLabels[(size_t) s], 0.01f,
                     0.55f + 0.07f * (float) (5 - s), 0.25f, 6);
        }
    }
    else if (settingsIcon != nullptr)
    {
        const Sprite icon = panel.Sub (0.36f, 0.21f, 0.28f, 0.11f);
        const bool over = mouse.IsOver (icon);
        hostApi->DrawTexture (icon, settingsIcon, 0.0f, over ? 1.0f : 0.0f);
        // This branch runs while the settings are hidden, so the click shows them. A click already
        // consumed elsewhere is ignored.
        if (over && mouse.clicked > 0 && mouse.consumed == 0)
            settingsShown.store (! settingsShown.load());
    }

    // The exchange reads and clears the request in one step, so one request opens one popup and a
    // request arriving in between is not lost.
    if (deviceViewRequest.exchange (0) != 0)
        OpenSelectorPopup (loop, *hostApi, GetDeviceSelector(), false);
}

void ExternalTrackerModule::DrawKnob (int, Texture* texture, bool)
{
    // No knobs: every knob texture is a plain panel piece.
    if (texture != nullptr)
        texture->PanelBackground (GetStyle(), false);
}

PanelLayout& ExternalTrackerModule::GetPanelLayout (PanelLayout& out)
{
    return TrackerPanelLayout (out, 0.3f);
}
