/*
 * Decides whether a note is sounding, from the spectrum, peaks and harmonic bins that one hop's
 * search holds. ConfirmNote is the main path: it places the note relative to the context set, then
 * runs energy gates, the shape test, subharmonic checks, the residual over higher notes and a
 * comparison with the semitone neighbours, giving up at the first failure. The helpers share two
 * kinds of local map, one with the amplitude explained per peak and one with the owner of each
 * bin. Results of the shape test are kept in the search's testMemo.
 */
#include "recognition/HarmonicTests.h"

#include "recognition/PitchCandidateSearch.h"

#include <algorithm>
#include <cmath>

namespace note_confirmation_detail
{
constexpr int kListedNotes = 6;     // notes a set contributes to tests
constexpr int kOwnerMapNotes = 12;  // notes a set contributes to owner maps

inline float SumOfMap (const float* map) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < kPeakMapSize; ++i)
        sum += map[i];
    return sum;
}

// Raises the map to the peak amplitudes of one note's unmasked present harmonics.
inline void ApplyNote (const PitchCandidateSearch& s, int note, float* map) noexcept
{
    // Notes below the range occur when an interval is subtracted, for example 40 - 19 = 21; they
    // leave the map as it is.
    if (note < kNoteSetLowest || note > kNoteSetHighest)
        return;
    for (int k = 1; k <= 11; ++k)
    {
        const int bin = s.harmonicBin[note][k];
        if (bin == 0)
            break;
        if (s.maskedBin[bin] > 0.0f)
            continue;
        float& entry = map[s.peakOfBin[bin]];
        // The maximum, not a sum, so harmonics of several notes that fall on one peak count it
        // once.
        entry = std::max (entry, s.peakAmp[note][k]);
    }
}

// Neighbour value of harmonic k for the dip tests: A[b10] for k = 11, min(A[b2], A[b3]) for
// k = 1, else min(A[b(k−1)], A[b(k+1)]); absent harmonics read bin 0.
inline float DipNeighbour (const PitchCandidateSearch& s, int note, int k) noexcept
{
    const int* b = s.harmonicBin[note];
    const float* a = s.workSpectrum;
    if (k >= 11)
        return a[b[10]];
    if (k <= 1)
        return std::min (a[b[2]], a[b[3]]);
    return std::min (a[b[k - 1]], a[b[k + 1]]);
}

inline bool IsCandidate (const PitchCandidateSearch& s, int note) noexcept
{
    for (const auto& c : s.candidates)
        if (c.note == note)
            return true;
    return false;
}
} // namespace note_confirmation_detail

// Adds to what map already holds, so a caller that wants this set alone clears it first. Of a
// larger set only six notes count.
void ExplainedPeakMap (const PitchCandidateSearch& s, NoteSet set, float* map) noexcept
{
    int notes[note_confirmation_detail::kListedNotes];
    const int count = NoteSetList (set, notes, note_confirmation_detail::kListedNotes);
    for (int i = 0; i < count; ++i)
        note_confirmation_detail::ApplyNote (s, notes[i], map);
}

// Measures what the note explains beyond the note that lies interval semitones lower. Both go into
// the same map: 2.0 from the lower note and 2.3 with both gives 0.15. When the lower note explains
// nothing, or lies below the range, the result is 1.
float ExplainedGainOverLower (const PitchCandidateSearch& s, int note, int interval) noexcept
{
    using namespace note_confirmation_detail;
    float map[kPeakMapSize] = {};
    ApplyNote (s, note - interval, map);
    const float s0 = SumOfMap (map);
    if (s0 <= 0.0f)
        return 1.0f;
    ApplyNote (s, note, map);
    const float s1 = SumOfMap (map);
    return (s1 - s0) / s0;
}

