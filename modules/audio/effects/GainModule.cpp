/*
 * Applies a knob-controlled gain to the notes and the audio that pass through a chain slot, either
 * one gain for everything or one per string. Process runs per frame: it moves the smoothed gain a
 * step towards the knob's value and scales a copy of the notes. The audio methods then multiply
 * the samples by that same smoothed gain, so they depend on Process for any change. They also
 * measure the scaled signal and publish it through atomics, which the drawing code reads as meter
 * levels.
 */
#include "modules/audio/effects/GainModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/RecordDefaultParameters.h"
#include "livetracks/StringTuning.h"
#include "modules/audio/effects/SettingsLines.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/LevelHelpers.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace gain_detail
{
constexpr int kGlyphSwitch = 32;
// One step per whole decibel from -40 to +10, both ends included.
constexpr int kKnobSteps = 51;

// [audio] max((dB + 90) / 90, 0.9 · previous) of a power. Relaxed: the meter is one float
// shown on its own.
void UpdateMeter (std::atomic<float>& level, double power) noexcept
{
    const float db = GainToDecibel ((float) std::sqrt (power), -100.0f);
    // The level starts at 0 and the decayed old value is a lower bound, so silence brings the
    // meter towards 0 and not to a negative reading. A level of -45 dB reads 0.5.
    const float next = std::max ((db + 90.0f) / 90.0f, 0.9f * level.load (std::memory_order_relaxed));
    level.store (next, std::memory_order_relaxed);
}

// [audio] Strike and pressure by √g, harmonic amplitudes by g.
template <typename Gain>
void ScaleVoice (DedoridFrame::Voice& v, Gain g) noexcept
{
    // With g = 0.25 the strike is halved while the amplitudes drop to a quarter.
    const Gain s = std::sqrt (g);
    v.strike = (float) (v.strike * s);
    // Pressure is raised to at least 1 before scaling, so a voice with pressure 0 and g = 0.25 is
    // given 0.5.
    v.SetPressure ((float) (std::max (v.pressure.Current(), 1.0f) * s));
    for (auto& h : v.harmonics)
    {
        h.heldAmplitude = (float) (h.heldAmplitude * g);
        h.amplitude = (float) (h.amplitude * g);
    }
}

// [gl] The knob widget with 51 steps and the dB text.
void DrawGainKnob (DedoridModule& module, Texture* texture, bool hovered, int index, const char* label)
{
    // Dereferences storedParameters without a test; both DrawKnob methods check it before calling.
    const float v = (*module.storedParameters)[index].Evaluate (module.hostApi->GetTime());
    const std::string text = GainKnobText (v);
    texture->Knob (v, hovered, module.GetStyle(), label, text.c_str(), kKnobSteps);
}
} // namespace gain_detail

float GainKnobDecibels (float value) noexcept
{
    // Knob 0 is -40 dB, a gain of 0.01, so the lowest position is quiet but not silent. Knob 0.5
    // gives -15 dB.
    return std::clamp (value, 0.0f, 1.0f) * 50.0f - 40.0f;
}

float GainKnobGain (float value) noexcept
{
    // The clamped range ends at -40 dB, so the -100 dB floor is not reached and the result stays
    // above zero.
    return DecibelToGain (GainKnobDecibels (value), -100.0f);
}

std::string GainKnobText (float value)
{
    char text[16];
    // Floor of x + 0.5 rounds halves upwards for negative values too: -12.5 shows as "-12dB".
    std::snprintf (text, sizeof text, "%idB", (int) std::floor (GainKnobDecibels (value) + 0.5f));
    return text;
}

// --- Gain ------------------------------------------------------------------------------------

GainModule::GainModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    output.Clear();
    api.SetParameterValue (0, 0, 1.0f);
    api.SetParameterValue (0, 1, 0.8f);
    api.SetSlotSetting (0, 0, 3);
    api.SetSlotSetting (0, 1, 3);
    // Placed after the defaults and before loading, so it runs while the slot holds the defaults
    // and not loaded values.
    RecordDefaultParameters (api, 0);
    // Settings take precedence. Load fails only when they are absent, so the state block is used
    // just in that case.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

GainModule::~GainModule() = default;

