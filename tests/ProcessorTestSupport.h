#pragma once

// Helpers shared by the processor, threaded-module and dedicated-input tests.

#include "tests/LogRing.h"
#include "tests/TestRenderLoop.h"
#include "tests/Waits.h"

#include <string>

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
} // namespace tonvexa::test
