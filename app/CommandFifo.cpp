#include "app/CommandFifo.h"

#include <thread>

void AsyncCommand::Finish (const juce::String& message)
{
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
    DeleteDiscarded();
}

void CommandFifo::Lock() const noexcept
{
    // Held for a few instructions by every holder; yield only in the unlikely case that the
    // holder was preempted.
    for (int spins = 0; guard.test_and_set (std::memory_order_acquire); ++spins)
        if (spins >= 64)
            std::this_thread::yield();
}

bool CommandFifo::Push (TonvexaCommand* command) noexcept
{
    if (command == nullptr)
        return false;
    Lock();
    const uint32_t next = (writeIndex + 1) % capacity;
    if (next == readIndex)
    {
        // Full: the oldest queued command leaves the queue unrun.
        auto* oldest = cells[readIndex];
        cells[readIndex] = nullptr;
        readIndex = (readIndex + 1) % capacity;
        oldest->nextDiscarded = discardedHead;
        discardedHead = oldest;
        discarded.fetch_add (1, std::memory_order_relaxed);
        ready.fetch_sub (1, std::memory_order_relaxed);
    }
    cells[writeIndex] = command;
    writeIndex = next;
    ready.fetch_add (1, std::memory_order_relaxed);
    Unlock();
    return true;
}

TonvexaCommand* CommandFifo::Pop()
{
    DeleteDiscarded();
    Lock();
    TonvexaCommand* command = nullptr;
    if (readIndex != writeIndex)
    {
        command = cells[readIndex];
        cells[readIndex] = nullptr;
        readIndex = (readIndex + 1) % capacity;
        ready.fetch_sub (1, std::memory_order_relaxed);
    }
    Unlock();
    return command;
}

void CommandFifo::DeleteDiscarded()
{
    Lock();
    auto* list = discardedHead;
    discardedHead = nullptr;
    Unlock();
    while (list != nullptr)
    {
        auto* next = list->nextDiscarded;
        delete list;
        list = next;
    }
}

int CommandFifo::GetNumReady() const noexcept
{
    return ready.load (std::memory_order_relaxed);
}
