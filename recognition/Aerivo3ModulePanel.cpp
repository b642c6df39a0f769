// The wind tracker's panel: the input meter over the input-gain knob, the core's note strength
// over the gate knob, the lowest-note drum with its hint, the "Tracking" button that opens the
// second page (brightness and bend/trigger knobs under the notice banner) and the note display.
// GL thread, under the processor's lock, which does not exclude the tracking thread: the core is
// reached only through its atomic gate and level.

#include "recognition/Aerivo3Module.h"
#include "recognition/TrackerPanel.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "render/LevelHelpers.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/RenderLoop.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cstdint>

namespace aerivo3_panel_detail
{
constexpr std::uint32_t kHotColour = 0xffd04040u;
constexpr const char* kTuningHint = "Set the lowest note your wind instrument can play. Lower notes => more latency.";

bool Clicked (const MouseState& mouse, const Sprite& area) noexcept
{
    return mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (area);
}
} // namespace aerivo3_panel_detail

PanelLayout& Aerivo3Module::GetPanelLayout (PanelLayout& out) { return TrackerPanelLayout (out); }

bool Aerivo3Module::KnobText (int index, std::string& knobCaption, std::string& valueText, int& form)
{
    if (TrackerKnobText (index, GetParameterValue (2, false), knobCaption, valueText, form))
        return true;
    valueText.clear();
    form = 101;
    switch (index)
    {
        case 5: knobCaption = "INST. BRIGHT."; return true;
        case 7: knobCaption = "RESOLUTION"; return true;
        case 8: knobCaption = "BEND/TRIGGER"; return true;
        case 9: knobCaption = "OFFSET"; return true;
        default: return false;
    }
}

void Aerivo3Module::DrawKnob (int index, Texture* texture, bool hovered)
{
    std::string knobCaption, valueText;
    int form = 0;
    if (! KnobText (index, knobCaption, valueText, form))
    {
        DirectInputThreadedDedoridModule::DrawKnob (index, texture, hovered);
        return;
    }
    if (texture == nullptr || storedParameters == nullptr)
        return;
    texture->Knob (GetParameterValue (index, false), hovered, GetStyle(), knobCaption.c_str(),
                   valueText.empty() ? nullptr : valueText.c_str(), form);
}

void Aerivo3Module::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    using namespace aerivo3_panel_detail;
    DirectInputThreadedDedoridModule::Render (panel, mouse, loop);

    if (TrackerTopStripClicked (panel, mouse))
        OpenTrackerSelector (*hostApi, loop);

    const float inputLevel = display.inputLevel.load (std::memory_order_relaxed);
    const float decibels = GainToDecibel (inputLevel, -60.0f);

    // Input gain knob with the input meter (−60 dB empty, 0 dB full).
    const Sprite gainSquare = panel.SubF (0.0f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr && DragParameter (*hostApi, gainSquare, 2, (*storedParameters)[2], mouse))
    {
        hostApi->SetInputGain (20.0f * GetParameterValue (2, false));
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

    // Gate knob with the core's note strength; the core takes a new gate in the same frame.
    const Sprite gateSquare = panel.SubF (0.5f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr && DragParameter (*hostApi, gateSquare, 6, (*storedParameters)[6], mouse))
    {
        hostApi->SetInputGate (GetParameterValue (6, false));
        gate.store (hostApi->GetInputGate(), std::memory_order_relaxed);
    }
    if (knobTextures[6] != nullptr)
        hostApi->DrawSprite (gateSquare, knobTextures[6], 0.0f, level.load (std::memory_order_relaxed));

    // Lowest-note drum.
    const Sprite tuningArea = panel.SubF (0.7f, 0.4f, 0.23f, 0.08f);
    tuningSelector.Draw (*hostApi, tuningArea, tuningTexture, mouse, GetStyle(), -1);
    if (mouse.IsOver (tuningArea))
        hostApi->SetHintText (kTuningHint, 0);

    if (! secondPage.load())
    {
        const Sprite button = panel.SubF (0.25f, 0.62f, 0.5f, 0.08f);
        if (trackingButtonTexture != nullptr)
            hostApi->DrawSprite (button, trackingButtonTexture, 0.0f, mouse.IsOver (button) ? 1.0f : 0.0f);
        if (Clicked (mouse, button))
            secondPage.exchange (! secondPage.load());
    }
    else
    {
        const Sprite sensitivitySquare = panel.SubF (0.53f, 0.52f, 0.33f, 0.16f).FitAspect (1.0f);
        const float sensitivity = GetParameterValue (8, false);
        if (storedParameters != nullptr
            && DragParameter (*hostApi, sensitivitySquare, 8, (*storedParameters)[8], mouse))
        {
            hostApi->SetInputSensitivity (GetParameterValue (8, false));
            StoreSettings (false);
        }
        if (knobTextures[8] != nullptr)
            hostApi->DrawSprite (sensitivitySquare, knobTextures[8], 0.0f, sensitivity);

        const Sprite brightnessSquare = panel.SubF (0.2f, 0.52f, 0.33f, 0.16f).FitAspect (1.0f);
        const float brightness = GetParameterValue (5, false);
        if (storedParameters != nullptr
            && DragParameter (*hostApi, brightnessSquare, 5, (*storedParameters)[5], mouse))
        {
            hostApi->SetInputBrightness (GetParameterValue (5, false));
            StoreSettings (false);
        }
        if (knobTextures[5] != nullptr)
            hostApi->DrawSprite (brightnessSquare, knobTextures[5], 0.0f, brightness);

        if (noticeTexture != nullptr)
            hostApi->DrawSprite (panel.SubF (0.0f, 0.09f, 1.0f, 0.11f), noticeTexture, 0.0f, 0.0f);
    }

    const int lowestNote = std::clamp (static_cast<int> (shownLowestNote.load (std::memory_order_relaxed)), 0, 127);
    DrawTrackerNoteDisplay (display, *this, panel, mouse, static_cast<std::uint8_t> (lowestNote));
}
