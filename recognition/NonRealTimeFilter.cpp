/*
 * Searches for the set of notes sounding together, carrying several scored hypotheses from hop to
 * hop. Step copies the best parents from the current list, marks decaying or dominated notes and
 * has ExpandHypothesis propose successors, which AddPolyHypothesis builds, scores and stores in
 * the other list; then the two lists change roles. A score adds the share of peaks explained in
 * this hop to the parent's score, so a path is judged over time. TakeBest and RestrictTo work on
 * the finished list, and MarkDoubtfulNotes reads the search that Step was given.
 */
#include "recognition/NonRealTimeFilter.h"

#include "recognition/HarmonicTests.h"
#include "recognition/PitchCandidateSearch.h"
#include "recognition/TemporalTracking.h"

#include <algorithm>
#include <cstring>

namespace non_real_time_filter_detail
{
// workSpectrum at bin b, 0 outside the 1024 bins (a harmonic can sit at bin 1023).
inline float Work(const PitchCandidateSearch& s, int b) noexcept
{
    return (b < 0 || b >= PitchCandidateSearch::kBins) ? 0.0f : s.workSpectrum[b];
}

// Whether an interval in semitones is that of harmonic 2..11 over its fundamental, rounded to
// whole notes (12, 19, 24, 28, 31, 34, 36, 38, 40, 42).
inline bool IsHarmonicInterval(int semitones) noexcept
{
    constexpr int intervals[] = {12, 19, 24, 28, 31, 34, 36, 38, 40, 42};
    return std::find(std::begin(intervals), std::end(intervals), semitones) != std::end(intervals);
}

// A note that joins below young notes lying on its harmonics: those notes are confirmed again
// with the joining note beside them, and dropped when that fails. At an onset the upper
// harmonics of a low string often reach a candidate before the string's own fundamental does
// (a short period needs fewer samples); confirmed against nothing, such a harmonic would stay
// in the set as a note of its own once the real note joins under it, since a note is only
// tested against the notes already there. Notes the parent has held for more than nine hops
// keep their place (one hop more than the amplitude ties count as young, which decay a note
// once the new hypothesis is past nine hops).
inline NoteSet ReconfirmHarmonicsAbove(PitchCandidateSearch& s, const NoteHypothesis& parent, NoteSet proposed,
                                       int joining) noexcept
{
    // Example: 40 joins a parent holding 52 at age 3 and 59 at age 20. Both lie on harmonics of 40
    // (intervals 12 and 19), but only 52 is young enough to be a suspect, so 59 stays without a
    // new test.
    NoteSet suspects = 0;
    for (int m = joining + 12; m <= kNoteSetHighest; ++m)
    {
        const int age = parent.age[m - kNoteSetLowest];
        if (NoteSetHas(proposed, m) && IsHarmonicInterval(m - joining) && age >= 1 && age <= 9)
            suspects |= NoteSetBit(m);
    }
    // Each suspect is confirmed, lowest first, beside the notes already kept: the joining note,
    // the notes that are not suspects, and the suspects confirmed before it.
    NoteSet kept = proposed & ~suspects;
    for (int m = joining + 12; m <= kNoteSetHighest; ++m)
        if (NoteSetHas(suspects, m) && ConfirmNote(s, m, kept, false))
            kept |= NoteSetBit(m);
    return kept;
}

} // namespace non_real_time_filter_detail

