#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <string>

// A queue of text lines for one writer thread and one reader thread: typed text, script
// and network messages. A queue of n cells holds at most n - 1 texts; Push into a full
// queue drops the oldest text.
//
// The drop moves the read position from the writer's thread. Pop and the drop therefore
// share a short spin lock, so the writer never takes a cell the reader is reading; a plain
// Write does not take it (one writer, one reader). Texts are moved, so reading allocates
// nothing; writing copies the texts.
class MessageFifo
{
public:
    explicit MessageFifo (int cells);
    MessageFifo (const MessageFifo&) = delete;
    MessageFifo& operator= (const MessageFifo&) = delete;

    // [writer] Copies up to n texts into free cells in order; answers how many were written.
    int Write (const std::string* texts, int n);
    // [reader, or the writer's drop] Moves up to n texts out, oldest first; answers how many.
    int Pop (std::string* texts, int n);
    // [writer] Writes the text; when the queue is full drops the oldest text and writes
    // again. False only when no cell could be had even then.
    bool Push (const std::string& text);
    // [any]
    int GetNumReady() const noexcept { return fifo.getNumReady(); }

private:
    void Lock() noexcept;
    void Unlock() noexcept { busy.clear (std::memory_order_release); }

    juce::AbstractFifo fifo;
    std::unique_ptr<std::string[]> cells;
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
};
