/*
 * A noise gate split in two: the trigger follows the signal's level and works out a reduction in
 * dB per sample, and the gain turns those into factors and multiplies them onto a block. The
 * trigger leaves its samples unchanged and passes the reductions to its listener, so another
 * process can sit between the halves. Level, hold count and reduction carry over from block to
 * block.
 */
#include "modules/audio/amp/NoiseGate.h"

#include <algorithm>
#include <cmath>

namespace dsp::noise_gate
{
void Trigger::Prepare (int maxBlock) { reductions.assign ((size_t) std::max (maxBlock, 1), 0.0f); }

void Trigger::SetParams (const TriggerParams& newParams, double rate) noexcept
{
    params = newParams;
    sampleRate = rate > 0.0 ? rate : 48000.0;
}

const float* Trigger::Process (const float* samples, int count) noexcept
{
    count = std::clamp (count, 0, (int) reductions.size());
    const double keep = std::exp (-1.0 / (std::max (params.time, 1e-4) * sampleRate));
    // A ratio of 0.1 gives a slope of 9, so a level 5 dB below the threshold asks for -45 dB.
    const double slope = 1.0 / std::max (params.ratio, 1e-3) - 1.0;
    const double openStep = -kMaxReduction / (std::max (params.openTime, 1e-5) * sampleRate);
    const double closeStep = -kMaxReduction / (std::max (params.closeTime, 1e-5) * sampleRate);
    const int holdSamples = (int) (params.holdTime * sampleRate);
    for (int i = 0; i < count; ++i)
    {
        const double x = samples[i];
        meanSquare = keep * meanSquare + (1.0 - keep) * x * x;
        // The tiny offset keeps the logarithm finite on digital silence, which reads as -300 dB.
        const double level = 10.0 * std::log10 (meanSquare + 1e-30);
        double target = 0.0;
        if (level >= params.threshold)
            holdLeft = holdSamples;
        else if (holdLeft > 0)
            --holdLeft;
        else
            target = std::max (kMaxReduction, (level - params.threshold) * slope);
        // The reduction moves towards its target by a limited step per sample, which avoids
        // clicks.
        if (target > reduction)
            reduction = std::min (target, reduction + openStep);
        else
            reduction = std::max (target, reduction - closeStep);
        reductions[(size_t) i] = (float) reduction;
    }
    if (listener != nullptr)
        listener->SetGainReduction (reductions.data(), count);
    return samples;
}

void Gain::Prepare (int maxBlock) { gains.assign ((size_t) std::max (maxBlock, 1), 1.0f); }

void Gain::SetGainReduction (const float* decibels, int count) noexcept
{
    available = std::clamp (count, 0, (int) gains.size());
    // A reduction at the limit mutes completely instead of leaving a faint remainder.
    for (int i = 0; i < available; ++i)
        gains[(size_t) i] = decibels[i] <= (float) Trigger::kMaxReduction ? 0.0f : std::pow (10.0f, decibels[i] * 0.05f);
}

void Gain::Process (float* samples, int count) const noexcept
{
    // Samples beyond the last received reductions pass unchanged.
    const int n = std::min (count, available);
    for (int i = 0; i < n; ++i)
        samples[i] *= gains[(size_t) i];
}
} // namespace dsp::noise_gate
