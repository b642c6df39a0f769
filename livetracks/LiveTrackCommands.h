#pragma once

#include "livetracks/ChordGrip.h"
#include "livetracks/LiveNote.h"
#include "livetracks/LiveTrackHistory.h"

#include <vector>

class LiveTrack;

// The undoable edits of a live take. Each is made on an editing thread by a request of the
// live track (which captures what it needs under the note lock), queued through the live
// track's command ring and performed or undone on its worker with the note lock held; once
// performed the history owns it. Commands only edit notes, pins and the selection: the worker
// re-annotates the take after every pass.
// Perform and Undo are [worker, note lock held] for every class here.

// Removes stored notes (by start and pitch); undo puts them back. After removing, the group
// before the first stored note is selected.
class EraseCommand final : public LiveTrackCommand
{
public:
    EraseCommand(LiveTrack& track, std::vector<LiveNote> notesToErase);
    void Undo() override;
    void Perform() override;
    const std::vector<LiveNote>& GetNotes() const noexcept { return stored; }

private:
    LiveTrack& track;
    std::vector<LiveNote> stored;
};

// Moves the selected notes by shift ms, snapping their grid to the sixteenth; selects the
// group at the moved notes. An empty selection moves nothing and selects nothing.
class MoveBeatCommand final : public LiveTrackCommand
{
public:
    MoveBeatCommand(LiveTrack& track, int shiftMs);
    void Undo() override;
    void Perform() override;
    int GetShift() const noexcept { return shift; }

private:
    LiveTrack& track;
    int shift = 0;
    std::vector<LiveNote> before; // the moved notes as they were
    std::vector<LiveNote> after;  // the notes as inserted after the move
};

// Writes value into the pin of every note at a grid position and erases that position's pin
// map entries; undo restores the notes (not the map entries).
class ClearPinCommand final : public LiveTrackCommand
{
public:
    ClearPinCommand(LiveTrack& track, int gridPosition, int pinValue);
    void Undo() override;
    void Perform() override;

private:
    LiveTrack& track;
    int position = 0;
    int value = 0;
    std::vector<LiveNote> saved;
};

// Pastes a grip's notes (pinned) at a position; undo removes them.
class PasteChordCommand final : public LiveTrackCommand
{
public:
    PasteChordCommand(LiveTrack& track, const ChordGrip& grip, int gridPosition);
    void Undo() override;
    void Perform() override;

private:
    LiveTrack& track;
    int position = 0;
    ChordGrip grip;
    std::vector<LiveNote> replaced; // nothing fills it: a paste replaces no note
};

// Replaces the notes near a position by copies of the selection's notes; undo removes the
// copies and puts the replaced notes back.
class PasteSelectionCommand final : public LiveTrackCommand
{
public:
    // `nearNotes`: the notes whose grid lies within 100 ms before the position up to 100 ms after it.
    PasteSelectionCommand(LiveTrack& track, int gridPosition, int first, int end, std::vector<LiveNote> nearNotes);
    void Undo() override;
    void Perform() override;

private:
    LiveTrack& track;
    int position = 0;
    int first = 0;
    int end = 0;
    std::vector<LiveNote> stored;
    std::vector<LiveNote> pasted; // the copies as inserted by Perform
};

// Puts each of the given notes on the string on which the grip sounds its pitch (pinned);
// undo restores the notes. Notes are named by (start, pitch) and looked up when performed and
// undone, so inserts and erasures in between cannot leave a dangling reference.
class TransposeCommand final : public LiveTrackCommand
{
public:
    struct Key
    {
        int start = 0;
        int pitch = 0;
    };

    TransposeCommand(LiveTrack& track, std::vector<Key> notesToMove, const ChordGrip& grip);
    void Undo() override;
    void Perform() override;

private:
    // Index of the first note with exactly this start and pitch; -1 when there is none.
    int Find(const Key& key) const noexcept;

    LiveTrack& track;
    std::vector<Key> keys;
    std::vector<LiveNote> saved; // one per key; a key not found at perform saves pitch 0
    ChordGrip grip;
};
