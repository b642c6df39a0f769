/*
 * Implements the MIDI output ports, their real and fake backends, and the polling that reports
 * changed device lists. Backend calls go through one process-wide slot, filled from the
 * environment on first use unless a backend was installed. An opened port hands each block to a
 * sender or to the JACK output, and the fake port's sender writes into a recording that tests read
 * back. Separately, one timer compares snapshots of the output and input lists and calls the
 * registered callbacks. A module's watch wraps such a registration in a lock and an attached flag,
 * so that it can be dropped from another thread.
 */
#include "modules/midi/MidiOutputDevices.h"

#include "modules/midi/JackMidiOutput.h"
#include "modules/midi/MidiInputDevices.h"
#include "modules/midi/MidiSendQueue.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>

namespace midi_output_devices_detail
{
// --- system backend ------------------------------------------------------------------------

// A system output: the audio thread queues, the port's sender thread talks to the device.
class SystemPort final : public MidiOutputPort
{
public:
    // The device must not be null; Open checks that first. Members initialise in declaration
    // order, so the name is read from the device already moved into `output`, and the sender comes
    // last because its function uses `output`.
    explicit SystemPort (std::unique_ptr<juce::MidiOutput> device)
        : output (std::move (device)),
          name (output->getDeviceInfo().name.toStdString()),
          sender ([this] (const std::uint8_t* bytes, int size) { output->sendMessageNow (juce::MidiMessage (bytes, size)); })
    {
    }
    std::string GetName() const override { return name; }
    void SendBlockNow (const juce::MidiBuffer& buffer) noexcept override { sender.Send (buffer); }
    int GetDropped() const noexcept override { return sender.GetDropped(); }

private:
    std::unique_ptr<juce::MidiOutput> output;
    const std::string name;
    MidiSender sender; // declared last: stopped before the device closes
};

// The senders of every handle on the own sequencer port take turns at it (never the audio
// thread: it only queues).
std::mutex& OwnPortLock()
{
    // One lock serves all handles because they all refer to the same juce::MidiOutput; a lock per
    // handle would not keep their senders apart.
    static std::mutex lock;
    return lock;
}

// A handle on the process's own port; the port itself is not closed with the handle.
class OwnPortHandle final : public MidiOutputPort
{
public:
    explicit OwnPortHandle (juce::MidiOutput& port)
        : output (port),
          sender ([this] (const std::uint8_t* bytes, int size) {
              // Held for one message only, so messages from two handles may alternate within a
              // block but never overlap inside a message.
              const std::lock_guard<std::mutex> guard (OwnPortLock());
              output.sendMessageNow (juce::MidiMessage (bytes, size));
          })
    {
    }
    std::string GetName() const override { return MidiOutputBackend::kOwnPortName; }
    void SendBlockNow (const juce::MidiBuffer& buffer) noexcept override { sender.Send (buffer); }
    int GetDropped() const noexcept override { return sender.GetDropped(); }

private:
    juce::MidiOutput& output;
    MidiSender sender;
};

// A handle on the own port as a JACK MIDI output (the standalone on a JACK server).
class JackPortHandle final : public MidiOutputPort
{
public:
    // Has no sender of its own: blocks go straight to the shared JACK output. GetDropped stays at
    // the base class's 0.
    explicit JackPortHandle (JackMidiOutput& port) : output (port) {}
    std::string GetName() const override { return MidiOutputBackend::kOwnPortName; }
    void SendBlockNow (const juce::MidiBuffer& buffer) noexcept override { output.Send (buffer); }

private:
    JackMidiOutput& output;
};

class SystemBackend final : public MidiOutputBackend
{
public:
    std::vector<MidiPortInfo> ListOutputs() override
    {
        std::vector<MidiPortInfo> list;
        for (const auto& device : juce::MidiOutput::getAvailableDevices())
            if (device.name != kOwnPortName) // the own port may show up among the system's
                list.push_back ({ device.name.toStdString(), device.identifier.toStdString() });
        return list;
    }

    std::unique_ptr<MidiOutputPort> Open (const std::string& identifier) override
    {
        // Takes the identifier from ListOutputs, not the display name.
        auto device = juce::MidiOutput::openDevice (identifier);
        if (device == nullptr)
            return nullptr;
        return std::make_unique<SystemPort> (std::move (device));
    }