void AddPolyHypothesis(HypothesisList& F, const TemporalTracking& tracking, int t, NoteSet P, NoteSet S,
                       const NoteHypothesis& H, PitchCandidateSearch& search, bool ties, int struck) noexcept
{
    if (F.count >= HypothesisList::kCapacity)
        return;
    const int e = F.count;
    NoteHypothesis& N = F.hypotheses[e];
    MakeHypothesis(N, t, P, S, 0.0, H.age);
    // A re-struck note restarts at age 3 instead of carrying on from the parent's age; 0 means no
    // note was re-struck.
    if (struck > 0)
        N.age[struck - kNoteSetLowest] = 3;

    int L[6];
    const int count = NoteSetList(S, L, 6);
    int attributedBin[92][12];
    float amp[92][12];
    float raw[92][12];
    EstimateSetAmplitudes(search, S, attributedBin, amp);
    std::memcpy(raw, amp, sizeof(raw));

    TieHarmonicsToPredecessor(N, H, L, count, amp, ties);

    // Balance by the strongest harmonic of each note.
    if (count > 0)
    {
        int weakest = 0;
        float smallest = 0.0f, largest = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            float peak = 0.0f;
            for (int k = 0; k < 11; ++k)
                peak = std::max(peak, N.harmonics[i][k]);
            if (i == 0 || peak < smallest)
            {
                smallest = peak;
                weakest = i;
            }
            if (i == 0 || peak > largest)
                largest = peak;
        }
        // Peaks of 3.0 and 0.4 drop the weaker note (3.0 > 2.4), 3.0 and 0.6 keep both. The
        // smaller set starts over, so its amplitudes are estimated without the dropped note, and
        // it reuses this scratch entry because count has not grown. The recursion ends at one note
        // at the latest, whose smallest and largest peaks are equal.
        if (largest > 6.0f * smallest)
        {
            AddPolyHypothesis(F, tracking, t, P, S & ~NoteSetBit(L[weakest]), H, search, ties, 0);
            return;
        }
    }

    const float level = search.unmaskedPeakTotal > 0.0f ? search.unmaskedPeakTotal : 0.01f;
    const float hopScore = level > 0.00001f ? ExplainedPeakTotal(search, L, count, amp) / level : 0.0f;
    N.score = static_cast<double>(hopScore) + H.score;

    NoteHypothesis* stored = StoreBestOfSet(F.hypotheses, F.count);
    if (stored == nullptr)
        return;

    // A variant with a re-struck note must not split again; this bounds the recursion.
    if (struck != 0 || !ties)
        return;

    const int youngestAge = YoungestAge(*stored);
    if (youngestAge < 2 || count == 0)
        return;
    // A tied sum well below the untied one means the note is louder than its predecessor lets it
    // be. With 0.6 tied against 1.0 untied, a single note counts as possibly re-struck (0.6 <
    // 0.7), a note in a chord does not (0.6 >= 0.5).
    const float C = NoteSetCount(S) == 1 ? 0.7f : 0.5f;
    for (int i = 0; i < count; ++i)
    {
        const int m = L[i];
        float a = 0.0f, r = 0.0f;
        for (int k = 1; k <= 11; ++k)
            if (attributedBin[m][k] != 0)
            {
                a += amp[m][k];
                r += raw[m][k];
            }
        // The variant is offered with the same set S, so it competes with the hypothesis just
        // stored for that set's one place. Passing true to ConfirmNote skips its shortcut, its
        // evidence gate and its inside-interval case.
        if (a < C * r && tracking.RecentSteadyRise(m) && ConfirmNote(search, m, S & ~NoteSetBit(m), true))
            AddPolyHypothesis(F, tracking, t, P, S, H, search, true, m);
    }
}

NonRealTimeFilter::NonRealTimeFilter(const TemporalTracking& owner, const StringTuning& stringTuning) noexcept
    : tracking(owner), tuning(stringTuning)
{
    HypothesisList& list = lists[current];
    MakeHypothesis(list.hypotheses[0], 0, 0, 0, 1.0, nullptr);
    list.count = 1;
}

int NonRealTimeFilter::SelectParents(PitchCandidateSearch& s, int ageLimit,
                                     NoteHypothesis (&parents)[kMaxParents]) const noexcept
{
    const HypothesisList& list = lists[current];
    int order[HypothesisList::kCapacity];
    int qualified = 0;
    for (int i = 0; i < list.count; ++i)
        if (list.hypotheses[i].YoungNotesConfirmed(s, ageLimit))
            order[qualified++] = i;
    std::sort(order, order + qualified,
              [&](int a, int b) { return list.hypotheses[a].score > list.hypotheses[b].score; });
    const int kept = std::min(qualified, static_cast<int>(kMaxParents));
    // Scores of 5, 4 and 3 become 3.5, 2.5 and 1.5. A lone path that gains 0.8 per hop settles
    // near 1.6, because half of its score is taken off before each gain.
    float smallest = 0.0f;
    for (int i = 0; i < kept; ++i)
    {
        parents[i] = list.hypotheses[order[i]];
        const float score = static_cast<float>(parents[i].score);
        if (i == 0 || score < smallest)
            smallest = score;
    }
    // Scores stay bounded while their differences carry over.
    if (kept > 0 && smallest > 0.0f)
        for (int i = 0; i < kept; ++i)
            parents[i].score -= 0.5f * smallest;
    return kept;
}

