/*
 * Tests the ladder filter on two levels: its coefficients against formulas worked out
 * independently, and the module around it by running audio blocks through a fixture. The
 * coefficient tests build a filter with Ladder and read its fields. The module tests call Prepare
 * before running blocks and compare the output with the gain expected at rest. Both rest on the
 * default cutoff or on values set before UpdateCoefficients.
 */
#include "modules/synth/VALadderFilter.h"
#include "modules/synth/VALadderModule.h"
#include "tests/SynthFilterFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using tonvexa::test::FillEightChannels;
using tonvexa::test::SynthFilterFixture;

namespace
{
// Sets the inputs first and updates last, so the returned filter's coefficients belong to the
// arguments.
VALadderFilter Ladder (double rate, double cutoff, double resonance, double resonanceAdd = 0.0)
{
    VALadderFilter f;
    f.SetSampleRate (rate);
    f.cutoffHz = cutoff;
    f.resonanceAdd = resonanceAdd;
    f.SetResonance (resonance);
    f.UpdateCoefficients();
    return f;
}
} // namespace

TEST (VALadderFilter, CoefficientsFollowThePrewarpedCutoff)
{
    struct Case
    {
        double rate;
        double cutoff;
    };
    for (const Case c : { Case { 44100.0, 500.0 }, Case { 48000.0, 500.0 }, Case { 44100.0, 3000.0 },
                          Case { 48000.0, 3000.0 } })
    {
        auto f = Ladder (c.rate, c.cutoff, 0.1);
        // The bilinear transform bends frequencies, and the tangent corrects the cutoff for it.
        // For 500 Hz at 44100 Hz, g is 0.035634 and G = g / (1 + g) is about 0.0344.
        const double g = std::tan (std::numbers::pi * c.cutoff / c.rate);
        const double G = g / (1.0 + g);
        EXPECT_NEAR (f.stage1.alpha, G, 5e-4 * G) << c.rate << " " << c.cutoff; // polynomial tangent
        EXPECT_DOUBLE_EQ (f.stage1.alpha, f.stage4.alpha);
        EXPECT_NEAR (f.gamma, std::pow (f.stage1.alpha, 4), 1e-12);
        // The feedback of 0.388 is 3.88 times the resonance of 0.1. This factor solves the loop
        // around the four stages without a delay, with gamma as their combined gain.
        EXPECT_NEAR (f.alpha0, 1.0 / (1.0 + 0.388 * f.gamma), 1e-12);
        const double gg = f.stage1.alpha / (1.0 - f.stage1.alpha); // g back from G
        EXPECT_NEAR (f.stage4.beta, 1.0 / (1.0 + gg), 1e-9);
        // The first stage's state still passes through three more stages, hence the cube of alpha;
        // the fourth stage's state passes through none.
        EXPECT_NEAR (f.stage1.beta, std::pow (f.stage1.alpha, 3) / (1.0 + gg), 1e-9);
    }
    auto f = Ladder (44100.0, 500.0, 0.1);
    const double g = f.stage1.alpha / (1.0 - f.stage1.alpha);
    EXPECT_NEAR (g, 0.035634, 5e-6);
}

TEST (VALadderFilter, FeedbackAmountStaysWithinItsRange)
{
    struct Case
    {
        double resonance, add, k;
    };
    // Resonance from 0 to 1 scales to 0 to 3.88, so 0.25 gives 0.97. The additions of 100, 1e9 and
    // -5 would leave that range and are held at its ends.
    for (const Case c : { Case { 0.1, 0.0, 0.388 }, Case { 1.0, 0.0, 3.88 }, Case { 1.0, 100.0, 3.88 },
                          Case { 0.5, 1e9, 3.88 }, Case { 0.0, -5.0, 0.0 }, Case { 0.25, 0.0, 0.97 } })
    {
        auto f = Ladder (44100.0, 1000.0, c.resonance, c.add);
        EXPECT_NEAR (f.k, c.k, 1e-12) << c.resonance << " " << c.add;
    }
}

TEST (VALadderFilter, ModesMixTheStages)
{
    // Columns are the weights A to E. Read as powers 0 to 4 of one pole's response x, row 4 is (1
    // - x)^4 and row 2 is 4x^2 (1 - x)^2.
    const double table[6][5] = { { 0, 0, 0, 0, 1 }, { 0, 0, 1, 0, 0 }, { 0, 0, 4, -8, 4 },
                                 { 0, 2, -2, 0, 0 }, { 1, -4, 6, -4, 1 }, { 1, -2, 1, 0, 0 } };
    // Modes -1 and 6 lie just outside the table and must behave like mode 0.
    for (int mode = -1; mode <= 6; ++mode)
    {
        // A new filter for each mode, because an unchanged cutoff on a reused one would skip the
        // update and keep the old weights.
        VALadderFilter f;
        f.mode = mode;
        f.cutoffHz = 800.0;
        f.UpdateCoefficients();
        const auto& row = table[(mode >= 0 && mode <= 5) ? mode : 0];
        EXPECT_EQ (f.modeA, row[0]) << mode;
        EXPECT_EQ (f.modeB, row[1]) << mode;
        EXPECT_EQ (f.modeC, row[2]) << mode;
        EXPECT_EQ (f.modeD, row[3]) << mode;
        EXPECT_EQ (f.modeE, row[4]) << mode;
    }
}

