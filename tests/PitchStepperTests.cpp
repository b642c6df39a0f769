/*
 * Checks how pitch periods are found in a tone and turned into frames of partials, how a decay
 * curve is fitted, and how the impulse-train synth behaves inside a host. In the stepper, Push
 * gives each sample a score and a link back to an earlier sample, SelectPath follows these links
 * from the best score and sets marks, and FindPeriodMarks makes one frame per accepted period and
 * then empties the stepper. Some tests overwrite scores and links by hand between these steps to
 * force a certain chain. The synth tests send 128-sample blocks through a fixture that counts
 * samples across blocks.
 */
#include "framework/LoadData.h"
#include "modules/synth/ImpulseTrainModule.h"
#include "modules/synth/MonoPitchStepper.h"
#include "tests/SynthFilterFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace stepper_tests
{

// A tone of `period` samples: partial n at level levels[n − 1], cosine phase.
std::vector<float> PeriodTone (int count, double period, const std::vector<double>& levels, double gain = 0.5)
{
    std::vector<float> x ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        double v = 0.0;
        // Entry n of the levels belongs to partial n + 1, and each partial is a sine that starts
        // from zero. With levels 1.0 and 0.5 and a period of 150, the second partial repeats every
        // 75 samples at half the level.
        for (size_t n = 0; n < levels.size(); ++n)
            v += levels[n] * std::sin (2.0 * std::numbers::pi * (double) (n + 1) * i / period);
        x[(size_t) i] = (float) (gain * v);
    }
    return x;
}

// Lists the marked samples from `from` up to but not including `to`, in rising order.
std::vector<int> MarkPositions (MonoPitchStepper& s, int from, int to)
{
    std::vector<int> at;
    for (int i = from; i < to; ++i)
        if (s.Marks()[i] != 0.0f)
            at.push_back (i);
    return at;
}
} // namespace stepper_tests

using stepper_tests::MarkPositions;
using stepper_tests::PeriodTone;

TEST (MonoPitchStepper, SilenceGivesNoFramesInEitherMode)
{
    for (const bool free : { true, false })
    {
        MonoPitchStepper s (free, 20000);
        const std::vector<float> silence (12000, 0.0f);
        s.Push (silence.data(), 12000, 100.0f);
        EXPECT_EQ (s.Count(), 12000);
        for (int i = 0; i < 12000; ++i)
            ASSERT_EQ (s.Scores()[i], 0.0f) << i;
        // In silence no lag scores better than another. The free stepper then links sample 700 to
        // 700 - 100 = 600, while the guided one leaves the link at 0.
        EXPECT_EQ (s.Back()[700], free ? 600 : 0) << "falls back to the guide period only in free range";
        const auto frames = s.FindPeriodMarks (silence.data());
        EXPECT_EQ (frames.count, 0) << free;
        // The frame pointer is valid even when there are no frames, so a caller may use the count
        // alone to decide.
        EXPECT_NE (frames.frames, nullptr);
        EXPECT_EQ (s.Count(), 0) << "reset";
    }
}

