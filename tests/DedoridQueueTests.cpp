/*
 * Checks a queue of floats that is filled and drained in blocks, first on one thread and then with
 * a writer and a reader running together. A write is taken whole or refused, while a read may
 * deliver less than asked and fails only when nothing is ready. Besides Write and Read there is a
 * second pair, WriteResult and ReadResult, with its own fill level.
 */
#include <gtest/gtest.h>

#include "framework/DedoridQueue.h"
#include "tests/TestSupport.h"

#include <thread>
#include <vector>

namespace
{
TEST (DedoridQueue, FullChannelRefusesWholeWritesUntilRead)
{
    auto q = MakeDedoridQueue (1);
    // 8191 is the most the queue takes at once; at that level a single further float is refused
    // until one has been read.
    std::vector<float> block (8191, 0.5f);
    EXPECT_EQ (q->GetFreeSpace(), 8191);
    EXPECT_TRUE (q->Write (block.data(), 8191));
    float one = 1.0f;
    EXPECT_FALSE (q->Write (&one, 1));
    EXPECT_EQ (q->GetNumReady(), 8191);
    EXPECT_EQ (q->GetFreeSpace(), 0);

    float out = 0.0f;
    EXPECT_TRUE (q->Read (&out, 1));
    EXPECT_EQ (out, 0.5f);
    EXPECT_TRUE (q->Write (&one, 1));
    EXPECT_EQ (q->GetNumReady(), 8191);
}

TEST (DedoridQueue, WriteOfNothingAndTooMuchChangesNothing)
{
    auto q = MakeDedoridQueue (1);
    float x[4] = { 1, 2, 3, 4 };
    EXPECT_FALSE (q->Write (x, 0));
    EXPECT_FALSE (q->Write (x, -3));
    std::vector<float> big (8192, 1.0f);
    // One float more than even the empty queue can hold, so the write is refused as a whole and
    // nothing is stored.
    EXPECT_FALSE (q->Write (big.data(), 8192));
    EXPECT_EQ (q->GetNumReady(), 0);
    EXPECT_EQ (q->GetFreeSpace(), 8191);
}

TEST (DedoridQueue, ShortReadCopiesOnlyWhatIsReadyAndEmptyReadFails)
{
    auto q = MakeDedoridQueue (2);
    std::vector<float> in (100);
    for (int i = 0; i < 100; ++i)
        in[(size_t) i] = (float) i;
    ASSERT_TRUE (q->Write (in.data(), 100));

    // The -7 marks places the read must leave alone: of the 256 asked for, only the first 100 may
    // change.
    std::vector<float> out (256, -7.0f);
    EXPECT_TRUE (q->Read (out.data(), 256));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (out[(size_t) i], (float) i);
    for (int i = 100; i < 256; ++i)
        EXPECT_EQ (out[(size_t) i], -7.0f);
    EXPECT_FALSE (q->Read (out.data(), 256));
}

TEST (DedoridQueue, WriteAcrossTheEndKeepsOrder)
{
    auto q = MakeDedoridQueue (1);
    std::vector<float> filler (8000, 0.0f), out (8000);
    ASSERT_TRUE (q->Write (filler.data(), 8000));
    // Reading everything back empties the queue but leaves its position at 8000, so the next 500
    // floats have to wrap.
    ASSERT_TRUE (q->Read (out.data(), 8000));

    std::vector<float> in (500);
    for (int i = 0; i < 500; ++i)
        in[(size_t) i] = (float) (i + 1);
    ASSERT_TRUE (q->Write (in.data(), 500)); // 192 floats before the end, 308 after
    std::vector<float> back (500, 0.0f);
    ASSERT_TRUE (q->Read (back.data(), 500));
    EXPECT_EQ (back, in);
}

TEST (DedoridQueue, ChannelsAreIndependentAndCountIsAtLeastOne)
{
    struct Case { int asked; int expected; };
    for (auto c : { Case { 0, 1 }, Case { -3, 1 }, Case { 8, 8 }, Case { 2, 2 } })
    {
        auto q = MakeDedoridQueue (c.asked);
        EXPECT_EQ (q->channelCount, c.expected) << c.asked;
        EXPECT_EQ (q->layoutTag.load(), 1);
    }

    auto q = MakeDedoridQueue (1);
    float x[3] = { 1, 2, 3 };
    // The three floats written here must not show up on the result side, nor the two result floats
    // on this one.
    ASSERT_TRUE (q->Write (x, 3));
    EXPECT_EQ (q->GetNumReadyResult(), 0);
    EXPECT_EQ (q->GetFreeSpaceResult(), 8191);
    float y[3] = {};
    EXPECT_FALSE (q->ReadResult (y, 3));
    ASSERT_TRUE (q->WriteResult (x, 2));
    EXPECT_EQ (q->GetNumReadyResult(), 2);
    EXPECT_EQ (q->GetNumReady(), 3);
}

TEST (DedoridQueue, ReadsAndWritesAllocateNothing)
{
    auto q = MakeDedoridQueue (1);
    float block[128] = {};
    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        q->Write (block, 128);
        q->Read (block, 128);
        q->WriteResult (block, 128);
        q->ReadResult (block, 128);
        (void) q->GetNumReady();
        (void) q->GetFreeSpace();
    }
    EXPECT_EQ (counter.count(), 0u);
}

// A writer and a reader thread stream a running count through each channel; every float must
// arrive once and in order.
TEST (DedoridQueue, TwoThreadsStreamACountInOrder)
{
    auto q = MakeDedoridQueue (1);
    // Small enough for a float to hold every count exactly, so comparing with == is sound.
    constexpr int total = 400000;

    std::thread writer ([&] {
        // Blocks of 97 here and up to 131 in the reader do not divide the queue evenly, so the
        // wrap falls at changing places within a block.
        float block[97];
        int next = 0;
        while (next < total)
        {
            const int n = std::min (97, total - next);
            for (int i = 0; i < n; ++i)
                block[i] = (float) (next + i);
            // A refused write stores nothing, so next stays put and the same numbers are built and
            // offered again.
            if (q->Write (block, n))
                next += n;
            else
                std::this_thread::yield();
        }
    });

    float block[131];
    int expected = 0;
    bool inOrder = true;
    while (expected < total)
    {
        const int ready = q->GetNumReady();
        if (ready == 0)
        {
            std::this_thread::yield();
            continue;
        }
        // Asks for no more than is ready. This thread is the only reader, so that amount cannot
        // shrink before the read, and all n floats are filled.
        const int n = std::min (131, ready);
        if (! q->Read (block, n))
            continue;
        for (int i = 0; i < n; ++i)
            inOrder = inOrder && block[i] == (float) (expected + i);
        expected += n;
    }
    writer.join();
    EXPECT_TRUE (inOrder);
    EXPECT_EQ (expected, total);
    EXPECT_EQ (q->GetNumReady(), 0);
}
} // namespace
