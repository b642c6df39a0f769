#pragma once

#include "framework/BoundedMpscQueue.h"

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
    virtual bool Finished (juce::String& /*message*/) { return true; }

    class TonvexaInterface* controller = nullptr;
};

// A command whose work ends after Invoke returns (a chooser's answer, a worker thread). The
// work calls Finish once, with the text to show then (empty: none).
class AsyncCommand : public TonvexaCommand
{
public:
    // [message] The done flag; then the text given to Finish.
    bool Finished (juce::String& message) override;

protected:
    // [the thread ending the work] Stores the text, then raises the done flag.
    void Finish (const juce::String& message = {});
    // [any]
    bool IsDone() const noexcept { return done.load (std::memory_order_acquire); }

private:
    std::atomic<bool> done { false };
    juce::String resultMessage;
};

// The queue of commands: 100 cells, so at most 99 commands wait. Any number of threads may
// push (state restore, host API, views); the controller's timer is the one reader.
//
// Pushers claim a cell with one compare-and-swap and never move the reader's position, so
// neither side waits, allocates or runs a destructor. A push into a full queue fails: the new
// command is not queued, the failure is counted and the pusher still owns the command
// (TonvexaInterface::PushCommand deletes it on the pushing thread, which is never the audio
// thread: nothing there pushes commands).
class CommandFifo
{
public:
    static constexpr uint32_t capacity = 100;

    CommandFifo() = default;
    // [message] Deletes every command still queued.
    ~CommandFifo();

    CommandFifo (const CommandFifo&) = delete;
    CommandFifo& operator= (const CommandFifo&) = delete;

    // [any] Queues `command`, which the queue then owns. False for a null command and for a
    // full queue: then nothing was queued and the caller keeps the command.
    bool Push (TonvexaCommand* command) noexcept;
    // [message, the reader] The oldest queued command, or null when none is queued; the
    // caller owns it.
    TonvexaCommand* Pop() noexcept;
    // [any] Commands waiting.
    int GetNumReady() const noexcept { return queue.GetNumReady(); }
    // [any] Pushes refused by a full queue since construction.
    int GetDiscardedCount() const noexcept { return discarded.load (std::memory_order_relaxed); }

private:
    BoundedMpscQueue<TonvexaCommand*, capacity - 1> queue;
    // A statistic only: relaxed.
    std::atomic<int> discarded { 0 };
};