TEST (MonoPitchStepper, TiesChooseTheSmallerLagAndTheEarlierIndex)
{
    // Sample 600 scores lag 16 and lag 64 alike (10 · 0.5 · √16 = 10 · 0.25 · √64 = 20).
    MonoPitchStepper s (true, 8000);
    std::vector<float> x (7000, 0.0f);
    x[600 - 16] = 0.5f;
    x[600 - 64] = 0.25f;
    // Pushing 601 samples makes 600 the last index, and both earlier pulses lie behind it.
    s.Push (x.data(), 601, 100.0f);
    EXPECT_EQ (s.Back()[600], 600 - 16);
    EXPECT_FLOAT_EQ (s.Scores()[600], 20.0f);

    // Equal maxima among the last 5000: the earlier one is the best. With no earlier head on
    // its chain, the second best (the later one) is taken and becomes the head.
    s.Push (x.data() + 601, 6399, 100.0f);
    ASSERT_EQ (s.Count(), 7000);
    // The scores from Push are cleared so that only the values set by hand compete. Both 5500 and
    // 6200 lie among the last 5000 samples, 2000 to 6999.
    for (int i = 0; i < 7000; ++i)
        s.Scores()[i] = 0.0f;
    s.Scores()[5500] = 5.0f;
    s.Scores()[6200] = 5.0f;
    s.Back()[5500] = 5000;
    s.Back()[6200] = 6100;
    // A link to 0 ends a chain. The marks are then 6100 and 6200, without a mark at sample 0.
    s.Back()[6100] = 0;
    s.SelectPath (7000);
    EXPECT_EQ (s.LastHead(), 6200);
    EXPECT_EQ (MarkPositions (s, 0, 7000), (std::vector<int> { 6100, 6200 }));
    // Now the head lies on the best chain: it is kept.
    s.Scores()[6500] = 9.0f;
    // The new best sample links straight to 6200, the head of the last call, so the new chain
    // continues the old one and 6500 can become the head.
    s.Back()[6500] = 6200;
    s.SelectPath (7000);
    EXPECT_EQ (s.LastHead(), 6500);
    EXPECT_EQ (MarkPositions (s, 0, 7000), (std::vector<int> { 6100, 6200, 6500 }));
}

TEST (MonoPitchStepper, SelectPathNeedsMoreThan5000Samples)
{
    MonoPitchStepper s (false, 8000);
    const auto x = PeriodTone (6000, 150.0, { 1.0, 0.5 });
    s.Push (x.data(), 5000, 150.0f);
    // A copy, because the pointer from Scores refers to the stepper's own memory and would show
    // any change on both sides of the comparison.
    const std::vector<float> scores (s.Scores(), s.Scores() + 5000);
    s.SelectPath (5000);
    EXPECT_EQ (std::vector<float> (s.Scores(), s.Scores() + 5000), scores);
    EXPECT_TRUE (MarkPositions (s, 0, 5000).empty());
    // A single further sample brings the count to 5001, the first length at which a path is
    // chosen.
    s.Push (x.data(), 1, 150.0f);
    s.SelectPath (5001);
    EXPECT_FALSE (MarkPositions (s, 0, 5001).empty());
}

TEST (MonoPitchStepper, LongPeriodsMakeNoFrameAndSlotZeroStaysEmpty)
{
    // A chain 1000 → 1200 → 1900 over a tone of period 200: only the 200-sample period
    // makes a frame (the first mark is 1000 after the start, the last 700 after its previous).
    MonoPitchStepper s (true, 4000);
    const auto x = PeriodTone (4000, 200.0, { 1.0 }, 0.01);
    s.Push (x.data(), 2000, 200.0f);
    for (int i = 0; i < 2000; ++i)
        s.Scores()[i] = 0.0f;
    // The chain is set by hand, and its steps are 1000 (from 0), 200 and 700 samples.
    // FindPeriodMarks follows it although only 2000 samples were pushed, fewer than SelectPath
    // needs.
    s.Scores()[1900] = 10.0f;
    s.Back()[1900] = 1200;
    s.Back()[1200] = 1000;
    s.Back()[1000] = 0;
    const auto frames = s.FindPeriodMarks (x.data());
    ASSERT_EQ (frames.count, 1);
    EXPECT_EQ (frames.frames[0].values[0], 0);
    EXPECT_GT (frames.frames[0].values[1], 1000) << "the period's fundamental";
    // A sine over exactly one of its periods has all its energy in the fundamental, slot 1. The
    // other slots may hold only small remainders, below a fiftieth of it.
    for (int t = 2; t < MonoPitchStepper::kFrameValues; ++t)
        EXPECT_LT (std::abs (frames.frames[0].values[t]), frames.frames[0].values[1] / 50) << t;
}

