#include "modules/sampler/SamplerLadderFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace sampler_ladder_filter_tests
{
constexpr double kPi = 3.14159265358979323846;

SamplerLadderFilter Made (float rate, float cutoff)
{
    SamplerLadderFilter filter;
    filter.Setup (rate);
    filter.SetCutoff (cutoff);
    return filter;
}

// RMS of the filter's output for a sine of `hz` after a settling second.
double SineGain (float cutoff, double hz, double amplitude = 0.01)
{
    auto filter = Made (48000.0f, cutoff);
    double sum = 0.0;
    const int settle = 48000;
    const int measure = 48000;
    for (int n = 0; n < settle + measure; ++n)
    {
        const float y = filter.Process ((float) (amplitude * std::sin (2.0 * kPi * hz * n / 48000.0)));
        if (n >= settle)
            sum += (double) y * y;
    }
    return std::sqrt (sum / measure) / (amplitude / std::sqrt (2.0));
}

TEST (SamplerLadderFilter, SetUpCutoffClampAndSilence)
{
    SamplerLadderFilter filter;
    filter.Setup (48000.0f);
    EXPECT_EQ (filter.GetCutoff(), 1000.0f);
    filter.SetCutoff (30000.0f);
    EXPECT_EQ (filter.GetCutoff(), 0.49f * 48000.0f);
    SamplerLadderFilter low;
    low.Setup (1000.0f);
    EXPECT_EQ (low.GetCutoff(), 490.0f);
    // Zero in, exactly zero out, forever.
    auto silent = Made (48000.0f, 1000.0f);
    for (int n = 0; n < 10000; ++n)
        ASSERT_EQ (silent.Process (0.0f), 0.0f) << n;
}

TEST (SamplerLadderFilter, PassesDcAndEqualInputsUseTheDirectShaper)
{
    // A small constant settles to itself (the input gain 1 + k makes up for the resonance).
    auto filter = Made (48000.0f, 2000.0f);
    float y = 0.0f;
    for (int n = 0; n < 20000; ++n)
        y = filter.Process (0.01f);
    EXPECT_NEAR (y, 0.01f, 0.0002f);
    // Once settled, equal inputs keep giving the same output (no division by a zero step).
    const float again = filter.Process (0.01f);
    EXPECT_TRUE (std::isfinite (again));
    EXPECT_NEAR (again, y, 1e-6f);
}

TEST (SamplerLadderFilter, FallsTwentyFourDecibelsPerOctaveAboveCutoff)
{
    // Octaves well above a 100 Hz cutoff and far below Nyquist, where the frequency warping of
    // the discrete filter is small (it adds 0.2 dB between 1 and 2 kHz).
    const double at1k = SineGain (100.0f, 1000.0);
    const double at2k = SineGain (100.0f, 2000.0);
    EXPECT_NEAR (20.0 * std::log10 (at1k / at2k), 24.0, 1.0);
    EXPECT_NEAR (SineGain (500.0f, 50.0), 1.0, 0.05); // well below cutoff
}

TEST (SamplerLadderFilter, OutputsMatchAnIndependentEvaluationOfTheFormulas)
{
    // The expected values come from a separate double-precision Python evaluation of the same
    // formulas (rational tanh, ln cosh approximation, antiderivative averaging, two Newton
    // steps per stage), fed the same float inputs: 0.5 sin(2 pi 220 n / 48000) at 48 kHz with
    // the sampler's set-up (cutoff 1000 Hz), outputs rounded to float.
    auto filter = Made (48000.0f, 1000.0f);
    std::vector<float> out;
    for (int n = 0; n < 64; ++n)
        out.push_back (filter.Process ((float) (0.5 * std::sin (2.0 * kPi * 220.0 * n / 48000.0))));
    struct Case
    {
        int index;
        double value;
    };
    for (const Case& c : { Case { 10, 0.0017436930211260915 }, Case { 20, 0.02464115433394909 },
                           Case { 40, 0.16403017938137054 }, Case { 63, 0.32495495676994324 } })
        EXPECT_NEAR (out[(size_t) c.index], c.value, 1e-6) << c.index;
}
} // namespace sampler_ladder_filter_tests
