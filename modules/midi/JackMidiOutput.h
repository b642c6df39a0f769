#pragma once

// The own MIDI port on JACK: the standalone on a JACK server has no ALSA sequencer to offer
// "Tonvexa Virtual" on, so it opens a JACK client of its own with one MIDI output port.
// The audio thread queues messages in a lock-free queue; the JACK process callback writes them
// into the port at the start of its next period.

#include "modules/midi/MidiSendQueue.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <string>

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
    MidiSendQueue queue;
};
