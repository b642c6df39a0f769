/*
 * Makes noise impulse responses from a seed and compares their spectra.
 * GenerateNoiseImpulseResponse draws noise under an envelope, filters it for kind 1 and then
 * scales it to its peak; the cabinet generator and the seed search both call it with cabinet
 * settings. The search measures a candidate with the same SpectrumOfFrame that
 * ImpulseResponseSpectrum uses, so a target made there is directly comparable, and it keeps the
 * seed with the smallest SpectrumDistance.
 */
#include "modules/audio/convolution/NoiseImpulseResponse.h"

#include "framework/MusicHelpers.h"
#include "modules/audio/convolution/NonlinearLadder.h"
#include "recognition/STFT.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace noise_impulse_response_detail
{
constexpr int kFrame = 512;

// Steps 2 to 4 of the spectrum: a 512-sample rectangular frame, its magnitudes, normalised.
void SpectrumOfFrame (STFT& stft, const float* samples, int count, float out[256])
{
    // The frame starts as zeros, so a cabinet's 485 samples are followed by 27 zeros; samples past
    // 512 are ignored.
    float frame[kFrame] {};
    std::copy (samples, samples + std::min (count, kFrame), frame);
    stft.Push (frame, kFrame, 1.0f);
    stft.Transform (out, nullptr, 255);
    out[255] = 0.0f;
    NormalizeSumAbs (out, 256, 1.0f);
}
} // namespace noise_impulse_response_detail

void GenerateNoiseImpulseResponse (int kind, std::int64_t seed, int channels, int rate, double preDelay,
                                   double attack, double decay, double tail, float decayDepth,
                                   juce::AudioBuffer<float>& buffer)
{
    const double r = (double) rate;
    const auto P = (std::int64_t) std::floor (preDelay * r + 0.5);
    const auto A = (std::int64_t) std::floor (attack * r + 0.5);
    const auto D = (std::int64_t) std::floor (decay * r + 0.5);
    const auto T = (std::int64_t) std::floor ((preDelay + decay + tail) * r + 0.5);
    // The factor per sample that reaches 0.001^decayDepth after D samples: a cabinet has D = 88
    // and its decay falls to about 10^-2.85, or 0.0014.
    const double f = D > 0 ? std::pow (0.001, (double) decayDepth / (double) D) : 0.0;
    channels = std::max (0, channels);
    const int total = (int) std::max<std::int64_t> (0, T);

    // A resized buffer needs no clearing, since the loop below writes each of its samples; a
    // larger one is cleared so that nothing old remains past `total`.
    if (buffer.getNumChannels() < channels || buffer.getNumSamples() < total)
        buffer.setSize (channels, total);
    else
        buffer.clear();

    // One generator serves the channels in turn, so their noise differs. Samples under a zero
    // envelope draw a value too; changing the order or number of draws would change the response a
    // seed gives.
    juce::Random random (seed);
    for (int c = 0; c < channels; ++c)
    {
        float* samples = buffer.getWritePointer (c);
        double previous = 0.0;
        for (std::int64_t j = 0; j < total; ++j)
        {
            double envelope = 0.0;
            if (j < P)
                envelope = 0.0;
            else if ((double) j < (double) P + 0.75 * (double) A)
            {
                const double x = (double) (j - P) / (double) A;
                envelope = 0.25 * x * x;
            }
            else if (j < P + A)
            {
                const double x = ((double) (j - P) - 0.75 * (double) A) / (double) A;
                envelope = 0.140625 - x * x;
            }
            else if (j < P + A + D)
                envelope = std::pow (f, (double) (j - P - A));
            else if (kind == 1)
                envelope = std::pow (f, (double) ((j - P - A - D) / 100 + D));
            else
                envelope = previous;
            // Held through the tail for kinds other than 1. For kind 1 the integer division makes
            // the steps: a cabinet's exponent is 88 for samples 88 to 187, then 89 for the next
            // 100.
            previous = envelope;
            samples[j] = (float) ((2.0 * random.nextDouble() - 1.0) * envelope);
        }
    }

    if (kind == 1)
        for (int c = 0; c < channels; ++c)
        {
            // A new filter for each channel, so no state carries over from the previous one.
            NonlinearLadder ladder (r);
            float* samples = buffer.getWritePointer (c);
            for (int j = 0; j < total; ++j)
                samples[j] = (float) ladder.Process ((double) samples[j], 5000.0, 0.375);
        }

    for (int c = 0; c < channels; ++c)
    {
        const float peak = buffer.getMagnitude (c, 0, total);
        // A silent or nearly silent channel stays as it is, which also avoids dividing by zero.
        if (peak > 1e-5f)
            buffer.applyGain (c, 0, total, 1.0f / peak);
    }
}

