#pragma once

#include <cstdint>

// A set of MIDI notes 28..91 as one 64-bit word: bit i stands for note i + 28. Notes outside
// that range cannot be members. The recognizers, the playability test and the chord code all
// exchange note sets in this form.
using NoteSet = std::uint64_t;

// Lowest and highest MIDI note a NoteSet can hold.
inline constexpr int kNoteSetLowest = 28;
inline constexpr int kNoteSetHighest = 91;

// [any] The bit of note n, 0 when n lies outside 28..91.
constexpr NoteSet NoteSetBit(int note) noexcept
{
    return (note >= kNoteSetLowest && note <= kNoteSetHighest) ? (NoteSet{1} << (note - kNoteSetLowest)) : 0;
}

// [any] True when note n is a member.
constexpr bool NoteSetHas(NoteSet set, int note) noexcept
{
    return (set & NoteSetBit(note)) != 0;
}

// [any] Number of members.
constexpr int NoteSetCount(NoteSet set) noexcept
{
    return __builtin_popcountll(set);
}

// [any] Lowest member, or -1 for the empty set.
constexpr int NoteSetLowestNote(NoteSet set) noexcept
{
    return set == 0 ? -1 : __builtin_ctzll(set) + kNoteSetLowest;
}

// [any] Highest member, or -1 for the empty set.
constexpr int NoteSetHighestNote(NoteSet set) noexcept
{
    return set == 0 ? -1 : 63 - __builtin_clzll(set) + kNoteSetLowest;
}

// [any] Writes the members in ascending order into notes (at most maxCount of them) and
// returns how many were written; higher members beyond maxCount are ignored.
inline int NoteSetList(NoteSet set, int* notes, int maxCount) noexcept
{
    int count = 0;
    while (set != 0 && count < maxCount)
    {
        const int bit = __builtin_ctzll(set);
        notes[count++] = bit + kNoteSetLowest;
        set &= set - 1;
    }
    return count;
}
