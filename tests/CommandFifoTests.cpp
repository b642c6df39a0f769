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
    explicit Numbered (int n, std::atomic<int>& alive, std::atomic<int>* invoked = nullptr)
        : number (n), liveCount (alive), invokedCount (invoked)
    {
        ++liveCount;
    }
    ~Numbered() override { --liveCount; }
    juce::String Invoke() override
    {
        if (invokedCount != nullptr)
            ++*invokedCount;
        return {};
    }

    const int number;
    std::atomic<int>& liveCount;
    std::atomic<int>* invokedCount;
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
        // The pusher never deletes: the discarded command waits for the reader.
        EXPECT_EQ (alive.load(), 100);

        std::unique_ptr<TonvexaCommand> first (fifo.Pop());
        EXPECT_EQ (static_cast<Numbered*> (first.get())->number, 1);
        EXPECT_EQ (alive.load(), 99); // the reader deleted the discarded one, unrun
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

// Several pushers (state restore, host API, views) race each other and the reader, which
// invokes what it reads. Every command is constructed once and deleted once; discarded ones
// are never invoked. Run under ThreadSanitizer (TONVEXA_TSAN) this also shows the guard
// covers every shared word.
TEST (CommandFifo, SeveralPushersAgainstTheReader)
{
    using command_fifo_tests::Numbered;
    std::atomic<int> alive { 0 }, invoked { 0 };
    constexpr int pushers = 4, perPusher = 5000;
    std::atomic<int> running { pushers };
    int read = 0, discardedSeen = 0;
    {
        CommandFifo fifo;
        std::vector<std::thread> threads;
        for (int t = 0; t < pushers; ++t)
            threads.emplace_back ([&, t] {
                for (int i = 0; i < perPusher; ++i)
                    EXPECT_TRUE (fifo.Push (new Numbered (t * perPusher + i, alive, &invoked)));
                --running;
            });
        // Per pusher, numbers must come out rising.
        int lastOf[pushers] = { -1, -1, -1, -1 };
        bool ordered = true;
        for (;;)
        {
            const bool finished = running.load() == 0;
            auto* command = fifo.Pop();
            if (command == nullptr)
            {
                if (finished)
                    break;
                std::this_thread::yield();
                continue;
            }
            command->Invoke();
            const int n = static_cast<Numbered*> (command)->number;
            ordered = ordered && n > lastOf[n / perPusher];
            lastOf[n / perPusher] = n;
            ++read;
            delete command;
        }
        for (auto& thread : threads)
            thread.join();
        EXPECT_TRUE (ordered);
        discardedSeen = fifo.GetDiscardedCount();
    }
    EXPECT_EQ (read + discardedSeen, pushers * perPusher);
    EXPECT_EQ (invoked.load(), read);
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
    fifo.DeleteDiscarded();
    EXPECT_EQ (alive.load(), 0);
}
