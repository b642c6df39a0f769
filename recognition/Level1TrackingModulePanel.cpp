// The bass tracker's panel: polyphony drum, INPUT GAIN knob with the input meter, GATE knob with
// the note indicator (the panel is tinted from it on while the peak salience is above the note
// threshold), the string display and the help area. GL thread, under the processor's lock,
// which does not exclude the tracking thread: the panel reads only what the tracking publishes
// (inputLevel and peakSalience atomically, the six-voice display arrays as plain values).

#include "recognition/Level1TrackingModule.h"

#include "framework/ModuleAPI.h"
#include "framework/PanelLayout.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "framework/StringLevels.h"
#include "recognition/TrackerPanel.h"
#include "render/Colour.h"
#include "render/LevelHelpers.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace level1_panel_detail
{
constexpr std::uint32_t kIndicatorTint = 0xFF808080u;

const char* HelpText (int content) noexcept
{
    switch (content)
    {
        case 2:
            return "Before boosting the input gain, make sure your audio interface gain is set for a clean and dynamic "
                   "input!";
        case 6:
            return "Notes will trigger when the indicator is above the gate. Set this low for low latency and high "
                   "responsiveness.";
        case 8:
            return "Set input gain first. Then set this to the indicator position when your guitar is silent. A good "
                   "guitar/preamp should achive high dynamic range and a low noise floor.";
        default:
            return nullptr;
    }
}
} // namespace level1_panel_detail

using namespace level1_panel_detail;

void Level1TrackingModule::SetupPanel (const std::string& caption)
{
    DirectInputThreadedDedoridModule::SetupPanel (caption);
    if (upperPanel != nullptr)
        upperPanel->GetLayer (0).Text ("Korvane", 0.0f, 0.5f, 1.0f, 0.3f, 1, 2);
}

PanelLayout& Level1TrackingModule::GetPanelLayout (PanelLayout& out) { return TrackerPanelLayout (out, 0.3f); }

std::string Level1TrackingModule::InputGainKnobText (float value)
{
    char text[32];
    std::snprintf (text, sizeof text, "%ddB", static_cast<int> (std::floor (value * 20.0f - 10.0f + 0.5f)));
    return text;
}

std::string Level1TrackingModule::NoiseFloorKnobText (float value)
{
    int decibels = static_cast<int> (std::floor (value * 20.0f - 90.0f + 0.5f));
    if (decibels < -98)
        decibels = -99;
    return std::to_string (decibels) + "dB";
}

void Level1TrackingModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    const float value = (*storedParameters)[index < kParameterCount ? index : 0].Evaluate (hostApi->GetTime());
    switch (index)
    {
        case 0: texture->Knob (value, hovered, style, "?", nullptr, 0); break;
        case 2: texture->Knob (value, hovered, style, "INPUT GAIN", InputGainKnobText (value).c_str(), 21); break;
        case 6: texture->Knob (value, hovered, style, "GATE", nullptr, 101); break;
        case 8: texture->Knob (value, hovered, style, "NOISE FLOOR", NoiseFloorKnobText (value).c_str(), 21); break;
        case 9: texture->SymbolButton (' ', false, true, style); break;
        default: break;
    }
}

bool Level1TrackingModule::RequestHelpContent (int requested)
{
    const int content = latencyWarning ? 20 : requested;
    if (content == helpContent)
        return false;
    helpContent = content;
    if (helpTexture == nullptr)
        return true;
    helpTexture->Clear();
    const ModuleStyle& style = GetStyle();
    auto& colour = helpTexture->GetLayer (0);
    if (content == 0)
    {
        const int kind = hostApi->GetInstrumentKind();
        if (kind == 20 || kind == 10)
            helpTexture->Icon (20, 0.1f, 0.11f, 1.0f, 0.78f, style.backgroundGrey - (style.flat == 0 ? 0.1f : 0.05f));
        else
            helpTexture->Icon (2, 0.0f, 0.18f, 1.0f, -0.78f, style.backgroundGrey - 0.1f);
    }
    else if (content == 20)
    {
        colour.SetColour (GreyColour (style.captionGrey));
        colour.Text ("Warning: excess samples - causing tracking latency.", 0.0f, 0.2f, 1.0f, 0.6f, 7, 1);
    }
    else if (const char* text = HelpText (content))
    {
        colour.SetColour (GreyColour (style.backgroundGrey));
        colour.FillRect (0.0f, 0.2f, 1.0f, 0.8f, 0.0f);
        colour.SetColour (GreyColour (style.captionGrey));
        colour.Text (text, 0.0f, 0.2f, 1.0f, 0.6f, 7, 1);
    }
    return true;
}

void Level1TrackingModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop&)
{
    const ModuleStyle& style = GetStyle();
    // 1. Polyphony drum.
    polyphony.Draw (*hostApi, panel.SubF (0.15f, 0.59f, 0.7f, 0.07f), polyphonyTexture, mouse, style);

    // 2.–3. INPUT GAIN knob with the input meter; a change becomes the host's input gain.
    const float level = GainToDecibel (inputLevel.load (std::memory_order_relaxed), -60.0f);
    const Sprite gainSquare = panel.SubF (0.0f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr
        && DragParameter (*hostApi, gainSquare, 2, (*storedParameters)[2], mouse))
        hostApi->SetInputGain (GetParameterValue (2, false) * 20.0f - 10.0f);
    if (knobTextures[2] != nullptr)
        hostApi->DrawSprite (gainSquare, knobTextures[2], 0.0f, (level + 60.0f) / 60.0f);

    // 4. The note indicator: from the GATE knob on, sprites are tinted while the peak salience
    // stands above the note threshold. The previous colour comes back at the end of the panel.
    std::uint32_t previousColour = 0xFFFFFFFFu;
    hostApi->GetColour (&previousColour);
    const float salience = peakSalience.load (std::memory_order_relaxed);
    const bool tinted = salience > 0.2f * GetParameterValue (6, false);
    if (tinted)
        hostApi->SetColour (kIndicatorTint);

    // 5. GATE knob with the indicator; a change becomes the host's gate.
    const Sprite gateSquare = panel.SubF (0.5f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr
        && DragParameter (*hostApi, gateSquare, 6, (*storedParameters)[6], mouse))
        hostApi->SetInputGate (GetParameterValue (6, false));
    if (knobTextures[6] != nullptr)
        hostApi->DrawSprite (gateSquare, knobTextures[6], 0.0f, salience * 5.0f);

    // 6. The string display of the reported voices.
    const int count = std::clamp (voiceDisplayCount.load (std::memory_order_relaxed), 0, kDisplayVoices);
    float pitches[kDisplayVoices], pressures[kDisplayVoices];
    for (int i = 0; i < kDisplayVoices; ++i)
    {
        pitches[i] = displayPitch[i].load (std::memory_order_relaxed);
        pressures[i] = displayPressure[i].load (std::memory_order_relaxed);
    }
    DrawStringLevels (hostApi->GetInstrumentKind(), *this, panel.SubF (0.0f, 0.1f, 1.0f, 0.44f), GetLowestNote(),
                      inputLevel.load (std::memory_order_relaxed), pitches, pressures, count, nullptr, stringStateA,
                      stringStateB);

    // 7. The help area (always the icon: nothing selects another content).
    RequestHelpContent (0);
    if (helpTexture != nullptr)
        hostApi->DrawSprite (panel.SubF (0.0f, 0.1f, 1.0f, 0.44f), helpTexture, 0.0f, 0.0f);

    if (tinted)
        hostApi->SetColour (previousColour);
}
