#pragma once

// A script clock the tests drive, so that a script's time follows the test's rule and not the
// machine: every look at the monotonic clock stands for `step` of this thread's work since the
// previous look (0: time stands still), and Hold adds time in which the thread did not run
// (the monotonic clock moves on, the thread's CPU clock does not), at once or at a given look.

#include "modules/script/ScriptClock.h"

#include <cstdint>

namespace tonvexa::test
{
struct ScriptTestClock final : ScriptClock
{
    std::int64_t step = 0;
    std::int64_t wall = 1000000000;
    std::int64_t held = 0;
    long looks = 0;                 // looks at the monotonic clock so far
    long holdAtLook = -1;           // the look at which holdNs is added (-1: none)
    std::int64_t holdNs = 0;

    std::int64_t Now() noexcept override
    {
        ++looks;
        wall += step;
        if (looks == holdAtLook)
            Hold (holdNs);
        return wall;
    }
    std::int64_t ThreadNow() noexcept override { return wall - held; }

    void Hold (std::int64_t ns) noexcept
    {
        wall += ns;
        held += ns;
    }
};
} // namespace tonvexa::test
