#pragma once

// Counts what a thread must never do in real time: heap allocations, frees, calls that may
// block and file or socket calls. The test runner, the harness road and the benchmarks link it;
// its hooks replace the program's allocation functions (operator new and delete, and the malloc
// family) and wrap the blocking calls (mutex and reader-writer locks, semaphore waits, sleeps,
// yields) and the file and socket calls (open, read, write, send, recv, poll and their
// relatives, the stdio stream calls), counting only on threads where a ThreadCounter is alive
// and passing everything on to the system.
//
// A sanitizer build owns malloc, the blocking calls and the I/O calls itself: there only
// operator new and operator delete are counted (CountsEverything answers false).

#include <cstdint>

namespace tonvexa::counting
{
struct Counts
{
    std::int64_t allocations = 0; // operator new, malloc, calloc, realloc, aligned allocations
    std::int64_t frees = 0;       // operator delete, free (of a non-null pointer), realloc of one
    std::int64_t waits = 0;       // blocking lock and wait calls, sleeps and yields (never try-locks)
    std::int64_t io = 0;          // file and socket calls: open, read, write, send, recv, poll ...
};

// [the counted thread] Counts the calling thread while alive; nested counters on one thread
// share one count, which the outermost resets when it starts.
class ThreadCounter
{
public:
    ThreadCounter() noexcept;
    ~ThreadCounter();
    ThreadCounter (const ThreadCounter&) = delete;
    ThreadCounter& operator= (const ThreadCounter&) = delete;

    // [the counted thread] What was counted since the outermost counter started (or Reset),
    // outside foreign code.
    Counts Read() const noexcept;
    // [the counted thread] What was counted inside foreign code (EnterForeignCode) meanwhile.
    Counts ReadForeign() const noexcept;
    // [the counted thread] Starts both counts again from zero.
    void Reset() noexcept;
    // [the counted thread] Stops or resumes counting, keeping what was counted.
    void Pause() noexcept;
    void Resume() noexcept;

private:
    bool outermost;
};

// [any] Whether allocations by malloc, frees, blocking calls and I/O calls are counted too (not
// in a sanitizer build).
bool CountsEverything() noexcept;

// [the counted thread] Marks the start and end of a stretch of code this program does not own
// (a hosted plug-in's block): what is counted in between goes to ReadForeign, not Read.
// Sections nest; neither call allocates or blocks.
void EnterForeignCode() noexcept;
void LeaveForeignCode() noexcept;
} // namespace tonvexa::counting