TEST (MonoPitchStepper, GuidedMarksFallOnePeriodApartAndFramesFollowThePartials)
{
    struct Case
    {
        double period;
        std::vector<double> levels;
    };
    for (const Case& c : { Case { 150.0, { 1.0, 0.5, 0.25, 0.125 } }, Case { 96.0, { 1.0, 0.0, 0.3 } } })
    {
        MonoPitchStepper s (false, 30000);
        const auto x = PeriodTone (21000, c.period, c.levels, 0.01);
        s.Push (x.data(), 20000, (float) c.period);
        s.SelectPath (20000);
        // Only the last 5000 samples are looked at, the stretch that SelectPath searches for its
        // best score. With a period of 150 this holds about 33 marks.
        const auto marks = MarkPositions (s, 15000, 20000);
        ASSERT_GT (marks.size(), 10u) << c.period;
        for (size_t k = 1; k < marks.size(); ++k)
            EXPECT_NEAR (marks[k] - marks[k - 1], c.period, 1.0) << c.period << " at " << marks[k];

        const auto frames = s.FindPeriodMarks (x.data());
        // For a period of 150 this asks for more than 133 - 10 = 123 frames, for 96 more than 208
        // - 10 = 198. The margin allows for periods lost at the ends.
        ASSERT_GT (frames.count, 20000 / (int) c.period - 10) << c.period;
        const auto& f = frames.frames[(size_t) frames.count / 2];
        EXPECT_EQ (f.values[0], 0);
        // Slot n + 1 holds partial n + 1, and dividing by the fundamental removes the overall
        // gain. For the second tone slot 2 must be near 0 and slot 3 near 0.3 of slot 1.
        for (size_t n = 1; n < c.levels.size(); ++n)
            EXPECT_NEAR ((double) f.values[n + 1] / f.values[1], c.levels[n], 0.05) << c.period << " partial " << n + 1;
    }
}

TEST (MonoPitchStepper, EachStepperKeepsItsOwnChainHead)
{
    // Two steppers over different tones, alone and then at once on two threads: the chains
    // they choose do not depend on each other.
    const auto a = PeriodTone (12000, 150.0, { 1.0, 0.5 });
    const auto b = PeriodTone (12000, 101.0, { 1.0, 0.3 });
    auto run = [] (const std::vector<float>& x, double period, std::vector<int>& heads) {
        MonoPitchStepper s (false, 12000);
        // There are 93 whole blocks, 11904 samples, which stays within the capacity of 12000. The
        // head is noted after each block, so a disturbance in the middle of a run would show too.
        for (int at = 0; at + 128 <= 12000; at += 128)
        {
            s.PushAndSelect (x.data(), 128, (float) period);
            heads.push_back (s.LastHead());
        }
    };
    std::vector<int> aloneA, aloneB, togetherA, togetherB;
    run (a, 150.0, aloneA);
    run (b, 101.0, aloneB);
    // Each thread has its own stepper and its own list of heads, and the lists are read only after
    // both joins. If the head were shared between steppers, the runs would disturb each other and
    // differ from those made alone.
    std::thread first ([&] { run (a, 150.0, togetherA); });
    std::thread second ([&] { run (b, 101.0, togetherB); });
    first.join();
    second.join();
    EXPECT_EQ (togetherA, aloneA);
    EXPECT_EQ (togetherB, aloneB);
}

// --- exponential fit ---------------------------------------------------------------------------

TEST (ExponentialFit, FitsDecaysAndNamesEachFailure)
{
    std::vector<double> x, y;
    for (int i = 0; i < 6; ++i)
    {
        x.push_back (i);
        y.push_back (2.0 * std::exp (-0.5 * i));
    }
    const auto fit = ExponentialFit::Fit (x, y);
    // The points lie exactly on 2 * exp(-0.5 * x), so the fit has to return both numbers to within
    // rounding.
    EXPECT_NEAR (fit.a, 2.0, 1e-9);
    EXPECT_NEAR (fit.b, -0.5, 1e-9);

    struct Case
    {
        const char* name;
        std::vector<double> x, y;
        const char* error;
    };
    // Zero and negative levels have no logarithm, and points that share one x leave the slope
    // undefined. Each failure has its own text, which is compared word for word.
    const Case cases[] = {
        { "empty", {}, {}, "Invalid input sizes" },
        { "unequal", { 1.0, 2.0 }, { 1.0 }, "Invalid input sizes" },
        { "zero level", { 1.0, 2.0 }, { 1.0, 0.0 }, "All y values must be > 0" },
        { "negative level", { 1.0, 2.0 }, { -1.0, 3.0 }, "All y values must be > 0" },
        { "one x", { 3.0, 3.0, 3.0 }, { 1.0, 2.0, 3.0 }, "Degenerate data" },
    };
    for (const auto& c : cases)
    {
        try
        {
            ExponentialFit::Fit (c.x, c.y);
            ADD_FAILURE() << c.name << " did not fail";
        }
        catch (const std::runtime_error& e)
        {
            EXPECT_STREQ (e.what(), c.error) << c.name;
        }
    }
}

