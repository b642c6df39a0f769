/*
 * Keeps a fixed hash set of the long blocks a Lua state holds and derives from their sizes how
 * many instructions may pass between two looks at the clock. Made and Gone add and drop blocks,
 * and Sort drops those a test says are no strings. Each of them ends a change with Update, which
 * reads the counts per size class, so perLook follows the set without a scan of the slots.
 */
#include "modules/script/LongBlockWatch.h"

#include <algorithm>
#include <bit>

namespace
{
// The power of two at or below the size: 5000 bytes are class 12 (4096 to 8191), for which
// LongestBound gives 8192.
int SizeClass (std::size_t bytes) noexcept { return (int) std::bit_width (bytes) - 1; }
} // namespace

int LongBlockWatch::Home (const void* block) noexcept
{
    // Fibonacci hashing of the address (blocks are 16-byte aligned).
    const auto key = (std::uint64_t) reinterpret_cast<std::uintptr_t> (block) >> 4;
    // The shift leaves the top 11 of 64 bits, 0 to 2047, one value per slot; it must change
    // together with kSlots.
    return (int) ((key * 0x9E3779B97F4A7C15ull) >> 53) & (kSlots - 1);
}

int LongBlockWatch::Find (const void* block) const noexcept
{
    if (count == 0 || block == nullptr)
        return -1;
    // Ends because Made leaves at least one slot empty; in a full table the search for a missing
    // block would never stop.
    for (int i = Home (block);; i = (i + 1) & (kSlots - 1))
    {
        if (slots[i].block == block)
            return i;
        if (slots[i].block == nullptr)
            return -1;
    }
}

bool LongBlockWatch::Made (const void* block, std::size_t bytes) noexcept
{
    if (block == nullptr || bytes < ScriptLimits::kLongBlockBytes || count >= kSlots - 1 || Find (block) >= 0)
        return false;
    int i = Home (block);
    while (slots[i].block != nullptr)
        i = (i + 1) & (kSlots - 1);
    slots[i] = { block, bytes, false };
    ++classCounts[std::min (SizeClass (bytes), kSizeClasses - 1)];
    ++count;
    ++unsorted;
    const int before = perLook;
    Update();
    return perLook < before;
}

void LongBlockWatch::Gone (const void* block) noexcept
{
    const int i = Find (block);
    if (i < 0)
        return;
    Remove (i);
    Update();
}

void LongBlockWatch::Remove (int i) noexcept
{
    --classCounts[std::min (SizeClass (slots[i].bytes), kSizeClasses - 1)];
    --count;
    if (! slots[i].sorted)
        --unsorted;
    // Backward-shift deletion: later entries of the same run move up into the hole, so every
    // kept block stays reachable from its home slot without tombstones.
    int hole = i;
    for (int j = (i + 1) & (kSlots - 1); slots[j].block != nullptr; j = (j + 1) & (kSlots - 1))
    {
        // An entry must not move before its home, or Find, which starts there, would miss it. With
        // the hole at 5 and an entry at 7, home 4 moves and home 6 stays.
        const int home = Home (slots[j].block);
        // Whether the hole lies cyclically between the entry's home and its slot.
        const bool movable = hole <= j ? (home <= hole || home > j) : (home <= hole && home > j);
        if (movable)
        {
            slots[hole] = slots[j];
            hole = j;
        }
    }
    slots[hole] = Slot {};
}

void LongBlockWatch::Sort (StringTest isString) noexcept
{
    if (unsorted == 0)
        return;
    // Removing moves entries, so the blocks to forget are listed first.
    int drops = 0;
    for (auto& slot : slots)
        if (slot.block != nullptr && ! slot.sorted)
        {
            slot.sorted = true;
            if (! isString (slot.block, slot.bytes))
                dropped[drops++] = slot.block;
        }
    unsorted = 0;
    for (int k = 0; k < drops; ++k)
        Remove (Find (dropped[k]));
    Update();
}

std::size_t LongBlockWatch::KeptBytes (const void* block) const noexcept
{
    const int i = Find (block);
    return i < 0 ? 0 : slots[i].bytes;
}

std::size_t LongBlockWatch::LongestBound() const noexcept
{
    for (int c = kSizeClasses - 1; c >= 0; --c)
        if (classCounts[c] > 0)
            return c + 1 < 64 ? (std::size_t) 1 << (c + 1) : ~(std::size_t) 0;
    return 0;
}

void LongBlockWatch::Update() noexcept
{
    const std::size_t longest = LongestBound();
    // The division gives 0 once the bound exceeds kLookBytes; the clamp makes that 1.
    perLook = longest == 0 ? ScriptLimits::kHookEvery
                           : (int) std::clamp<std::size_t> (ScriptLimits::kLookBytes / longest, 1,
                                                            (std::size_t) ScriptLimits::kHookEvery);
}
