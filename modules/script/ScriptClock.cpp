/*
 * Reads the monotonic and thread CPU clocks as nanosecond counts, through one shared object made
 * on the first call to System().
 */
#include "modules/script/ScriptClock.h"

#include <ctime>

namespace
{
std::int64_t Read (clockid_t which) noexcept
{
    timespec now {};
    clock_gettime (which, &now);
    // The cast comes first so that the product is computed in 64 bits.
    return (std::int64_t) now.tv_sec * 1000000000 + now.tv_nsec;
}

class SystemClock final : public ScriptClock
{
public:
    std::int64_t Now() noexcept override { return Read (CLOCK_MONOTONIC); }
    std::int64_t ThreadNow() noexcept override { return Read (CLOCK_THREAD_CPUTIME_ID); }
};
} // namespace

ScriptClock& ScriptClock::System() noexcept
{
    static SystemClock clock;
    return clock;
}
