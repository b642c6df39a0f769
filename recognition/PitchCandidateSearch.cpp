/*
 * Ranks the MIDI notes 28 to 91 for one hop's amplitude spectrum and picks the accepted ones.
 * FindPitchCandidates is the entry: it resets the record, prepares the spectra and the region map,
 * runs a harmonic-sum kernel that sets slotSum and slotF0, then measures, scores and ranks the
 * notes. The order is fixed, because the later stages read arrays of the shared record that
 * earlier ones filled. CheckCandidate gives the yes or no on a ranked note.
 */
#include "recognition/PitchCandidateSearch.h"

#include "framework/DedoridFrame.h"
#include "framework/MusicHelpers.h"
#include "recognition/HarmonicTests.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pitch_candidate_search_detail
{
constexpr int kLowestNote = 28;
constexpr int kHighestNote = 91;
constexpr int kKeptRegions = 199;
constexpr int kRankedNotes = kHighestNote - kLowestNote + 1;
constexpr int kMostCandidates = 11;

// Descending score; an undefined score sorts last so the ordering stays strict and weak.
inline bool ScoresBefore (const PitchCandidate& a, const PitchCandidate& b) noexcept
{
    const float sa = std::isnan (a.score) ? -INFINITY : a.score;
    const float sb = std::isnan (b.score) ? -INFINITY : b.score;
    return sa > sb;
}

// Steps 2 to 7 of the search: root spectrum, noise floor, peak regions, masking and the
// sharpened work spectrum.
void PrepareSpectra (PitchCandidateSearch& s, const float* spectrum, int exponent) noexcept
{
    constexpr int n = PitchCandidateSearch::kBins;
    for (int i = 0; i < n; ++i)
        s.rootSpectrum[i] = std::sqrt (spectrum[i]);

    float a19[n], a70[n], a150[n];
    MovingAverage (s.rootSpectrum, n, 19, a19);
    MovingAverage (s.rootSpectrum, n, 70, a70);
    MovingAverage (s.rootSpectrum, n, 150, a150);
    for (int i = 0; i < n; ++i)
    {
        // The weights add up to 1, which keeps the floor on rootSpectrum's scale: averages of 0.4,
        // 0.2 and 0.2 give 0.2 + 0.05 + 0.05 = 0.3.
        float floorValue = 0.5f * a19[i];
        floorValue += 0.25f * a70[i];
        floorValue += 0.25f * a150[i];
        s.noiseFloor[i] = floorValue;
    }

    // Peak regions tile the spectrum from the first region's start to the top; at most 199
    // are kept (the lists have room for every peak, so nothing grows here).
    s.peaks.clear();
    s.peakStart.clear();
    s.peakEnd.clear();
    FindPeaks (s.rootSpectrum, n, s.peakStart, s.peaks);
    AppendDistinct (s.peakStart, n, s.peakEnd);
    if (s.peaks.size() >= 200)
    {
        s.peaks.resize (kKeptRegions);
        s.peakStart.resize (kKeptRegions);
        s.peakEnd.resize (kKeptRegions);
    }
    const int regions = int (s.peaks.size());

    // 0 is also the index of the first region, so bins outside every kept region count as region 0
    // wherever this map is read.
    std::fill (s.peakOfBin, s.peakOfBin + n, 0);
    for (int r = 0; r < regions; ++r)
        for (int b = s.peakStart[std::size_t (r)]; b < s.peakEnd[std::size_t (r)]; ++b)
            s.peakOfBin[b] = r;

    std::fill (s.maskedBin, s.maskedBin + n, 0.0f);
    for (int d = 0; d < regions; ++d)
    {
        const int bd = s.peaks[std::size_t (d)];
        const float height = s.rootSpectrum[bd];
        for (int e : { d + 1, d - 1, d + 2, d - 2 })
        {
            const bool qualifies = e > d ? e < regions : e >= 1;
            if (! qualifies)
                continue;
            const int be = s.peaks[std::size_t (e)];
            // A peak hides a neighbour lying under 4 * height / distance: height 1.0 at 10 bins
            // gives 0.4, so a neighbour of 0.3 is masked over its whole region and one of 0.5 is
            // not.
            if (4.0f * height / float (std::abs (be - bd)) > s.rootSpectrum[be])
                std::fill (s.maskedBin + s.peakStart[std::size_t (e)], s.maskedBin + s.peakEnd[std::size_t (e)], 1.0f);
        }
    }

    std::memcpy (s.workSpectrum, s.rootSpectrum, sizeof (s.workSpectrum));
    for (int r = 0; r < regions; ++r)
    {
        const int first = s.peakStart[std::size_t (r)], end = s.peakEnd[std::size_t (r)];
        float largest = 0.0f;
        for (int b = first; b < end; ++b)
            largest = std::max (largest, s.workSpectrum[b]);
        for (int b = first; b < end; ++b)
            s.workSpectrum[b] /= largest;
    }
    // A region's largest bin has ratio 1 and keeps its root value, while its flanks shrink: root
    // 0.8 at ratio 0.5 with exponent 8 becomes 0.8 / 256, about 0.003.
    for (int i = 0; i < n; ++i)
        s.workSpectrum[i] = float (double (s.rootSpectrum[i]) * std::pow (double (s.workSpectrum[i]), exponent));
}

// Step 10: harmonic bins, amplitudes, limits and peak attribution of every note.
void MeasureNotes (PitchCandidateSearch& s) noexcept
{
    // Reset leaves these four tables alone and the loop skips notes without a positive slotSum, so
    // the last hop's amplitudes would otherwise survive.
    std::memset (s.harmonicBin, 0, sizeof (s.harmonicBin));
    std::memset (s.harmonicAmp, 0, sizeof (s.harmonicAmp));
    std::memset (s.limitedAmp, 0, sizeof (s.limitedAmp));
    std::memset (s.peakAmp, 0, sizeof (s.peakAmp));
    const float* w = s.workSpectrum;
    for (int note = kLowestNote; note <= kHighestNote; ++note)
    {
        const float f = s.slotF0[note];
        int* bins = s.harmonicBin[note];
        for (int k = 1; k <= 11; ++k)
        {
            // Rounds to the nearest bin: f = 20.3 and k = 3 give 60.9, so bin 61. With f = 100, k
            // = 11 falls at 1100, past the top bin 1023, and is marked absent.
            const int b = int (std::floor (float (k) * f + 0.5f));
            bins[k] = b <= PitchCandidateSearch::kBins - 1 ? b : 0;
        }
        if (! (s.slotSum[note] > 0.0f))
            continue;

        float* amp = s.harmonicAmp[note];
        float* limited = s.limitedAmp[note];
        for (int k = 1; k <= 11; ++k)
            if (bins[k] != 0)
                amp[k] = w[bins[k]];
        const float a1 = amp[1], a2 = amp[2], a3 = amp[3];
        const float triple[3] = { w[bins[1]], w[bins[2]], w[bins[3]] };
        // With a1 = 0.9, a2 = 0.2 and a3 = 0.5 the limit is min (0.9, 0.5) = 0.5, so a fourth
        // harmonic of 0.7 counts as 0.5 and a lone strong upper harmonic adds little.
        const float limit = std::min (std::max (a1, a2), MedianOfN (triple, 3));
        for (int k = 1; k <= 11; ++k)
            if (bins[k] != 0)
                limited[k] = std::min (limit, amp[k]);
        // A fundamental above both next harmonics is exempt from the limit and gets its 0.9 back
        // in that case; the second harmonic is exempt too only if it beats the third.
        if (a1 > a2 && a1 > a3)
        {
            limited[1] = a1;
            if (a2 > a3)
                limited[2] = a2;
        }

        float value[PitchCandidateSearch::kPeakRegions] = {};
        // Harmonics that share a region overwrite each other, the highest k last, and all of them
        // then read that one value: 0.5 followed by 0.3 gives both 0.3.
        for (int k = 1; k <= 11; ++k)
            if (bins[k] != 0)
                value[s.peakOfBin[bins[k]]] = limited[k];
        for (int k = 1; k <= 11; ++k)
            if (bins[k] != 0)
                s.peakAmp[note][k] = value[s.peakOfBin[bins[k]]];
    }
}

// Step 11: the score of each note, accumulated per peak region and summed in region order.
void ScoreNotes (PitchCandidateSearch& s) noexcept
{
    for (int note = 0; note < PitchCandidateSearch::kNotes; ++note)
        s.noteScore[note] = 0.0f;
    for (int note = kLowestNote; note <= kHighestNote; ++note)
    {
        if (! (s.slotSum[note] > 0.0f))
            continue;
        float regionTotal[PitchCandidateSearch::kPeakRegions] = {};
        for (int k = 1; k <= 11; ++k)
        {
            const int b = s.harmonicBin[note][k];
            // The fundamental is positive here, so the bins rise with k and the first absent
            // harmonic means the rest are absent too.
            if (b == 0)
                break;
            regionTotal[s.peakOfBin[b]] += s.peakAmp[note][k];
        }
        float score = 0.0f;
        for (float t : regionTotal)
            score += t;
        s.noteScore[note] = score;
    }
}

// Steps 12 and 13: the ranking, the leading note and the candidates.
void RankNotes (PitchCandidateSearch& s, float threshold) noexcept
{
    PitchCandidate pairs[kRankedNotes];
    for (int i = 0; i < kRankedNotes; ++i)
        pairs[i] = { s.noteScore[kLowestNote + i], kLowestNote + i };
    std::sort (pairs, pairs + kRankedNotes, ScoresBefore);
    for (const auto& pair : pairs)
        if (pair.score >= 0.0f)
        {
            s.ranking.push_back (pair);
            s.rankedScore[pair.note] = pair.score;
        }
    if (s.ranking.empty())
        s.ranking.push_back ({ 0.0f, 40 });

    const int walked = std::min (kMostCandidates, int (s.ranking.size()));
    for (int r = 0; r < walked; ++r)
    {
        const PitchCandidate entry = s.ranking[std::size_t (r)];
        const int n = entry.note;
        const double weight = 0.7 + 0.3 * double (n - 40) / 47.0;
        // Counts the harmonics up to 5000 Hz, at most 11, to make up for those a high note lacks:
        // at 880 Hz there are 5, so the score is scaled by 11 / 5 = 2.2.
        const int harmonics = std::min (11, int (5000.0 / MidiToHz (double (n))));
        const double normalised = (11.0 / double (harmonics)) * (double (entry.score) * weight);
        const bool aboveThreshold = normalised >= double (threshold);
        // Among the first three ranks, the first note to pass the check leads even below the
        // threshold, but joins the candidates only if it reaches it. A leadingNote of 0 means none
        // yet, as ranked notes start at 28.
        if (r <= 2 && s.leadingNote == 0)
        {
            if (CheckCandidate (s, n, 1.0f))
            {
                s.leadingNote = n;
                if (aboveThreshold)
                    s.candidates.push_back (entry);
            }
        }
        else if (aboveThreshold && CheckCandidate (s, n, 1.0f))
            s.candidates.push_back (entry);
    }
}
} // namespace pitch_candidate_search_detail

