#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// Root and quality texts of note groups, the two root votes and the pitch helpers of the track
// code. Pitch classes count from C = 0. Everything is [any]; the text functions allocate.

// Quality codes of note groups. The minor ninth shares the diminished code: the group naming
// gives it code 13 with the text "m9", and a stored 13 reads "dim".
namespace group_quality
{
inline constexpr std::uint8_t kMajor = 0;          // ""
inline constexpr std::uint8_t kSeventh = 1;        // "7"
inline constexpr std::uint8_t kMajorSeventh = 2;   // "maj7"
inline constexpr std::uint8_t kNinth = 3;          // "9"
inline constexpr std::uint8_t kSixth = 4;          // "6"
inline constexpr std::uint8_t kSixNine = 5;        // "6-9"
inline constexpr std::uint8_t kAddNine = 6;        // "add9"
inline constexpr std::uint8_t kSus2 = 7;           // "sus2"
inline constexpr std::uint8_t kSus4 = 8;           // "sus4"
inline constexpr std::uint8_t kSeventhSus = 9;     // "7sus", never produced by the naming
inline constexpr std::uint8_t kMinor = 10;         // "m"
inline constexpr std::uint8_t kMinorSeventh = 11;  // "m7"
inline constexpr std::uint8_t kMinorSixth = 12;    // "m6"
inline constexpr std::uint8_t kDiminished = 13;    // "dim" (and the minor ninth, named "m9")
inline constexpr std::uint8_t kAugmented = 14;     // "aug"
inline constexpr std::uint8_t kSevenFlatFive = 15; // "7b5"
inline constexpr int kCount = 16;
} // namespace group_quality

// Chord names of note groups: entry [root][code] is the root's name followed by the code's
// suffix. Built once, on first use, under thread-safe initialisation; lives to program exit.
using GroupChordNameTable = std::array<std::array<juce::String, group_quality::kCount>, 12>;
const GroupChordNameTable& GroupChordNames();

// "C" .. "B" (sharps), "?" above 11.
juce::String PitchClassName(std::uint8_t index);
// The suffix of a group quality code; empty for 0 and above 15.
juce::String QualitySuffix(std::uint8_t code);

// The chromatic root vote over pitch classes v[0 .. n - 1] (n >= 1; v[0] is the reference
// note, usually the bass): scores every pitch class by fifths and thirds above it and returns
// the first with the highest score. scores receives the final scores.
int RootVoteChromatic(const int* v, int n, int (&scores)[12]) noexcept;
// The same vote over scale degrees 0..6 (arithmetic modulo 7).
int RootVoteDiatonic(const int* v, int n, int (&scores)[7]) noexcept;

int PitchClassOf(int a) noexcept; // a modulo 12 in 0..11, also for negative a
int DegreeOf(int a) noexcept;     // a modulo 7 in 0..6, also for negative a
// 7 per octave plus the step of the remainder (black keys half-way between white ones);
// -1 for a negative count that is not whole octaves.
float DiatonicStep(int semitones) noexcept;
// Semitones of a major-scale degree (d modulo 7); -1 for a negative d that is not whole octaves.
int DegreeToSemitone(int degree) noexcept;
// The tonic of key index 0..11 on the circle of fifths from G (major) or of its relative minor;
// 0 outside 0..11.
int KeyTonic(int index, bool major) noexcept;
