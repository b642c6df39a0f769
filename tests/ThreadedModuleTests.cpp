/*
 * Checks how audio reaches a pitch tracker, how its analysis runs on a worker thread, and how
 * frames come back to the audio thread. ProcessAudio puts samples into input rings,
 * TrackPendingBlocks analyses complete tracker blocks and queues the frames, and TrackingStep
 * takes those frames and accounts for underruns. Many tests leave out Prepare, so that no worker
 * runs and the test thread makes these calls itself in a fixed order. The others start real
 * threads and rely on atomics, WaitUntil and log lines to know how far the worker has come. The
 * last parts cover modules with their own Run loop, the cost of the audio path and denormal
 * numbers.
 */
#include <gtest/gtest.h>

#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/RealtimeThread.h"
#include "framework/ThreadedDedoridModule.h"
#include "render/Texture.h"
#include "tests/DenormalProbe.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestSupport.h"

#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

namespace threaded_module_tests
{
using tonvexa::test::CountOccurrences;
using tonvexa::test::HostApiFixture;
using tonvexa::test::ReadLog;
using tonvexa::test::WaitUntil;

constexpr int kSlot = 4;

// A tracker for the tests: every analysed block becomes a frame numbered in programChange,
// with the block's first samples kept for inspection.
struct TestTracker : ThreadedDedoridModule
{
    TestTracker (ModuleAPI& api, int channels, bool threaded, int blockSize)
        : ThreadedDedoridModule (api, 6, channels, threaded), trackerBlock (blockSize)
    {
    }
    ~TestTracker() override { Stop(); } // the analysis below must not outlive this part

    int GetTrackerBlockSize() override { return trackerBlock; }
    void StartTracking (int sampleRate) override { startedAt = sampleRate; }
    DedoridFrame* TrackBlock128 (DedoridAudioBlock* block) override { return Track (block, 128); }
    DedoridFrame* TrackBlock256 (DedoridAudioBlock* block) override { return Track (block, 256); }
    void RouteInputAudio (DedoridAudioBlock*) override { ++routed; }

    // Stands in for the analysis of both block sizes. It can be delayed by blockForMs or held,
    // then records what it was given and returns a numbered frame, or null when producesFrames is
    // off.
    DedoridFrame* Track (DedoridAudioBlock* block, int size)
    {
        // Set before any delay, so a test can tell that the worker is inside an analysis that has
        // not finished.
        entered.store (true);
        if (blockForMs > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (blockForMs));
        // A worker late by as long as the test needs, however busy the machine: until let go.
        while (held.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // These plain fields are written before the atomic count goes up, so a thread that has
        // seen the new count may read them.
        lastSize = size;
        lastFormat = (int) block->format;
        lastCount = block->sampleCount;
        // For eight channels this looks at the last one, channel 7, which is the second half of
        // pair 3. With Ramp data its first sample is 7001, so a mix-up of channels shows in the
        // value.
        lastFirst = block->format == DedoridAudioBlock::Mono ? block->mono->samples[0]
                                                              : block->eightChannel->pairs[3].second[0];
        lastEnd = block->format == DedoridAudioBlock::Mono ? block->mono->samples[size - 1]
                                                            : block->eightChannel->pairs[3].second[size - 1];
        // Raised before the frame is numbered and handed back. A test that has seen the count
        // therefore knows that the analysis ran, not that its frame is already in the queue.
        analysed.fetch_add (1);
        if (! producesFrames)
            return nullptr;
        // Numbers start at 1, which keeps them apart from the -1 that latestFrame holds before any
        // frame. The same frame object is returned each time, so its content lasts only until the
        // next analysis.
        frame.programChange = ++produced;
        return &frame;
    }

    const int trackerBlock;
    int startedAt = 0;
    int routed = 0;
    bool producesFrames = true;
    // Not atomic: set it before the worker has been given a block to analyse.
    int blockForMs = 0;
    std::atomic<bool> held { false }; // the analysis of a block waits while this holds
    std::atomic<int> analysed { 0 };
    std::atomic<bool> entered { false };
    int produced = 0;
    int lastSize = 0, lastFormat = 0, lastCount = 0;
    float lastFirst = 0, lastEnd = 0;
    DedoridFrame frame;
};

// A block of `count` samples in the given format; sample i of channel c is value (c, i).
void Fill (DedoridAudioBlock& block, uint32_t format, int count, float (*value) (int channel, int index))
{
    block.sampleCount = count;
    if (format == DedoridAudioBlock::Mono)
    {
        block.format = DedoridAudioBlock::None;
        auto* mono = block.MakeMono();
        for (int i = 0; i < count; ++i)
            mono->samples[i] = value (0, i);
    }
    else if (format == DedoridAudioBlock::Stereo)
    {
        auto* stereo = block.MakeStereo();
        for (int i = 0; i < count; ++i)
        {
            stereo->left[i] = value (0, i);
            stereo->right[i] = value (1, i);
        }
    }
    else if (format == DedoridAudioBlock::EightChannel)
    {
        auto* data = block.MakeEightChannel();
        // Channels lie in pairs, even ones first: channel 6 is pairs[3].first and channel 7 is
        // pairs[3].second.
        for (int c = 0; c < 8; ++c)
            for (int i = 0; i < count; ++i)
                (c % 2 == 0 ? data->pairs[c / 2].first : data->pairs[c / 2].second)[i] = value (c, i);
    }
    else
    {
        // Other formats get only the tag and the count, with no sample data behind them, so the
        // code under test must not read samples from such a block.
        block.format = format;
    }
}

// Encodes channel and position in one number, so that channel 7, index 2 gives 7003. For valid
// channels and indices it is never 0, which tells silence put in by the tracker from copied input.
float Ramp (int channel, int index) { return (float) (channel * 1000 + index + 1); }

struct TrackerFixture
{
    // Declared before api, which is built from it and has to be destroyed first. Tests declare the
    // fixture ahead of their trackers for the same reason.
    HostApiFixture host;
    SecretModuleAPI api { *host.api, kSlot };

