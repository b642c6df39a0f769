#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// A lock-free ring of MIDI messages for one writer thread and one reader thread.
// A ring of N places holds at most N - 1 messages (one place tells full from empty).
// Messages are copied in and out by value; short messages (up to 8 bytes, i.e. every
// channel message) copy without touching the heap. All storage is made at construction.
class MidiMessageFifo
{
public:
    // [message] Makes `capacity` places (at least 2).
    explicit MidiMessageFifo (int capacity);

    MidiMessageFifo (const MidiMessageFifo&) = delete;
    MidiMessageFifo& operator= (const MidiMessageFifo&) = delete;

    // [writer] Copies up to `count` messages into the free places, in order; returns how
    // many went in.
    int Write (const juce::MidiMessage* messages, int count) noexcept;

    // [reader] Copies up to `count` of the oldest messages out, in order; returns how
    // many came out.
    int Read (juce::MidiMessage* messages, int count) noexcept;

    // [writer] Pushes one message; when the ring is full the NEW message is dropped and
    // counted. This is the push for rings that one thread fills and another empties
    // (MIDI input callbacks): the writer never touches the read side.
    bool Push (const juce::MidiMessage& message) noexcept;

    // [reader and writer on ONE thread] Pushes one message; when the ring is full the
    // oldest message is read out and dropped to make room. Reading from the writer's side
    // races with a reader on another thread, so this is only for rings whose writers and
    // reader all run on the same thread (the engine's output queue on the audio thread).
    bool PushDroppingOldest (const juce::MidiMessage& message) noexcept;

    // [any] Messages ready to read / places free to write.
    int GetNumReady() const noexcept { return fifo.getNumReady(); }
    int GetFreeSpace() const noexcept { return fifo.getFreeSpace(); }
    int GetCapacity() const noexcept { return fifo.getTotalSize(); }

    // [any] Messages lost because the ring was full (either push variant).
    int GetDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

    // [reader] Empties the ring (only while no writer is active).
    void Reset() noexcept { fifo.reset(); }

private:
    juce::AbstractFifo fifo;
    std::vector<juce::MidiMessage> places;
    juce::MidiMessage scratch;
    // Relaxed: a statistic, read for display and tests only.
    std::atomic<int> dropped { 0 };
};
