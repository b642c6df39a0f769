// The hexaphonic tracker's panel: maker caption, the status button (missing input, or the
// channel page), the string channel and tuning drums, the note display with its overlay, three
// dragged knobs with their meters, the tracking statistics and the tracking-model drum. GL thread, under the processor's lock, which does not
// exclude the audio or tracking threads: it reads only the module's atomic fields and the
// display record, never a string tracker.

#include "recognition/HexTrackerModule.h"
#include "recognition/HexStrings.h"
#include "recognition/TrackerPanel.h"

#include "framework/ModuleAPI.h"
#include "framework/PanelLayout.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "framework/StringLevels.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/RenderLoop.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace hex_tracker_panel_detail
{
constexpr std::uint32_t kKnobColour = 0xff905030u;
constexpr int kAudioDevicesView = 4;
constexpr int kGuitarDisplay = 10; // the string display's guitar needles

bool Pressed (const MouseState& mouse, const Sprite& area) noexcept
{
    return mouse.clicked > 0 && mouse.consumed == 0 && mouse.IsOver (area);
}

// "%d" of a value followed by its unit, drawn centred into a statistic texture.
void DrawStatistic (Texture* texture, int value, const char* unit, const ModuleStyle& style)
{
    if (texture == nullptr)
        return;
    char text[32];
    std::snprintf (text, sizeof text, "%d%s", value, unit);
    auto& layer = texture->GetLayer (0);
    layer.Clear();
    layer.SetColour (GreyColour (style.foregroundGrey));
    layer.Text (text, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
}
} // namespace hex_tracker_panel_detail

PanelLayout& HexTrackerModule::GetPanelLayout (PanelLayout& out) { return TrackerPanelLayout (out); }

void HexTrackerModule::DrawNoHexInput()
{
    if (noHexInputTexture == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    auto& layer = noHexInputTexture->GetLayer (0);
    layer.Clear();
    layer.SetColour (GreyColour (style.foregroundGrey));
    layer.Text ("NO HEX INPUT!", 0.0f, 0.0f, 1.0f, 1.0f, 3, 1);
}

void HexTrackerModule::SetupPanel (const std::string& panelCaption)
{
    DirectInputThreadedDedoridModule::SetupPanel (panelCaption);
    if (upperPanel != nullptr)
        upperPanel->GetLayer (0).Text ("Korvane", 0.0f, 0.5f, 1.0f, 0.3f, 1, 2);
    if (overlayTexture != nullptr)
    {
        const ModuleStyle& style = GetStyle();
        overlayTexture->Clear();
        overlayTexture->Icon (1, 0.1f, 0.18f, 1.0f, -0.78f, style.backgroundGrey - (style.flat != 0 ? 0.05f : 0.1f));
    }
}

bool HexTrackerModule::KnobText (int index, std::string& knobCaption, std::string& valueText, int& form)
{
    valueText.clear();
    auto decibels = [&valueText] (float dB) {
        char text[32];
        std::snprintf (text, sizeof text, "%ddB", static_cast<int> (std::floor (dB + 0.5f)));
        valueText = text;
    };
    const float v = GetParameterValue (index, false);
    switch (index)
    {
        case 0: knobCaption = "NOISE FLOOR"; decibels (20.0f * v - 88.0f); form = 21; return true;
        case 1: knobCaption = "GATE"; form = 101; return true;
        case 2: knobCaption = "INPUT GAIN"; decibels (40.0f * v - 20.0f); form = 41; return true;
        case 3: knobCaption = "TOLERANCE"; form = 0; return true;
        case 4: knobCaption = "CONFIDENCE"; form = 0; return true;
        case 9: knobCaption = "DYNAMICS"; decibels (20.0f * v - 10.0f); form = 41; return true;
        default: return false;
    }
}

void HexTrackerModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    const ModuleStyle& style = GetStyle();
    if (index == 19)
    {
        // The knob drawer's alternative control, at the value 80.
        texture->RangeKnob (0.0f, 0.8f, false, false);
        return;
    }
    std::string knobCaption, valueText;
    int form = 0;
    if (! KnobText (index, knobCaption, valueText, form))
        return;
    texture->Knob (GetParameterValue (index, false), hovered, style, knobCaption.c_str(),
                   valueText.empty() ? nullptr : valueText.c_str(), form);
}

void HexTrackerModule::ApplyGateChange (float value)
{
    hostApi->SetInputGate (value);
    // The statistics start again; the tracking thread may be adding to them meanwhile.
    latencySum.exchange (0.0f);
    newVoiceCount.exchange (0);
    shortVoiceAgeSum.exchange (0);
    removedVoiceCount.exchange (0);
    harmonicEnergySum.exchange (0.0);
    levelSum.exchange (0.0);
}

int HexTrackerModule::LatencyText() const noexcept
{
    return static_cast<int> (std::floor (latencySum.load() / (newVoiceCount.load() + 0.01) + 0.5));
}

int HexTrackerModule::TrackingRatioText() const noexcept
{
    return static_cast<int> (std::floor (trackingRatio.load() * 100.0 + 0.5));
}

int HexTrackerModule::ShortNoteText() const noexcept
{
    return static_cast<int> (std::floor (shortVoiceAgeSum.load() * 100.0 / (removedVoiceCount.load() * 3 + 0.01) + 0.5));
}

float HexTrackerModule::InputMeterFill() const noexcept
{
    float largest = 0.0f;
    for (const auto& level : stringLevel)
        largest = std::max (largest, level.load (std::memory_order_relaxed));
    return 2.0f * largest;
}

void HexTrackerModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    using namespace hex_tracker_panel_detail;
    DirectInputThreadedDedoridModule::Render (panel, mouse, loop);

    // The tracking model "Flash" was chosen: the host replaces this module soon; no view may
    // stay open over a panel that is about to go.
    if (trackingSelector.swapRequested.load() != 0)
        loop.CloseAllViews();

    if (TrackerTopStripClicked (panel, mouse))
        OpenTrackerSelector (*hostApi, loop);
    if (sampleRate.load() == 0)
        return;

    // Status button: the channel page, or the way to the audio devices.
    const Sprite status = panel.SubF (0.01f, 0.17f, 0.4f, 0.08f);
    const bool hexInput = hasHexInput.load() != 0;
    if (Texture* label = hexInput ? configureTexture : noHexInputTexture)
        hostApi->DrawSprite (status, label, 0.0f, 0.0f);
    if (Pressed (mouse, status))
    {
        if (hexInput)
            configurePage.store (configurePage.load() != 0 ? 0 : 1);
        else
        {
            int slot = 0;
            hostApi->GetSlotIndex (&slot);
            if (View* view = loop.CreateView (kAudioDevicesView, slot != 0 ? 1 : 0))
                loop.OpenView (view);
        }
    }

    // The string selectors, string 0 lowest: channels on the configure page only, tunings on
    // both pages. Otherwise the note display of the sounding voices, under the guitar overlay.
    const ModuleStyle& style = GetStyle();
    const bool configuring = configurePage.load() != 0;
    for (int s = 0; s < kStrings; ++s)
    {
        const float y = HexStringRow (s);
        if (configuring)
            stringSelectors[kStrings + s]->Draw (*hostApi, panel.SubF (0.5f, y, 0.25f, 0.06f),
                                                 stringSelectorTextures[kStrings + s], mouse, style);
        stringSelectors[s]->Draw (*hostApi, panel.SubF (0.75f, y, 0.25f, 0.06f), stringSelectorTextures[s], mouse,
                                  style);
    }
    if (! configuring)
    {
        const Sprite display = panel.SubF (0.0f, 0.1f, 1.0f, 0.44f);
        const int count = std::clamp (displayCount.load(), 0, kStrings);
        DrawStringLevels (kGuitarDisplay, *this, display, hostApi->GetStringNote (0), 0.0f, displayPitch,
                          displayPressure, count, nullptr, needlePoints, levelPoints);
        if (overlayTexture != nullptr)
            hostApi->DrawSprite (display, overlayTexture, 0.0f, 0.0f);
    }

    // Knobs with their meters. A change of a knob (its drag, a patch, automation) reaches the
    // host's shared tracker settings.
    hostApi->SetColour (kKnobColour);
    const Sprite dynamicsSquare = panel.SubF (0.0f, 0.55f, 0.5f, 0.22f).FitAspect (1.0f);
    const Sprite gateSquare = panel.SubF (0.5f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    const Sprite gainSquare = panel.SubF (0.0f, 0.77f, 0.5f, 0.22f).FitAspect (1.0f);
    if (storedParameters != nullptr)
    {
        DragParameter (*hostApi, dynamicsSquare, 9, (*storedParameters)[9], mouse);
        DragParameter (*hostApi, gateSquare, 1, (*storedParameters)[1], mouse);
        DragParameter (*hostApi, gainSquare, 2, (*storedParameters)[2], mouse);
    }
    const float dynamics = GetParameterValue (9, false);
    if (dynamics != appliedDynamics)
    {
        appliedDynamics = dynamics;
        hostApi->SetInputDynamics (dynamics);
    }
    const float gate = GetParameterValue (1, false);
    if (gate != appliedGate)
    {
        appliedGate = gate;
        ApplyGateChange (gate);
    }
    const float gain = GetParameterValue (2, false);
    if (gain != appliedGain)
    {
        appliedGain = gain;
        hostApi->SetInputGain (40.0f * gain - 20.0f);
    }
    StoreSettings (false);
    if (knobTextures[9] != nullptr)
        hostApi->DrawSprite (dynamicsSquare, knobTextures[9], 0.0f, dynamics);
    if (knobTextures[1] != nullptr)
        hostApi->DrawSprite (gateSquare, knobTextures[1], 0.0f, gateIndicator.load (std::memory_order_relaxed));
    if (knobTextures[2] != nullptr)
        hostApi->DrawSprite (gainSquare, knobTextures[2], 0.0f, InputMeterFill());

    // Statistics, redrawn only when their rounded values change.
    const int latency = LatencyText();
    if (static_cast<float> (latency) != cachedLatency)
    {
        cachedLatency = static_cast<float> (latency);
        DrawStatistic (latencyTexture, latency, "ms", style);
    }
    const int ratio = TrackingRatioText();
    if (ratio != cachedRatio)
    {
        cachedRatio = ratio;
        DrawStatistic (ratioTexture, ratio, "%", style);
    }
    const int shortNotes = ShortNoteText();
    if (shortNotes != cachedShort)
    {
        cachedShort = shortNotes;
        DrawStatistic (shortTexture, shortNotes, "%", style);
    }
    auto cell = [&panel] (float y, int column) {
        const Sprite row = panel.SubF (0.0f, y, 1.0f, 0.07f);
        const Sprite c = row.Column (column, 4);
        return c.SubF (0.025f, 0.0f, 0.95f, 1.0f);
    };
    if (latencyTexture != nullptr)
        hostApi->DrawSprite (cell (0.61f, 1), latencyTexture, 0.0f, 0.0f);
    if (ratioTexture != nullptr)
        hostApi->DrawSprite (cell (0.69f, 1), ratioTexture, 0.0f, 0.0f);
    if (shortTexture != nullptr)
        hostApi->DrawSprite (cell (0.69f, 2), shortTexture, 0.0f, 0.0f);

    // The tracking-model selector: choosing "Flash" swaps this tracker for the flash tracker.
    const Sprite trackingArea = panel.SubF (0.02f, 0.46f, 0.5f, 0.08f);
    trackingSelector.Draw (*hostApi, trackingArea, trackingSelectorTexture, mouse, style);
    if (mouse.IsOver (trackingArea))
        hostApi->SetHintText ("Default hexaphonic tracking", 1);

    // The settings button: the audio devices view.
    if (Pressed (mouse, panel.SubF (0.06f, 0.35f, 0.5f, 0.06f)))
        if (View* view = loop.CreateView (kAudioDevicesView, 0))
            loop.OpenView (view);
}
