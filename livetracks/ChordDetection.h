#pragma once

#include "livetracks/NoteSet.h"

#include <cstdint>
#include <string>

// Chord detection for the chord display: every pitch class present is tried as a root, and
// the best-matching entry of a fixed table of chord types is kept per root when it matches
// closely enough. Pitch classes may be counted from any note (the display counts from A) as
// long as the key and the notes agree.

// A chord type: the suffix shown after the root's name and its intervals above the root as a
// note set spelled on MIDI note 48 with the root left out (k semitones above is bit 20 + k).
struct ChordType
{
    const char* suffix;
    NoteSet intervals;
};

inline constexpr int kChordTypeCount = 42;

namespace chord_detection_detail
{
template <class... Semitones>
constexpr NoteSet Intervals(Semitones... k) noexcept
{
    return (NoteSet{0} | ... | NoteSetBit(48 + k));
}
} // namespace chord_detection_detail

// The chord types in their fixed order; index 0 is the major triad, 41 the bare root (both
// without suffix). Other code reads entries by index (a candidate's chordType).
inline constexpr ChordType ChordTypeTable[kChordTypeCount] = {
    {"", chord_detection_detail::Intervals(4, 7)},
    {"6", chord_detection_detail::Intervals(4, 7, 9)},
    {"7", chord_detection_detail::Intervals(4, 7, 10)},
    {"9", chord_detection_detail::Intervals(2, 4, 7, 10)},
    {"11", chord_detection_detail::Intervals(2, 4, 5, 7, 10)},
    {"13", chord_detection_detail::Intervals(2, 4, 5, 7, 9, 10)},
    {"maj7", chord_detection_detail::Intervals(4, 7, 11)},
    {"maj9", chord_detection_detail::Intervals(2, 4, 7, 11)},
    {"maj11", chord_detection_detail::Intervals(2, 4, 5, 7, 11)},
    {"maj13", chord_detection_detail::Intervals(2, 4, 5, 7, 9, 11)},
    {"m", chord_detection_detail::Intervals(3, 7)},
    {"m6", chord_detection_detail::Intervals(3, 7, 9)},
    {"m7", chord_detection_detail::Intervals(3, 7, 10)},
    {"m9", chord_detection_detail::Intervals(2, 3, 7, 10)},
    {"m11", chord_detection_detail::Intervals(2, 3, 5, 7, 10)},
    {"m13", chord_detection_detail::Intervals(2, 3, 5, 7, 9, 10)},
    {"mMaj7", chord_detection_detail::Intervals(3, 7, 11)},
    {"mMaj9", chord_detection_detail::Intervals(2, 3, 7, 11)},
    {"mMaj11", chord_detection_detail::Intervals(2, 3, 5, 7, 11)},
    {"mMaj13", chord_detection_detail::Intervals(2, 3, 5, 7, 9, 11)},
    {"aug", chord_detection_detail::Intervals(4, 8)},
    {"aug7", chord_detection_detail::Intervals(4, 8, 10)},
    {"aug9", chord_detection_detail::Intervals(2, 4, 8, 10)},
    {"aug11", chord_detection_detail::Intervals(2, 4, 5, 8, 10)},
    {"aug13", chord_detection_detail::Intervals(2, 4, 5, 8, 9, 10)},
    {"augMaj7", chord_detection_detail::Intervals(4, 8, 11)},
    {"augMaj9", chord_detection_detail::Intervals(2, 4, 8, 11)},
    {"augMaj11", chord_detection_detail::Intervals(2, 4, 5, 8, 11)},
    {"augMaj13", chord_detection_detail::Intervals(2, 4, 5, 8, 9, 11)},
    {"sus2", chord_detection_detail::Intervals(2, 7)},
    {"7sus2", chord_detection_detail::Intervals(2, 7, 10)},
    {"maj7sus2", chord_detection_detail::Intervals(2, 7, 11)},
    {"sus4", chord_detection_detail::Intervals(5, 7)},
    {"7sus4", chord_detection_detail::Intervals(5, 7, 10)},
    {"9sus4", chord_detection_detail::Intervals(2, 5, 7, 10)},
    {"maj7sus4", chord_detection_detail::Intervals(5, 7, 11)},
    {"maj9sus4", chord_detection_detail::Intervals(2, 5, 7, 11)},
    {"dim", chord_detection_detail::Intervals(3, 6)},
    {"dim7", chord_detection_detail::Intervals(3, 6, 9)},
    {"dim9", chord_detection_detail::Intervals(2, 3, 6, 9)},
    {"dim11", chord_detection_detail::Intervals(2, 3, 5, 6, 9)},
    {"", chord_detection_detail::Intervals()},
};

// One accepted root: its best chord type and the counts the display scores it by.
struct ChordCandidate
{
    std::uint16_t root;         // pitch class 0..11 in the caller's numbering
    std::uint16_t chordType;    // index into ChordTypeTable
    std::uint16_t extraCount;   // played intervals the type lacks
    std::uint16_t missingCount; // type intervals not played
    std::uint16_t typeSize;     // intervals of the type, 0..6
};

// At most one candidate per pitch class, in a fixed list so that detection allocates nothing.
class ChordCandidateList
{
public:
    static constexpr int kCapacity = 12;

    int size() const noexcept { return count; }
    bool empty() const noexcept { return count == 0; }
    const ChordCandidate& operator[](int i) const noexcept { return items[i]; }
    const ChordCandidate* begin() const noexcept { return items; }
    const ChordCandidate* end() const noexcept { return items + count; }

    // Appends; a full list keeps what it has.
    void push_back(const ChordCandidate& c) noexcept
    {
        if (count < kCapacity)
            items[count++] = c;
    }

private:
    ChordCandidate items[kCapacity] = {};
    int count = 0;
};

// [any, no allocation] Candidates for the pitch classes (value modulo 12) of the notes, in
// ascending order of root, at most one per root; a root is kept when its best type misses or
// adds at most two intervals in all.
ChordCandidateList DetectChords(int key, const std::uint64_t* notes, int count) noexcept;

// [any, no allocation] Scores every chord type against the intervals (bit i of the mask for
// i semitones above the root, i = 1..12) and appends the best (lowest score, the lowest index
// among equals) when its missing plus extra intervals are at most two.
void ScoreChordTypes(int key, std::uint16_t root, std::uint16_t intervalMask, ChordCandidateList& out) noexcept;

// [any] The score of a candidate in a key, lower is better: a key penalty (0 for the key's
// own root, 0.1 a fifth above, 0.2 a major third above, 0.3 a whole tone above or below, 0.4
// otherwise) plus (missing + extra) / size; the bare root scores 1 for any mismatch, else 0.
float ChordCandidateScore(int key, const ChordCandidate& candidate) noexcept;

// [any] Semitones from one pitch class up to another: 1..11, and 12 for equal ones.
std::uint16_t IntervalUp(std::uint16_t from, std::uint16_t to) noexcept;

// [any, allocates] "A", "Bb", "B", "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab" for
// index modulo 12.
std::string NoteNameFromA(std::uint64_t index);
