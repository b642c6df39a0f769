// The live track's edit requests: each captures what its command needs under the note lock on
// the calling thread and queues the command for the worker; NextGrip and PreviousGrip change
// the grip pins directly.

#include "livetracks/LiveTrack.h"
#include "livetracks/LiveTrackCommands.h"

#include <cmath>

// Pushes the command and then wakes the worker, whether or not the ring took it. True means
// queued, not yet performed.
bool LiveTrack::Post(std::unique_ptr<Command> command)
{
    const bool queued = commandRing.Push(std::move(command));
    Wake();
    return queued;
}

// Queues a null command, which LiveTrackHistory::Perform reads as "undo one step". Going through
// the same ring keeps it in order with the edits posted before it.
bool LiveTrack::Undo()
{
    return Post(nullptr);
}

bool LiveTrack::EraseAtPosition()
{
    // Rounds to the nearest ms: a position of 1200.4 gives 1200, 1200.5 gives 1201.
    const int g = static_cast<int>(std::floor(GetPosition() + 0.5));
    std::vector<LiveNote> copies;
    {
        const std::lock_guard<std::mutex> guard(noteLock);
        notes.CollectNotesInRange(g, g + 1, true, copies);
    }
    return Post(std::make_unique<EraseCommand>(*this, std::move(copies)));
}

bool LiveTrack::EraseSelection()
{
    std::vector<LiveNote> copies;
    {
        const std::lock_guard<std::mutex> guard(noteLock);
        // Clamping turns the empty selection (-1, -1) into a loop from 0 to -1 that copies
        // nothing, and cuts an end left beyond a shortened list. The command is posted even when
        // nothing was copied.
        for (int i = std::max(selectionFirst, 0); i < std::min(selectionEnd, notes.Count()); ++i)
            copies.push_back(notes[i]);
    }
    return Post(std::make_unique<EraseCommand>(*this, std::move(copies)));
}

bool LiveTrack::MoveBeatBack()
{
    // The cast truncates before the sign is applied, so a step back is as long as a step forward:
    // a sixteenth of 117.6 ms gives -117 and 117.
    return Post(std::make_unique<MoveBeatCommand>(*this, -static_cast<int>(GetSixteenth())));
}

bool LiveTrack::MoveBeatForward()
{
    return Post(std::make_unique<MoveBeatCommand>(*this, static_cast<int>(GetSixteenth())));
}

bool LiveTrack::ClearPin(int gridPosition, int value)
{
    return Post(std::make_unique<ClearPinCommand>(*this, gridPosition, value));
}

bool LiveTrack::PasteChord(const ChordGrip& grip, int gridPosition)
{
    return Post(std::make_unique<PasteChordCommand>(*this, grip, gridPosition));
}

bool LiveTrack::PasteSelection(int gridPosition)
{
    std::vector<LiveNote> near;
    int first = 0;
    int end = 0;
    {
        const std::lock_guard<std::mutex> guard(noteLock);
        notes.CollectNotesInRange(gridPosition - 100, gridPosition + 100, true, near);
        // Read in the same lock hold as the nearby notes, so the bounds and the copies describe
        // one state of the take. The bounds are passed on unclamped.
        first = selectionFirst;
        end = selectionEnd;
    }
    return Post(std::make_unique<PasteSelectionCommand>(*this, gridPosition, first, end, std::move(near)));
}

bool LiveTrack::Transpose(const ChordGrip& grip)
{
    std::vector<TransposeCommand::Key> keys;
    {
        const std::lock_guard<std::mutex> guard(noteLock);
        // Excluded notes get no key, so the command leaves them where they are.
        for (int i = std::max(selectionFirst, 0); i < std::min(selectionEnd, notes.Count()); ++i)
            if (notes[i].excluded == 0)
                keys.push_back({notes[i].start, notes[i].pitch});
    }
    return Post(std::make_unique<TransposeCommand>(*this, std::move(keys), grip));
}

bool LiveTrack::NextGrip()
{
    return StepGrip(true);
}

bool LiveTrack::PreviousGrip()
{
    return StepGrip(false);
}

// Steps the pinned grip index at the selection's first grid position. It changes the pin map in
// place without a command, so Undo does not take a step back.
bool LiveTrack::StepGrip(bool forward)
{
    {
        const std::lock_guard<std::mutex> guard(noteLock);
        // A selection that names no note has no group to step through.
        if (selectionFirst < 0 || selectionFirst >= notes.Count())
            return false;
        const LiveNote& at = notes[selectionFirst];
        const int g = at.grid;
        if (at.group < 0 || static_cast<std::size_t>(at.group) >= groupGrips.size())
            return false;
        const auto& list = groupGrips[static_cast<std::size_t>(at.group)];
        const int size = static_cast<int>(list.size());

        // The first step at a position has no pin to count from, so the grip now on the strings is
        // looked up in the group's list and its index becomes the starting pin.
        if (gripPins.find(g) == gripPins.end())
        {
            // The selection's current grip, taken on the standard tuning.
            const StringTuning standard;
            Fingering current;
            for (int i = selectionFirst; i < std::min(selectionEnd, notes.Count()); ++i)
            {
                const LiveNote& n = notes[i];
                if (n.excluded == 0 && n.string >= 0 && n.string < Fingering::kStrings)
                    current.frets[n.string] = static_cast<std::uint8_t>(standard.FretOf(n.string, n.pitch));
            }
            int match = -1;
            // Searches from the end, so of several equal fingerings the last one is taken. Without
            // a match the function returns before any pin is made.
            for (int i = size - 1; i >= 0 && match < 0; --i)
                if (list[static_cast<std::size_t>(i)] == current)
                    match = i;
            if (match < 0)
                return false;
            if (forward ? match < size : match >= 0)
                gripPins[g] = match;
        }

        int& pin = gripPins[g]; // a missing entry counts as 0 and is created
        // Stops at both ends without wrapping: with 4 grips, a pin of 2 steps forward to 3 and
        // then stays there. A step that changes nothing still returns true.
        if (forward)
        {
            if (pin + 1 < size)
                ++pin;
        }
        else if (pin > 0)
        {
            --pin;
        }
    }
    // Raised before Wake, so the worker is not woken ahead of the mark that there is something to
    // redo.
    dirty.store(true, std::memory_order_relaxed);
    Wake();
    return true;
}
