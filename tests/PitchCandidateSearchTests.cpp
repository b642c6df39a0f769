#include "recognition/HarmonicSumGrid.h"
#include "recognition/HarmonicTests.h"
#include "recognition/PitchCandidateSearch.h"

#include "framework/DedoridFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace pitch_candidate_search_tests
{
constexpr float kBinA = 5.38330078125f;
constexpr float kBinB = 5.859375f;

// The grid rule written out plainly: points in the stated order, bins by floor(k·f0 + 0.5),
// slots by HzToMidi, sums in the stated addition order, strict comparison.
void PlainGrid (const float* w, bool layoutB, float* slotSum, float* slotF0)
{
    const int lowest = layoutB ? 44 : 48, top = layoutB ? 874 : 920, highest = layoutB ? 981 : 1008;
    const float binHz = layoutB ? kBinB : kBinA;
    for (int n = 0; n < 92; ++n)
    {
        slotSum[n] = -10000.0f;
        slotF0[n] = 0.0f;
    }
    auto harmonics = [] (double f0, int* bins) {
        int count = 0;
        for (int k = 1; k <= 11; ++k)
        {
            const int b = int (std::floor (k * f0 + 0.5));
            if (b > 1022)
                break;
            bins[count++] = b;
        }
        return count;
    };
    auto evaluate = [&] (int quarter, bool halved) {
        const double f0 = quarter / 4.0;
        int bins[11];
        const int count = harmonics (f0, bins);
        float sum;
        if (halved)
        {
            int parentBins[11];
            harmonics (2.0 * f0, parentBins);
            sum = w[parentBins[0]];
            for (int j = 2; j <= count / 2; ++j)
                sum += w[parentBins[j - 1]];
            for (int k = 1; k <= count; k += 2)
                sum += w[bins[k - 1]];
        }
        else
        {
            sum = w[bins[0]];
            for (int k = 2; k <= count; ++k)
                sum += w[bins[k - 1]];
        }
        const int slot = int (std::floor (HzToMidi (float (f0) * binHz) + 0.5));
        if (sum > slotSum[slot])
        {
            slotSum[slot] = sum;
            slotF0[slot] = float (f0);
        }
    };
    for (int q = top + 1; q <= highest; ++q)
        evaluate (q, false);
    for (int t = top; 2 * t > top; --t)
    {
        evaluate (t, false);
        for (int q = t; q % 2 == 0 && q / 2 >= lowest; q /= 2)
            evaluate (q / 2, true);
    }
}

// An amplitude spectrum with Gaussian lobes (σ in bins) at the given positions over a faint
// floor; bin 0 is 0 as the search expects.
struct Lobe
{
    double bin;
    double amplitude;
};

std::vector<float> LobeSpectrum (const std::vector<Lobe>& lobes, double sigma = 0.8)
{
    std::vector<float> s (1024, 1.0e-4f);
    for (const auto& lobe : lobes)
        for (int b = std::max (1, int (lobe.bin) - 6); b <= std::min (1023, int (lobe.bin) + 6); ++b)
        {
            const double x = (b - lobe.bin) / sigma;
            s[std::size_t (b)] += float (lobe.amplitude * std::exp (-0.5 * x * x));
        }
    s[0] = 0.0f;
    return s;
}

// Harmonics k = 1..count of f0 (bins) with amplitude 100/k, optionally without the odd ones.
std::vector<Lobe> Comb (double f0, int count = 11, bool oddHarmonics = true)
{
    std::vector<Lobe> lobes;
    for (int k = 1; k <= count && k * f0 < 1020.0; ++k)
        if (oddHarmonics || k % 2 == 0)
            lobes.push_back ({ k * f0, 100.0 / k });
    return lobes;
}

bool HasCandidate (const PitchCandidateSearch& s, int note)
{
    return std::any_of (s.candidates.begin(), s.candidates.end(), [note] (const auto& c) { return c.note == note; });
}

class Search : public ::testing::Test
{
protected:
    std::unique_ptr<PitchCandidateSearch> search = std::make_unique<PitchCandidateSearch>();
    PitchCandidateSearch& s = *search;
};

TEST (HarmonicSumGrid, GeneratedPointsFollowTheRule)
{
    for (bool layoutB : { false, true })
    {
        const float binHz = layoutB ? kBinB : kBinA;
        const auto* grid = layoutB ? harmonic_sum_grid::kGridB.data() : harmonic_sum_grid::kGridA.data();
        const std::size_t size = layoutB ? harmonic_sum_grid::kGridB.size() : harmonic_sum_grid::kGridA.size();
        for (std::size_t i = 0; i < size; ++i)
        {
            const auto& p = grid[i];
            int count = 0;
            for (int k = 1; k <= 11 && std::floor (k * p.f0 + 0.5) <= 1022; ++k)
            {
                ASSERT_EQ (p.bin[k - 1], int (std::floor (k * double (p.f0) + 0.5)));
                ++count;
            }
            ASSERT_EQ (p.count, count) << p.f0;
            ASSERT_EQ (p.slot, int (std::floor (HzToMidi (p.f0 * binHz) + 0.5))) << p.f0;
            // Harmonic counts as the rule states them.
            const int expected = p.f0 <= 92.75f ? 11 : p.f0 <= 102.0f ? 10 : p.f0 <= 113.5f ? 9 : p.f0 <= 127.75f ? 8
                               : p.f0 <= 146.0f ? 7 : p.f0 <= 170.25f ? 6 : p.f0 <= 204.25f ? 5 : 4;
            ASSERT_EQ (p.count, expected) << p.f0;
        }
    }
}

struct CoverageRow
{
    int slot;
    float lowA, highA, lowB, highB; // 0, 0 for none
};

TEST (HarmonicSumGrid, SlotCoverageMatchesTable)
{
    const CoverageRow rows[] = { { 36, 12.0f, 12.5f, 11.0f, 11.25f },     { 40, 15.0f, 15.75f, 13.75f, 14.25f },
                                 { 52, 29.75f, 31.5f, 27.5f, 28.75f },    { 64, 59.5f, 63.0f, 54.75f, 57.75f },
                                 { 76, 119.0f, 126.0f, 109.5f, 115.75f }, { 87, 224.75f, 237.75f, 206.5f, 218.5f },
                                 { 88, 238.0f, 252.0f, 218.75f, 231.5f }, { 89, 0.0f, 0.0f, 231.75f, 245.25f } };
    auto range = [] (const auto& grid, int slot, float& low, float& high) {
        low = 0.0f;
        high = 0.0f;
        bool any = false;
        for (const auto& p : grid)
            if (p.slot == slot)
            {
                low = any ? std::min (low, p.f0) : p.f0;
                high = any ? std::max (high, p.f0) : p.f0;
                any = true;
            }
    };
    for (const auto& row : rows)
    {
        float low, high;
        range (harmonic_sum_grid::kGridA, row.slot, low, high);
        EXPECT_EQ (low, row.lowA) << "A " << row.slot;
        EXPECT_EQ (high, row.highA) << "A " << row.slot;
        range (harmonic_sum_grid::kGridB, row.slot, low, high);
        EXPECT_EQ (low, row.lowB) << "B " << row.slot;
        EXPECT_EQ (high, row.highB) << "B " << row.slot;
    }
    // Outside 36 .. 88 (A) or 89 (B) no grid point falls; every slot inside has one.
    for (const auto& p : harmonic_sum_grid::kGridA)
        ASSERT_TRUE (p.slot >= 36 && p.slot <= 88);
    for (const auto& p : harmonic_sum_grid::kGridB)
        ASSERT_TRUE (p.slot >= 36 && p.slot <= 89);
}

TEST_F (Search, KernelsMatchThePlainRuleBitForBit)
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
    std::uniform_int_distribution<int> level (0, 3);
    float plainSum[92], plainF0[92];
    for (int trial = 0; trial < 24; ++trial)
    {
        std::vector<float> w (1024);
        for (auto& v : w)
            v = trial % 3 == 2 ? float (level (random)) : (trial % 3 == 1 ? uniform (random) * uniform (random) * 1000.0f : uniform (random));
        w[0] = 0.0f;
        for (bool layoutB : { false, true })
        {
            if (layoutB)
                HarmonicSumKernelB (s, w.data());
            else
                HarmonicSumKernelA (s, w.data());
            PlainGrid (w.data(), layoutB, plainSum, plainF0);
            for (int n = 0; n < 92; ++n)
            {
                ASSERT_EQ (std::memcmp (&s.slotSum[n], &plainSum[n], sizeof (float)), 0)
                    << "trial " << trial << " layout " << layoutB << " slot " << n;
                ASSERT_EQ (s.slotF0[n], plainF0[n]) << "trial " << trial << " layout " << layoutB << " slot " << n;
            }
        }
    }
}

