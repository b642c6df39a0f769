#include "modules/audio/convolution/Convolver.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace convolver_detail
{
// Set when a thread "v" could not get real-time priority and not yet reported.
std::atomic<int> realtimeFallback { 0 }; // 0 never, 1 happened, 2 reported
// Set when an offline wait for a thread "v" ran out of time and not yet reported.
std::atomic<int> waitTimeout { 0 }; // 0 never, 1 happened, 2 reported

std::size_t NextPowerOfTwo (std::size_t n) noexcept
{
    std::size_t p = 1;
    while (p < n)
        p *= 2;
    return p;
}

void Add (float* destination, const float* source, std::size_t count) noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        destination[i] += source[i];
}
} // namespace convolver_detail

// The background thread of one convolver: waits for a start, runs the step, clears busy.
class ConvolverBackgroundThread final : public juce::Thread
{
public:
    explicit ConvolverBackgroundThread (Convolver& ownerToUse) : juce::Thread ("v"), owner (ownerToUse)
    {
        juce::Thread::RealtimeOptions options;
        options.priority = 5;
        if (startRealtimeThread (options))
            return;
        // Without the right to real-time scheduling the tail still runs, at normal priority.
        int expected = 0;
        convolver_detail::realtimeFallback.compare_exchange_strong (expected, 1);
        startThread();
    }

    ~ConvolverBackgroundThread() override
    {
        signalThreadShouldExit();
        owner.wake.release();
        stopThread (2000);
    }

    void run() override
    {
        // A fading tail must not slow the step down with denormal numbers.
        const juce::ScopedNoDenormals noDenormals;
        for (;;)
        {
            owner.wake.acquire();
            if (threadShouldExit())
                return;
            owner.RunBackgroundStep();
        }
    }

private:
    Convolver& owner;
};

Convolver::Convolver() : thread (std::make_unique<ConvolverBackgroundThread> (*this)) {}

Convolver::~Convolver()
{
    // The thread goes first: it may be inside a step that uses the buffers below.
    thread.reset();
}

bool Convolver::TakeRealtimeFallbackNotice() noexcept
{
    int expected = 1;
    return convolver_detail::realtimeFallback.compare_exchange_strong (expected, 2);
}

bool Convolver::TakeWaitTimeoutNotice() noexcept
{
    int expected = 1;
    return convolver_detail::waitTimeout.compare_exchange_strong (expected, 2);
}

bool Convolver::Init (std::size_t headBlockSize, std::size_t tailBlockSize, const float* ir, std::size_t irLength)
{
    using convolver_detail::NextPowerOfTwo;
    headBlock = NextPowerOfTwo (std::max<std::size_t> (1, std::min (headBlockSize, tailBlockSize)));
    tailBlock = NextPowerOfTwo (std::max<std::size_t> (1, std::max (headBlockSize, tailBlockSize)));
    headBlock = std::max (headBlock, PartitionedConvolver::kMinimumBlockSize);
    tailBlock = std::max (tailBlock, headBlock);

    // Trailing samples too quiet to matter are not convolved.
    length = ir != nullptr ? irLength : 0;
    while (length > 0 && std::fabs (ir[length - 1]) < 1e-6f)
        --length;

    const std::size_t headLength = std::min (length, tailBlock);
    hasTail0 = length > tailBlock;
    hasTail = length > 2 * tailBlock;
    tailInputFill = 0;
    precalculatedPosition = 0;
    skippedBlocks = backgroundSkips = 0;
    discardNextResult = false;

    if (! head.Init (headBlock, ir, headLength))
        return false;
    storage.clear();
    if (hasTail0)
    {
        // Buffers: input, output0, precalculated0, output, precalculated, background input,
        // silence.
        storage.assign (7 * tailBlock, 0.0f);
        float* p = storage.data();
        tailInput = p;
        tailOutput0 = p + tailBlock;
        tailPrecalculated0 = p + 2 * tailBlock;
        tailOutput = p + 3 * tailBlock;
        tailPrecalculated = p + 4 * tailBlock;
        backgroundInput = p + 5 * tailBlock;
        silence = p + 6 * tailBlock;
        if (! tail0.Init (headBlock, ir + tailBlock, std::min (length - tailBlock, tailBlock)))
            return false;
    }
    if (hasTail && ! tail.Init (tailBlock, ir + 2 * tailBlock, length - 2 * tailBlock))
        return false;

    // Every stage is silent once its history holds only zeros: the response's length rounded to
    // tail blocks, plus the two blocks of delay of the tail stages and two more for the
    // overlaps.
    settleLength = ((length + tailBlock - 1) / tailBlock) * tailBlock + 4 * tailBlock;
    return true;
}

