/*
 * Implements the two-way float queue as two identical ring buffers, one per direction, so traffic
 * in one never affects the other. Each transfer reserves a region of the ring, copies up to two
 * contiguous pieces, then publishes the new position, which is what makes the data or the freed
 * space visible to the other thread. Writes are all or nothing, while reads may come back short.
 */
#include "framework/DedoridQueue.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

namespace dedorid_queue_detail
{
// AbstractFifo keeps one slot empty to tell a full ring from an empty one, so 8192 slots hold 8191
// floats.
constexpr int fifoSize = 8192;

// One direction: a juce::AbstractFifo (atomic read and write positions, published by its
// finishedWrite/finishedRead steps) over a fixed buffer of floats.
struct Channel
{
    juce::AbstractFifo fifo { fifoSize };
    float buffer[fifoSize] = {};

    bool Write (const float* source, int count) noexcept
    {
        // The space test comes first because prepareToWrite would otherwise shorten the request
        // and queue a partial block. It stays valid during the copy, since the reader can only add
        // space.
        if (count <= 0 || source == nullptr || fifo.getFreeSpace() < count)
            return false;
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        fifo.prepareToWrite (count, start1, size1, start2, size2);
        if (size1 > 0)
            std::memcpy (buffer + start1, source, (size_t) size1 * sizeof (float));
        // The second piece exists only when the region wraps. With the write position at 8000 and
        // 512 floats to store, 192 go to the end and 320 to the start.
        if (size2 > 0)
            std::memcpy (buffer + start2, source + size1, (size_t) size2 * sizeof (float));
        fifo.finishedWrite (size1 + size2);
        return size1 + size2 > 0;
    }

    bool Read (float* target, int count) noexcept
    {
        if (count <= 0 || target == nullptr)
            return false;
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        // The sizes are cut to what is ready, so asking for 512 with 200 waiting copies 200 and
        // still returns true.
        fifo.prepareToRead (count, start1, size1, start2, size2);
        if (size1 > 0)
            std::memcpy (target, buffer + start1, (size_t) size1 * sizeof (float));
        if (size2 > 0)
            std::memcpy (target + size1, buffer + start2, (size_t) size2 * sizeof (float));
        // Releasing the slots must follow the copies, or the writer could overwrite floats still
        // being read.
        fifo.finishedRead (size1 + size2);
        return size1 + size2 > 0;
    }
};

// The one implementation: channel A carries input, channel B results.
struct JuceDedoridQueue final : DedoridQueue
{
    Channel a;
    Channel b;

    bool Write (const float* source, int count) noexcept override { return a.Write (source, count); }
    bool Read (float* target, int count) noexcept override { return a.Read (target, count); }
    bool WriteResult (const float* source, int count) noexcept override { return b.Write (source, count); }
    bool ReadResult (float* target, int count) noexcept override { return b.Read (target, count); }
    int GetNumReady() const noexcept override { return a.fifo.getNumReady(); }
    int GetNumReadyResult() const noexcept override { return b.fifo.getNumReady(); }
    int GetFreeSpace() const noexcept override { return a.fifo.getFreeSpace(); }
    int GetFreeSpaceResult() const noexcept override { return b.fifo.getFreeSpace(); }
};
} // namespace dedorid_queue_detail

std::unique_ptr<DedoridQueue> MakeDedoridQueue (int channels)
{
    auto queue = std::make_unique<dedorid_queue_detail::JuceDedoridQueue>();
    queue->channelCount = std::max (channels, 1);
    return queue;
}