void GenerateCabinetImpulseResponse (std::int64_t seed, juce::AudioBuffer<float>& buffer)
{
    using S = CabinetNoiseSettings;
    GenerateNoiseImpulseResponse (S::kKind, seed, 1, S::kRate, 0.0, 0.0, S::kDecaySeconds, S::kTailSeconds,
                                  S::kDecayDepth, buffer);
}

void ImpulseResponseSpectrum (const juce::AudioBuffer<float>& ir, float out[256])
{
    std::fill (out, out + 256, 0.0f);
    if (ir.getNumChannels() <= 0)
        return;
    STFT stft (noise_impulse_response_detail::kFrame, noise_impulse_response_detail::kFrame, 0);
    noise_impulse_response_detail::SpectrumOfFrame (stft, ir.getReadPointer (0), ir.getNumSamples(), out);
}

float SpectrumDistance (const float candidate[256], const float target[256]) noexcept
{
    float distance = 0.0f;
    for (int k = 0; k < 128; ++k)
    {
        // Low bins weigh most: a difference of 0.1 adds 1.28 at k = 0 but only 0.01 at k = 127.
        const float d = candidate[k] - target[k];
        distance += (float) (128 - k) * d * d;
    }
    return distance;
}

std::int64_t FindSimilarNoiseSeed (int kind, const float target[256], int seconds, juce::AudioBuffer<float>& buffer,
                                   int* candidates)
{
    using S = CabinetNoiseSettings;
    float goal[256];
    std::copy (target, target + 256, goal);
    NormalizeSumAbs (goal, 256, 1.0f);

    juce::Random random;
    const auto start = juce::Time::currentTimeMillis();
    const auto budget = (juce::int64) seconds * 1000;
    // Above any possible distance: with both spectra summing to at most 1 in absolute value it
    // cannot pass 512, so the first candidate replaces it.
    float best = 100000.0f;
    std::int64_t bestSeed = 0;
    STFT stft (noise_impulse_response_detail::kFrame, noise_impulse_response_detail::kFrame, 0);
    float spectrum[256];
    auto generate = [&] (std::int64_t seed) {
        GenerateNoiseImpulseResponse (kind, seed, 1, S::kRate, 0.0, 0.0, S::kDecaySeconds, S::kTailSeconds,
                                      S::kDecayDepth, buffer);
    };
    int tried = 0;
    while (juce::Time::currentTimeMillis() - start < budget)
    {
        for (int i = 0; i < 100; ++i, ++tried)
        {
            std::int64_t candidate = 0;
            do
                candidate = random.nextInt64();
            while (candidate < 1);
            generate (candidate);
            noise_impulse_response_detail::SpectrumOfFrame (stft, buffer.getReadPointer (0), buffer.getNumSamples(),
                                                            spectrum);
            const float distance = SpectrumDistance (spectrum, goal);
            if (distance < best)
            {
                best = distance;
                bestSeed = candidate;
            }
        }
    }
    // The buffer holds the last candidate tried, so the best one is generated again.
    generate (bestSeed);
    if (candidates != nullptr)
        *candidates = tried;
    return bestSeed;
}
