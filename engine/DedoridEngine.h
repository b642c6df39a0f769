#pragma once

#include "engine/DedoridActor.h"
#include "engine/MidiMessageFifo.h"
#include "engine/Platform.h"
#include "framework/EngineServices.h"
#include "framework/HandOver.h"
#include "framework/PatchStepRequests.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

class DedoridEngineObserver;
class DedoridPlayer;
class ExternalAudioSystem;

// The real-time core: takes one 128-sample block at a time from the bridge, keeps the
// transport, runs the single player and queues the MIDI that modules send to the host.
class DedoridEngine final : public DedoridActor,
                            public EngineServices,
                            public PlatformObserver,
                            public juce::AudioIODeviceCallback
{
public:
    static constexpr int blockSize = 128;
    static constexpr int midiQueuePlaces = 1000;
    static constexpr int numPluginKinds = 7;
    // The event bytes the plug-in wrappers reserve in the host's MIDI buffer when they prepare
    // (VST3 and VST2): what one host block takes from the MIDI output queue at most.
    static constexpr int hostMidiBytes = 2048;

    // The engine's own position source: answers with the record that Process fills.
    class DedoridPlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        bool canControlTransport() override { return false; }
        void transportPlay (bool) override {}
        void transportRecord (bool) override {}
        void transportRewind() override {}

        double lastPpq = 0.0;
        double lastSeconds = 0.0;
        PositionInfo info;
    };

    // [message] Writes its start-up lines to `log` (may be null).
    explicit DedoridEngine (juce::FileLogger* log);
    ~DedoridEngine() override;

    // [audio] One engine block; called only by the bridge. Always answers 0.
    int Process (DedoridAudioBlock& input,
                 StereoBuffer& output,
                 int programChange,
                 std::span<const ControllerPair> controllers,
                 juce::AudioPlayHead* hostPlayHead,
                 int64_t testPosition,
                 int64_t testLength,
                 int testRegion) noexcept;

    // [host prepare thread] Actor operations, reached through the bridge.
    void Prepare (int sampleRate) override;
    void Suspend() override;

    // [message] Every 200 ms from the controller's timer: serves what a transport request of
    // the audio thread left (observers, removing the test input), prepares modules placed while
    // the engine had no rate, and frees what the players, slots and bridge retired once the
    // audio thread is done with it.
    void Tick();

    // [message] Own transport. A start or stop request from a module changes the transport at
    // the end of a block on the audio thread; the observers hear of it on the next tick.
    bool Start();
    void Stop();

    // [message] Releases every player's slots, which stops each module and joins its threads.
    // The controller calls it before it deletes the engine, so no worker reads the engine
    // through the host API while it goes; the destructor calls it too.
    void StopModules();

    int GetBlockIndex() const noexcept { return transport.blockIndex.load(); }
    void SetBlockIndex (int index) noexcept { transport.blockIndex.exchange (index); }
    TransportState& GetTransport() noexcept override { return transport; }
    DedoridPlayHead& GetOwnPlayHead() noexcept { return ownPlayHead; }

    // [message] Observers, not owned; the same pointer may be added twice.
    void AddObserver (DedoridEngineObserver* observer);
    void RemoveObserver (DedoridEngineObserver* observer);
    // [any] Hands the message to every observer in list order.
    void BroadcastMessage (int level, const juce::String& text);

    // [message] Players; the list index is the player number.
    void AddPlayer (std::shared_ptr<DedoridActor> player);
    DedoridPlayer* GetPlayer (int index) const;
    // [stopped] Puts another actor at an existing index and answers the previous one
    // (tests put a probe in place of player 0).
    std::shared_ptr<DedoridActor> ReplacePlayer (int index, std::shared_ptr<DedoridActor> player);
    int GetNumPlayers() const noexcept { return (int) players.size(); }

    int GetSampleRate() const noexcept override { return sampleRate.load(); }
    Platform& GetPlatform() noexcept { return *platform; }

    // Host block info, written by the processor on every host block.
    struct HostBlockInfo
    {
        std::atomic<int32_t> blockSize { 0 };
        std::atomic<int32_t> queuedSamples { 0 };
        std::atomic<int32_t> latencyEstimate { 0 };
        std::atomic<int32_t> inputChannels { 0 };
        std::atomic<int32_t> outputChannels { 0 };
        // 1 while the host renders offline (its non-realtime flag); the engine hands it to
        // the modules in the transport record, block by block.
        std::atomic<int32_t> nonRealtime { 0 };
    };
    HostBlockInfo& GetHostBlockInfo() noexcept { return hostInfo; }
    int GetHostBlockSize() const noexcept { return hostInfo.blockSize.load(); }

    // [message] The bridge object (not owned).
    void SetExternalAudioSystem (ExternalAudioSystem* system) { externalAudioSystem = system; }
    ExternalAudioSystem* GetExternalAudioSystem() const noexcept { return externalAudioSystem; }

    // [message] Plug-in description lists by kind 0..6; any other kind gives kind 1.
    juce::KnownPluginList& GetPluginList (int kind);
    // [message] Keep a list in the catalogue's order: the framework's addType puts new
    // entries first, so these rebuild the list instead. Append adds at the end (a duplicate
    // is replaced in place; answers false then); Set replaces the whole list in order.
    bool AppendPluginDescription (int kind, const juce::PluginDescription& description);
    void SetPluginDescriptions (int kind, const juce::Array<juce::PluginDescription>& descriptions);
    // [any] The first description of the kind's list, in order, whose identifier or else
    // display name equals `identifier` (exact, case-sensitive); failing both, the first module
    // library (format "Meridia") whose file name does, the name its processor is saved under.
    bool FindPluginDescription (int kind, const juce::String& identifier, juce::PluginDescription& description);
    // [any] Runs the creation on the message thread, at the engine rate (48000 before the
    // first prepare) with 128-sample blocks. Null with the error text on failure.
    std::unique_ptr<juce::AudioPluginInstance> CreatePluginInstance (const juce::PluginDescription& description,
                                                                     juce::String& error);
    // [message, or the calling thread for a plug-in that refuses the message thread] The same
    // creation on the calling thread. A description no format takes gives "Could not load
    // plugin: " and its file or identifier.
    std::unique_ptr<juce::AudioPluginInstance> InstantiatePlugin (const juce::PluginDescription& description,
                                                                  juce::String& error);
    // [any] Runs `call` on the message thread: at once on that thread or on a thread that holds
    // the message manager's lock (the message thread would wait for that lock); otherwise posted
    // and waited for in slices, so a caller gives up when the message loop stops before the call
    // has run. Answers whether the call ran; a call given up never runs later.
    static bool RunOnMessageThread (const std::function<void()>& call);
    bool CallOnMessageThread (const std::function<void()>& call) override { return RunOnMessageThread (call); }
    juce::AudioFormatManager& GetAudioFormatManager() noexcept { return audioFormats; }
    juce::AudioPluginFormatManager& GetPluginFormatManager() noexcept { return pluginFormats; }

    // [audio] The MIDI output queue. Its writers and its reader are all on the audio thread,
    // so a full queue may drop its oldest message (the one place where a queue drops the
    // oldest rather than the new item); a message longer than the queue's places hold is
    // dropped and counted.
    bool PushMidiOutput (const juce::MidiMessage& message) noexcept override;
    void PushMidiBuffer (const juce::MidiBuffer& buffer) noexcept override;
    // [audio] Moves queued messages into the host's buffer at sample 0 while they fit into
    // `byteBudget` bytes of its event data, so a host buffer reserved for that much never
    // grows on the audio thread; the rest waits for the next host block.
    void TakeMidiOutput (juce::MidiBuffer& buffer, int byteBudget = hostMidiBytes) noexcept;
    MidiMessageFifo& GetMidiOutputQueue() noexcept { return midiOutput; }

    // [any] The MIDI control module's patch steps; the controller's tick takes the requests.
    PatchStepRequests& GetPatchStepRequests() noexcept override { return patchSteps; }
    const juce::MidiBuffer* GetBlockMidi() const noexcept override { return blockMidi; }
    // [audio] The host's MIDI of the block about to be processed (null after it).
    void SetBlockMidi (const juce::MidiBuffer* messages) noexcept { blockMidi = messages; }
    // [any] The step counted and not yet applied (the patch stepper's target), 0 when none.
    int GetPendingPatchStep() const noexcept { return patchSteps.GetPending(); }

    // Retired processors: kept here until the audio thread has left the block that may
    // still run them and the list holds their last reference, then released on the message
    // thread in Tick. The caller holds GetEngineLock() around IsProcessorListed and
    // AppendProcessor, so that a processor is listed (and released) once.
    juce::CriticalSection& GetEngineLock() noexcept { return engineLock; }
    bool IsProcessorListed (const Processor2* processor) const;
    void AppendProcessor (std::shared_ptr<Processor2> processor);
    int GetNumListedProcessors() const;

    // The audio thread's hand-over reader: the player and its slots read their hand-overs
    // (processors, chain layout, output processing) inside its sections, and the retire
    // lists that take their replaced objects watch it.
    HandOverReader& GetAudioReader() noexcept { return audioReader; }

    // The test-input values of the last accepted block (position, length, region note;
    // -1 when no test input played). Written on the audio thread, read by tests and views.
    int64_t GetLastTestPosition() const noexcept { return lastTestPosition.load (std::memory_order_relaxed); }
    int64_t GetLastTestLength() const noexcept { return lastTestLength.load (std::memory_order_relaxed); }
    int GetLastTestRegion() const noexcept { return lastTestRegion.load (std::memory_order_relaxed); }

    // The dedicated input device. Its blocks go to the one registered target, under the
    // dedicated-input lock; a module registers and unregisters itself while holding that lock.
    juce::CriticalSection& GetDedicatedInputLock() noexcept override { return dedicatedInputLock; }
    // The caller holds GetDedicatedInputLock().
    DedicatedInput* GetDedicatedTarget() const noexcept override { return dedicatedTarget; }
    void SetDedicatedTarget (DedicatedInput* target) noexcept override { dedicatedTarget = target; }
    // [any] The running device's rate in Hz; 0 while no device runs. Read without a lock.
    int GetDedicatedInputRate() const noexcept override { return dedicatedInputRate.load(); }
    // [message] The mounted device's name; empty when none is mounted.
    juce::String GetDedicatedInputName() const override;
    // [message] Makes the device (not yet opened) the mounted one; the previous device, if
    // any, is deleted first (which stops it). Null unmounts. Mounting and tests use it.
    void AdoptDedicatedInputDevice (std::unique_ptr<juce::AudioIODevice> device);
    // [message] Broadcasts "Mounting dedicated input " + name, removes a mounted device and
    // makes the first device whose input name is exactly `name` among the device types of
    // DedicatedInputDevice::MakeTypes (JACK, then ALSA), then opens and starts it. False when
    // no device of that name could be made (nothing is mounted then); also false when the
    // device was made but did not open: it stays mounted and closed, and the open error is
    // broadcast at level 2.
    bool MountDedicatedInputDevice (const juce::String& name, const juce::BigInteger& channels);
    // [message] Opens the mounted device with the recorded input channels, no outputs and a
    // 128-sample buffer at the first rate of DedicatedInputDevice::OpenAttempts that works,
    // and starts it with the engine as its callback. Empty on success, else "No dedicated
    // input device", "Already opened dedicated input device" or "Error opening dedicated
    // input device".
    juce::String OpenDedicatedInputDevice();
    // [any] Broadcasts "Dedicated input unmounted" when a device is mounted, then deletes it
    // on the message thread and returns once that is done (from another thread it waits for
    // the message thread).
    void UnMountDedicatedInputDevice();
    // [message] The channel set of the last mount request.
    juce::BigInteger GetDedicatedInputChannels() const { return dedicatedInputChannels; }
    // [message] The open device's active input channels as a bit mask; 0 without a device.
    int GetDedicatedInputActiveChannels() const;

    // [device] The dedicated input device's callbacks: a block goes to the target under the
    // lock (output channels are left alone), with denormal numbers flushed to zero while it
    // runs; start and stop set the device rate. A device
    // that reports 9999 Hz or less when it starts runs at the rate it was opened at (44100
    // when the engine did not open it).
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    // What a transport request served on the audio thread left for the tick.
    enum TransportNotice : int
    {
        kNoNotice = 0,
        kStartedNotice = 1,
        kStoppedNotice = 2
    };

    // [message] Frees the retired processors that the audio thread has left and only the
    // list holds.
    void ReleaseExpiredProcessors();
    // [message] Tells the observers of a request the audio thread served.
    void ServeTransportNotice();
    // [message] The stop's observers, then the removal of the bridge's test input.
    void NotifyStopped();

    std::unique_ptr<Platform> platform;
    std::vector<DedoridEngineObserver*> observers;
    std::vector<std::shared_ptr<DedoridActor>> players;
    DedoridPlayHead ownPlayHead;
    TransportState transport;
    juce::KnownPluginList pluginLists[numPluginKinds];
    MidiMessageFifo midiOutput { midiQueuePlaces };
    PatchStepRequests patchSteps;
    const juce::MidiBuffer* blockMidi = nullptr; // audio thread, during a block
    HostBlockInfo hostInfo;
    // The tick's own memory of the last announced channel counts.
    int lastSeenInputChannels = 0;
    int lastSeenOutputChannels = 0;
    ExternalAudioSystem* externalAudioSystem = nullptr;
    std::atomic<int> sampleRate { 0 };
    juce::AudioFormatManager audioFormats;
    juce::AudioPluginFormatManager pluginFormats;
    HandOverReader audioReader;
    RetireList retiredProcessors { audioReader };
    juce::CriticalSection engineLock;

    // The host's position of the current block, when the block follows the host.
    juce::AudioPlayHead::PositionInfo hostPosition;
    std::atomic<int64_t> lastTestPosition { -1 };
    std::atomic<int64_t> lastTestLength { -1 };
    std::atomic<int> lastTestRegion { -1 };
    // Written by the audio thread when it served a transport request, taken by the tick.
    std::atomic<int> pendingTransportNotice { kNoNotice };

    // The dedicated input device (declared last: deleting the device stops it, and its stop
    // notification writes the rate).
    juce::CriticalSection dedicatedInputLock;
    DedicatedInput* dedicatedTarget = nullptr; // not owned; guarded by dedicatedInputLock
    std::atomic<int32_t> dedicatedInputRate { 0 };
    std::atomic<int32_t> dedicatedOpenRate { 0 }; // the rate of the open attempt that worked
    juce::BigInteger dedicatedInputChannels;
    // The type that made the device outlives it: a device may call back into its type.
    std::unique_ptr<juce::AudioIODeviceType> dedicatedDeviceType;
    std::unique_ptr<juce::AudioIODevice> dedicatedDevice;
};
