/*
 * Connects the host's module framework to one GainProcessor and draws its panel. The stored
 * parameter nodes hold the knob positions; Prepare and knob drags copy them into the processor,
 * and the audio path, the value texts and the display curve read the processor. Until Prepare has
 * stored a non-zero rate, ProcessAudio hands the frame back and Render draws only the base panel.
 * Prepare also raises a flag that makes the next Render recompute the curve, which keeps the
 * display's filter design out of Prepare.
 */
#include "modules/audio/effects/ZidudIdezModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "modules/audio/effects/SettingsLines.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zidudidez_module_detail
{
// Normalised knob positions in node order, not decibels or notes: Amount at 0.5 means 40 · 0.5 −
// 20 = 0 dB.
constexpr float kDefaults[ZidudIdez::ZidudIdezModule::kKnobCount] = { 0.35f, 0.5f, 0.0f, 0.5f, 0.27f, 1.0f, 0.0f };
// Save writes and Load looks up these exact names, so settings saved under a renamed key would no
// longer reach their knob.
constexpr const char* kKeys[ZidudIdez::ZidudIdezModule::kKnobCount] = { "gain", "noisegate", "low", "midamount",
                                                                         "mid", "high", "drive" };
// Node indices from left to right. A drag in this row recomputes the curve; one in the gain row
// does not, since the curve ignores those three values.
constexpr int kToneRow[4] = { 2, 3, 4, 5 };
constexpr int kGainRow[3] = { 0, 1, 6 };
constexpr double kDisplayQ = 0.701;
} // namespace zidudidez_module_detail

namespace ZidudIdez
{
// Defaults go in first, so a knob absent from the settings keeps its default. Settings take
// precedence: Load succeeds whenever they exist, and the saved state is then not read. A rejected
// state also leaves the defaults standing.
ZidudIdezModule::ZidudIdezModule (ModuleAPI& api, const LoadData& data)
    : DedoridModule (api, 2), processor (std::make_unique<GainProcessor> (0))
{
    // 1 is the bottom edge of the display. UpdateCurve fills 116 entries, so the rest keep this
    // value.
    curve.fill (1.0f);
    markerTexture = api.NewTexture (1);
    for (int i = 0; i < kKnobCount; ++i)
        api.SetParameterValue (0, i, zidudidez_module_detail::kDefaults[i]);
    if (data.settings != nullptr && Load (data))
        return;
    if (data.state != nullptr)
        (void) LoadState (data.state, data.stateSize);
}

ZidudIdezModule::~ZidudIdezModule() = default;

// The bound is the processor's eight parameters, not the seven knobs, so index 7 (Master) can be
// set here although no knob reaches it.
void ZidudIdezModule::SetParameterValue (int index, float value)
{
    if (index >= 0 && index < GainProcessor::parameterCount)
        processor->SetNormalised (index, value);
}

// The order matters: ResetForRate sets the rate that prepareToPlay then prepares for, and the node
// values follow so that the next block derives its gains and filters from the current knobs.
void ZidudIdezModule::Prepare (uint8_t, int rate, int blockSize)
{
    processor->ResetForRate (rate);
    processor->prepareToPlay ((double) rate, blockSize);
    if (storedParameters != nullptr)
    {
        const float time = hostApi->GetTime();
        for (int i = 0; i < kKnobCount; ++i)
            processor->SetNormalised (i, (*storedParameters)[i].Evaluate (time));
    }
    // A non-zero rate is what lets ProcessAudio and Render proceed, so it is stored after the
    // processor has been set up.
    sampleRate.store (rate, std::memory_order_relaxed);
    curveNeedsUpdate.store (true, std::memory_order_relaxed);
}

DedoridFrame* ZidudIdezModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr || sampleRate.load (std::memory_order_relaxed) == 0)
        return frame;
    StereoBuffer* stereo = block->MakeStereo();
    if (stereo == nullptr)
        return frame;
    // The clamp keeps a negative or oversized sample count from running past the channel buffers.
    processor->ProcessStereo (stereo->left, stereo->right, std::clamp (stereo->sampleCount, 0, (int) MonoBuffer::kCapacity));
    return frame;
}

bool ZidudIdezModule::Save (ByteBuffer& out)
{
    for (int i = 0; i < kKnobCount; ++i)
        SaveParameterCable (out, zidudidez_module_detail::kKeys[i], i);
    return true;
}

// Returns true even when no child matches a key, because true only means that settings were
// present. Children with unknown names are skipped, and a repeated name is loaded again in
// document order.
bool ZidudIdezModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        if (child == nullptr)
            continue;
        for (int i = 0; i < kKnobCount; ++i)
            if (child->name == zidudidez_module_detail::kKeys[i])
                LoadPlainParameter (*this, *child, i);
    }
    return true;
}

