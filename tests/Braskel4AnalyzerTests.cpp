// The resonator-bank tracker's analysis on hand-made band spectra: band layout, band lookup,
// lobe tables, note salience with the neighbour rule, and the peak totals.

#include "framework/DedoridFrame.h"
#include "modules/audio/amp/ResonatorPitchAnalyzer.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// A hand-made peak cache (reference entry first, sorted by frequency).
void FillCache (ResonatorPitchAnalyzer& analyzer, std::initializer_list<FrequencyLevel> peaks)
{
    analyzer.peakCacheCount = 0;
    analyzer.peakCache[analyzer.peakCacheCount++] = { 0.0f, 100.0f };
    for (const FrequencyLevel& p : peaks)
        analyzer.peakCache[analyzer.peakCacheCount++] = p;
}

// Frame updates on a hand-made spectrum: lobes of four bands, one harmonic tone at 220 Hz.
class Braskel4Frame : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (int b = 0; b < kBands; ++b)
            analyzer.regionOfBand[b] = b / 4;
        AddHarmonics (analyzer, 220.0f, 1.0f, 8);
        frame.Clear();
    }

    void Track (float hz, float strength)
    {
        analyzer.trackedPitches[analyzer.trackedCount++] = { hz, strength };
    }

    void AddVoice (int note, float pressure)
    {
        ASSERT_LT (frame.voiceCount, DedoridFrame::kMaxVoices);
        DedoridFrame::Voice& v = frame.voices[frame.voiceCount++];
        v.Start (TakeNoteId(), note, (float) note, pressure, 0.5f, 0, -1);
    }

    ResonatorPitchAnalyzer analyzer;
    DedoridFrame frame;
};

TEST_F (Braskel4Frame, ConfirmedCandidateStartsOneVoiceAndContinuesIt)
{
    EXPECT_GT (analyzer.CandidateScore (220.0f), 2.0);
    Track (220.0f, 0.25f);
    analyzer.UpdateFrame (frame, 48000);
    EXPECT_FLOAT_EQ (frame.blockMs, 128.0f / 48.0f);
    ASSERT_EQ (frame.voiceCount, 1);
    const DedoridFrame::Voice& v = frame.voices[0];
    EXPECT_EQ (v.note, 57);
    EXPECT_EQ (v.age, 1);
    EXPECT_EQ (v.string, -1);
    EXPECT_FLOAT_EQ (v.pressure.Current(), 100.0f);
    EXPECT_NEAR (v.inputPitch, HzToMidi (220.0f), 1e-5f);

    // The same pitch next block continues the voice.
    const int id = v.nid;
    analyzer.UpdateFrame (frame, 48000);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_EQ (frame.voices[0].nid, id);
    EXPECT_EQ (frame.voices[0].age, 2);

    // Silence: no tracked pitch continues it, so it ends within the block.
    analyzer.trackedCount = 0;
    analyzer.UpdateFrame (frame, 48000);
    EXPECT_EQ (frame.voiceCount, 0);
}

TEST_F (Braskel4Frame, ASemitoneMoveEndsTheVoice)
{
    AddVoice (56, 80.0f);
    const int oldId = frame.voices[0].nid;
    Track (220.0f, 0.25f); // note 57
    analyzer.UpdateFrame (frame, 44100);
    ASSERT_EQ (frame.voiceCount, 1);
    EXPECT_NE (frame.voices[0].nid, oldId);
    EXPECT_EQ (frame.voices[0].note, 57);
}

TEST_F (Braskel4Frame, OctaveCandidateAndWeakLevelStartNothing)
{
    // 440 Hz holds only the even harmonics; its half explains far more: no stage succeeds.
    EXPECT_EQ (analyzer.CandidateScore (440.0f), 0.0);
    Track (440.0f, 0.25f);
    Track (220.0f, 0.00001f); // level 200 * sqrt(1e-5) < 1: no candidate
    const int before = NoteIdCounter.load();
    analyzer.UpdateFrame (frame, 48000);
    EXPECT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (NoteIdCounter.load(), before);
}

