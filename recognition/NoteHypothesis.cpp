/*
 * Grows paths of note sets from hop to hop and keeps the best-scoring hypothesis per set.
 * AddHypothesis drives the work in the frame's first uncounted slot: it carries ages over from the
 * predecessor, estimates each note's harmonic amplitudes from the spectrum, ties them to the
 * predecessor's, and adds the peaks they explain to the path score. Only then does StoreBestOfSet
 * count the slot or copy it over an entry with the same notes. The order matters, because tying
 * reads the new ages and scoring reads the tied amplitudes.
 */
#include "recognition/NoteHypothesis.h"

#include "recognition/HarmonicTests.h"
#include "recognition/PitchCandidateSearch.h"

#include <algorithm>
#include <cstring>

namespace note_hypothesis_detail
{
inline int AgeIndex(int note) noexcept
{
    return note - kNoteSetLowest;
}

// Position of note among the members of set (the number of members below it).
inline int MemberIndex(NoteSet set, int note) noexcept
{
    const int bit = note - kNoteSetLowest;
    // The mask keeps only the bits below the note: for bit 3 it is 7, so bits 0 to 2 are counted.
    return NoteSetCount(set & ((NoteSet{1} << bit) - 1));
}
} // namespace note_hypothesis_detail

bool NoteHypothesis::HoldAmplitudes(int note, float (&row)[12]) const noexcept
{
    if (note < kNoteSetLowest || !NoteSetHas(notes, note))
        return false;
    const int b = note_hypothesis_detail::MemberIndex(notes, note);
    // Only the first six members have a harmonic row; a higher index would read past the array.
    if (b >= 6)
        return false;
    for (int k = 1; k <= 11; ++k)
        row[k] = std::max(row[k], harmonics[b][k - 1]);
    return true;
}

bool NoteHypothesis::DecayAmplitudes(int note, float (&row)[12]) const noexcept
{
    if (note < kNoteSetLowest || !NoteSetHas(notes, note))
        return false;
    const int b = note_hypothesis_detail::MemberIndex(notes, note);
    if (b >= 6)
        return false;
    // Taking the minimum means an old note can fall or stay level but not grow, so a jump in the
    // measured level shows up as a gap that AddHypothesis looks for.
    for (int k = 1; k <= 11; ++k)
        row[k] = std::min(row[k], harmonics[b][k - 1]);
    return true;
}

void NoteHypothesis::Restrict(NoteSet keep) noexcept
{
    int members[6];
    const int count = NoteSetList(notes, members, 6);
    int kept = 0;
    // Rows are packed in place. kept never exceeds i, so a move cannot overwrite a row still to be
    // read. Keeping the first and third of three members copies row 2 to row 1 and then clears row
    // 2.
    for (int i = 0; i < count; ++i)
        if (NoteSetHas(keep, members[i]))
        {
            if (kept != i)
                std::memcpy(harmonics[kept], harmonics[i], sizeof(harmonics[kept]));
            ++kept;
        }
    for (int i = kept; i < 6; ++i)
        std::memset(harmonics[i], 0, sizeof(harmonics[i]));
    // The set is narrowed only after the rows have moved, since their old positions follow from
    // the old membership.
    notes &= keep;
    for (int i = 0; i < 64; ++i)
        if (((notes >> i) & 1) == 0)
            age[i] = 0;
}

bool NoteHypothesis::YoungNotesConfirmed(PitchCandidateSearch& search, int limit) const noexcept
{
    NoteSet rest = notes;
    while (rest != 0)
    {
        const int n = NoteSetLowestNote(rest);
        // Clears the lowest set bit, so the loop visits each member once, in ascending order; an
        // empty set passes.
        rest &= rest - 1;
        if (age[n - kNoteSetLowest] <= limit && !ConfirmNote(search, n, notes & ~NoteSetBit(n), false))
            return false;
    }
    return true;
}

void MakeHypothesis(NoteHypothesis& h, int hopIndex, NoteSet predecessorSet, NoteSet notes, double score,
                    const std::uint8_t* predecessorAges) noexcept
{
    h.hopIndex = hopIndex;
    h.previousNotes = predecessorSet;
    h.notes = notes;
    h.score = score;
    // Ages are cleared before predecessorAges is read, so that pointer must not refer to h itself.
    // The harmonics are left as they were and need TieHarmonicsToPredecessor afterwards.
    std::memset(h.age, 0, sizeof(h.age));
    if (predecessorAges == nullptr)
        return;
    if (NoteSetCount(predecessorSet) == 1 && NoteSetCount(notes) == 1)
    {
        const int p = NoteSetLowestNote(predecessorSet);
        const int n = NoteSetLowestNote(notes);
        // Without this case the slid note would count as new: note 60 at age 7 moving to 61 gets
        // age 8 here, but the loop below would look up 61 in the predecessor and give 1.
        if (n == p - 1 || n == p + 1)
        {
            // A single note sliding by a semitone stays the same note.
            h.age[n - kNoteSetLowest] =
                static_cast<std::uint8_t>(std::min<int>(predecessorAges[p - kNoteSetLowest], 254) + 1);
            return;
        }
    }
    // Capping at 254 before adding one stops an age of 255 from wrapping to 0, the value that
    // marks a non-member.
    for (int i = 0; i < 64; ++i)
        if ((notes >> i) & 1)
            h.age[i] = static_cast<std::uint8_t>(std::min<int>(predecessorAges[i], 254) + 1);
}

