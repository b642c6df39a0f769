#pragma once

#include <memory>
#include <vector>

// An undoable edit of a live take (the live track names it LiveTrack::Command). Made on the
// editing thread, performed and undone on the live track's worker; once performed it is owned
// by the history.
class LiveTrackCommand
{
public:
    virtual ~LiveTrackCommand() = default;
    // [worker] Reverses what Perform did.
    virtual void Undo() = 0;
    // [worker] Applies the edit.
    virtual void Perform() = 0;

protected:
    LiveTrackCommand() = default;
    LiveTrackCommand(const LiveTrackCommand&) = delete;
    LiveTrackCommand& operator= (const LiveTrackCommand&) = delete;
};

// The performed commands of a live take, oldest first, and the index of the last one still in
// effect (-1 for none). There is no redo: performing a new command drops every undone one.
// [worker] for every function.
class LiveTrackHistory
{
public:
    LiveTrackHistory() = default;
    // Deletes the commands newest first, as dropping undone ones does.
    ~LiveTrackHistory();
    LiveTrackHistory(const LiveTrackHistory&) = delete;
    LiveTrackHistory& operator= (const LiveTrackHistory&) = delete;

    // A command: drops the commands after Index() (newest first), performs it and keeps it.
    // Null: undoes the command at Index() and steps back; nothing when there is none.
    void Perform(std::unique_ptr<LiveTrackCommand> command);

    int Index() const noexcept { return index; }
    int Count() const noexcept { return static_cast<int>(commands.size()); }
    const LiveTrackCommand* At(int i) const noexcept { return commands[static_cast<std::size_t>(i)].get(); }

private:
    std::vector<std::unique_ptr<LiveTrackCommand>> commands;
    int index = -1;
};
