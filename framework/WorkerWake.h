#pragma once

// The wake-up a real-time thread gives a worker: the audio thread hands a worker new audio
// (a tracker's rings, the test input's read-ahead, a MIDI output's sender queue) and must not
// wait while doing so. A condition variable would take the worker's mutex on every wake; here
// the waker does one atomic exchange and, only when the worker has not been woken since its
// last wait, one semaphore post, which never blocks.
//
// The wake carries no data: the worker looks at its queues after every Wait, whether it was
// woken or timed out, and the queues publish their contents with their own atomics.

#include <atomic>

#include <semaphore.h>

class WorkerWake
{
public:
    // [any]
    WorkerWake() noexcept;
    // [stopped] No thread may wait or wake any more.
    ~WorkerWake();
    WorkerWake (const WorkerWake&) = delete;
    WorkerWake& operator= (const WorkerWake&) = delete;

    // [any, real-time safe] Wakes the worker in its current or next Wait.
    void Wake() noexcept;
    // [the one worker] Waits until woken or `timeoutMs` milliseconds passed; answers whether it
    // was woken. A wake given while the worker was busy makes the next Wait return at once.
    bool Wait (int timeoutMs) noexcept;

private:
    // True from a Wake until the worker's next Wait takes it: at most one post waits in the
    // semaphore, so its count stays bounded however often the audio thread wakes.
    std::atomic<bool> pending { false };
    sem_t semaphore;
};
