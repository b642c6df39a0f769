#include "tests/PluckedString.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace plucked_string_detail
{
constexpr double kPi = 3.14159265358979323846;

// Phase delay in samples of the allpass (c + z⁻¹) / (1 + c·z⁻¹) at angular frequency w.
double AllpassPhaseDelay (double c, double w)
{
    const std::complex<double> z1 = std::polar (1.0, -w);
    const std::complex<double> h = (c + z1) / (1.0 + c * z1);
    double phase = std::arg (h);
    if (phase > 0.0)
        phase -= 2.0 * kPi;
    return -phase / w;
}

// Allpass coefficient whose phase delay at w equals delay (0.1 .. 1.1 samples); bisection,
// as the delay falls monotonically with c.
double AllpassCoefficientFor (double delay, double w)
{
    double low = -0.99, high = 0.99;
    for (int i = 0; i < 100; ++i)
    {
        const double mid = 0.5 * (low + high);
        if (AllpassPhaseDelay (mid, w) > delay)
            low = mid;
        else
            high = mid;
    }
    return 0.5 * (low + high);
}

// Small deterministic generator (xorshift32), uniform in −1 .. 1.
struct Noise
{
    std::uint32_t state;
    float Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float (double (state) / 2147483648.0 - 1.0);
    }
};

void RenderNote (const tonvexa::test::PluckedNote& note, double rate, std::vector<float>& out, Noise& noise)
{
    const double hz = 440.0 * std::pow (2.0, (note.midiNote - 69.0) / 12.0);
    const double period = rate / hz;
    const double w = 2.0 * kPi * hz / rate;
    // Loop delay = line length + 0.5 (loss filter) + allpass delay in 0.1 .. 1.1.
    const int length = int (std::floor (period - 0.6));
    const double c = AllpassCoefficientFor (period - double (length) - 0.5, w);

    // Per-period loss: about 4 s decay (to −60 dB) for low notes, 2 s for high ones.
    const double decaySeconds = std::clamp (4.0 * std::sqrt (110.0 / hz), 2.0, 4.0);
    const double loopGain = std::pow (10.0, -3.0 / (decaySeconds * hz));
    const double dampedGain = std::pow (10.0, -3.0 / (0.05 * hz));

    // Excitation: one period of zero-mean noise through the pick-position comb (pick at 0.13
    // of the string), scaled to the note's level.
    std::vector<float> excitation (std::size_t (length), 0.0f);
    for (auto& v : excitation)
        v = noise.Next();
    double mean = 0.0;
    for (float v : excitation)
        mean += v;
    mean /= double (length);
    const int pick = std::max (1, int (std::lround (0.13 * double (length))));
    std::vector<float> shaped (excitation.size());
    for (std::size_t i = 0; i < excitation.size(); ++i)
        shaped[i] = float (excitation[i] - mean) - (i >= std::size_t (pick) ? float (excitation[i - std::size_t (pick)] - mean) : 0.0f);
    // Pluck brightness: a one-pole lowpass at 1 kHz gives the falling spectrum of a real pluck
    // (white noise alone would give a flat one).
    const double pole = std::exp (-2.0 * kPi * 1000.0 / rate);
    double smoothed = 0.0;
    for (auto& v : shaped)
    {
        smoothed = (1.0 - pole) * double (v) + pole * smoothed;
        v = float (smoothed);
    }
    float peak = 0.0f;
    for (float v : shaped)
        peak = std::max (peak, std::fabs (v));
    for (auto& v : shaped)
        v *= note.level / std::max (peak, 1.0e-6f);

    std::vector<double> line (std::size_t (length), 0.0);
    std::size_t index = 0;
    double lossPrevious = 0.0, allpassIn = 0.0, allpassOut = 0.0;
    const auto first = std::size_t (std::max (0.0, std::round (note.onsetSeconds * rate)));
    const auto releaseAt = first + std::size_t (std::max (0.0, std::round (note.durationSeconds * rate)));
    for (std::size_t t = first; t < out.size(); ++t)
    {
        const double delayed = line[index];
        const double loss = 0.5 * (delayed + lossPrevious);
        lossPrevious = delayed;
        const double tuned = c * loss + allpassIn - c * allpassOut;
        allpassIn = loss;
        allpassOut = tuned;
        const std::size_t n = t - first;
        const double input = n < shaped.size() ? double (shaped[n]) : 0.0;
        const double y = input + (t < releaseAt ? loopGain : dampedGain) * tuned;
        line[index] = y;
        index = (index + 1) % line.size();
        out[t] += float (y);
        if (t > releaseAt + std::size_t (0.3 * rate))
            break; // damped far below hearing
    }
}
} // namespace plucked_string_detail

namespace tonvexa::test
{
std::vector<float> RenderPluckedStrings (const std::vector<PluckedNote>& notes, double sampleRate,
                                         double totalSeconds, std::uint32_t seed)
{
    std::vector<float> out (std::size_t (std::max (0.0, totalSeconds * sampleRate)), 0.0f);
    plucked_string_detail::Noise noise { seed == 0 ? 1u : seed };
    for (const auto& note : notes)
        plucked_string_detail::RenderNote (note, sampleRate, out, noise);
    return out;
}

double MeasureFrequency (const float* x, int count, double sampleRate, double expectedHz)
{
    // Normalised cross-correlation (immune to the decay of the note) at a lag of several
    // periods, so that the parabola's error is shared among them.
    const double period = sampleRate / expectedHz;
    const int periods = std::max (1, int (2000.0 / period));
    const double expectedLag = period * periods;
    const int low = std::max (2, int (expectedLag * 0.98)), high = int (expectedLag * 1.02) + 2;
    auto correlation = [&] (int lag) {
        double sum = 0.0, e0 = 0.0, e1 = 0.0;
        for (int i = 0; i + lag < count; ++i)
        {
            sum += double (x[i]) * double (x[i + lag]);
            e0 += double (x[i]) * double (x[i]);
            e1 += double (x[i + lag]) * double (x[i + lag]);
        }
        return sum / std::sqrt (e0 * e1 + 1.0e-300);
    };
    int best = low;
    double bestValue = -2.0;
    for (int lag = low; lag <= high; ++lag)
    {
        const double v = correlation (lag);
        if (v > bestValue)
        {
            bestValue = v;
            best = lag;
        }
    }
    const double a = correlation (best - 1), b = bestValue, c = correlation (best + 1);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return sampleRate * periods / (double (best) + offset);
}
} // namespace tonvexa::test
