// The hexaphonic flash tracker's panel: per-string gate knobs with each string's level, the input
// gain knob with the input meter, the BEND/TRIG and PICKUP knobs, the tracking-model drum and the
// string channel and tuning drums. GL thread, under the processor's lock, which does not exclude
// the tracking thread: it reads only the module's atomic fields and the display record, never a
// core (a core may be replaced under it).

#include "recognition/HexTracker2Module.h"
#include "recognition/HexStrings.h"
#include "recognition/TrackerPanel.h"

#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "render/Colour.h"
#include "render/LevelHelpers.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/RenderLoop.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace hex_tracker2_panel_detail
{
constexpr std::uint32_t kHotColour = 0xffd04040u;
} // namespace hex_tracker2_panel_detail

PanelLayout& HexTracker2Module::GetPanelLayout (PanelLayout& out) { return TrackerPanelLayout (out); }

void HexTracker2Module::SetupPanel (const std::string&)
{
    DirectInputThreadedDedoridModule::SetupPanel ("Tonvexa 3 HEX");
    if (trackingLabelTexture != nullptr)
    {
        const ModuleStyle& style = GetStyle();
        auto& layer = trackingLabelTexture->GetLayer (0);
        layer.Clear();
        layer.SetColour (GreyColour (style.backgroundGrey));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        layer.SetColour (GreyColour (style.foregroundGrey));
        layer.Text ("TRACKING MODEL", 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
    }
}

bool HexTracker2Module::KnobText (int index, std::string& knobCaption, std::string& valueText, int& form)
{
    valueText.clear();
    form = 101;
    char text[32];
    switch (index)
    {
        case 0: knobCaption = "?"; form = 0; return true;
        case 1: knobCaption = "PICKUP"; return true;
        case 2:
            knobCaption = "INPUT GAIN";
            std::snprintf (text, sizeof text, "%ddB",
                           static_cast<int> (std::floor (40.0f * GetParameterValue (2, false) - 20.0f + 0.5f)));
            valueText = text;
            form = 41;
            return true;
        case 9: knobCaption = "QUALITY"; return true;
        case 10: knobCaption = "BEND/TRIG"; return true;
        default: break;
    }
    if (index >= 3 && index < 3 + kStrings)
    {
        knobCaption = NoteNameWithOctave (hostApi->GetStringNote (index - 3), false);
        std::snprintf (text, sizeof text, "%d",
                       static_cast<int> (std::floor (100.0f * GetParameterValue (index, false) + 0.5f)));
        valueText = text;
        return true;
    }
    return false;
}

void HexTracker2Module::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    std::string knobCaption, valueText;
    int form = 0;
    if (! KnobText (index, knobCaption, valueText, form))
        return;
    texture->Knob (GetParameterValue (index, false), hovered, GetStyle(), knobCaption.c_str(),
                   valueText.empty() ? nullptr : valueText.c_str(), form);
}

void HexTracker2Module::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    using namespace hex_tracker2_panel_detail;
    DirectInputThreadedDedoridModule::Render (panel, mouse, loop);
    if (TrackerTopStripClicked (panel, mouse))
        OpenTrackerSelector (*hostApi, loop);
    const ModuleStyle& style = GetStyle();

    // The string gates, each knob filled with its string's level (0 without a core).
    for (int s = 0; s < kStrings; ++s)
    {
        const Sprite knob = panel.SubF (0.02f, HexStringRow (s), 0.33f, 0.06f);
        if (storedParameters != nullptr && DragParameter (*hostApi, knob, 3 + s, (*storedParameters)[3 + s], mouse))
        {
            hostApi->SetStringGate (s, GetParameterValue (3 + s, false));
            StoreSettings (false);
        }
        if (knobTextures[3 + s] != nullptr)
            hostApi->DrawSprite (knob, knobTextures[3 + s], 0.0f, stringLevel[s].load (std::memory_order_relaxed));
    }

    // Input gain knob with the input meter (−60 dB empty, 0 dB full).
    const float inputLevel = display.inputLevel.load (std::memory_order_relaxed);
    const float decibels = GainToDecibel (inputLevel, -60.0f);
    const Sprite gainSquare = panel.SubF (0.0f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr && DragParameter (*hostApi, gainSquare, 2, (*storedParameters)[2], mouse))
    {
        hostApi->SetInputGain (40.0f * GetParameterValue (2, false) - 20.0f);
        StoreSettings (false);
    }
    std::uint32_t previousColour = 0xffffffffu;
    hostApi->GetColour (&previousColour);
    const bool hot = GainToDecibel (inputLevel, -100.0f) > -6.0f;
    if (hot)
        hostApi->SetColour (kHotColour);
    if (knobTextures[2] != nullptr)
        hostApi->DrawSprite (gainSquare, knobTextures[2], 0.0f, (decibels + 60.0f) / 60.0f);
    // The warning colour belongs to the input meter only: later sprites keep the previous one.
    if (hot)
        hostApi->SetColour (previousColour);

    const Sprite bendSquare = panel.SubF (0.5f, 0.77f, 0.25f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr && DragParameter (*hostApi, bendSquare, 10, (*storedParameters)[10], mouse))
    {
        hostApi->SetInputSensitivity (GetParameterValue (10, false));
        StoreSettings (false);
    }
    if (knobTextures[10] != nullptr)
        hostApi->DrawSprite (bendSquare, knobTextures[10], 0.0f, GetParameterValue (10, false));

    const Sprite pickupSquare = panel.SubF (0.75f, 0.77f, 0.25f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr && DragParameter (*hostApi, pickupSquare, 1, (*storedParameters)[1], mouse))
    {
        hostApi->SetInputBrightness (GetParameterValue (1, false));
        StoreSettings (false);
    }
    if (knobTextures[1] != nullptr)
        hostApi->DrawSprite (pickupSquare, knobTextures[1], 0.0f, GetParameterValue (1, false));

    // The tracking-model drum: choosing "Expressive" swaps this tracker for the HEX tracker, so
    // no view may stay open over a panel that is about to go.
    if (trackingLabelTexture != nullptr)
        hostApi->DrawSprite (panel.SubF (0.02f, 0.61f, 0.96f, 0.05f), trackingLabelTexture, 0.0f, 0.0f);
    const Sprite trackingArea = panel.SubF (0.02f, 0.66f, 0.69f, 0.08f);
    trackingSelector.Draw (*hostApi, trackingArea, trackingSelectorTexture, mouse, style, -1);
    if (trackingSelector.swapRequested.load() != 0)
        loop.CloseAllViews();
    if (mouse.IsOver (trackingArea))
        hostApi->SetHintText ("Fastest hexaphonic tracking", 1);

    for (int s = 0; s < kStrings; ++s)
        stringSelectors[kStrings + s]->Draw (*hostApi, panel.SubF (0.5f, HexStringRow (s), 0.25f, 0.06f),
                                             stringSelectorTextures[kStrings + s], mouse, style, -1);
    for (int s = 0; s < kStrings; ++s)
        stringSelectors[s]->Draw (*hostApi, panel.SubF (0.75f, HexStringRow (s), 0.25f, 0.06f), stringSelectorTextures[s],
                                  mouse, style, -1);
}
