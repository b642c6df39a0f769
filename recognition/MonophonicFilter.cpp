/*
 * Follows a single note from hop to hop through a ring of hypothesis frames. Step clears the next
 * frame, picks the best hypothesis of the newest one, works out which notes no longer hold up and
 * lets ExpandHypothesis offer successors to the cleared frame. Only then does that frame become
 * the newest, so TakeBest called after Step reads the result of that hop.
 */
#include "recognition/MonophonicFilter.h"

#include "recognition/HarmonicTests.h"
#include "recognition/PitchCandidateSearch.h"

MonophonicFilter::MonophonicFilter() noexcept
{
    // Every frame starts with one silent hypothesis, so the first Step finds a parent to continue.
    for (auto& frame : frames)
    {
        frame.count = 1;
        MakeHypothesis(frame.hypotheses[0], 0, 0, 0, 1.0, nullptr);
    }
}

void MonophonicFilter::Step(PitchCandidateSearch& hopSearch, const float* R, bool belowThreshold) noexcept
{
    search = &hopSearch;
    const int next = (newest + 1) % kFrameCount;
    HypothesisFrame& F = frames[next];
    for (auto& h : F.hypotheses)
        h = NoteHypothesis{};
    F.count = 0;
    for (auto& s : F.candidateScore)
        s = 0.0f;
    for (const auto& entry : hopSearch.ranking)
        if (entry.note >= kNoteSetLowest && entry.note <= kNoteSetHighest)
            F.candidateScore[entry.note - kNoteSetLowest] = entry.score;

    // Only the best hypothesis of the previous hop is continued (ties: the first).
    const HypothesisFrame& P = frames[newest];
    int best = 0;
    for (int i = 1; i < P.count; ++i)
        if (P.hypotheses[i].score > P.hypotheses[best].score)
            best = i;
    const NoteHypothesis& H = P.hypotheses[best];

    // Notes that decayed below 40 % within 11 hops or are dominated by a semitone neighbour.
    const float* total = hopSearch.harmonicTotal;
    NoteSet M = 0;
    for (int n = kNoteSetLowest; n <= kNoteSetHighest; ++n)
    {
        // Note 91 has no upper neighbour to read; 0 means it cannot be dominated from above.
        const float above = n < kNoteSetHighest ? total[n + 1] : 0.0f;
        if (R[n] < 0.4f || total[n] < 0.5f * above || total[n] < 0.5f * total[n - 1])
            M |= NoteSetBit(n);
    }

    ExpandHypothesis(F, H, hopSearch, M, belowThreshold);
    // Advanced last, because H still refers to the frame that newest selected.
    newest = next;
    hopCounter += 1;
}

void MonophonicFilter::ExpandHypothesis(HypothesisFrame& F, const NoteHypothesis& H, PitchCandidateSearch& s,
                                        NoteSet M, bool belowThreshold) noexcept
{
    const int t = hopCounter;
    const NoteSet held = H.notes;
    AddHypothesis(F, t, held, 0, H, s, belowThreshold, 0);
    AddHypothesis(F, t, held, held & ~M, H, s, belowThreshold, 0);
    if (belowThreshold || s.ranking.empty())
        return;
    const int f = s.ranking[0].note;
    // Confirmed against an empty context, because the new note replaces the held set instead of
    // joining it.
    if (ConfirmNote(s, f, 0, false))
        AddHypothesis(F, t, held, NoteSetBit(f) & ~M, H, s, false, 0);
}

NoteSet MonophonicFilter::TakeBest(std::uint8_t* ages) const noexcept
{
    const HypothesisFrame& F = frames[newest];
    int best = 0;
    for (int i = 1; i < F.count; ++i)
        if (F.hypotheses[i].score > F.hypotheses[best].score)
            best = i;
    const NoteHypothesis& h = F.hypotheses[best];
    for (int i = 0; i < 64; ++i)
        ages[kNoteSetLowest + i] = h.age[i];
    return h.notes;
}
