#pragma once

#include "livetracks/NoteSet.h"
#include "recognition/NoteHypothesis.h"

#include <cstdint>

struct PitchCandidateSearch;

// The hypothesis path of the monophonic recognizer: every hop the best hypothesis of the
// previous hop offers at most three successors (silence, the notes that still hold up, and the
// confirmed leading candidate alone), so a path never holds more than one new note. Keeps the
// frames of the last 100 hops in a ring; runs on the recognizer's analysis thread, no allocation.
class MonophonicFilter
{
public:
    static constexpr int kFrameCount = 100;

    MonophonicFilter() noexcept;
    virtual ~MonophonicFilter() = default;
    MonophonicFilter(const MonophonicFilter&) = delete;
    MonophonicFilter& operator=(const MonophonicFilter&) = delete;

    // [worker] Filters one hop. decayRatio: per MIDI note 0..91, the note's harmonic amplitude
    // sum now over the same 11 hops earlier. belowThreshold: no new note may be offered.
    void Step(PitchCandidateSearch& search, const float* decayRatio, bool belowThreshold) noexcept;

    // [worker] Offers the successors of H to frame F; M holds the decayed or dominated notes.
    void ExpandHypothesis(HypothesisFrame& F, const NoteHypothesis& H, PitchCandidateSearch& search, NoteSet M,
                          bool belowThreshold) noexcept;

    // [worker] The best hypothesis of the newest frame: its note set, and its per-note ages
    // written to ages[28..91].
    NoteSet TakeBest(std::uint8_t* ages) const noexcept;

    const HypothesisFrame& NewestFrame() const noexcept { return frames[newest]; }
    int HopCounter() const noexcept { return hopCounter; }

private:
    HypothesisFrame frames[kFrameCount];
    int newest = 0;
    int hopCounter = 0;
    PitchCandidateSearch* search = nullptr; // valid during Step only
};
