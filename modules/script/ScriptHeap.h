#pragma once

// A fixed pool with its own allocator, for a Lua state that runs on the audio thread: the pool
// is reserved (and its pages touched) once when the heap is made, on the loading thread, and
// released when the heap goes (the last released pool is kept for the next heap of its size,
// whose pages are then backed already); in between, Allocate, Resize and Free never call the
// system allocator and take no lock.
//
// Every block carries a 16-byte header (its size with an in-use bit, and the size of the block
// before it in the pool), and its bytes are 16-byte aligned. Blocks of up to kQuickBlockBytes
// go back to a free list of their own size when freed and are reused first (small strings and
// table parts come and go every call); larger ones are coalesced with free neighbours and kept
// in lists by size range (powers of two), taken first-fit from the request's range and from
// the first larger range that has one. When no free block fits, the small blocks' lists are
// given back to the coalescing lists once and the search is tried again. A request that still
// does not fit fails: the pool never grows.
//
// Threads: made and destroyed on a loading thread; used by one thread at a time.

#include <cstddef>
#include <memory>

class ScriptHeap
{
public:
    // [loader] A pool of `poolBytes` (rounded up to 16), all free.
    explicit ScriptHeap (std::size_t poolBytes);
    ~ScriptHeap();
    ScriptHeap (const ScriptHeap&) = delete;
    ScriptHeap& operator= (const ScriptHeap&) = delete;

    // [owner] A block of at least `bytes` (not 0), or null when none fits.
    void* Allocate (std::size_t bytes) noexcept;
    // [owner] `block` (from this heap, or null) resized to `bytes` (not 0), in place where the
    // block or its free neighbour allows, else moved; null when it does not fit, and then
    // `block` is left as it was.
    void* Resize (void* block, std::size_t bytes) noexcept;
    // [owner] Gives `block` (from this heap, or null) back.
    void Free (void* block) noexcept;

    // [any] The pool's size, and the bytes its blocks (with their headers) take now: blocks
    // waiting in the small blocks' lists count as taken.
    std::size_t PoolBytes() const noexcept { return poolBytes; }
    std::size_t BytesTaken() const noexcept { return taken; }
    // [owner] The largest block Allocate could give now without the small blocks' lists.
    std::size_t LargestFree() const noexcept;
    // [any] Whether `block` lies in the pool.
    bool Owns (const void* block) const noexcept;

    static constexpr std::size_t kAlignment = 16;
    static constexpr std::size_t kHeaderBytes = 16;
    static constexpr std::size_t kQuickBlockBytes = 512;

private:
    struct Block;
    static constexpr std::size_t kMinBlockBytes = 32;
    static constexpr int kQuickLists = (int) (kQuickBlockBytes / kAlignment) + 1;
    static constexpr int kRanges = 40;

    static std::size_t BlockBytesFor (std::size_t bytes) noexcept;
    std::size_t StorageBytes() const noexcept { return poolBytes + kAlignment + kHeaderBytes; }
    static int RangeOf (std::size_t blockBytes) noexcept;
    Block* Next (Block* b) const noexcept;
    Block* Previous (Block* b) const noexcept;
    void Link (Block* b) noexcept;
    void Unlink (Block* b) noexcept;
    Block* Take (std::size_t blockBytes) noexcept;
    Block* Find (std::size_t blockBytes) noexcept;
    void Split (Block* b, std::size_t blockBytes) noexcept;
    void Release (Block* b) noexcept;
    void ReleaseQuickLists() noexcept;

    std::size_t poolBytes = 0;
    std::unique_ptr<std::byte[]> storage;
    std::byte* pool = nullptr;
    std::byte* poolEnd = nullptr;
    Block* ranges[kRanges] {};
    Block* quick[kQuickLists] {};
    bool anyQuick = false;
    std::size_t taken = 0;
};
