#pragma once

// The own MIDI port on JACK: the standalone on a JACK server has no ALSA sequencer to offer
// "Tonvexa Virtual" on, so it opens a JACK client of its own with one MIDI output port.
// The audio thread queues messages in a lock-free queue; the JACK process callback writes them
// into the port at the start of its next period.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// A single-producer, single-consumer queue of short MIDI messages (up to 3 bytes; longer ones
// are dropped). When full, the new message is dropped: the writer never waits and never reads.
class JackMidiQueue
{
public:
    static constexpr int kCapacity = 4096;

    struct Message
    {
        std::array<std::uint8_t, 3> bytes {};
        std::uint8_t size = 0;
    };

    JackMidiQueue() = default;
    JackMidiQueue (const JackMidiQueue&) = delete;
    JackMidiQueue& operator= (const JackMidiQueue&) = delete;

    // [audio] Queues every message of the buffer in order.
    void Push (const juce::MidiBuffer& buffer) noexcept;
    // [audio] Queues one message; false when it was dropped (too long or queue full).
    bool Push (const std::uint8_t* data, int size) noexcept;
    // [jack] The oldest message, without removing it; false when empty.
    bool Peek (Message& message) const noexcept;
    // [jack] Removes the oldest message (after a successful Peek).
    void Pop() noexcept;
    // [any] Messages dropped so far.
    int GetDropped() const noexcept { return dropped.load (std::memory_order_relaxed); }

private:
    juce::AbstractFifo fifo { kCapacity };
    std::array<Message, kCapacity> messages {};
    std::atomic<int> dropped { 0 };
};

class JackMidiOutput
{
public:
    // [message] Connects to a running JACK server (never starts one) as `clientName` and
    // registers the MIDI output `portName`; null when no server is reachable.
    static std::unique_ptr<JackMidiOutput> Open (const std::string& clientName, const std::string& portName);
    // [message] Leaves the server.
    ~JackMidiOutput();
    JackMidiOutput (const JackMidiOutput&) = delete;
    JackMidiOutput& operator= (const JackMidiOutput&) = delete;

    // [audio] Queues the buffer's messages for the next JACK period.
    void Send (const juce::MidiBuffer& buffer) noexcept { queue.Push (buffer); }
    // [any] The port's full name, "<client>:<port>".
    const std::string& GetFullName() const noexcept { return fullName; }

private:
    JackMidiOutput() = default;
    // [jack] Writes the queued messages into the port's buffer, as many as fit.
    static int Process (std::uint32_t numFrames, void* self) noexcept;

    void* client = nullptr; // jack_client_t*
    void* port = nullptr;   // jack_port_t*
    std::string fullName;
    JackMidiQueue queue;
};
