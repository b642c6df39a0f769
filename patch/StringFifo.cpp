/*
 * Passes texts through a ring of slots whose positions are kept by juce::AbstractFifo. Write and
 * Read each take a scope with up to two index ranges, transfer the texts, and let the end of the
 * scope move the position.
 */
#include "patch/StringFifo.h"

StringFifo::StringFifo (int capacity)
    : fifo (capacity), slots (std::make_unique<juce::String[]> ((size_t) capacity))
{
}

int StringFifo::Write (const juce::String* texts, int count)
{
    // ScopedWrite copies into the slots first and advances the write position when it ends.
    const auto scope = fifo.write (count);
    int copied = 0;
    for (int i = scope.startIndex1; i < scope.startIndex1 + scope.blockSize1; ++i)
        slots[(size_t) i] = texts[copied++];
    // The second range holds what wraps round: with 8 slots, four texts written from index 6 go to
    // 6, 7, 0 and 1.
    for (int i = scope.startIndex2; i < scope.startIndex2 + scope.blockSize2; ++i)
        slots[(size_t) i] = texts[copied++];
    return copied;
}

int StringFifo::Read (juce::String* texts, int count)
{
    // Declared before the scope, so the read position has moved by the time the lock is released.
    const std::lock_guard<std::mutex> guard (readLock);
    const auto scope = fifo.read (count);
    int moved = 0;
    for (int i = scope.startIndex1; i < scope.startIndex1 + scope.blockSize1; ++i)
        texts[moved++] = std::move (slots[(size_t) i]);
    for (int i = scope.startIndex2; i < scope.startIndex2 + scope.blockSize2; ++i)
        texts[moved++] = std::move (slots[(size_t) i]);
    return moved;
}

void StringFifo::WriteDroppingOldest (const juce::String& text)
{
    if (Write (&text, 1) == 1)
        return;
    juce::String scratch;
    if (Read (&scratch, 1) == 1)
        Write (&text, 1);
}

juce::String StringFifo::ReadOne()
{
    juce::String text;
    Read (&text, 1);
    return text;
}
