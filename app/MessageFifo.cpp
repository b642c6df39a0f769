/*
 * Copies texts into a ring of string cells and moves them out again, with juce::AbstractFifo
 * keeping the positions; Push adds the handling of a full queue on top of Write and Pop.
 */
#include "app/MessageFifo.h"

// AbstractFifo keeps one cell free, so a queue of fewer than 2 cells could hold no text.
MessageFifo::MessageFifo (int cellCount, WhenFull whenFullToUse)
    : fifo (juce::jmax (2, cellCount)),
      cells (std::make_unique<std::string[]> ((size_t) juce::jmax (2, cellCount))),
      whenFull (whenFullToUse)
{
}

int MessageFifo::Write (const std::string* texts, int n)
{
    if (texts == nullptr || n <= 0)
        return 0;
    int start1, size1, start2, size2;
    // The free cells may wrap: with 5 cells, an empty queue at position 3 gives three texts the
    // cells 3 and 4, then 0.
    fifo.prepareToWrite (n, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        cells[(size_t) (start1 + i)] = texts[i];
    for (int i = 0; i < size2; ++i)
        cells[(size_t) (start2 + i)] = texts[size1 + i];
    // Only this lets the reader see the cells, so the copies must be complete by now.
    fifo.finishedWrite (size1 + size2);
    return size1 + size2;
}

int MessageFifo::Pop (std::string* texts, int n)
{
    if (texts == nullptr || n <= 0)
        return 0;
    int start1, size1, start2, size2;
    fifo.prepareToRead (n, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        texts[i] = std::move (cells[(size_t) (start1 + i)]);
    for (int i = 0; i < size2; ++i)
        texts[size1 + i] = std::move (cells[(size_t) (start2 + i)]);
    fifo.finishedRead (size1 + size2);
    return size1 + size2;
}

bool MessageFifo::Push (const std::string& text)
{
    if (Write (&text, 1) == 1)
        return true;
    dropped.fetch_add (1, std::memory_order_relaxed);
    if (whenFull == WhenFull::dropNew)
        return false;
    // The pushing thread is also the only reader here, so it may move the read position.
    std::string oldest;
    return Pop (&oldest, 1) == 1 && Write (&text, 1) == 1;
}
