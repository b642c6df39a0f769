#include "recognition/HarmonicTests.h"
#include "recognition/PitchCandidateSearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace harmonic_tests_tests
{
// An amplitude spectrum of Gaussian lobes (σ = 0.8 bins) at the harmonics of the given
// fundamentals (bins, amplitude 100/k) over a faint floor; bin 0 is 0.
std::vector<float> HarmonicSpectrum (const std::vector<double>& fundamentals)
{
    std::vector<float> s (1024, 1.0e-4f);
    for (double f0 : fundamentals)
        for (int k = 1; k <= 11 && k * f0 < 1020.0; ++k)
            for (int b = std::max (1, int (k * f0) - 5); b <= std::min (1023, int (k * f0) + 5); ++b)
            {
                const double x = (b - k * f0) / 0.8;
                s[std::size_t (b)] += float (100.0 / k * std::exp (-0.5 * x * x));
            }
    s[0] = 0.0f;
    return s;
}

constexpr double kBinA = 5.38330078125;
double BinsOf (int note) { return 440.0 * std::pow (2.0, (note - 69) / 12.0) / kBinA; }

class HarmonicTests : public ::testing::Test
{
protected:
    void Analyse (const std::vector<int>& notes)
    {
        std::vector<double> fundamentals;
        for (int n : notes)
            fundamentals.push_back (BinsOf (n));
        const auto spectrum = HarmonicSpectrum (fundamentals);
        FindPitchCandidates (s, spectrum.data(), 44100, 18, 1.5f);
    }

    std::unique_ptr<PitchCandidateSearch> search = std::make_unique<PitchCandidateSearch>();
    PitchCandidateSearch& s = *search;
};

TEST_F (HarmonicTests, RangesAnswerFixedValues)
{
    Analyse ({ 40, 52, 59 });
    EXPECT_EQ (OctaveCombRatio (s, 51, 1), 10.0f);
    EXPECT_NE (OctaveCombRatio (s, 52, 1), 10.0f);
    EXPECT_EQ (TwelfthCombRatio (s, 52, 1), 10.0f);
    EXPECT_NE (TwelfthCombRatio (s, 59, 1), 10.0f);
    EXPECT_NE (OctaveCombRatio (s, 59, 1), 10.0f);
    int map[kOwnerMapSize] = {};
    EXPECT_EQ (SubharmonicProminence (s, 51, map), 10.0f);
    EXPECT_EQ (OctaveShadowRatio (s, 73), 1.0f);
    EXPECT_EQ (EvenHarmonicBalance (s, 46), 10.0f);
    EXPECT_EQ (OctaveValleyRatio (s, 51, 1), 10.0f);
    EXPECT_EQ (TwelfthValleyRatio (s, 58, 1), 10.0f);
    EXPECT_EQ (OctaveValleyRatio (s, 60, 6), 0.0f);

    // Note 72 reads the harmonics of notes 84 and 91.
    float own = 0.0f, shadow = 0.0f;
    for (int k = 1; k <= 11; ++k)
        own += s.rootSpectrum[s.harmonicBin[72][k]];
    for (int k = 1; k <= 8; ++k)
        shadow += s.rootSpectrum[s.harmonicBin[84][k]];
    for (int k : { 1, 3, 5 })
        shadow += s.rootSpectrum[s.harmonicBin[91][k]];
    EXPECT_EQ (OctaveShadowRatio (s, 72), own / shadow);

    // Notes without a grid point have no harmonics: fundamental 0, no ratios, median 0.
    EXPECT_EQ (EstimateF0Bin (s, 30), 0.0f);
    for (float v : { SemitoneBelowRatio (s, 30), SemitoneAboveRatio (s, 30), FifthBelowRatio (s, 30),
                     OctaveBelowRatio (s, 30), TwelfthBelowRatio (s, 30) })
        EXPECT_EQ (v, 0.0f);
    EXPECT_EQ (NearestHarmonicDistance (s, 30, 100), 1024);
}

TEST_F (HarmonicTests, IntervalRatiosSeparateNotesFromTheirGhosts)
{
    Analyse ({ 57 });
    // The real note stands out against the combs below it; the octave above, whose harmonics
    // are the note's even ones, does not.
    EXPECT_GT (OctaveBelowRatio (s, 57), 2.0f);
    EXPECT_GT (FifthBelowRatio (s, 57), 2.0f);
    EXPECT_GT (TwelfthBelowRatio (s, 57), 2.0f);
    EXPECT_LT (OctaveBelowRatio (s, 69), 1.1f);
    EXPECT_EQ (LowHarmonicShape (s, 57), 1.0f);
    EXPECT_EQ (LowHarmonicShape (s, 45), 0.0f); // the octave below misses its odd harmonics
    EXPECT_GT (OctaveShadowRatio (s, 57), 0.9f);
    EXPECT_TRUE (CheckCandidate (s, 57, 1.0f));
    EXPECT_FALSE (CheckCandidate (s, 45, 1.0f));
}

TEST_F (HarmonicTests, MedianOrdersUndefinedRatiosAboveNumbers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float a[] = { nan, 1.0f, 3.0f };
    EXPECT_EQ (MedianOfRatios (a, 3), 3.0f);
    float b[] = { 2.0f, nan, nan, 1.0f, 5.0f };
    EXPECT_EQ (MedianOfRatios (b, 5), 5.0f);
    float e[] = { nan, 2.0f, nan, nan, 1.0f };
    EXPECT_TRUE (std::isnan (MedianOfRatios (e, 5)));
    float c[] = { 3.0f, 1.0f, 2.0f, 4.0f };
    EXPECT_EQ (MedianOfRatios (c, 4), 3.0f); // upper middle of an even count
    float d[] = { 1.0f, 5.0f };
    EXPECT_EQ (MedianOfRatios (d, 2), 5.0f);
    EXPECT_EQ (MedianOfRatios (d, 0), 0.0f);
}

TEST_F (HarmonicTests, PeakTopShareReadsNoBinsBeyondTheSpectrum)
{
    Analyse ({ 45 });
    // Hand-set harmonics at the top edge: b + 1 and b + 2 lie outside the spectrum and read 0.
    for (int k = 1; k <= 11; ++k)
        s.harmonicBin[60][k] = 0;
    s.harmonicBin[60][1] = 1023;
    s.harmonicBin[60][2] = 0;
    s.maskedBin[1023] = 0.0f;
    s.workSpectrum[1022] = 0.5f;
    s.workSpectrum[1023] = 1.0f;
    EXPECT_EQ (PeakTopShare (s, 60), 1.0f); // A[1023] ≥ A[1024] = 0 and A[1024] ≥ A[1025]
    s.workSpectrum[1023] = 0.0f;
    s.workSpectrum[1022] = 1.0f;
    s.workSpectrum[1021] = 2.0f;
    EXPECT_EQ (PeakTopShare (s, 60), 1.0f); // falling towards the edge: A[b − 1] ≥ A[b] ≥ …
    s.harmonicBin[60][1] = 1;
    s.workSpectrum[0] = 0.0f;
    s.workSpectrum[1] = 0.0f;
    s.workSpectrum[2] = 1.0f;
    s.maskedBin[1] = 0.0f;
    EXPECT_EQ (PeakTopShare (s, 60), 1.0f); // b − 2 = −1 reads 0
}

TEST_F (HarmonicTests, OwnerMapSharesRegionsReachedTwice)
{
    Analyse ({ 45, 52 });
    // Harmonic 3 of A2 and harmonic 2 of E3 fall into one peak region.
    const int shared = s.harmonicBin[45][3];
    ASSERT_EQ (s.peakOfBin[shared], s.peakOfBin[s.harmonicBin[52][2]]);
    const int notes[] = { 45, 52 };
    int map[kOwnerMapSize];
    BuildOwnerMap (s, notes, 2, map);
    EXPECT_EQ (map[shared], -1);
    EXPECT_EQ (map[s.harmonicBin[45][1]], 45);
    EXPECT_EQ (map[s.harmonicBin[52][1]], 52);
    // A harmonic in a region the map gives away is left out of the unclaimed sum.
    BuildOwnerMap (s, notes, 1, map);
    const float all = UnclaimedHarmonicSum (s, 52, nullptr);
    const float unclaimed = UnclaimedHarmonicSum (s, 52, map);
    EXPECT_LT (unclaimed, all - 0.5f * s.harmonicAmp[52][2]);
    EXPECT_GT (unclaimed, 0.0f);
}

TEST_F (HarmonicTests, SetMeasuresOfExplanation)
{
    Analyse ({ 45 });
    const NoteSet a2 = NoteSetBit (45);
    const float share = ExplainedShare (s, a2);
    EXPECT_GT (share, 0.2f);
    EXPECT_LE (share, 1.0f);
    EXPECT_EQ (ExplainedShare (s, NoteSetBit (30)), 0.0f); // explains no peak region
    EXPECT_EQ (ResidualOverSet (s, 0, 45), 1.0f);
    EXPECT_NEAR (ResidualOverSet (s, a2, 45), 0.0f, 1.0e-6f);
    EXPECT_EQ (ExplainedGainOverLower (s, 45, 20), 1.0f); // note 25 explains nothing
    EXPECT_GT (UnclaimedHarmonicSum (s, 45, nullptr), 0.0f);
    EXPECT_EQ (UnclaimedHarmonicSum (s, 30, nullptr), 0.0f);
    EXPECT_GT (FundamentalShare (s, 45), 0.5f);
    // Without any dip the dip ratio is infinite and passes any lower bound.
    for (int k = 1; k <= 11; ++k)
        s.workSpectrum[s.harmonicBin[45][k]] = 1.0f;
    EXPECT_TRUE (std::isinf (HarmonicDipRatio (s, 45, a2)));
}

TEST_F (HarmonicTests, BeatsNeighbourNotesNeedsACandidateAndLosesTies)
{
    Analyse ({ 45 });
    ASSERT_FALSE (s.candidates.empty());
    EXPECT_FALSE (BeatsNeighbourNotes (s, 50, 0)); // not a candidate
    EXPECT_TRUE (BeatsNeighbourNotes (s, 45, 0));
    // A candidate neighbour with exactly the same unclaimed sum wins the tie.
    s.candidates.push_back ({ 1.0f, 46 });
    for (int k = 0; k < 12; ++k)
    {
        s.harmonicBin[46][k] = s.harmonicBin[45][k];
        s.harmonicAmp[46][k] = s.harmonicAmp[45][k];
    }
    EXPECT_FALSE (BeatsNeighbourNotes (s, 45, 0));
    s.harmonicAmp[46][1] *= 0.5f;
    EXPECT_TRUE (BeatsNeighbourNotes (s, 45, 0));
}

TEST_F (HarmonicTests, ConfirmNoteShortcutForAClearWinner)
{
    Analyse ({ 45 });
    ASSERT_EQ (s.ranking[0].note, 45);
    s.ranking[1].score = 0.5f * s.ranking[0].score;
    ASSERT_GT (s.noteScore[45] / s.unmaskedPeakTotal, 0.2f);
    // No evidence at all: only the shortcut can confirm it.
    EXPECT_TRUE (ConfirmNote (s, 45, 0, false));
    // Exactly 1.5 times the second goes through every step and fails the evidence gate.
    s.ranking[1].score = s.ranking[0].score / 1.5f;
    ASSERT_EQ (1.5f * s.ranking[1].score, s.ranking[0].score);
    EXPECT_FALSE (ConfirmNote (s, 45, 0, false));
    s.noteEvidence[45] = 1.0f;
    EXPECT_TRUE (ConfirmNote (s, 45, 0, false));
}

TEST_F (HarmonicTests, ConfirmNoteRunsTheShapeTestOncePerClassAndHop)
{
    Analyse ({ 40, 52, 57 });
    std::fill (s.noteEvidence, s.noteEvidence + 92, 1.0f);
    // Note 57 above {40}: context class "top note", row 1.
    ConfirmNote (s, 57, NoteSetBit (40), false);
    ASSERT_NE (s.testMemo[1][57], 0);
    // A second call with another context of the same class reads the memo: a stored failure
    // decides it without running the shape test again.
    s.testMemo[1][57] = -1;
    EXPECT_FALSE (ConfirmNote (s, 57, NoteSetBit (40) | NoteSetBit (52), false));
    EXPECT_EQ (s.testMemo[1][57], -1);
    // An inner note uses row 0.
    ConfirmNote (s, 52, NoteSetBit (40) | NoteSetBit (57), false);
    EXPECT_NE (s.testMemo[0][52], 0);
    // The next search clears the memo, and the test runs again.
    Analyse ({ 40, 52, 57 });
    std::fill (s.noteEvidence, s.noteEvidence + 92, 1.0f);
    EXPECT_EQ (s.testMemo[1][57], 0);
    ConfirmNote (s, 57, NoteSetBit (40), false);
    EXPECT_NE (s.testMemo[1][57], 0);
}

TEST_F (HarmonicTests, ConfirmNoteSkipsTheResidualOnlyForSemitoneContexts)
{
    Analyse ({ 45 });
    std::fill (s.noteEvidence, s.noteEvidence + 92, 1.0f);
    // Note 46 (above 45) with one huge explained peak far from 45's harmonics: the residual of
    // 45 over {46} is tiny, yet 46 claims none of 45's strong harmonics.
    for (int k = 0; k < 12; ++k)
        s.harmonicBin[46][k] = 0;
    s.harmonicBin[46][1] = 1000;
    s.maskedBin[1000] = 0.0f;
    s.peakAmp[46][1] = 1.0e6f;
    s.harmonicTotal[46] = s.harmonicTotal[45];
    ASSERT_LT (ResidualOverSet (s, NoteSetBit (46), 45), 0.33f);
    s.testMemo[0][45] = 1; // shape test passed for the inner class
    // Context {46} alone: the residual step is skipped, the neighbour test decides.
    const bool semitoneOnly = ConfirmNote (s, 45, NoteSetBit (46), false);
    EXPECT_EQ (semitoneOnly, BeatsNeighbourNotes (s, 45, NoteSetBit (46)));
    EXPECT_TRUE (semitoneOnly);
    // With a third note the residual applies and fails.
    s.harmonicTotal[70] = s.harmonicTotal[45];
    EXPECT_FALSE (ConfirmNote (s, 45, NoteSetBit (46) | NoteSetBit (70), false));
}
} // namespace harmonic_tests_tests
