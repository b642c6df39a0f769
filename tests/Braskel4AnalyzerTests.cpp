// The resonator-bank tracker's analysis on hand-made band spectra: band layout, band lookup,
// lobe tables, note salience with the neighbour rule, and the peak totals.

#include "framework/DedoridFrame.h"
#include "modules/audio/amp/ResonatorPitchAnalyzer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace braskel4_analyzer_tests
{
using namespace resonator_tracker;

// Places a narrow peak of the given height at the band nearest to hz.
void AddPeak (ResonatorPitchAnalyzer& analyzer, float hz, float height)
{
    const int band = NearestBand (hz);
    if (band >= 0 && band < kBands)
        analyzer.magnitudes[band] += height;
}

void AddHarmonics (ResonatorPitchAnalyzer& analyzer, float f0, float height, int count)
{
    for (int k = 1; k <= count; ++k)
        AddPeak (analyzer, f0 * (float) k, height / (float) k);
}

TEST (Braskel4Analyzer, BandLayoutSpans80To6000WithItsWidths)
{
    EXPECT_FLOAT_EQ (BandCentre (0), 80.0f);
    EXPECT_NEAR (BandCentre (383), 6000.0f, 0.01f);
    EXPECT_NEAR (BandCentre (1) / BandCentre (0), 1.0113, 0.0002);
    // Low bands hit the limit (R / 2000 Hz wide at least), high bands are as wide as their spacing.
    EXPECT_EQ (BandWidthValue (0, 44100.0, 1.0, 2000.0), 2000.0);
    const double spacing = (double) BandCentre (384) - (double) BandCentre (383);
    EXPECT_NEAR (BandWidthValue (383, 44100.0, 1.0, 2000.0), 44100.0 / spacing, 1e-6);
    // The unthreaded variant: four times the spacing, at least R / 1000 Hz.
    EXPECT_EQ (BandWidthValue (0, 48000.0, 0.25, 1000.0), 1000.0);
    EXPECT_NEAR (BandWidthValue (383, 48000.0, 0.25, 1000.0), 0.25 * 48000.0 / spacing, 1e-6);
    for (int i = 0; i < kBands; ++i)
        ASSERT_EQ (NearestBand (BandCentre (i)), i);
}

TEST (Braskel4Analyzer, MagnitudeInterpolatesAndIsZeroOutside)
{
    ResonatorPitchAnalyzer analyzer;
    for (int b = 0; b < kBands; ++b)
        analyzer.magnitudes[b] = (float) b;
    EXPECT_NEAR (analyzer.Magnitude (BandCentre (100)), 100.0f, 1e-2f);
    EXPECT_NEAR (analyzer.Magnitude (std::sqrt (BandCentre (10) * BandCentre (11))), 10.5f, 1e-2f);
    EXPECT_EQ (analyzer.Magnitude (0.5f), 0.0f);
    EXPECT_EQ (analyzer.Magnitude (80.0f), 0.0f);   // position 0
    EXPECT_EQ (analyzer.Magnitude (70.0f), 0.0f);   // below the axis
    EXPECT_EQ (analyzer.Magnitude (6100.0f), 0.0f); // beyond band 382
    analyzer.frequencyScale = 2.0;
    EXPECT_NEAR (analyzer.Magnitude (2.0f * BandCentre (100)), 100.0f, 1e-2f);
}

TEST (Braskel4Analyzer, RegionCombCountsALobeOnceWithItsLargestValue)
{
    ResonatorPitchAnalyzer analyzer;
    for (int b = 0; b < kBands; ++b)
    {
        analyzer.magnitudes[b] = 1.0f + (float) (b % 7);
        analyzer.regionOfBand[b] = b < 200 ? b / 50 : 150; // lobes 0..3, then beyond the table
    }
    float table[kRegions] {};
    analyzer.RegionComb (table, BandCentre (3));
    analyzer.RegionComb (table, BandCentre (5));
    analyzer.RegionComb (table, BandCentre (4));
    analyzer.RegionComb (table, BandCentre (60));
    analyzer.RegionComb (table, BandCentre (300)); // lobe 150: not counted
    EXPECT_NEAR (table[0], 6.0f, 1e-3f);
    EXPECT_NEAR (table[1], 1.0f + 60 % 7, 1e-3f);
    float total = 0.0f;
    for (float v : table)
        total += v;
    EXPECT_NEAR (total, table[0] + table[1], 1e-3f);
}

struct NeighbourCase
{
    const char* name;
    float lowHz, lowSalience, highHz, highSalience;
    bool lowStays, highStays;
};

class Braskel4Neighbours : public ::testing::TestWithParam<NeighbourCase>
{
};

// Notes 57 and 58 with hand-made best entries.
TEST_P (Braskel4Neighbours, KeepsTheMoreSalientOfTwoCloseNotes)
{
    const NeighbourCase& c = GetParam();
    ResonatorPitchAnalyzer analyzer;
    analyzer.bestPerNote[57] = { c.lowHz, c.lowSalience };
    analyzer.bestPerNote[58] = { c.highHz, c.highSalience };
    analyzer.bestPerNote[70] = { 466.0f, 0.3f };
    analyzer.SuppressNeighbours();
    EXPECT_EQ (analyzer.bestPerNote[57].level > 0.0f, c.lowStays);
    EXPECT_EQ (analyzer.bestPerNote[58].level > 0.0f, c.highStays);
    EXPECT_EQ (analyzer.bestPerNote[57].frequency > 0.0f, c.lowStays);
    EXPECT_EQ (analyzer.bestPerNote[70].level, 0.3f);
}

INSTANTIATE_TEST_SUITE_P (
    Table, Braskel4Neighbours,
    ::testing::Values (NeighbourCase { "lowerMoreSalient", 224.0f, 1.0f, 226.0f, 0.5f, true, false },
                       NeighbourCase { "upperMoreSalient", 224.0f, 0.5f, 226.0f, 1.0f, false, true },
                       NeighbourCase { "equalKeepsLower", 224.0f, 1.0f, 226.0f, 1.0f, true, false },
                       NeighbourCase { "fourPercentApart", 220.0f, 1.0f, 229.0f, 0.5f, true, true },
                       NeighbourCase { "oneEmpty", 224.0f, 1.0f, 0.0f, 0.0f, true, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// A tone between two notes gives both notes nearly the same best frequency: one remains.
TEST (Braskel4Analyzer, ToneBetweenTwoNotesLeavesOneOfThem)
{
    ResonatorPitchAnalyzer analyzer;
    AddHarmonics (analyzer, (float) MidiToHz (57.5), 1.0f, 5);
    analyzer.ScoreNotes();
    EXPECT_TRUE ((analyzer.bestPerNote[57].level > 0.0f) != (analyzer.bestPerNote[58].level > 0.0f));
}

TEST (Braskel4Analyzer, SalienceFindsAHarmonicToneAndNothingInSilence)
{
    ResonatorPitchAnalyzer analyzer;
    analyzer.ScoreNotes();
    for (const FrequencyLevel& entry : analyzer.bestPerNote)
        EXPECT_EQ (entry.level, 0.0f);
    EXPECT_EQ (analyzer.PeakTotals().sum, 0.0f);
    EXPECT_EQ (analyzer.PeakTotals().rootSum, 0.0f);

    AddHarmonics (analyzer, (float) MidiToHz (45.0), 1.0f, 6);
    analyzer.ScoreNotes();
    int best = 0;
    for (int n = 0; n < kNotes; ++n)
        if (analyzer.bestPerNote[n].level > analyzer.bestPerNote[best].level)
            best = n;
    EXPECT_EQ (best, 45);
    EXPECT_NEAR (HzToMidi (analyzer.bestPerNote[45].frequency), 45.0f, 0.12f);
}

TEST (Braskel4Analyzer, PeakTotalsSumStrictMaximaOfBands1To254)
{
    ResonatorPitchAnalyzer analyzer;
    analyzer.magnitudes[10] = 4.0f;
    analyzer.magnitudes[20] = 9.0f;
    analyzer.magnitudes[21] = 9.0f; // a flat top is no strict maximum
    analyzer.magnitudes[254] = 16.0f;
    analyzer.magnitudes[255] = 1.0f;
    analyzer.magnitudes[300] = 25.0f; // outside bands 1..254
    const PeakSums totals = analyzer.PeakTotals();
    EXPECT_FLOAT_EQ (totals.sum, 20.0f);
    EXPECT_FLOAT_EQ (totals.rootSum, 6.0f);
}
} // namespace braskel4_analyzer_tests
