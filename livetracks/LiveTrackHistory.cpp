/*
 * Performs and undoes a take's edits over one list, where an index parts the commands in effect
 * from undone ones waiting to be dropped.
 */
#include "livetracks/LiveTrackHistory.h"

void LiveTrackHistory::Perform(std::unique_ptr<LiveTrackCommand> command)
{
    if (command == nullptr)
    {
        if (index >= 0)
            commands[static_cast<std::size_t>(index--)]->Undo();
        return;
    }
    while (Count() > index + 1)
        commands.pop_back(); // newest first
    command->Perform();
    commands.push_back(std::move(command));
    ++index;
}

LiveTrackHistory::~LiveTrackHistory()
{
    while (! commands.empty())
        commands.pop_back();
}