    bool HasOwnPort() override
    {
        // The result is settled once per process. The flag is set before the attempt, so when both
        // kinds of port fail, later calls answer false without trying again.
        if (! ownPortTried)
        {
            ownPortTried = true;
            // The standalone on a reachable JACK server offers the port there: JUCE's JACK
            // device has no MIDI, and a JACK setup often has no ALSA sequencer at all.
            if (juce::JUCEApplicationBase::isStandaloneApp())
                jackPort = JackMidiOutput::Open (kJackClientName, kOwnPortName).release();
            // Returning here keeps the sequencer port from being made as well, so at most one of
            // the two pointers is ever set.
            if (jackPort != nullptr)
                return true;
            // Made once and kept for the life of the process: several modules share it, and
            // closing it at exit would race the sequencer's own shutdown.
            ownPort = juce::MidiOutput::createNewDevice (kOwnPortName).release();
        }
        return jackPort != nullptr || ownPort != nullptr;
    }

    std::unique_ptr<MidiOutputPort> OpenOwnPort() override
    {
        // This call is more than a test: it may create the port, so it has to come before either
        // pointer is read.
        if (! HasOwnPort())
            return nullptr;
        if (jackPort != nullptr)
            return std::make_unique<JackPortHandle> (*jackPort);
        return std::make_unique<OwnPortHandle> (*ownPort);
    }

private:
    static constexpr const char* kJackClientName = "Tonvexa 3 MIDI";
    // These three are static, so they outlive any one backend object. Handles keep plain
    // references to the ports and stay valid after Install replaces the backend, and a second
    // system backend finds the same port.
    static inline bool ownPortTried = false;
    static inline JackMidiOutput* jackPort = nullptr;
    static inline juce::MidiOutput* ownPort = nullptr;
};

// --- fake backend --------------------------------------------------------------------------

// A fake output as real-time safe as a real one: the audio thread only queues; the port's
// sender thread records (under the recording's lock) and appends to the file.
class FakePort final : public MidiOutputPort
{
public:
    explicit FakePort (std::shared_ptr<FakeMidiOutputBackend::Recording> target)
        : recording (std::move (target)), sender ([this] (const std::uint8_t* bytes, int size) { Record (bytes, size); })
    {
        ++recording->openPorts;
    }
    // The body runs before the members are destroyed, so the open count falls first and the sender
    // finishes afterwards.
    ~FakePort() override { --recording->openPorts; }

    std::string GetName() const override { return recording->name; }

    // The count is added after the messages are queued, so the sender may deliver some first and
    // `delivered` can briefly run ahead of `queued`. Messages() waits only while it is behind.
    void SendBlockNow (const juce::MidiBuffer& buffer) noexcept override
    {
        // Release: pairs with Messages(), which waits until the sender delivered this many.
        recording->queued.fetch_add (sender.Send (buffer), std::memory_order_release);
    }
    int GetDropped() const noexcept override { return sender.GetDropped(); }

private:
    // [sender]
    void Record (const std::uint8_t* bytes, int size)
    {
        {
            std::lock_guard<std::mutex> guard (recording->lock);
            // Once 65536 messages are held, further ones are neither stored nor written to the
            // file.
            if ((int) recording->messages.size() < FakeMidiOutputBackend::Recording::kCapacity)
            {
                std::array<std::uint8_t, 4> entry {};
                // Takes messages of up to 3 bytes, as the fourth slot holds the size: 90 3C 64 is
                // stored as 90 3C 64 03, and C0 05 as C0 05 00 02.
                std::copy (bytes, bytes + size, entry.begin());
                entry[3] = (std::uint8_t) size;
                recording->messages.push_back (entry);
                // Written while the lock is still held, so the lines in the file keep the order of
                // the recorded messages.
                if (! recording->folder.empty())
                    AppendLine (entry);
            }
        }
        // Counted even when the recording was full; otherwise Messages() would wait out its whole
        // deadline for a message that was never going to be stored.
        recording->delivered.fetch_add (1, std::memory_order_release);
    }

    void AppendLine (const std::array<std::uint8_t, 4>& entry)
    {
        const auto file = juce::File (recording->folder).getChildFile (juce::File::createLegalFileName (recording->name + ".txt"));
        // Only the first entry[3] bytes are printed, separated by spaces, such as "90 3c 64". The
        // fake input backend's files use the same line format.
        file.appendText (juce::String::toHexString (entry.data(), entry[3]) + "\n", false, false, "\n");
    }

