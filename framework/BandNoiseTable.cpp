/*
 * Turns a list of harmonics into one noise wavetable. Build sums a Gaussian per harmonic into the
 * profile, gives each bin a random phase in the spectrum, runs the inverse FFT into the caller's
 * buffer and scales the result by its peak. The work buffers and the phase generator's state are
 * members that a build overwrites or advances, so builds on one object must not overlap, and a
 * table depends on how many were built before it.
 */
#include "framework/BandNoiseTable.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <numbers>

struct BandNoiseTable::Plan
{
    kiss_fftr_cfg config = nullptr;
    ~Plan() { kiss_fftr_free (config); }
};

BandNoiseTable::BandNoiseTable (std::uint32_t seed)
    : profile (std::make_unique<float[]> (kBins)),
      spectrum (std::make_unique<float[]> (2 * (kBins + 1))),
      plan (std::make_unique<Plan>()),
      state (seed)
{
    plan->config = kiss_fftr_alloc (kSize, 1, nullptr, nullptr);
}

// Defined here because deleting the plan needs the complete Plan type.
BandNoiseTable::~BandNoiseTable() = default;

int BandNoiseTable::NextRandom() noexcept
{
    // A 32-bit linear congruential step; the upper bits are the well-mixed ones.
    state = state * 1103515245u + 12345u;
    // Seed 1 gives the state 1103527590, whose bits 16 to 30 are 16838.
    return static_cast<int> ((state >> 16) & 0x7fffu);
}

void BandNoiseTable::Build (double sampleRate, std::span<const Harmonic> harmonics, float fundamental,
                            float bandwidthExponent, float* output)
{
    float* const prof = profile.get();
    std::fill (prof, prof + kBins, 0.0f);

    if (sampleRate > 0.0 && std::isfinite (sampleRate))
        for (const auto& h : harmonics)
        {
            const float r = h.relativeFrequency;
            const float fh = r * fundamental;
            // 1200 cents give 2 - 1 = 1, a width equal to the fundamental when r is 1.
            const double bwHz = (std::exp2 (static_cast<double> (h.bandwidthCents) / 1200.0) - 1.0)
                              * static_cast<double> (fundamental) * static_cast<double> (std::pow (r, bandwidthExponent));
            const float bwi = static_cast<float> (bwHz / (2.0 * sampleRate));
            const float fi = static_cast<float> (static_cast<double> (fh) / sampleRate);
            if (! (bwi > 0.0f) || ! std::isfinite (bwi) || ! std::isfinite (fi))
                continue; // a band of no width (or not a number) has no bins
            // Four widths each way cover the cut-off below, as the root of kGaussLimit is about
            // 3.84.
            const double first = std::trunc ((static_cast<double> (fi) - 4.0 * bwi) * kSize);
            const double end = std::trunc ((static_cast<double> (fi) + 4.0 * bwi) * kSize + 1.0);
            // Clamped as a double first, because converting an out-of-range value to int is
            // undefined.
            const int firstBin = first > 0.0 ? static_cast<int> (std::min (first, static_cast<double> (kBins))) : 0;
            const int endBin = end < kBins ? (end > 0.0 ? static_cast<int> (end) : 0) : kBins;
            for (int i = firstBin; i < endBin; ++i)
            {
                const float x = (static_cast<float> (i) / static_cast<float> (kSize) - fi) / bwi;
                const float x2 = x * x;
                if (x2 <= kGaussLimit)
                    prof[i] += h.amplitude * std::exp (-x2) / bwi;
            }
        }

    float* const spec = spectrum.get();
    for (int i = 0; i < kBins; ++i)
    {
        // Drawn for empty bins too, so every build takes kBins values from the generator.
        const double p = static_cast<double> (NextRandom()) / 32768.0 * 2.0 * std::numbers::pi;
        spec[2 * i] = prof[i] * static_cast<float> (std::cos (p));
        spec[2 * i + 1] = prof[i] * static_cast<float> (std::sin (p));
    }
    spec[2 * kBins] = 0.0f;
    spec[2 * kBins + 1] = 0.0f;

    kiss_fftri (plan->config, reinterpret_cast<const kiss_fft_cpx*> (spec), output);

    float peak = 0.0f;
    for (int i = 0; i < kSize; ++i)
        peak = std::max (peak, std::fabs (output[i]));
    // The floor keeps an all-zero table from being divided by zero; it stays zero.
    lastDivisor = kPeakDivisor * (peak < 0.00001f ? 0.00001 : static_cast<double> (peak));
    for (int i = 0; i < kSize; ++i)
        output[i] = static_cast<float> (static_cast<double> (output[i]) / lastDivisor);
}
