#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One worker thread that runs posted jobs in order, away from the GL and message threads: the
// user interface hands it work that may block for seconds (fetching a patch repository's
// index, which waits up to its network time-out) and carries on drawing. The thread starts
// with the first job and belongs to the object, which joins it in its destructor.
//
// Jobs must not touch views (they may be gone when the job runs) and must only use objects
// that outlive this one.
class BackgroundJob
{
public:
    BackgroundJob() = default;
    // [the owner's thread] Drops the jobs not started yet, waits for the running one to end and
    // joins the thread.
    ~BackgroundJob();

    BackgroundJob (const BackgroundJob&) = delete;
    BackgroundJob& operator= (const BackgroundJob&) = delete;

    // [any but the worker] Queues the job behind the others (allocates).
    void Post (std::function<void()> job);
    // [any but the worker] Waits until every posted job has run; false when that took longer
    // than the time-out.
    bool WaitUntilIdle (int timeoutMs);
    // [any] Jobs posted and not finished yet (the running one included).
    int GetUnfinishedCount();

private:
    void Run();

    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::deque<std::function<void()>> jobs; // under lock
    int running = 0;                         // under lock
    bool stopping = false;                   // under lock
    std::thread worker;                      // started by the first Post, under lock
};
