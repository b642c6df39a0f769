// The base tracker's panel: maker line, input gain knob with the input meter (red while the
// input is hot), gate knob with the final stage's level, noise-floor knob with the spectrum's
// level, the string display and the help texts. GL thread, under the processor's lock; the
// tracking state is read through the display's atomics, the stage's level and the spectrum
// module's level atomic.

#include "recognition/BaseTrackerModule.h"

#include "framework/ModuleAPI.h"
#include "framework/PanelLayout.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "recognition/DFTModule.h"
#include "recognition/TrackerPanel.h"
#include "render/Colour.h"
#include "render/LevelHelpers.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

namespace base_tracker_panel_detail
{
constexpr std::uint32_t kHotInputColour = 0xFFD04040u;
} // namespace base_tracker_panel_detail

void BaseTrackerModule::SetupPanel (const std::string& caption)
{
    ThreadedDedoridModule::SetupPanel (caption);
    if (upperPanel != nullptr)
        upperPanel->GetLayer (0).Text ("KORVANE", 0.0f, 0.5f, 1.0f, 0.3f, 1, 2);
    if (finalTracker != nullptr)
        finalTracker->SetupPanel (caption);
}

PanelLayout& BaseTrackerModule::GetPanelLayout (PanelLayout& out)
{
    return TrackerPanelLayout (out, 0.3f);
}

const char* BaseTrackerModule::HelpText (int index) noexcept
{
    switch (index)
    {
        case 2:
            return "Leave this at 0 dB and use the gain on your interface instead! Make sure you can play the full "
                   "dynamic range, but without clipping.";
        case 6:
            return "Notes will trigger when the indicator is above the gate. Set this low for low latency and high "
                   "responsiveness.";
        case 8: return "Set input gain first. Experimental: Below this noise floor, notes will not be tracked.";
        default: return "";
    }
}

void BaseTrackerModule::UpdateHelp (int index)
{
    if (index == hoveredKnob)
        return;
    hoveredKnob = index;
    if (helpTexture == nullptr)
        return;
    helpTexture->Clear();
    const ModuleStyle& style = GetStyle();
    auto& colour = helpTexture->GetLayer (0);
    if (index != 0)
    {
        colour.SetColour (GreyColour (style.backgroundGrey));
        colour.FillRect (0.0f, 0.2f, 1.0f, 0.8f, 0.0f);
        colour.SetColour (GreyColour (style.captionGrey));
        colour.Text (HelpText (index), 0.0f, 0.2f, 1.0f, 0.6f, 7, 1);
        return;
    }
    const int icon = instrumentKind == 10 || instrumentKind == 20 ? 1 : 2;
    helpTexture->Icon (icon, 0.0f, 0.18f, 1.0f, -0.78f, style.backgroundGrey - 0.1f);
}

void BaseTrackerModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    ThreadedDedoridModule::Render (panel, mouse, loop);

    if (TrackerTopStripClicked (panel, mouse))
        OpenTrackerSelector (*hostApi, loop);

    const ModuleStyle& style = GetStyle();
    // Kinds 30 and 100 choose the lowest note on a drum. It draws into the knob texture of
    // parameter 1, which DrawKnob leaves empty (no panel shows the polyphony selector).
    if (instrumentKind == 30 || instrumentKind == 100)
        lowestNoteSelector.Draw (*hostApi, panel.Sub (0.61f, 0.6f, 0.33f, 0.11f), knobTextures[1], mouse, style, -1);

    // Input gain knob with the input meter. A change of parameter 2 (the knob's drag, a patch,
    // automation) becomes the host's input gain.
    const Sprite gainSquare = panel.Sub (0.0f, 0.55f, 0.5f, 0.22f).FitAspect (1.0f);
    int hovered = mouse.IsOver (gainSquare) ? 2 : 0;
    if (storedParameters != nullptr)
        DragParameter (*hostApi, gainSquare, 2, (*storedParameters)[2], mouse);
    if (GetParameterValue (2, false) != appliedGain)
    {
        appliedGain = GetParameterValue (2, false);
        hostApi->SetInputGain (20.0f * appliedGain);
    }
    const float inputLevel = display.inputLevel.load (std::memory_order_relaxed);
    // A hot input turns the input meter red; later sprites keep the colour they had.
    std::uint32_t previousColour = 0xFFFFFFFFu;
    hostApi->GetColour (&previousColour);
    const bool hot = GainToDecibel (inputLevel, -100.0f) > -6.0f;
    if (hot)
        hostApi->SetColour (base_tracker_panel_detail::kHotInputColour);
    if (knobTextures[2] != nullptr)
        hostApi->DrawTexture (gainSquare, knobTextures[2], 0.0f, (GainToDecibel (inputLevel, -60.0f) + 60.0f) / 60.0f);
    if (hot)
        hostApi->SetColour (previousColour);

    // Gate knob with the final stage's level against it.
    const float stageLevel = finalTracker != nullptr ? finalTracker->GetLevel() : 0.0f;
    const Sprite gateSquare = panel.Sub (0.5f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr)
        DragParameter (*hostApi, gateSquare, 6, (*storedParameters)[6], mouse);
    if (GetParameterValue (6, false) != appliedGate)
    {
        appliedGate = GetParameterValue (6, false);
        hostApi->SetInputGate (appliedGate);
        if (finalTracker != nullptr)
            finalTracker->SetGate (appliedGate);
    }
    if (mouse.IsOver (gateSquare))
        hovered = 6;
    if (knobTextures[6] != nullptr)
        hostApi->DrawTexture (gateSquare, knobTextures[6], 0.0f, stageLevel);

    // Noise-floor knob with the spectrum's level on the knob's own scale; the worker takes the
    // knob's value (handed over here, whatever changed it) at its next block.
    StoreNoiseFloor();
    const Sprite floorSquare = panel.Sub (0.0f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr)
        DragParameter (*hostApi, floorSquare, 8, (*storedParameters)[8], mouse);
    if (mouse.IsOver (floorSquare))
        hovered = 8;
    if (knobTextures[8] != nullptr)
        hostApi->DrawTexture (floorSquare, knobTextures[8], 0.0f,
                              (spectrum->level.load (std::memory_order_relaxed) + 90.0f) / 20.0f);

    // The string display of the shown voices, referred to an octave below the lowest note.
    DrawTrackerNoteDisplay (display, *this, panel, mouse,
                            static_cast<std::uint8_t> (lowestNote.load (std::memory_order_relaxed) - 12));

    UpdateHelp (hovered);
    if (helpTexture != nullptr)
        hostApi->DrawTexture (panel.Sub (0.0f, 0.1f, 1.0f, 0.44f), helpTexture, 0.0f, 0.0f);
}

void BaseTrackerModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (DrawTrackerKnob (*this, index, texture, hovered))
        return;
    if (texture == nullptr || storedParameters == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    if (index == 8)
    {
        const float value = (*storedParameters)[8].Evaluate (hostApi->GetTime());
        texture->Knob (value, hovered, style, "NOISE FLOOR", NoiseFloorText (value).c_str(), 21);
    }
    else if (index == 9)
        texture->LedButton (true, style, nullptr);
}
