#pragma once

// Signals and measurements the pitch shifter tests share: harmonic tones, the dominant
// frequency of a stretch of output by the project's FFT, RMS levels.

#include "framework/FFT.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tonvexa::test::pitch
{
constexpr double kPi = 3.14159265358979323846;

// A steady tone of three harmonics (amplitudes 1, 0.5, 0.25 times `level`).
inline std::vector<float> HarmonicTone (double hz, double rate, int count, float level = 0.3f)
{
    std::vector<float> out ((size_t) count);
    for (int n = 0; n < count; ++n)
    {
        const double t = 2.0 * kPi * hz * n / rate;
        out[(size_t) n] = level * (float) (std::sin (t) + 0.5 * std::sin (2.0 * t + 0.3) + 0.25 * std::sin (3.0 * t + 0.7));
    }
    return out;
}

inline std::vector<float> Sine (double hz, double rate, int count, float level = 0.5f)
{
    std::vector<float> out ((size_t) count);
    for (int n = 0; n < count; ++n)
        out[(size_t) n] = level * (float) std::sin (2.0 * kPi * hz * n / rate);
    return out;
}

// The frequency of the strongest spectral peak of samples[first .. first + 32768), Hann
// windowed, refined by a parabola through the log magnitudes of the peak bin and its neighbours.
inline double DominantFrequency (const std::vector<float>& samples, size_t first, double rate)
{
    constexpr int n = 32768;
    auto fft = PFFFT::Create (n);
    AlignedFloatArray input (n);
    for (int i = 0; i < n; ++i)
    {
        const float x = first + (size_t) i < samples.size() ? samples[first + (size_t) i] : 0.0f;
        input[(size_t) i] = x * (float) (0.5 - 0.5 * std::cos (2.0 * kPi * i / n));
    }
    std::vector<float> magnitudes (n / 2);
    fft->MagnitudeSpectrum (input.data, magnitudes.data(), n / 2);
    const int peak = (int) (std::max_element (magnitudes.begin() + 2, magnitudes.end() - 2) - magnitudes.begin());
    const double a = std::log (magnitudes[(size_t) peak - 1] + 1e-12);
    const double b = std::log (magnitudes[(size_t) peak] + 1e-12);
    const double c = std::log (magnitudes[(size_t) peak + 1] + 1e-12);
    const double denominator = a - 2.0 * b + c;
    const double offset = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return (peak + offset) * rate / n;
}

inline double Rms (const std::vector<float>& samples, size_t first, size_t count)
{
    double sum = 0.0;
    const size_t end = std::min (samples.size(), first + count);
    for (size_t i = first; i < end; ++i)
        sum += (double) samples[i] * samples[i];
    return end > first ? std::sqrt (sum / (double) (end - first)) : 0.0;
}
} // namespace tonvexa::test::pitch
