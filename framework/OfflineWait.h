#pragma once

// How a module waits for its worker while the host renders offline (faster than real time, a
// bounce or the harness). Live, the audio thread never waits: late work is left out or played a
// block later. Offline, every sample must be there and come at the same place in every render,
// so the audio thread waits within the block for the worker's done flag, polling it: first by
// yielding (the worker is usually about to finish), then in short sleeps.
//
// The wait is bounded: a worker that hangs must not hang the render. After kOfflineWaitMs the
// block goes on as it would live, and the caller reports that once. OfflineWorkerWait keeps a
// late worker from costing every later block the whole timeout: after a timeout the blocks go
// on without waiting until the worker has caught up, then wait again.

#include <chrono>
#include <thread>

// Milliseconds an offline block waits for a worker before it goes on without the result.
inline constexpr int kOfflineWaitMs = 2000;

// [audio, offline blocks only] Waits until done() answers true or timeoutMs passed; answers
// whether done() came true. done() is called repeatedly from this thread; it reads atomics only.
template <typename Done>
bool WaitForWorkerOffline (Done&& done, int timeoutMs = kOfflineWaitMs) noexcept
{
    if (done())
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    for (int round = 0;; ++round)
    {
        // Yield first: most waits end within microseconds. Then sleep briefly, so a worker at
        // normal priority on a busy machine gets the core.
        if (round < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for (std::chrono::microseconds (50));
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
    }
}

// One module's offline waits for its worker. [audio: the one thread that waits]
class OfflineWorkerWait
{
public:
    // Waits as WaitForWorkerOffline; after a timeout, only looks (no wait) until done() is
    // true again. Answers whether done() came true.
    template <typename Done>
    bool Wait (Done&& done) noexcept
    {
        if (gaveUp)
        {
            gaveUp = ! done();
            return ! gaveUp;
        }
        if (WaitForWorkerOffline (done))
            return true;
        gaveUp = true;
        ++timeouts;
        return false;
    }

    // True once, after the first timeout: the caller writes its log line then.
    bool TakeFirstTimeout() noexcept
    {
        if (timeouts == 0 || reported)
            return false;
        reported = true;
        return true;
    }

private:
    bool gaveUp = false;
    bool reported = false;
    unsigned timeouts = 0;
};
