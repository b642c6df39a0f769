#include "SearchFixture.h"

#include "recognition/GuitarMonoRecognitionProcessor.h"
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
