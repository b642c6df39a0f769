#pragma once

#include "livetracks/NoteSet.h"

#include <cstdint>

// The chord classifier of grips: a root pitch class and a quality chosen by a fixed decision
// list over the pitch classes present, scoring every present pitch class as root. Octave, order
// and doubling do not matter; only the fallback root comes from the lowest note. Names are
// sharp-spelled static texts ("A#m7"). Everything here is [any] and allocation-free.

// Quality codes of grips; each has a suffix after the root's name.
namespace grip_quality
{
inline constexpr std::uint8_t kMajor = 0;         // ""
inline constexpr std::uint8_t kSeventh = 1;       // "7"
inline constexpr std::uint8_t kMajorSeventh = 2;  // "maj7"
inline constexpr std::uint8_t kNinth = 3;         // "9"
inline constexpr std::uint8_t kSixth = 4;         // "6"
inline constexpr std::uint8_t kSixNine = 5;       // "6-9"
inline constexpr std::uint8_t kAddNine = 6;       // "add9"
inline constexpr std::uint8_t kSus2 = 7;          // "sus2"
inline constexpr std::uint8_t kSus4 = 8;          // "sus4"
inline constexpr std::uint8_t kUnknown = 9;       // "?", never produced
inline constexpr std::uint8_t kMinor = 10;        // "m"
inline constexpr std::uint8_t kMinorSeventh = 11; // "m7"
inline constexpr std::uint8_t kMinorSixth = 12;   // "m6"
inline constexpr std::uint8_t kMinorNinth = 13;   // "m9"
inline constexpr std::uint8_t kDiminished = 14;   // "dim"
inline constexpr std::uint8_t kAugmented = 15;    // "aug"
inline constexpr std::uint8_t kSevenFlatFive = 16; // "7b5"
inline constexpr int kCount = 17;
} // namespace grip_quality

// Names the chord of a note set: the chord name (static text) or null for an empty set.
// quality is set to 0 on entry; root is written whenever a name is returned. With full off only
// triads are told apart (a minor triad outscores a major one in the same set) and a set
// without a perfect fifth on any root falls back to its lowest note as root, minor when the
// minor third above it sounds without the major third.
const char* ClassifyChord(NoteSet notes, bool full, std::uint8_t& root, std::uint8_t& quality) noexcept;

// ClassifyChord with full on of the notes of a grip on the standard guitar tuning: six fret
// bytes, string 0 (low E) first; a byte with the top bit set is a muted string. Null when no
// string is played.
const char* GripChordName(const std::uint8_t (&frets)[6]) noexcept;
const char* GripChordName(const std::uint8_t (&frets)[6], std::uint8_t& root, std::uint8_t& quality) noexcept;

// The static name of a root (0..11) and grip quality (0..16): the sharp-spelled root name and
// the quality's suffix; null outside those ranges.
const char* GripChordNameText(int root, int quality) noexcept;

// The decision list behind ClassifyChord over a set of pitch classes (bit p for pitch class p,
// non-empty) whose lowest note has pitch class lowestPitchClass. Writes root and the grip
// quality, and returns the winning score, 0 when no root scored and the fallback decided.
int ClassifyPitchClasses(unsigned pitchClasses, int lowestPitchClass, bool full, std::uint8_t& root,
                         std::uint8_t& quality) noexcept;