DedoridFrame* GainModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr || liveParameters == nullptr)
        return incoming;
    const float time = hostApi->GetTime();
    const bool enabled = (*liveParameters)[0].Evaluate (time) > 0.5f;
    // Switched off, the target is unity and the glide goes on, so the audio fades to its original
    // loudness instead of jumping.
    const double target = enabled ? (double) GainKnobGain ((*liveParameters)[1].Evaluate (time)) : 1.0;
    // Each frame covers 2 % of the remaining distance, so half of a change is reached after about
    // 34 frames.
    smoothed = 0.98 * smoothed + 0.02 * target;
    // Works on a copy, so the incoming frame stays as it was. The returned pointer refers to this
    // member, which the next call overwrites.
    output = *incoming;
    // Notes skip the glide: they go out unscaled from the first frame after switching off.
    if (! enabled)
        return &output;
    for (int i = 0; i < output.voiceCount; ++i)
        gain_detail::ScaleVoice (output.voices[i], smoothed);
    return &output;
}

DedoridFrame* GainModule::ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept
{
    if (block == nullptr)
        return frame;
    // Constant for the whole block; the value moves only in Process.
    const float g = (float) smoothed;
    double sum = 0.0;
    int count = 0;
    switch (block->format)
    {
        case DedoridAudioBlock::Mono:
            if (block->mono == nullptr)
                return frame;
            count = std::clamp ((int) block->mono->sampleCount, 0, MonoBuffer::kCapacity);
            for (int k = 0; k < count; ++k)
            {
                // At exactly unity the multiply would change nothing, so it is skipped.
                if (g != 1.0f)
                    block->mono->samples[k] *= g;
                sum += (double) block->mono->samples[k] * block->mono->samples[k];
            }
            break;
        case DedoridAudioBlock::Stereo:
            if (block->stereo == nullptr)
                return frame;
            count = std::clamp ((int) block->stereo->sampleCount, 0, MonoBuffer::kCapacity);
            for (int k = 0; k < count; ++k)
            {
                block->stereo->left[k] *= g;
                block->stereo->right[k] *= g;
                // The meter measures the sum of both channels: left and right at 0.5 count as 1.0,
                // while opposite signals cancel to 0.
                const double s = (double) block->stereo->left[k] + block->stereo->right[k];
                sum += s * s;
            }
            break;
        case DedoridAudioBlock::EightChannel:
        {
            if (block->eightChannel == nullptr)
                return frame;
            auto& data = *block->eightChannel;
            ScaleEightChannelAudio (data, g);
            const int n = std::clamp ((int) block->sampleCount, 0, MonoBuffer::kCapacity);
            // Only each eighth sample is measured, to keep the meter cheap. The count below covers
            // one pair, so the powers of the pairs add up: 128 samples give 16 readings per pair.
            for (const auto& pair : data.pairs)
                for (int k = 0; k < n; k += 8)
                {
                    const double s = (double) pair.first[k] + pair.second[k];
                    sum += s * s;
                }
            count = n / 8;
            break;
        }
        case DedoridAudioBlock::Deep:
        {
            // The buffer can be null, in which case audio and meter stay unchanged.
            DeepBuffer* deep = block->GetDeepBuffer (context);
            if (deep == nullptr)
                return frame;
            count = std::clamp ((int) deep->audio.sampleCount, 0, MonoBuffer::kCapacity);
            for (int k = 0; k < count; ++k)
            {
                if (g != 1.0f)
                    deep->audio.samples[k] *= g;
                sum += (double) deep->audio.samples[k] * deep->audio.samples[k];
            }
            break;
        }
        default:
            return frame;
    }
    // An empty block has no level: the meter keeps its value rather than dividing by zero.
    if (count > 0)
        gain_detail::UpdateMeter (level, sum / count);
    return frame;
}

bool GainModule::Save (ByteBuffer& out)
{
    SaveParameterCable (out, "enable", 0);
    SaveParameterCable (out, "gain", 1);
    return true;
}

bool GainModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    // Unknown keys are ignored, and a parameter whose key is absent keeps the value it had.
    for (const auto& child : data.settings->children)
    {
        if (child->name == "enable")
            LoadPlainParameter (*this, *child, 0);
        else if (child->name == "gain")
            LoadPlainParameter (*this, *child, 1);
    }
    return true;
}

void GainModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    DrawParameterKnob (panel, mouse, 1, false, true, GetLevel());
    DrawPanelLayout (panel, mouse, false, (char) gain_detail::kGlyphSwitch);
}

void GainModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    // Index 0 is the on/off switch and 1 the gain; other indices draw nothing.
    if (index == 0)
        texture->SymbolButton ((char) gain_detail::kGlyphSwitch, false, hovered, GetStyle());
    else if (index == 1)
        gain_detail::DrawGainKnob (*this, texture, hovered, 1, "GAIN");
}

PanelLayout& GainModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    // Set after the base call, so that the base layout cannot replace this width.
    out.width = 1.5f;
    return out;
}

