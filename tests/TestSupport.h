#pragma once

#include "tools/harness/ThreadCounter.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

namespace tonvexa::test
{
// Points TONVEXA_DATA_DIR at a new temporary folder (removed at exit), and the data folder's
// default location at a folder inside it.
void useTemporaryDataFolder();

// The data folder the tests run in.
juce::File dataFolder();

// Counts heap allocations (operator new and the malloc family) and frees made by the calling
// thread while it is alive; used to prove that audio-thread paths allocate nothing in steady
// state. Blocking calls are counted by the ThreadCounter underneath (waits()).
struct AllocationCounter
{
    std::size_t count() const { return (std::size_t) counter.Read().allocations; }
    std::size_t frees() const { return (std::size_t) counter.Read().frees; }
    std::size_t waits() const { return (std::size_t) counter.Read().waits; }

private:
    tonvexa::counting::ThreadCounter counter;
};
} // namespace tonvexa::test
