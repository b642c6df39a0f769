// The script state's pool: blocks keep their bytes and alignment through every pattern of
// allocation, resizing and freeing; freed blocks join again so a cut-up pool gives a large block
// once its pieces are back; the pool never grows and a block that does not fit fails; a released
// pool serves the next heap of its size; and the
// sandbox's caps (whole state and single block) refuse at once on top of it (a script's
// call then stops with "memory limit exceeded": LuaModuleSandbox tests).

#include "modules/script/LuaSandbox.h"
#include "modules/script/ScriptHeap.h"
#include "modules/script/ScriptLimits.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace script_heap_tests
{
struct Held
{
    std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    std::uint8_t fill = 0;
};

bool Intact (const Held& h)
{
    for (std::size_t i = 0; i < h.size; ++i)
        if (h.bytes[i] != (std::uint8_t) (h.fill + i))
            return false;
    return true;
}

void Fill (Held& h, std::uint8_t fill)
{
    h.fill = fill;
    for (std::size_t i = 0; i < h.size; ++i)
        h.bytes[i] = (std::uint8_t) (fill + i);
}

TEST (ScriptHeap, PatternsKeepEveryBlocksBytesAndGiveThePoolBack)
{
    struct Case
    {
        const char* name;
        std::function<std::size_t (std::mt19937&)> size;
        int resizeOneIn; // of the steps that touch a held block
    };
    const Case cases[] = {
        { "small only", [] (std::mt19937& r) { return (std::size_t) (r() % 200 + 1); }, 4 },
        { "large only", [] (std::mt19937& r) { return (std::size_t) (r() % 60000 + 600); }, 3 },
        { "mixed, growing strings", [] (std::mt19937& r) { return (std::size_t) 1 << (r() % 17); }, 2 },
        { "exact class edges", [] (std::mt19937& r) { return (std::size_t) ((r() % 40) * 16 + (r() % 2 ? 0 : 1)) + 1; }, 3 },
    };
    for (const auto& c : cases)
    {
        ScriptHeap heap (1u << 20);
        std::mt19937 random (7);
        std::vector<Held> held;
        for (int step = 0; step < 20000; ++step)
        {
            const auto action = random() % 10;
            if (action < 5 || held.empty())
            {
                Held h;
                h.size = c.size (random);
                h.bytes = static_cast<std::uint8_t*> (heap.Allocate (h.size));
                if (h.bytes == nullptr)
                    continue; // the pool is full for now: frees come
                Fill (h, (std::uint8_t) step);
                held.push_back (h);
                continue;
            }
            const auto index = random() % held.size();
            auto& h = held[index];
            ASSERT_TRUE (Intact (h)) << c.name << " step " << step;
            if ((int) (random() % c.resizeOneIn) == 0)
            {
                const auto size = c.size (random);
                auto* moved = static_cast<std::uint8_t*> (heap.Resize (h.bytes, size));
                if (moved == nullptr)
                    continue; // the old block stays as it was: checked on its next visit
                h.bytes = moved;
                h.size = std::min (h.size, size);
                ASSERT_TRUE (Intact (h)) << c.name << " step " << step << " after resize";
                h.size = size;
                Fill (h, (std::uint8_t) step);
            }
            else
            {
                heap.Free (h.bytes);
                held[index] = held.back();
                held.pop_back();
            }
        }
        for (const auto& h : held)
        {
            EXPECT_TRUE (Intact (h)) << c.name;
            EXPECT_TRUE (heap.Owns (h.bytes)) << c.name;
            EXPECT_EQ (reinterpret_cast<std::uintptr_t> (h.bytes) % ScriptHeap::kAlignment, 0u) << c.name;
            heap.Free (h.bytes);
        }
        // Everything back: one block of the whole pool fits again.
        void* whole = heap.Allocate (heap.PoolBytes() - ScriptHeap::kHeaderBytes);
        EXPECT_NE (whole, nullptr) << c.name;
        heap.Free (whole);
        EXPECT_EQ (heap.BytesTaken(), 0u) << c.name;
    }
}

TEST (ScriptHeap, FreedNeighboursJoinAndTheLargestFreeBlockShows)
{
    constexpr std::size_t kPool = 256 * 1024;
    ScriptHeap heap (kPool);
    // A checkerboard of 1 KB blocks over the whole pool: the holes are too small for 2 KB ...
    std::vector<void*> blocks;
    while (void* b = heap.Allocate (1024))
        blocks.push_back (b);
    ASSERT_GT (blocks.size(), 200u);
    for (std::size_t i = 0; i < blocks.size(); i += 2)
        heap.Free (blocks[i]);
    EXPECT_LT (heap.LargestFree(), 2048u);
    EXPECT_EQ (heap.Allocate (2048), nullptr);
    // ... and a 1 KB block takes a hole.
    void* again = heap.Allocate (1000);
    ASSERT_NE (again, nullptr);
    heap.Free (again);
    // Freeing the rest joins them into one.
    for (std::size_t i = 1; i < blocks.size(); i += 2)
        heap.Free (blocks[i]);
    EXPECT_EQ (heap.LargestFree(), kPool - ScriptHeap::kHeaderBytes);

    // Small blocks wait in their own lists, but a large request that needs their room gets it.
    std::vector<void*> small;
    while (void* b = heap.Allocate (40))
        small.push_back (b);
    for (void* b : small)
        heap.Free (b);
    EXPECT_NE (heap.Allocate (kPool / 2), nullptr);

    // A block grows in place into a free neighbour, and shrinks in place.
    ScriptHeap second (kPool);
    void* a = second.Allocate (4096);
    void* b = second.Allocate (4096);
    second.Free (b);
    EXPECT_EQ (second.Resize (a, 8192), a);
    EXPECT_EQ (second.Resize (a, 100), a);
    EXPECT_EQ (second.Resize (a, kPool), nullptr);
    EXPECT_EQ (second.Allocate (kPool + 1), nullptr);
}

TEST (ScriptHeap, AReleasedPoolIsTheNextPoolOfItsSize)
{
    // The next heap of the same size takes the last released pool (its pages are backed
    // already), whole and free again; one of another size gets a pool of its own.
    constexpr std::size_t kPool = 1u << 20;
    void* first = nullptr;
    {
        ScriptHeap heap (kPool);
        first = heap.Allocate (64);
        ASSERT_NE (heap.Allocate (kPool / 2), nullptr);
    }
    ScriptHeap again (kPool);
    EXPECT_TRUE (again.Owns (first));
    EXPECT_EQ (again.BytesTaken(), 0u);
    EXPECT_EQ (again.Allocate (64), first);
    EXPECT_NE (again.Allocate (kPool - 4096), nullptr);
    ScriptHeap other (kPool / 2);
    EXPECT_FALSE (other.Owns (first));
}

TEST (ScriptHeap, TheSandboxCapsRefuseAtOnceAndNothingReachesTheSystemAllocator)
{
    struct Case
    {
        const char* name;
        std::vector<std::size_t> held; // allocated first, all fit
        std::size_t refused;           // then this one fails (0: one byte past the whole cap)
    };
    const std::size_t mb = 1024 * 1024;
    const Case cases[] = {
        { "one block over the largest", {}, ScriptLimits::kLargestBlockBytes + 1 },
        { "blocks adding up past the cap", { 3 * mb / 2, 3 * mb / 2 }, 0 },
        { "many small blocks up to the cap", std::vector<std::size_t> (3 * mb / 64, 48), 0 },
    };
    for (const auto& c : cases)
    {
        LuaSandbox sandbox;
        ASSERT_TRUE (sandbox.IsOpen());
        const auto base = sandbox.MemoryUsed();
        std::vector<std::pair<void*, std::size_t>> held;
        held.reserve (c.held.size());
        tonvexa::test::AllocationCounter counter;
        for (const auto size : c.held)
        {
            void* block = LuaSandbox::Allocate (&sandbox, nullptr, 0, size);
            ASSERT_NE (block, nullptr) << c.name;
            EXPECT_TRUE (sandbox.Heap().Owns (block)) << c.name;
            held.emplace_back (block, size);
        }
        const auto refused = c.refused != 0 ? c.refused : ScriptLimits::kMemoryCapBytes - sandbox.MemoryUsed() + 1;
        ASSERT_LE (refused, ScriptLimits::kLargestBlockBytes + 1) << c.name;
        EXPECT_EQ (LuaSandbox::Allocate (&sandbox, nullptr, 0, refused), nullptr) << c.name;
        // One byte less still fits (the cap, not the pool, refused).
        void* fits = LuaSandbox::Allocate (&sandbox, nullptr, 0, refused - 1);
        EXPECT_NE (fits, nullptr) << c.name;
        LuaSandbox::Allocate (&sandbox, fits, refused - 1, 0);
        for (const auto& [block, size] : held)
            LuaSandbox::Allocate (&sandbox, block, size, 0);
        EXPECT_EQ (sandbox.MemoryUsed(), base) << c.name;
        EXPECT_EQ (counter.count() + counter.frees(), 0u) << c.name;
    }
}
} // namespace script_heap_tests
