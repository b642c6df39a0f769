#pragma once

// The clocks a script's time is read from: the monotonic clock (a block's deadline) and the
// running thread's CPU clock (time the system gave other threads is not the script's). The
// sandbox reads them through this interface, so that tests can drive a script's time
// themselves and check the rule rather than the machine; the program uses System().

#include <cstdint>

class ScriptClock
{
public:
    virtual ~ScriptClock() = default;

    // [owner] The monotonic clock, in nanoseconds.
    virtual std::int64_t Now() noexcept = 0;
    // [owner] The calling thread's CPU time, in nanoseconds.
    virtual std::int64_t ThreadNow() noexcept = 0;

    // [any] The system's clocks (clock_gettime with CLOCK_MONOTONIC and
    // CLOCK_THREAD_CPUTIME_ID: no allocation, no lock).
    static ScriptClock& System() noexcept;
};