// Compares the amplitude the set explains with the work spectrum at the same peaks. Peaks the set
// does not reach stay out of the total, so they do not lower the share: 0.8 explained of 1.0 gives
// 0.8.
float ExplainedShare (const PitchCandidateSearch& s, NoteSet set) noexcept
{
    float map[kPeakMapSize] = {};
    ExplainedPeakMap (s, set, map);
    const float e = note_confirmation_detail::SumOfMap (map);
    float t = 0.0f;
    for (std::size_t j = 0; j < s.peaks.size() && j < std::size_t (kPeakMapSize); ++j)
    {
        const int p = s.peaks[j];
        if (! (s.maskedBin[p] > 0.0f) && map[j] > 0.0f)
            t += s.workSpectrum[p];
    }
    if (t == 0.0f)
        return e > 0.0f ? 1.0f : 0.0f;
    return e / t;
}

int NearestHarmonicDistance (const PitchCandidateSearch& s, int note, int bin) noexcept
{
    int best = 1024;
    for (int k = 1; k <= 11; ++k)
    {
        const int h = s.harmonicBin[note][k];
        if (h != 0)
            best = std::min (best, std::abs (bin - h));
    }
    return best;
}

// Counts harmonics below half of their neighbour value as dips, unless another note of the set has
// a harmonic fewer than 10 bins away. Seven regular harmonics and one unexplained dip give 7 / 2 =
// 3.5. Without unexplained dips the division gives infinity, or NaN when nothing was counted, so
// the caller's comparison decides what that means.
float HarmonicDipRatio (const PitchCandidateSearch& s, int note, NoteSet set) noexcept
{
    using namespace note_confirmation_detail;
    int notes[kListedNotes];
    const int count = NoteSetList (set, notes, kListedNotes);
    int regular = 0, unexplained = 0;
    for (int k = 1; k <= 11; ++k)
    {
        const int bin = s.harmonicBin[note][k];
        if (bin == 0)
            continue;
        if (! (DipNeighbour (s, note, k) > 2.0f * s.workSpectrum[bin]))
        {
            ++regular;
            continue;
        }
        bool explained = false;
        for (int i = 0; i < count && ! explained; ++i)
            explained = notes[i] != note && NearestHarmonicDistance (s, notes[i], bin) < 10;
        if (! explained)
            ++unexplained;
    }
    return float (regular) / (2.0f * float (unexplained));
}

bool CheckHarmonicShape (const PitchCandidateSearch& s, int n, bool isTopNote, bool isInsideInterval) noexcept
{
    if (LowHarmonicShape (s, n) < 0.5f)
        return false;
    if (! (AboveFloorShare (s, n, 1.0f) > 0.7f))
        return false;
    if (! (OctaveShadowRatio (s, n) > 0.9f))
        return false;

    float o[6], t[6];
    for (int b = 1; b <= 5; ++b)
    {
        o[b] = OctaveCombRatio (s, n, b);
        t[b] = TwelfthCombRatio (s, n, b);
    }
    float scratch[5];
    std::copy (o + 1, o + 6, scratch);
    const float om = MedianOfRatios (scratch, 5);
    std::copy (t + 1, t + 6, scratch);
    const float tm = MedianOfRatios (scratch, 5);
    // The product catches a row of ratios that each just pass: five times 1.03 gives 1.16 and
    // fails 1.2, five times 1.04 gives 1.22.
    const float po = o[1] * o[2] * o[3] * o[4] * o[5];
    const float pt = t[1] * t[2] * t[3] * t[4] * t[5];

    // From here a value fails only when it is below its threshold (NaN passes).
    if (isTopNote)
    {
        if (o[2] < 1.03f || o[1] < 1.02f || om < 1.0f || tm < 1.0f || t[2] < 1.05f)
            return false;
        if (po < 1.2f || t[1] < 1.05f || pt < 1.2f)
            return false;
        // A top note must add something that a note a fifth, an octave or a twelfth lower would
        // not already explain.
        if (ExplainedGainOverLower (s, n, 7) < 0.1f || ExplainedGainOverLower (s, n, 12) < 0.15f
            || ExplainedGainOverLower (s, n, 19) < 0.15f)
            return false;
        if (SemitoneBelowRatio (s, n) < 1.1f || SemitoneAboveRatio (s, n) < 1.1f)
            return false;
        return ! (FifthBelowRatio (s, n) < 1.2f || OctaveBelowRatio (s, n) < 1.2f || TwelfthBelowRatio (s, n) < 1.2f);
    }
    if (isInsideInterval)
    {
        if (om < 0.95f || tm < 0.95f)
            return false;
    }
    else
    {
        if (o[2] < 1.02f || o[1] < 1.01f || om < 0.95f || tm < 0.95f || t[2] < 1.03f)
            return false;
        if (po < 1.2f || t[1] < 1.03f || pt < 1.2f)
            return false;
    }
    return ! (FifthBelowRatio (s, n) < 1.1f || OctaveBelowRatio (s, n) < 1.1f || TwelfthBelowRatio (s, n) < 1.1f);
}