TEST_F (Search, SilentSpectrumKeepsFirstPointsAndFindsNothing)
{
    const std::vector<float> silence (1024, 0.0f);
    FindPitchCandidates (s, silence.data(), 44100, 18, 1.5f);
    EXPECT_EQ (s.slotF0[87], 230.25f);
    EXPECT_EQ (s.slotF0[75], 115.0f);
    EXPECT_EQ (s.slotSum[60], 0.0f);
    EXPECT_EQ (s.slotSum[35], -10000.0f);
    EXPECT_EQ (s.slotF0[89], 0.0f);
    ASSERT_EQ (s.ranking.size(), 64u);
    for (const auto& entry : s.ranking)
        EXPECT_EQ (entry.score, 0.0f);
    EXPECT_TRUE (s.candidates.empty());
    EXPECT_EQ (s.leadingNote, 0);
    EXPECT_EQ (s.unmaskedPeakTotal, 0.0f);
}

TEST_F (Search, BaseRateSelectsBinLayout)
{
    const std::vector<float> silence (1024, 0.0f);
    const std::pair<int, float> cases[] = { { 47801, kBinB }, { 48199, kBinB }, { 48000, kBinB }, { 47800, kBinA },
                                            { 48200, kBinA },  { 44100, kBinA }, { 0, kBinA } };
    for (const auto& [rate, binHz] : cases)
    {
        FindPitchCandidates (s, silence.data(), rate, 18, 1.5f);
        EXPECT_EQ (s.binHz, binHz) << rate;
        EXPECT_EQ (s.slotF0[89], binHz == kBinB ? 231.75f : 0.0f) << rate;
    }
}

