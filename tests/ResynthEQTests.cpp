/*
 * Feeds sine blocks of 128 samples through the equaliser and checks the pitch, stereo image, lock
 * weights and note tracks that come out, then checks how AmpUnit creates and replaces its
 * equaliser. Fixture owns what Process needs: the deep buffer with a shaping module, the voice
 * frame, the output and the context. A test adds voices, sets fields of deep and calls Run, which
 * keeps the end of the output for spectral measurement. State builds up inside the equaliser from
 * block to block, so several tests need a run-in before they measure.
 */
#include "engine/AmpUnit.h"
#include "engine/ResynthEQ.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/SecretModuleAPI.h"
#include "render/LevelHelpers.h"
#include "tests/HostApiFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace resynth_eq_tests
{
using Equaliser = ResynthEQ<60, 18000>;
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// A shaping module that keeps the harmonics and answers with a full weight.
struct ShapingModule final : DedoridModule
{
    explicit ShapingModule (ModuleAPI& api) : DedoridModule (api, 2) {}
    // Lets a test see that the equaliser really asked the module.
    int calls = 0;
    bool ShapeHarmonics (float, float, float, float, int, const DedoridFrame::Voice*, float*, float*, int64_t&, int&,
                         float& weight) noexcept override
    {
        ++calls;
        weight = 1.0f;
        return true;
    }
};

// Member order matters: slotApi wraps the api of the base class, shaper takes slotApi, and deep
// holds a plain pointer to shaper, which therefore has to outlive it.
struct Fixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, 12 };
    ShapingModule shaper { slotApi };
    DeepBuffer deep;
    DedoridFrame frame;
    StereoBuffer output;
    ChainContext context;
    // Kept between Run calls, so a second run at the same frequency continues the sine without a
    // jump.
    double phase = 0.0;
    std::vector<float> left, right;

    Fixture()
    {
        deep.modelModules.push_back (&shaper);
        output.sampleCount = 128;
    }

    // The note number is the pitch with its fraction cut off. There is no bounds check, so the
    // caller keeps the count within the voices array; setting voiceCount to 0 makes the next call
    // reuse slot 0.
    void AddVoice (int nid, float pitch, std::uint8_t legato = 0)
    {
        frame.voices[frame.voiceCount++].Start (nid, (int) pitch, pitch, 50.0f, 0.5f, legato, -1);
    }

    // Runs blocks of a sine into the equaliser, keeping the last blocks' output.
    void Run (Equaliser& eq, double hz, int blocks, float amplitude = 0.3f)
    {
        left.clear();
        right.clear();
        for (int n = 0; n < blocks; ++n)
        {
            for (int i = 0; i < 128; ++i)
            {
                deep.audio.samples[i] = amplitude * (float) std::sin (phase);
                phase += 2.0 * kPi * hz / kRate;
            }
            deep.audio.sampleCount = 128;
            eq.Process (deep.audio, deep, deep.nodes[0], deep.harmonicGain, frame, output, &context);
            for (auto& v : frame.voices)
                v.age += 1;
            // Only the last 8 blocks, 1024 samples, are kept, which leaves out the settling of the
            // filters in a long run. A run of fewer than 8 blocks is kept whole.
            if (n >= blocks - 8)
            {
                left.insert (left.end(), output.left, output.left + 128);
                right.insert (right.end(), output.right, output.right + 128);
            }
        }
    }
};

// Hann-windowed magnitude of the signal at one frequency.
double Magnitude (const std::vector<float>& x, double hz)
{
    // The sum is not normalised, so results compare only between signals of equal length.
    double re = 0.0, im = 0.0;
    const size_t n = x.size();
    for (size_t i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * (double) i / (double) n);
        re += w * x[i] * std::cos (2.0 * kPi * hz * (double) i / kRate);
        im += w * x[i] * std::sin (2.0 * kPi * hz * (double) i / kRate);
    }
    return std::sqrt (re * re + im * im);
}

// Searches a 5 Hz grid from 100 to 1000 Hz. On a tie the lower frequency wins, so a silent signal
// gives 100.
double StrongestFrequency (const std::vector<float>& x)
{
    double best = 0.0, bestMagnitude = -1.0;
    for (double hz = 100.0; hz <= 1000.0; hz += 5.0)
        if (const double m = Magnitude (x, hz); m > bestMagnitude)
        {
            bestMagnitude = m;
            best = hz;
        }
    return best;
}

TEST (ResynthEQ, ShortBlockLeavesTheOutputAsItWas)
{
    Fixture f;
    Equaliser eq (kRate);
    std::fill (std::begin (f.output.left), std::end (f.output.left), 0.25f);
    // Half a block: Process must return without touching the output, not even to clear it.
    f.deep.audio.sampleCount = 64;
    eq.Process (f.deep.audio, f.deep, f.deep.nodes[0], f.deep.harmonicGain, f.frame, f.output, &f.context);
    EXPECT_EQ (f.output.left[0], 0.25f);
    EXPECT_EQ (f.output.left[255], 0.25f);
}

