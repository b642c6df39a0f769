/*
 * Applies activations in place to blocks of values and drives the reset and prewarm cycle the
 * models share. Reset records the largest block and, when the prewarm flag is set, calls Prewarm,
 * which pushes silence through the virtual Process in pieces of that size. The tanh switch is one
 * atomic for the whole process.
 */
#include "modules/audio/amp/nam/NamDSP.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace nam_dsp_detail
{
// Relaxed: a plain switch; a model that reads it a block late changes nothing that matters.
std::atomic<bool> fastTanh { false };
} // namespace nam_dsp_detail

namespace nam
{
void EnableFastTanh() noexcept { nam_dsp_detail::fastTanh.store (true, std::memory_order_relaxed); }
void DisableFastTanh() noexcept { nam_dsp_detail::fastTanh.store (false, std::memory_order_relaxed); }
bool IsFastTanhEnabled() noexcept { return nam_dsp_detail::fastTanh.load (std::memory_order_relaxed); }

// Holds at both ends: at x = -100 the exponential overflows to infinity and gives 0, at x = 100 it
// vanishes and gives 1.
float Sigmoid (float x) noexcept { return 1.0f / (1.0f + std::exp (-x)); }

// The kind is tested once per call, outside the loops, and Tanh reads the switch once too, so one
// call cannot mix both curves.
void Activation::Apply (float* values, int count) const noexcept
{
    switch (kind)
    {
        case ActivationKind::Tanh:
            if (IsFastTanhEnabled())
                for (int i = 0; i < count; ++i)
                    values[i] = FastTanh (values[i]);
            else
                for (int i = 0; i < count; ++i)
                    values[i] = std::tanh (values[i]);
            break;
        case ActivationKind::FastTanh:
            for (int i = 0; i < count; ++i)
                values[i] = FastTanh (values[i]);
            break;
        case ActivationKind::ReLU:
            for (int i = 0; i < count; ++i)
                values[i] = values[i] > 0.0f ? values[i] : 0.0f;
            break;
        case ActivationKind::Sigmoid:
            for (int i = 0; i < count; ++i)
                values[i] = Sigmoid (values[i]);
            break;
        case ActivationKind::Hardtanh:
            for (int i = 0; i < count; ++i)
                values[i] = std::clamp (values[i], -1.0f, 1.0f);
            break;
        case ActivationKind::LeakyReLU:
            for (int i = 0; i < count; ++i)
                values[i] = values[i] > 0.0f ? values[i] : negativeSlope * values[i];
            break;
        case ActivationKind::SiLU:
            for (int i = 0; i < count; ++i)
                values[i] = values[i] * Sigmoid (values[i]);
            break;
        // 0 up to x = -3 and x itself from 3 on; between them x = 1 gives 1 * 4 / 6, about 0.67.
        case ActivationKind::Hardswish:
            for (int i = 0; i < count; ++i)
                values[i] = values[i] * std::clamp (values[i] + 3.0f, 0.0f, 6.0f) / 6.0f;
            break;
        case ActivationKind::Softsign:
            for (int i = 0; i < count; ++i)
                values[i] = values[i] / (1.0f + std::abs (values[i]));
            break;
    }
}

DSP::DSP (int inputs, int outputs, double rate) : inputChannels (inputs), outputChannels (outputs), expectedRate (rate)
{
}

DSP::~DSP() = default;

void DSP::Prewarm()
{
    const int total = PrewarmSamples();
    // A block size of 0 would keep the loop below from advancing.
    if (total <= 0 || maxBufferSize <= 0)
        return;
    std::vector<float> silence ((size_t) maxBufferSize, 0.0f);
    std::vector<float> scratch ((size_t) maxBufferSize, 0.0f);
    float* in = silence.data();
    float* out = scratch.data();
    for (int done = 0; done < total; done += maxBufferSize)
    {
        // The last piece is cut short: 2500 samples in blocks of 1024 run as 1024, 1024 and 452.
        const int frames = std::min (maxBufferSize, total - done);
        std::fill (silence.begin(), silence.end(), 0.0f);
        Process (&in, &out, frames);
    }
}

void DSP::Reset (double, int maxBlock)
{
    // Stored first because Prewarm takes its piece size from it. An override needs its own buffers
    // ready before calling this, since prewarming runs Process.
    maxBufferSize = maxBlock;
    if (prewarmOnReset)
        Prewarm();
}

void DSP::ResetAndPrewarm (double sampleRate, int maxBlock)
{
    // Reset reads the flag itself, so it is raised for this one call and then put back.
    const bool own = prewarmOnReset;
    prewarmOnReset = true;
    Reset (sampleRate, maxBlock);
    prewarmOnReset = own;
}

void DSP::SetLoudness (double decibels) noexcept
{
    loudness = decibels;
    hasLoudness = true;
}

void DSP::SetInputLevel (double dbu) noexcept
{
    inputLevel = dbu;
    hasInputLevel = true;
}

void DSP::SetOutputLevel (double dbu) noexcept
{
    outputLevel = dbu;
    hasOutputLevel = true;
}
} // namespace nam
