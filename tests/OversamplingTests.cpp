/*
 * Checks a four-section oversampling filter at factors 1 to 16: its coefficients, its gain at DC,
 * which inner sample the way down returns, and what a new sample rate leaves in place. A sample
 * goes in through Upsample, lies in the buffer at the inner rate and comes back through
 * Downsample. SetSampleRate has to come first, since without it the output is NaN, as one test
 * shows.
 */
#include "modules/synth/Oversampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace
{
// Feeds a constant 1 for 4000 samples, long enough for the start transient to die away, so the
// last output is the DC gain of the way up and the way down together.
template <int F>
float SettledDc (double rate)
{
    Oversampling<F, 4> o;
    o.SetSampleRate (rate);
    float y = 0.0f;
    for (int i = 0; i < 4000; ++i)
    {
        o.Upsample (1.0f);
        y = o.Downsample();
    }
    return y;
}

template <int F>
double Warp (double rate)
{
    Oversampling<F, 4> o;
    o.SetSampleRate (rate);
    return o.Warp();
}
} // namespace

TEST (Oversampling, WarpIsTheTangentOfTheScaledCutoff)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        // The cutoff is 0.49 of the outer rate, so the argument is 0.49 pi / F and the rate itself
        // drops out: factor 4 gives 0.1225 at both rates. Factor 1 lies close to the pole of the
        // tangent, where rounding grows, hence its wider tolerance.
        EXPECT_NEAR (Warp<1> (rate), std::tan (0.49 * std::numbers::pi), 1e-9);
        EXPECT_NEAR (Warp<2> (rate), std::tan (0.245 * std::numbers::pi), 1e-12);
        EXPECT_NEAR (Warp<4> (rate), std::tan (0.1225 * std::numbers::pi), 1e-12);
        EXPECT_NEAR (Warp<8> (rate), std::tan (0.06125 * std::numbers::pi), 1e-12);
        EXPECT_NEAR (Warp<16> (rate), std::tan (0.030625 * std::numbers::pi), 1e-12);
    }
    Oversampling<2, 4> o;
    o.SetSampleRate (44100.0);
    const double K = std::tan (0.245 * std::numbers::pi);
    for (int s = 0; s < 4; ++s)
    {
        const double q = Oversampling<2, 4>::kQ[s];
        const double n = 1.0 / (1.0 + K / q + K * K);
        EXPECT_FLOAT_EQ (o.UpSection (s).b0, (float) (K * K * n)) << s;
        EXPECT_FLOAT_EQ (o.DownSection (s).a2, (float) ((1.0 - K / q + K * K) * n)) << s;
        EXPECT_FLOAT_EQ (o.DownSection (s).b1, 2.0f * o.DownSection (s).b0) << s;
    }
}

TEST (Oversampling, UnitGainAtDcForEveryFactor)
{
    for (double rate : { 44100.0, 48000.0 })
    {
        EXPECT_NEAR (SettledDc<1> (rate), 1.0f, 1e-4);
        EXPECT_NEAR (SettledDc<2> (rate), 1.0f, 1e-4);
        EXPECT_NEAR (SettledDc<4> (rate), 1.0f, 1e-4);
        EXPECT_NEAR (SettledDc<8> (rate), 1.0f, 1e-3);
        EXPECT_NEAR (SettledDc<16> (rate), 1.0f, 1e-3);
    }
}

TEST (Oversampling, DownsampleAnswersTheLastBufferSample)
{
    // From rest, a buffer (0, 1) gives the low-pass's first impulse output (the product of the
    // four b0) for the last sample; the first sample's output would be 0.
    Oversampling<2, 4> o;
    o.SetSampleRate (44100.0);
    // Writing the buffer by hand bypasses Upsample, so only the down sections shape the result.
    float* buffer = o.GetBuffer();
    buffer[0] = 0.0f;
    buffer[1] = 1.0f;
    float b0 = 1.0f;
    for (int s = 0; s < 4; ++s)
        b0 *= o.DownSection (s).b0;
    EXPECT_FLOAT_EQ (o.Downsample(), b0);
}

TEST (Oversampling, UpsampleBeforeTheDesignGivesNaN)
{
    Oversampling<2, 4> o;
    o.Upsample (1.0f);
    EXPECT_TRUE (std::isnan (o.GetBuffer()[0]));
    EXPECT_TRUE (std::isnan (o.Downsample()));
    std::unique_ptr<BaseOversampling> base = std::make_unique<Oversampling<4, 4>>();
    base->Upsample (0.5f);
    EXPECT_TRUE (std::isnan (base->GetBuffer()[3]));
}

TEST (Oversampling, PassesLowFrequenciesAndKeepsTheStateAcrossRedesign)
{
    Oversampling<2, 4> o;
    o.SetSampleRate (44100.0);
    float most = 0.0f;
    for (int i = 0; i < 44100; ++i)
    {
        o.Upsample ((float) std::sin (2.0 * std::numbers::pi * 1000.0 * i / 44100.0));
        const float y = o.Downsample();
        // The first 40001 outputs are left out so that the start transient cannot raise the peak;
        // the remaining 4099 samples still hold about 93 periods of the 1000 Hz sine.
        if (i > 40000)
            most = std::max (most, std::abs (y));
    }
    EXPECT_NEAR (most, 1.0f, 0.01f);
    const float s1 = o.UpSection (0).s1;
    o.SetSampleRate (48000.0);
    EXPECT_EQ (o.UpSection (0).s1, s1) << "states are kept";
    EXPECT_EQ (o.GetBuffer()[0], 0.0f) << "the buffer is cleared";
}