void EstimateSetAmplitudes(const PitchCandidateSearch& search, NoteSet notes, HarmonicBinTable& bins,
                           HarmonicAmpTable& amplitudes) noexcept
{
    const float* root = search.rootSpectrum;
    // The six highest notes, highest first: higher notes claim their peak regions first.
    int list[6];
    int count = 0;
    for (NoteSet rest = notes; rest != 0 && count < 6;)
    {
        const int n = NoteSetHighestNote(rest);
        list[count++] = n;
        rest &= ~NoteSetBit(n);
    }

    float level[1024] = {};
    int owner[1024] = {};
    for (int n = 28; n <= 91; ++n)
        for (int k = 0; k < 12; ++k)
        {
            bins[n][k] = 0;
            amplitudes[n][k] = 0.0f;
        }

    const int regionCount = static_cast<int>(search.peakStart.size());
    for (int i = 0; i < count; ++i)
    {
        const int n = list[i];
        for (int k = 1; k <= 11; ++k)
        {
            const int b = search.harmonicBin[n][k];
            // A bin already claimed needs a clearly stronger peak to change hands: against a
            // recorded level of 1.0, a bin at 1.5 wins (1.05) and one at 1.4 does not (0.98).
            if (b == 0 || !(0.7f * root[b] > level[b]))
                continue;
            const int region = search.peakOfBin[b];
            if (region >= regionCount)
                continue; // no peak regions at all (silent spectrum)
            for (int j = search.peakStart[region]; j < search.peakEnd[region]; ++j)
            {
                // Each claim raises the level over the whole region, but only odd harmonics take
                // ownership. An even harmonic can therefore block later claims without owning the
                // region.
                level[j] = std::min(root[b], root[j]);
                if (k % 2 == 1)
                    owner[j] = n;
            }
        }
    }

    for (int i = 0; i < count; ++i)
    {
        const int n = list[i];
        const int* hb = search.harmonicBin[n];
        // The fundamental keeps its bin even when another note owns the region, which gives the
        // lines below a starting point.
        bins[n][1] = hb[1];
        for (int k = 2; k <= 11; ++k)
            bins[n][k] = (hb[k] != 0 && owner[hb[k]] == n) ? hb[k] : 0;

        // Ceiling: owned harmonics keep their level, the others at most the straight line
        // between owned neighbours (harmonic 11 anchored at 0.01 unless owned itself).
        float v[12] = {};
        for (int j = 1; j <= 11 && hb[j] != 0; ++j)
        {
            if (j >= 2 && owner[hb[j]] != n)
                continue;
            // Resets an owned harmonic to its own level, discarding any higher line drawn across
            // it from an earlier harmonic.
            const float c = root[bins[n][j]];
            v[j] = c;
            for (int m = j + 1; m <= 11 && hb[m] != 0; ++m)
            {
                float anchor;
                if (m == 11)
                    anchor = 0.01f;
                else if (owner[hb[m]] == n)
                    anchor = root[bins[n][m]];
                else
                    continue;
                v[m] = anchor;
                // With harmonic 1 at 1.0 and harmonic 4 at 0.4, harmonics 2 and 3 get 0.8 and 0.6.
                // Where several lines cross a harmonic, the highest counts.
                for (int x = j + 1; x < m; ++x)
                    v[x] = std::max(v[x], c + static_cast<float>(x - j) * (anchor - c) / static_cast<float>(m - j));
            }
        }
        // The ceiling never lifts an amplitude above the measured bin: a ceiling of 0.8 over a bin
        // at 0.5 gives 0.5.
        for (int k = 0; k <= 11; ++k)
            amplitudes[n][k] = std::min(root[hb[k]], v[k]);
    }
}

void TieHarmonicsToPredecessor(NoteHypothesis& N, const NoteHypothesis& H, const int* L, int count,
                               HarmonicAmpTable& amp, bool allowDecay) noexcept
{
    for (auto& row : N.harmonics)
        for (float& v : row)
            v = 0.0f;
    // L must list the members in ascending order, because HoldAmplitudes and DecayAmplitudes later
    // find a note's row by its rank in the set. A note the predecessor lacks, such as one that has
    // just slid, keeps its estimate.
    for (int i = 0; i < count; ++i)
    {
        const int m = L[i];
        if (allowDecay && N.age[m - kNoteSetLowest] > 9)
            H.DecayAmplitudes(m, amp[m]);
        else
            H.HoldAmplitudes(m, amp[m]);
        // amp was changed in place by the tie, so the caller's later scoring uses the same values
        // as these rows.
        for (int k = 1; k <= 11; ++k)
            N.harmonics[i][k - 1] = amp[m][k];
    }
}

