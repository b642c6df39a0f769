#pragma once

// Helpers shared by the processor, threaded-module and dedicated-input tests.

#include "tests/LogRing.h"
#include "tests/TestRenderLoop.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace tonvexa::test
{
// How often `needle` occurs in `text`.
inline int CountOccurrences (const std::string& text, const std::string& needle)
{
    int count = 0;
    for (auto at = text.find (needle); at != std::string::npos; at = text.find (needle, at + needle.size()))
        ++count;
    return count;
}

// An empty key state for panels under test.
inline const KeyState& NoKeys()
{
    static const KeyState none;
    return none;
}

// Polls the condition until it holds or the time is up; true when it held.
inline bool WaitUntil (const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds (5))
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