// Marks the whole peak region around each harmonic: 0 is free, a note number is the sole owner and
// -1 a region claimed more than once. If the second harmonic of 40 and the first of 52 fall on one
// peak, that region ends up as -1.
void BuildOwnerMap (const PitchCandidateSearch& s, const int* notes, int count, int* ownerMap) noexcept
{
    std::fill (ownerMap, ownerMap + kOwnerMapSize, 0);
    count = std::min (count, note_confirmation_detail::kOwnerMapNotes);
    for (int i = 0; i < count; ++i)
    {
        const int note = notes[i];
        if (note < 0 || note >= PitchCandidateSearch::kNotes)
            continue;
        for (int k = 1; k <= 11; ++k)
        {
            const int b = s.harmonicBin[note][k];
            if (b == 0)
                continue;
            const int region = s.peakOfBin[b];
            int low = b, high = b;
            while (low > 0 && s.peakOfBin[low - 1] == region)
                --low;
            while (high < kOwnerMapSize - 1 && s.peakOfBin[high + 1] == region)
                ++high;
            const int owner = ownerMap[b] == 0 ? note : -1;
            std::fill (ownerMap + low, ownerMap + high + 1, owner);
        }
    }
}

float UnclaimedHarmonicSum (const PitchCandidateSearch& s, int note, const int* ownerMap) noexcept
{
    if (s.harmonicBin[note][1] == 0)
        return 0.0f;
    float sum = 0.0f;
    for (int k = 1; k <= 11; ++k)
    {
        const int b = s.harmonicBin[note][k];
        if (b == 0)
            break;
        if (ownerMap == nullptr || ownerMap[b] == 0)
            sum += s.harmonicAmp[note][k];
    }
    return sum;
}

// The note must collect more harmonic amplitude than either semitone neighbour that is a
// candidate; a tie loses. Notes in the set are summed in full, since the map would hide their own
// bins; others count only where the set claims nothing. Testing 51 against {50}, note 50 is summed
// in full and 51 only outside 50's regions.
bool BeatsNeighbourNotes (const PitchCandidateSearch& s, int note, NoteSet set) noexcept
{
    using namespace note_confirmation_detail;
    int notes[kOwnerMapNotes];
    const int count = NoteSetList (set, notes, kOwnerMapNotes);
    int map[kOwnerMapSize];
    BuildOwnerMap (s, notes, count, map);
    if (! IsCandidate (s, note))
        return false;
    const float x = UnclaimedHarmonicSum (s, note, NoteSetHas (set, note) ? nullptr : map);
    if (! (x > 0.0f))
        return false;
    for (int neighbour : { note - 1, note + 1 })
    {
        if (! IsCandidate (s, neighbour))
            continue;
        const float y = UnclaimedHarmonicSum (s, neighbour, NoteSetHas (set, neighbour) ? nullptr : map);
        if (y >= x)
            return false;
    }
    return true;
}

