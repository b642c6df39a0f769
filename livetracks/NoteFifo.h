#pragma once

#include "framework/BoundedMpscQueue.h"
#include "livetracks/LiveNote.h"

#include <atomic>
#include <cstdint>
#include <type_traits>

static_assert(std::is_trivially_copyable_v<LiveNote>);

// Finished notes of a recording on their way from the audio thread to the live track's worker.
// At most 127 records wait. A full FIFO drops the new record and counts it, never the oldest:
// taking a record back out from the writer's side would race the worker reading it.
class NoteFifo
{
public:
    static constexpr int kCapacity = 127;

    // [audio] Queues a copy of note; false (counted as dropped) when the FIFO is full.
    bool Push(const LiveNote& note) noexcept
    {
        if (queue.TryPush(note))
            return true;
        // Relaxed: a statistic read by the worker for its log line, nothing is published by it.
        dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // [worker] Takes the oldest note; false when none waits.
    bool Pop(LiveNote& note) noexcept { return queue.TryPop(note); }

    // [worker] Notes dropped since the last call, and resets the count.
    std::uint32_t TakeDropped() noexcept { return dropped.exchange(0, std::memory_order_relaxed); }

private:
    BoundedMpscQueue<LiveNote, kCapacity> queue;
    std::atomic<std::uint32_t> dropped {0};
};