    std::unique_ptr<TestTracker> Make (int channels, bool threaded, int blockSize)
    {
        return std::make_unique<TestTracker> (api, channels, threaded, blockSize);
    }
};

// --- frame queue -------------------------------------------------------------------------------

TEST (FrameQueue, HoldsSevenAndKeepsTheNewestAfterAStall)
{
    FrameQueue queue;
    DedoridFrame frame;
    // Frames 1 to 7 fill the queue. Frames 8 to 12 each replace the one in the overflow slot, so
    // 12 is left there, and Push reports success throughout.
    for (int n = 1; n <= 12; ++n)
    {
        frame.programChange = n;
        EXPECT_TRUE (queue.Push (frame));
    }
    EXPECT_EQ (queue.GetNumReady(), 7);
    EXPECT_TRUE (queue.HasOverflowFrame());

    std::vector<int> taken;
    DedoridFrame out;
    // Read empties the queue first and then gives the overflow frame, which keeps the numbers
    // rising although 8 to 11 are lost.
    while (queue.Read (&out, 1) > 0)
        taken.push_back (out.programChange);
    EXPECT_EQ (taken, (std::vector<int> { 1, 2, 3, 4, 5, 6, 7, 12 })) << "oldest first, the newest last";

    frame.programChange = 13;
    queue.Push (frame);
    EXPECT_FALSE (queue.HasOverflowFrame()) << "room again: back to the queue";
    DedoridFrame several[4];
    // Asked for four, Read returns the one frame there is instead of waiting for more.
    EXPECT_EQ (queue.Read (several, 4), 1);
    EXPECT_EQ (several[0].programChange, 13);

    DedoridFrame batch[9];
    for (int i = 0; i < 9; ++i)
        batch[i].programChange = 100 + i;
    // Unlike Push, Write does not use the overflow slot: frames 100 to 106 go in and the last two
    // are left to the caller, as the count tells.
    EXPECT_EQ (queue.Write (batch, 9), 7) << "Write copies what fits";
    EXPECT_EQ (queue.Read (several, 4), 4);
    EXPECT_EQ (several[3].programChange, 103);
}

TEST (FrameQueue, ProducerAndConsumerThreads)
{
    // Run under ThreadSanitizer in CI: the overflow path never shares a slot between threads.
    FrameQueue queue;
    constexpr int kFrames = 20000;
    std::atomic<bool> done { false };
    std::thread producer ([&] {
        DedoridFrame frame;
        for (int n = 1; n <= kFrames; ++n)
        {
            frame.programChange = n;
            // Derived from the number, so a frame mixed from two writes can be noticed: number 17
            // must come with voiceCount 1.
            frame.voiceCount = n % 16;
            queue.Push (frame);
        }
        done.store (true);
    });
    DedoridFrame out;
    int last = 0;
    bool ordered = true;
    for (;;)
    {
        // Read before the queue is drained, not after. Once done is seen as true, the last frame
        // has already been pushed and the drain that follows must find it; with the order
        // reversed, frames pushed between the drain and the check would be missed.
        const bool finished = done.load();
        while (queue.Read (&out, 1) > 0)
        {
            // Asks only for rising numbers, not for consecutive ones, because a slow consumer
            // loses the frames replaced in the overflow slot.
            ordered = ordered && out.programChange > last && out.voiceCount == out.programChange % 16;
            last = out.programChange;
        }
        if (finished)
            break;
    }
    producer.join();
    EXPECT_TRUE (ordered) << "frames come out whole and in order, surplus ones skipped";
    EXPECT_EQ (last, kFrames) << "the newest frame always arrives";
}

// --- rings ----------------------------------------------------------------------------------

struct RingCase
{
    const char* name;
    int channels;
    uint32_t format;
    std::vector<float> ring0;  // first three samples of ring 0 (empty: nothing written)
    std::vector<float> ring7;
    // Expected number of RouteInputAudio calls, which in threaded mode happen for the
    // eight-channel tracker and not for the mono one.
    int routed;
};

TEST (ThreadedDedoridModule, BlockFormatsFillTheRings)
{
    // A mono tracker adds the two sides of a stereo block: 1 + 1001 = 1002, then 2 + 1002 = 1004.
    // A format it cannot use still puts in 128 zeros, so its timing goes on. An eight-channel
    // tracker takes eight-channel blocks only and writes nothing for others, but routes the block
    // in each case.
    const RingCase cases[] = {
        { "mono tracker, mono block", 1, DedoridAudioBlock::Mono, { 1, 2, 3 }, {}, 0 },
        { "mono tracker, stereo block", 1, DedoridAudioBlock::Stereo, { 1002, 1004, 1006 }, {}, 0 },
        { "mono tracker, eight channels", 1, DedoridAudioBlock::EightChannel, { 0, 0, 0 }, {}, 0 },
        { "mono tracker, deep block", 1, DedoridAudioBlock::Deep, { 0, 0, 0 }, {}, 0 },
        { "hex tracker, eight channels", 8, DedoridAudioBlock::EightChannel, { 1, 2, 3 }, { 7001, 7002, 7003 }, 1 },
        { "hex tracker, mono block", 8, DedoridAudioBlock::Mono, {}, {}, 1 },
        { "hex tracker, stereo block", 8, DedoridAudioBlock::Stereo, {}, {}, 1 },
    };
    for (const auto& c : cases)
    {
        TrackerFixture f;
        auto tracker = f.Make (c.channels, true, 256);
        DedoridAudioBlock block;
        Fill (block, c.format, 128, &Ramp);
        tracker->ProcessAudio (&block, nullptr);

        auto check = [&] (int ring, const std::vector<float>& expected)
        {
            const int ready = tracker->inputRings[ring].GetNumReady();
            if (expected.empty())
            {
                EXPECT_EQ (ready, 0) << c.name << " ring " << ring;
                return;
            }
            // A failed ASSERT leaves only this lambda, and the second ring and the routing count
            // are still checked.
            ASSERT_EQ (ready, 128) << c.name << " ring " << ring;
            float samples[128];
            tracker->inputRings[ring].Read (samples, 128);
            EXPECT_EQ (std::vector<float> (samples, samples + 3), expected) << c.name << " ring " << ring;
        };
        // The first and the last ring stand for the whole set: a mono tracker must leave ring 7
        // empty, an eight-channel one must fill both.
        check (0, c.ring0);
        check (7, c.ring7);
        EXPECT_EQ (tracker->routed, c.routed) << c.name;
    }
}

TEST (ThreadedDedoridModule, FullRingDropsTheRestSilently)
{
    TrackerFixture f;
    auto tracker = f.Make (1, true, 256);
    DedoridAudioBlock block;
    Fill (block, DedoridAudioBlock::Mono, 256, &Ramp);
    // No worker is started, so nothing empties the ring. The first 32 blocks fill it exactly, 32 *
    // 256 = 8192, and the 256 samples of the last one are dropped.
    for (int i = 0; i < 33; ++i) // 33 x 256 > 8192
        tracker->ProcessAudio (&block, nullptr);
    EXPECT_EQ (tracker->inputRings[0].GetNumReady(), 8192);
}

// --- accounting -------------------------------------------------------------------------------

struct AccountingCase
{
    const char* name;
    int engineBlock;
    std::vector<int> arrivals; // frames queued before each engine block
    // Indices into arrivals, counted from 0, of the engine blocks that must report an underrun.
    std::vector<int> underrunBlocks;
};

TEST (ThreadedDedoridModule, UnderrunAccounting)
{
    // In these cases an underrun means that no frame was taken over the last 256 samples: one
    // block of 256, two of 128 or four of 64. With 64 and arrivals 1, 0, 0, 0, 0, 0, 1, blocks 1
    // to 3 still have block 0 within that span, and blocks 4 and 5 do not. An engine block of 100
    // is not judged at all, even if no frame ever comes.
    const AccountingCase cases[] = {
        { "128: a frame every second block", 128, { 1, 0, 1, 0, 1, 0 }, {} },
        { "128: two empty blocks, then a third", 128, { 1, 0, 0, 0, 1 }, { 2, 3 } },
        { "128: two frames at once, then one empty", 128, { 2, 0, 1 }, {} },
        { "256: every empty block", 256, { 1, 0, 1, 1, 0 }, { 1, 4 } },
        { "64: four empty blocks in a row", 64, { 1, 0, 0, 0, 0, 0, 1 }, { 4, 5 } },
        { "64: three empty blocks are fine", 64, { 1, 0, 0, 0, 1, 0, 0, 0 }, {} },
        { "100: no test", 100, { 0, 0, 0, 0 }, {} },
    };
    for (const auto& c : cases)
    {
        TrackerFixture f;
        auto tracker = f.Make (1, true, 256);
        // Empties the log, so that the lines read at the end belong to this case.
        ReadLog (*f.host.api);
        DedoridFrame frame;
        int serial = 0;
        std::vector<int> underruns;
        for (size_t b = 0; b < c.arrivals.size(); ++b)
        {
            for (int k = 0; k < c.arrivals[b]; ++k)
            {
                frame.programChange = ++serial;
                tracker->frameQueue.Push (frame);
            }
            tracker->TrackingStep (c.engineBlock);
            // An underrun sets the indicator to -99 and a block without one raises it by 1, so
            // reading exactly -99 means that this very block had an underrun.
            if (tracker->underrunIndicator.load() == -99)
                underruns.push_back ((int) b);
            // The newest frame stays in place through empty blocks, and when two arrive together
            // the later one wins.
            EXPECT_EQ (tracker->latestFrame.programChange, serial == 0 ? -1 : serial) << c.name << " block " << b;
        }
        EXPECT_EQ (underruns, c.underrunBlocks) << c.name;

        const auto log = ReadLog (*f.host.api);
        const std::regex line ("Tracking underrun ([0-9]+) \\(" + std::to_string (c.engineBlock) + ", 0,0\\)\n");
        std::vector<int> numbers;
        for (std::sregex_iterator it (log.begin(), log.end(), line), end; it != end; ++it)
            numbers.push_back (std::stoi ((*it)[1]));
        // Has to stop the case on a mismatch, since numbers[0] is used below.
        ASSERT_EQ (numbers.size(), c.underrunBlocks.size()) << c.name << ": " << log;
        // Only the steps between numbers are fixed. The counter runs through the whole process, so
        // its start depends on the underruns of earlier tests.
        for (size_t i = 1; i < numbers.size(); ++i)
            EXPECT_EQ (numbers[i], numbers[0] + (int) i) << c.name << ": one process-wide counter";
    }
}

TEST (ThreadedDedoridModule, IndicatorCountsBackToZero)
{
    TrackerFixture f;
    auto tracker = f.Make (1, true, 256);
    DedoridFrame frame;
    tracker->frameQueue.Push (frame);
    tracker->TrackingStep (256);
    tracker->TrackingStep (256); // underrun
    EXPECT_EQ (tracker->underrunIndicator.load(), -99);
    // The pushes keep further underruns away while the count runs from -98 up to 0 in 99 blocks.
    for (int b = 1; b <= 99; ++b)
    {
        tracker->frameQueue.Push (frame);
        tracker->TrackingStep (256);
        EXPECT_EQ (tracker->underrunIndicator.load(), -99 + b);
    }
    tracker->TrackingStep (256); // a new underrun restarts the count
    EXPECT_EQ (tracker->underrunIndicator.load(), -99);
}

TEST (ThreadedDedoridModule, BacklogGivesTwoFramesAndOneOverrunLine)
{
    TrackerFixture f;
    auto tracker = f.Make (1, true, 256);
    ReadLog (*f.host.api);
    std::vector<float> backlog (512);
    for (int i = 0; i < 512; ++i)
        backlog[(size_t) i] = (float) i;
    // Written straight into the ring, with no worker running, so that two complete tracker blocks
    // are waiting when the pass begins.
    tracker->inputRings[0].Write (backlog.data(), 512);
    tracker->TrackPendingBlocks();
    EXPECT_EQ (tracker->analysed.load(), 2);
    EXPECT_EQ (tracker->lastFirst, 256.0f) << "the second block starts where the first ended";
    EXPECT_EQ (tracker->lastEnd, 511.0f);
    EXPECT_EQ (tracker->lastFormat, (int) DedoridAudioBlock::Mono);
    EXPECT_EQ (tracker->lastCount, 256);
    // The pass found more than one block waiting. That gives one line for the pass, not one for
    // each block.
    EXPECT_EQ (CountOccurrences (ReadLog (*f.host.api), "Tracking overrun (0,0)\n"), 1);

    tracker->TrackingStep (128);
    EXPECT_EQ (tracker->latestFrame.programChange, 2) << "both frames taken, the newer kept";
    EXPECT_EQ (tracker->framesTaken[2], 2);
}

TEST (ThreadedDedoridModule, IncompleteEightChannelBlocksWaitAndStopEndsThePass)
{
    TrackerFixture f;
    auto tracker = f.Make (8, true, 128);
    DedoridAudioBlock block;
    Fill (block, DedoridAudioBlock::EightChannel, 64, &Ramp);
    tracker->ProcessAudio (&block, nullptr);
    tracker->TrackPendingBlocks();
    EXPECT_EQ (tracker->analysed.load(), 0) << "64 samples are not a tracker block";
    tracker->ProcessAudio (&block, nullptr);
    tracker->TrackPendingBlocks();
    ASSERT_EQ (tracker->analysed.load(), 1);
    EXPECT_EQ (tracker->lastFormat, (int) DedoridAudioBlock::EightChannel);
    EXPECT_EQ (tracker->lastFirst, 7001.0f);
    // Both engine blocks carry 7001 to 7064 on channel 7, so the joined tracker block of 128 ends
    // with the last sample of the second one.
    EXPECT_EQ (tracker->lastEnd, 7064.0f);

    tracker->ProcessAudio (&block, nullptr);
    tracker->ProcessAudio (&block, nullptr);
    // A whole tracker block of 2 * 64 samples is waiting by now, so only the stop request can keep
    // the count at 1.
    tracker->stopRequested.store (true);
    tracker->TrackPendingBlocks();
    EXPECT_EQ (tracker->analysed.load(), 1) << "a stop request ends the analysis";
}

// --- cadence through ProcessAudio ------------------------------------------------------------------

struct CadenceCase
{
    int engineBlock;
    int trackerBlock;
    int channels;
    std::vector<int> seen; // latestFrame.programChange after each engine block (-1: none yet)
    int underruns;         // all at the start, before the first tracker block is complete
};

TEST (ThreadedDedoridModule, FramesArriveAtTheTrackerCadence)
{
    // With 128 into 256, engine blocks 0 and 1 fill the first tracker block, it is analysed before
    // block 2, and block 2 is the first to show frame 1. The two blocks before it are underruns,
    // since no frame has been taken yet. With 256 into 128, each engine block completes two
    // tracker blocks and the number shown rises by 2.
    const CadenceCase cases[] = {
        { 128, 256, 1, { -1, -1, 1, 1, 2, 2, 3 }, 2 },
        { 64, 256, 1, { -1, -1, -1, -1, 1, 1, 1, 1, 2 }, 4 },
        { 256, 256, 1, { -1, 1, 2, 3 }, 1 },
        { 256, 128, 8, { -1, 2, 4, 6 }, 1 }, // two frames per engine block, the newer one shown
        { 128, 128, 8, { -1, 1, 2, 3 }, 1 },
        { 64, 128, 8, { -1, -1, 1, 1, 2 }, 2 },
    };
    for (const auto& c : cases)
    {
        TrackerFixture f;
        auto tracker = f.Make (c.channels, true, c.trackerBlock);
        ReadLog (*f.host.api);
        DedoridAudioBlock block;
        Fill (block, c.channels == 8 ? DedoridAudioBlock::EightChannel : DedoridAudioBlock::Mono, c.engineBlock, &Ramp);
        std::vector<int> seen;
        for (size_t b = 0; b < c.seen.size(); ++b)
        {
            // A prompt worker: what the previous engine block completed is analysed before
            // this block takes the frames.
            tracker->TrackPendingBlocks();
            auto* out = tracker->ProcessAudio (&block, nullptr);
            // In threaded mode ProcessAudio returns the address of latestFrame even when no new
            // frame came, so callers get the previous frame again and not null.
            ASSERT_EQ (out, &tracker->latestFrame);
            seen.push_back (out->programChange);
        }
        const std::string label = std::to_string (c.engineBlock) + " / " + std::to_string (c.trackerBlock);
        EXPECT_EQ (seen, c.seen) << label;
        EXPECT_EQ (CountOccurrences (ReadLog (*f.host.api), "Tracking underrun"), c.underruns) << label;
        // The last underrun leaves -99 and each later block adds 1. With 7 blocks and 2 underruns
        // that is -99 + 5 = -94, the same as -100 + 7 - 2 + 1.
        EXPECT_EQ (tracker->underrunIndicator.load(), -100 + (int) c.seen.size() - c.underruns + 1) << label;
    }
}

TEST (ThreadedDedoridModule, InThreadMode)
{
    TrackerFixture f;
    auto small = f.Make (1, false, 128);
    DedoridAudioBlock block;
    Fill (block, DedoridAudioBlock::Mono, 128, &Ramp);
    // Without a worker the analysis runs inside this call. The rings stay empty, and the returned
    // pointer is the tracker's own frame, not latestFrame.
    auto* frame = small->ProcessAudio (&block, nullptr);
    ASSERT_NE (frame, nullptr);
    EXPECT_EQ (frame, &small->frame) << "the engine block itself is analysed";
    EXPECT_EQ (small->lastFirst, 1.0f);
    EXPECT_EQ (small->routed, 1);
    EXPECT_EQ (small->inputRings[0].GetNumReady(), 0);

    Fill (block, DedoridAudioBlock::Mono, 64, &Ramp);
    EXPECT_EQ (small->ProcessAudio (&block, nullptr), nullptr) << "only 128-sample engine blocks";

    // A tracker that wants 256 samples gets nothing in this mode: engine blocks of 128 are not
    // collected for it, so it returns null and analyses nothing.
    auto large = f.Make (1, false, 256);
    Fill (block, DedoridAudioBlock::Mono, 128, &Ramp);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (large->ProcessAudio (&block, nullptr), nullptr);
    EXPECT_EQ (large->analysed.load(), 0);
    EXPECT_EQ (large->underrunIndicator.load(), 0) << "no underrun accounting in this mode";

    // Prepare still passes the sample rate to StartTracking but does not start a thread.
    large->Prepare (0, 44100, 128);
    EXPECT_EQ (large->startedAt, 44100);
    EXPECT_FALSE (large->isThreadRunning());
    large->SetupPanel ("");
    EXPECT_TRUE (large->statusTexture->FindText ("In-thread"));
}

// --- the real worker ---------------------------------------------------------------------------------

TEST (ThreadedDedoridModule, WorkerDeliversFramesAndStops)
{
    TrackerFixture f;
    auto tracker = f.Make (1, true, 256);
    tracker->Prepare (0, 48000, 128);
    EXPECT_EQ (tracker->startedAt, 48000);
    ASSERT_TRUE (tracker->isThreadRunning()) << "real-time priority or the normal fallback";
    tracker->SetupPanel ("");
    EXPECT_FALSE (tracker->statusTexture->FindText ("Input from DAW")) << "standalone: no status text";

    DedoridAudioBlock block;
    Fill (block, DedoridAudioBlock::Mono, 128, &Ramp);
    for (int b = 0; b < 20; ++b)
    {
        tracker->ProcessAudio (&block, nullptr);
        // Two engine blocks of 128 make one tracker block. Waiting after each pair keeps the
        // worker at most one tracker block behind, so 20 blocks give exactly 10 frames with none
        // lost.
        if (b % 2 == 1)
        {
            const int expected = (b + 1) / 2;
            ASSERT_TRUE (WaitUntil ([&] { return tracker->analysed.load() >= expected; })) << "block " << b;
        }
    }
    // The last frame may already have been taken by the last block's own drain.
    ASSERT_TRUE (WaitUntil ([&] { return tracker->frameQueue.GetNumReady() > 0 || tracker->latestFrame.programChange == 10; }));
    // Takes the tenth frame if it is still in the queue; if it was taken before, latestFrame stays
    // as it is.
    tracker->TrackingStep (128);
    EXPECT_EQ (tracker->latestFrame.programChange, 10);

    ReadLog (*f.host.api);
    EXPECT_TRUE (tracker->Stop());
    EXPECT_FALSE (tracker->isThreadRunning());
    EXPECT_EQ (CountOccurrences (ReadLog (*f.host.api), "did not stop"), 0) << "the waiting worker was woken, not waited for";

    // Stop must also return at once for a tracker that was never prepared, where there is no
    // thread to wake.
    auto never = f.Make (1, true, 256);
    EXPECT_TRUE (never->Stop()) << "a worker that never ran stops at once";
}

// Offline (a bounce) the audio thread waits for the worker within the block: each tracker
// block's frame is taken in the engine block that completed it, however slow the analysis.
// A worker slower than the 2 s limit holds up one block only and is reported once; later
// blocks go on without waiting until it has caught up, then wait again. The late worker is
// held until the test lets it go, so a wait that should not happen shows as a second report
// whatever the machine's load.
TEST (ThreadedDedoridModule, OfflineBlocksTakeTheirFramesWithinTheBlock)
{
    TrackerFixture f;
    auto tracker = f.Make (1, true, 256);
    tracker->Prepare (0, 48000, 128);
    ASSERT_TRUE (tracker->isThreadRunning());
    ReadLog (*f.host.api);
    // Turns on the offline state for the host. Prepare has run and no block has been sent yet, so
    // the first block already sees it.
    f.host.engine->GetTransport().offline.store (1);
    tracker->blockForMs = 4; // longer than the audio thread takes to send the next block
    DedoridAudioBlock block;
    Fill (block, DedoridAudioBlock::Mono, 128, &Ramp);
    int b = 0;
    for (; b < 20; ++b)
    {
        const DedoridFrame* frame = tracker->ProcessAudio (&block, nullptr);
        // Block 0 is only half a tracker block and has no frame yet. From then on the number is (b
        // + 1) / 2: block 1 gives 1, block 2 repeats 1, and block 3 gives 2.
        if (b > 0)
            ASSERT_EQ (frame->programChange, (b + 1) / 2) << "block " << b;
    }
    EXPECT_EQ (CountOccurrences (ReadLog (*f.host.api), "Tracking underrun"), 1) << "only the first block's";

    const std::string late = "Tracking thread did not finish a block within 2000 ms";
    tracker->held.store (true);
    // Sends one engine block, counts it in b and returns how many milliseconds the call took. A
    // steady clock is used because changes to the system time would falsify the measure.
    auto timed = [&] {
        const auto start = std::chrono::steady_clock::now();
        tracker->ProcessAudio (&block, nullptr);
        ++b;
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    };
    timed();
    std::string log = ReadLog (*f.host.api);
    EXPECT_EQ (CountOccurrences (log, late), 0) << "half a tracker block: nothing to wait for";
    const double waited = timed(); // completes a tracker block the held worker cannot finish
    // Set a little below the 2000 ms limit, to leave room for the precision of waits and clocks.
    EXPECT_GE (waited, 1900.0) << "waited up to its limit";
    EXPECT_EQ (tracker->analysed.load(), 10) << "the wait ended at its limit, not with the analysis";
    EXPECT_EQ (tracker->latestFrame.programChange, 10) << "the block went on without its frame";
    timed();
    timed(); // completes another tracker block while the worker is still held
    log += ReadLog (*f.host.api);
    EXPECT_EQ (CountOccurrences (log, late), 1) << "no second wait while the worker is behind\n" << log;
    tracker->held.store (false);

    // By now b is 24, so 12 analyses are due. The count alone is not enough, because it rises
    // inside the analysis. The worker must also have ended its pass before it counts as caught up
    // and the audio thread waits for it again.
    ASSERT_TRUE (WaitUntil ([&] { return tracker->analysed.load() == b / 2 && ! tracker->IsTrackingPendingBlocks(); }));
    for (int k = 0; k < 4; ++k)
    {
        const DedoridFrame* frame = tracker->ProcessAudio (&block, nullptr);
        ++b;
        // Only an even b has just completed a tracker block. At b = 26 the frame taken within that
        // same call must be number 13.
        if (b % 2 == 0)
            EXPECT_EQ (frame->programChange, b / 2) << "waiting again once caught up";
    }
}

TEST (ThreadedDedoridModule, LateWorkerIsWaitedForNotKilled)
{
    TrackerFixture f;
    auto tracker = f.Make (1, true, 256);
    ReadLog (*f.host.api);
    // Set before the worker starts, so that its very first analysis gets stuck.
    tracker->held.store (true); // until Stop has given up its 2000 ms
    tracker->Prepare (0, 48000, 128);
    DedoridAudioBlock block;
    Fill (block, DedoridAudioBlock::Mono, 256, &Ramp);
    tracker->ProcessAudio (&block, nullptr);
    // Without this wait Stop could come before the worker has begun the block, and there would be
    // no late thread to test.
    ASSERT_TRUE (WaitUntil ([&] { return tracker->entered.load(); }));
    const std::string late = "Tracking thread did not stop within 2000 ms; waiting for it\n";
    std::string log;
    // Stop blocks the test thread until the worker ends, so another thread has to let the worker
    // go. It does so only after the late line has appeared in the log, which makes the order
    // certain on a slow machine too.
    std::thread releaser ([&] {
        WaitUntil ([&] {
            log += ReadLog (*f.host.api);
            return CountOccurrences (log, late) > 0;
        });
        tracker->held.store (false);
    });
    EXPECT_TRUE (tracker->Stop());
    // The releaser writes to log, so it has to end before the text is used here.
    releaser.join();
    EXPECT_EQ (tracker->analysed.load(), 1) << "the analysis finished its block: the thread was not killed";
    EXPECT_FALSE (tracker->isThreadRunning());
    log += ReadLog (*f.host.api);
    EXPECT_EQ (CountOccurrences (log, late), 1) << log;
}

// --- processors --------------------------------------------------------------------------------------

struct RunModule : DedoridModule
{
    // Keeps a reference to the test's vector, which must outlive the module, because the
    // destructor still writes to it.
    RunModule (ModuleAPI& api, std::vector<std::string>& t, bool holds) : DedoridModule (api, 2), trace (t), held (holds) {}
    ~RunModule() override { trace.push_back ("module deleted"); }
    bool Run (std::atomic<bool>* keepRunning) override
    {
        // Tells the test that Run has been entered. Without it a stop could arrive before the loop
        // begins.
        running.store (true);
        while (keepRunning->load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // A late module: it goes on after the stop request until the test lets it go.
        while (held.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        // Written on the worker thread. The tests read the trace only after that thread has been
        // joined.
        trace.push_back ("run ended");
        return true;
    }
    std::vector<std::string>& trace;
    std::atomic<bool> held;
    std::atomic<bool> running { false };
};

TEST (ThreadedModuleHostProcessor, WorkerNamesRunAndDestructionOrder)
{
    HostApiFixture host;
    std::vector<std::string> trace;
    auto first = std::make_unique<ThreadedModuleHostProcessor> (*host.api, "Threaded", kSlot);
    auto second = std::make_unique<ThreadedModuleHostProcessor> (*host.api, "Threaded", kSlot + 1);
    // Worker numbers go on across the process, so the test reads the first one and expects the
    // second to follow it, not fixed names.
    const auto n = first->getThreadName().fromFirstOccurrenceOf ("worker", false, false).getIntValue();
    EXPECT_TRUE (first->getThreadName().startsWith ("worker"));
    EXPECT_GE (n, 1);
    EXPECT_EQ (second->getThreadName(), "worker" + juce::String (n + 1));

    auto* module = new RunModule (first->api, trace, false);
    // The processor takes ownership: destroying it below must delete the module, and the trace
    // records that.
    first->AttachModule (module);
    EXPECT_FALSE (first->isThreadRunning()) << "not before the first block";
    first->PrepareToRun (44100, 128);
    EXPECT_TRUE (first->keepRunning.load());
    ASSERT_TRUE (WaitUntil ([&] { return module->running.load(); }));
    first->PrepareToRun (44100, 128); // a running thread is not started twice
    // Destroying the processor has to end the worker before it deletes the module, or Run would go
    // on in a deleted object. The trace shows the order.
    first.reset();
    EXPECT_EQ (trace, (std::vector<std::string> { "run ended", "module deleted" }));

    // With nothing attached there is no Run to call, so preparing must not start a thread.
    second->PrepareToRun (44100, 128);
    EXPECT_FALSE (second->isThreadRunning()) << "no module, no thread";
}

TEST (ThreadedModuleHostProcessor, ReleaseStopsTheModuleAndTheLateThreadIsWaitedFor)
{
    HostApiFixture host;
    std::vector<std::string> trace;
    auto processor = std::make_unique<ThreadedModuleHostProcessor> (*host.api, "Threaded", kSlot);
    auto* module = new RunModule (processor->api, trace, true); // held until the 1000 ms have passed
    processor->AttachModule (module);
    ReadLog (*host.api);
    processor->PrepareToRun (44100, 128);
    ASSERT_TRUE (WaitUntil ([&] { return module->running.load(); }));
    const std::string late = "did not stop within 1000 ms; waiting for it\n";
    std::string log;
    // Release waits on this thread for the worker, so the module has to be let go from another
    // one, and only once the late line has been logged.
    std::thread releaser ([&] {
        WaitUntil ([&] {
            log += ReadLog (*host.api);
            return CountOccurrences (log, late) > 0;
        });
        module->held.store (false);
    });
    processor->Release(); // joins the worker
    releaser.join();
    EXPECT_FALSE (processor->keepRunning.load());
    EXPECT_TRUE (module->stopRequested.load());
    // Release ended the worker but left the module in place; it is deleted here, which puts its
    // trace entry last.
    processor.reset();
    EXPECT_EQ (trace, (std::vector<std::string> { "run ended", "module deleted" })) << "waited for, never killed";
    log += ReadLog (*host.api);
    EXPECT_EQ (CountOccurrences (log, late), 1) << log;
}

// --- audio thread cost --------------------------------------------------------------------------------

TEST (ThreadedDedoridModule, AudioPathAllocatesFreesAndWaitsForNothing)
{
    HostApiFixture host;
    for (const uint32_t format : { (uint32_t) DedoridAudioBlock::Mono, (uint32_t) DedoridAudioBlock::EightChannel })
    {
        ModuleHostProcessor processor (*host.api, "Tracker", kSlot);
        auto* tracker = new TestTracker (processor.api, format == DedoridAudioBlock::Mono ? 1 : 8, true, 256);
        // The worker's analyses give no frames, so the frames pushed below are the only ones in
        // the queue, and underruns do not depend on the worker's speed.
        tracker->producesFrames = false;
        processor.AttachModule (tracker);
        DedoridAudioBlock block;
        Fill (block, format, 128, &Ramp);
        DedoridFrame in;
        {
            // As on the host's audio thread; every block wakes the worker, some log an underrun.
            const RealtimeThreadScope realtime;
            // Created after the setup, which may allocate, and ended with this scope, so only the
            // 1000 blocks are counted.
            tonvexa::test::AllocationCounter counter;
            for (int b = 0; b < 1000; ++b)
            {
                // One frame in four blocks of 128 samples: the block after it still passes, the
                // next two are underruns. The measured path thus includes both taking a frame and
                // logging.
                if (b % 4 == 0)
                    tracker->frameQueue.Push (tracker->frame);
                processor.ProcessAudio (block, &in, nullptr);
            }
            EXPECT_EQ (counter.count(), 0u) << "format " << format;
            EXPECT_EQ (counter.frees(), 0u) << "format " << format;
            EXPECT_EQ (counter.waits(), 0u) << "the worker's wake and the log never block; format " << format;
        }
        // Makes sure that the underrun path really ran while the counter was active; without it
        // the zero counts would say nothing about logging.
        EXPECT_NE (ReadLog (*host.api).find ("Tracking underrun"), std::string::npos);
    }
}
// --- denormal numbers -----------------------------------------------------------------------------

using tonvexa::test::DenormalProbe;

// A tracker whose analysis is the probe, one step per tracker block.
struct ProbeTracker : ThreadedDedoridModule
{
    explicit ProbeTracker (ModuleAPI& api) : ThreadedDedoridModule (api, 6, 1, true) {}
    // The worker steps the probe, so it must have ended before the probe member is destroyed,
    // which happens ahead of the base class destructor.
    ~ProbeTracker() override { Stop(); }
    int GetTrackerBlockSize() override { return DenormalProbe::kBlock; }
    void StartTracking (int) override {}
    DedoridFrame* TrackBlock128 (DedoridAudioBlock*) override
    {
        probe.Step();
        // No frame is needed: these tests look only at the counts of the probe.
        return nullptr;
    }
    DenormalProbe probe;
};

// A module whose worker loop is the probe.
struct ProbeRunModule : DedoridModule
{
    explicit ProbeRunModule (ModuleAPI& api) : DedoridModule (api, 2) {}
    bool Run (std::atomic<bool>* keepRunning) override
    {
        // Ends on a stop request or when the probe has no further step. The probe thus runs on the
        // processor's thread, under whatever floating-point mode that thread has.
        while (keepRunning->load() && probe.Step())
        {
        }
        return true;
    }
    DenormalProbe probe;
};

// The probe's steps and the steps that left a denormal state, as run on one kind of thread.
struct ProbeOutcome
{
    int steps = 0, denormalSteps = 0;
};

ProbeOutcome Outcome (const DenormalProbe& probe) { return { probe.StepsTaken(), probe.DenormalSteps() }; }

// The control case: a bare std::thread that sets no floating-point mode. It is joined before its
// counts are read.
ProbeOutcome OnPlainThread()
{
    DenormalProbe probe;
    std::thread thread ([&probe] {
        while (probe.Step())
        {
        }
    });
    thread.join();
    return Outcome (probe);
}

ProbeOutcome OnTrackerWorker()
{
    HostApiFixture host;
    SecretModuleAPI api { *host.api, kSlot };
    ProbeTracker tracker (api);
    tracker.Prepare (0, DenormalProbe::kRate, DenormalProbe::kBlock);
    DedoridAudioBlock block;
    // Silence is enough, since the probe ignores the block; the audio only sets the pace, one step
    // for each block sent.
    Fill (block, DedoridAudioBlock::Mono, DenormalProbe::kBlock, [] (int, int) { return 0.0f; });
    // One tracker block at a time, each analysed before the next: the rings never overflow.
    for (int step = 0; step < DenormalProbe::kSteps; ++step)
    {
        tracker.ProcessAudio (&block, nullptr);
        // If a step does not come in time the loop ends early, and the low step count then fails
        // the comparison in the test.
        if (! WaitUntil ([&] { return tracker.probe.StepsTaken() > step; }))
            break;
    }
    // Ends the worker first, so that the counts can no longer change while they are read.
    tracker.Stop();
    return Outcome (tracker.probe);
}

ProbeOutcome OnProcessorWorker()
{
    HostApiFixture host;
    ThreadedModuleHostProcessor processor (*host.api, "Threaded", kSlot);
    auto* module = new ProbeRunModule (processor.api);
    processor.AttachModule (module);
    processor.PrepareToRun (DenormalProbe::kRate, DenormalProbe::kBlock);
    // The result is not checked here: after a timeout the step count is short and the test reports
    // it.
    WaitUntil ([&] { return module->probe.StepsTaken() == DenormalProbe::kSteps; });
    processor.Release();
    // Release has joined the worker but the processor still owns the module, so the pointer is
    // valid until this function returns.
    return Outcome (module->probe);
}

// The threads that run a module's processing set flush-to-zero: after a note fades, no state
// of a ringing filter is left denormal. A thread of its own without it shows that the probe
// does reach the denormal range.
TEST (ThreadedDedoridModule, WorkerThreadsFlushDenormals)
{
    struct Case
    {
        const char* name;
        ProbeOutcome (*run)();
        bool flushes;
    };
    const Case cases[] = {
        { "thread without flush-to-zero", &OnPlainThread, false },
        { "tracker worker", &OnTrackerWorker, true },
        { "processor worker", &OnProcessorWorker, true },
    };
    for (const auto& c : cases)
    {
        const ProbeOutcome outcome = c.run();
        // Checked for each thread kind, because a probe that stopped early might not have reached
        // the denormal range, and a count of 0 would then prove nothing.
        EXPECT_EQ (outcome.steps, DenormalProbe::kSteps) << c.name;
        // Workers must leave no denormal state at all. The plain thread must show at least 10,
        // which proves that the signal gets there when nothing flushes it.
        if (c.flushes)
            EXPECT_EQ (outcome.denormalSteps, 0) << c.name;
        else
            EXPECT_GE (outcome.denormalSteps, 10) << c.name << ": the states pass through the denormal range";
    }
}
} // namespace threaded_module_tests
