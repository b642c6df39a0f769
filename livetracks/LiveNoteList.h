#pragma once

#include "livetracks/LiveNote.h"

#include <cstdint>
#include <vector>

struct ChordGrip;

// The notes of a live take ordered by start (equal starts in insertion order), with the searches,
// collections and changes that the live track's worker, its commands and its annotation passes
// use. A key is a note's start, or its grid when byGrid is set (grid ascends along the list too).
// A note is eligible when it is not excluded, or always when includeExcluded is set.
// Not thread safe: the owner guards it (the live track's note lock). Every function is [any]
// for the thread holding that guard.
class LiveNoteList
{
public:
    static constexpr int kReserved = 100000;

    // Reserves room for kReserved notes.
    LiveNoteList();

    int Count() const noexcept { return static_cast<int>(notes.size()); }
    bool Empty() const noexcept { return notes.empty(); }
    LiveNote& operator[] (int index) noexcept { return notes[static_cast<std::size_t>(index)]; }
    const LiveNote& operator[] (int index) const noexcept { return notes[static_cast<std::size_t>(index)]; }
    const std::vector<LiveNote>& Notes() const noexcept { return notes; }

    // Empties the list; the reserved room stays.
    void Clear() noexcept { notes.clear(); }

    // --- Searches -------------------------------------------------------------------------
    // First index in [first, last] whose key is at least key; -1 if there is none.
    int LowerBound(int key, int first, int last, bool byGrid) const noexcept;
    // First eligible note whose key is at least key; Count() when there is none.
    int FirstNoteAtOrAfter(int key, bool includeExcluded, bool byGrid) const noexcept;
    // Last eligible note whose key is at most key; -1 when there is none.
    int LastNoteAtOrBefore(int key, bool includeExcluded, bool byGrid) const noexcept;
    // Eligible note nearest to key (a tie goes to the later one); only at or after key when
    // afterOnly is set; -1 when there is none.
    int NearestNote(int key, bool afterOnly, bool includeExcluded, bool byGrid) const noexcept;
    // The note found by FirstNoteAtOrAfter, or null.
    const LiveNote* NoteAtOrAfter(int key, bool includeExcluded, bool byGrid) const noexcept;
    // The last note not excluded whose start is at most min(ms, start of the last note); -1 when
    // there is none (the cursor of a seek).
    int CursorAt(int ms) const noexcept;

    // --- Collecting -----------------------------------------------------------------------
    // Append references to the note at index and to every following note with the same grid
    // (group); return the index after that run (index itself when it equals Count()).
    int CollectSameGrid(int index, LiveNoteRefs& out) noexcept;
    int CollectSameGroup(int index, LiveNoteRefs& out) noexcept;
    // Append copies of every note, excluded ones included, with from <= key < to, in list order.
    void CollectNotesInRange(int from, int to, bool byGrid, std::vector<LiveNote>& out) const;

    // --- Changing -------------------------------------------------------------------------
    // Inserts a copy after every note whose start is at most note.start; returns the inserted one.
    LiveNote& InsertNote(const LiveNote& note);
    void EraseNoteAt(int index) noexcept;
    // Erases the first note with exactly note.start and note.pitch; false when none matched.
    bool EraseNote(const LiveNote& note) noexcept;
    // Inserts a note per played string of grip at position (pinned, velocity 64, length 50).
    void PasteGrip(int position, const ChordGrip& grip);
    // Inserts copies of the notes [first, end) with start and grid set to position.
    void PasteNotes(int position, int first, int end);
    // Erases every excluded note; answers how many went.
    int EraseExcluded() noexcept;

private:
    // The run of notes from index sharing the value of field, as CollectSameGrid describes.
    int CollectRun(int index, std::int32_t LiveNote::*field, LiveNoteRefs& out) noexcept;

    std::vector<LiveNote> notes;
};
