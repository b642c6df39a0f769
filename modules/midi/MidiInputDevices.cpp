/*
 * Lists and opens MIDI inputs behind one backend interface and passes their messages to a receiver
 * under the port's name. Get chooses the backend on first use: the system's devices through JUCE,
 * or a fake one when an environment variable names its inputs. The fake is fed by Inject and
 * InjectBytes, or by a thread that polls one text file of hex lines per open port. Its stateLock
 * guards the input names and the port list, while each port's deliverLock keeps delivery and
 * closing apart.
 */
#include "modules/midi/MidiInputDevices.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace midi_input_devices_detail
{
// --- system backend ------------------------------------------------------------------------

// A system input: JUCE's input thread calls the adapter, which passes the message on with the
// port's name. Deleting the juce::MidiInput stops it before the adapter goes.
class SystemPort final : public MidiInputPort, private juce::MidiInputCallback
{
public:
    SystemPort (const std::string& id, MidiInputReceiver& target) : receiver (target), identifier (id) {}
    // As the last field, `input` would go first anyway; the reset here keeps that order
    // independent of how the fields are declared, since its callback uses the others.
    ~SystemPort() override { input.reset(); }

    bool Open()
    {
        // Opening does not yet deliver anything: JUCE calls back only after start(), so `name` is
        // complete before handleIncomingMidiMessage reads it on the input thread.
        input = juce::MidiInput::openDevice (identifier, this);
        if (input == nullptr)
            return false;
        name = input->getName().toStdString();
        return true;
    }

    const std::string& GetName() const noexcept override { return name; }
    const std::string& GetIdentifier() const noexcept override { return identifier; }
    void Start() override { input->start(); }

private:
    void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
    {
        receiver.HandleIncomingMidi (name, message);
    }

    MidiInputReceiver& receiver;
    const std::string identifier;
    std::string name;
    std::unique_ptr<juce::MidiInput> input;
};

class SystemBackend final : public MidiInputBackend
{
public:
    std::vector<MidiPortInfo> ListInputs() override
    {
        std::vector<MidiPortInfo> list;
        for (const auto& device : juce::MidiInput::getAvailableDevices())
            list.push_back ({ device.name.toStdString(), device.identifier.toStdString() });
        return list;
    }

    std::unique_ptr<MidiInputPort> Open (const std::string& identifier, MidiInputReceiver& receiver) override
    {
        auto port = std::make_unique<SystemPort> (identifier, receiver);
        if (! port->Open())
            return nullptr;
        return port;
    }
};

// --- fake backend --------------------------------------------------------------------------

using PortState = FakeMidiInputBackend::PortState;

// The port owns its PortState jointly with whoever is delivering, while the backend's list holds
// only weak references. Deleting the port is thus enough to take it off the list.
class FakePort final : public MidiInputPort
{
public:
    explicit FakePort (std::shared_ptr<PortState> shared) : state (std::move (shared)) {}
    ~FakePort() override
    {
        // Waits for a delivery in progress; none starts afterwards.
        const std::lock_guard<std::mutex> guard (state->deliverLock);
        state->open = false;
    }
    const std::string& GetName() const noexcept override { return state->name; }
    const std::string& GetIdentifier() const noexcept override { return state->identifier; }
    void Start() override
    {
        const std::lock_guard<std::mutex> guard (state->deliverLock);
        state->started = true;
    }

private:
    std::shared_ptr<PortState> state;
};

// The lock is held through the receiver's call, so closing the port waits until the receiver is no
// longer in use. A receiver must therefore not delete or start this same port from inside the
// call: std::mutex cannot be locked twice by one thread.
bool Deliver (PortState& port, const juce::MidiMessage& message)
{
    const std::lock_guard<std::mutex> guard (port.deliverLock);
    if (! port.open || ! port.started || port.receiver == nullptr)
        return false;
    port.receiver->HandleIncomingMidi (port.name, message);
    return true;
}

std::unique_ptr<MidiInputBackend> FromEnvironment()
{
    // The variable's presence decides, whatever names it holds.
    if (const char* fake = std::getenv ("TONVEXA_FAKE_MIDI_INPUTS"))
    {
        const char* folder = std::getenv ("TONVEXA_FAKE_MIDI_INPUT_FOLDER");
        return std::make_unique<FakeMidiInputBackend> (SplitMidiDeviceNames (fake), folder != nullptr ? folder : "");
    }
    return MidiInputBackend::MakeSystem();
}

std::mutex& InstalledLock()
{
    static std::mutex lock;
    return lock;
}

// A function-local static is built on first use, so it is ready even for calls made during static
// initialisation. Hold InstalledLock while touching it.
std::unique_ptr<MidiInputBackend>& Installed()
{
    static std::unique_ptr<MidiInputBackend> backend;
    return backend;
}

int HexValue (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace midi_input_devices_detail

// --- message framing -------------------------------------------------------------------------

int CompleteMidiMessageSize (const std::uint8_t* bytes, int size) noexcept
{
    // A message has to begin with a status byte; running status, where data bytes follow without
    // one, gives 0.
    if (bytes == nullptr || size <= 0 || bytes[0] < 0x80)
        return 0;
    const std::uint8_t status = bytes[0];
    if (status == 0xf0)
    {
        for (int i = 1; i < size; ++i)
        {
            if (bytes[i] == 0xf7)
                return i + 1;
            // Any status byte other than F7 ends the search, even a real-time one such as F8.
            if (bytes[i] >= 0x80)
                return 0;
        }
        return 0;
    }
    // One byte is the length for the system messages not named below, such as F8. Of the channel
    // messages, Cn and Dn take 2 bytes and the others 3: C0 05 gives 2, 90 3C 64 gives 3.
    int length = 1;
    if (status < 0xf0)
        length = (status & 0xf0) == 0xc0 || (status & 0xf0) == 0xd0 ? 2 : 3;
    else if (status == 0xf1 || status == 0xf3)
        length = 2;
    else if (status == 0xf2)
        length = 3;
    else if (status == 0xf7)
        return 0; // an end of system exclusive without its start
    if (size < length)
        return 0;
    for (int i = 1; i < length; ++i)
        if (bytes[i] >= 0x80)
            return 0;
    return length;
}

// A line must hold exactly one message, and `message` is written only on success. "90 3C 64" and
// "903C64" both parse; "9 0 3C 64" fails on the lone digit, and two messages on one line fail the
// size comparison at the end.
bool ParseMidiHexLine (const std::string& line, juce::MidiMessage& message)
{
    using namespace midi_input_devices_detail;
    constexpr size_t kMaxBytes = 1024;
    std::vector<std::uint8_t> bytes;
    int high = -1;
    for (char c : line)
    {
        if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n')
        {
            if (high >= 0)
                return false; // a lone digit
            continue;
        }
        const int digit = HexValue (c);
        if (digit < 0)
            return false;
        if (high < 0)
        {
            high = digit;
            continue;
        }
        if (bytes.size() >= kMaxBytes)
            return false;
        bytes.push_back ((std::uint8_t) (high * 16 + digit));
        high = -1;
    }
    if (high >= 0 || bytes.empty())
        return false;
    const int size = CompleteMidiMessageSize (bytes.data(), (int) bytes.size());
    if (size != (int) bytes.size())
        return false;
    message = juce::MidiMessage (bytes.data(), size);
    return true;
}

// --- backend selection -----------------------------------------------------------------------

MidiInputBackend& MidiInputBackend::Get()
{
    // The lock covers only the choice of backend, not the use of the returned reference. Install
    // destroys the previous backend, so no caller may keep the reference across it.
    const std::lock_guard<std::mutex> guard (midi_input_devices_detail::InstalledLock());
    auto& backend = midi_input_devices_detail::Installed();
    if (backend == nullptr)
        backend = midi_input_devices_detail::FromEnvironment();
    return *backend;
}

void MidiInputBackend::Install (std::unique_ptr<MidiInputBackend> backend)
{
    // The old backend is destroyed after the lock is released. Its destructor may wait for the
    // reader thread, and a receiver running there could call Get, which would deadlock if the lock
    // were still held. Installing null makes the next Get consult the environment again.
    std::unique_ptr<MidiInputBackend> old;
    {
        const std::lock_guard<std::mutex> guard (midi_input_devices_detail::InstalledLock());
        old = std::move (midi_input_devices_detail::Installed());
        midi_input_devices_detail::Installed() = std::move (backend);
    }
}

std::unique_ptr<MidiInputBackend> MidiInputBackend::MakeSystem()
{
    return std::make_unique<midi_input_devices_detail::SystemBackend>();
}

// --- fake backend ----------------------------------------------------------------------------

FakeMidiInputBackend::FakeMidiInputBackend (std::vector<std::string> names, std::string fileFolder)
    : inputs (std::move (names)), folder (std::move (fileFolder))
{
    // Started in the body, when all members the thread reads have been built.
    if (! folder.empty())
        reader = std::thread ([this] {
            while (! stopReader.load())
            {
                ReadFiles();
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        });
}

FakeMidiInputBackend::~FakeMidiInputBackend()
{
    // The flag must be set before the join, or the loop would not end; the wait lasts for the
    // current pass and its sleep. Destroying a thread that is still joinable would terminate the
    // program.
    stopReader.store (true);
    if (reader.joinable())
        reader.join();
}

void FakeMidiInputBackend::SetInputs (std::vector<std::string> names)
{
    // Only the list for later openings changes; ports already open go on receiving.
    const std::lock_guard<std::mutex> guard (stateLock);
    inputs = std::move (names);
}

int FakeMidiInputBackend::Inject (const std::string& portName, const juce::MidiMessage& message)
{
    // Strong references are gathered under stateLock and used after its release, so a receiver may
    // call back into the backend, for example ListInputs, without deadlock.
    std::vector<std::shared_ptr<PortState>> targets;
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        for (const auto& weak : ports)
            if (auto port = weak.lock(); port != nullptr && port->name == portName)
                targets.push_back (std::move (port));
    }
    int delivered = 0;
    for (const auto& port : targets)
        delivered += midi_input_devices_detail::Deliver (*port, message) ? 1 : 0;
    return delivered;
}

// Bytes that begin no complete message are skipped one at a time: in 90 3C 64 3E 64 the first
// three are delivered and the last two dropped. The result counts deliveries, so two messages to
// two ports of that name give 4.
int FakeMidiInputBackend::InjectBytes (const std::string& portName, const std::uint8_t* bytes, int size)
{
    int delivered = 0;
    int i = 0;
    while (i < size)
    {
        const int length = CompleteMidiMessageSize (bytes + i, size - i);
        if (length == 0)
        {
            ++i;
            continue;
        }
        delivered += Inject (portName, juce::MidiMessage (bytes + i, length));
        i += length;
    }
    return delivered;
}

int FakeMidiInputBackend::CountOpenPorts() const
{
    const std::lock_guard<std::mutex> guard (stateLock);
    // Expired entries stay in the list until the next Open, so its size would count closed ports.
    return (int) std::count_if (ports.begin(), ports.end(), [] (const auto& weak) { return ! weak.expired(); });
}

std::vector<MidiPortInfo> FakeMidiInputBackend::ListInputs()
{
    const std::lock_guard<std::mutex> guard (stateLock);
    std::vector<MidiPortInfo> list;
    for (const auto& name : inputs)
        list.push_back ({ name, "fakein:" + name });
    return list;
}

std::unique_ptr<MidiInputPort> FakeMidiInputBackend::Open (const std::string& identifier, MidiInputReceiver& receiver)
{
    const std::lock_guard<std::mutex> guard (stateLock);
    const auto found = std::find_if (inputs.begin(), inputs.end(),
                                     [&] (const std::string& name) { return "fakein:" + name == identifier; });
    if (found == inputs.end())
        return nullptr;
    auto state = std::make_shared<PortState>();
    state->name = *found;
    state->identifier = identifier;
    state->receiver = &receiver;
    if (! folder.empty())
    {
        // Only what is appended after the opening is delivered.
        const auto file = juce::File (folder).getChildFile (juce::File::createLegalFileName (state->name + ".txt"));
        // With no file yet the offset is 0, so a file created later is read from its beginning.
        state->fileOffset = file.existsAsFile() ? file.getSize() : 0;
    }
    ports.erase (std::remove_if (ports.begin(), ports.end(), [] (const auto& weak) { return weak.expired(); }),
                 ports.end());
    // Listed only once complete, because the reader thread can find the port as soon as stateLock
    // is free. Until Start, Deliver refuses messages, and lines that ReadFiles meets in that time
    // are used up undelivered.
    ports.push_back (state);
    return std::make_unique<midi_input_devices_detail::FakePort> (std::move (state));
}

void FakeMidiInputBackend::ReadFiles()
{
    std::vector<std::shared_ptr<PortState>> open;
    {
        const std::lock_guard<std::mutex> guard (stateLock);
        for (const auto& weak : ports)
            if (auto port = weak.lock())
                open.push_back (std::move (port));
    }
    for (const auto& port : open)
    {
        const auto file = juce::File (folder).getChildFile (juce::File::createLegalFileName (port->name + ".txt"));
        if (! file.existsAsFile())
            continue;
        // Binary mode keeps the count of characters equal to file bytes, which the saved offset
        // relies on; a carriage return left in the line is skipped by ParseMidiHexLine.
        std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
        in.seekg (port->fileOffset);
        std::string line;
        // Only whole lines (ending in a line feed) are taken; a partly written one waits.
        std::int64_t offset = port->fileOffset;
        std::string pending;
        char c = 0;
        while (in.get (c))
        {
            ++offset;
            if (c != '\n')
            {
                pending.push_back (c);
                continue;
            }
            juce::MidiMessage message;
            if (ParseMidiHexLine (pending, message))
                midi_input_devices_detail::Deliver (*port, message);
            pending.clear();
            // The offset moves past malformed lines too, so they are not tried again. With "90 3C
            // 64", a line feed and then "80 3", it becomes 9; the unfinished rest is read anew
            // from there on the next pass.
            port->fileOffset = offset;
        }
    }
}
