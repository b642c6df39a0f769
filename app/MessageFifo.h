#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string>

// A queue of text lines for one writer thread and one reader thread: typed text, script
// and network messages. A queue of n cells holds at most n - 1 texts. Texts are moved out,
// so reading allocates nothing; writing copies the texts.
//
// When the queue is full, Push drops the new text and counts it: only the reader moves the
// read position, so writer and reader never reach for the same cell and neither waits. A
// queue whose one thread both writes and reads may drop its oldest text instead
// (WhenFull::dropOldest): Push then takes that text out itself, which is safe only because
// no other thread reads.
class MessageFifo
{
public:
    enum class WhenFull
    {
        dropNew,    // writer and reader on different threads
        dropOldest, // one thread owns both ends
    };

    explicit MessageFifo (int cells, WhenFull whenFull = WhenFull::dropNew);
    MessageFifo (const MessageFifo&) = delete;
    MessageFifo& operator= (const MessageFifo&) = delete;

    // [writer] Copies up to n texts into free cells in order; answers how many were written.
    int Write (const std::string* texts, int n);
    // [reader] Moves up to n texts out, oldest first; answers how many.
    int Pop (std::string* texts, int n);
    // [writer] Writes the text. A full queue drops the new text (false) or, with
    // WhenFull::dropOldest, its oldest text and writes the new one (true). Each dropped text
    // is counted.
    bool Push (const std::string& text);
    // [any]
    int GetNumReady() const noexcept { return fifo.getNumReady(); }
    // [any] Texts Push has dropped since the queue was made.
    int GetDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    juce::AbstractFifo fifo;
    std::unique_ptr<std::string[]> cells;
    const WhenFull whenFull;
    // A statistic only: nothing else is published with it, so relaxed order serves.
    std::atomic<int> dropped { 0 };
};
