/*
 * Runs a JACK client with one MIDI output port: Open activates it as its last step, and from then
 * on JACK calls Process to drain the queue that Send fills.
 */
#include "modules/midi/JackMidiOutput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

// --- JACK client -----------------------------------------------------------------------------

std::unique_ptr<JackMidiOutput> JackMidiOutput::Open (const std::string& clientName, const std::string& portName)
{
    jack_status_t status {};
    auto* client = jack_client_open (clientName.c_str(), JackNoStartServer, &status);
    if (client == nullptr)
        return nullptr;

    // Owned from here on, so each later failure return closes the client through the destructor.
    std::unique_ptr<JackMidiOutput> output (new JackMidiOutput());
    output->client = client;
    auto* port = jack_port_register (client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (port == nullptr)
        return nullptr; // the destructor closes the client
    output->port = port;
    output->fullName = jack_port_name (port);
    // Activation comes last because Process may run at once and reads the port. The raw pointer
    // stays valid when the unique_ptr is moved.
    if (jack_set_process_callback (client, &JackMidiOutput::Process, output.get()) != 0 || jack_activate (client) != 0)
        return nullptr;
    return output;
}

JackMidiOutput::~JackMidiOutput()
{
    if (client != nullptr)
    {
        auto* jackClient = static_cast<jack_client_t*> (client);
        // Stops the callback before the queue it reads is destroyed.
        jack_deactivate (jackClient);
        jack_client_close (jackClient);
    }
}

int JackMidiOutput::Process (std::uint32_t numFrames, void* self) noexcept
{
    auto& output = *static_cast<JackMidiOutput*> (self);
    void* buffer = jack_port_get_buffer (static_cast<jack_port_t*> (output.port), numFrames);
    jack_midi_clear_buffer (buffer);
    MidiSendQueue::Message message;
    // Everything queued goes out at the period's first frame; what does not fit waits for
    // the next period.
    while (output.queue.Peek (message))
    {
        if (jack_midi_max_event_size (buffer) < message.size
            || jack_midi_event_write (buffer, 0, message.bytes.data(), message.size) != 0)
            break;
        // Popped only after a successful write, so a refused message keeps its place at the head.
        output.queue.Pop();
    }
    return 0;
}
