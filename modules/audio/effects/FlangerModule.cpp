/*
 * Mixes a stereo signal with a delayed copy of itself, whose delay follows a parabola and whose
 * output feeds back into the delay lines. Setters store the atomic core values and then raise a
 * version number; ProcessAudio compares that number per block and has Recompute rebuild the
 * derived values on the audio thread. The getters turn the core values back into knob positions
 * and texts.
 */
#include "modules/audio/effects/FlangerModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace flanger_detail
{
// Core values, not knob positions: rate 0.3 in the first row is knob 0.5. The largest depth, 1.0,
// peaks at 2000 samples of delay, which still fits the 2048-sample lines.
const FlangerModule::Program kPrograms[4] = { { 0.3f, 0.25f, 0.47f, 0.267f, 1.0f, "Flange" },
                                              { 0.5f, 0.2f, 0.47f, 0.3f, 1.0f, "Phase Canceller" },
                                              { 0.6f, 0.6f, 0.35f, 0.3f, 0.7f, "Chorus Doubler" },
                                              { 0.75f, 1.0f, 0.5f, 0.75f, 1.0f, "Mad Modulator" } };
constexpr ATKKnobPlace kKnobs[3] = { { "RATE", 0.2f, 0.38f, 0.6f, 0.28f },
                                     { "DEPTH", 0.2f, 0.11f, 0.6f, 0.28f },
                                     { "DRY / WET", 0.2f, 0.71f, 0.6f, 0.28f } };
} // namespace flanger_detail

FlangerModule::FlangerModule (ModuleAPI& api)
    : ATKEffect (api), rate (flanger_detail::kPrograms[0].rate), depth (flanger_detail::kPrograms[0].depth),
      mix (flanger_detail::kPrograms[0].mix), feedback (flanger_detail::kPrograms[0].feedback),
      delay (flanger_detail::kPrograms[0].delay), lineLeft (new float[kLineLength] {}),
      lineRight (new float[kLineLength] {})
{
    Recompute (44100);
}

FlangerModule::~FlangerModule() = default;

const FlangerModule::Program& FlangerModule::GetProgram (int index) noexcept
{
    return flanger_detail::kPrograms[std::clamp (index, 0, 3)];
}

void FlangerModule::SetParameterValue (int index, float value)
{
    // Knob values are 0..1; a state block from outside may carry anything else.
    const float x = std::isfinite (value) ? std::clamp (value, 0.0f, 1.0f) : 0.0f;
    switch (index)
    {
        case 0: rate.store (0.6f * x); break;
        case 1: depth.store (0.5f * x); break;
        case 2: mix.store (x); break;
        case 3:
            // The phase belongs to the audio thread, so the restart is only requested here.
            restartSweep.store (true);
            feedback.store (0.334f * x + 0.1f);
            break;
        case 4: delay.store (x); break;
        default: return;
    }
    if (index <= 2)
        hostApi->SetParameterValue (0, index, x);
    // Raised after the store, so a block that sees the new version also sees the new value.
    version.fetch_add (1);
}

void FlangerModule::Recompute (int sampleRateHz) noexcept
{
    if (sampleRateHz <= 0)
        return;
    const float r = rate.load(), d = depth.load(), m = mix.load(), f = feedback.load(), l = delay.load();
    // One sweep spans 2 units of phase, so its frequency is 10^(3r - 2) Hz: r = 0.3 gives about
    // 0.079 Hz, or 12.6 seconds.
    derived.increment = (float) (2.0 * std::pow (10.0, 3.0 * r - 2.0) / sampleRateHz);
    const float dep = 2000.0f * d * d;
    // The delay moves between offset and offset + sweepDepth, so it peaks at dep whatever l is.
    // With d = 0.25, dep is 125 samples: l = 1 sweeps 0 to 125, l = 0.5 sweeps 62.5 to 125.
    derived.offset = dep - l * dep;
    derived.sweepDepth = dep - derived.offset;
    derived.wet = m;
    derived.dry = 1.0f - m;
    // The sweep stops at phase 0, the top of the parabola, which leaves a fixed delay of dep
    // samples.
    if (r < 0.01f)
    {
        derived.increment = 0.0f;
        phase = 0.0f;
    }
    // The setter keeps f within 0.1 to 0.434, so the gain lies between about -0.76 and -0.125; a
    // magnitude below 1 keeps the loop from growing.
    derived.feedbackGain = 1.9f * f - 0.95f;
}

