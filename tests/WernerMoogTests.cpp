#include "modules/synth/WernerMoogModule.h"
#include "tests/SynthFilterFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using tonvexa::test::FillEightChannels;
using tonvexa::test::SynthFilterFixture;

namespace
{
struct RaduFixture : SynthFilterFixture
{
    WernerMoogModule* radu = nullptr;

    explicit RaduFixture (int rate = 44100)
    {
        radu = &Make<WernerMoogModule>();
        for (int i : { 0, 2, 4, 6 })
            SetNode (i, 0.0f);
        radu->Prepare (0, rate, 128);
    }

    // Peak of the steady output for a small sine at hz, as a ratio of its amplitude.
    float Gain (double hz, int rate = 44100)
    {
        const float amplitude = 0.01f;
        float most = 0.0f;
        for (int b = 0; b < 400; ++b)
        {
            auto& m = Mono();
            for (int i = 0; i < 128; ++i)
                m.samples[i] = amplitude * (float) std::sin (2.0 * std::numbers::pi * hz * (b * 128 + i) / rate);
            Run();
            if (b >= 300)
                for (int i = 0; i < 128; ++i)
                    most = std::max (most, std::abs (block.mono->samples[i]));
        }
        return most / amplitude;
    }
};
} // namespace

TEST (WernerMoogModule, NodeMapping)
{
    struct Case
    {
        float cutoff, resonance, damping, drive;
        float fc, k, a, d, gain;
    };
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.0f, 20.0f, 0.0f, 0.25f, 0.1f, 1.0f },
        { 1.0f, 1.0f, 1.0f, 1.0f, 20000.0f, 1.0f, 1.0f, 10.0f, std::pow (10.0f, 0.75f) },
        { 0.5f, 0.3f, 0.1f, 0.0f, 20.0f * std::sqrt (1000.0f), 0.3f, 0.25f, 0.1f, 1.0f },
        { -1.0f, 2.0f, 2.0f, 5.0f, 20.0f, 1.0f, 1.25f, 10.0f, std::pow (10.0f, 0.75f) },
    };
    for (const auto& c : cases)
    {
        const auto s = WernerMoogModule::Map (c.cutoff, c.resonance, c.damping, c.drive);
        EXPECT_NEAR (s.cutoffHz, c.fc, 1e-3f * c.fc) << c.cutoff;
        EXPECT_FLOAT_EQ (s.resonance, c.k);
        EXPECT_FLOAT_EQ (s.damping, c.a);
        EXPECT_NEAR (s.drive, c.d, 1e-4f * c.d);
        EXPECT_NEAR (s.outputGain, c.gain, 1e-4f * c.gain);
    }
    EXPECT_NEAR (std::pow (10.0f, 0.75f), 5.62f, 0.01f);

    RaduFixture f;
    f.SetNode (6, 1.0f);
    f.Stereo();
    f.Run();
    EXPECT_NEAR (f.radu->LastSettings().drive, 10.0f, 1e-3f);
    EXPECT_EQ (f.radu->DirectTerm(), 0.0f);
    EXPECT_NEAR (f.radu->Warp(), std::tan (std::numbers::pi * 20.0 / 88200.0), 1e-7);
}

TEST (WernerMoogModule, LadderResponseAtAndBelowTheCutoff)
{
    // a = 1, k = 0: 1 / (s + 1)^4, a quarter (-12 dB) at the cutoff, unity far below.
    RaduFixture f;
    f.SetNode (0, 0.5f); // 632 Hz
    f.SetNode (4, 1.0f);
    const double fc = 20.0 * std::sqrt (1000.0);
    EXPECT_NEAR (f.Gain (fc), 0.25f, 0.02f);
    RaduFixture g;
    g.SetNode (0, 0.5f);
    g.SetNode (4, 1.0f);
    EXPECT_NEAR (20.0f * std::log10 (g.Gain (fc / 16.0)), 0.0f, 0.3f);
}

TEST (WernerMoogModule, StereoTakesTheLeftAndOtherFormatsPass)
{
    RaduFixture f;
    f.SetNode (0, 0.7f);
    for (int b = 0; b < 4; ++b)
    {
        auto& s = f.Stereo();
        for (int i = 0; i < 128; ++i)
        {
            s.left[i] = 0.2f * (float) std::sin (0.05 * (b * 128 + i));
            s.right[i] = 0.9f;
        }
        f.Run();
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (f.block.stereo->left[i], f.block.stereo->right[i]);
    }
    EXPECT_NE (f.block.stereo->left[64], 0.0f);

    FillEightChannels (f.block);
    f.Run();
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ (EightChannelSamples (*f.block.eightChannel, c)[77], (float) (c + 1)) << c;
}

TEST (WernerMoogModule, NoDirectFeedThrough)
{
    // Open filter, unit drive range: an impulse shows up only after the model's first step, so
    // the first base-rate output holds just the second oversampled step (filtered), far below
    // the response's peak.
    RaduFixture f;
    f.SetNode (0, 1.0f);
    f.SetNode (4, 1.0f);
    auto& m = f.Mono();
    m.samples[0] = 0.1f;
    f.Run();
    float peak = 0.0f;
    for (int i = 0; i < 128; ++i)
        peak = std::max (peak, std::abs (f.block.mono->samples[i]));
    EXPECT_GT (peak, 0.0f);
    EXPECT_LT (std::abs (f.block.mono->samples[0]), 0.2f * peak);
}
