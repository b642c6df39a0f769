#pragma once

#include "livetracks/NoteSet.h"
#include "livetracks/StringTuning.h"
#include "recognition/NoteHypothesis.h"

#include <cstdint>

struct PitchCandidate;
struct PitchCandidateSearch;
class TemporalTracking;

// Up to 25 competing hypotheses of the polyphonic recognizer; the entry at index count is
// scratch for the hypothesis being built.
struct HypothesisList
{
    static constexpr int kCapacity = 25;
    NoteHypothesis hypotheses[kCapacity];
    std::int32_t count = 0;
};

// [worker] Offers set S (continuing parent H, whose notes are P) to list F: ties amplitudes to
// H when ties is set, drops a note whose strongest harmonic is under a sixth of the strongest
// note's, scores the explained peaks relative to the hop's peak level, keeps one hypothesis
// per set and may split off a variant with a re-struck note. No allocation.
void AddPolyHypothesis(HypothesisList& F, const TemporalTracking& tracking, int hopIndex, NoteSet predecessorSet,
                       NoteSet notes, const NoteHypothesis& parent, PitchCandidateSearch& search, bool ties,
                       int struck) noexcept;

// The hypothesis search of the polyphonic recognizer: each hop keeps the best parents whose
// young notes still hold, lets each propose successors (silence, itself without decaying notes,
// a semitone slide of a single note, itself plus each confirmed candidate) and replaces the
// list. Runs on the analysis thread; all storage is fixed, nothing is allocated per hop.
class NonRealTimeFilter
{
public:
    static constexpr int kMaxParents = 6;

    NonRealTimeFilter(const TemporalTracking& tracking, const StringTuning& tuning) noexcept;
    virtual ~NonRealTimeFilter() = default;
    NonRealTimeFilter(const NonRealTimeFilter&) = delete;
    NonRealTimeFilter& operator=(const NonRealTimeFilter&) = delete;

    // [worker] Builds the next list. decayRatio per MIDI note 0..91; candidates: the first
    // (at most eight) entries of the search's candidates; noveltyPeak: the largest recent
    // novelty value.
    void Step(PitchCandidateSearch& search, const float* decayRatio, const PitchCandidate* candidates,
              int candidateCount, int maxNotes, float noveltyPeak) noexcept;

    // [worker] The best hypothesis (first on ties): its set, and its ages at ages[28..91].
    NoteSet TakeBest(std::uint8_t* ages) const noexcept;

    // [worker] Copies of the hypotheses whose young notes are confirmed, best first, at most
    // six, each score lowered by half the smallest kept score when that is positive. Returns
    // the number written.
    int SelectParents(PitchCandidateSearch& search, int ageLimit, NoteHypothesis (&parents)[kMaxParents]) const noexcept;

    // [worker] Proposes the successors of parent H to newList.
    void ExpandHypothesis(HypothesisList& newList, PitchCandidateSearch& search, const NoteHypothesis& H,
                          NoteSet decaying, const PitchCandidate* candidates, int candidateCount, int maxNotes,
                          float noveltyPeak) noexcept;

    // [worker] Every hypothesis keeps only the notes of set (scores and the kept notes' ages
    // unchanged; see NoteHypothesis::Restrict).
    void RestrictTo(NoteSet set) noexcept;

    // [worker] Holds back doubtful new notes of O (notes not in previous, the six lowest) by
    // raising their hold-off counters (per MIDI note 0..91). single: O is one note continuing
    // the previous set (skips the peak-neighbour test). Reads the search of the last Step.
    void MarkDoubtfulNotes(NoteSet O, NoteSet previous, int* holdOff, bool single) const noexcept;

    const HypothesisList& List() const noexcept { return lists[current]; }
    HypothesisList& List() noexcept { return lists[current]; }
    int HopCounter() const noexcept { return hopCounter; }

private:
    const TemporalTracking& tracking;
    HypothesisList lists[2]; // current and the one being built
    int current = 0;
    int hopCounter = 0;
    PitchCandidateSearch* search = nullptr; // valid for the hop of the last Step
    StringTuning tuning;
    int youngAgeLimit = 2;
    float neighbourFactor = 2.0f;
    bool amplitudeTies = true;
};