void NonRealTimeFilter::Step(PitchCandidateSearch& s, const float* R, const PitchCandidate* candidates,
                             int candidateCount, int maxNotes, float noveltyPeak) noexcept
{
    search = &s;
    HypothesisList& next = lists[1 - current];
    next.count = 0;

    NoteHypothesis parents[kMaxParents];
    const int parentCount = SelectParents(s, youngAgeLimit, parents);

    auto total = [&](int n) { return (n < kNoteSetLowest || n > kNoteSetHighest) ? 0.0f : s.harmonicTotal[n]; };
    // With neighbourFactor 2 and totals of 0.4, 1.0 and 0.6 for notes 50 to 52, note 50 is marked
    // (0.4 < 0.5) and 52 is not.
    NoteSet X = 0;
    for (int n = kNoteSetLowest; n <= kNoteSetHighest; ++n)
        if (R[n] < 0.3f || total(n) < total(n - 1) / neighbourFactor || total(n) < total(n + 1) / neighbourFactor)
            X |= NoteSetBit(n);

    // Parents come best first, so when the list fills up the weaker parents are the ones that lose
    // successors.
    for (int i = 0; i < parentCount; ++i)
        ExpandHypothesis(next, s, parents[i], X, candidates, std::min(candidateCount, 8), maxNotes, noveltyPeak);

    current = 1 - current;
    hopCounter += 1;
}

void NonRealTimeFilter::ExpandHypothesis(HypothesisList& F, PitchCandidateSearch& s, const NoteHypothesis& H,
                                         NoteSet X, const PitchCandidate* candidates, int candidateCount,
                                         int maxNotes, float noveltyPeak) noexcept
{
    const NoteSet d = H.notes;
    const int t = hopCounter;
    AddPolyHypothesis(F, tracking, t, d, 0, H, s, amplitudeTies, 0);

    const NoteSet h = d & ~X;
    if (NoteSetCount(h) <= 1 || tuning.CanPlayNotes(h))
        AddPolyHypothesis(F, tracking, t, d, h, H, s, amplitudeTies, 0);

    if (NoteSetCount(d) == 1)
    {
        const int p = NoteSetLowestNote(d);
        const int first = s.ranking.empty() ? -1 : s.ranking[0].note;
        // The slide swaps p for its semitone neighbour without ConfirmNote; instead that neighbour
        // must be the search's leading note or first in its ranking.
        for (int q : {p + 1, p - 1})
            if (q >= kNoteSetLowest && q <= kNoteSetHighest && !NoteSetHas(X, q)
                && (q == s.leadingNote || q == first))
                AddPolyHypothesis(F, tracking, t, d, NoteSetBit(q), H, s, amplitudeTies, 0);
    }

    // Decaying notes still count towards the size: with maxNotes 4 and four held notes, one of
    // them decaying, no candidate can join this parent.
    const int size = NoteSetCount(d);
    if (size >= maxNotes)
        return;
    for (int c = 0; c < candidateCount; ++c)
    {
        const int n = candidates[c].note;
        if (NoteSetHas(d, n))
            continue;
        // With at most one held note, its semitone neighbour gets in without the novelty test.
        // Otherwise the novelty needed falls with the size: 0.002 from silence, 0.001 beside one
        // note, 0.0005 beside three.
        const bool neighbour = size <= 1 && (NoteSetHas(d, n - 1) || NoteSetHas(d, n + 1));
        if (!neighbour && !(noveltyPeak > 0.002f / static_cast<float>(size + 1)))
            continue;
        if (NoteSetHas(X, n))
            continue;
        const NoteSet w = (d | NoteSetBit(n)) & ~X;
        if (NoteSetCount(w) >= 2 && !tuning.CanPlayNotes(w))
            continue;
        if (ConfirmNote(s, n, w & ~NoteSetBit(n), false))
        {
            // Held semitone neighbours of n give way to it, but only after they took part in its
            // confirmation. With d = {50}, n = 51 and neither in X, the context is {50} and the
            // proposed set {51}.
            const NoteSet proposed = w & ~NoteSetBit(n - 1) & ~NoteSetBit(n + 1);
            AddPolyHypothesis(F, tracking, t, d, non_real_time_filter_detail::ReconfirmHarmonicsAbove(s, H, proposed, n),
                              H, s, amplitudeTies, 0);
        }
    }
}

NoteSet NonRealTimeFilter::TakeBest(std::uint8_t* ages) const noexcept
{
    const HypothesisList& list = lists[current];
    int best = 0;
    for (int i = 1; i < list.count; ++i)
        if (list.hypotheses[i].score > list.hypotheses[best].score)
            best = i;
    const NoteHypothesis& h = list.hypotheses[best];
    for (int i = 0; i < 64; ++i)
        ages[kNoteSetLowest + i] = h.age[i];
    return h.notes;
}