TEST (ResynthEQ, SwellSetsTheAttackCoefficient)
{
    Fixture f;
    Equaliser eq (kRate);
    f.Run (eq, 220.0, 1);
    EXPECT_FLOAT_EQ (eq.GetAttack()[100], 0.9f);
    f.deep.swell = 1.0f;
    f.Run (eq, 220.0, 1);
    int band = 0;
    for (int b = 0; b < 384; ++b)
        if (std::fabs (eq.GetBandCentres()[b] - 440.0f) < std::fabs (eq.GetBandCentres()[band] - 440.0f))
            band = b;
    // At 0.99992 the amplitude moves 0.00008 of the way per sample, a time constant of 12500
    // samples or about 0.26 s at 48 kHz.
    EXPECT_NEAR (eq.GetAttack()[band], 0.99992, 2e-5);
}

TEST (ResynthEQ, EmptyFrameOverSilenceGuessesTheDefaultSoloNote)
{
    Fixture f;
    Equaliser eq (kRate);
    f.Run (eq, 220.0, 1, 0.0f);
    // 182 Hz is about 53.7 as a note number, so the guessed solo voice lands on 54.
    EXPECT_FLOAT_EQ (eq.GetSoloVoice().pitch.Current(), (float) std::lround (HzToMidi (182.0f)));
    EXPECT_GT (f.shaper.calls, 0);
}

struct ShiftCase
{
    float shift;
    double expectedHz;
};

class ResynthShift : public ::testing::TestWithParam<ShiftCase>
{
};

// Twelve semitones double 220 Hz to 440 Hz. 70 blocks are about 187 ms, enough for the output to
// settle before the last 8 are measured.
TEST_P (ResynthShift, OutputIsStrongestAtTheShiftedPitchOfTheSine)
{
    Fixture f;
    Equaliser eq (kRate);
    f.AddVoice (1001, 57.0f); // 220 Hz
    f.deep.transpose = GetParam().shift;
    f.Run (eq, 220.0, 70);
    EXPECT_NEAR (StrongestFrequency (f.left), GetParam().expectedHz, 12.0);
    EXPECT_GT (f.context.levels[0], 0.0f);
    if (GetParam().shift == 12.0f)
    {
        // Bands that the ratio would move above 20 kHz are not synthesised.
        EXPECT_LT (Magnitude (f.left, 15000.0), 0.01 * Magnitude (f.left, 440.0));
    }
}

INSTANTIATE_TEST_SUITE_P (Shifts, ResynthShift, ::testing::Values (ShiftCase { 0.0f, 220.0 }, ShiftCase { 12.0f, 440.0 }));

TEST (ResynthEQ, LockWeightsFollowTheChromaticFlag)
{
    for (bool chromatic : { false, true })
    {
        Fixture f;
        Equaliser eq (kRate);
        f.AddVoice (1001, 57.0f);
        f.deep.chromaticActive = chromatic ? 1 : 0;
        // With such strong harmonics in both passes, weights that stay at the floor of 0.02 are
        // due to the flag and not to missing harmonics.
        for (auto& g : f.deep.harmonicGain)
            g = 8.0f; // harmonics well above the measured spectrum
        f.Run (eq, 220.0, 40);
        float highest = 0.0f;
        for (int b = 0; b < 384; ++b)
        {
            highest = std::max (highest, eq.GetLockWeights()[b]);
            EXPECT_LE (eq.GetLockWeights()[b], 1.0f);
            EXPECT_GE (eq.GetLockWeights()[b], 0.02f);
        }
        if (chromatic)
            EXPECT_GT (highest, 0.02f);
        else
            EXPECT_EQ (highest, 0.02f);
    }
}

TEST (ResynthEQ, StereoDepthMixesTheSynthesisedChannels)
{
    std::vector<float> straightL, straightR;
    // Depth -1 has to come first, because its channels are the reference for the others: 1 must
    // swap them exactly, and 0 must make both sides equal.
    for (float depth : { -1.0f, 1.0f, 0.0f })
    {
        Fixture f;
        Equaliser eq (kRate);
        f.AddVoice (1001, 57.0f);
        f.deep.unisonMix = depth;
        ResonatorOscillatorCounter.store (0); // the same noise for every run
        f.Run (eq, 220.0, 30);
        if (depth == -1.0f)
        {
            straightL = f.left;
            straightR = f.right;
        }
        else if (depth == 1.0f)
        {
            EXPECT_EQ (f.left, straightR);
            EXPECT_EQ (f.right, straightL);
        }
        else
            EXPECT_EQ (f.left, f.right);
    }
    // If both channels were the same, the swap check above would pass without proving anything.
    EXPECT_NE (straightL, straightR);
}

