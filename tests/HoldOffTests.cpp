#include "SearchFixture.h"

#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarRecognitionProcessor7.h"
#include "recognition/NonRealTimeFilter.h"
#include "recognition/TemporalTracking.h"

#include <gtest/gtest.h>

using tonvexa::test::SearchFixture;

namespace hold_off_tests
{
// One note (60) with a single harmonic at the given bin and amplitude 1, on a quiet floor;
// every gate but the one under test passes.
void SingleHarmonicNote(SearchFixture& fx, int bin)
{
    fx.Note(60, {1.0f}, static_cast<float>(bin)).Finish();
}

// Runs the polyphonic gates for note 60 as a new note and returns its hold-off.
int PolyHoldOff(SearchFixture& fx, bool single)
{
    TemporalTracking tracking;
    NonRealTimeFilter filter(tracking, StringTuning());
    float R[92];
    std::fill(std::begin(R), std::end(R), 1.0f);
    filter.Step(*fx, R, nullptr, 0, 6, 0.0f);
    int holdOff[92] = {};
    filter.MarkDoubtfulNotes(NoteSetBit(60), 0, holdOff, single);
    return holdOff[60];
}

int MonoHoldOff(SearchFixture& fx)
{
    GuitarMonoRecognitionProcessor mono(0, 44100);
    mono.MarkDoubtfulNotes(*fx, NoteSetBit(60));
    return mono.GetHoldOff(60);
}
} // namespace hold_off_tests

// A harmonic at the top bin 1023: its slope test reads the bins above as 0, never the memory
// behind the work spectrum (here the root spectrum's first bins, made large on purpose).
TEST(HoldOff, SlopeShareAtTheTopBinReadsNothingPastTheSpectrum)
{
    SearchFixture fx;
    hold_off_tests::SingleHarmonicNote(fx, 1023);
    fx->workSpectrum[1022] = 0.5f;
    fx->rootSpectrum[0] = 5.0f;
    fx->rootSpectrum[1] = 5.0f;
    EXPECT_EQ(hold_off_tests::PolyHoldOff(fx, true), 0);
    EXPECT_EQ(hold_off_tests::MonoHoldOff(fx), 0);
}

TEST(HoldOff, HarmonicInADipIsHeldForOneHop)
{
    SearchFixture fx;
    hold_off_tests::SingleHarmonicNote(fx, 500);
    fx->workSpectrum[499] = 2.0f;
    fx->workSpectrum[501] = 2.0f;
    EXPECT_EQ(hold_off_tests::PolyHoldOff(fx, true), 1);
    EXPECT_EQ(hold_off_tests::MonoHoldOff(fx), 1);

    SearchFixture clean;
    hold_off_tests::SingleHarmonicNote(clean, 500);
    EXPECT_EQ(hold_off_tests::PolyHoldOff(clean, true), 0);
    EXPECT_EQ(hold_off_tests::MonoHoldOff(clean), 0);
}

// A new note whose harmonic stands below the neighbouring peaks is held for two hops, unless it
// is a single note continuing the previous one.
TEST(HoldOff, WeakAgainstNeighbourPeaksIsHeldForTwoHops)
{
    SearchFixture fx;
    fx.Note(60, {1.0f}, 500.0f).Note(40, {5.0f}, 400.0f).Note(41, {5.0f}, 600.0f).Finish();
    EXPECT_EQ(hold_off_tests::PolyHoldOff(fx, false), 2);
    EXPECT_EQ(hold_off_tests::PolyHoldOff(fx, true), 0);
}

// The floor test: a harmonic that does not stand 1.2 times above the noise floor is held.
TEST(HoldOff, HarmonicNearTheNoiseFloorIsHeld)
{
    SearchFixture fx;
    hold_off_tests::SingleHarmonicNote(fx, 500);
    std::fill(std::begin(fx->noiseFloor), std::end(fx->noiseFloor), 0.9f);
    EXPECT_EQ(hold_off_tests::PolyHoldOff(fx, true), 1);
}

namespace hold_off_tests
{
// Lets a test write the polyphonic recognizer's per-note histories directly.
struct AttackProbe : GuitarRecognitionProcessor7
{
    AttackProbe() : GuitarRecognitionProcessor7(StringTuning(), 44100) {}

    // One hop in which note n's salience, root and compressed sums take value v (others 0).
    void PushHop(int note, float v)
    {
        float row[64] = {};
        row[note - 28] = v;
        PushRow(row);
    }

    void PushRow(const float* row)
    {
        salienceHistory.Push(row);
        rootHistory.Push(row);
        compressedHistory.Push(row);
        amplitudeHistory.Push(row);
    }
};
} // namespace hold_off_tests

// A note whose sums rise steadily gets its rising and peak counters; among the candidates its
// weight depends on how many earlier-ranked notes lie above it, and it lasts ten hops.
TEST(DetectAttacks, RisingCandidateWeightsByRankAndLastsTenHops)
{
    struct Case
    {
        std::vector<int> rankedBefore;
        float weight;
    } cases[] = {{{}, 0.75f}, {{70}, 0.5f}, {{70, 65}, 0.25f}, {{50}, 0.75f}};
    for (const Case& c : cases)
    {
        hold_off_tests::AttackProbe probe;
        SearchFixture fx;
        fx.Note(60, {1.0f, 1.0f});
        for (int n : c.rankedBefore)
            fx.Note(n, {1.0f}).Rank(n, 5.0f, false);
        fx.Rank(60, 4.0f).Finish();
        for (float v : {1.0f, 1.2f, 1.5f, 2.0f, 2.6f})
            probe.PushHop(60, v);
        float weights[92];
        probe.DetectAttacks(*fx, weights);
        EXPECT_EQ(weights[60], c.weight) << c.rankedBefore.size();
        for (int hop = 1; hop <= 9; ++hop)
        {
            probe.PushHop(60, 0.0f); // falling: no new attack
            probe.DetectAttacks(*fx, weights);
            ASSERT_EQ(weights[60], c.weight) << "hop " << hop;
        }
        probe.PushHop(60, 0.0f);
        probe.DetectAttacks(*fx, weights);
        EXPECT_EQ(weights[60], 0.0f);
    }
}

// A rise that the note an octave below outgrows by far gets no peak counter, hence no weight.
TEST(DetectAttacks, RiseOutgrownAnOctaveBelowGivesNoWeight)
{
    hold_off_tests::AttackProbe probe;
    SearchFixture fx;
    fx.Note(60, {1.0f}).Note(48, {1.0f}).Rank(60, 4.0f).Finish();
    for (float v : {1.0f, 1.2f, 1.5f, 2.0f, 2.6f})
    {
        float row[64] = {};
        row[60 - 28] = v;
        row[48 - 28] = 3.0f * v;
        probe.PushRow(row);
    }
    float weights[92];
    probe.DetectAttacks(*fx, weights);
    EXPECT_EQ(weights[60], 0.0f);
    EXPECT_EQ(weights[48], 0.0f); // rising and peaking, but not a candidate
}
