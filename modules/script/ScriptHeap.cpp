#include "modules/script/ScriptHeap.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <mutex>

// A block's header; the list links live in the bytes of a free block (and the first link in
// those of a block waiting in a small blocks' list).
struct ScriptHeap::Block
{
    std::size_t size;         // whole block with header, a multiple of 16; bit 0: in use
    std::size_t previousSize; // the block just before this one in the pool (0 for the first)
    Block* next;
    Block* previous;
};

namespace
{
constexpr std::size_t kUsed = 1;
constexpr std::size_t kPageBytes = 4096; // the smallest page the system backs
}

static_assert (sizeof (void*) * 2 <= ScriptHeap::kHeaderBytes);

namespace
{
// The storage of the last pool released, kept for the next pool of the same size: reloading a
// patch with a script then reuses pages the system backs already (touching 6 MB of fresh pages
// costs milliseconds, more on virtual machines). One spare at most; the store lives as long as
// the process (never destroyed, so a heap released during exit still finds it).
struct SpareStore
{
    std::mutex lock;
    std::unique_ptr<std::byte[]> storage;
    std::size_t bytes = 0;
};

SpareStore& Spare()
{
    static auto* store = new SpareStore;
    return *store;
}

std::unique_ptr<std::byte[]> TakeStorage (std::size_t bytes)
{
    auto& spare = Spare();
    {
        const std::lock_guard<std::mutex> lock (spare.lock);
        if (spare.storage != nullptr && spare.bytes == bytes)
        {
            spare.bytes = 0;
            return std::move (spare.storage);
        }
    }
    // One write per page makes the system back every page now rather than on the audio thread
    // (the pool's bytes need no clearing: every block is written before it is read).
    auto storage = std::unique_ptr<std::byte[]> (new std::byte[bytes]);
    for (std::size_t i = 0; i < bytes; i += kPageBytes)
        storage[i] = std::byte { 0 };
    storage[bytes - 1] = std::byte { 0 };
    return storage;
}

void GiveStorage (std::unique_ptr<std::byte[]> storage, std::size_t bytes)
{
    auto& spare = Spare();
    std::unique_ptr<std::byte[]> older;
    {
        const std::lock_guard<std::mutex> lock (spare.lock);
        older = std::move (spare.storage);
        spare.storage = std::move (storage);
        spare.bytes = bytes;
    }
    // The older spare is freed outside the lock.
}
} // namespace

ScriptHeap::ScriptHeap (std::size_t bytes)
{
    poolBytes = std::max<std::size_t> ((bytes + kAlignment - 1) / kAlignment * kAlignment, kMinBlockBytes);
    // Room to align the pool and for the end marker, a header that reads as a block in use.
    storage = TakeStorage (StorageBytes());
    const auto address = reinterpret_cast<std::uintptr_t> (storage.get());
    pool = storage.get() + ((kAlignment - address % kAlignment) % kAlignment);
    poolEnd = pool + poolBytes;
    auto* first = reinterpret_cast<Block*> (pool);
    first->size = poolBytes;
    first->previousSize = 0;
    auto* end = reinterpret_cast<Block*> (poolEnd);
    end->size = kUsed;
    end->previousSize = poolBytes;
    Link (first);
}

ScriptHeap::~ScriptHeap() { GiveStorage (std::move (storage), StorageBytes()); }

std::size_t ScriptHeap::BlockBytesFor (std::size_t bytes) noexcept
{
    return std::max ((bytes + kHeaderBytes + kAlignment - 1) / kAlignment * kAlignment, kMinBlockBytes);
}

int ScriptHeap::RangeOf (std::size_t blockBytes) noexcept
{
    return std::min (kRanges - 1, (int) std::bit_width (blockBytes) - 1);
}

ScriptHeap::Block* ScriptHeap::Next (Block* b) const noexcept
{
    return reinterpret_cast<Block*> (reinterpret_cast<std::byte*> (b) + (b->size & ~kUsed));
}

ScriptHeap::Block* ScriptHeap::Previous (Block* b) const noexcept
{
    if (reinterpret_cast<std::byte*> (b) == pool)
        return nullptr;
    return reinterpret_cast<Block*> (reinterpret_cast<std::byte*> (b) - b->previousSize);
}

void ScriptHeap::Link (Block* b) noexcept
{
    auto& head = ranges[RangeOf (b->size)];
    b->previous = nullptr;
    b->next = head;
    if (head != nullptr)
        head->previous = b;
    head = b;
}

void ScriptHeap::Unlink (Block* b) noexcept
{
    if (b->previous != nullptr)
        b->previous->next = b->next;
    else
        ranges[RangeOf (b->size)] = b->next;
    if (b->next != nullptr)
        b->next->previous = b->previous;
}