void NonRealTimeFilter::RestrictTo(NoteSet set) noexcept
{
    HypothesisList& list = lists[current];
    for (int i = 0; i < list.count; ++i)
        list.hypotheses[i].Restrict(set);
}

void NonRealTimeFilter::MarkDoubtfulNotes(NoteSet O, NoteSet previous, int* holdOff, bool single) const noexcept
{
    if (search == nullptr)
        return;
    const PitchCandidateSearch& s = *search;
    using non_real_time_filter_detail::Work;
    int fresh[6];
    const int freshCount = NoteSetList(O & ~previous, fresh, 6);
    auto hold = [&](int n, int c) { holdOff[n] = std::max(holdOff[n], c); };

    if (freshCount > 0 && ExplainedShare(s, O) < 0.75f)
        for (int i = 0; i < freshCount; ++i)
            hold(fresh[i], 1);

    for (int i = 0; i < freshCount; ++i)
    {
        const int n = fresh[i];
        // Six regular harmonics and two unexplained dips give 6 / (2 * 2) = 1.5 and hold the note;
        // without unexplained dips the ratio is infinite or NaN and passes.
        if (HarmonicDipRatio(s, n, O) < 1.75f)
            hold(n, 1);

        // Slope share: each harmonic should sit on a local top of the work spectrum.
        int good = 0, bad = 0;
        for (int k = 1; k <= 11; ++k)
        {
            const int b = s.harmonicBin[n][k];
            if (b == 0)
                break;
            const float w0 = Work(s, b), wm1 = Work(s, b - 1), wm2 = Work(s, b - 2);
            const float wp1 = Work(s, b + 1), wp2 = Work(s, b + 2);
            // top holds when b lies in a run of three bins that does not rise towards higher
            // frequencies: b to b + 2, b - 1 to b + 1, or b - 2 to b.
            const bool top = (w0 >= wp1 && (wm1 >= w0 || wp1 >= wp2)) || (wm1 >= w0 && wm2 >= wm1);
            if (s.maskedBin[b] == 0.0f && top)
                ++good;
            else
                ++bad;
        }
        if (good + bad > 0 && static_cast<float>(good) / static_cast<float>(good + bad) < 0.499f)
            hold(n, 1);

        if (!single)
        {
            // Peak-neighbour share: the harmonics should stand above the neighbouring peaks.
            const int peakCount = static_cast<int>(s.peaks.size());
            int wins = 0, losses = 0;
            for (int k = 1; k <= 11; ++k)
            {
                const int b = s.harmonicBin[n][k];
                if (b == 0)
                    break;
                const int q = s.peakOfBin[b];
                if (q + 1 < peakCount)
                    (s.rootSpectrum[b] > s.rootSpectrum[s.peaks[q + 1]] ? wins : losses) += 1;
                if (q > 0 && q - 1 < peakCount)
                    (s.rootSpectrum[b] > s.rootSpectrum[s.peaks[q - 1]] ? wins : losses) += 1;
            }
            // The note needs more than 45 % wins: 8 of 20 gives 0.8 and a hold of 2, 10 of 20
            // gives 1.0 and passes.
            if (wins + losses > 0 && 2.0f * static_cast<float>(wins) / static_cast<float>(wins + losses) <= 0.9f)
                hold(n, 2);
        }

        // Floor test: the harmonics must stand clearly above the noise floor.
        int passes = 0, fails = 0;
        float e = 0.0f;
        bool accepted = false;
        for (int k = 1; k <= 11; ++k)
        {
            const int b = s.harmonicBin[n][k];
            if (b == 0)
                break;
            const float f = s.limitedAmp[n][k];
            const float g = s.noiseFloor[b];
            if (g > 0.0f)
            {
                const float x = f / g;
                (x > 1.33f ? passes : fails) += 1;
                e = std::max(e, x);
            }
            else
                (f > 0.0f ? passes : fails) += 1;
            // Stops early once the low harmonics suffice, so weak high ones cannot undo it. The
            // halving is an integer division: 2 passes and no fail accept (1 > 0), 3 passes and 1
            // fail do not (1 > 1).
            if (e > 1.2f && passes >= 2 && passes / 2 > fails)
            {
                accepted = true;
                break;
            }
        }
        // Testing e first also covers a note without harmonics, where e is 0 and the share would
        // be 0 / 0.
        if (!accepted && (e <= 1.2f || 2.0f * static_cast<float>(passes) / static_cast<float>(passes + fails) <= 0.9f))
            hold(n, 1);
    }
}
