#pragma once

// Helpers shared by the processor, threaded-module and dedicated-input tests.

#include "render/RenderLoop.h"
#include "tests/LogRing.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

struct KeyState;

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

// A render loop with a settable redraw mode.
struct TestRenderLoop final : RenderLoop
{
    int mode = 0;
    int GetRedrawMode() override { return mode; }
};

// The panels under test never read the key state.
inline const KeyState& NoKeys()
{
    alignas (16) static const unsigned char storage[64] {};
    return *reinterpret_cast<const KeyState*> (storage);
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
