/*
 * Filters samples through a cascade of Butterworth sections and doubles a signal's rate by
 * interpolation. Setup must run before filtering, since without sections ProcessSample returns its
 * input. Both classes carry history from call to call, so Reset belongs between unrelated signals.
 */
#include "modules/audio/effects/dsp/IirFilters.h"

#include <algorithm>
#include <cmath>

void ButterworthFilter::Setup (Kind kind, int order, double cutoffHz, double sampleRate) noexcept
{
    order = std::clamp (order, 1, kMaxOrder);
    // The tangent grows without bound towards half the sample rate; 30000 Hz at 48000 Hz gives
    // 0.625 and is held at 0.4999.
    const double nyquistSafe = std::clamp (cutoffHz / sampleRate, 1e-6, 0.4999);
    const double k = std::tan (3.14159265358979323846 * nyquistSafe); // prewarped analogue cut-off
    sectionCount = 0;
    // Pole pairs of the analogue prototype: angles (2i + 1)π / 2N, i < N/2; an odd order adds
    // a real pole.
    for (int i = 0; i < order / 2; ++i)
    {
        const double theta = 3.14159265358979323846 * (2.0 * i + 1.0) / (2.0 * order);
        // For order 2 the angle is π/4 and this is 1.414, a Q of 0.707.
        const double twoCos = 2.0 * std::sin (theta); // 1/Q of the pair
        const double norm = 1.0 / (1.0 + twoCos * k + k * k);
        Section s;
        if (kind == LowPass)
        {
            s.b0 = k * k * norm;
            s.b1 = 2.0 * s.b0;
            s.b2 = s.b0;
        }
        else
        {
            s.b0 = norm;
            s.b1 = -2.0 * norm;
            s.b2 = norm;
        }
        // Low-pass and high-pass share the same poles; only the b coefficients differ.
        s.a1 = 2.0 * (k * k - 1.0) * norm;
        s.a2 = (1.0 - twoCos * k + k * k) * norm;
        sections[sectionCount++] = s;
    }
    if (order % 2 == 1)
    {
        const double norm = 1.0 / (1.0 + k);
        Section s;
        if (kind == LowPass)
        {
            s.b0 = k * norm;
            s.b1 = s.b0;
        }
        else
        {
            s.b0 = norm;
            s.b1 = -norm;
        }
        s.a1 = (k - 1.0) * norm;
        sections[sectionCount++] = s;
    }
    // Clears the old history, so calling Setup during playback restarts the filter from silence.
    Reset();
}

void ButterworthFilter::Reset() noexcept
{
    for (auto& s : sections)
        s.z1 = s.z2 = 0.0;
}

double ButterworthFilter::ProcessSample (double x) noexcept
{
    for (int i = 0; i < sectionCount; ++i)
    {
        Section& s = sections[i];
        const double y = s.b0 * x + s.z1;
        // z1 must take the previous z2 before the next statement overwrites it.
        s.z1 = s.b1 * x - s.a1 * y + s.z2;
        s.z2 = s.b2 * x - s.a2 * y;
        x = y;
    }
    return x;
}

void ButterworthFilter::Process (const float* in, float* out, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        out[k] = (float) ProcessSample (in[k]);
}

void Interpolator2x::Reset() noexcept
{
    std::fill (history, history + 6, 0.0f);
}

// Writes 2n samples. Each input yields the sample from three inputs earlier, then the midpoint
// between that one and its successor, so the output lags by three input samples. The weights sum
// to 1, which preserves a constant level.
void Interpolator2x::Process (const float* in, float* out, int n) noexcept
{
    // Lagrange weights of the midpoint between the third and fourth of six equally spaced points.
    constexpr float w[6] = { 3.0f / 256.0f, -25.0f / 256.0f, 150.0f / 256.0f, 150.0f / 256.0f, -25.0f / 256.0f, 3.0f / 256.0f };
    for (int k = 0; k < n; ++k)
    {
        std::copy (history + 1, history + 6, history);
        history[5] = in[k];
        out[2 * k] = history[2];
        float mid = 0.0f;
        for (int i = 0; i < 6; ++i)
            mid += w[i] * history[i];
        out[2 * k + 1] = mid;
    }
}