// The layout is one id float followed by seven knob floats, so values[i + 1] belongs to knob i.
// Data of another size, from 5 bytes up, with a valid id is accepted but changes no knob.
bool ZidudIdezModule::LoadState (const void* data, int size)
{
    if (data == nullptr || size < 5)
        return false;
    float values[8] = {};
    std::memcpy (values, data, (size_t) std::min (size, (int) sizeof values));
    // The finite test comes first because lround has no defined result for NaN or infinity. An id
    // of 1.4 rounds to 1 and passes; 1.5 rounds to 2 and fails.
    if (! std::isfinite (values[0]) || std::lround (values[0]) != 1)
        return false;
    if (size == kStateSize && storedParameters != nullptr)
        for (int i = 0; i < kKnobCount; ++i)
        {
            // NaN needs its own case, as clamp would let it through; infinities are clamped to 0
            // or 1.
            const float v = std::isnan (values[i + 1]) ? 0.0f : std::clamp (values[i + 1], 0.0f, 1.0f);
            (*storedParameters)[i].StoreValue (v);
        }
    return true;
}

std::string ZidudIdezModule::GetValueText (int index) const
{
    if (index < 0 || index >= kKnobCount)
        return {};
    const auto& parameter = processor->GetParameter (index);
    std::string text = parameter.getText (parameter.getValue(), 20).toStdString();
    // Cuts the decimals rather than rounding, so "-59.7" becomes "-59"; text without a point stays
    // whole.
    text = text.substr (0, text.find ('.'));
    // Low, Mid and High hold MIDI notes, so the whole note number is converted: 64 gives 329.6 Hz,
    // shown as "330Hz".
    if (index == 2 || index == 4 || index == 5)
        return std::to_string ((long) std::lround (MidiToHz (std::atof (text.c_str())))) + "Hz";
    return text + "dB";
}

// Multiplies the magnitudes of four display filters at each note from 20 to 135. It reads the
// processor's parameters, so a changed knob must be written there before the call.
void ZidudIdezModule::UpdateCurve()
{
    using Coefficients = juce::dsp::IIR::Coefficients<double>;
    const int rate = GetSampleRate();
    if (rate <= 0)
        return;
    const int low = (int) std::lround (processor->GetValue (GainProcessor::lowParameter));
    const int mid = (int) std::lround (processor->GetValue (GainProcessor::midParameter));
    const int high = (int) std::lround (processor->GetValue (GainProcessor::highParameter));
    const double m = processor->GetParameter (GainProcessor::amountParameter).getValue();
    // Notes map to the display width at 1/120 per note from note 20, the same spacing as the 120
    // drawn points. Low can go down to 14, giving −0.05, which Render leaves undrawn.
    lowCutPosition = (float) (low - 20) / 120.0f;
    midPosition = (float) (mid - 20) / 120.0f;
    highCutPosition = (float) (high - 20) / 120.0f;

    const double fs = (double) rate;
    const double q = zidudidez_module_detail::kDisplayQ;
    // Maps the normalised Amount to −20..20 dB: 0.75 gives 10 dB, a factor of about 3.16.
    const double g = 40.0 * m - 20.0;
    const double midFactor = g <= -100.0 ? 0.0 : std::pow (10.0, g / 20.0);
    // Corner frequencies are held below half the sample rate, where the designs stop being valid:
    // at 32000 Hz the limit is 15680 Hz, below the top High note.
    const Coefficients::Ptr filters[4] = {
        Coefficients::makePeakFilter (fs, 800.0, q, 0.3162277638912201),
        Coefficients::makePeakFilter (fs, std::min (MidiToHz (mid), 0.49 * fs), q, std::max (midFactor, 1e-9)),
        Coefficients::makeLowPass (fs, std::min (MidiToHz (high), 0.49 * fs), q),
        Coefficients::makeHighPass (fs, std::min (MidiToHz (low), 0.49 * fs), q),
    };
    midLevel = 0.5f;
    for (int k = 20; k < 20 + kCurveNotes; ++k)
    {
        double product = 1.0;
        for (const auto& filter : filters)
            product *= filter->getMagnitudeForFrequency (MidiToHz (k), fs);
        // The square root compresses the range and the result grows downwards: a product of 1
        // gives 0.5, 4 gives 0 (the top) and 0 gives 1 (the bottom).
        curve[(size_t) (k - 20)] = (float) std::clamp (1.0 - std::sqrt (product) / 2.0, 0.0, 1.0);
        if (k == mid)
            midLevel = curve[(size_t) (k - 20)];
    }
}

