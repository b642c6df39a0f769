#include "framework/DedoridAudioBlock.h"
#include "modules/audio/effects/ATKDelayModule.h"
#include "modules/audio/effects/ATKEffect.h"
#include "modules/audio/effects/dsp/DelayLines.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace atk_effect_tests
{
using DelayFixture = tonvexa::test::ModuleSlotFixture<ATKDelayModule>;

constexpr double kPi = 3.14159265358979323846;

// A stereo block of 128 samples with x[k] in both channels.
template <typename Fn>
void FillStereo (DedoridAudioBlock& block, Fn x)
{
    StereoBuffer* s = block.MakeStereo();
    for (int k = 0; k < 128; ++k)
        s->left[k] = s->right[k] = x (k);
}

// --- own DSP classes --------------------------------------------------------------------------

TEST (ATKDsp, FixedDelayLineIsTheUniversalComb)
{
    // xh[n] = x[n] + FB·xh[n−M], y[n] = BL·xh[n] + FF·xh[n−M], against the formula directly.
    struct Case { int delay; float blend, feedback, feedForward; };
    for (const Case c : { Case { 7, 1.0f, 0.5f, 0.0f }, Case { 3, 0.0f, 0.0f, 1.0f }, Case { 13, 0.3f, -0.7f, 0.6f } })
    {
        FixedDelayLine line (32);
        line.SetDelay (c.delay);
        line.SetBlend (c.blend);
        line.SetFeedback (c.feedback);
        line.SetFeedForward (c.feedForward);
        std::mt19937 random (3);
        std::vector<float> x (200), y (200), xh (200, 0.0f);
        for (auto& v : x)
            v = (float) random() / 4294967296.0f - 0.5f;
        line.Process (x.data(), y.data(), 100);
        line.Process (x.data() + 100, y.data() + 100, 100);
        for (int n = 0; n < 200; ++n)
        {
            const float past = n >= c.delay ? xh[(size_t) (n - c.delay)] : 0.0f;
            xh[(size_t) n] = x[(size_t) n] + c.feedback * past;
            EXPECT_NEAR (y[(size_t) n], c.blend * xh[(size_t) n] + c.feedForward * past, 1e-6f) << c.delay << " " << n;
        }
    }
}

TEST (ATKDsp, VariableDelayGroupDelayMatchesTheFraction)
{
    // A slow sine delayed by a constant d: the phase lag at frequency f is 2π f d / fs for
    // whole and fractional d alike (the all-pass's group delay at low frequency is its fraction).
    const double fs = 48000.0, f = 200.0;
    for (const float d : { 0.0f, 5.0f, 10.25f, 10.5f, 37.8f })
    {
        VariableDelayLine line (1024);
        line.Reset (1000);
        const int n = 9600;
        std::vector<float> x ((size_t) n), y ((size_t) n), delays ((size_t) n, d);
        for (int k = 0; k < n; ++k)
            x[(size_t) k] = (float) std::sin (2.0 * kPi * f * k / fs);
        line.Process (x.data(), delays.data(), y.data(), n);
        std::complex<double> in, out;
        for (int k = n / 2; k < n; ++k)
        {
            const std::complex<double> w = std::polar (1.0, -2.0 * kPi * f * k / fs);
            in += (double) x[(size_t) k] * w;
            out += (double) y[(size_t) k] * w;
        }
        const double lag = std::arg (in / out) * fs / (2.0 * kPi * f);
        EXPECT_NEAR (lag, d, 0.02) << d;
        EXPECT_NEAR (std::abs (out) / std::abs (in), 1.0, 1e-3) << d;
    }
}

TEST (ATKDsp, WhiteNoiseFollowsMt19937FromSeed5489)
{
    WhiteNoise noise;
    std::mt19937 reference; // default seed 5489
    for (int i = 0; i < 1000; ++i)
    {
        const float expected = (float) (-1.0 + 2.0 * (double) reference() / 4294967296.0);
        const float v = noise.Next();
        ASSERT_FLOAT_EQ (v, expected) << i;
        ASSERT_GE (v, -1.0f);
        ASSERT_LT (v, 1.0f);
    }
    noise.Reset();
    reference.seed (5489);
    noise.Skip (141);
    reference.discard (141);
    EXPECT_FLOAT_EQ (noise.Next(), (float) (-1.0 + 2.0 * (double) reference() / 4294967296.0));
}

TEST (ATKDsp, SoftClipKeepsTheMiddleAndBendsTheEnds)
{
    struct Case { double x, t, y; };
    for (const Case c : { Case { 0.3, 0.5, 0.3 }, Case { -0.5, 0.5, -0.5 }, Case { 1.0, 0.5, 0.5 + 0.5 * std::tanh (1.0) },
                          Case { -2.0, 0.8, -0.8 - 0.2 * std::tanh (6.0) }, Case { 100.0, 0.5, 1.0 } })
        EXPECT_NEAR (SoftClip (c.x, c.t), c.y, 1e-12) << c.x << " " << c.t;
}

// --- Delay --------------------------------------------------------------------------------------

TEST (DelayModule, KnobTexts)
{
    struct Case { float v; const char* text; };
    for (const Case c : { Case { 0.0f, "0MS" }, Case { 0.25f, "250MS" }, Case { 0.05f, "50MS" }, Case { 0.9994f, "999MS" },
                          Case { 1.0f, "1.0SEC" }, Case { 3.0f, "1.0SEC" } })
        EXPECT_EQ (ATKDelayModule::DelayTimeText (c.v), c.text) << c.v;
}

TEST (DelayModule, KnobValuesReachTheLines)
{
    DelayFixture f;
    auto& m = f.Make();
    m.SetParameterValue (0, 0.0f); // the 50 ms floor
    m.SetParameterValue (1, 1.0f); // FEEDBACK dragged to the end
    m.SetParameterValue (3, 0.4f);
    f.Publish();
    m.Prepare (0, 44100, 128);
    EXPECT_EQ (m.Left()->Line().GetDelay(), 2205);
    EXPECT_FLOAT_EQ (f.StoredValue (0), 0.0f); // the knob shows 0MS
    EXPECT_FLOAT_EQ (f.StoredValue (1), 0.999f);
    EXPECT_FLOAT_EQ (m.Right()->Line().GetFeedback(), 0.9f);
    EXPECT_FLOAT_EQ (m.Right()->Line().GetFeedForward(), 0.4f);

    // A knob change between blocks reaches the lines at the next block.
    m.SetParameterValue (0, 1.0f);
    DedoridAudioBlock block (128);
    FillStereo (block, [] (int) { return 0.0f; });
    m.ProcessAudio (&block, nullptr);
    EXPECT_EQ (m.Left()->Line().GetDelay(), 44100);
}

TEST (DelayModule, ImpulseGivesTheInputAndFeedbackEchoes)
{
    struct Case { float feedback, slapback, wet; };
    for (const Case c : { Case { 0.5f, 0.0f, 1.0f }, Case { 0.25f, 0.3f, 1.0f }, Case { 0.6f, 0.2f, 0.5f }, Case { 0.0f, 0.0f, 1.0f } })
    {
        DelayFixture f;
        auto& m = f.Make();
        f.Set (0, 0.05f); // 2400 samples at 48 kHz
        f.Set (1, c.feedback);
        f.Set (2, c.wet);
        f.Set (3, c.slapback);
        m.Prepare (0, 48000, 128);
        std::vector<float> left, right;
        DedoridAudioBlock block (128);
        for (int b = 0; b < 60; ++b)
        {
            FillStereo (block, [b] (int k) { return b == 0 && k == 0 ? 1.0f : 0.0f; });
            m.ProcessAudio (&block, nullptr);
            left.insert (left.end(), block.stereo->left, block.stereo->left + 128);
            right.insert (right.end(), block.stereo->right, block.stereo->right + 128);
        }
        EXPECT_FLOAT_EQ (left[0], 1.0f);
        // Echo j at j·M: wet · (FB + FF) · FB^(j−1).
        const float first = c.wet * (c.feedback + c.slapback);
        EXPECT_NEAR (left[2400], first, 1e-6f);
        EXPECT_NEAR (left[4800], first * c.feedback, 1e-6f);
        EXPECT_NEAR (right[7200], first * c.feedback * c.feedback, 1e-6f);
        double rest = 0.0;
        for (size_t k = 1; k < left.size(); ++k)
            if (k % 2400 != 0)
                rest += std::fabs (left[k]);
        EXPECT_EQ (rest, 0.0);
    }
}

TEST (DelayModule, FormatsAndIdentity)
{
    DelayFixture f;
    auto& m = f.Make();
    f.Set (2, 0.0f);
    f.Set (3, 0.0f);
    DedoridAudioBlock block (128);
    auto sine = [] (int k) { return (float) std::sin (0.05 * k); };

    // Before the first Prepare nothing changes.
    FillStereo (block, [] (int) { return 0.25f; });
    m.ProcessAudio (&block, nullptr);
    EXPECT_EQ (block.stereo->left[3], 0.25f);

    m.Prepare (0, 48000, 128);
    for (int b = 0; b < 40; ++b)
    {
        FillStereo (block, sine);
        m.ProcessAudio (&block, nullptr);
        for (int k = 0; k < 128; ++k)
            ASSERT_EQ (block.stereo->left[k], sine (k)) << b; // DRY / WET 0, SLAPBACK 0: exact
    }

    // A mono block stays mono and is processed by the first unit only.
    f.Set (2, 1.0f);
    f.Set (1, 0.5f);
    m.Prepare (0, 48000, 128);
    DedoridAudioBlock mono (128);
    tonvexa::test::MakeMonoBlock (mono);
    mono.mono->samples[0] = 1.0f;
    m.ProcessAudio (&mono, nullptr);
    EXPECT_EQ (mono.format, (std::uint32_t) DedoridAudioBlock::Mono);
    EXPECT_EQ (mono.mono->samples[0], 1.0f);
    float silent[128] {};
    for (int b = 1; b < 40; ++b)
        m.ProcessAudio (&mono, nullptr), std::memcpy (mono.mono->samples, silent, sizeof silent);
    DedoridAudioBlock probe (128);
    FillStereo (probe, [] (int) { return 0.0f; });
    m.ProcessAudio (&probe, nullptr);
    // The right line heard nothing of the mono impulse.
    for (int k = 0; k < 128; ++k)
        ASSERT_EQ (probe.stereo->right[k], 0.0f);

    // Eight channels pass unchanged.
    DedoridAudioBlock eight (128);
    EightChannelBuffer* data = eight.MakeEightChannel();
    data->pairs[1].first[5] = 0.7f;
    m.ProcessAudio (&eight, nullptr);
    EXPECT_EQ (eight.format, (std::uint32_t) DedoridAudioBlock::EightChannel);
    EXPECT_EQ (data->pairs[1].first[5], 0.7f);
}

TEST (DelayModule, StateBlocks)
{
    struct Case { std::vector<float> floats; bool applied; };
    for (const Case& c : { Case { { 1.0f, 0.3f, 0.5f, 0.8f, 0.1f }, true }, Case { { 2.0f, 0.3f, 0.5f, 0.8f, 0.1f }, false },
                           Case { { 1.0f, 0.3f, 0.5f, 0.8f }, false }, Case { { 1.0f, 0.3f, 0.5f, 0.8f, 0.1f, 0.0f }, false },
                           Case { { 1.0f }, false }, Case { { 1.4f, 1.0f, 1.0f, 0.0f, 1.0f }, true },
                           Case { { NAN, 0.3f, 0.5f, 0.8f, 0.1f }, false }, Case { { 1e30f, 0.3f, 0.5f, 0.8f, 0.1f }, false } })
    {
        DelayFixture f;
        auto& m = f.Make();
        EXPECT_EQ (m.LoadState (c.floats.data(), (int) (c.floats.size() * 4)), c.applied) << c.floats[0];
        const float expected[4] = { c.applied ? std::min (c.floats[1], 1.0f) : 0.5f,
                                    c.applied ? std::min (c.floats[2], 0.999f) : 0.25f, c.applied ? c.floats[3] : 1.0f,
                                    c.applied ? c.floats[4] : 0.0f };
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (f.StoredValue (i), expected[i]) << i;
    }
    DelayFixture f;
    EXPECT_FALSE (f.Make().LoadState (nullptr, 20));
}

TEST (DelayModule, SettingsLines)
{
    DelayFixture f;
    f.Make();
    EXPECT_EQ (f.Saved(), "drywet : 1.00\ndelaytime : 0.50\nfeedback : 0.25\nslapback : 0.00\n");

    struct Case { const char* text; const char* saved; };
    for (const Case c : { Case { "{ delaytime : 0.8\nfeedback : 0.1\nslapback : 0.3\ndrywet : 0.4 }",
                                 "drywet : 0.40\ndelaytime : 0.80\nfeedback : 0.10\nslapback : 0.30\n" },
                          Case { "{ delaytime : abc\nfeedback : 7\nslapback : -2\nother : 1 }",
                                 "drywet : 1.00\ndelaytime : 0.00\nfeedback : 1.00\nslapback : 0.00\n" } })
    {
        DelayFixture g;
        g.Make (c.text);
        EXPECT_EQ (g.Saved(), c.saved) << c.text;
    }

    // An unreadable delay time plays as the 50 ms floor.
    DelayFixture g;
    auto& m = g.Make ("{ delaytime : abc }");
    m.Prepare (0, 44100, 128);
    EXPECT_EQ (m.Left()->Line().GetDelay(), 2205);
}

TEST (DelayModule, NoAllocationAcrossFormatsAndRates)
{
    DelayFixture f;
    auto& m = f.Make();
    m.Prepare (0, 48000, 128);
    DedoridAudioBlock block (128);
    block.MakeMono();
    block.MakeEightChannel();
    block.MakeStereo();
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        if (b == 50)
            m.Prepare (0, 96000, 128);
        if (b % 3 == 0)
            block.MakeMono();
        else if (b % 3 == 1)
            block.MakeStereo();
        else
            block.MakeEightChannel();
        m.SetParameterValue (0, (float) b / 100.0f);
        m.ProcessAudio (&block, nullptr);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
}
} // namespace atk_effect_tests
