#include "app/CommandFifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

TEST (CommandFifo, HoldsNinetyNineAndRefusesTheNewWhenFull)
{
    using command_fifo_tests::Numbered;
    std::atomic<int> alive { 0 };
    {
        CommandFifo fifo;
        for (int i = 0; i < 99; ++i)
            ASSERT_TRUE (fifo.Push (new Numbered (i, alive)));
        EXPECT_EQ (fifo.GetNumReady(), 99);
        EXPECT_EQ (fifo.GetDiscardedCount(), 0);

        // Full: the new command is refused and stays with the pusher; what waits is kept.
        std::unique_ptr<Numbered> refused (new Numbered (99, alive));
        EXPECT_FALSE (fifo.Push (refused.get()));
        EXPECT_EQ (fifo.GetNumReady(), 99);
        EXPECT_EQ (fifo.GetDiscardedCount(), 1);
        EXPECT_EQ (alive.load(), 100);
        refused.reset();

        std::unique_ptr<TonvexaCommand> first (fifo.Pop());
        EXPECT_EQ (static_cast<Numbered*> (first.get())->number, 0);
        // A freed cell takes a push again.
        EXPECT_TRUE (fifo.Push (new Numbered (100, alive)));
        EXPECT_FALSE (fifo.Push (nullptr));
        EXPECT_EQ (fifo.GetDiscardedCount(), 1); // a null command is no refusal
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
            ASSERT_TRUE (fifo.Push (new Numbered (next++, alive)));
        while (auto* command = fifo.Pop())
        {
            EXPECT_EQ (static_cast<Numbered*> (command)->number, expected++);
            delete command;
        }
    }
    EXPECT_EQ (fifo.Pop(), nullptr);
    EXPECT_EQ (alive.load(), 0);
}

// Pushers on several threads (state restore, host API, views) keep the queue full against a
// reader on another thread that invokes what it reads. Every command is either read once or
// refused once (and then deleted by its pusher), never both, never lost; per pusher the read
// commands come out in push order; a refusal never takes a waiting command from the reader.
// Run under ThreadSanitizer (TONVEXA_TSAN) this also shows that pushers and the reader share
// no unguarded word.
TEST (CommandFifo, FullQueueWithPushersAndTheReaderOnSeparateThreads)
{
    using command_fifo_tests::Numbered;
    std::atomic<int> alive { 0 }, invoked { 0 }, refused { 0 };
    constexpr int pushers = 4, perPusher = 5000;
    std::atomic<int> running { pushers };
    int read = 0;
    {
        CommandFifo fifo;
        std::vector<std::thread> threads;
        for (int t = 0; t < pushers; ++t)
            threads.emplace_back ([&, t] {
                for (int i = 0; i < perPusher; ++i)
                {
                    auto* command = new Numbered (t * perPusher + i, alive, &invoked);
                    if (! fifo.Push (command))
                    {
                        ++refused;
                        delete command;
                    }
                }
                --running;
            });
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
                // Slower than the pushers: the queue stays full most of the time.
                std::this_thread::sleep_for (std::chrono::microseconds (20));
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
        EXPECT_EQ (fifo.GetDiscardedCount(), refused.load());
        EXPECT_GT (refused.load(), 0); // the queue was full
    }
    EXPECT_EQ (read + refused.load(), pushers * perPusher);
    EXPECT_EQ (invoked.load(), read);
    EXPECT_EQ (alive.load(), 0);
}