TEST (ExponentialFit, HarmonicDecayAcceptsOnlyFallingFits)
{
    std::vector<double> falling (64), rising (64), withZero (64);
    for (int h = 0; h < 64; ++h)
    {
        falling[(size_t) h] = 1.0 / (h + 1.0);
        rising[(size_t) h] = h + 1.0;
        withZero[(size_t) h] = h == 5 ? 0.0 : 1.0;
    }
    // A fit counts as a decay only when its exponent is below 0. The rising levels can be fitted
    // but are refused, and where the fit itself fails the answer is an empty optional and not an
    // exception.
    const auto fit = ExponentialFit::HarmonicDecay (falling, 40);
    ASSERT_TRUE (fit.has_value());
    EXPECT_LT (fit->b, 0.0);
    EXPECT_FALSE (ExponentialFit::HarmonicDecay (rising, 40).has_value());
    EXPECT_FALSE (ExponentialFit::HarmonicDecay (withZero, 40).has_value()) << "a fit that raises";
    EXPECT_FALSE (ExponentialFit::HarmonicDecay (falling, 2).has_value()) << "one point is degenerate";
}

// --- impulse-train synth -----------------------------------------------------------------------

namespace stepper_tests
{
// Feeds the synth with blocks of 128 samples from a function of the absolute sample number and
// collects both output sides. The count runs on from block to block, so a tone has no jump at the
// block edges.
struct ImpulseFixture : tonvexa::test::SynthFilterFixture
{
    ImpulseTrainModule* synth = nullptr;
    long sample = 0;
    std::vector<float> left, right;
    // Recording makes the vectors grow, which allocates memory, so the allocation test switches it
    // off.
    bool record = true;

    ImpulseFixture()
    {
        synth = &Make<ImpulseTrainModule> (LoadData {});
        synth->Prepare (0, 44100, 128);
    }

    void Block (float (*source) (long))
    {
        auto& m = Mono();
        for (int i = 0; i < 128; ++i)
            m.samples[i] = source (sample + i);
        Run();
        sample += 128;
        if (record)
        {
            left.insert (left.end(), block.stereo->left, block.stereo->left + 128);
            right.insert (right.end(), block.stereo->right, block.stereo->right + 128);
        }
    }
};

// A steady 110 Hz tone, note 45, whose five partials fall off as 0.3 / n.
float Guitar (long s)
{
    double x = 0.0;
    for (int n = 1; n <= 5; ++n)
        x += 0.3 / n * std::sin (2.0 * std::numbers::pi * n * 110.0 * (double) s / 44100.0);
    return (float) x;
}
} // namespace stepper_tests

using stepper_tests::ImpulseFixture;

TEST (ImpulseTrain, SilentAtFirstThenPulsesOnBothSides)
{
    ImpulseFixture f;
    for (int b = 0; b < 80; ++b)
        f.Block (stepper_tests::Guitar);
    EXPECT_EQ (f.synth->pluginKind, 1);
    EXPECT_DOUBLE_EQ (f.synth->GuideHz(), 220.0) << "no voice";
    // The first 1801 output samples must be exactly zero. The energy is then summed from sample
    // 6000 on, well after the start, out of 10240 in all.
    for (int i = 0; i < 1801; ++i)
        ASSERT_EQ (f.left[(size_t) i], 0.0f) << i;
    double l = 0.0, r = 0.0;
    for (size_t i = 6000; i < f.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (f.left[i]) && std::isfinite (f.right[i])) << i;
        l += (double) f.left[i] * f.left[i];
        r += (double) f.right[i] * f.right[i];
    }
    EXPECT_GT (l, 1e-3);
    EXPECT_GT (r, 1e-3);
}