float ExplainedPeakTotal(const PitchCandidateSearch& search, const int* L, int count,
                         const HarmonicAmpTable& amp) noexcept
{
    float M[kPeakMapSize] = {};
    for (int i = 0; i < count; ++i)
    {
        const int m = L[i];
        for (int k = 1; k <= 11; ++k)
        {
            const int b = search.harmonicBin[m][k];
            // A missing harmonic ends the note's series, whereas a masked bin below skips just
            // that harmonic.
            if (b == 0)
                break;
            if (search.maskedBin[b] > 0.0f)
                continue;
            const float v = std::min(std::min(search.limitedAmp[m][k], search.workSpectrum[b]), amp[m][k]);
            float& slot = M[search.peakOfBin[b]];
            // A peak shared by notes counts once: contributions of 0.5 and 0.3 in one region add
            // 0.5, not 0.8.
            slot = std::max(slot, v);
        }
    }
    float explained = 0.0f;
    for (float v : M)
        explained += v;
    return explained;
}

NoteHypothesis* StoreBestOfSet(NoteHypothesis* hypotheses, std::int32_t& count) noexcept
{
    NoteHypothesis& N = hypotheses[count];
    for (int i = 0; i < count; ++i)
    {
        if (hypotheses[i].notes != N.notes)
            continue;
        // On equal scores the earlier entry stays. Whenever the set is already present, count is
        // unchanged and the scratch slot is free for reuse.
        if (N.score > hypotheses[i].score)
        {
            hypotheses[i] = N;
            return &hypotheses[i];
        }
        return nullptr;
    }
    count += 1;
    return &N;
}

int YoungestAge(const NoteHypothesis& h) noexcept
{
    int youngest = 0;
    for (int i = 0; i < 64; ++i)
        if (h.age[i] != 0 && (youngest == 0 || h.age[i] < youngest))
            youngest = h.age[i];
    return youngest;
}

NoteHypothesis* AddHypothesis(HypothesisFrame& F, int t, NoteSet P, NoteSet S, const NoteHypothesis& H,
                              PitchCandidateSearch& search, bool noSplit, int struck) noexcept
{
    if (F.count >= HypothesisFrame::kCapacity)
        return nullptr;
    const int e = F.count;
    NoteHypothesis& N = F.hypotheses[e];
    MakeHypothesis(N, t, P, S, 0.0, H.age);
    // An age of 3 puts the struck note back in the holding branch of the tie, so its louder
    // amplitudes are no longer cut to the decaying path.
    if (struck > 0)
        N.age[struck - kNoteSetLowest] = 3;

    int L[6];
    const int count = NoteSetList(S, L, 6);
    int attributedBin[92][12];
    float amp[92][12];
    float raw[92][12];
    EstimateSetAmplitudes(search, S, attributedBin, amp);
    // The tie overwrites amp, so the measured amplitudes are saved for the re-strike test.
    std::memcpy(raw, amp, sizeof(raw));

    TieHarmonicsToPredecessor(N, H, L, count, amp, true);

    // Balance: a note with less than a fifth of the strongest note's energy is dropped.
    if (count > 0)
    {
        int weakest = 0;
        float smallest = 0.0f, largest = 0.0f;
        for (int i = 0; i < count; ++i)
        {
            float energy = 0.0f;
            for (int k = 0; k < 11; ++k)
                energy += N.harmonics[i][k];
            if (i == 0 || energy < smallest)
            {
                smallest = energy;
                weakest = i;
            }
            if (i == 0 || energy > largest)
                largest = energy;
        }
        // Energies of 1.0 and 0.15 drop the weaker note, as 1.0 exceeds 0.75. Nothing has been
        // counted yet, so the call rebuilds the same slot with one note fewer, and the struck mark
        // is not passed on.
        if (largest > 5.0f * smallest)
            return AddHypothesis(F, t, P, S & ~NoteSetBit(L[weakest]), H, search, noSplit, 0);
    }

    const float level = search.unmaskedPeakTotal > 0.0f ? search.unmaskedPeakTotal : 0.01f;
    const float hopScore = level > 0.00001f ? ExplainedPeakTotal(search, L, count, amp) : 0.0f;
    N.score = static_cast<double>(hopScore) + H.score;

    NoteHypothesis* stored = StoreBestOfSet(F.hypotheses, F.count);
    if (stored == nullptr)
        return nullptr;

    if (struck != 0 || noSplit)
        return stored;

    // Re-strike split: an older note whose measured amplitude is more than twice what its path
    // allows, and which is confirmed against the other notes, may count as struck again.
    const int youngestAge = YoungestAge(*stored);
    // An age of 1 marks a note that is new in this hop, and 0 an empty set; neither is split.
    if (youngestAge < 2)
        return stored;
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
        // Holding only raises amplitudes, so just notes in the decaying branch, older than 9 hops,
        // can pass: measured 1.0 against tied 0.4 does, since 0.5 exceeds 0.4. The variant has the
        // same set, so it replaces the stored entry only with a higher score, and it needs a free
        // slot to be built in.
        if (0.5f * r > a && ConfirmNote(search, m, S & ~NoteSetBit(m), false))
            AddHypothesis(F, t, P, S, H, search, false, m);
    }
    return stored;
}