TEST (ResynthEQ, AnEndedNoteIsHeldThenDroppedAndALegatoNoteTakesOver)
{
    Fixture f;
    Equaliser eq (kRate);
    f.AddVoice (1001, 57.0f);
    f.Run (eq, 220.0, 30);
    ASSERT_EQ (eq.GetTracks().size(), 1u);

    // A legato voice two semitones up continues the same track.
    f.frame.voiceCount = 0;
    // The new voice has another id and the old one is gone from the frame; the legato flag lets
    // the track carry on under id 2002 instead of being released.
    f.AddVoice (2002, 59.0f, 1);
    f.Run (eq, 246.9, 1);
    ASSERT_EQ (eq.GetTracks().size(), 1u);
    EXPECT_EQ (eq.GetTracks()[0].voice.nid, 2002);
    EXPECT_EQ (eq.GetTracks()[0].releaseCount, 0);

    // Without a successor the track is released and later disappears.
    f.frame.voiceCount = 0;
    f.Run (eq, 246.9, 1, 0.0f);
    ASSERT_EQ (eq.GetTracks().size(), 1u);
    EXPECT_EQ (eq.GetTracks()[0].releaseCount, 1);
    // 60 silent blocks are 160 ms, by which time the released track must be gone.
    f.Run (eq, 246.9, 60, 0.0f);
    EXPECT_TRUE (eq.GetTracks().empty());
}

TEST (ResynthEQ, LowNotesBumpOnlyBandsZeroUpward)
{
    // Harmonics of notes 28 and 40 reach below band 0; the bands' centres, stored just before
    // the target array, must come through intact.
    Fixture f;
    Equaliser eq (kRate);
    // Copied by value, because the getter points into the equaliser's own memory, and comparing
    // that with itself would never show damage. Note 28 is about 41 Hz, below band 0 at 60 Hz.
    std::vector<float> centres (eq.GetBandCentres(), eq.GetBandCentres() + 384);
    f.AddVoice (1001, 28.0f);
    f.AddVoice (1002, 40.0f);
    f.Run (eq, 41.2, 30);
    EXPECT_EQ (std::vector<float> (eq.GetBandCentres(), eq.GetBandCentres() + 384), centres);
}

TEST (ResynthEQ, SteadyBlocksAllocateNothing)
{
    Fixture f;
    Equaliser eq (kRate);
    f.AddVoice (1001, 45.0f);
    f.AddVoice (1002, 52.0f);
    f.Run (eq, 110.0, 10);
    // Counting starts after ten blocks, so the buffers may grow while the voices settle. Process
    // is then called directly, which keeps the fixture's own vectors out of the count.
    tonvexa::test::AllocationCounter counter;
    for (int n = 0; n < 100; ++n)
        eq.Process (f.deep.audio, f.deep, f.deep.nodes[0], f.deep.harmonicGain, f.frame, f.output, &f.context);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (AmpUnit, BuildsTheEqualiserOnFirstNeedAndRebuildsItOnAVariantChange)
{
    Fixture f;
    BraskelWiring::ChainState state;
    AmpUnit unit (kRate);
    EXPECT_EQ (unit.GetEqualiser(), nullptr);
    bool ran = false;
    unit.RunDeepStage (&f.deep, f.frame, state, f.output, &f.context, *f.player, ran);
    EXPECT_TRUE (ran);
    auto* first = unit.GetEqualiser();
    ASSERT_NE (first, nullptr);
    EXPECT_TRUE (state.hasCurves.load());
    unit.RunDeepStage (&f.deep, f.frame, state, f.output, &f.context, *f.player, ran);
    EXPECT_EQ (unit.GetEqualiser(), first);
    f.deep.variantParameter = 0.0f;
    unit.RunDeepStage (&f.deep, f.frame, state, f.output, &f.context, *f.player, ran);
    // The first equaliser may be gone by now, so only its address is compared.
    EXPECT_NE (unit.GetEqualiser(), first);
    EXPECT_EQ (unit.GetBuiltWithFlag(), 0);
}

// With no shaping module the stage reports that it did not run, builds no equaliser and passes the
// mono samples to left and right. Sample 100 of the ramp is 0.001 * 100 = 0.1.
TEST (AmpUnit, WithoutShapingModulesTheDeepSamplesReachBothChannels)
{
    for (bool shift : { false, true })
    {
        Fixture f;
        f.deep.modelModules.clear();
        f.deep.shiftActive = shift ? 1 : 0;
        for (int i = 0; i < 128; ++i)
            f.deep.audio.samples[i] = 0.001f * (float) i;
        BraskelWiring::ChainState state;
        AmpUnit unit (kRate);
        bool ran = false;
        unit.RunDeepStage (&f.deep, f.frame, state, f.output, &f.context, *f.player, ran);
        EXPECT_FALSE (ran);
        EXPECT_EQ (unit.GetEqualiser(), nullptr);
        // With the shift the samples go through the mono pitch shifter, whose first blocks are
        // silent (its latency).
        const float expected = shift ? 0.0f : 0.1f;
        EXPECT_FLOAT_EQ (f.output.left[100], expected);
        EXPECT_FLOAT_EQ (f.output.right[100], expected);
    }
}
} // namespace resynth_eq_tests
