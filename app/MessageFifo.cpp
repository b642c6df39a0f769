#include "app/MessageFifo.h"

#include <thread>

MessageFifo::MessageFifo (int cellCount)
    : fifo (juce::jmax (2, cellCount)), cells (std::make_unique<std::string[]> ((size_t) juce::jmax (2, cellCount)))
{
}

void MessageFifo::Lock() noexcept
{
    // Held for a few moves of texts only.
    while (busy.test_and_set (std::memory_order_acquire))
        std::this_thread::yield();
}

int MessageFifo::Write (const std::string* texts, int n)
{
    if (texts == nullptr || n <= 0)
        return 0;
    int start1, size1, start2, size2;
    fifo.prepareToWrite (n, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        cells[(size_t) (start1 + i)] = texts[i];
    for (int i = 0; i < size2; ++i)
        cells[(size_t) (start2 + i)] = texts[size1 + i];
    fifo.finishedWrite (size1 + size2);
    return size1 + size2;
}

int MessageFifo::Pop (std::string* texts, int n)
{
    if (texts == nullptr || n <= 0)
        return 0;
    Lock();
    int start1, size1, start2, size2;
    fifo.prepareToRead (n, start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        texts[i] = std::move (cells[(size_t) (start1 + i)]);
    for (int i = 0; i < size2; ++i)
        texts[size1 + i] = std::move (cells[(size_t) (start2 + i)]);
    fifo.finishedRead (size1 + size2);
    Unlock();
    return size1 + size2;
}

bool MessageFifo::Push (const std::string& text)
{
    if (Write (&text, 1) == 1)
        return true;
    std::string dropped;
    if (Pop (&dropped, 1) != 1 && fifo.getFreeSpace() < 1)
        return false;
    return Write (&text, 1) == 1;
}
