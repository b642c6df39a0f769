#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace tonvexa::test
{
// Points TONVEXA_DATA_DIR at a new temporary folder (removed at exit).
void useTemporaryDataFolder();

// The data folder the tests run in.
juce::File dataFolder();

// Counts heap allocations made by the calling thread while counting is on; used to prove
// that audio-thread paths allocate nothing in steady state.
struct AllocationCounter
{
    AllocationCounter();
    ~AllocationCounter();
    std::size_t count() const;
};
} // namespace tonvexa::test
