/*
 * Queues MIDI messages in preallocated places: the AbstractFifo hands out indices, and `places`
 * holds the data they refer to. Both push variants and Write end in WriteOne, which does no length
 * check of its own, so they reject anything above kMaxMessageBytes first. On the way out, Read
 * builds juce::MidiMessage objects, while MoveInto appends the raw bytes to a MidiBuffer.
 */
#include "engine/MidiMessageFifo.h"

#include <algorithm>

// Both members need the same clamped size, or an index from the fifo could lie outside `places`. A
// capacity of 0 or 1 becomes 2, which holds one message.
MidiMessageFifo::MidiMessageFifo (int capacity)
    : fifo (juce::jmax (2, capacity)), places ((size_t) juce::jmax (2, capacity))
{
}

bool MidiMessageFifo::WriteOne (const std::uint8_t* bytes, int size, double timestamp) noexcept
{
    // AbstractFifo publishes the new write position with release semantics after the copy
    // below, so the reader never sees a half-copied message.
    const auto scope = fifo.write (1);
    if (scope.blockSize1 + scope.blockSize2 == 0)
        return false;
    auto& place = places[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];
    place.timestamp = timestamp;
    place.size = size;
    std::copy_n (bytes, size, place.bytes.begin());
    return true;
}

int MidiMessageFifo::Write (const juce::MidiMessage* messages, int count) noexcept
{
    int taken = 0;
    // Stops at a full ring without counting the rest as dropped, so the caller can offer them
    // again from messages[taken]. An overlong message counts as taken: with two places free and
    // the second of four overlong, this returns 3.
    for (; taken < count && fifo.getFreeSpace() > 0; ++taken)
    {
        const auto& message = messages[taken];
        if (message.getRawDataSize() > kMaxMessageBytes)
            dropped.fetch_add (1, std::memory_order_relaxed);
        else
            WriteOne (message.getRawData(), message.getRawDataSize(), message.getTimeStamp());
    }
    return taken;
}

int MidiMessageFifo::Read (juce::MidiMessage* messages, int count) noexcept
{
    if (count <= 0)
        return 0;
    // The ready messages may wrap round the end: with 8 places, reading 4 from index 6 gives 6..7,
    // then 0..1. The places are freed when `scope` ends, after the copying.
    const auto scope = fifo.read (count);
    auto take = [this] (int index) {
        const auto& place = places[(size_t) index];
        return juce::MidiMessage (place.bytes.data(), place.size, place.timestamp);
    };
    for (int i = 0; i < scope.blockSize1; ++i)
        messages[i] = take (scope.startIndex1 + i);
    for (int i = 0; i < scope.blockSize2; ++i)
        messages[scope.blockSize1 + i] = take (scope.startIndex2 + i);
    return scope.blockSize1 + scope.blockSize2;
}

int MidiMessageFifo::MoveInto (juce::MidiBuffer& buffer, int samplePosition, int byteBudget) noexcept
{
    // What one event takes in a MidiBuffer besides its bytes: its position and its size.
    constexpr int eventHeader = (int) (sizeof (std::int32_t) + sizeof (std::uint16_t));
    int moved = 0;
    int used = 0;
    for (;;)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        // This only looks; the read position moves in finishedRead, so a message over the budget
        // stays queued.
        fifo.prepareToRead (1, start1, size1, start2, size2);
        if (size1 + size2 == 0)
            break;
        const auto& place = places[(size_t) (size1 > 0 ? start1 : start2)];
        // With a budget of 20, 3-byte messages cost 9 each: two move (18), and the third would
        // need 27.
        if (used + place.size + eventHeader > byteBudget)
            break;
        used += place.size + eventHeader;
        buffer.addEvent (place.bytes.data(), place.size, samplePosition);
        fifo.finishedRead (1);
        ++moved;
    }
    return moved;
}

bool MidiMessageFifo::Push (const juce::MidiMessage& message) noexcept
{
    return Push (message.getRawData(), message.getRawDataSize(), message.getTimeStamp());
}

bool MidiMessageFifo::Push (const std::uint8_t* bytes, int size, double timestamp) noexcept
{
    if (size > 0 && size <= kMaxMessageBytes && WriteOne (bytes, size, timestamp))
        return true;
    dropped.fetch_add (1, std::memory_order_relaxed);
    return false;
}

bool MidiMessageFifo::PushDroppingOldest (const juce::MidiMessage& message) noexcept
{
    return PushDroppingOldest (message.getRawData(), message.getRawDataSize(), message.getTimeStamp());
}

bool MidiMessageFifo::PushDroppingOldest (const std::uint8_t* bytes, int size, double timestamp) noexcept
{
    if (size <= 0 || size > kMaxMessageBytes)
    {
        dropped.fetch_add (1, std::memory_order_relaxed);
        return false;
    }
    if (WriteOne (bytes, size, timestamp))
        return true;
    // Full: the oldest message goes. Safe only because this ring's reader is on this thread.
    fifo.finishedRead (1);
    dropped.fetch_add (1, std::memory_order_relaxed);
    return WriteOne (bytes, size, timestamp);
}
