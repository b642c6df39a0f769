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
    virtual bool Finished (juce::String& /*message*/) { return true; }

    class TonvexaInterface* controller = nullptr;

private:
    friend class CommandFifo;
    // Link of the queue's list of discarded commands (guarded by the queue's guard).
    TonvexaCommand* nextDiscarded = nullptr;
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
// push (state restore, host API, views, the audio thread); the controller's timer is the
// one reader.
//
// Push and Pop hold a spin guard for a few instructions only (index arithmetic and one
// pointer store), so a push never allocates and never waits on work. A push into a full
// queue discards the oldest queued command, which is never run: it is moved to a list of
// discarded commands that the reader deletes on the message thread (Pop, DeleteDiscarded),
// so no pushing thread (the audio thread among them) ever runs a destructor.
class CommandFifo
{
public:
    static constexpr uint32_t capacity = 100;

    CommandFifo() = default;
    // [message] Deletes every command still queued or discarded.
    ~CommandFifo();

    CommandFifo (const CommandFifo&) = delete;
    CommandFifo& operator= (const CommandFifo&) = delete;

    // [any] Queues `command` (the queue owns it from now on); true when it was queued, which
    // is always the case for a non-null command.
    bool Push (TonvexaCommand* command) noexcept;
    // [message, the reader] Deletes the discarded commands, then answers the oldest queued
    // command, or null when the queue is empty; the caller owns it.
    TonvexaCommand* Pop();
    // [message, the reader] Deletes the commands discarded by full pushes so far.
    void DeleteDiscarded();
    // [any] Commands waiting.
    int GetNumReady() const noexcept;
    // [any] Commands discarded by pushes into a full queue since construction.
    int GetDiscardedCount() const noexcept { return discarded.load (std::memory_order_relaxed); }

private:
    void Lock() const noexcept;
    void Unlock() const noexcept { guard.clear (std::memory_order_release); }

    mutable std::atomic_flag guard = ATOMIC_FLAG_INIT;
    TonvexaCommand* cells[capacity] {};
    // Cell indexes (under the guard); queued = (write - read) mod capacity.
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    // Discarded commands waiting for the reader (under the guard), newest first.
    TonvexaCommand* discardedHead = nullptr;
    std::atomic<int> discarded { 0 };
    std::atomic<int> ready { 0 };
};
