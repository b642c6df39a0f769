#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// A lock-free ring of MIDI messages for one writer thread and one reader thread.
// A ring of N places holds at most N - 1 messages (one place tells full from empty).
// Each place keeps a message's bytes (up to kMaxMessageBytes) and its timestamp in storage
// made at construction, so neither end allocates, whatever the message: a longer message is
// dropped and counted rather than copied to the heap.
class MidiMessageFifo
{
public:
    // Room for every channel and system message and for short system-exclusive ones.
    static constexpr int kMaxMessageBytes = 64;

    // [message] Makes `capacity` places (at least 2).
    explicit MidiMessageFifo (int capacity);

    MidiMessageFifo (const MidiMessageFifo&) = delete;
    MidiMessageFifo& operator= (const MidiMessageFifo&) = delete;

    // [writer] Copies up to `count` messages into the free places, in order (a message longer
    // than kMaxMessageBytes is dropped and counted instead); returns how many it took.
    int Write (const juce::MidiMessage* messages, int count) noexcept;

    // [reader] Copies up to `count` of the oldest messages out, in order; returns how
    // many came out. (A juce::MidiMessage of more than 8 bytes allocates: the audio thread
    // moves messages with MoveInto instead.)
    int Read (juce::MidiMessage* messages, int count) noexcept;

    // [reader] Moves the oldest messages into `buffer` at `samplePosition`, in order, while
    // the next one fits into `byteBudget` bytes of the buffer's event data (each event takes
    // its bytes plus 6); the rest stay queued. Answers how many moved.
    int MoveInto (juce::MidiBuffer& buffer, int samplePosition, int byteBudget) noexcept;

    // [writer] Pushes one message; when the ring is full the NEW message is dropped and
    // counted. This is the push for rings that one thread fills and another empties
    // (MIDI input callbacks): the writer never touches the read side.
    bool Push (const juce::MidiMessage& message) noexcept;
    bool Push (const std::uint8_t* bytes, int size, double timestamp) noexcept;

    // [reader and writer on ONE thread] Pushes one message; when the ring is full the
    // oldest message is read out and dropped to make room. Reading from the writer's side
    // races with a reader on another thread, so this is only for rings whose writers and
    // reader all run on the same thread (the engine's output queue on the audio thread).
    bool PushDroppingOldest (const juce::MidiMessage& message) noexcept;
    bool PushDroppingOldest (const std::uint8_t* bytes, int size, double timestamp) noexcept;

    // [any] Messages ready to read / places free to write.
    int GetNumReady() const noexcept { return fifo.getNumReady(); }
    int GetFreeSpace() const noexcept { return fifo.getFreeSpace(); }
    int GetCapacity() const noexcept { return fifo.getTotalSize(); }

    // [any] Messages lost: the ring was full (either push variant) or a message was too long.
    int GetDroppedCount() const noexcept { return dropped.load (std::memory_order_relaxed); }

    // [reader] Empties the ring (only while no writer is active).
    void Reset() noexcept { fifo.reset(); }

private:
    struct Place
    {
        double timestamp = 0.0;
        int size = 0;
        std::array<std::uint8_t, kMaxMessageBytes> bytes {};
    };

    // [writer] Copies into the next free place; false when full.
    bool WriteOne (const std::uint8_t* bytes, int size, double timestamp) noexcept;

    juce::AbstractFifo fifo;
    std::vector<Place> places;
    // Relaxed: a statistic, read for display and tests only.
    std::atomic<int> dropped { 0 };
};