PitchCandidateSearch::PitchCandidateSearch()
{
    ranking.reserve (64);
    candidates.reserve (64);
    peaks.reserve (kListRoom);
    peakStart.reserve (kListRoom);
    peakEnd.reserve (kListRoom);
    Reset();
}

void PitchCandidateSearch::Reset() noexcept
{
    binHz = 0.0f;
    leadingNote = 0;
    unmaskedPeakTotal = 0.0f;
    std::fill (std::begin (rankedScore), std::end (rankedScore), 0.0f);
    std::fill (std::begin (harmonicTotal), std::end (harmonicTotal), 0.0f);
    std::fill (std::begin (noteEvidence), std::end (noteEvidence), 0.0f);
    ranking.clear();
    candidates.clear();
    peaks.clear();
    peakStart.clear();
    peakEnd.clear();
}

float* FindPitchCandidates (PitchCandidateSearch& s, const float* spectrum, int baseRate, int exponent,
                            float threshold) noexcept
{
    using namespace pitch_candidate_search_detail;
    s.Reset(); // a new record for every hop, whatever the caller left in it
    // The remembered verdicts hold for one spectrum only and must be gone before RankNotes runs
    // the tests.
    std::memset (s.testMemo, 0, sizeof (s.testMemo));

    PrepareSpectra (s, spectrum, exponent);

    // Rates less than 200 Hz from 48000 take layout B; everything else, including 0, takes layout
    // A. The bin width is the rate over 8192: 48000 / 8192 = 5.859375.
    if (std::abs (baseRate - 48000) < 200)
    {
        s.binHz = 5.859375f;
        HarmonicSumKernelB (s, s.workSpectrum);
    }
    else
    {
        s.binHz = 5.38330078125f;
        HarmonicSumKernelA (s, s.workSpectrum);
    }

    MeasureNotes (s);
    ScoreNotes (s);
    RankNotes (s, threshold);

    for (int note = kLowestNote; note <= kHighestNote; ++note)
    {
        float total = 0.0f;
        // Absent harmonics index bin 0, which adds nothing because the input's bin 0 must be 0.
        for (int k = 1; k <= 11; ++k)
            total += s.workSpectrum[s.harmonicBin[note][k]];
        s.harmonicTotal[note] = total;
    }

    float regionTop[PitchCandidateSearch::kPeakRegions] = {};
    for (int b = 0; b < PitchCandidateSearch::kBins; ++b)
        if (s.maskedBin[b] == 0.0f)
            regionTop[s.peakOfBin[b]] = std::max (regionTop[s.peakOfBin[b]], s.workSpectrum[b]);
    float total = 0.0f;
    for (float t : regionTop)
        total += t;
    s.unmaskedPeakTotal = total;
    return s.workSpectrum;
}

// tolerance moves only the three ratio tests against lower notes; the other limits are fixed. The
// comparisons are phrased so that a NaN from a test rejects the note.
bool CheckCandidate (const PitchCandidateSearch& s, int note, float tolerance) noexcept
{
    if (! (AboveFloorShare (s, note, 1.05f) > 0.7f))
        return false;
    if (! (FifthBelowRatio (s, note) > tolerance) || ! (OctaveBelowRatio (s, note) > tolerance)
        || ! (TwelfthBelowRatio (s, note) > tolerance))
        return false;
    if (! (LowHarmonicShape (s, note) >= 0.5f))
        return false;
    return OctaveShadowRatio (s, note) > 0.9f;
}