ScriptHeap::Block* ScriptHeap::Find (std::size_t blockBytes) noexcept
{
    const int first = RangeOf (blockBytes);
    for (auto* b = ranges[first]; b != nullptr; b = b->next)
        if (b->size >= blockBytes)
            return b;
    for (int r = first + 1; r < kRanges; ++r)
        if (ranges[r] != nullptr)
            return ranges[r];
    return nullptr;
}

ScriptHeap::Block* ScriptHeap::Take (std::size_t blockBytes) noexcept
{
    auto* b = Find (blockBytes);
    if (b == nullptr && anyQuick)
    {
        ReleaseQuickLists();
        b = Find (blockBytes);
    }
    if (b == nullptr)
        return nullptr;
    Unlink (b);
    b->size |= kUsed;
    Split (b, blockBytes);
    taken += b->size & ~kUsed;
    return b;
}

// Cuts a block in use down to `blockBytes` when the rest makes a block of its own, which goes
// back to the free lists (joined with a free block after it).
void ScriptHeap::Split (Block* b, std::size_t blockBytes) noexcept
{
    const std::size_t size = b->size & ~kUsed;
    if (size - blockBytes < kMinBlockBytes)
        return;
    b->size = blockBytes | kUsed;
    auto* rest = Next (b);
    rest->size = (size - blockBytes) | kUsed;
    rest->previousSize = blockBytes;
    Next (rest)->previousSize = size - blockBytes;
    Release (rest);
}

void ScriptHeap::Release (Block* b) noexcept
{
    b->size &= ~kUsed;
    auto* next = Next (b);
    if ((next->size & kUsed) == 0)
    {
        Unlink (next);
        b->size += next->size;
    }
    auto* previous = Previous (b);
    if (previous != nullptr && (previous->size & kUsed) == 0)
    {
        Unlink (previous);
        previous->size += b->size;
        b = previous;
    }
    Next (b)->previousSize = b->size;
    Link (b);
}

void ScriptHeap::ReleaseQuickLists() noexcept
{
    for (auto& head : quick)
        while (head != nullptr)
        {
            auto* b = head;
            head = b->next;
            taken -= b->size & ~kUsed;
            Release (b);
        }
    anyQuick = false;
}

void* ScriptHeap::Allocate (std::size_t bytes) noexcept
{
    if (bytes == 0 || bytes > poolBytes)
        return nullptr;
    const std::size_t blockBytes = BlockBytesFor (bytes);
    Block* b = nullptr;
    if (blockBytes <= kQuickBlockBytes && quick[blockBytes / kAlignment] != nullptr)
    {
        b = quick[blockBytes / kAlignment];
        quick[blockBytes / kAlignment] = b->next;
    }
    else
        b = Take (blockBytes);
    return b != nullptr ? reinterpret_cast<std::byte*> (b) + kHeaderBytes : nullptr;
}

void ScriptHeap::Free (void* block) noexcept
{
    if (block == nullptr)
        return;
    auto* b = reinterpret_cast<Block*> (static_cast<std::byte*> (block) - kHeaderBytes);
    const std::size_t size = b->size & ~kUsed;
    if (size <= kQuickBlockBytes)
    {
        b->next = quick[size / kAlignment];
        quick[size / kAlignment] = b;
        anyQuick = true;
        return;
    }
    taken -= size;
    Release (b);
}

void* ScriptHeap::Resize (void* block, std::size_t bytes) noexcept
{
    if (block == nullptr)
        return Allocate (bytes);
    if (bytes == 0 || bytes > poolBytes)
        return nullptr;
    auto* b = reinterpret_cast<Block*> (static_cast<std::byte*> (block) - kHeaderBytes);
    const std::size_t size = b->size & ~kUsed;
    const std::size_t blockBytes = BlockBytesFor (bytes);
    if (blockBytes <= size)
    {
        Split (b, blockBytes);
        taken -= size - (b->size & ~kUsed);
        return block;
    }
    auto* next = Next (b);
    if ((next->size & kUsed) == 0 && size + next->size >= blockBytes)
    {
        Unlink (next);
        b->size = (size + next->size) | kUsed;
        Next (b)->previousSize = b->size & ~kUsed;
        Split (b, blockBytes);
        taken += (b->size & ~kUsed) - size;
        return block;
    }
    void* moved = Allocate (bytes);
    if (moved == nullptr)
        return nullptr;
    std::memcpy (moved, block, size - kHeaderBytes);
    Free (block);
    return moved;
}

std::size_t ScriptHeap::LargestFree() const noexcept
{
    std::size_t largest = 0;
    for (auto* head : ranges)
        for (auto* b = head; b != nullptr; b = b->next)
            largest = std::max (largest, b->size);
    return largest > kHeaderBytes ? largest - kHeaderBytes : 0;
}

bool ScriptHeap::Owns (const void* block) const noexcept
{
    const auto* p = static_cast<const std::byte*> (block);
    return p >= pool && p < poolEnd;
}
