#pragma once

// The two-stage convolver of the convolution engine: zero latency, with the late part of a long
// impulse response computed on a background thread.
//
// With head block size B and tail block size T (T > B, both powers of two): the first T samples
// of the impulse response are convolved in partitions of B on the calling (audio) thread; the
// next T samples also in partitions of B, on the audio thread, but their result is kept and
// played one tail block later; everything beyond 2T in partitions of T on the thread "v", whose
// result is played two tail blocks later. Trailing samples below 1e-6 in magnitude are dropped.
//
// The audio thread never waits for "v": when a tail block is complete and the previous one's
// background result is not ready, that result is left out (silence for that tail block), the
// new block's input is replaced by silence in the background convolver's history (so later
// results stay aligned), and the miss is counted. An offline render (Process with offline set,
// or SetWaitsForTail) waits for it instead, at most kOfflineWaitMs; only a background step
// that takes longer than that is still left out, and noted once (TakeWaitTimeoutNotice).

#include "framework/OfflineWait.h"
#include "modules/audio/convolution/PartitionedConvolver.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <vector>

class ConvolverBackgroundThread;

class Convolver
{
public:
    // [message, worker] Creates and starts the background thread "v" (real-time priority 5 when
    // the system grants it, else normal priority, noted once for the log).
    Convolver();
    // [message, worker] Stops "v" (waiting up to 2000 ms), then frees the convolvers.
    ~Convolver();
    Convolver (const Convolver&) = delete;
    Convolver& operator= (const Convolver&) = delete;

    // [message, worker, before Process] Prepares the stages; the two sizes are sorted and
    // rounded up to powers of two. False when a stage cannot be made.
    bool Init (std::size_t headBlockSize, std::size_t tailBlockSize, const float* ir, std::size_t length);

    // [audio] Convolves `count` samples; `output` must not overlap `input`. `offline`: the block
    // is rendered offline, so a late background result is waited for.
    void Process (const float* input, float* output, std::size_t count, bool offline = false) noexcept;

    // [before Process] When set, Process always waits for a late background result instead of
    // leaving it out, as in an offline block.
    void SetWaitsForTail (bool wait) noexcept { waitsForTail.store (wait, std::memory_order_relaxed); }

    // [any] Tail blocks left out because "v" was late.
    std::uint32_t GetLateTailBlocks() const noexcept { return lateTailBlocks.load (std::memory_order_relaxed); }

    // [any] Samples of silent input after which every stage holds nothing but zeros (so
    // skipping calls from then on changes nothing).
    std::size_t GetSettleLength() const noexcept { return settleLength; }

    // [any] The impulse response length kept after dropping the trailing quiet samples.
    std::size_t GetLength() const noexcept { return length; }

    // [any] True once, for the first caller after a thread "v" had to run at normal priority.
    static bool TakeRealtimeFallbackNotice() noexcept;
    // [any] True once, for the first caller after an offline wait for "v" ran out of time.
    static bool TakeWaitTimeoutNotice() noexcept;

    // [tests] Makes the next `jobs` background steps take `milliseconds` longer, as a loaded
    // machine would.
    void DelayBackgroundForTests (int jobs, int milliseconds) noexcept
    {
        delayedJobMs.store (milliseconds, std::memory_order_relaxed);
        delayedJobs.store (jobs, std::memory_order_relaxed);
    }
    // [tests] Ends the delay at once: a delayed step running now goes on, none is delayed later.
    void EndBackgroundDelayForTests() noexcept
    {
        delayedJobs.store (0, std::memory_order_relaxed);
        delayedJobMs.store (0, std::memory_order_relaxed);
    }

private:
    friend class ConvolverBackgroundThread;

    // [v] The background step: the skipped blocks as silence, then the last tail block.
    void RunBackgroundStep() noexcept;
    // [audio] A tail block of input is complete: take the previous background result and start
    // the next.
    void HandOverTailBlock (bool offline) noexcept;

    PartitionedConvolver head, tail0, tail;
    std::size_t headBlock = 0, tailBlock = 0;
    std::size_t length = 0;
    std::size_t settleLength = 0;
    bool hasTail0 = false, hasTail = false;

    std::vector<float> storage; // every tail buffer, made by Init
    float* tailInput = nullptr;
    float* tailOutput0 = nullptr;
    float* tailPrecalculated0 = nullptr;
    float* tailOutput = nullptr;        // written by "v"
    float* tailPrecalculated = nullptr;
    float* backgroundInput = nullptr;   // read by "v"
    float* silence = nullptr;           // T zeros for skipped blocks
    std::size_t tailInputFill = 0;
    std::size_t precalculatedPosition = 0;

    // The background exchange: the audio thread sets busy and wakes "v"; "v" clears busy when
    // its result is in tailOutput.
    std::atomic<bool> busy { false };
    std::binary_semaphore wake { 0 };
    std::uint32_t skippedBlocks = 0;           // audio: blocks left out since the last start
    std::uint32_t backgroundSkips = 0;         // handed to "v" with a start
    bool discardNextResult = false;            // audio: the running job belongs to a left-out block
    OfflineWorkerWait offlineWait;             // audio
    std::atomic<bool> waitsForTail { false }; // a setting: relaxed
    std::atomic<std::uint32_t> lateTailBlocks { 0 };
    std::atomic<int> delayedJobs { 0 };
    std::atomic<int> delayedJobMs { 0 };

    std::unique_ptr<ConvolverBackgroundThread> thread;
};
