#include "modules/synth/MonoPitchStepper.h"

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
        for (size_t n = 0; n < levels.size(); ++n)
            v += levels[n] * std::sin (2.0 * std::numbers::pi * (double) (n + 1) * i / period);
        x[(size_t) i] = (float) (gain * v);
    }
    return x;
}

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
        EXPECT_EQ (s.Back()[700], free ? 600 : 0) << "falls back to the guide period only in free range";
        const auto frames = s.FindPeriodMarks (silence.data());
        EXPECT_EQ (frames.count, 0) << free;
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
    s.Push (x.data(), 601, 100.0f);
    EXPECT_EQ (s.Back()[600], 600 - 16);
    EXPECT_FLOAT_EQ (s.Scores()[600], 20.0f);

    // Equal maxima among the last 5000: the earlier one is the best. With no earlier head on
    // its chain, the second best (the later one) is taken and becomes the head.
    s.Push (x.data() + 601, 6399, 100.0f);
    ASSERT_EQ (s.Count(), 7000);
    for (int i = 0; i < 7000; ++i)
        s.Scores()[i] = 0.0f;
    s.Scores()[5500] = 5.0f;
    s.Scores()[6200] = 5.0f;
    s.Back()[5500] = 5000;
    s.Back()[6200] = 6100;
    s.Back()[6100] = 0;
    s.SelectPath (7000);
    EXPECT_EQ (s.LastHead(), 6200);
    EXPECT_EQ (MarkPositions (s, 0, 7000), (std::vector<int> { 6100, 6200 }));
    // Now the head lies on the best chain: it is kept.
    s.Scores()[6500] = 9.0f;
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
    const std::vector<float> scores (s.Scores(), s.Scores() + 5000);
    s.SelectPath (5000);
    EXPECT_EQ (std::vector<float> (s.Scores(), s.Scores() + 5000), scores);
    EXPECT_TRUE (MarkPositions (s, 0, 5000).empty());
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
    s.Scores()[1900] = 10.0f;
    s.Back()[1900] = 1200;
    s.Back()[1200] = 1000;
    s.Back()[1000] = 0;
    const auto frames = s.FindPeriodMarks (x.data());
    ASSERT_EQ (frames.count, 1);
    EXPECT_EQ (frames.frames[0].values[0], 0);
    EXPECT_GT (frames.frames[0].values[1], 1000) << "the period's fundamental";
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
        const auto marks = MarkPositions (s, 15000, 20000);
        ASSERT_GT (marks.size(), 10u) << c.period;
        for (size_t k = 1; k < marks.size(); ++k)
            EXPECT_NEAR (marks[k] - marks[k - 1], c.period, 1.0) << c.period << " at " << marks[k];

        const auto frames = s.FindPeriodMarks (x.data());
        ASSERT_GT (frames.count, 20000 / (int) c.period - 10) << c.period;
        const auto& f = frames.frames[(size_t) frames.count / 2];
        EXPECT_EQ (f.values[0], 0);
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
        for (int at = 0; at + 128 <= 12000; at += 128)
        {
            s.PushAndSelect (x.data(), 128, (float) period);
            heads.push_back (s.LastHead());
        }
    };
    std::vector<int> aloneA, aloneB, togetherA, togetherB;
    run (a, 150.0, aloneA);
    run (b, 101.0, aloneB);
    std::thread first ([&] { run (a, 150.0, togetherA); });
    std::thread second ([&] { run (b, 101.0, togetherB); });
    first.join();
    second.join();
    EXPECT_EQ (togetherA, aloneA);
    EXPECT_EQ (togetherB, aloneB);
}
