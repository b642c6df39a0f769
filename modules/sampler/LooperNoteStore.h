#pragma once

// The looper's note memory: a bump allocator over one region made when the looper is made,
// and the loop's content (note records, level arrays) that the audio thread fills, the panel
// reads and the note file writes and reads.
//
// Nothing here allocates after construction: the region, the note list's room for every record
// the region can hold and the level arrays are all made up front, so recording, clearing and
// loading on the audio thread take no memory from the heap.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ByteBuffer;

namespace ByteVector
{
// A source of byte blocks.
class Allocator
{
public:
    virtual ~Allocator() = default;
    // [owner's thread] Bytes handed out.
    virtual int64_t Used() const noexcept = 0;
    // [owner's thread] Bytes still free.
    virtual int64_t Free() const noexcept = 0;
    // [owner's thread] A block of `bytes`, or null when it does not fit.
    virtual void* Allocate (int64_t bytes) noexcept = 0;
    float* AllocateFloats (int64_t n) noexcept { return static_cast<float*> (Allocate (4 * n)); }
};

// Hands out consecutive blocks of one region; blocks are never freed one by one, only all at
// once by Rewind.
class StackAllocator final : public Allocator
{
public:
    // [message or loader] Makes the region.
    explicit StackAllocator (int64_t capacityBytes);
    StackAllocator (const StackAllocator&) = delete;
    StackAllocator& operator= (const StackAllocator&) = delete;

    int64_t Used() const noexcept override { return current - begin; }
    int64_t Free() const noexcept override { return capacity - (current - begin); }
    // Takes the block while (current + bytes) - begin stays below the capacity.
    void* Allocate (int64_t bytes) noexcept override;
    // [owner's thread] Makes the whole region free again; blocks handed out before are reused.
    void Rewind() noexcept { current = begin; }

private:
    std::unique_ptr<std::byte[]> region;
    std::byte* begin = nullptr;
    std::byte* current = nullptr;
    int64_t capacity = 0;
};
} // namespace ByteVector

namespace LiveTracks
{
// One block of a voice: entry 0 unused, entries 1..11 the amplitudes of harmonics 1 to 11.
struct HarmonicSample
{
    float amplitude[12] {};
};

// A finished note of the loop. The arrays live in the loop's store.
struct NoteRecord
{
    int32_t noteId = 0;
    int32_t startBlock = 0; // first loop block; negative for a note begun in the first blocks
    int32_t count = 0;      // samples, one per block
    float* pitch = nullptr;
    float* pressure = nullptr;
    HarmonicSample* harmonics = nullptr;
};

// The loop's notes and level arrays.
//
// Threads: written by one thread at a time (the audio thread while the module runs, the
// loader while it is made); the panel reads the first Count() records without a lock. The
// list never reallocates, so a record the panel reads stays where it is; its arrays may be
// overwritten after a clear, which shows at worst one stale frame.
struct LoopNotes
{
    static constexpr int64_t kStoreBytes = 10000000;
    // Bytes of store one sample of a note takes: pitch, pressure and 12 harmonic floats.
    static constexpr int64_t kBytesPerSample = 56;
    // Records the store can hold: every kept note has at least one sample.
    static constexpr int kMaxNotes = (int) (kStoreBytes / kBytesPerSample) + 1;
    static constexpr int kMaxLevels = 20000;

    LoopNotes();
    LoopNotes (const LoopNotes&) = delete;
    LoopNotes& operator= (const LoopNotes&) = delete;

    // [writer] Empties the list and makes the store's whole region free again.
    void Clear() noexcept;
    // [writer] Zeroes both level arrays.
    void ClearLevels() noexcept;
    // [writer] Three arrays of n samples from the store, filled from the sources (any may be
    // null: zeros); false, nothing taken, when n * 56 does not fit below the store's free
    // space or the list is full.
    bool Add (int32_t noteId, int32_t startBlock, int32_t n, const float* pitch, const float* pressure,
              const HarmonicSample* harmonics) noexcept;
    // [writer] The record i for changing its start.
    NoteRecord& At (int i) noexcept { return notes[(size_t) i]; }

    // [any] Records published to readers; the first Count() entries of Data() are whole.
    int Count() const noexcept { return published.load (std::memory_order_acquire); }
    const NoteRecord* Data() const noexcept { return notes.data(); }

    ByteVector::StackAllocator store { kStoreBytes };
    float levelA[kMaxLevels] {};
    float levelB[kMaxLevels] {};

private:
    std::vector<NoteRecord> notes;
    // Release on publish so that a reader that sees the count also sees the record's fields.
    std::atomic<int> published { 0 };
};

// The note file of a loop. Its layout: u32 LE version 1, u32 LE note count; per note i32 LE
// start, u32 LE sample count n, then 13 planes of n u16 BE values (pitch × 100, pressure × 100,
// harmonics 1..11 as dB + 100); u32 LE level count and that many level bytes (level × 255),
// twice (level A, level B).
struct NoteFile
{
    static constexpr uint32_t kVersion = 1;
    // Spreads note ids of loaded notes of different loopers apart: slot × 282219 + index.
    static constexpr int32_t kSlotIdStride = 282219;

    // [any] Appends the file of the loop's notes and its first min(loopBlocks, 20000) levels.
    static void Write (const LoopNotes& loop, int loopBlocks, ByteBuffer& out) noexcept;
    // [writer of loop] Appends the notes of the file's bytes to `loop` and reads its level
    // sections into the level arrays (at most 20,000 entries each; further bytes skipped).
    // Reads only within the bytes: a note that runs past the end ends the reading (notes read
    // before stay); a note the store cannot hold is passed over. False when the version is
    // not 1 (nothing read); an entry too short for its header reads as no notes.
    static bool Read (const uint8_t* bytes, size_t size, int slotIndex, LoopNotes& loop) noexcept;
};
} // namespace LiveTracks