// Finds the largest excess of the note over what the set explains at the same peak, relative to
// the set's strongest peak. An excess of 0.4 against 0.8 gives 0.5. An empty set leaves nothing to
// compare with and gives 1.
float ResidualOverSet (const PitchCandidateSearch& s, NoteSet set, int note) noexcept
{
    if (set == 0)
        return 1.0f;
    float map[kPeakMapSize] = {};
    ExplainedPeakMap (s, set, map);
    float c = 0.0f;
    for (float v : map)
        c = std::max (c, v);
    float d = 0.0f;
    for (int k = 1; k <= 11; ++k)
    {
        const int bin = s.harmonicBin[note][k];
        if (bin == 0)
            break;
        if (s.maskedBin[bin] > 0.0f)
            continue;
        d = std::max (d, s.peakAmp[note][k] - map[s.peakOfBin[bin]]);
    }
    return d / c;
}

bool ConfirmNote (PitchCandidateSearch& s, int n, NoteSet context, bool unconditional) noexcept
{
    using namespace note_confirmation_detail;
    int listed[kListedNotes];
    const int count = NoteSetList (context, listed, kListedNotes);
    const float level = s.unmaskedPeakTotal > 0.0f ? s.unmaskedPeakTotal : 0.01f;

    // 1. A clear winner of the ranking on its own needs no further test.
    if (context == 0 && ! unconditional && s.ranking.size() >= 2 && s.ranking[0].note == n
        && s.ranking[0].score > 1.5f * s.ranking[1].score && s.noteScore[n] / level > 0.2f)
        return true;

    // 2. Evidence gate.
    if (! unconditional && s.noteEvidence[n] < 0.05f)
        return false;

    // 3. n inside an interval of at most an octave spanned by two context notes.
    bool isInsideInterval = false;
    if (! unconditional && count >= 2)
        for (int i = 0; i < count && ! isInsideInterval; ++i)
        {
            // For n = 50 and m = 43, the upper note must be 54 or 55: at least four semitones
            // above n and at most an octave above m.
            const int m = listed[i];
            if (m < n - 8 || m > n - 4)
                continue;
            for (int j = 0; j < count && ! isInsideInterval; ++j)
                isInsideInterval = listed[j] >= n + 4 && listed[j] <= m + 12;
        }

    // 4. Context class.
    const bool isTopNote = context == 0 || NoteSetHighestNote (context) < n;

    // 5. n must hold a fair share of the context notes' harmonic energy.
    if (context != 0 && ! isInsideInterval)
    {
        int least = listed[0], greatest = listed[0];
        for (int i = 1; i < count; ++i)
        {
            if (s.harmonicTotal[listed[i]] < s.harmonicTotal[least])
                least = listed[i];
            if (s.harmonicTotal[listed[i]] > s.harmonicTotal[greatest])
                greatest = listed[i];
        }
        // Context totals of 1.0 and 2.0 demand at least 0.66 of n: 0.45 from the weakest, 0.66
        // from the strongest.
        if (0.45f * s.harmonicTotal[least] > s.harmonicTotal[n] || 0.33f * s.harmonicTotal[greatest] > s.harmonicTotal[n])
            return false;
    }

    // 6. The shape test, once per note and context class in a hop.
    const int row = isTopNote ? 1 : (isInsideInterval ? 2 : 0);
    // 0 means untested, 1 passed and -1 failed. The shape test knows the context only by its
    // class, so contexts of one class can share the result; it holds for one hop's spectrum, and
    // the entries have to be 0 again before the next.
    if (s.testMemo[row][n] == 0)
        s.testMemo[row][n] = CheckHarmonicShape (s, n, isTopNote, isInsideInterval) ? 1 : -1;
    if (s.testMemo[row][n] < 0)
        return false;

    // 7. Subharmonic prominence over the bins n owns beside the context; ghost intervals.
    if (! isInsideInterval)
    {
        int owners[kOwnerMapNotes];
        const int ownerCount = NoteSetList (context | NoteSetBit (n), owners, kOwnerMapNotes);
        int map[kOwnerMapSize];
        BuildOwnerMap (s, owners, ownerCount, map);
        const float u = SubharmonicProminence (s, n, map);
        if (isTopNote)
        {
            if (u < 1.1f)
                return false;
            if (NoteSetHas (context, n - 1) && SemitoneBelowRatio (s, n) < 1.4f)
                return false;
            if (NoteSetHas (context, n + 1) && SemitoneAboveRatio (s, n) < 1.4f)
                return false;
            // 35, 40 and 47 are the lowest notes whose fifth, octave or twelfth below still lies
            // in the note range, which starts at 28.
            if (n >= 35 && NoteSetHas (context, n - 7) && FifthBelowRatio (s, n) < 1.33f)
                return false;
            if (n >= 40 && NoteSetHas (context, n - 12) && OctaveBelowRatio (s, n) < 1.33f)
                return false;
            if (n >= 47 && NoteSetHas (context, n - 19) && TwelfthBelowRatio (s, n) < 1.33f)
                return false;
        }
        else if (u < 1.05f)
            return false;
    }

    // 8. Residual over the context notes above n, unless the context is only n's semitone
    // neighbours.
    const NoteSet neighbours = NoteSetBit (n - 1) | NoteSetBit (n + 1);
    const bool onlyNeighbours = (context & neighbours) != 0 && (context & ~neighbours) == 0;
    if (! onlyNeighbours)
    {
        // Keeps the context notes higher than n: for n = 60 the mask clears 28 to 60. If none
        // remain, ResidualOverSet returns 1 and this step passes.
        const NoteSet above = n >= kNoteSetHighest ? NoteSet { 0 } : context & ~((NoteSetBit (n) << 1) - 1);
        if (ResidualOverSet (s, above, n) < 0.33f)
            return false;
    }

    // 9.
    return BeatsNeighbourNotes (s, n, context);
}

