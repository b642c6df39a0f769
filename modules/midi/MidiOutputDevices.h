#pragma once

// The thin layer between the MIDI output module and the system's MIDI outputs: list the
// outputs, open one, and the process's own port "Tonvexa Virtual" (Linux has no loopback
// drivers, so the standalone offers a port of its own: on a reachable JACK server a JACK MIDI
// output of its own client "Tonvexa 3 MIDI", else a port on the ALSA sequencer).
//
// Two backends: the system one (JUCE's ALSA MIDI outputs) and a fake one with named ports that
// record what they receive, whose list tests can change. The environment selects the fake one
// in the program and the harness:
//   TONVEXA_FAKE_MIDI_OUTPUTS  port names separated by ";" (may be empty: no system outputs)
//   TONVEXA_FAKE_MIDI_FOLDER   when set, each fake port appends its messages to
//                              "<folder>/<port name>.txt", one line of hex bytes per message
// The fake backend also offers the own port.
//
// Every output, fake or not, takes each block's MIDI from the audio thread into a queue; a
// sender thread of the port (or, for the JACK port, the JACK process callback) delivers it.
//
// Also here: the device-list connection, which calls back on the message thread when the set
// of MIDI inputs or outputs changes (a poll about once a second), and a module's watch over it.

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// One opened output.
class MidiOutputPort
{
public:
    MidiOutputPort() = default;
    MidiOutputPort (const MidiOutputPort&) = delete;
    MidiOutputPort& operator= (const MidiOutputPort&) = delete;
    // [message] Closes the output (the own port stays open for the process).
    virtual ~MidiOutputPort() = default;

    // [any] The name the output reports; empty when it reports none.
    virtual std::string GetName() const = 0;
    // [audio] Sends every message of the buffer at once: queued for the output's sender (a
    // thread of the port's own, or the JACK process callback), never waiting or allocating.
    virtual void SendBlockNow (const juce::MidiBuffer& buffer) noexcept = 0;
    // [any] Messages the output dropped (too long, or its queue was full).
    virtual int GetDropped() const noexcept { return 0; }
};

struct MidiPortInfo
{
    std::string name;
    std::string identifier;
};

class MidiOutputBackend
{
public:
    static constexpr const char* kOwnPortName = "Tonvexa Virtual";

    MidiOutputBackend() = default;
    MidiOutputBackend (const MidiOutputBackend&) = delete;
    MidiOutputBackend& operator= (const MidiOutputBackend&) = delete;
    virtual ~MidiOutputBackend() = default;

    // [message] The system's outputs in the system's order (the own port is not among them).
    virtual std::vector<MidiPortInfo> ListOutputs() = 0;
    // [message] Opens an output by identifier; null when it cannot be opened.
    virtual std::unique_ptr<MidiOutputPort> Open (const std::string& identifier) = 0;
    // [message] Whether the own port exists; the first call tries to make it.
    virtual bool HasOwnPort() = 0;
    // [message] A handle on the own port (shared by every caller); null when it does not exist.
    virtual std::unique_ptr<MidiOutputPort> OpenOwnPort() = 0;

    // [message] The backend in use: the one installed last, else the one the environment names.
    static MidiOutputBackend& Get();
    // [message] Replaces the backend in use (tests); ports already open stay valid.
    static void Install (std::unique_ptr<MidiOutputBackend> backend);
    // [message] The system backend.
    static std::unique_ptr<MidiOutputBackend> MakeSystem();
};

// [any] The port names of a fake backend's environment variable: separated by ";", trimmed,
// blank ones left out.
std::vector<std::string> SplitMidiDeviceNames (const char* text);

// Named ports that record what they receive; the list can be changed at any time.
class FakeMidiOutputBackend final : public MidiOutputBackend
{
public:
    // What one fake port received: each message's bytes, in order. Written by the ports'
    // sender threads under a short lock (the audio thread only queues, as with a real output);
    // room for a fixed number of messages.
    struct Recording
    {
        static constexpr int kCapacity = 1 << 16;