TEST_F (Braskel4Frame, NoteIdAdvancesForAnOutOfRangeLevel)
{
    Track (220.0f, 3000.0f); // level 200 * sqrt(3000) > 10000
    const int before = NoteIdCounter.load();
    analyzer.UpdateFrame (frame, 48000);
    EXPECT_EQ (frame.voiceCount, 0);
    EXPECT_EQ (NoteIdCounter.load(), before + 1);
}

TEST_F (Braskel4Frame, SevenVoicesAndAConfirmedCandidateEndAtSix)
{
    // Seven voices, each continued by a tracked pitch far from 220 Hz's lobes.
    const int notes[7] = { 84, 86, 88, 89, 91, 93, 95 };
    const float pressures[7] = { 50, 0.4f, 60, 0.5f, 70, 80, 90 };
    for (int k = 0; k < 7; ++k)
    {
        AddVoice (notes[k], pressures[k]);
        Track ((float) MidiToHz (notes[k]), (pressures[k] / 200.0f) * (pressures[k] / 200.0f) + 0.001f);
    }
    Track (220.0f, 0.25f);
    analyzer.UpdateFrame (frame, 48000);
    ASSERT_EQ (frame.voiceCount, 6);
    bool has57 = false;
    for (int v = 0; v < frame.voiceCount; ++v)
    {
        has57 = has57 || frame.voices[v].note == 57;
        EXPECT_NE (frame.voices[v].note, 86); // pressure 0.4 counts as 1 and goes first
    }
    EXPECT_TRUE (has57);
}

TEST_F (Braskel4Frame, BlocksAllocateNothing)
{
    AddHarmonics (analyzer, 330.0f, 0.8f, 6);
    Track (220.0f, 0.25f);
    Track (330.0f, 0.2f);
    FillCache (analyzer, { { 220.0f, 1.0f }, { 330.0f, 0.8f }, { 440.0f, 0.5f }, { 660.0f, 0.6f } });
    float display[256] {};
    tonvexa::test::AllocationCounter counter;
    for (int k = 0; k < 100; ++k)
    {
        analyzer.FindPitches (display);
        Track (220.0f, 0.25f);
        Track (330.0f, 0.2f);
        (void) analyzer.PeakTotals();
        analyzer.UpdateFrame (frame, 48000);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_GE (frame.voiceCount, 1);
}

TEST (Braskel4Analyzer, HarmonicFitChainsPeaksAndRefinesThePitch)
{
    ResonatorPitchAnalyzer analyzer;
    // Harmonics 1..5 of 110.5 Hz, a stray peak at 700 Hz, harmonic 4 missing its link partner.
    FillCache (analyzer, { { 110.5f, 5.0f }, { 221.0f, 4.0f }, { 331.5f, 3.0f }, { 442.0f, 2.0f },
                           { 552.5f, 1.0f }, { 700.0f, 6.0f } });
    const FrequencyLevel fit = analyzer.FitHarmonics (110.0f);
    EXPECT_NEAR (fit.frequency, 110.5f, 0.05f);
    EXPECT_FLOAT_EQ (fit.level, 15.0f);
    for (int n = 1; n <= 5; ++n)
        EXPECT_FLOAT_EQ (analyzer.harmonicTable[n].frequency, 110.5f * (float) n) << n;
    EXPECT_EQ (analyzer.harmonicTable[6].level, 0.0f);
    EXPECT_EQ (analyzer.harmonicTable[0].level, 0.0f);

    // No usable chain: pitch 0, strength 0.
    FillCache (analyzer, { { 700.0f, 6.0f } });
    const FrequencyLevel none = analyzer.FitHarmonics (110.0f);
    EXPECT_EQ (none.frequency, 0.0f);
    EXPECT_EQ (none.level, 0.0f);
}

TEST_F (Braskel4Frame, FindPitchesTracksAHarmonicToneAndDropsItInSilence)
{
    FillCache (analyzer, { { 220.0f, 1.0f }, { 440.0f, 0.5f }, { 660.0f, 0.33f }, { 880.0f, 0.25f },
                           { 1100.0f, 0.2f }, { 1320.0f, 0.17f }, { 1540.0f, 0.14f }, { 1760.0f, 0.12f } });
    float display[256] {};
    analyzer.FindPitches (display);
    // The strongest is the tone; its octave may be tracked too (the frame update's candidate
    // score keeps it from starting a voice).
    ASSERT_GE (analyzer.trackedCount, 1);
    EXPECT_NEAR (HzToMidi (analyzer.trackedPitches[0].frequency), 57.0f, 0.12f);
    const int band = NearestBand (analyzer.trackedPitches[0].frequency);
    EXPECT_FLOAT_EQ (display[band], std::sqrt (analyzer.trackedPitches[0].level));

    // The next block carries it over at its note's best sub-step.
    const int first = analyzer.trackedCount;
    analyzer.FindPitches (display);
    ASSERT_EQ (analyzer.trackedCount, first);
    EXPECT_NEAR (HzToMidi (analyzer.trackedPitches[0].frequency), 57.0f, 0.12f);

    // Silence: the note loses its salience and the pitch drops out.
    std::fill (analyzer.magnitudes, analyzer.magnitudes + kBands, 0.0f);
    analyzer.peakCacheCount = 0;
    analyzer.FindPitches (display);
    EXPECT_EQ (analyzer.trackedCount, 0);
    for (float v : display)
        EXPECT_EQ (v, 0.0f);
}

TEST (Braskel4Analyzer, WeakestVoiceCountsPressureBelowOneAsOne)
{
    DedoridFrame frame;
    frame.Clear();
    const float pressures[4] = { 5.0f, 0.4f, 0.2f, 3.0f };
    for (int k = 0; k < 4; ++k)
        frame.voices[frame.voiceCount++].Start (100 + k, 50 + k, 50.0f + k, pressures[k], 0.5f, 0, -1);
    ResonatorPitchAnalyzer::RemoveWeakestAbove (frame, 3);
    ASSERT_EQ (frame.voiceCount, 3);
    EXPECT_EQ (frame.voices[1].nid, 102); // 0.4 and 0.2 tie at 1: the first goes
}
} // namespace braskel4_analyzer_tests

