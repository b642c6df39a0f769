#pragma once

// The way MIDI leaves the audio thread for a device: the audio thread queues each block's
// short messages and never calls the MIDI system itself (which may lock, allocate or block on
// a full device buffer). A MidiSendQueue is the queue alone (the JACK output's process callback
// empties it); a MidiSender adds a thread of its own that hands every queued message to a
// delivery function (ALSA outputs, the own port on the sequencer, the fake outputs of tests).

#include "framework/WorkerWake.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

// A single-producer, single-consumer queue of short MIDI messages (up to 3 bytes; longer ones
// are dropped). When full, the new message is dropped: the writer never waits and never reads.
class MidiSendQueue
{
public:
    static constexpr int kCapacity = 4096;

    struct Message
    {
        std::array<std::uint8_t, 3> bytes {};
        std::uint8_t size = 0;
    };

    MidiSendQueue() = default;
    MidiSendQueue (const MidiSendQueue&) = delete;
    MidiSendQueue& operator= (const MidiSendQueue&) = delete;

    // [audio] Queues every message of the buffer in order; answers how many were queued.
    int Push (const juce::MidiBuffer& buffer) noexcept;
    // [audio] Queues one message; false when it was dropped (too long or queue full).
    bool Push (const std::uint8_t* data, int size) noexcept;
    // [consumer] The oldest message, without removing it; false when empty.
    bool Peek (Message& message) const noexcept;
    // [consumer] Removes the oldest message (after a successful Peek).
    void Pop() noexcept;
    // [any] Messages dropped so far.
    int GetDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    juce::AbstractFifo fifo { kCapacity };
    std::array<Message, kCapacity> messages {};
    std::atomic<int> dropped { 0 };
};

class MidiSender
{
public:
    // [sender] Delivers one message to the device.
    using Delivery = std::function<void (const std::uint8_t* bytes, int size)>;

    // [message] Starts the sender thread.
    explicit MidiSender (Delivery delivery);
    // [message] Delivers what is still queued, then ends and joins the sender thread.
    ~MidiSender();
    MidiSender (const MidiSender&) = delete;
    MidiSender& operator= (const MidiSender&) = delete;

    // [audio] Queues the buffer's messages and wakes the sender; never waits or allocates.
    // Answers how many messages were queued (the others are dropped and counted).
    int Send (const juce::MidiBuffer& buffer) noexcept;
    // [any] Messages dropped: too long, or the queue was full.
    int GetDropped() const noexcept { return queue.GetDropped(); }
    // [any but audio] Waits (at most `timeoutMs`) until every message queued before the call
    // was delivered; answers whether they were.
    bool Flush (int timeoutMs) const;

private:
    void Run();

    Delivery delivery;
    MidiSendQueue queue;
    WorkerWake wake;
    // Counted by the audio thread after queuing and by the sender after delivering; Flush
    // compares them. Release on the increments, acquire on the reads.
    std::atomic<std::uint64_t> queued { 0 };
    std::atomic<std::uint64_t> delivered { 0 };
    std::atomic<bool> stopping { false };
    std::thread thread; // declared last: started when everything above exists
};