// --- String Gain -----------------------------------------------------------------------------

StringGainModule::StringGainModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    output.Clear();
    api.SetParameterValue (0, 0, 1.0f);
    // Parameters 10 to 15 hold the six strings, starting at 0.8, which is 0 dB.
    for (int i = 0; i < 6; ++i)
        api.SetParameterValue (0, kFirstStringParameter + i, 0.8f);
    api.SetSlotSetting (0, 0, 3);
    RecordDefaultParameters (api, 0);
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

StringGainModule::~StringGainModule() = default;

DedoridFrame* StringGainModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr || liveParameters == nullptr)
        return incoming;
    const float time = hostApi->GetTime();
    const bool enabled = (*liveParameters)[0].Evaluate (time) > 0.5f;
    // Runs even when switched off, so the gains glide back to unity for the audio. Entries 6 and 7
    // are not touched and stay at 1.
    for (int i = 0; i < 6; ++i)
    {
        const float target = enabled ? GainKnobGain ((*liveParameters)[kFirstStringParameter + i].Evaluate (time)) : 1.0f;
        gains[i] = 0.98f * gains[i] + 0.02f * target;
    }
    output = *incoming;
    if (! enabled)
        return &output;
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& v = output.voices[i];
        // A voice without a string in 0..5 gets gain 1, which leaves strike and amplitudes alone
        // but still lifts a pressure below 1 to 1.
        gain_detail::ScaleVoice (v, v.string >= 0 && v.string <= 5 ? gains[v.string] : 1.0f);
    }
    return &output;
}

DedoridFrame* StringGainModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr || block->format != DedoridAudioBlock::EightChannel || block->eightChannel == nullptr)
        return frame;
    auto& data = *block->eightChannel;
    // Two channels share a pair, so channel 5 takes its length from pair 2. Channels 6 and 7 are
    // multiplied by their constant gain of 1.
    for (int c = 0; c < 8; ++c)
    {
        const int n = std::clamp ((int) data.pairs[c / 2].sampleCount, 0, MonoBuffer::kCapacity);
        float* x = EightChannelSamples (data, c);
        for (int k = 0; k < n; ++k)
            x[k] *= gains[c];
    }
    for (int i = 0; i < 6; ++i)
    {
        const float* x = EightChannelSamples (data, i);
        double sum = 0.0;
        // Takes 16 readings, one in eight of 128 samples; 0.0625 is 1/16 and turns their sum into
        // a mean. The samples are already scaled, so the meter follows the string's gain.
        for (int k = 0; k < 128; k += 8)
            sum += (double) x[k] * x[k];
        gain_detail::UpdateMeter (levels[i], 0.0625 * sum);
    }
    return frame;
}

bool StringGainModule::Save (ByteBuffer& out)
{
    SaveParameterCable (out, "enable", 0);
    // The key number is the string index, not the parameter index: "gain0" belongs to parameter
    // 10. Load builds the same names.
    for (int i = 0; i < 6; ++i)
        SaveParameterCable (out, "gain" + std::to_string (i), kFirstStringParameter + i);
    return true;
}

bool StringGainModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        if (child->name == "enable")
            LoadPlainParameter (*this, *child, 0);
        for (int i = 0; i < 6; ++i)
            if (child->name == "gain" + std::to_string (i))
                LoadPlainParameter (*this, *child, kFirstStringParameter + i);
    }
    return true;
}

void StringGainModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    // Lays the knobs out in two columns and three rows: string 3 lands at x 0.5, y 0.31.
    for (int i = 0; i < 6; ++i)
        DrawParameterSprite (panel, mouse, kFirstStringParameter + i, (float) (i % 2) * 0.5f, 0.11f + (float) (i / 2) * 0.2f,
                             0.5f, 0.2f, GetLevel (i));
    DrawPanelLayout (panel, mouse, false, (char) gain_detail::kGlyphSwitch);
}

void StringGainModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    if (index == 0)
        texture->SymbolButton ((char) gain_detail::kGlyphSwitch, false, hovered, GetStyle());
    else if (index >= kFirstStringParameter && index < kFirstStringParameter + 6)
    {
        // The label is the open note of the string in standard guitar tuning, whatever tuning is
        // in use elsewhere; index 10 names string 0.
        StringTuning tuning;
        tuning.SetStandardGuitar();
        const std::string name = NoteNameWithOctave (tuning.OpenNote (index - kFirstStringParameter), false);
        gain_detail::DrawGainKnob (*this, texture, hovered, index, name.c_str());
    }
}
