#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>

// A fixed-size queue of texts from one writing thread to one reading thread.
//
// Capacity N slots; the framework's FIFO keeps one free, so at most N - 1 texts wait. Texts
// are copied into and out of the slots before the FIFO's positions move, so one writer and one
// reader need no lock. The drop-oldest writer also reads (to throw the oldest text away), so
// reads share a small mutex; nothing here runs on the audio thread. [any]
class StringFifo
{
public:
    explicit StringFifo (int capacity);
    StringFifo (const StringFifo&) = delete;
    StringFifo& operator= (const StringFifo&) = delete;

    // Copies as many texts as there is room for, in order; answers how many (0 when full).
    int Write (const juce::String* texts, int count);
    // Moves up to `count` of the oldest texts out, in order; answers how many. An empty queue
    // answers 0 and leaves the array as it was.
    int Read (juce::String* texts, int count);

    // Writes one text, dropping the oldest one when the queue is full.
    void WriteDroppingOldest (const juce::String& text);
    // Reads one text; the empty text when the queue is empty.
    juce::String ReadOne();

    int GetNumReady() const { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo;
    std::unique_ptr<juce::String[]> slots;
    std::mutex readLock;
};
