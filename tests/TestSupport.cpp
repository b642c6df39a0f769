#include "tests/TestSupport.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include <unistd.h>

namespace
{
thread_local bool countingAllocations = false;
thread_local std::size_t allocationCount = 0;

juce::File& temporaryFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

namespace tonvexa::test
{
void useTemporaryDataFolder()
{
    auto& folder = temporaryFolder();
    // The process id keeps parallel test processes (ctest -j) out of each other's folders:
    // a plain "next free name" can hand two processes that start together the same folder.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("tonvexa-test-data-" + juce::String ((int) getpid()), {}, false);
    folder.createDirectory();
    setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
    std::atexit ([] { temporaryFolder().deleteRecursively(); });
}

juce::File dataFolder() { return temporaryFolder(); }

AllocationCounter::AllocationCounter()
{
    allocationCount = 0;
    countingAllocations = true;
}

AllocationCounter::~AllocationCounter() { countingAllocations = false; }

std::size_t AllocationCounter::count() const { return allocationCount; }
} // namespace tonvexa::test

// Global allocation hooks: count while a counter is alive on this thread.
void* operator new (std::size_t size)
{
    if (countingAllocations)
        ++allocationCount;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* operator new[] (std::size_t size) { return operator new (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
