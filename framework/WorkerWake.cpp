#include "framework/WorkerWake.h"

#include <cerrno>
#include <ctime>

WorkerWake::WorkerWake() noexcept
{
    sem_init (&semaphore, 0, 0);
}

WorkerWake::~WorkerWake()
{
    sem_destroy (&semaphore);
}

void WorkerWake::Wake() noexcept
{
    // acq_rel: the exchange that finds false is the one that posts; the worker's exchange in
    // Wait orders after it, so no wake is lost between the worker's post-taking and its flag
    // clearing (a wake that lands there only makes the next Wait return early).
    if (! pending.exchange (true, std::memory_order_acq_rel))
        sem_post (&semaphore);
}

bool WorkerWake::Wait (int timeoutMs) noexcept
{
    timespec deadline {};
    clock_gettime (CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L)
    {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int result = 0;
    do
        result = sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline);
    while (result != 0 && errno == EINTR);
    // Taken after the wait, so a Wake from here on posts again for the next Wait.
    const bool woken = pending.exchange (false, std::memory_order_acq_rel);
    return result == 0 || woken;
}
