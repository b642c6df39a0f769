/*
 * Runs queued functions one after another on a lazily started worker, with one mutex over the
 * queue, the running count and the stop flag. Post signals wake, and Run signals idle when a job
 * ends with nothing queued behind it.
 */
#include "ui/BackgroundJob.h"

#include <chrono>

BackgroundJob::~BackgroundJob()
{
    std::deque<std::function<void()>> dropped;
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        dropped.swap (jobs);
    }
    wake.notify_all();
    if (worker.joinable())
        worker.join();
    // The dropped jobs' captures are released here, on the owner's thread.
}

void BackgroundJob::Post (std::function<void()> job)
{
    if (job == nullptr)
        return;
    {
        const std::lock_guard<std::mutex> guard (lock);
        if (stopping)
            return;
        jobs.push_back (std::move (job));
        // Tested under the lock, so two threads posting at once cannot both start a worker; the
        // new thread waits in Run until this lock is released.
        if (! worker.joinable())
            worker = std::thread ([this] { Run(); });
    }
    wake.notify_one();
}

bool BackgroundJob::WaitUntilIdle (int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    return idle.wait_for (guard, std::chrono::milliseconds (timeoutMs), [this] { return jobs.empty() && running == 0; });
}

int BackgroundJob::GetUnfinishedCount()
{
    const std::lock_guard<std::mutex> guard (lock);
    return (int) jobs.size() + running;
}

void BackgroundJob::Run()
{
    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        wake.wait (guard, [this] { return stopping || ! jobs.empty(); });
        // Stopping is tested before the queue, so a job still waiting is not begun during
        // destruction.
        if (stopping)
            return;
        auto job = std::move (jobs.front());
        jobs.pop_front();
        running = 1;
        // Unlocked while the job runs, so Post and GetUnfinishedCount need not wait for it.
        guard.unlock();
        try
        {
            job();
        }
        catch (...)
        {
            // A failed job ends alone; the ones behind it still run.
        }
        job = nullptr; // its captures go before the job counts as finished
        guard.lock();
        running = 0;
        if (jobs.empty())
            idle.notify_all();
    }
}