TEST_F (Search, KeepsOnly199PeakRegions)
{
    // 255 local maxima, every fourth bin.
    std::vector<float> spectrum (1024, 0.0f);
    for (int b = 2; b < 1022; b += 4)
        spectrum[std::size_t (b)] = 4.0f + float (b % 7);
    FindPitchCandidates (s, spectrum.data(), 44100, 8, 1.5f);
    ASSERT_EQ (s.peaks.size(), 199u);
    ASSERT_EQ (s.peakStart.size(), 199u);
    ASSERT_EQ (s.peakEnd.size(), 199u);
    EXPECT_EQ (s.peaks[198], 2 + 198 * 4);
    EXPECT_EQ (s.peakEnd[198], s.peakStart[198] + 4);
    // Above the last kept region: region 0, unmasked, raised without being divided.
    const int above = s.peakEnd[198] + 2; // a former peak bin
    EXPECT_EQ (s.peakOfBin[above], 0);
    EXPECT_EQ (s.maskedBin[above], 0.0f);
    const double root = std::sqrt (double (spectrum[std::size_t (above)]));
    EXPECT_FLOAT_EQ (s.workSpectrum[above], float (root * std::pow (root, 8)));
    // Inside a kept region the peak is normalised to 1 before sharpening.
    EXPECT_FLOAT_EQ (s.workSpectrum[s.peaks[10]], s.rootSpectrum[s.peaks[10]]);
}