TEST (ImpulseTrain, GuideFollowsTheLoudestVoiceAbove80Hz)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<int, float>> voices; // note, pressure
        double hz;
    };
    // Note 45 is 110 Hz and note 57 is 220 Hz, while note 30 is about 46 Hz and falls under the
    // limit. When no voice qualifies the guide is 220 Hz, and between equal pressures the voice
    // struck first is kept.
    const Case cases[] = {
        { "none", {}, 220.0 },
        { "one at 110 Hz", { { 45, 100.0f } }, 110.0 },
        { "loudest wins", { { 45, 50.0f }, { 57, 90.0f } }, 220.0 },
        { "first of equals", { { 52, 80.0f }, { 45, 80.0f } }, MidiToHz (52) },
        { "below 80 Hz", { { 30, 100.0f } }, 220.0 },
        { "pressure below 1", { { 45, 0.5f } }, 220.0 },
    };
    for (const auto& c : cases)
    {
        ImpulseFixture f;
        int nid = 1;
        for (const auto& v : c.voices)
            f.script.Strike (nid++, v.first, v.second);
        // The guide is worked out while a block runs, so one block has to pass between the strikes
        // and the reading.
        f.Block (stepper_tests::Guitar);
        EXPECT_NEAR (f.synth->GuideHz(), c.hz, 1e-6) << c.name;
    }
}

TEST (ImpulseTrain, BypassGivesTheShapedInput)
{
    ImpulseFixture f;
    f.synth->SetBypass (true);
    for (int b = 0; b < 4; ++b)
        f.Block (stepper_tests::Guitar);
    EXPECT_EQ (f.left, f.right);
    double energy = 0.0;
    for (float x : f.left)
        energy += (double) x * x;
    // Four blocks are only 512 samples, within the 1801 that stay silent in normal running. Energy
    // this early shows that the bypass takes the input directly.
    EXPECT_GT (energy, 1.0) << "the shaped input, not silence";
    EXPECT_EQ (f.synth->WritePosition(), 0) << "a bypassed block does not advance";
}

TEST (ImpulseTrain, RunawayBlockIsSilencedAndTheSynthRecovers)
{
    ImpulseFixture f;
    for (int b = 0; b < 60; ++b)
        f.Block (stepper_tests::Guitar);
    // Blocks start at multiples of 128, so exactly one sample of this block is NAN. One bad sample
    // has to silence the whole block on both counts: the runaway counter rises by one and all 128
    // outputs are zero.
    f.Block ([] (long s) { return s % 128 == 5 ? NAN : stepper_tests::Guitar (s); });
    EXPECT_EQ (f.synth->RunawayBlocks(), 1);
    for (size_t i = f.left.size() - 128; i < f.left.size(); ++i)
        ASSERT_EQ (f.left[i], 0.0f) << i;
    for (int b = 0; b < 60; ++b)
        f.Block (stepper_tests::Guitar);
    // Covers the blocks before, during and after the NAN. A value that stayed in the synth's
    // memory would come out in a later block and fail here.
    for (size_t i = 0; i < f.left.size(); ++i)
        ASSERT_TRUE (std::isfinite (f.left[i]) && std::abs (f.left[i]) < 100.0f) << "passed on at " << i;
    double late = 0.0;
    // Only the last 20 blocks are summed, so sound from before the bad block cannot satisfy the
    // check.
    for (size_t i = f.left.size() - 20 * 128; i < f.left.size(); ++i)
        late += (double) f.left[i] * f.left[i];
    EXPECT_GT (late, 1e-3) << "sounding again";
}

TEST (ImpulseTrain, RunningAllocatesNothing)
{
    ImpulseFixture f;
    // One block runs before the counter exists, so whatever is set up on first use does not count.
    // After that neither allocations nor frees are allowed, since both can stall an audio thread.
    f.Block (stepper_tests::Guitar);
    f.record = false;
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 200; ++b)
        f.Block (stepper_tests::Guitar);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
}
