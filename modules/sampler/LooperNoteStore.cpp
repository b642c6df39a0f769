/*
 * Keeps a loop's finished notes in one preallocated region and turns them into bytes and back. Add
 * checks the room, carves a note's three arrays from the store, fills them and only then publishes
 * the new count, which is what readers go by. Write walks the published notes and then the two
 * level arrays. Read checks each length against the bytes left, passes the note through Add and
 * fills its arrays in place. It appends, so a caller that wants only the file's notes clears the
 * loop first.
 */
#include "modules/sampler/LooperNoteStore.h"

#include "patch/ByteBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ByteVector
{
StackAllocator::StackAllocator (int64_t capacityBytes)
    : region (new std::byte[(size_t) capacityBytes]), capacity (capacityBytes)
{
    begin = region.get();
    current = begin;
}

void* StackAllocator::Allocate (int64_t bytes) noexcept
{
    // The comparison is strict, so a request for exactly the free bytes is refused: with capacity
    // 100 and 40 used, 59 bytes fit and 60 do not. No padding is added; Add's arrays stay aligned
    // for floats because their sizes are multiples of 4.
    if (bytes < 0 || (current - begin) + bytes >= capacity)
        return nullptr;
    void* block = current;
    current += bytes;
    return block;
}
} // namespace ByteVector

namespace LiveTracks
{
LoopNotes::LoopNotes()
{
    // Add relies on this capacity as its list limit, so push_back never moves the records:
    // 10000000 / 56 + 1 gives 178572.
    notes.reserve ((size_t) kMaxNotes);
}

void LoopNotes::Clear() noexcept
{
    // Readers first see no records, then the store is reused.
    published.store (0, std::memory_order_release);
    notes.clear();
    store.Rewind();
}

void LoopNotes::ClearLevels() noexcept
{
    std::fill (std::begin (levelA), std::end (levelA), 0.0f);
    std::fill (std::begin (levelB), std::end (levelB), 0.0f);
}

bool LoopNotes::Add (int32_t noteId, int32_t startBlock, int32_t n, const float* pitch, const float* pressure,
                     const HarmonicSample* harmonics) noexcept
{
    // Tests all three arrays at once (4n + 4n + 48n = 56n bytes), so none of the allocations below
    // can fail halfway. The product is taken in 64 bits so that a large n cannot overflow. A note
    // with n = 0 passes and uses a list entry but no store, hence the separate test of the list.
    if (n < 0 || (int64_t) n * kBytesPerSample >= store.Free() || notes.size() >= notes.capacity())
        return false;
    NoteRecord record;
    record.noteId = noteId;
    record.startBlock = startBlock;
    record.count = n;
    record.pitch = store.AllocateFloats (n);
    record.pressure = store.AllocateFloats (n);
    record.harmonics = static_cast<HarmonicSample*> (store.Allocate ((int64_t) n * (int64_t) sizeof (HarmonicSample)));
    if (n > 0)
    {
        const size_t floats = (size_t) n * sizeof (float);
        pitch != nullptr ? (void) std::memcpy (record.pitch, pitch, floats) : (void) std::memset (record.pitch, 0, floats);
        pressure != nullptr ? (void) std::memcpy (record.pressure, pressure, floats)
                            : (void) std::memset (record.pressure, 0, floats);
        const size_t harmonicBytes = (size_t) n * sizeof (HarmonicSample);
        harmonics != nullptr ? (void) std::memcpy (record.harmonics, harmonics, harmonicBytes)
                             : (void) std::memset (record.harmonics, 0, harmonicBytes);
    }
    // Within the reserved room: no reallocation, so readers' records stay in place.
    notes.push_back (record);
    published.store ((int) notes.size(), std::memory_order_release);
    return true;
}

namespace
{
// Rounds to the nearest hundredth: 60.256 becomes 6026, which Read turns into 60.26.
int Hundredths (float value) noexcept
{
    const double v = std::floor ((double) value * 100.0 + 0.5);
    return (int) std::clamp (v, -1.0, 65536.0);
}

// Whole decibels shifted up by 100: amplitude 1 gives 100, and 0.5 (about -6.02 dB) gives 94. Zero
// skips the logarithm and gives code 0, which Read maps back to exactly 0.
int DecibelCode (float amplitude) noexcept
{
    const double db = amplitude > 0.0f ? std::max (-100.0, 20.0 * std::log10 ((double) amplitude)) : -100.0;
    return (int) std::clamp (std::floor (db + 100.0 + 0.5), 0.0, 65536.0);
}

void WriteLevels (const float* levels, int count, ByteBuffer& out) noexcept
{
    out.WriteUInt32 ((uint32_t) count);
    for (int i = 0; i < count; ++i)
        out.WriteByte ((int) std::floor ((double) levels[i] * 255.0 + 0.5));
}

// Reads within [bytes, bytes + size).
struct Reader
{
    const uint8_t* bytes;
    size_t size;
    size_t at = 0;