// --- Further members ---------------------------------------------------------------------------

bool HarmonicDip (const PitchCandidateSearch& s, int note, int harmonic, float factor) noexcept
{
    const int k = std::clamp (harmonic, 1, 11);
    return note_confirmation_detail::DipNeighbour (s, note, k) > factor * s.workSpectrum[s.harmonicBin[note][k]];
}

// Relative gain from adding the note to what the set explains. s0 is the divisor, so the set must
// explain some peak for the result to be finite.
float ExplainedGainOverSet (const PitchCandidateSearch& s, int note, NoteSet set) noexcept
{
    float map[kPeakMapSize] = {};
    ExplainedPeakMap (s, set, map);
    const float s0 = note_confirmation_detail::SumOfMap (map);
    note_confirmation_detail::ApplyNote (s, note, map);
    const float s1 = note_confirmation_detail::SumOfMap (map);
    return (s1 - s0) / s0;
}

// Weighs the note against set notes at most seven semitones away, over the bins the map gives to
// the note alone. own grows once per near note, which keeps the sums comparable: with 0.6 of its
// own and near notes at 0.2 and 0.1, the result is 1.2 / 0.3 = 4. The value 10 stands for no
// competition.
float NeighbourNoteShare (const PitchCandidateSearch& s, int note, NoteSet set, const int* ownerMap) noexcept
{
    using namespace note_confirmation_detail;
    int notes[kListedNotes];
    const int count = NoteSetList (set, notes, kListedNotes);
    if (count == 0)
        return 10.0f;
    float own = 0.0f, other = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        const int v = notes[i];
        if (std::abs (v - note) > 7)
            continue;
        for (int k = 1; k <= 11; ++k)
        {
            const int b = s.harmonicBin[note][k];
            if (b == 0)
                break;
            if (ownerMap[b] != note)
                continue;
            own += s.limitedAmp[note][k];
            other += s.limitedAmp[v][k];
        }
    }
    return other == 0.0f ? 10.0f : own / other;
}