    std::shared_ptr<FakeMidiOutputBackend::Recording> recording;
    MidiSender sender; // declared last: delivers what is left before the recording is let go
};

std::unique_ptr<MidiOutputBackend> FromEnvironment()
{
    // A variable that is set but empty still selects the fake backend, then with no outputs
    // listed. Only an unset one leads to the system backend.
    if (const char* fake = std::getenv ("TONVEXA_FAKE_MIDI_OUTPUTS"))
    {
        const char* folder = std::getenv ("TONVEXA_FAKE_MIDI_FOLDER");
        return std::make_unique<FakeMidiOutputBackend> (SplitMidiDeviceNames (fake), folder != nullptr ? folder : "");
    }
    return MidiOutputBackend::MakeSystem();
}

std::unique_ptr<MidiOutputBackend>& Installed()
{
    static std::unique_ptr<MidiOutputBackend> backend;
    return backend;
}

// --- device-list watcher -------------------------------------------------------------------

class Watcher final : private juce::Timer
{
public:
    // Returned by reference so that callers can fill and clear the slot. The watcher lives from
    // the first connection until the last one is removed.
    static Watcher*& Instance()
    {
        static Watcher* instance = nullptr;
        return instance;
    }

    int Add (std::function<void()> callback)
    {
        // Ids start at 1 and are not reused by this watcher, so a stale id cannot hit a later
        // connection.
        const int id = ++lastId;
        callbacks[id] = std::move (callback);
        if (! isTimerRunning())
        {
            // The baseline is taken before the first tick, so devices already present are not
            // reported as a change. Later connections share the running timer and its existing
            // baseline.
            last = Snapshot();
            startTimer (1000);
        }
        return id;
    }

    // True when no connection is left.
    bool Remove (int id)
    {
        callbacks.erase (id);
        return callbacks.empty();
    }

    // Tells a connection's destructor that Poll is still on the stack; deleting the watcher then
    // would pull it away under the loop.
    bool IsPolling() const noexcept { return polling; }

    // May delete the watcher when a callback removed the last connection.
    void Poll()
    {
        auto now = Snapshot();
        // The comparison covers order as well as content, so a reordered list also counts as a
        // change.
        if (now == last)
            return;
        // Stored before the callbacks run, so a PollNow from inside one compares with the new
        // lists and does not report the same change again.
        last = std::move (now);
        polling = true;
        // A callback may remove connections: call a copy, skipping removed ones.
        std::vector<int> ids;
        for (const auto& entry : callbacks)
            ids.push_back (entry.first);
        for (int id : ids)
        {
            // Looked up afresh each time, because an earlier callback may have removed this id.
            // Connections added during the loop are not in `ids` and wait for the next change.
            const auto found = callbacks.find (id);
            if (found != callbacks.end())
            {
                // The copy keeps the function alive if it removes its own connection, which erases
                // the map's entry while it is running.
                auto callback = found->second;
                callback();
            }
        }
        polling = false;
        if (callbacks.empty())
        {
            // The slot is cleared before the deletion so that the next Make builds a new watcher.
            // No member may be touched after this, and callers of Poll must not use the pointer
            // again.
            Instance() = nullptr;
            delete this;
        }
    }

private:
    void timerCallback() override { Poll(); }

    static std::vector<std::string> Snapshot()
    {
        std::vector<std::string> names;
        auto& backend = MidiOutputBackend::Get();
        // The prefix keeps the two directions apart and the identifier tells devices with equal
        // names apart. A fake output "Synth" gives "out:fake:Synth:Synth".
        for (const auto& output : backend.ListOutputs())
            names.push_back ("out:" + output.identifier + ":" + output.name);
        for (const auto& input : MidiInputBackend::Get().ListInputs())
            names.push_back ("in:" + input.identifier + ":" + input.name);
        return names;
    }

    // Ordered by id, so callbacks run in the order in which they were connected.
    std::map<int, std::function<void()>> callbacks;
    std::vector<std::string> last;
    int lastId = 0;
    bool polling = false;
};
} // namespace midi_output_devices_detail

// --- backend selection -----------------------------------------------------------------------

std::vector<std::string> SplitMidiDeviceNames (const char* text)
{
    std::vector<std::string> names;
    juce::StringArray parts;
    // No quote characters are given, so every ";" separates. "Synth; Pad;;" gives "Synth" and
    // "Pad".
    parts.addTokens (juce::String::fromUTF8 (text), ";", "");
    for (const auto& part : parts)
        if (part.trim().isNotEmpty())
            names.push_back (part.trim().toStdString());
    return names;
}

MidiOutputBackend& MidiOutputBackend::Get()
{
    // Held by reference so that the backend made below stays in the slot for later calls.
    auto& backend = midi_output_devices_detail::Installed();
    if (backend == nullptr)
        backend = midi_output_devices_detail::FromEnvironment();
    return *backend;
}

