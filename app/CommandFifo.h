#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

// One operation that the controller carries out on the message thread. The pusher sets
// the controller pointer and pushes the command; from then on the controller owns it,
// calls Invoke once and polls Finished on every tick until it answers true, then deletes it.
class TonvexaCommand
{
public:
    TonvexaCommand() = default;
    virtual ~TonvexaCommand() = default;

    TonvexaCommand (const TonvexaCommand&) = delete;
    TonvexaCommand& operator= (const TonvexaCommand&) = delete;

    // [message] Starts the work; a non-empty text is shown to the user.
    virtual juce::String Invoke() = 0;
    // [message] True when the work is done; may set a message shown then.
    virtual bool Finished (juce::String& message) { return true; }

    class TonvexaInterface* controller = nullptr;
};

// The lock-free queue of commands: 100 cells, so at most 99 commands wait. One pushing
// thread and one reading thread (the controller's timer) at a time.
//
// A push into a full queue discards the oldest queued command, which is never run. The
// discarding push and the reader both claim a cell by a compare-and-swap on the read
// counter, so a command is taken exactly once even when the two race; the discarded
// command is deleted by the pushing thread.
class CommandFifo
{
public:
    static constexpr uint32_t capacity = 100;

    CommandFifo() = default;
    // [message] Deletes every command still queued.
    ~CommandFifo();

    CommandFifo (const CommandFifo&) = delete;
    CommandFifo& operator= (const CommandFifo&) = delete;

    // [any, one pusher at a time] Queues `command` (the queue owns it from now on); true
    // when it was queued, which is always the case for a non-null command.
    bool Push (TonvexaCommand* command) noexcept;
    // [reader] The oldest queued command, or null when the queue is empty; the caller owns it.
    TonvexaCommand* Pop() noexcept;
    // [any] Commands waiting.
    int GetNumReady() const noexcept;
    // [any] Commands discarded by pushes into a full queue.
    int GetDiscardedCount() const noexcept { return discarded.load (std::memory_order_relaxed); }

private:
    // Claims the cell at the read counter; null when empty or when another claimer won.
    TonvexaCommand* TryClaimOldest (bool& claimed) noexcept;

    std::atomic<TonvexaCommand*> cells[capacity] {};
    // Monotonic counters; cell = counter % capacity. Queued = write - read.
    std::atomic<uint32_t> readCounter { 0 };
    std::atomic<uint32_t> writeCounter { 0 };
    std::atomic<int> discarded { 0 };
};