void Convolver::Process (const float* input, float* output, std::size_t count, bool offline) noexcept
{
    head.Process (input, output, count);
    if (! hasTail0)
        return;

    std::size_t done = 0;
    while (done < count)
    {
        const std::size_t take = std::min (count - done, headBlock - (tailInputFill % headBlock));

        // The earlier tail blocks' results for these positions.
        convolver_detail::Add (output + done, tailPrecalculated0 + precalculatedPosition, take);
        if (hasTail)
            convolver_detail::Add (output + done, tailPrecalculated + precalculatedPosition, take);
        precalculatedPosition += take;

        std::memcpy (tailInput + tailInputFill, input + done, take * sizeof (float));
        tailInputFill += take;

        // The second tail block's partitions, one head block at a time.
        if (tailInputFill % headBlock == 0)
        {
            const std::size_t offset = tailInputFill - headBlock;
            tail0.Process (tailInput + offset, tailOutput0 + offset, headBlock);
            if (tailInputFill == tailBlock)
                std::swap (tailPrecalculated0, tailOutput0);
        }

        if (hasTail && tailInputFill == tailBlock)
            HandOverTailBlock (offline);

        if (tailInputFill == tailBlock)
        {
            tailInputFill = 0;
            precalculatedPosition = 0;
        }
        done += take;
    }
}

void Convolver::HandOverTailBlock (bool offline) noexcept
{
    const bool threadRuns = thread != nullptr && thread->isThreadRunning();
    if ((offline || waitsForTail.load (std::memory_order_relaxed)) && threadRuns)
    {
        // Acquire: as below, the finished result is visible once busy reads false.
        offlineWait.Wait ([this] { return ! busy.load (std::memory_order_acquire); });
        if (offlineWait.TakeFirstTimeout())
        {
            int expected = 0;
            convolver_detail::waitTimeout.compare_exchange_strong (expected, 1);
        }
    }

    // Acquire: pairs with the release in RunBackgroundStep, so the finished result is visible.
    if (busy.load (std::memory_order_acquire))
    {
        // The result due now is not ready: this tail block plays without it, and this block's
        // input is left out of the background convolver's history (as silence, later).
        lateTailBlocks.fetch_add (1, std::memory_order_relaxed);
        std::fill (tailPrecalculated, tailPrecalculated + tailBlock, 0.0f);
        ++skippedBlocks;
        discardNextResult = true;
        return;
    }

    if (discardNextResult)
    {
        // The job that just finished belonged to a tail block already played without it.
        std::fill (tailPrecalculated, tailPrecalculated + tailBlock, 0.0f);
        discardNextResult = false;
    }
    else
    {
        std::swap (tailPrecalculated, tailOutput);
    }
    std::memcpy (backgroundInput, tailInput, tailBlock * sizeof (float));
    backgroundSkips = skippedBlocks;
    skippedBlocks = 0;

    if (! threadRuns)
    {
        // No background thread could be started: the step runs here.
        RunBackgroundStep();
        return;
    }
    busy.store (true, std::memory_order_relaxed);
    // The semaphore's release orders the stores above before "v" takes the job.
    wake.release();
}

void Convolver::RunBackgroundStep() noexcept
{
    if (delayedJobs.load (std::memory_order_relaxed) > 0)
    {
        // A test's stand-in for a loaded machine, cut short by EndBackgroundDelayForTests.
        delayedJobs.fetch_sub (1, std::memory_order_relaxed);
        const int milliseconds = delayedJobMs.load (std::memory_order_relaxed);
        const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (delayedJobMs.load (std::memory_order_relaxed) > 0 && juce::Time::getMillisecondCounter() < until)
            juce::Thread::sleep (1);
    }
    for (std::uint32_t i = 0; i < backgroundSkips; ++i)
        tail.Process (silence, tailOutput, tailBlock);
    tail.Process (backgroundInput, tailOutput, tailBlock);
    // Release: the result written above is visible to the audio thread's acquire of busy.
    busy.store (false, std::memory_order_release);
}