TEST_F (Search, HarmonicAtBin1023CountsInScoresButNotInTheGrid)
{
    // f0 = 93 bins: harmonic 11 lies on bin 1023.
    std::vector<Lobe> lobes;
    for (int k = 1; k <= 11; ++k)
        lobes.push_back ({ 93.0 * k, 100.0 / k });
    const auto spectrum = LobeSpectrum (lobes, 0.5);
    FindPitchCandidates (s, spectrum.data(), 44100, 18, 1.5f);
    const int note = int (std::floor (HzToMidi (93.0f * kBinA) + 0.5f));
    ASSERT_EQ (s.slotF0[note], 93.0f);
    EXPECT_EQ (s.harmonicBin[note][11], 1023);
    EXPECT_EQ (s.harmonicAmp[note][11], s.workSpectrum[1023]);
    float tenHarmonics = 0.0f;
    for (int k = 1; k <= 10; ++k)
        tenHarmonics += s.workSpectrum[s.harmonicBin[note][k]];
    EXPECT_NEAR (s.slotSum[note], tenHarmonics, 1.0e-4f * tenHarmonics);
    EXPECT_GT (s.workSpectrum[1023], 0.01f);
}

TEST_F (Search, NotesWithoutGridPointRankWithZeroScore)
{
    const auto spectrum = LobeSpectrum (Comb (30.37));
    FindPitchCandidates (s, spectrum.data(), 44100, 18, 1.5f);
    for (int note : { 28, 31, 35, 89, 90, 91 })
    {
        EXPECT_EQ (s.noteScore[note], 0.0f) << note;
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ (s.harmonicBin[note][k], 0) << note;
        EXPECT_TRUE (std::any_of (s.ranking.begin(), s.ranking.end(), [note] (const auto& c) { return c.note == note; }));
    }
}

struct CombCase
{
    const char* name;
    std::vector<Lobe> lobes;
    int baseRate;
    int expectedLeading;
    std::vector<int> present;
    std::vector<int> absent;
};

std::ostream& operator<< (std::ostream& os, const CombCase& c) { return os << c.name; }

class HandMadeSpectra : public ::testing::TestWithParam<CombCase>
{
};

TEST_P (HandMadeSpectra, FindTheSoundingNotes)
{
    const auto& c = GetParam();
    auto search = std::make_unique<PitchCandidateSearch>();
    const auto spectrum = LobeSpectrum (c.lobes);
    FindPitchCandidates (*search, spectrum.data(), c.baseRate, 18, 1.5f);
    if (c.expectedLeading >= 0)
    {
        EXPECT_EQ (search->leadingNote, c.expectedLeading);
    }
    for (int note : c.present)
        EXPECT_TRUE (HasCandidate (*search, note)) << note;
    for (int note : c.absent)
        EXPECT_FALSE (HasCandidate (*search, note)) << note;
}

