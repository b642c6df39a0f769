#pragma once

#include "framework/BoundedMpscQueue.h"
#include "livetracks/LiveTrackHistory.h"

#include <atomic>
#include <cstdint>
#include <memory>

// The live track's own ring of edit commands on their way from editing threads to the live
// track's worker: 128 entries, so at most 127 wait. A null entry asks the worker for an undo.
// A full ring drops the new entry, never the oldest (taking a waiting entry back out from the
// writer's side would race the worker reading it); the writer deletes the dropped command so
// it never leaks, and the count tells the worker to log it.
class LiveCommandRing
{
public:
    static constexpr int kCapacity = 127;

    LiveCommandRing() = default;
    // [stopped] Deletes the commands still waiting.
    ~LiveCommandRing()
    {
        LiveTrackCommand* command = nullptr;
        while (queue.TryPop(command))
            delete command;
    }
    LiveCommandRing(const LiveCommandRing&) = delete;
    LiveCommandRing& operator= (const LiveCommandRing&) = delete;

    // [any but audio] Queues the command (null: an undo); false when the ring was full, in
    // which case the command has been deleted and the drop counted.
    bool Push(std::unique_ptr<LiveTrackCommand> command) noexcept
    {
        if (queue.TryPush(command.get()))
        {
            command.release(); // the ring owns it now
            return true;
        }
        // Relaxed: a statistic read by the worker for its log line.
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // [worker] Takes the oldest entry into command (null for an undo); false when none waits.
    bool Pop(std::unique_ptr<LiveTrackCommand>& command) noexcept
    {
        LiveTrackCommand* raw = nullptr;
        if (! queue.TryPop(raw))
            return false;
        command.reset(raw);
        return true;
    }

    // [any] Entries waiting (an estimate while others push or pop).
    int GetNumReady() const noexcept { return queue.GetNumReady(); }

    // [worker] Entries dropped since the last call, and resets the count.
    std::uint32_t TakeDropped() noexcept { return dropped.exchange(0, std::memory_order_relaxed); }

private:
    BoundedMpscQueue<LiveTrackCommand*, kCapacity> queue;
    std::atomic<std::uint32_t> dropped {0};
};
