#pragma once

// The log lines of real-time threads (the audio thread, the dedicated input device's
// callback): a line is copied into a fixed cell, or dropped and counted when the queue is
// full, so logging never waits, allocates or touches a file there. A thread that may wait
// (the message thread, the console reader) moves the lines on to the real log with Drain.

#include "framework/BoundedMpscQueue.h"

#include <atomic>
#include <cstdint>
#include <string_view>

class RealtimeLogQueue
{
public:
    static constexpr int kLineBytes = 254; // longer lines are cut (a refusal names a path)
    static constexpr int kLines = 256;

    RealtimeLogQueue() = default;
    RealtimeLogQueue (const RealtimeLogQueue&) = delete;
    RealtimeLogQueue& operator= (const RealtimeLogQueue&) = delete;

    // [any, real-time safe] Queues the line; false (and counted) when the queue is full.
    bool TryPush (std::string_view text) noexcept;

    // [any but real-time] Hands every queued line to `sink` (a callable taking a
    // std::string_view), oldest first; answers how many. One thread drains at a time: a
    // second one meanwhile drains nothing and answers 0.
    template <typename Sink>
    int Drain (Sink&& sink)
    {
        // Acquire / release: the draining threads take turns as the queue's one reader.
        if (draining.test_and_set (std::memory_order_acquire))
            return 0;
        int count = 0;
        Line line;
        while (lines.TryPop (line))
        {
            sink (std::string_view (line.text, line.length));
            ++count;
        }
        draining.clear (std::memory_order_release);
        return count;
    }

    // [any] Lines dropped because the queue was full.
    int GetDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    struct Line
    {
        std::uint8_t length = 0;
        char text[kLineBytes + 1] {};
    };

    BoundedMpscQueue<Line, kLines> lines;
    std::atomic_flag draining = ATOMIC_FLAG_INIT;
    // A statistic: relaxed.
    std::atomic<int> dropped { 0 };
};