std::vector<Lobe> Joined (std::vector<Lobe> a, const std::vector<Lobe>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// 163.5 Hz = 30.37 bins (layout A) is E3 (52), a little flat.
INSTANTIATE_TEST_SUITE_P (
    Search, HandMadeSpectra,
    ::testing::Values (
        CombCase { "CombAtFractionalFundamental", Comb (30.37), 44100, 52, { 52 }, { 40, 45, 33, 64 } },
        CombCase { "CombIn48kLayout", Comb (163.5 / 5.859375), 48000, 52, { 52 }, { 40, 45, 64 } },
        CombCase { "OctaveGhostWithoutOddHarmonics", Comb (30.37, 22, false), 44100, 64, { 64 }, { 52 } },
        CombCase { "EnergyBetweenHarmonicsIsTheLowerNote", Comb (15.185, 22), 44100, 40, { 40 }, { 52, 59 } },
        // A2 (110 Hz) and E3 (164.8 Hz) share the region of 330 Hz.
        CombCase { "TwoNotesSharingAPeakRegion", Joined (Comb (110.0 / 5.38330078125), Comb (164.81 / 5.38330078125)),
                   44100, -1, { 45, 52 }, { 33, 38, 40 } }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (Search, SharedRegionCarriesTheHigherHarmonicsLimitedAmplitude)
{
    // One broad hump holds harmonics 2 and 3 of f0 = 12 bins (bins 24 and 36).
    std::vector<Lobe> lobes { { 12.0, 50.0 }, { 30.0, 200.0 } };
    for (int k = 4; k <= 11; ++k)
        lobes.push_back ({ 12.0 * k, 30.0 });
    const auto spectrum = LobeSpectrum (lobes, 4.0);
    FindPitchCandidates (s, spectrum.data(), 44100, 8, 1.5f);
    const int note = 36;
    ASSERT_EQ (s.slotF0[note], 12.0f);
    ASSERT_EQ (s.peakOfBin[24], s.peakOfBin[36]);
    EXPECT_EQ (s.peakAmp[note][2], s.limitedAmp[note][3]);
    EXPECT_EQ (s.peakAmp[note][3], s.limitedAmp[note][3]);
    // The region is reached twice by the same note, so the owner map marks it shared.
    int map[kOwnerMapSize];
    BuildOwnerMap (s, &note, 1, map);
    EXPECT_EQ (map[24], -1);
    EXPECT_EQ (map[36], -1);
    EXPECT_EQ (map[12], note);
}

TEST_F (Search, StrongFundamentalPassesTheLimitUnchanged)
{
    std::vector<Lobe> lobes { { 20.0, 400.0 }, { 40.0, 40.0 }, { 60.0, 30.0 } };
    for (int k = 4; k <= 11; ++k)
        lobes.push_back ({ 20.0 * k, 100.0 });
    const auto spectrum = LobeSpectrum (lobes);
    FindPitchCandidates (s, spectrum.data(), 44100, 18, 1.5f);
    const int note = int (std::floor (HzToMidi (20.0f * kBinA) + 0.5f));
    ASSERT_EQ (s.slotF0[note], 20.0f);
    const float a1 = s.harmonicAmp[note][1], a2 = s.harmonicAmp[note][2], a3 = s.harmonicAmp[note][3];
    ASSERT_GT (a1, a2);
    ASSERT_GT (a2, a3);
    EXPECT_EQ (s.limitedAmp[note][1], a1);
    EXPECT_EQ (s.limitedAmp[note][2], a2);
    EXPECT_LE (s.limitedAmp[note][4], std::max (a1, a2));
}

TEST_F (Search, LeadingNoteBelowThresholdIsNoCandidate)
{
    const auto spectrum = LobeSpectrum (Comb (30.37));
    FindPitchCandidates (s, spectrum.data(), 44100, 18, 1.0e9f);
    EXPECT_EQ (s.leadingNote, 52);
    EXPECT_TRUE (s.candidates.empty());
    // The ranking is best first and names every note with its score.
    for (std::size_t i = 1; i < s.ranking.size(); ++i)
        EXPECT_GE (s.ranking[i - 1].score, s.ranking[i].score);
    EXPECT_EQ (s.rankedScore[52], s.noteScore[52]);
}

TEST_F (Search, AboveFloorShareStopsEarly)
{
    const std::vector<float> silence (1024, 0.0f);
    FindPitchCandidates (s, silence.data(), 44100, 18, 1.5f);
    // Hand-set note 60: harmonics 1 and 2 well above the floor, 3..11 below it.
    for (int k = 1; k <= 11; ++k)
    {
        s.harmonicBin[60][k] = 20 * k;
        s.limitedAmp[60][k] = k == 1 ? 1.3f : (k == 2 ? 1.1f : 0.5f);
        s.noiseFloor[20 * k] = 1.0f;
    }
    EXPECT_FLOAT_EQ (AboveFloorShare (s, 60, 1.05f), 2.0f);
    s.limitedAmp[60][1] = 1.15f; // no ratio above 1.2 until the end: share 0
    EXPECT_EQ (AboveFloorShare (s, 60, 1.05f), 0.0f);
}
} // namespace pitch_candidate_search_tests
