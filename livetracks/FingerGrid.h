#pragma once

#include <cstdint>
#include <vector>

// The fretting hand over a six-string neck: per string an open column (0) and four fretted
// columns (1..4, frets baseFret .. baseFret + 3), and at most one barre. Notes are placed one
// at a time; the window moves toward the nut when a lower note arrives, and notes that would
// stretch the hand beyond four frets are refused. A plain 33-byte value: callers try
// placements on copies and restore an earlier copy instead of removing notes.
//
// Everything is [any]; only Fingerings and AssignFrom append to (and so may grow) a list.
struct FingerGrid
{
    static constexpr int kStrings = 6;
    static constexpr int kColumns = 5;

    // Cell values.
    static constexpr std::uint8_t kEmpty = 255;
    static constexpr std::uint8_t kUnfingered = 254; // a placed note without a finger yet
    static constexpr std::uint8_t kOpen = 0;         // an open string, settled (no finger)

    std::uint8_t cells[kStrings][kColumns];
    std::int8_t baseFret = 0;        // fret of column 1; 0 while nothing is fretted
    std::uint8_t barreColumn = 0;    // 1..4, 0 without a barre
    std::uint8_t barreFinger = 0;    // the finger forming the barre

    // Every cell empty, no window, no barre.
    FingerGrid() noexcept;

    // Puts a note on the grid without a finger check: fret 0 marks the open column; a fretted
    // note lands in the window, which moves toward the nut for a note one to three frets below
    // it. False (grid unchanged) when the hand would span more than four frets, or for a string
    // outside 0..5 or a fret outside 0..124.
    bool Place(int string, int fret) noexcept;

    // Refuses a second, different note on a string, places the note and succeeds only when the
    // grid can still be fingered. After a failure past the placement the grid keeps the note,
    // normalised; callers that need the old grid keep a copy. Allocation-free.
    bool PlaceChecked(int string, int fret) noexcept;

    // Normalises the grid in place (placed notes lose their fingers, open strings settle to 0)
    // and appends its fingered copies to out, start fingers 1 to 4 in turn, in the order the
    // depth-first assignment finishes them. With firstOnly it stops at the first start finger
    // that yields one and explores no alternatives.
    void Fingerings(std::vector<FingerGrid>& out, bool firstOnly);

    // Column 0 when includeOpen and some string sounds open; else the lowest (or highest) of
    // the fretted columns holding a note; -1 when none. HighestColumn looks at the fretted
    // columns first and falls back to the open column.
    int LowestColumn(bool includeOpen) const noexcept;
    int HighestColumn(bool includeOpen) const noexcept;

    // Moves the window d frets toward the nut (d > 0) or away from it (d < 0), every note
    // keeping its fret. False with the grid unchanged when the columns that would fall out of
    // the window hold notes, or when |d| > 3.
    bool ShiftWindow(int d) noexcept;

    // Whether one finger can hold column c across strings first..last: at least two strings
    // have a note there (count), and for a fretted column no string from first up to string 5
    // has a note in a lower column, the open column included.
    bool FindBarre(int column, int& first, int& last, int& count) const noexcept;

    // The recursive finger assignment behind Fingerings, on its own copy of the grid: walks
    // columns 1..4 giving fingers from startFinger up (a barre where allowed), spawning the
    // alternatives without a two-string barre and with a finger left free over an empty fret
    // unless greedyOnly, and appends each finished grid.
    void AssignFrom(int startFinger, std::vector<FingerGrid>& out, bool barreAllowed, bool greedyOnly) const;

    friend bool operator==(const FingerGrid& a, const FingerGrid& b) noexcept;
};
