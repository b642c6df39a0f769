#include "app/CommandFifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace command_fifo_tests
{
// Counts how many of its kind exist, so leaks and double deletes show.
struct Numbered final : public TonvexaCommand
{
    explicit Numbered (int n, std::atomic<int>& alive) : number (n), liveCount (alive) { ++liveCount; }
    ~Numbered() override { --liveCount; }
    juce::String Invoke() override { return {}; }

    const int number;
    std::atomic<int>& liveCount;
};
} // namespace command_fifo_tests

TEST (CommandFifo, HoldsNinetyNineAndDiscardsTheOldestWhenFull)
{
    using command_fifo_tests::Numbered;
    std::atomic<int> alive { 0 };
    {
        CommandFifo fifo;
        for (int i = 0; i < 99; ++i)
            ASSERT_TRUE (fifo.Push (new Numbered (i, alive)));
        EXPECT_EQ (fifo.GetNumReady(), 99);
        EXPECT_EQ (fifo.GetDiscardedCount(), 0);

        EXPECT_TRUE (fifo.Push (new Numbered (99, alive)));
        EXPECT_EQ (fifo.GetNumReady(), 99);
        EXPECT_EQ (fifo.GetDiscardedCount(), 1);
        EXPECT_EQ (alive.load(), 99); // the discarded command was deleted, never run

        std::unique_ptr<TonvexaCommand> first (fifo.Pop());
        EXPECT_EQ (static_cast<Numbered*> (first.get())->number, 1);
        EXPECT_FALSE (fifo.Push (nullptr));
    }
    EXPECT_EQ (alive.load(), 0); // the queue deletes what it still holds
}

TEST (CommandFifo, PopsInPushOrderAcrossTheWrap)
{
    using command_fifo_tests::Numbered;
    std::atomic<int> alive { 0 };
    CommandFifo fifo;
    int next = 0, expected = 0;
    for (int round = 0; round < 5; ++round)
    {
        for (int i = 0; i < 70; ++i)
            fifo.Push (new Numbered (next++, alive));
        while (auto* command = fifo.Pop())
        {
            EXPECT_EQ (static_cast<Numbered*> (command)->number, expected++);
            delete command;
        }
    }
    EXPECT_EQ (fifo.Pop(), nullptr);
    EXPECT_EQ (alive.load(), 0);
}

// A pusher that keeps the queue full races the reader: each command is either read once or
// discarded once, never both, never lost. Run under ThreadSanitizer (TONVEXA_TSAN) this
// also shows the discarding push and the reader share the read side without a data race.
TEST (CommandFifo, DiscardingPushAndReaderNeverTakeTheSameCommand)
{
    using command_fifo_tests::Numbered;
    std::atomic<int> alive { 0 };
    CommandFifo fifo;
    constexpr int total = 20000;
    std::atomic<bool> done { false };

    std::thread pusher ([&] {
        for (int i = 0; i < total; ++i)
            fifo.Push (new Numbered (i, alive));
        done = true;
    });

    int read = 0, last = -1;
    bool ordered = true;
    for (;;)
    {
        const bool finished = done.load();
        auto* command = fifo.Pop();
        if (command == nullptr)
        {
            if (finished)
                break;
            std::this_thread::yield();
            continue;
        }
        const int n = static_cast<Numbered*> (command)->number;
        ordered = ordered && n > last;
        last = n;
        ++read;
        delete command;
    }
    pusher.join();

    EXPECT_TRUE (ordered);
    EXPECT_EQ (read + fifo.GetDiscardedCount(), total);
    EXPECT_EQ (alive.load(), 0);
}
