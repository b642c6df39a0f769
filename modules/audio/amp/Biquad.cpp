/*
 * Filters samples in place through a second-order section whose coefficients come from a shelf or
 * peak design. A SetParams call turns frequency, gain and quality into six raw terms, and
 * SetCoefficients normalises them for Process. The four delayed samples are untouched by a set-up,
 * so a band can change in mid-stream, while ClearState starts a new one.
 */
#include "modules/audio/amp/Biquad.h"

#include <cmath>

namespace biquad_detail
{
constexpr double kPi = 3.14159265358979323846;

struct Angles
{
    double cosine, alpha, amplitude;
};

// The shared terms of the cookbook designs: cos w0, alpha = sin w0 / 2Q and A = 10^(dB / 40).
Angles AnglesFor (double frequency, double gainDecibels, double quality, double sampleRate) noexcept
{
    // Both sampleRate and quality are divisors and must not be zero. A gain of 6 dB gives A =
    // 10^0.15, about 1.41, and the designs reach A squared, about 2.0.
    const double w0 = 2.0 * kPi * frequency / sampleRate;
    return { std::cos (w0), std::sin (w0) / (2.0 * quality), std::pow (10.0, gainDecibels / 40.0) };
}
} // namespace biquad_detail

namespace recursive_linear_filter
{
void Biquad::Process (float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const float x = samples[i];
        // Grouped by delay, so that equal feed-forward and feedback terms cancel exactly and
        // a flat band passes its input bit for bit.
        const float y = b0 * x + (b1 * x1 - a1 * y1) + (b2 * x2 - a2 * y2);
        // The older sample moves first; the other order would lose x1 before x2 received it.
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        samples[i] = y;
    }
}

void Biquad::ClearState() noexcept { x1 = x2 = y1 = y2 = 0.0f; }

void Biquad::SetCoefficients (double nb0, double nb1, double nb2, double na0, double na1, double na2) noexcept
{
    // Dividing in double before rounding gives equal floats for equal terms, which the exact
    // cancellation in Process relies on.
    b0 = (float) (nb0 / na0);
    b1 = (float) (nb1 / na0);
    b2 = (float) (nb2 / na0);
    a1 = (float) (na1 / na0);
    a2 = (float) (na2 / na0);
}

void LowShelf::SetParams (double frequency, double gainDecibels, double quality, double sampleRate) noexcept
{
    const auto [c, alpha, A] = biquad_detail::AnglesFor (frequency, gainDecibels, quality, sampleRate);
    // At 0 dB A is 1 and the numerator equals the denominator, so the band is flat.
    const double root = 2.0 * std::sqrt (A) * alpha;
    SetCoefficients (A * ((A + 1) - (A - 1) * c + root), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - root),
                     (A + 1) + (A - 1) * c + root, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - root);
}

void Peaking::SetParams (double frequency, double gainDecibels, double quality, double sampleRate) noexcept
{
    const auto [c, alpha, A] = biquad_detail::AnglesFor (frequency, gainDecibels, quality, sampleRate);
    SetCoefficients (1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
}

// Mirrors the low shelf by flipping the sign of the cosine terms: gain is 1 at zero frequency and
// A squared at half the sample rate.
void HighShelf::SetParams (double frequency, double gainDecibels, double quality, double sampleRate) noexcept
{
    const auto [c, alpha, A] = biquad_detail::AnglesFor (frequency, gainDecibels, quality, sampleRate);
    const double root = 2.0 * std::sqrt (A) * alpha;
    SetCoefficients (A * ((A + 1) + (A - 1) * c + root), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - root),
                     (A + 1) - (A - 1) * c + root, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - root);
}
} // namespace recursive_linear_filter