TEST (VALadderFilter, UnchangedCutoffSkipsTheUpdate)
{
    auto f = Ladder (44100.0, 500.0, 0.1);
    f.mode = 4;
    f.UpdateCoefficients();
    // Modes 0 and 4 both have E at 1, so this holds either way; A, which is 0 in mode 0 and 1 in
    // mode 4, tells whether the update ran.
    EXPECT_EQ (f.modeE, 1.0);
    EXPECT_EQ (f.modeA, 0.0) << "same cutoff, no resonanceAdd: nothing recomputed";
    // Setting the resonance forces the next update even though its value stays the same.
    f.SetResonance (0.1);
    f.UpdateCoefficients();
    EXPECT_EQ (f.modeA, 1.0);
}

TEST (VALadderModule, ConstantInputSettlesToTheSaturatedDcGain)
{
    for (int rate : { 44100, 48000 })
    {
        SynthFilterFixture fx;
        auto& m = fx.Make<VALadderModule>();
        m.Prepare (0, rate, 128);
        EXPECT_NEAR (m.Ladder().k, 0.388, 1e-12);
        float last = 0.0f;
        // 40 blocks of 128 samples are 5120, over 100 ms at either rate, enough for the output to
        // settle.
        for (int b = 0; b < 40; ++b)
        {
            auto& s = fx.Stereo();
            for (int i = 0; i < 128; ++i)
            {
                s.left[i] = 0.01f;
                // The loud right channel would show at once if it leaked into the result.
                s.right[i] = -0.7f;
            }
            fx.Run();
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ (fx.block.stereo->left[i], fx.block.stereo->right[i]) << "right input ignored";
            last = fx.block.stereo->left[127];
        }
        // At rest the loop's gain is 1 / (1 + 0.388). The input 0.01 times 7.35 is 0.0735, divided
        // by 1.388 about 0.05295, and the tanh makes it about 0.0529.
        EXPECT_NEAR (last, std::tanh (7.35 * 0.01 / 1.388), 1e-5) << rate;
    }
}

TEST (VALadderModule, MonoBlockWithoutBufferGetsASilentOne)
{
    SynthFilterFixture fx;
    auto& m = fx.Make<VALadderModule>();
    m.Prepare (0, 44100, 512);
    fx.block.format = DedoridAudioBlock::Mono;
    fx.block.sampleCount = 512;
    fx.Run();
    ASSERT_NE (fx.block.mono, nullptr);
    // The buffer made here has 256 samples although the block asks for 512.
    EXPECT_EQ (fx.block.mono->sampleCount, 256);
    for (float s : fx.block.mono->samples)
        ASSERT_EQ (s, 0.0f);
}

TEST (VALadderModule, SineBelowCutoffPassesAndAboveIsCut)
{
    // Small amplitude keeps the saturation nearly linear: gain tanh(7.35 x)/x ≈ 7.35 / 1.388 at DC.
    auto peak = [] (double hz) {
        SynthFilterFixture fx;
        auto& m = fx.Make<VALadderModule>();
        m.Prepare (0, 44100, 128);
        float most = 0.0f;
        for (int b = 0; b < 200; ++b)
        {
            auto& mono = fx.Mono();
            // The phase counts samples across blocks, so the sine has no jumps at block borders
            // that would add high frequencies.
            for (int i = 0; i < 128; ++i)
                mono.samples[i] = 0.001f * (float) std::sin (2.0 * std::numbers::pi * hz * (b * 128 + i) / 44100.0);
            fx.Run();
            // Blocks 0 to 150, about 0.44 s, are left out so the onset does not count. The
            // remaining 49 blocks hold about seven periods at 50 Hz, enough to catch the peak.
            if (b > 150)
                for (int i = 0; i < 128; ++i)
                    most = std::max (most, std::abs (fx.block.mono->samples[i]));
        }
        return most / 0.001f;
    };
    const double dc = 7.35 / 1.388;
    EXPECT_NEAR (peak (50.0) / dc, 1.0, 0.05);
    EXPECT_LT (peak (4000.0) / dc, 0.001) << "four poles: about -80 dB three octaves above 500 Hz";
}

TEST (VALadderModule, OtherFormatsPassUntouched)
{
    SynthFilterFixture fx;
    auto& m = fx.Make<VALadderModule>();
    m.Prepare (0, 44100, 128);
    FillEightChannels (fx.block);
    fx.Run();
    EXPECT_EQ (fx.block.format, (std::uint32_t) DedoridAudioBlock::EightChannel);
    // The first and the last channel are sampled, with their fill values 1 and 8 intact.
    EXPECT_EQ (fx.block.eightChannel->pairs[0].first[5], 1.0f);
    EXPECT_EQ (fx.block.eightChannel->pairs[3].second[100], 8.0f);
}
