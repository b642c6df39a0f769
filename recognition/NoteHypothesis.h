#pragma once

#include "livetracks/NoteSet.h"

#include <cstdint>

struct PitchCandidateSearch;

// Per-note tables of one hop, indexed by MIDI note 0..91 and harmonic 0..11 (1..11 used).
using HarmonicBinTable = int[92][12];
using HarmonicAmpTable = float[92][12];

// One candidate note set of a hop with its path score, per-note ages and the harmonic
// amplitudes of its (six lowest) notes after they were tied to the predecessor. A plain value.
struct NoteHypothesis
{
    std::int32_t hopIndex = 0;
    NoteSet previousNotes = 0;   // set of the predecessor hypothesis
    NoteSet notes = 0;
    double score = 0.0;          // predecessor's score plus this hop's explained peaks
    std::uint8_t age[64] = {};   // per note 28..91: consecutive hops in the path, at most 255
    float harmonics[6][11] = {}; // per member (ascending, six lowest): harmonics 1..11

    // [worker] Raises row[1..11] to this hypothesis' amplitudes of note (or lowers them, for
    // DecayAmplitudes). False and no change when note is not among its first six notes.
    bool HoldAmplitudes(int note, float (&row)[12]) const noexcept;
    bool DecayAmplitudes(int note, float (&row)[12]) const noexcept;

    // [worker] Keeps only the members in keep. The score and the ages of the kept notes stay;
    // each kept note keeps its own harmonic row (rows move down to its new position), and the
    // dropped notes' ages and rows are cleared, as for any non-member.
    void Restrict(NoteSet keep) noexcept;

    // [worker] Every member at most `limit` hops old is confirmed again against the others.
    bool YoungNotesConfirmed(PitchCandidateSearch& search, int limit) const noexcept;
};

// The hypotheses of one hop of the monophonic filter.
struct HypothesisFrame
{
    static constexpr int kCapacity = 6;
    NoteHypothesis hypotheses[kCapacity];
    std::int32_t count = 0;
    float candidateScore[64] = {}; // per note 28..91, the hop's candidate score
};

// [worker] Fills every field but the harmonics. predecessorAges (64 entries, or null) carry
// over: members get the predecessor age + 1 (capped at 255), a single note sliding by one
// semitone keeps its age + 1, non-members 0.
void MakeHypothesis(NoteHypothesis& hypothesis, int hopIndex, NoteSet predecessorSet, NoteSet notes,
                    double score, const std::uint8_t* predecessorAges) noexcept;

// [worker] Amplitudes of harmonics 1..11 of the six highest notes of the set, each harmonic
// held to its owned peak region or the straight line between owned neighbours, and the bins
// attributed to each note. Rows 28..91 of both tables are rewritten.
void EstimateSetAmplitudes(const PitchCandidateSearch& search, NoteSet notes, HarmonicBinTable& bins,
                           HarmonicAmpTable& amplitudes) noexcept;

// [worker] Sets the hypothesis's harmonics: rows 0..count-1 from the estimated amplitudes of the
// listed notes, each tied to the predecessor (held, or decayed once the note is older than 9
// hops and decay is allowed); the other rows zero.
void TieHarmonicsToPredecessor(NoteHypothesis& hypothesis, const NoteHypothesis& predecessor, const int* notes,
                               int count, HarmonicAmpTable& amplitudes, bool allowDecay) noexcept;

// [worker] The explained peaks of the listed notes: per peak region the largest of
// min(limited amplitude, work spectrum, amplitude) over the notes' present, unmasked harmonics,
// summed over the regions.
float ExplainedPeakTotal(const PitchCandidateSearch& search, const int* notes, int count,
                         const HarmonicAmpTable& amplitudes) noexcept;

// [worker] One hypothesis per set: the scratch entry hypotheses[count] replaces the first valid
// entry with the same notes when it scores strictly higher, or is counted when no entry has
// them. Returns the stored entry, or null when the scratch entry did not beat its twin.
NoteHypothesis* StoreBestOfSet(NoteHypothesis* hypotheses, std::int32_t& count) noexcept;

// [worker] The least non-zero age of the hypothesis's notes, 0 when none.
int YoungestAge(const NoteHypothesis& hypothesis) noexcept;

// [worker] Offers set S (continuing predecessor H, whose notes are P) to frame F for hop t:
// ties amplitudes to H, drops a note far weaker than the others, scores the explained peaks and
// keeps one hypothesis per set; unless noSplit or a struck note is given, also offers a variant
// in which a note whose amplitude jumped counts as struck again. Returns the stored entry, or
// null when the frame is full or the set did not beat the stored one. No allocation.
NoteHypothesis* AddHypothesis(HypothesisFrame& frame, int hopIndex, NoteSet predecessorSet, NoteSet notes,
                              const NoteHypothesis& predecessor, PitchCandidateSearch& search, bool noSplit,
                              int struck) noexcept;