        std::string name;
        std::string folder;  // empty: no file
        std::mutex lock;
        std::vector<std::array<std::uint8_t, 4>> messages; // byte 3 holds the size
        std::atomic<int> openPorts { 0 };
        // Messages queued by the ports and delivered by their senders (including those the
        // recording had no room for).
        std::atomic<std::int64_t> queued { 0 };
        std::atomic<std::int64_t> delivered { 0 };

        // [test] Copies of the messages received so far, after waiting (at most 5 s) for those
        // sent before the call that are still on their way.
        std::vector<std::vector<std::uint8_t>> Messages();
        void Clear();
    };

    // `folder` empty: nothing is written to files.
    explicit FakeMidiOutputBackend (std::vector<std::string> names = {}, std::string folder = {});

    // [message] Replaces the list of system outputs (recordings of known names are kept).
    void SetOutputs (std::vector<std::string> names);
    // [message] Whether the own port can be made.
    void SetOwnPortAvailable (bool available);
    // [message] The recording of a port name (made on first use).
    std::shared_ptr<Recording> RecordingOf (const std::string& name);

    std::vector<MidiPortInfo> ListOutputs() override;
    std::unique_ptr<MidiOutputPort> Open (const std::string& identifier) override;
    bool HasOwnPort() override;
    std::unique_ptr<MidiOutputPort> OpenOwnPort() override;

private:
    std::mutex stateLock;
    std::vector<std::string> outputs;
    std::vector<std::shared_ptr<Recording>> recordings;
    std::string folder;
    bool ownPortAvailable = true;
};

// The device-list connection: while it exists, `callback` runs on the message thread after the
// MIDI inputs or outputs changed. All connections share one timer of about a second.
class MidiDeviceListConnection
{
public:
    // [message]
    static std::unique_ptr<MidiDeviceListConnection> Make (std::function<void()> callback);
    // [message] No callback runs after this returns.
    ~MidiDeviceListConnection();
    MidiDeviceListConnection (const MidiDeviceListConnection&) = delete;
    MidiDeviceListConnection& operator= (const MidiDeviceListConnection&) = delete;

    // [message] Compares the lists now and calls back when they changed (tests, or after a
    // known change).
    static void PollNow();

private:
    explicit MidiDeviceListConnection (int id) : id (id) {}
    int id;
};

// [any] Whether the caller may act as the message thread: it is that thread or holds its lock,
// or there is no message loop (nothing else could run the work).
bool OnMessageThreadOrNone() noexcept;

// A module's hold on the device-list notification. The connection is made and let go on the
// message thread; the module's callback, and the work it posts there, run only while the
// watch is attached, under a lock that detaching waits for, so neither starts once the module
// has begun to go. The shared state outlives the watch for calls already posted.
class MidiDeviceListWatch
{
public:
    MidiDeviceListWatch();
    // [any] Detaches.
    ~MidiDeviceListWatch();
    MidiDeviceListWatch (const MidiDeviceListWatch&) = delete;
    MidiDeviceListWatch& operator= (const MidiDeviceListWatch&) = delete;

    // [any] Asks for the connection (made at once on the message thread, else posted there):
    // `onChange` runs on the message thread after the device lists changed, while attached.
    void Connect (std::function<void()> onChange);
    // [message] Lets go of the connection (posted work still runs).
    void Release();
    // [any] Runs `work` on the message thread (at once when called there) while attached.
    void Post (std::function<void()> work);
    // [any] No callback or posted work starts after this returns (one running is waited for);
    // the connection is let go on the message thread.
    void Detach();

private:
    struct Shared
    {
        std::mutex lock;
        bool attached = true;
        std::function<void()> onChange;
        std::unique_ptr<MidiDeviceListConnection> connection; // message thread only
    };
    std::shared_ptr<Shared> shared;
};
