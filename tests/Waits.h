#pragma once

// Waiting in tests for what another thread or process does. A wait ends on the event itself
// (the frame drawn, the file written, the thread entered); its limit only ends a run that hangs,
// far beyond what the slowest step takes on a busy two-core machine. CTest's TIMEOUT of a test
// lies beyond it, so a hang shows as the failed wait.

#include <chrono>
#include <functional>
#include <thread>

namespace tonvexa::test
{
// The limit of every wait for an event.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::minutes (3);
inline constexpr int kHangLimitMs = (int) kHangLimit.count();

// Polls the condition until it holds or the time is up; true when it held.
inline bool WaitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = kHangLimit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace tonvexa::test
