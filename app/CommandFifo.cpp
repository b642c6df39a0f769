/*
 * Passes commands from pushing threads to one reader and lets asynchronous work report its end.
 */
#include "app/CommandFifo.h"

void AsyncCommand::Finish (const juce::String& message)
{
    // Written before the release store, so a reader that sees the flag through IsDone also sees
    // the complete text.
    resultMessage = message;
    done.store (true, std::memory_order_release);
}

bool AsyncCommand::Finished (juce::String& message)
{
    if (! IsDone())
        return false;
    message = resultMessage;
    return true;
}

CommandFifo::~CommandFifo()
{
    while (auto* command = Pop())
        delete command;
}

bool CommandFifo::Push (TonvexaCommand* command) noexcept
{
    if (command == nullptr)
        return false;
    if (queue.TryPush (command))
        return true;
    discarded.fetch_add (1, std::memory_order_relaxed);
    return false;
}

TonvexaCommand* CommandFifo::Pop() noexcept
{
    TonvexaCommand* command = nullptr;
    return queue.TryPop (command) ? command : nullptr;
}