void MidiOutputBackend::Install (std::unique_ptr<MidiOutputBackend> backend)
{
    // Destroys the previous backend, which ends any reference obtained from Get(). After
    // installing null, the next Get() chooses from the environment again.
    midi_output_devices_detail::Installed() = std::move (backend);
}

std::unique_ptr<MidiOutputBackend> MidiOutputBackend::MakeSystem()
{
    return std::make_unique<midi_output_devices_detail::SystemBackend>();
}

// --- fake backend ----------------------------------------------------------------------------

std::vector<std::vector<std::uint8_t>> FakeMidiOutputBackend::Recording::Messages()
{
    // What was sent before this call may still be on its way through a sender thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    // The wait comes before taking the lock, because the sender needs that lock to record. With 3
    // queued and 2 delivered it sleeps in 200 microsecond steps; at the deadline it goes on with
    // what has arrived.
    while (delivered.load (std::memory_order_acquire) < queued.load (std::memory_order_acquire)
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    std::lock_guard<std::mutex> guard (lock);
    std::vector<std::vector<std::uint8_t>> copy;
    for (const auto& entry : messages)
        copy.emplace_back (entry.begin(), entry.begin() + entry[3]);
    return copy;
}

void FakeMidiOutputBackend::Recording::Clear()
{
    // The two counters are running totals and stay as they are. A message still on its way is
    // recorded after the clear.
    std::lock_guard<std::mutex> guard (lock);
    messages.clear();
}

FakeMidiOutputBackend::FakeMidiOutputBackend (std::vector<std::string> names, std::string fileFolder)
    : outputs (std::move (names)), folder (std::move (fileFolder))
{
}

void FakeMidiOutputBackend::SetOutputs (std::vector<std::string> names)
{
    // Ports already open hold their own recording, so they keep working when their name leaves the
    // list.
    std::lock_guard<std::mutex> guard (stateLock);
    outputs = std::move (names);
}

void FakeMidiOutputBackend::SetOwnPortAvailable (bool available)
{
    std::lock_guard<std::mutex> guard (stateLock);
    ownPortAvailable = available;
}

std::shared_ptr<FakeMidiOutputBackend::Recording> FakeMidiOutputBackend::RecordingOf (const std::string& name)
{
    std::lock_guard<std::mutex> guard (stateLock);
    // One recording per name: ports opened on the same name, at once or one after another, all add
    // to it.
    for (auto& recording : recordings)
        if (recording->name == name)
            return recording;
    auto recording = std::make_shared<Recording>();
    recording->name = name;
    recording->folder = folder;
    // Reserves the full capacity up front, so the senders' push_back never has to reallocate.
    recording->messages.reserve (Recording::kCapacity);
    recordings.push_back (recording);
    return recording;
}

std::vector<MidiPortInfo> FakeMidiOutputBackend::ListOutputs()
{
    std::lock_guard<std::mutex> guard (stateLock);
    std::vector<MidiPortInfo> list;
    for (const auto& name : outputs)
        list.push_back ({ name, "fake:" + name });
    return list;
}

std::unique_ptr<MidiOutputPort> FakeMidiOutputBackend::Open (const std::string& identifier)
{
    {
        // The lock ends with this block because RecordingOf takes the same non-recursive mutex;
        // holding it longer would deadlock.
        std::lock_guard<std::mutex> guard (stateLock);
        const auto found = std::find_if (outputs.begin(), outputs.end(),
                                         [&] (const std::string& name) { return "fake:" + name == identifier; });
        if (found == outputs.end())
            return nullptr;
    }
    // Drops the 5 characters of "fake:", so "fake:Synth" becomes "Synth". The match above ensures
    // the prefix is there.
    return std::make_unique<midi_output_devices_detail::FakePort> (RecordingOf (identifier.substr (5)));
}

bool FakeMidiOutputBackend::HasOwnPort()
{
    std::lock_guard<std::mutex> guard (stateLock);
    return ownPortAvailable;
}

std::unique_ptr<MidiOutputPort> FakeMidiOutputBackend::OpenOwnPort()
{
    if (! HasOwnPort())
        return nullptr;
    return std::make_unique<midi_output_devices_detail::FakePort> (RecordingOf (kOwnPortName));
}

// --- device-list connection ------------------------------------------------------------------

std::unique_ptr<MidiDeviceListConnection> MidiDeviceListConnection::Make (std::function<void()> callback)
{
    auto*& watcher = midi_output_devices_detail::Watcher::Instance();
    if (watcher == nullptr)
        watcher = new midi_output_devices_detail::Watcher();
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<MidiDeviceListConnection> (new MidiDeviceListConnection (watcher->Add (std::move (callback))));
}

MidiDeviceListConnection::~MidiDeviceListConnection()
{
    auto*& watcher = midi_output_devices_detail::Watcher::Instance();
    // Remove comes before the polling test so that the id is erased in either case. During a poll
    // the empty watcher is left for Poll to delete.
    if (watcher != nullptr && watcher->Remove (id) && ! watcher->IsPolling())
    {
        delete watcher;
        watcher = nullptr;
    }
}

void MidiDeviceListConnection::PollNow()
{
    if (auto* watcher = midi_output_devices_detail::Watcher::Instance())
        watcher->Poll();
}

// --- a module's device-list watch --------------------------------------------------------------

bool OnMessageThreadOrNone() noexcept
{
    // Asks without creating a message manager, so the question itself never brings one into being.
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread() || manager->currentThreadHasLockedMessageManager();
}

namespace midi_output_devices_detail
{
template <typename Work>
void OnMessageThreadNowOrLater (Work&& work)
{
    if (OnMessageThreadOrNone())
        work();
    else
        juce::MessageManager::callAsync (std::forward<Work> (work));
}
} // namespace midi_output_devices_detail

MidiDeviceListWatch::MidiDeviceListWatch() : shared (std::make_shared<Shared>()) {}

// Harmless after an earlier Detach, which left no connection to let go.
MidiDeviceListWatch::~MidiDeviceListWatch() { Detach(); }

void MidiDeviceListWatch::Connect (std::function<void()> onChange)
{
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        // Stored before the connection is requested, so the first notification already finds it. A
        // second Connect replaces the callback and keeps the existing connection.
        shared->onChange = std::move (onChange);
    }
    // Holds the state only weakly, so a request that runs after the watch is gone does nothing.
    auto make = [weak = std::weak_ptr<Shared> (shared)] {
        auto held = weak.lock();
        if (held == nullptr)
            return;
        const std::lock_guard<std::mutex> guard (held->lock);
        // Checked when the request runs, not when it was posted: Detach may have come in between,
        // or an earlier request may have made the connection.
        if (! held->attached || held->connection != nullptr)
            return;
        held->connection = MidiDeviceListConnection::Make ([weak] {
            // The lock is held through the call: a module being destroyed on another thread
            // waits for it, and no call starts once it has detached.
            if (auto state = weak.lock())
            {
                // The mutex is not recursive, so `onChange` must not call Connect, Release, Post
                // or Detach on its own watch.
                const std::lock_guard<std::mutex> g (state->lock);
                if (state->attached && state->onChange != nullptr)
                    state->onChange();
            }
        });
    };
    midi_output_devices_detail::OnMessageThreadNowOrLater (std::move (make));
}