void ZidudIdezModule::SetupPanel (const std::string& panelCaption)
{
    DedoridModule::SetupPanel (panelCaption);
    if (upperPanel != nullptr)
        upperPanel->InsetPanel (0.1f, 0.5f, 0.95f, 0.5f);
    if (lowerPanel != nullptr)
        lowerPanel->InsetPanel (0.1f, 0.0f, 0.95f, 0.29f);
    if (markerTexture != nullptr)
    {
        // Repainted at every panel setup because the colour comes from the style. Render stretches
        // this solid fill into the thin marker lines.
        markerTexture->Clear();
        auto& layer = markerTexture->GetLayer (0);
        layer.SetColour (GreyColour (GetStyle().foregroundGrey));
        layer.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    }
}

void ZidudIdezModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    namespace detail = zidudidez_module_detail;
    DedoridModule::Render (panel, mouse, loop);
    if (GetSampleRate() <= 0 || storedParameters == nullptr)
        return;
    // The flag is cleared before the work, so a Prepare that arrives during UpdateCurve raises it
    // again for the next frame.
    if (curveNeedsUpdate.exchange (false, std::memory_order_relaxed))
        UpdateCurve();
    const float time = hostApi->GetTime();
    auto knob = [&] (const Sprite& cell, int index, bool updatesCurve) {
        auto& node = (*storedParameters)[index];
        if (DragParameter (*hostApi, cell, index, node, mouse))
        {
            // The processor gets the new value before UpdateCurve reads it back.
            SetParameterValue (index, node.Evaluate (time));
            if (updatesCurve)
                UpdateCurve();
        }
        if (knobTextures[index] != nullptr)
            hostApi->DrawSprite (cell, knobTextures[index], 0.0f, processor->GetParameter (index).getValue());
        hostApi->AddParameterSpot (0, index, cell);
    };
    const Sprite tone = panel.Sub (0.0f, 0.44f, 1.0f, 0.22f);
    for (int c = 0; c < 4; ++c)
        knob (tone.Column (c, 4), detail::kToneRow[c], true);
    const Sprite gains = panel.Sub (0.02f, 0.77f, 0.96f, 0.22f);
    for (int c = 0; c < 3; ++c)
        knob (gains.Column (c, 3), detail::kGainRow[c], false);

    // Drawn after the knobs so that markers and curve show a drag made in this same frame.
    const Sprite display = panel.Sub (0.025f, 0.11f, 0.95f, 0.33f);
    if (markerTexture != nullptr)
    {
        hostApi->DrawSprite (display.Sub (midPosition, 0.0f, 0.009f, 1.0f), markerTexture, 0.0f, 0.0f);
        hostApi->DrawSprite (display.Sub (highCutPosition, 0.0f, 0.009f, 1.0f), markerTexture, 0.0f, 0.0f);
        if (lowCutPosition > 0.0f)
            hostApi->DrawSprite (display.Sub (lowCutPosition, 0.0f, 0.009f, 1.0f), markerTexture, 0.0f, 0.0f);
        hostApi->DrawSprite (display.Sub (0.0f, midLevel, 1.0f, 0.018f), markerTexture, 0.0f, 0.0f);
    }
    // The curve in the style's foreground grey: 0 at the top of the display, 1 at the bottom.
    const auto grey = (std::uint32_t) std::lround (std::clamp (GetStyle().foregroundGrey, 0.0f, 1.0f) * 255.0f);
    // Repeats one grey byte in the three colour channels under full alpha: 0.5 rounds to 128,
    // giving 0xFF808080.
    hostApi->SetColour (0xFF000000u | (grey << 16) | (grey << 8) | grey);
    DrawSprite (display, curve.data(), kDrawnPoints, 0.05f, 0.0f, 1.0f);
}

void ZidudIdezModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr)
        return;
    // Index 7 is a plain "A" label; indices outside 0..7, or missing nodes, go to the base class.
    if (index > 7 || index < 0 || storedParameters == nullptr)
    {
        DedoridModule::DrawKnob (index, texture, hovered);
        return;
    }
    const ModuleStyle& style = GetStyle();
    texture->Clear();
    if (index == 7)
    {
        texture->Text ("A", Rect { 0.0f, 0.0f, 1.0f, 1.0f }, style.foregroundGrey, 1, 1);
        return;
    }
    const std::string name = processor->GetParameter (index).getName (20).toUpperCase().toStdString();
    const std::string text = GetValueText (index);
    // The knob position comes from the node, while the text was read from the processor.
    texture->Knob ((*storedParameters)[index].Evaluate (hostApi->GetTime()), hovered, style, name.c_str(), text.c_str(), 0);
}

PanelLayout& ZidudIdezModule::GetPanelLayout (PanelLayout& out)
{
    // The base fills the layout first; the fields below then replace its values.
    DedoridModule::GetPanelLayout (out);
    out.width = 3.0f;
    out.colourWord = 0xFF000000u; // kind 255
    out.flags = 0;
    return out;
}
} // namespace ZidudIdez
