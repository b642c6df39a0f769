/*
 * Carries out edits on a live take and takes them back, through pairs of Perform and Undo that
 * work on one referenced track. Commands hold copies of notes, or keys of start and pitch, because
 * list indexes shift as notes come and go. Where notes are swapped for others, the old ones are
 * erased before the new ones are inserted, in both directions, so that an erase cannot hit a note
 * just put in. Undo expects the track as Perform left it.
 */
#include "livetracks/LiveTrackCommands.h"

#include "livetracks/LiveTrack.h"

#include <cmath>

// --- EraseCommand ---------------------------------------------------------------------------

EraseCommand::EraseCommand(LiveTrack& owner, std::vector<LiveNote> notesToErase)
    : track(owner), stored(std::move(notesToErase))
{
}

// Erases the stored copies and then moves the selection to the group before them. An empty stored
// list leaves lastFound false and returns early, so the front() below always has a note.
void EraseCommand::Perform()
{
    bool lastFound = false;
    for (const auto& n : stored)
        lastFound = track.EraseNote(n);
    if (! lastFound)
        return; // nothing (or not the last note) was there: the selection stays
    if (track.Notes().Empty())
    {
        track.SetSelection(-1, -1);
        return;
    }
    // One millisecond before the first erased start, so the search looks for an earlier note and
    // not for one at the same time.
    const int before = track.LastNoteAtOrBefore(stored.front().start - 1, false, true);
    if (before < 0)
    {
        track.SetSelection(-1, -1);
        return;
    }
    track.SelectGroupAt(track.Notes()[before].start);
}

// Puts the notes back from the copies given at construction; the selection is not restored.
void EraseCommand::Undo()
{
    for (const auto& n : stored)
        track.InsertNote(n);
}

// --- MoveBeatCommand ------------------------------------------------------------------------

MoveBeatCommand::MoveBeatCommand(LiveTrack& owner, int shiftMs) : track(owner), shift(shiftMs) {}

void MoveBeatCommand::Perform()
{
    const auto& notes = track.Notes();
    const int first = std::max(track.GetSelectionFirst(), 0);
    const int end = std::min(track.GetSelectionEnd(), notes.Count());
    for (int i = first; i < end; ++i)
        before.push_back(notes[i]);
    if (before.empty())
        return; // an empty selection moves nothing
    // Erasing starts only after the copies are taken, since the loop above walks the live list by
    // index. It also ends before the first insert, because a shifted note may land where another
    // selected note still stands.
    for (const auto& n : before)
        track.EraseNote(n);
    after.clear();
    const double s = track.GetSixteenth();
    for (LiveNote n : before)
    {
        n.start += shift;
        // The start moves by the exact shift, but the grid is rounded to the nearest whole
        // sixteenth. With s = 125, grid 250 and shift 70: 320 / 125 = 2.56, so 3 steps and grid
        // 375. Using floor(x + 0.5) also rounds negative positions to the nearest step, where a
        // plain cast would cut towards zero.
        const int steps = static_cast<int>(std::floor((n.grid + shift) / s + 0.5));
        n.grid = static_cast<int>(std::floor(steps * s + 0.5));
        // Keeps the note that InsertNote returns, not the one passed in, so Undo erases what the
        // track reported.
        after.push_back(track.InsertNote(n));
    }
    track.SelectGroupAt(after.front().start);
}

// Shifted notes go out before the originals come back, as the two sets can overlap in time. The
// originals carry their old grid, so nothing is rounded again.
void MoveBeatCommand::Undo()
{
    if (before.empty())
        return;
    for (const auto& n : after)
        track.EraseNote(n);
    for (const auto& n : before)
        track.InsertNote(n);
    track.SelectGroupAt(before.front().start);
}

// --- ClearPinCommand ------------------------------------------------------------------------

ClearPinCommand::ClearPinCommand(LiveTrack& owner, int gridPosition, int pinValue)
    : track(owner), position(gridPosition), value(pinValue)
{
}

// Gives every note on the grid position the pin value from the constructor, which need not be a
// cleared one. The copies are taken first, while the notes still hold their old pins.
void ClearPinCommand::Perform()
{
    saved.clear();
    track.CollectNotesInRange(position, position + 1, true, saved);
    auto& notes = track.Notes();
    for (int i = 0; i < notes.Count(); ++i)
        if (notes[i].grid == position)
            notes[i].pin = value;
    track.PositionPins().erase(position);
    track.GripPins().erase(position);
    track.RateSelection();
}

