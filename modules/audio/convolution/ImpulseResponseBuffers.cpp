/*
 * Prepares impulse-response channels held in reference-counted buffers: copying, resampling,
 * padding, fading, measuring the gain and reversing. Resampling pulls samples through
 * FloatBufferSource, which supplies silence once the buffer is used up. Some steps return or
 * replace pointers while others change samples in place, so callers must know who else holds a
 * buffer.
 */
#include "modules/audio/convolution/ImpulseResponseBuffers.h"

#include <algorithm>
#include <cmath>

void FloatBufferSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // The position advances only by samples really copied, so it never passes the end and this
    // never goes negative.
    const std::int64_t available = source != nullptr ? (std::int64_t) source->samples.size() - position : 0;
    const int n = (int) std::clamp<std::int64_t> (available, 0, info.numSamples);
    auto* buffer = info.buffer;
    if (n > 0)
        buffer->copyFrom (0, info.startSample, source->samples.data() + position, n);
    if (n < info.numSamples)
        for (int c = 0; c < buffer->getNumChannels(); ++c)
            buffer->clear (c, info.startSample + n, info.numSamples - n);
    for (int c = 1; c < buffer->getNumChannels(); ++c)
        if (n > 0)
            buffer->clear (c, info.startSample, n);
    position += n;
}

FloatBuffer::Ptr CopyImpulseResponseChannel (const juce::AudioBuffer<float>& ir, int channel)
{
    if (ir.getNumChannels() <= 0 || ir.getNumSamples() <= 0 || channel < 0 || ir.getNumChannels() < channel + 1)
        return nullptr;
    const float* p = ir.getReadPointer (channel);
    return new FloatBuffer (std::vector<float> (p, p + ir.getNumSamples()));
}

FloatBuffer::Ptr ResampleFloatBuffer (const FloatBuffer::Ptr& buffer, double sourceRate, double targetRate)
{
    if (buffer == nullptr)
        return nullptr;
    // The same object is returned, not a copy, so later in-place changes also reach the caller's
    // buffer.
    if (std::fabs (sourceRate - targetRate) < 1e-7)
        return buffer;

    constexpr int kBlock = 8192;
    const double ratio = sourceRate / targetRate;
    // The ratio is source samples per output sample: 10001 samples from 96000 to 48000 give a
    // ratio of 2 and ceil(5000.5) = 5001 samples.
    const auto outputLength = (std::size_t) std::ceil ((double) buffer->samples.size() / ratio);

    // The source refers to the caller's pointer without a count of its own, so it must not outlive
    // this call.
    FloatBufferSource source (buffer);
    juce::ResamplingAudioSource resampler (&source, false, 1);
    resampler.setResamplingRatio (ratio);
    resampler.prepareToPlay (kBlock, targetRate);

    FloatBuffer::Ptr result = new FloatBuffer();
    result->samples.reserve (outputLength);
    juce::AudioBuffer<float> work (1, kBlock);
    while (result->samples.size() < outputLength)
    {
        const int count = (int) std::min<std::size_t> (kBlock, outputLength - result->samples.size());
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&work, 0, count));
        const float* p = work.getReadPointer (0);
        result->samples.insert (result->samples.end(), p, p + count);
    }
    resampler.releaseResources();
    return result;
}

void PadToLongest (std::vector<FloatBuffer::Ptr>& buffers)
{
    std::size_t longest = 0;
    for (const auto& b : buffers)
        if (b != nullptr)
            longest = std::max (longest, b->samples.size());
    for (auto& b : buffers)
        if (b != nullptr && b->samples.size() < longest)
        {
            // Padding a copy leaves the old buffer unchanged for other holders.
            auto padded = b->samples;
            padded.resize (longest, 0.0f);
            b = new FloatBuffer (std::move (padded));
        }
}

void ApplyImpulseResponseFades (float* samples, std::size_t n, double fadeInLength, double fadeInCurve,
                                double decayShape) noexcept
{
    const auto fadeIn = (std::size_t) ((double) n * fadeInLength);
    // With n = 1000, length 0.1 and curve 2, fadeIn is 100 and sample 50 is scaled by 0.25. A
    // length of 0 skips the loop and so the division by zero.
    for (std::size_t q = 0; q < fadeIn && q < n; ++q)
        samples[q] *= (float) std::pow ((double) q / (double) fadeIn, fadeInCurve);
    // Sample fadeIn itself stays; the rest is shaped by the decay.
    if (fadeIn + 1 < n)
    {
        // The condition above keeps this unsigned difference at 1 or more.
        const std::size_t c = n - fadeIn - 1;
        const double s2 = decayShape * decayShape;
        for (std::size_t j = 0; j < c; ++j)
        {
            const double a = (double) j / (double) c;
            // a starts at 0, where the factor is 1, and stays below 1. For shape 1 and a = 0.5 the
            // factor is 0.5 / 1.5 + 0.25, about 0.583.
            const double factor = (1.0 - a) / (1.0 + s2 * a) + a * std::pow (1.0 - a, decayShape);
            samples[fadeIn + 1 + j] *= (float) factor;
        }
    }
}

float ImpulseResponseNormalisationGain (const std::vector<FloatBuffer::Ptr>& buffers)
{
    // Starting at 1 means quiet responses are never amplified. One gain serves all buffers, which
    // keeps their balance: norms 2 and 0.5 give 0.5.
    double gain = 1.0;
    for (const auto& b : buffers)
    {
        if (b == nullptr)
            continue;
        double sum = 0.0;
        for (float v : b->samples)
            sum += (double) v * (double) v;
        const double norm = std::sqrt (sum);
        if (norm > 0.0)
            gain = std::min (gain, 1.0 / norm);
    }
    return (float) gain;
}

void ReverseFloatBuffer (FloatBuffer& buffer) noexcept
{
    // Changes the shared object itself, so every holder sees the reversed order.
    std::reverse (buffer.samples.begin(), buffer.samples.end());
}
