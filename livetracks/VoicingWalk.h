#pragma once

#include "livetracks/FingerGrid.h"
#include "livetracks/StringTuning.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>

// Offline chord-data tools beside the fingering code: a depth-first walk over every chord
// voicing of up to five notes on a standard-tuned guitar that obeys the hand and harmony rules
// below and that the finger grid can still finger, and a reader of note-group blocks. Neither
// keeps a result; each hands what it finds to an optional visitor. Both run off the audio and
// display threads ([any]); they allocate.

// One voicing the walk accepted: the positions placed so far (strings ascending, the newest
// last), the set of distinct notes, and the grid that fingers them.
struct WalkedVoicing
{
    int placed = 0;                     // positions, the newest one included
    std::uint8_t strings[6] = {};       // in placement order
    std::uint8_t frets[6] = {};
    int noteCount = 0;                  // distinct MIDI notes
    std::uint8_t newNote = 0;           // the note of the newest position
    std::uint16_t pitchClasses = 0;     // bit p for each pitch class that sounds
    FingerGrid grid;
};

using VoicingVisitor = std::function<void(const WalkedVoicing&)>;

// Walks the voicings that grow the given one from string fromString up. Candidate notes run
// from the standard open note of fromString while below the tuning's lowest open string + 48;
// a note is skipped when it makes three consecutive pitch classes with the ones present, and a
// placement (frets from the standard open notes) when it lies above fret 21, at fret 13 or more
// beyond the third note or 16 or more beyond the second, outside the four-fret window of the
// fretted notes, as a second open string once the hand reaches fret 4, or when the grid cannot
// finger it. Every accepted placement is visited; the walk goes on from the next string while
// fewer than five notes sound. lowFret and highFret are the lowest and highest fretted frets so
// far (0 while none).
void WalkVoicings(const StringTuning& tuning, int fromString, int lowFret, int highFret, const FingerGrid& grid,
                  const std::set<std::uint8_t>& notes, const std::set<std::uint8_t>& pitchClasses,
                  const std::set<std::uint8_t>& openStrings, const VoicingVisitor& visit = {});

// WalkVoicings from string 0 with nothing placed.
void WalkAllVoicings(const StringTuning& tuning, const VoicingVisitor& visit = {});

using NoteGroupVisitor = std::function<void(const std::set<std::uint8_t>&)>;

// Reads a note-group block: groups of a count byte n and n note bytes, ended by a count of 0 or
// the end of the block. Reads nothing past size: a group whose notes run past the end ends the
// reading and is dropped. Each complete group is read into an ordered set and visited; returns
// how many were read.
int ReadNoteGroups(const std::uint8_t* data, std::size_t size, const NoteGroupVisitor& visit = {});