void FlangerModule::PrepareUnits (int sampleRateHz) noexcept
{
    if (sampleRateHz <= 0)
        return;
    sampleRate = sampleRateHz;
    // Read before the values are loaded: a write in between leaves version ahead, and the next
    // block recomputes.
    appliedVersion = version.load();
    Recompute (sampleRateHz);
}

DedoridFrame* FlangerModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr)
        return frame;
    const unsigned current = version.load();
    if (current != appliedVersion)
    {
        appliedVersion = current;
        Recompute (sampleRate);
    }
    if (restartSweep.exchange (false))
        phase = 0.0f;
    StereoBuffer* stereo = block->MakeStereo();
    if (stereo == nullptr)
        return frame;
    const int n = std::clamp ((int) block->sampleCount, 0, kMaxBlock);
    const Derived& v = derived;
    constexpr int mask = kLineLength - 1;
    for (int k = 0; k < n; ++k)
    {
        phase += v.increment;
        // The parabola is 0 at both +1 and -1, so the wrap causes no jump in the delay.
        if (phase > 1.0f)
            phase -= 2.0f;
        // Writing runs backwards, so a sample i steps old sits at writePosition + i. The mask
        // turns -1 into 2047 and needs a power-of-two length.
        writePosition = (writePosition - 1) & mask;
        // Stored before the read below, because a delay of 0 must return the current sample.
        lineLeft[(size_t) writePosition] = memoryLeft * v.feedbackGain + stereo->left[k];
        lineRight[(size_t) writePosition] = memoryRight * v.feedbackGain + stereo->right[k];
        const float t = (1.0f - phase * phase) * v.sweepDepth + v.offset;
        const int i = (int) t;
        const float frac = t - (float) i;
        const int a = (writePosition + i) & mask, b = (writePosition + i + 1) & mask;
        const float yl = lineLeft[(size_t) a] + frac * (lineLeft[(size_t) b] - lineLeft[(size_t) a]);
        const float yr = lineRight[(size_t) a] + frac * (lineRight[(size_t) b] - lineRight[(size_t) a]);
        stereo->left[k] = stereo->left[k] * v.dry - v.wet * yl;
        stereo->right[k] = stereo->right[k] * v.dry - v.wet * yr;
        memoryLeft = yl;
        memoryRight = yr;
    }
    if (std::fabs (memoryLeft) <= 1e-10f)
        memoryLeft = memoryRight = 0.0f;
    return frame;
}

std::string FlangerModule::GetParameterName (int index)
{
    static const char* const names[5] = { "Rate", "Depth", "Mix", "Feedback", "Delay" };
    return index >= 0 && index < 5 ? names[index] : "error";
}

float FlangerModule::GetParameterKnobValue (int index) const noexcept
{
    // Undoes the scaling of SetParameterValue: feedback 0.267 gives 0.167 / 0.334 = 0.5.
    switch (index)
    {
        case 0: return rate.load() / 0.6f;
        case 1: return 2.0f * depth.load();
        case 2: return mix.load();
        case 3: return (feedback.load() - 0.1f) / 0.334f;
        case 4: return delay.load();
        default: return 0.0f;
    }
}

std::string FlangerModule::GetParameterText (int index) const
{
    char text[48];
    if (index == 0)
    {
        const float r = rate.load();
        if (r < 0.01f)
            return "-";
        std::snprintf (text, sizeof text, "%.1f s", std::pow (10.0, 2.0 - 3.0 * r));
        return text;
    }
    if (index == 1)
    {
        const int hz = sampleRate > 0 ? sampleRate : 44100;
        const float d = depth.load();
        // Same product as derived.sweepDepth, rebuilt from the atomics because derived belongs to
        // the audio thread. 125 samples at 44100 Hz read "2.8 ms".
        const float sweep = delay.load() * 2000.0f * d * d;
        std::snprintf (text, sizeof text, "%.1f ms", sweep * 1000.0 / hz);
        return text;
    }
    return std::to_string ((int) std::lround (GetParameterKnobValue (index) * 100.0f)) + "%";
}

void FlangerModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    DrawEffectKnobs (panel, mouse, flanger_detail::kKnobs, 3);
}

void FlangerModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index > 7)
        DedoridModule::DrawKnob (index, texture, hovered);
    else if (index >= 0 && index <= 2)
        DrawEffectKnob (texture, flanger_detail::kKnobs[index].label, index, index == 2, nullptr);
}
