#pragma once

// The candidate memory of the per-channel pitch trackers and the note-set hypotheses of the
// bowed-string tracker's final stage: an ordered set of note lists (none, one note, or a pair)
// with a score each. Lists are ordered by the sum of their notes, ascending
// (the empty list, sum 0, first); lists with equal sums are ordered by their sorted notes, so
// two different lists are never one entry (a single 90 and the pair 40 + 50 stay apart).
// Inserting a list that is already present keeps the stored list and takes the new score.
//
// A plain fixed-capacity value: inserting, walking and copying allocate nothing. Used on one
// analysis thread at a time. [any]

#include <cstdint>

class CandidateSet
{
public:
    static constexpr int kCapacity = 16; // a block holds at most 1 + 3 + 6 lists (the final stage 13)
    static constexpr int kMaxNotes = 2;

    struct Entry
    {
        float notes[kMaxNotes] {}; // MIDI notes in the order they were inserted
        std::int32_t count = 0;    // 0 (the empty list), 1 or 2
        float score = 0.0f;

        // [any] The sum of the notes in single precision (0 for the empty list).
        float Sum() const noexcept;
    };

    // [any] No entries.
    void Clear() noexcept { size = 0; }

    // [any] Inserts the list (count 0 .. 2 notes) with the score, or gives an entry holding the
    // same list the new score. False, with nothing changed, when the set is full or the count is
    // out of range.
    bool Insert (const float* notes, int count, float score) noexcept;

    // [any] Removes entry i (order kept); nothing for an index out of range.
    void RemoveAt (int i) noexcept;

    int Size() const noexcept { return size; }
    Entry& operator[] (int i) noexcept { return entries[i]; }
    const Entry& operator[] (int i) const noexcept { return entries[i]; }

    // [any] Whether a sorts before b in the set's order (see the class note).
    static bool Before (const Entry& a, const Entry& b) noexcept;

private:
    Entry entries[kCapacity];
    std::int32_t size = 0;
};