// Looks the notes up again by grid position and pitch, not by remembered index, and assigns the
// whole copy, so other fields return along with the pin.
void ClearPinCommand::Undo()
{
    auto& notes = track.Notes();
    for (int i = 0; i < notes.Count(); ++i)
    {
        if (notes[i].grid != position)
            continue;
        for (const auto& copy : saved)
            if (copy.pitch == notes[i].pitch)
            {
                notes[i] = copy;
                break;
            }
    }
    track.RateSelection();
}

// --- PasteChordCommand ----------------------------------------------------------------------

PasteChordCommand::PasteChordCommand(LiveTrack& owner, const ChordGrip& chord, int gridPosition)
    : track(owner), position(gridPosition), grip(chord)
{
}

void PasteChordCommand::Perform()
{
    for (const auto& n : replaced)
        track.EraseNote(n);
    track.PasteGrip(position, grip);
    track.SelectGroupAt(position);
}

void PasteChordCommand::Undo()
{
    for (int s = 0; s < ChordGrip::kStrings; ++s)
    {
        // Read as a signed byte, a stored fret of 255 becomes -1 and the string counts as
        // unplayed.
        if (static_cast<std::int8_t>(grip.frets[s]) < 0)
            continue;
        LiveNote pasted;
        pasted.start = position;
        // No list of pasted notes is kept; the pitch is worked out again from the grip on the
        // standard tuning, and only start and pitch are filled in for the erase.
        pasted.pitch = StandardGuitarNote(s, grip.frets[s]) % 256;
        track.EraseNote(pasted);
    }
    for (const auto& n : replaced)
        track.InsertNote(n);
}

// --- PasteSelectionCommand ------------------------------------------------------------------

PasteSelectionCommand::PasteSelectionCommand(LiveTrack& owner, int gridPosition, int firstIndex, int endIndex,
                                             std::vector<LiveNote> nearNotes)
    : track(owner), position(gridPosition), first(firstIndex), end(endIndex), stored(std::move(nearNotes))
{
}

void PasteSelectionCommand::Perform()
{
    for (const auto& n : stored)
        track.EraseNote(n);
    // The copies PasteNotes will insert, remembered so that undo can take them out again.
    pasted.clear();
    const auto& notes = track.Notes();
    // Reads the list after the erase above and before PasteNotes inserts anything, so the indexes
    // mean the same notes here as at the start of that call. The bounds are clamped because the
    // range may reach outside the list.
    for (int i = std::max(first, 0); i < std::min(end, notes.Count()); ++i)
    {
        LiveNote copy = notes[i];
        // All copies land on one position, so notes from several beats become a single chord.
        copy.start = copy.grid = position;
        pasted.push_back(copy);
    }
    track.PasteNotes(position, first, end);
    track.RateSelection();
}

void PasteSelectionCommand::Undo()
{
    for (const auto& n : pasted)
        track.EraseNote(n);
    for (const auto& n : stored)
        track.InsertNote(n);
    track.RateSelection();
}

// --- TransposeCommand -----------------------------------------------------------------------

TransposeCommand::TransposeCommand(LiveTrack& owner, std::vector<Key> notesToMove, const ChordGrip& chord)
    : track(owner), keys(std::move(notesToMove)), grip(chord)
{
}

// Walks only the notes that share the key's start, which relies on the list being ordered by
// start; -1 when none has the pitch.
int TransposeCommand::Find(const Key& key) const noexcept
{
    const auto& notes = track.Notes();
    for (int i = notes.FirstNoteAtOrAfter(key.start, true, false); i < notes.Count() && notes[i].start == key.start; ++i)
        if (notes[i].pitch == key.pitch)
            return i;
    return -1;
}

// Leaves pitch and start alone and changes only string and pin, so the same keys still find the
// notes in Undo. saved gets one entry per key, found or not, to keep both lists in step.
void TransposeCommand::Perform()
{
    saved.clear();
    auto& notes = track.Notes();
    for (const auto& key : keys)
    {
        const int i = Find(key);
        if (i < 0)
        {
            saved.emplace_back(); // pitch 0: nothing to restore
            continue;
        }
        LiveNote& n = notes[i];
        saved.push_back(n);
        // Uses the take's own tuning, unlike the annotation helpers. A pitch the grip does not
        // hold gives a negative string, and the note stays as it was.
        const auto [string, fret] = grip.FindStringForPitch(track.GetTuning(), n.pitch);
        if (string >= 0)
        {
            n.string = string;
            n.pin = -1;
        }
    }
}

void TransposeCommand::Undo()
{
    auto& notes = track.Notes();
    // The second bound makes an Undo without a prior Perform restore nothing.
    for (std::size_t k = 0; k < keys.size() && k < saved.size(); ++k)
    {
        if (saved[k].pitch == 0)
            continue;
        const int i = Find(keys[k]);
        if (i >= 0)
            notes[i] = saved[k];
    }
    track.RateSelection();
}
