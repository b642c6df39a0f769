// The main guitar tracker's panel: maker label and missing-buffer warning, model and tuning
// selectors' captions and status texts, the input and gate knobs with their meters, and the
// note display. GL thread, under the processor's lock (which does not exclude the audio or
// tracking threads: recognizers are reached through own references, and only read; what the
// tracking thread must use goes through the module's TrackingSettings).

#include "recognition/Tonvexa2Module.h"
#include "recognition/TrackerPanel.h"

#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "recognition/RecognitionProcessor.h"
#include "render/Colour.h"
#include "render/LevelHelpers.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "render/MouseState.h"

#include <cmath>
#include <cstdio>

void Tonvexa2Module::SetupPanel (const std::string& caption)
{
    DirectInputThreadedDedoridModule::SetupPanel (caption);
    if (upperPanel == nullptr)
        return;
    auto& colour = upperPanel->GetLayer (0);
    colour.Text ("Korvane", 0.0f, 0.5f, 1.0f, 0.3f, 1, 2);
    if (showsBufferWarning)
        colour.SvgPath (kWarningIconPath, 0.05f, 0.05f, 0.08f, 0.31f);
}

const char* Tonvexa2Module::ModelStatusText (int index) noexcept
{
    switch (index)
    {
        case 0: return "Monophonic tracking (fastest)";
        case 1: return "Polyphonic tracking with no bends";
        case 2: return "Expressive tracking, polyphonic expression (default)";
        default: return "";
    }
}

bool Tonvexa2Module::ClickOpensTrackerSelector (const Sprite& panel, const MouseState& mouse) noexcept
{
    return TrackerTopStripClicked (panel, mouse);
}

void Tonvexa2Module::FollowBufferWarning()
{
    const bool missing = underrunIndicator.load (std::memory_order_relaxed) != 0;
    if (missing == showsBufferWarning)
        return;
    showsBufferWarning = missing;
    SetupPanel ("Tonvexa 3");
}

float Tonvexa2Module::InputMeterFill() const noexcept
{
    const float dB = GainToDecibel (display.inputLevel.load (std::memory_order_relaxed), -60.0f);
    return (dB + 60.0f) / 60.0f;
}

float Tonvexa2Module::GateMeterFill() const noexcept
{
    const auto first = GetPrimary();
    return first != nullptr ? 2.0f * first->GetDetectionLevel() : 0.0f;
}

void Tonvexa2Module::ApplyInputGainChange()
{
    appliedGain = GetParameterValue (2, false);
    hostApi->SetInputGain (20.0f * appliedGain);
}

void Tonvexa2Module::ApplyGateChange()
{
    appliedGate = GetParameterValue (6, false);
    hostApi->SetInputGate (appliedGate);
    // The recognizers belong to the tracking thread while it runs a pass: it takes the new
    // sensitivity at the start of its next one.
    settings.sensitivity.store (0.5f * appliedGate, std::memory_order_relaxed);
}

void Tonvexa2Module::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DirectInputThreadedDedoridModule::Render (panel, mouse, loop);
    if (ClickOpensTrackerSelector (panel, mouse))
        OpenTrackerSelector (*hostApi, loop);
    const ModuleStyle& style = GetStyle();

    const Sprite tuningArea = panel.SubF (0.7f, 0.66f, 0.23f, 0.08f);
    tuningSelector.Draw (*hostApi, tuningArea, tuningLabel, mouse, style, -1);
    if (mouse.IsOver (tuningArea))
        hostApi->SetHintText ("Set the lowest note of your guitar tuning", 0);

    FollowBufferWarning();
    // The knobs' values reach the tracking thread by value (see TrackingSettings).
    StoreSettings (false);

    if (modelLabel != nullptr)
        hostApi->DrawSprite (panel.SubF (0.02f, 0.61f, 0.96f, 0.05f), modelLabel, 0.0f, 0.0f);
    // The model drum draws into the knob texture of its parameter, which DrawKnob leaves alone.
    const Sprite modelArea = panel.SubF (0.02f, 0.66f, 0.69f, 0.08f);
    polyphonySelector.Draw (*hostApi, modelArea, knobTextures[1], mouse, style, -1);
    hostApi->AddParameterSpot (0, 1, modelArea);
    if (mouse.IsOver (modelArea))
    {
        const int index = static_cast<int> (std::floor (2.0f * GetParameterValue (1, false) + 0.5f));
        hostApi->SetHintText (ModelStatusText (index), 1);
    }
    if (showsBufferWarning && mouse.IsOver (panel.SubF (0.05f, 0.01f, 0.1f, 0.06f)))
        hostApi->SetHintText ("Tonvexa is missing some audio buffers which may cause degraded tracking quality, "
                              "either due to DPC Latency or a deficient CPU.",
                              1);

    // Input gain knob with the input meter. A change of parameter 2, from the knob's drag or
    // from anywhere else (a patch, automation), reaches the host's tracker settings.
    const Sprite gainSquare = panel.SubF (0.0f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr)
        DragParameter (*hostApi, gainSquare, 2, (*storedParameters)[2], mouse);
    if (GetParameterValue (2, false) != appliedGain)
        ApplyInputGainChange();
    std::uint32_t previousColour = 0xFFFFFFFFu;
    hostApi->GetColour (&previousColour);
    const bool hot = GainToDecibel (display.inputLevel.load (std::memory_order_relaxed), -100.0f) > -6.0f;
    if (hot)
        hostApi->SetColour (0xffd04040u);
    if (knobTextures[2] != nullptr)
        hostApi->DrawSprite (gainSquare, knobTextures[2], 0.0f, InputMeterFill());
    // The red belongs to the input meter only; later sprites keep the previous colour.
    if (hot)
        hostApi->SetColour (previousColour);

    // Gate knob with the recognizer's level meter.
    const float gateFill = GateMeterFill();
    const Sprite gateSquare = panel.SubF (0.5f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr)
        DragParameter (*hostApi, gateSquare, 6, (*storedParameters)[6], mouse);
    if (GetParameterValue (6, false) != appliedGate)
        ApplyGateChange();
    if (knobTextures[6] != nullptr)
        hostApi->DrawSprite (gateSquare, knobTextures[6], 0.0f, gateFill);

    DrawTrackerNoteDisplay (display, *this, panel, mouse,
                            static_cast<std::uint8_t> (builtLowNote.load (std::memory_order_relaxed)));
}

bool Tonvexa2Module::KnobText (int index, std::string& caption, std::string& valueText, int& form)
{
    if (TrackerKnobText (index, GetParameterValue (2, false), caption, valueText, form))
        return true;
    switch (index)
    {
        case 8:
            caption = "NOISE FLOOR";
            valueText = NoiseFloorText (GetParameterValue (8, false));
            form = 21;
            return true;
        default:
            return false;
    }
}

void Tonvexa2Module::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    if (index == 9)
    {
        texture->SymbolButton (' ', false, true, style);
        return;
    }
    std::string caption, valueText;
    int form = 0;
    if (! KnobText (index, caption, valueText, form))
        return;
    const float value = (*storedParameters)[index].Evaluate (hostApi->GetTime());
    texture->Knob (value, hovered, style, caption.c_str(), valueText.empty() ? nullptr : valueText.c_str(), form);
}
