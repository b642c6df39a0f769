// The framework's helpers for real-time threads: the worker wake, the multi-producer queue and
// the queue of real-time log lines. Their real-time sides are checked with the thread counter
// (no allocation, free or blocking call); the cross-thread cases are meant for the
// ThreadSanitizer build as much as for the normal one.
#include "framework/BoundedMpscQueue.h"
#include "framework/RealtimeLogQueue.h"
#include "framework/RealtimeThread.h"
#include "framework/WorkerWake.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace realtime_helpers_tests
{
using Clock = std::chrono::steady_clock;

double MillisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}
} // namespace realtime_helpers_tests

TEST (WorkerWake, WakesTheWaitOnceAndNeverBlocksTheWaker)
{
    using namespace realtime_helpers_tests;
    WorkerWake wake;

    auto start = Clock::now();
    EXPECT_FALSE (wake.Wait (20)) << "nothing woke it";
    EXPECT_GE (MillisecondsSince (start), 19.0);

    {
        // The waker's side: many wakes, no allocation, no blocking call.
        tonvexa::test::AllocationCounter counter;
        for (int i = 0; i < 100; ++i)
            wake.Wake();
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.waits(), 0u);
    }
    // Waits that only a wake ends before the limit: answering true, well before it, is the wake.
    const int limitMs = tonvexa::test::kHangLimitMs;
    start = Clock::now();
    EXPECT_TRUE (wake.Wait (limitMs)) << "a wake given before the wait";
    EXPECT_LT (MillisecondsSince (start), limitMs / 2);
    EXPECT_FALSE (wake.Wait (10)) << "a hundred wakes while busy are one";

    // A worker waiting while another thread wakes it.
    std::atomic<bool> woken { false };
    std::thread worker ([&] { woken = wake.Wait (limitMs); });
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    start = Clock::now();
    wake.Wake();
    worker.join();
    EXPECT_TRUE (woken.load());
    EXPECT_LT (MillisecondsSince (start), limitMs / 2);
}

// Producers on several threads against one reader: every item arrives once, in each
// producer's order, or its push failed; a full queue refuses without touching the reader's cells.
TEST (BoundedMpscQueue, ProducersAgainstTheReaderLoseNothingUncounted)
{
    struct Item
    {
        int producer = 0;
        int sequence = 0;
    };
    BoundedMpscQueue<Item, 8> queue;
    Item item;
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE (queue.TryPush ({ 0, i }));
    EXPECT_FALSE (queue.TryPush ({ 0, 8 })) << "full";
    EXPECT_EQ (queue.GetNumReady(), 8);
    ASSERT_TRUE (queue.TryPop (item));
    EXPECT_EQ (item.sequence, 0);
    EXPECT_TRUE (queue.TryPush ({ 0, 9 }));
    while (queue.TryPop (item))
    {
    }
    EXPECT_EQ (item.sequence, 9);
    EXPECT_EQ (queue.GetNumReady(), 0);

    constexpr int producers = 4, perProducer = 20000;
    std::atomic<int> refused { 0 }, running { producers };
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p] {
            for (int i = 0; i < perProducer; ++i)
                if (! queue.TryPush ({ p, i }))
                    ++refused;
            --running;
        });
    int received = 0;
    int last[producers] = { -1, -1, -1, -1 };
    bool ordered = true;
    for (;;)
    {
        const bool done = running.load() == 0;
        if (queue.TryPop (item))
        {
            ordered = ordered && item.sequence > last[item.producer];
            last[item.producer] = item.sequence;
            ++received;
        }
        else if (done)
        {
            break;
        }
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE (ordered);
    EXPECT_EQ (received + refused.load(), producers * perProducer);
}

// Real-time threads log into the queue without waiting or allocating; the lines come out whole
// and in order on the draining thread; a full queue drops and counts; long lines are cut.
TEST (RealtimeLogQueue, LinesOfRealTimeThreadsReachTheDrainer)
{
    RealtimeLogQueue queue;
    const std::string longLine (300, 'x');
    {
        const RealtimeThreadScope realtime;
        EXPECT_TRUE (IsRealtimeThread());
        tonvexa::test::AllocationCounter counter;
        EXPECT_TRUE (queue.TryPush ("Tracking underrun 1 (128, 128,0)"));
        EXPECT_TRUE (queue.TryPush (longLine));
        EXPECT_EQ (counter.count(), 0u);
        EXPECT_EQ (counter.frees(), 0u);
        EXPECT_EQ (counter.waits(), 0u);
    }
    EXPECT_FALSE (IsRealtimeThread());

    std::vector<std::string> lines;
    EXPECT_EQ (queue.Drain ([&] (std::string_view line) { lines.emplace_back (line); }), 2);
    ASSERT_EQ (lines.size(), 2u);
    EXPECT_EQ (lines[0], "Tracking underrun 1 (128, 128,0)");
    EXPECT_EQ (lines[1], std::string ((size_t) RealtimeLogQueue::kLineBytes, 'x'));

    for (int i = 0; i < RealtimeLogQueue::kLines + 5; ++i)
        queue.TryPush ("line " + std::to_string (i));
    EXPECT_EQ (queue.GetDropped(), 5);
    lines.clear();
    queue.Drain ([&] (std::string_view line) { lines.emplace_back (line); });
    ASSERT_EQ ((int) lines.size(), RealtimeLogQueue::kLines);
    EXPECT_EQ (lines.front(), "line 0") << "the oldest lines are kept";

    // Two real-time threads log while this one drains.
    std::atomic<int> running { 2 };
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back ([&, w] {
            const RealtimeThreadScope realtime;
            for (int i = 0; i < 2000; ++i)
                queue.TryPush ("writer " + std::to_string (w));
            --running;
        });
    int drained = 0;
    bool whole = true;
    while (running.load() > 0 || drained + queue.GetDropped() - 5 < 4000)
        drained += queue.Drain ([&] (std::string_view line) { whole = whole && (line == "writer 0" || line == "writer 1"); });
    for (auto& writer : writers)
        writer.join();
    EXPECT_TRUE (whole);
    EXPECT_EQ (drained + queue.GetDropped() - 5, 4000);
}
