#pragma once

// The long strings a Lua state holds, and from them how often its count hook must look at the
// clock.
//
// One VM instruction can touch a long string whole without calling anything the sandbox sees: a
// comparison (`<`, `<=`, `>`, `>=`) reads both strings up to their first difference, and a
// concatenation whose result exists already copies the result and compares it with the one
// kept. The text such an instruction touches is at most about the longest string the state
// holds. While strings of kLongBlockBytes or more live, the hook looks at the clock every
// kLookBytes / (the longest, rounded up to a power of two) instructions instead of every
// kHookEvery, so that between two looks the script touches at most about kLookBytes of text.
//
// LuaJIT makes every string in one allocation and never resizes it. The watch keeps every long
// block the state allocates in one piece, first as a string (a block resized later is no string
// and drops out); at the next point where every object is complete (between two instructions)
// the owner sorts them with a test that tells strings from other objects (table parts, the
// string table, function prototypes), and the others drop out. Until then the interval is the
// shorter one: no long string is ever missed.
//
// Fixed storage (an open-addressed set of the blocks and a count per power-of-two size);
// nothing allocates. Threads: used by the state's owner only.

#include "modules/script/ScriptLimits.h"

#include <cstddef>
#include <cstdint>

class LongBlockWatch
{
public:
    // Whether a block (whose objects are complete) holds a string.
    using StringTest = bool (*) (const void* block, std::size_t bytes);

    // [owner] A block the state just allocated in one piece: kept when it is long. True when
    // that shortened the instructions per look.
    bool Made (const void* block, std::size_t bytes) noexcept;
    // [owner] A block the state freed or resized: forgotten when it was kept.
    void Gone (const void* block) noexcept;
    // [owner] Whether blocks were kept since the last Sort.
    bool HasUnsorted() const noexcept { return unsorted > 0; }
    // [owner] Forgets the blocks kept since the last call that `isString` does not take for
    // strings. Only where every object the state made is complete.
    void Sort (StringTest isString) noexcept;
    // [owner] The size of a kept block, 0 when it is not kept.
    std::size_t KeptBytes (const void* block) const noexcept;
    // [owner] Instructions the hook lets run between two looks at the clock while the kept
    // blocks live: kHookEvery without long ones, at least 1.
    int InstructionsPerLook() const noexcept { return perLook; }
    // [owner] The kept blocks, and an upper bound of the longest (0 when none).
    int Count() const noexcept { return count; }
    std::size_t LongestBound() const noexcept;

private:
    // Every kept block is at least kLongBlockBytes, and the state holds at most the memory cap:
    // twice that many slots keep the set at most half full.
    static constexpr int kSlots = 2048;
    static constexpr int kMostKept = (int) (ScriptLimits::kMemoryCapBytes / ScriptLimits::kLongBlockBytes);
    static_assert (kSlots >= 2 * kMostKept);
    static constexpr int kSizeClasses = 64;

    struct Slot
    {
        const void* block = nullptr;
        std::size_t bytes = 0;
        bool sorted = false;
    };

    static int Home (const void* block) noexcept;
    int Find (const void* block) const noexcept;
    void Remove (int slot) noexcept;
    void Update() noexcept;

    Slot slots[kSlots];
    const void* dropped[kSlots] {}; // Sort's list of blocks to forget
    int classCounts[kSizeClasses] {};
    int count = 0;
    int unsorted = 0;
    int perLook = ScriptLimits::kHookEvery;
};
