// The final tracker's spectral stage on hand-made spectra: peak picking, harmonic chains and
// their odd-harmonic test, explained energy, the candidate search over the note range and the
// strongest notes with their partners.

#include "tests/FinalTracker3Fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace final_tracker3_spectra_tests
{
using tonvexa::test::FinalTracker3Fixture;
using tonvexa::test::SpectrumRecord;
using Stage = FinalTracker3Module;

constexpr double kRate = 44100.0;
constexpr double kHzPerBin = kRate / 4096.0;

TEST (FinalTracker3Spectra, PickPeaksAboveKeepsPeaksOfBins3To2046AtOrAboveTheThreshold)
{
    std::vector<float> s (4096, 0.0f);
    auto put = [&s] (int bin, float left, float top, float right) {
        s[(size_t) bin - 1] = left, s[(size_t) bin] = top, s[(size_t) bin + 1] = right;
    };
    put (2, 0.1f, 0.9f, 0.1f);      // below bin 3: never a peak
    put (10, 0.2f, 0.5f, 0.3f);     // vertex right of the bin
    put (20, 0.1f, 0.7f, 0.1f);
    put (30, 0.0f, 0.01f, 0.0f);    // exactly at the threshold
    put (40, 0.0f, 0.0099f, 0.0f);  // just below it
    put (50, 0.2f, 0.2f, 0.1f);     // not above both neighbours
    put (2046, 0.1f, 0.8f, 0.1f);   // the last bin looked at
    SpectralPeak out[16];
    const int n = Stage::PickPeaksAbove (s.data(), (float) kHzPerBin, 0.01f, out, 16);
    ASSERT_EQ (n, 4);
    EXPECT_FLOAT_EQ (out[0].amplitude, 0.8f);
    EXPECT_NEAR (out[0].frequency, 2046 * kHzPerBin, 1e-2);
    EXPECT_FLOAT_EQ (out[1].amplitude, 0.7f);
    // The vertex of the parabola through bins 9..11: 10 + (0.2 - 0.3) / (2 (0.2 - 1.0 + 0.3)).
    EXPECT_NEAR (out[2].frequency, (10.0 + 0.1) * kHzPerBin, 1e-3);
    EXPECT_NEAR (out[2].amplitude, 0.5f + 0.01f / 4.0f, 1e-6); // 0.5 - (0.2 - 0.3)² / (8 (0.2 - 1.0 + 0.3))
    EXPECT_FLOAT_EQ (out[3].amplitude, 0.01f);
    EXPECT_NEAR (out[3].frequency, 30 * kHzPerBin, 1e-3);
}

// The chain table on peak lists made from the medium spectrum.
struct ChainCase
{
    std::string name;
    std::vector<std::pair<double, float>> peaks; // Hz, amplitude
    double plateauHz;    // a flat stretch under the threshold (not a peak) at this frequency, 0: none
    float plateauLevel;
    double trialHz;
    int chainPeaks;      // peaks of the chain
    double fundamental;  // expected fundamental (Hz), 0: none
    bool odd;            // passes the odd-harmonic test
};

void PrintTo (const ChainCase& c, std::ostream* os) { *os << c.name; }

class FinalTracker3Chains : public ::testing::TestWithParam<ChainCase>
{
};

TEST_P (FinalTracker3Chains, TraceHarmonicChain)
{
    const auto& c = GetParam();
    FinalTracker3Fixture f;
    SpectrumRecord r;
    for (const auto& [hz, a] : c.peaks)
        SpectrumRecord::AddPeak (r.medium, kRate, hz, a);
    if (c.plateauHz > 0.0)
    {
        const int bin = (int) std::lround (c.plateauHz / kHzPerBin);
        for (int b = bin - 2; b <= bin + 2; ++b)
            r.medium[(size_t) b] = c.plateauLevel;
    }
    Stage::PeakList list;
    f.stage.MakePeakList (r.medium.data(), 20, list);
    ASSERT_EQ (list.count, (int) c.peaks.size() + 1);
    EXPECT_EQ (list.peaks[0].frequency, 0.0f);
    EXPECT_EQ (list.peaks[0].amplitude, 100.0f);

    Stage::ChainTrace t;
    f.stage.TraceHarmonicChain (list, r.medium.data(), (float) c.trialHz, t);
    ASSERT_EQ (t.chain.count, c.chainPeaks);
    for (int i = 1; i < t.chain.count; ++i)
        EXPECT_GT (t.chain.peaks[i - 1].frequency, t.chain.peaks[i].frequency) << "highest first";
    // Zero between the peaks: the chain score is the sum of the peaks' levels above the floor
    // (less the level half-way below the first peak).
    float expected = 0.0f;
    for (int i = 0; i < t.chain.count; ++i)
        expected += f.L (t.chain.peaks[i].amplitude);
    if (t.chain.count > 0)
        expected -= f.L (f.stage.SpectrumAt (r.medium.data(), t.chain.peaks[t.chain.count - 1].frequency / 2.0));
    EXPECT_NEAR (t.score, t.chain.count > 0 ? expected : 0.0f, 1e-4);
    if (c.fundamental > 0.0)
    {
        EXPECT_NEAR (t.fundamental, c.fundamental, 0.002 * c.fundamental);
        EXPECT_NEAR (t.strength, std::sqrt (t.fundamental) * t.score, 1e-3);
    }
    else
        EXPECT_EQ (t.strength, 0.0f);
    EXPECT_EQ (Stage::PassesOddHarmonicTest (t.chain, t.fundamental), c.odd);
}

const ChainCase chainCases[] = {
    // A single peak at the trial pitch: step 1 from the root; the level half-way down counts against it.
    { "single_peak", { { 220.0, 0.1f } }, 110.0, 2.0e-4f, 220.0, 1, 220.0, true },
    // The spectrum half-way down louder than the peak: no chain.
    { "half_way_louder", { { 220.0, 0.001f } }, 110.0, 0.01f, 220.0, 0, 0.0, false },
    { "comb_of_six", { { 110.0, 0.1f }, { 220.0, 0.05f }, { 330.0, 0.03f }, { 440.0, 0.025f }, { 550.0, 0.02f }, { 660.0, 0.016f } },
      0.0, 0.0f, 110.0 * std::pow (2.0, 1.0 / 36.0), 6, 110.0, true },
    // A peak at 2.04 f is outside every step (±3 % and 1 Hz); at 2.025 f it continues the chain.
    { "step_too_far", { { 200.0, 0.1f }, { 408.0, 0.05f } }, 0.0, 0.0f, 200.0, 1, 200.0, true },
    { "step_within", { { 200.0, 0.1f }, { 405.0, 0.05f } }, 0.0, 0.0f, 200.0, 2, 201.1, true },
    // Harmonics 2, 4, 6 only: no first harmonic and no two of 3, 5, 7.
    { "even_harmonics", { { 400.0, 0.1f }, { 800.0, 0.05f }, { 1200.0, 0.03f } }, 0.0, 0.0f, 200.0, 3, 200.0, false },
    // Harmonics 3 and 5 (a missing fundamental) pass.
    { "third_and_fifth", { { 600.0, 0.1f }, { 1000.0, 0.05f } }, 0.0, 0.0f, 200.0, 2, 200.0, true },
};
INSTANTIATE_TEST_SUITE_P (Cases, FinalTracker3Chains, ::testing::ValuesIn (chainCases),
                          [] (const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

TEST (FinalTracker3Spectra, OddHarmonicTestWalksFromTheLowestPeak)
{
    struct Case
    {
        std::vector<int> harmonics; // of 100 Hz, any order
        bool passes;
    };
    const Case cases[] = { { { 1 }, true },        { { 2, 4, 6 }, false }, { { 3, 5 }, true },     { { 2, 3 }, false },
                           { { 8, 5, 3 }, true },  { { 3, 9, 10 }, false }, { { 7, 6, 4, 3 }, true }, { {}, false } };
    for (const auto& c : cases)
    {
        Stage::Chain chain;
        std::vector<int> sorted = c.harmonics;
        std::sort (sorted.rbegin(), sorted.rend()); // a chain lists its peaks from the top down
        for (int k : sorted)
            chain.peaks[chain.count++] = { 100.0f * k, 0.1f };
        EXPECT_EQ (Stage::PassesOddHarmonicTest (chain, 100.0f), c.passes) << ::testing::PrintToString (c.harmonics);
    }
    Stage::Chain one;
    one.peaks[one.count++] = { 100.0f, 0.1f };
    EXPECT_FALSE (Stage::PassesOddHarmonicTest (one, 0.0f)) << "no fundamental";
}

TEST (FinalTracker3Spectra, ExplainedEnergyCountsEachRegionOnceAndStopsAtRegion400)
{
    FinalTracker3Fixture f;
    SpectrumRecord r;
    const double note = 45.0; // 110 Hz: eleven harmonics below 10 kHz
    SpectrumRecord::AddNote (r.medium, kRate, note, 14, 0.02f, true);
    const double f0 = MidiToHz (note);
    float a[15] {};
    for (int k = 1; k <= 14; ++k)
        a[k] = f.stage.SpectrumAt (r.medium.data(), k * f0);
    auto binOf = [&] (int k) { return (int) std::floor (k * (float) f0 * 4096.0 / kRate + 0.5); };

    // Each harmonic in a region of its own (bins up to half-way to the next harmonic).
    std::vector<int> own (2048, 0);
    for (int b = 0; b < 2048; ++b)
        own[(size_t) b] = std::clamp ((int) std::lround (b * kHzPerBin / f0), 0, 399);
    const float notes[] = { (float) note };
    float sum = 0.0f;
    for (int k = 1; k <= 11; ++k)
        sum += std::sqrt (a[k]);
    EXPECT_NEAR (f.stage.ExplainedEnergy (notes, 1, r.medium.data(), own.data()), sum, 1e-4);

    // One region for everything: the largest harmonic only.
    std::vector<int> one (2048, 0);
    EXPECT_NEAR (f.stage.ExplainedEnergy (notes, 1, r.medium.data(), one.data()), std::sqrt (*std::max_element (a + 1, a + 12)),
                 1e-5);

    // The fourth harmonic's bin in region 400: harmonics 1 to 3 only.
    auto cut = own;
    cut[(size_t) binOf (4)] = 400;
    EXPECT_NEAR (f.stage.ExplainedEnergy (notes, 1, r.medium.data(), cut.data()),
                 std::sqrt (a[1]) + std::sqrt (a[2]) + std::sqrt (a[3]), 1e-5);

    // The octave above falls in the same regions: over eleven harmonics it adds nothing.
    SpectrumRecord eleven;
    SpectrumRecord::AddNote (eleven.medium, kRate, note, 11, 0.02f, true);
    const float octave[] = { (float) note, (float) note + 12.0f };
    EXPECT_NEAR (f.stage.ExplainedEnergy (octave, 2, eleven.medium.data(), own.data()),
                 f.stage.ExplainedEnergy (notes, 1, eleven.medium.data(), own.data()), 1e-4);

    // A lone spike at harmonic 5 counts at most twice the median of its neighbourhood.
    auto spiky = r.medium;
    SpectrumRecord::AddPeak (spiky, kRate, 5 * f0, 0.2f);
    const float spike = f.stage.SpectrumAt (spiky.data(), 5 * f0);
    ASSERT_GT (spike, 5.0f * a[5]);
    const float limited = std::min (2.0f * MedianClamp (a[4], spike, a[6]), 2.0f * MedianOfFive (a[2], a[3], a[4], spike, a[6]));
    EXPECT_NEAR (f.stage.ExplainedEnergy (notes, 1, spiky.data(), own.data()), sum - std::sqrt (a[5]) + std::sqrt (limited),
                 1e-4);

    // No notes, and more than six, explain nothing.
    const float seven[] = { 40, 45, 50, 55, 59, 64, 69 };
    EXPECT_EQ (f.stage.ExplainedEnergy (seven, 0, r.medium.data(), own.data()), 0.0f);
    EXPECT_EQ (f.stage.ExplainedEnergy (seven, 7, r.medium.data(), own.data()), 0.0f);
    EXPECT_GT (f.stage.ExplainedEnergy (seven, 6, r.medium.data(), own.data()), 0.0f);
}

TEST (FinalTracker3Spectra, UnsharedHarmonicEnergyLeavesOutHarmonicsTheOtherNoteHas)
{
    FinalTracker3Fixture f;
    SpectrumRecord r;
    const double f0 = 200.0;
    for (int k = 1; k <= 12; ++k)
        SpectrumRecord::AddPeak (r.medium, kRate, k * f0, 0.02f);
    float a[13] {};
    for (int k = 1; k <= 12; ++k)
        a[k] = f.stage.SpectrumAt (r.medium.data(), k * f0);
    // Harmonic k limited by the medians of its neighbourhood (all below 10 kHz here).
    auto sumOf = [&] (std::initializer_list<int> ks) {
        float sum = 0.0f;
        for (int k : ks)
        {
            float v = a[k];
            if (k >= 2)
                v = std::min (v, MedianClamp (a[k - 1], a[k], a[k + 1]));
            if (k >= 4)
                v = std::min (v, MedianOfFive (a[k - 3], a[k - 2], a[k - 1], a[k], a[k + 1]));
            sum += std::sqrt (v);
        }
        return sum;
    };
    EXPECT_NEAR (f.stage.UnsharedHarmonicEnergy ((float) f0, 0.0f, r.medium.data()), sumOf ({ 1, 2, 3, 4, 5, 6, 7 }), 1e-5);
    // A fifth above shares the 3rd and 6th harmonics (its 2nd and 4th).
    EXPECT_NEAR (f.stage.UnsharedHarmonicEnergy ((float) f0, 300.0f, r.medium.data()), sumOf ({ 1, 2, 4, 5, 7 }), 1e-5);
    // An octave below shares harmonics 1 to 5 (its 2nd to 10th); its 12th and 14th lie beyond
    // the eleven compared.
    EXPECT_NEAR (f.stage.UnsharedHarmonicEnergy ((float) f0, 100.0f, r.medium.data()), sumOf ({ 6, 7 }), 1e-5);
    EXPECT_EQ (f.stage.UnsharedHarmonicEnergy (0.0f, 100.0f, r.medium.data()), 0.0f);
}

TEST (FinalTracker3Spectra, CandidatesRunInThirdsOfASemitoneUpToTheHighestNote)
{
    struct Case
    {
        int lowest, highest, traced;
    };
    for (const auto& c : { Case { 36, 91, 165 }, Case { 28, 83, 165 }, Case { 55, 100, 135 }, Case { 50, 50, 1 },
                           Case { 60, 50, 0 } })
    {
        FinalTracker3Fixture f;
        f.lowest = c.lowest;
        f.highest = c.highest;
        SpectrumRecord r;
        f.stage.AnalyseSpectra (f.Spectra (r), f.stage.state);
        EXPECT_EQ (f.block.traced, c.traced) << c.lowest << ".." << c.highest;
    }
}

// Which spectrum a candidate reads: the long one up to note 40, the short one above.
struct SpectrumCase
{
    std::string name;
    int spectrum; // 0 long, 2 short
    double note;
    bool found;
};

void PrintTo (const SpectrumCase& c, std::ostream* os) { *os << c.name; }

class FinalTracker3CandidateSpectra : public ::testing::TestWithParam<SpectrumCase>
{
};

TEST_P (FinalTracker3CandidateSpectra, LongUpToNote40ShortAbove)
{
    const auto& c = GetParam();
    FinalTracker3Fixture f;
    SpectrumRecord r;
    SpectrumRecord::AddNote (c.spectrum == 0 ? r.longSpectrum : r.shortSpectrum, kRate, c.note, 8, 0.1f);
    f.stage.AnalyseSpectra (f.Spectra (r), f.stage.state);
    const int n = (int) c.note;
    EXPECT_EQ (f.stage.state.noteScore[n] > 0.0f, c.found);
    if (c.found)
    {
        EXPECT_NEAR (f.stage.state.noteF0[n], MidiToHz (c.note), 0.2);
    }
}

const SpectrumCase spectrumCases[] = {
    { "long_38", 0, 38.0, true },
    { "long_45", 0, 45.0, false },
    { "short_38", 2, 38.0, false },
    { "short_50", 2, 50.0, true },
};
INSTANTIATE_TEST_SUITE_P (Cases, FinalTracker3CandidateSpectra, ::testing::ValuesIn (spectrumCases),
                          [] (const ::testing::TestParamInfo<SpectrumCase>& info) { return info.param.name; });

TEST (FinalTracker3Spectra, NotesBelow28AreNeverStored)
{
    FinalTracker3Fixture f;
    f.lowest = 24;
    SpectrumRecord r;
    SpectrumRecord::AddNote (r.longSpectrum, kRate, 26.0, 9, 0.1f);
    f.stage.AnalyseSpectra (f.Spectra (r), f.stage.state);
    for (int n = 0; n < 28; ++n)
    {
        EXPECT_EQ (f.stage.state.noteScore[n], 0.0f) << n;
        EXPECT_EQ (f.stage.state.noteChain[n].count, 0) << n;
    }
}

TEST (FinalTracker3Spectra, WinningChainsPersistenceStrongestNotesAndPartners)
{
    FinalTracker3Fixture f;
    SpectrumRecord r;
    r.AddEverywhere (55.0, 8, 0.2f); // G3, the stronger
    r.AddEverywhere (62.0, 6, 0.1f); // D4: its 2nd harmonic meets G3's 3rd
    auto& s = f.stage.state;
    f.stage.AnalyseSpectra (f.Spectra (r), s);

    EXPECT_NEAR (s.noteF0[55], MidiToHz (55.0), 0.2);
    EXPECT_NEAR (s.noteF0[62], MidiToHz (62.0), 0.3);
    EXPECT_NEAR (s.noteStrength[55], std::sqrt (s.noteF0[55]) * s.noteScore[55], 1e-3);
    for (int n = 0; n < 128; ++n)
        if (n != 55 && n != 62)
        {
            ASSERT_LT (s.noteStrength[n], std::min (s.noteStrength[55], s.noteStrength[62])) << n;
        }
    // A is the stronger of the two, B the other.
    const int a = s.noteStrength[55] > s.noteStrength[62] ? 55 : 62;
    const int b = a == 55 ? 62 : 55;
    const auto& c = f.block.candidates;
    EXPECT_EQ (c.a.frequency, s.noteF0[a]);
    EXPECT_EQ (c.a.strength, s.noteStrength[a]);
    EXPECT_EQ (c.b.frequency, s.noteF0[b]);
    EXPECT_EQ (c.b.strength, s.noteStrength[b]);

    // The most independent partner of each is the other (one shared peak).
    auto independence = [&s] (int note, int reference) {
        float all = 0.0f, alone = 0.0f;
        for (int i = 0; i < s.noteChain[note].count; ++i)
        {
            const auto& p = s.noteChain[note].peaks[i];
            all += std::sqrt (p.amplitude);
            bool apart = true;
            for (int j = 0; j < s.noteChain[reference].count; ++j)
                apart = apart && std::abs (p.frequency - s.noteChain[reference].peaks[j].frequency) >= 20.0f;
            if (apart)
                alone += std::sqrt (p.amplitude);
        }
        EXPECT_LT (alone, all) << "a shared peak";
        const float root = std::sqrt (s.noteF0[note]);
        return (alone * root) * (all * root);
    };
    EXPECT_EQ (c.p1.frequency, s.noteF0[b]);
    EXPECT_NEAR (c.p1.value, independence (b, a), 1e-4 * c.p1.value);
    EXPECT_EQ (c.q1.frequency, s.noteF0[a]);
    EXPECT_NEAR (c.q1.value, independence (a, b), 1e-4 * c.q1.value);

    // Persistence: the chain's peaks plus half the value before.
    const float first = s.chainPersistence[55];
    EXPECT_EQ (first, (float) s.noteChain[55].count);
    f.stage.AnalyseSpectra (f.Spectra (r), s);
    EXPECT_EQ (s.chainPersistence[55], s.noteChain[55].count + 0.5f * first);
    const float second = s.chainPersistence[55];

    // Silence: no chains, no notes, no partners; persistence halves.
    SpectrumRecord silent;
    f.stage.AnalyseSpectra (f.Spectra (silent), s);
    EXPECT_EQ (f.block.candidates.a.frequency, 0.0f);
    EXPECT_EQ (f.block.candidates.b.frequency, 0.0f);
    EXPECT_EQ (f.block.candidates.p1.value, 0.0f);
    EXPECT_EQ (s.noteScore[55], 0.0f);
    EXPECT_EQ (s.chainPersistence[55], 0.5f * second);
}
} // namespace final_tracker3_spectra_tests
