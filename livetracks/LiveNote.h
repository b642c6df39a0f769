#pragma once

#include <cstdint>
#include <vector>

// One note of a live take, a plain record copied by value (into the note FIFO, into the saved
// lists of edit commands, into the note list). Times are ms on the take's own time line
// (0 = end of the count-in); -1 means "no value" for strings, groups and chords.
struct LiveNote
{
    std::int32_t start = 0;        // ms; negative while counting in
    std::int32_t grid = 0;         // place on the beat grid in ms; equals start until the grid pass
    std::int32_t pitch = 0;        // MIDI note; an open-note slot with pitch <= 0 is free
    std::int32_t string = -1;      // 0..5 (0 = lowest) or -1
    std::int32_t sourceString = -1; // string a pasted grip note was entered on, else -1
    std::int32_t group = 0;        // notes struck together
    std::int32_t chord = 0;        // chord segment
    std::uint8_t excluded = 0;     // non-zero: left out of playback, grips and rating
    std::int32_t melody = 0;       // 0 = not on the melody line, else the melody run's number
    std::int32_t pin = 0;          // -1 = string and fret fixed by an edit
    std::int32_t velocity = 0;     // pressure at the note's second block (at least 1); 64 when pasted
    std::int32_t length = 0;       // audio blocks

    LiveNote() noexcept = default;

    // [any] A note at (string, fret) of the standard guitar, start and grid at start.
    LiveNote(int startMs, int stringIndex, int fret, int velocityValue, int lengthBlocks) noexcept;

    bool operator== (const LiveNote&) const noexcept = default;
};

// References into a note list, as the collecting operations hand them out. They stay valid
// until the list is next changed.
using LiveNoteRefs = std::vector<LiveNote*>;

// [any] Removes the first entry equal to note from list; true when one was removed.
bool RemoveNotePointer(LiveNoteRefs& list, const LiveNote* note);
