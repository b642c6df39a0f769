#include "engine/MidiMessageFifo.h"

MidiMessageFifo::MidiMessageFifo (int capacity)
    : fifo (juce::jmax (2, capacity)), places ((size_t) juce::jmax (2, capacity))
{
}

int MidiMessageFifo::Write (const juce::MidiMessage* messages, int count) noexcept
{
    if (count <= 0)
        return 0;
    // AbstractFifo publishes the new write position with release semantics after the
    // copies below, so the reader never sees a half-copied message.
    const auto scope = fifo.write (count);
    for (int i = 0; i < scope.blockSize1; ++i)
        places[(size_t) (scope.startIndex1 + i)] = messages[i];
    for (int i = 0; i < scope.blockSize2; ++i)
        places[(size_t) (scope.startIndex2 + i)] = messages[scope.blockSize1 + i];
    return scope.blockSize1 + scope.blockSize2;
}

int MidiMessageFifo::Read (juce::MidiMessage* messages, int count) noexcept
{
    if (count <= 0)
        return 0;
    const auto scope = fifo.read (count);
    for (int i = 0; i < scope.blockSize1; ++i)
        messages[i] = places[(size_t) (scope.startIndex1 + i)];
    for (int i = 0; i < scope.blockSize2; ++i)
        messages[scope.blockSize1 + i] = places[(size_t) (scope.startIndex2 + i)];
    return scope.blockSize1 + scope.blockSize2;
}

bool MidiMessageFifo::Push (const juce::MidiMessage& message) noexcept
{
    if (Write (&message, 1) == 1)
        return true;
    dropped.fetch_add (1, std::memory_order_relaxed);
    return false;
}

bool MidiMessageFifo::PushDroppingOldest (const juce::MidiMessage& message) noexcept
{
    if (Write (&message, 1) == 1)
        return true;
    if (Read (&scratch, 1) != 1)
        return false;
    dropped.fetch_add (1, std::memory_order_relaxed);
    return Write (&message, 1) == 1;
}