void MidiDeviceListWatch::Release()
{
    std::unique_ptr<MidiDeviceListConnection> connection;
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        // Moved out under the lock and destroyed after it is released. `attached` stays true, so
        // posted work still runs and a later Connect can make a new connection.
        connection = std::move (shared->connection);
    }
}

void MidiDeviceListWatch::Post (std::function<void()> work)
{
    auto run = [weak = std::weak_ptr<Shared> (shared), work = std::move (work)] {
        if (auto state = weak.lock())
        {
            const std::lock_guard<std::mutex> g (state->lock);
            // Tested when the work runs, so work posted before a Detach is skipped after it. The
            // lock is held throughout, so the work must not call back into this watch.
            if (state->attached)
                work();
        }
    };
    midi_output_devices_detail::OnMessageThreadNowOrLater (std::move (run));
}

void MidiDeviceListWatch::Detach()
{
    std::unique_ptr<MidiDeviceListConnection> connection;
    {
        const std::lock_guard<std::mutex> guard (shared->lock);
        // Taking the lock waits for a running callback or work item; those that come later see the
        // cleared flag and do nothing.
        shared->attached = false;
        shared->onChange = nullptr;
        connection = std::move (shared->connection);
    }
    // On the message thread the local pointer removes the connection as this function returns.
    if (connection == nullptr || OnMessageThreadOrNone())
        return;
    // The notification belongs to the message thread: it is let go there.
    auto* released = connection.release();
    // callAsync needs a copyable function, which a lambda owning a unique_ptr is not, so a raw
    // pointer carries the ownership. Exactly one side deletes it: the posted call, or the line
    // below when posting failed.
    if (! juce::MessageManager::callAsync ([released] { delete released; }))
        delete released; // no message loop any more: nothing can poll
}