    size_t Left() const noexcept { return size - at; }
    // Does not check bounds: the caller must know that 4 bytes are left.
    uint32_t U32() noexcept
    {
        const uint32_t v = (uint32_t) bytes[at] | ((uint32_t) bytes[at + 1] << 8) | ((uint32_t) bytes[at + 2] << 16)
                           | ((uint32_t) bytes[at + 3] << 24);
        at += 4;
        return v;
    }
    // The index counts 16-bit values from the cursor, which stays put, so a note's planes can be
    // addressed at random.
    int U16BE (size_t index) const noexcept { return (bytes[at + 2 * index] << 8) | bytes[at + 2 * index + 1]; }
};

size_t ReadLevels (Reader& reader, float* levels) noexcept
{
    if (reader.Left() < 4)
        return 0;
    const uint32_t count = reader.U32();
    // A section claiming 25000 levels with all of them present stores 20000 but moves the cursor
    // by 25000, so the next section is still found.
    const size_t present = std::min<size_t> (count, reader.Left());
    const size_t kept = std::min<size_t> (present, (size_t) LoopNotes::kMaxLevels);
    for (size_t i = 0; i < kept; ++i)
        levels[i] = (float) reader.bytes[reader.at + i] / 255.0f;
    reader.at += present;
    return present;
}
} // namespace

void NoteFile::Write (const LoopNotes& loop, int loopBlocks, ByteBuffer& out) noexcept
{
    const int count = loop.Count();
    out.WriteUInt32 (kVersion);
    out.WriteUInt32 ((uint32_t) count);
    for (int i = 0; i < count; ++i)
    {
        const NoteRecord& note = loop.Data()[i];
        out.WriteInt32 (note.startBlock);
        out.WriteUInt32 ((uint32_t) note.count);
        for (int j = 0; j < note.count; ++j)
            out.WriteUInt16BE (Hundredths (note.pitch[j]));
        for (int j = 0; j < note.count; ++j)
            out.WriteUInt16BE (Hundredths (note.pressure[j]));
        for (int h = 1; h <= 11; ++h)
            for (int j = 0; j < note.count; ++j)
                out.WriteUInt16BE (DecibelCode (note.harmonics[j].amplitude[h]));
    }
    // The upper bound keeps WriteLevels inside the arrays; a negative loop length writes empty
    // sections.
    const int levels = std::clamp (loopBlocks, 0, LoopNotes::kMaxLevels);
    WriteLevels (loop.levelA, levels, out);
    WriteLevels (loop.levelB, levels, out);
}

bool NoteFile::Read (const uint8_t* bytes, size_t size, int slotIndex, LoopNotes& loop) noexcept
{
    if (bytes == nullptr || size < 8)
    {
        // Too short for its header: no notes; a readable version still has to be 1.
        return bytes == nullptr || size < 4 || Reader { bytes, size }.U32() == kVersion;
    }
    Reader reader { bytes, size };
    if (reader.U32() != kVersion)
        return false;
    const uint32_t noteCount = reader.U32();
    for (uint32_t i = 0; i < noteCount; ++i)
    {
        // A note count larger than the file holds stops here, leaving the level arrays as they
        // were.
        if (reader.Left() < 8)
            return true;
        const auto start = (int32_t) reader.U32();
        const uint32_t n = reader.U32();
        // All 13 planes of the note must lie within the bytes, else the reading ends here.
        const uint64_t noteBytes = (uint64_t) n * 26u;
        if (noteBytes > reader.Left())
            return true;
        // Slot 2, note 5 gives 564443. The index is the one in the file, so a passed-over note
        // leaves a gap in the ids.
        const int32_t noteId = (int32_t) ((int64_t) slotIndex * kSlotIdStride + (int64_t) i);
        if (loop.Add (noteId, start, (int32_t) n, nullptr, nullptr, nullptr))
        {
            NoteRecord& note = loop.At (loop.Count() - 1);
            for (uint32_t j = 0; j < n; ++j)
                note.pitch[j] = (float) reader.U16BE (j) / 100.0f;
            for (uint32_t j = 0; j < n; ++j)
                note.pressure[j] = (float) reader.U16BE ((size_t) n + j) / 100.0f;
            for (uint32_t h = 1; h <= 11; ++h)
                for (uint32_t j = 0; j < n; ++j)
                {
                    // Planes 0 and 1 are pitch and pressure, so harmonic h sits in plane h + 1:
                    // with n = 10, harmonic 1 of sample 3 is value 23.
                    const int db = reader.U16BE ((size_t) (h + 1) * n + j) - 100;
                    note.harmonics[j].amplitude[h] = db > -100 ? (float) std::pow (10.0, db / 20.0) : 0.0f;
                }
        }
        // Moves on even when Add refused the note, so the next header is read from the right
        // place.
        reader.at += (size_t) noteBytes;
    }
    ReadLevels (reader, loop.levelA);
    if (reader.Left() > 0)
        ReadLevels (reader, loop.levelB);
    return true;
}
} // namespace LiveTracks