namespace braskel4_analyzer_tests
{
// A smooth bump whose log levels form a parabola around the band position of hz, so the
// parabolic peak fit finds hz and the height exactly.
void AddBump (float* magnitudes, float hz, float height)
{
    const double x = 383.0 * std::log (hz / 80.0) / std::log (75.0);
    for (int b = (int) x - 3; b <= (int) x + 4; ++b)
        if (b >= 0 && b < kBands)
            magnitudes[b] += height * (float) std::exp (-(b - x) * (b - x));
}

TEST (Braskel4Analyzer, PrepareBlockAssignsBandsToLobesAndResetsTheBlock)
{
    ResonatorPitchAnalyzer analyzer;
    analyzer.peakCacheCount = 3;
    analyzer.harmonicTable[2] = { 440.0f, 1.0f };
    analyzer.bestPerNote[60] = { 261.0f, 2.0f };
    // Valleys at every tenth band, peaks halfway between them.
    float m[kBands];
    for (int b = 0; b < kBands; ++b)
        m[b] = 1.0f + (float) std::min (b % 10, 10 - b % 10);
    analyzer.PrepareBlock (2.0, m);
    EXPECT_EQ (analyzer.peakCacheCount, 0);
    EXPECT_EQ (analyzer.frequencyScale, 2.0);
    EXPECT_EQ (analyzer.harmonicTable[2].level, 0.0f);
    EXPECT_EQ (analyzer.bestPerNote[60].frequency, 0.0f);
    EXPECT_TRUE (std::equal (m, m + kBands, analyzer.magnitudes));
    // Lobe 0 runs from band 0 to the first valley; each later lobe starts after a valley; the
    // last one (peak at 375) runs to band 383, since the rise at the top holds no peak.
    for (int b = 0; b < kBands; ++b)
    {
        const int expected = b <= 10 ? 0 : std::min ((b - 1) / 10, 37);
        ASSERT_EQ (analyzer.regionOfBand[b], expected) << b;
    }

    // A flat spectrum has no lobes: every band belongs to lobe 0.
    std::fill (m, m + kBands, 0.0f);
    analyzer.PrepareBlock (1.0, m);
    for (int b = 0; b < kBands; ++b)
        ASSERT_EQ (analyzer.regionOfBand[b], 0) << b;
}

TEST (Braskel4Analyzer, PeakCacheIsBuiltOnceFromTheStrongestBandPeaks)
{
    ResonatorPitchAnalyzer analyzer;
    float m[kBands] {};
    for (int k = 1; k <= 8; ++k)
        AddBump (m, 220.0f * (float) k, 1.0f / (float) k);
    analyzer.PrepareBlock (1.0, m);
    const FrequencyLevel fit = analyzer.FitHarmonics (220.0f);
    EXPECT_NEAR (fit.frequency, 220.0f, 0.05f);
    ASSERT_EQ (analyzer.peakCacheCount, 9);
    EXPECT_EQ (analyzer.peakCache[0].frequency, 0.0f);
    EXPECT_EQ (analyzer.peakCache[0].level, 100.0f);
    float strength = 0.0f;
    for (int k = 1; k <= 8; ++k)
    {
        EXPECT_NEAR (analyzer.peakCache[k].frequency, 220.0f * (float) k, 0.05f * (float) k) << k;
        EXPECT_NEAR (analyzer.peakCache[k].level, 1.0f / (float) k, 1e-3f) << k;
        EXPECT_NEAR (analyzer.harmonicTable[k].frequency, 220.0f * (float) k, 0.05f * (float) k) << k;
        strength += analyzer.peakCache[k].level;
    }
    EXPECT_NEAR (fit.level, strength, 1e-4f);

    // Later fits of the block reuse the cache; the next block builds it anew.
    std::fill (analyzer.magnitudes, analyzer.magnitudes + kBands, 0.0f);
    EXPECT_NEAR (analyzer.FitHarmonics (220.0f).frequency, 220.0f, 0.05f);
    EXPECT_EQ (analyzer.peakCacheCount, 9);
    const float silence[kBands] {};
    analyzer.PrepareBlock (1.0, silence);
    EXPECT_EQ (analyzer.FitHarmonics (220.0f).frequency, 0.0f);
    EXPECT_EQ (analyzer.peakCacheCount, 1); // only the reference entry
}

TEST (Braskel4Analyzer, PeakCacheKeepsTheFortyStrongestSortedByFrequency)
{
    ResonatorPitchAnalyzer analyzer;
    float m[kBands] {};
    // 50 peaks seven bands apart, growing in level, so the ten lowest ones are dropped.
    for (int i = 0; i < 50; ++i)
        AddBump (m, BandCentre (5 + 7 * i), 1.0f + (float) i);
    analyzer.PrepareBlock (1.0, m);
    (void) analyzer.FitHarmonics (100.0f);
    ASSERT_EQ (analyzer.peakCacheCount, kPeakCacheCapacity);
    EXPECT_EQ (analyzer.peakCache[0].frequency, 0.0f);
    for (int i = 1; i < analyzer.peakCacheCount; ++i)
    {
        EXPECT_GT (analyzer.peakCache[i].frequency, analyzer.peakCache[i - 1].frequency) << i;
        EXPECT_NEAR (analyzer.peakCache[i].level, 10.0f + (float) i, 1e-3f) << i;
        EXPECT_NEAR (analyzer.peakCache[i].frequency, BandCentre (5 + 7 * (9 + i)), 0.01f) << i;
    }
}

TEST (Braskel4Analyzer, PrepareBlockAndCacheAllocateNothing)
{
    ResonatorPitchAnalyzer analyzer;
    float m[kBands] {};
    for (int k = 1; k <= 12; ++k)
        AddBump (m, 150.0f * (float) k, 1.0f);
    tonvexa::test::AllocationCounter counter;
    for (int block = 0; block < 50; ++block)
    {
        analyzer.PrepareBlock (1.0, m);
        (void) analyzer.FitHarmonics (150.0f);
    }
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace braskel4_analyzer_tests
