#pragma once

// The thin layer between the MIDI input modules and the system's MIDI inputs: list the inputs
// and open one with a receiver that its input thread calls for every message.
//
// Two backends: the system one (JUCE's ALSA MIDI inputs; on a machine without the ALSA
// sequencer it lists nothing) and a fake one with named ports whose list tests can change and
// into which tests inject bytes from any thread. The environment selects the fake one in the
// program and the harness:
//   TONVEXA_FAKE_MIDI_INPUTS        port names separated by ";" (may be empty: no inputs)
//   TONVEXA_FAKE_MIDI_INPUT_FOLDER  when set, every open fake port delivers the lines appended
//                                   to "<folder>/<port name>.txt", one message of hex bytes a
//                                   line ("b0 40 7f" or "B0407F"), read about every 20 ms

#include "modules/midi/MidiOutputDevices.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What an open input calls, on the input's thread (the framework's MIDI input thread, the fake
// backend's file reader or an injecting thread), once per message. `deviceName` is the name of
// the port the message came from and lives as long as the port.
class MidiInputReceiver
{
public:
    virtual ~MidiInputReceiver() = default;
    virtual void HandleIncomingMidi (const std::string& deviceName, const juce::MidiMessage& message) = 0;
};

// One opened input. Deleting it stops its callbacks before it returns.
class MidiInputPort
{
public:
    MidiInputPort() = default;
    MidiInputPort (const MidiInputPort&) = delete;
    MidiInputPort& operator= (const MidiInputPort&) = delete;
    virtual ~MidiInputPort() = default;

    // [any] The name the input reports (empty when it reports none) and its identifier.
    virtual const std::string& GetName() const noexcept = 0;
    virtual const std::string& GetIdentifier() const noexcept = 0;
    // [any but the input's thread] Starts delivering messages to the receiver.
    virtual void Start() = 0;
};

class MidiInputBackend
{
public:
    MidiInputBackend() = default;
    MidiInputBackend (const MidiInputBackend&) = delete;
    MidiInputBackend& operator= (const MidiInputBackend&) = delete;
    virtual ~MidiInputBackend() = default;

    // [any] The system's inputs in the system's order.
    virtual std::vector<MidiPortInfo> ListInputs() = 0;
    // [any] Opens an input by identifier, not yet started; null when it cannot be opened.
    virtual std::unique_ptr<MidiInputPort> Open (const std::string& identifier, MidiInputReceiver& receiver) = 0;

    // [any] The backend in use: the one installed last, else the one the environment names.
    static MidiInputBackend& Get();
    // [message] Replaces the backend in use (tests). Ports of the old backend must be closed.
    static void Install (std::unique_ptr<MidiInputBackend> backend);
    // [any] The system backend.
    static std::unique_ptr<MidiInputBackend> MakeSystem();
};

// [any] One line of hex bytes ("b0 40 7f", "B0407F"; spaces, tabs and commas between bytes) as
// a message: false for an empty line, an odd digit count, a non-hex character, more than 1024
// bytes, or bytes that are not one complete MIDI message (a status byte first, then exactly the
// data bytes its kind takes; system exclusive from F0 to F7).
bool ParseMidiHexLine (const std::string& line, juce::MidiMessage& message);

// [any] The length of the complete message at the start of `bytes` (`size` available), or 0
// when they do not begin with a whole message (running status is not accepted).
int CompleteMidiMessageSize (const std::uint8_t* bytes, int size) noexcept;

// Named ports for tests and the program's fake mode; the list can change at any time.
class FakeMidiInputBackend final : public MidiInputBackend
{
public:
    // `folder` empty: no file is read.
    explicit FakeMidiInputBackend (std::vector<std::string> names = {}, std::string folder = {});
    ~FakeMidiInputBackend() override;

    // [any] Replaces the list of inputs (open ports stay open, as an unplugged device's port
    // would until it is closed).
    void SetInputs (std::vector<std::string> names);
    // [any] Delivers one message to every open, started port of that name, on the calling
    // thread; answers the number of ports that received it.
    int Inject (const std::string& portName, const juce::MidiMessage& message);
    // [any] The same for raw bytes: each complete message among them, in order; bytes that do
    // not form one are skipped up to the next status byte.
    int InjectBytes (const std::string& portName, const std::uint8_t* bytes, int size);
    // [any] Ports open now.
    int CountOpenPorts() const;

    std::vector<MidiPortInfo> ListInputs() override;
    std::unique_ptr<MidiInputPort> Open (const std::string& identifier, MidiInputReceiver& receiver) override;

    // The shared state of one open port: its receiver is called under `deliverLock`, which the
    // port's destructor also takes, so no callback runs once the port is gone.
    struct PortState
    {
        std::string name;
        std::string identifier;
        MidiInputReceiver* receiver = nullptr;
        std::mutex deliverLock;
        bool open = true;
        bool started = false;
        std::int64_t fileOffset = 0; // the file reader's position in "<name>.txt"
    };

private:
    // [reader] Delivers the lines appended to the open ports' files since the last look.
    void ReadFiles();

    mutable std::mutex stateLock;
    std::vector<std::string> inputs;
    std::vector<std::weak_ptr<PortState>> ports;
    std::string folder;
    std::atomic<bool> stopReader { false };
    std::thread reader; // runs only with a folder
};
