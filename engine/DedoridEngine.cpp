#include "engine/DedoridEngine.h"
#include "engine/CafAudioFormat.h"

#include "engine/DedicatedInputDevice.h"
#include "engine/DedoridEngineObserver.h"
#include "engine/DedoridPlayer.h"
#include "engine/ExternalAudioSystem.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ExternalModuleProcessor.h"
#include "framework/PluginDisplayName.h"
#include "framework/RealtimeThread.h"

#include <mutex>
#include <cmath>

DedoridEngine::DedoridEngine (juce::FileLogger* log)
{
    auto write = [log] (const char* text) {
        if (log != nullptr)
            log->logMessage (text);
    };

    write ("Initializing platform");
    platform = std::make_unique<WindowsPlatform>();
    platform->AddObserver (this);

    write ("Initializing plugin formats");
#if JUCE_PLUGINHOST_VST
    pluginFormats.addFormat (new juce::VSTPluginFormat());
#endif
#if JUCE_PLUGINHOST_VST3
    pluginFormats.addFormat (new juce::VST3PluginFormat());
#endif

    write ("Initializing audio file reader");
    RegisterEngineAudioFormats (audioFormats);

    write ("Dedorid Engine is ready");
}

DedoridEngine::~DedoridEngine()
{
    // Workers read the engine through the host API: every one ends before anything here goes
    // (the controller has stopped them already; an engine of its own does it here).
    StopModules();
    BroadcastMessage (0, "Shutting down DEDORID Engine...");
    ReleaseExpiredProcessors();
    platform->RemoveAllObservers();
    Stop();
    BroadcastMessage (0, "Engine stopped");
    for (auto& player : players)
        player.reset();
    players.clear();
    AdoptDedicatedInputDevice (nullptr);
    observers.clear();
    platform.reset();
    retiredProcessors.Clear();
}

int DedoridEngine::Process (DedoridAudioBlock& input,
                            StereoBuffer& output,
                            int programChange,
                            std::span<const ControllerPair> controllers,
                            juce::AudioPlayHead* hostPlayHead,
                            int64_t testPosition,
                            int64_t testLength,
                            int testRegion) noexcept
{
    auto& t = transport;
    t.blockCounter.fetch_add (1);
    // Relaxed: a mode the modules read on this same thread during the block.
    t.offline.store (hostInfo.nonRealtime.load (std::memory_order_relaxed) != 0 ? 1 : 0, std::memory_order_relaxed);
    std::fill (std::begin (output.left), std::end (output.left), 0.0f);
    std::fill (std::begin (output.right), std::end (output.right), 0.0f);

    if (input.sampleCount != blockSize || output.sampleCount != blockSize)
        return 0;

    const int rate = sampleRate.load();
    lastTestPosition.store (testPosition, std::memory_order_relaxed);
    lastTestLength.store (testLength, std::memory_order_relaxed);
    lastTestRegion.store (testRegion, std::memory_order_relaxed);

    const double scrub = t.scrub.load();
    if (scrub != 0.0 && rate > 0)
    {
        const auto step = (int32_t) std::floor (scrub * rate + 0.5);
        if (t.ownPosition.fetch_add (step) + step < 0)
            t.ownPosition.exchange (0);
    }

    // Own position, integrated from the last block at the own tempo.
    const int32_t ownPosition = t.ownPosition.load();
    const double seconds = rate > 0 ? (double) ownPosition / rate : 0.0;
    const double ppq = ownPosition != 0 ? ownPlayHead.lastPpq + (seconds - ownPlayHead.lastSeconds) * t.ownTempo.load() / 60.0
                                        : 0.0;
    ownPlayHead.lastPpq = ppq;
    ownPlayHead.lastSeconds = seconds;

    // Present in the record: time in seconds, quarter-note position, tempo and time in
    // samples; the flags follow the own transport. Everything else keeps the framework's
    // defaults (absent).
    auto& own = ownPlayHead.info;
    own = juce::AudioPlayHead::PositionInfo();
    own.setTimeInSeconds (seconds);
    own.setPpqPosition (ppq);
    own.setBpm ((double) t.ownTempo.load());
    own.setTimeInSamples ((int64_t) ownPosition);
    own.setIsPlaying (t.ownPlaying.load() != 0);
    own.setIsRecording (false);
    own.setIsLooping (false);

    t.tempo.exchange (t.ownTempo.load());
    t.ppqPosition.exchange (ppq);
    t.blockIndex.exchange (t.blockCounter.load());
    t.playing.exchange (t.ownPlaying.load());
    t.recording.exchange (0);
    if (testPosition >= 0)
        t.blockIndex.exchange ((int32_t) (testPosition / blockSize));

    if (rate > 0 && t.playing.load() != 0)
        t.beatClock.exchange (t.ppqPosition.load() + 4.0);
    else if (rate > 0)
        t.beatClock.exchange (t.beatClock.load() + (double) blockSize / rate * t.tempo.load() / 60.0);

    if (t.ownPlaying.load() != 0)
        t.ownPosition.fetch_add (blockSize);

    // Host transport: followed only while the host says playing or recording.
    bool followsHost = false;
    if (hostPlayHead != nullptr && rate > 0)
    {
        if (auto position = hostPlayHead->getPosition())
        {
            if (position->getIsPlaying() || position->getIsRecording())
            {
                followsHost = true;
                hostPosition = *position;
                const auto signature = position->getTimeSignature().orFallback (juce::AudioPlayHead::TimeSignature { 4, 4 });
                t.timeSignatureNumerator.exchange ((int8_t) signature.numerator);
                t.timeSignatureDenominator.exchange ((int8_t) signature.denominator);
                if (auto bpm = position->getBpm())
                    t.tempo.exchange ((int32_t) *bpm);
                if (auto samples = position->getTimeInSamples())
                {
                    // Quarter notes from the host's clock: its own seconds when it gives
                    // them (correct whatever rate the host runs at), else its sample time
                    // at the engine rate; beats of the signature's unit become quarters.
                    const double hostSeconds = position->getTimeInSeconds().orFallback ((double) *samples / rate);
                    const int denominator = juce::jmax (1, (int) t.timeSignatureDenominator.load());
                    t.ppqPosition.exchange (hostSeconds * t.tempo.load() / 60.0 * 4.0 / denominator);
                }
                if (auto hostPpq = position->getPpqPosition())
                {
                    t.ppqPosition.exchange (*hostPpq);
                    t.beatClock.exchange (*hostPpq);
                }
                t.playing.exchange (position->getIsPlaying() ? 1 : 0);
                t.recording.exchange (position->getIsRecording() ? 1 : 0);
            }
        }
    }

    t.clampedBeatClock.store (juce::jlimit (0.0, 1000000.0, t.beatClock.load()), std::memory_order_relaxed);

    if (rate > 10000 && players.size() == 1)
    {
        const auto* position = followsHost ? &hostPosition : &ownPlayHead.info;
        players.front()->Process (input, output, programChange, controllers, position,
                                  t.blockIndex.load() - 1, rate);
    }

    // A transport request changes the own transport at the end of this block; what else it
    // does (the observers, the removal of the test input) waits for the message thread's tick,
    // as it may allocate, free and take locks.
    const int32_t request = t.request.load();
    if (request != 0)
    {
        t.request.exchange (0);
        if (request == 2 || request == 3)
        {
            t.ownPosition.exchange (0);
            t.ownPlaying.exchange (0);
            // Release: the tick that sees the notice sees the transport as this block left it.
            pendingTransportNotice.store (kStoppedNotice, std::memory_order_release);
        }
        else if (request == 1)
        {
            t.ownPosition.exchange (0);
            t.ownPlaying.exchange (1);
            pendingTransportNotice.store (kStartedNotice, std::memory_order_release);
        }
    }
    return 0;
}

void DedoridEngine::Prepare (int rate)
{
    BroadcastMessage (0, "Dedorid Engine processing " + juce::String (rate));
    sampleRate.store (rate);
    transport.blockCounter.exchange (0);
    for (size_t i = 0; i < players.size(); ++i)
    {
        const auto player = players[i];
        if (player != nullptr)
            player->Prepare (rate);
    }
}

void DedoridEngine::Suspend()
{
    BroadcastMessage (0, "Dedorid Engine suspending " + juce::String (sampleRate.load()));
    transport.blockCounter.exchange (-1);
    for (size_t i = 0; i < players.size(); ++i)
    {
        const auto player = players[i];
        if (player != nullptr)
            player->Suspend();
    }
}

void DedoridEngine::Tick()
{
    const int inputs = hostInfo.inputChannels.load();
    const int outputs = hostInfo.outputChannels.load();
    if (inputs != lastSeenInputChannels || outputs != lastSeenOutputChannels)
    {
        lastSeenInputChannels = inputs;
        lastSeenOutputChannels = outputs;
        BroadcastMessage (0, "Number of audio channels: " + juce::String (inputs) + "/" + juce::String (outputs));
    }
    ServeTransportNotice();
    // What was placed while the engine had no rate and missed its prepare.
    for (int i = 0; i < GetNumPlayers(); ++i)
        if (auto* player = GetPlayer (i))
            player->PrepareWaiting();
    // What the players and the bridge retired (chain layouts, output processings, test
    // inputs), then the processors.
    for (int i = 0; i < GetNumPlayers(); ++i)
        if (auto* player = GetPlayer (i))
            player->CollectGarbage();
    if (externalAudioSystem != nullptr)
        externalAudioSystem->CollectGarbage();
    ReleaseExpiredProcessors();
}

void DedoridEngine::ServeTransportNotice()
{
    // Acquire: pairs with the audio thread's release (see Process).
    switch (pendingTransportNotice.exchange (kNoNotice, std::memory_order_acquire))
    {
        case kStartedNotice:
            for (auto* observer : observers)
                observer->TransportStarting();
            for (auto* observer : observers)
                observer->TransportStarted();
            break;
        case kStoppedNotice:
            NotifyStopped();
            break;
        default:
            break;
    }
}

void DedoridEngine::StopModules()
{
    for (int i = 0; i < GetNumPlayers(); ++i)
        if (auto* player = GetPlayer (i))
            player->ReleaseSlots();
}

bool DedoridEngine::Start()
{
    transport.ownPosition.exchange (0);
    transport.ownPlaying.exchange (1);
    for (auto* observer : observers)
        observer->TransportStarting();
    for (auto* observer : observers)
        observer->TransportStarted();
    return true;
}

void DedoridEngine::Stop()
{
    transport.ownPosition.exchange (0);
    transport.ownPlaying.exchange (0);
    NotifyStopped();
}

void DedoridEngine::NotifyStopped()
{
    for (auto* observer : observers)
        observer->TransportStopping();
    for (auto* observer : observers)
        observer->TransportStopped();
    if (externalAudioSystem != nullptr)
        externalAudioSystem->SetInputFile ({});
}

void DedoridEngine::AddObserver (DedoridEngineObserver* observer)
{
    observers.push_back (observer);
}

void DedoridEngine::RemoveObserver (DedoridEngineObserver* observer)
{
    observers.erase (std::remove (observers.begin(), observers.end(), observer), observers.end());
}

void DedoridEngine::BroadcastMessage (int level, const juce::String& text)
{
    for (auto* observer : observers)
        observer->OnEngineMessage (level, text);
}

void DedoridEngine::AddPlayer (std::shared_ptr<DedoridActor> player)
{
    players.push_back (std::move (player));
}

std::shared_ptr<DedoridActor> DedoridEngine::ReplacePlayer (int index, std::shared_ptr<DedoridActor> player)
{
    if (index < 0 || index >= (int) players.size())
        return nullptr;
    std::swap (players[(size_t) index], player);
    return player;
}

DedoridPlayer* DedoridEngine::GetPlayer (int index) const
{
    if (index < 0 || index >= (int) players.size())
        return nullptr;
    return dynamic_cast<DedoridPlayer*> (players[(size_t) index].get());
}

juce::KnownPluginList& DedoridEngine::GetPluginList (int kind)
{
    if (kind < 0 || kind >= numPluginKinds)
        kind = 1;
    return pluginLists[kind];
}

bool DedoridEngine::AppendPluginDescription (int kind, const juce::PluginDescription& description)
{
    auto& list = GetPluginList (kind);
    auto types = list.getTypes();
    for (const auto& type : types)
        if (type.isDuplicateOf (description))
            return list.addType (description); // replaces in place

    types.add (description);
    SetPluginDescriptions (kind, types);
    return true;
}

void DedoridEngine::SetPluginDescriptions (int kind, const juce::Array<juce::PluginDescription>& descriptions)
{
    auto& list = GetPluginList (kind);
    list.clear();
    // addType inserts at the front: adding from the last to the first keeps the order.
    for (int i = descriptions.size(); --i >= 0;)
        list.addType (descriptions.getReference (i));
}

bool DedoridEngine::FindPluginDescription (int kind, const juce::String& identifier, juce::PluginDescription& description)
{
    const auto types = GetPluginList (kind).getTypes();
    for (const auto& type : types)
    {
        if (type.fileOrIdentifier == identifier || GetPluginDisplayName (type) == identifier)
        {
            description = type;
            return true;
        }
    }
    // A module library's processor is named after the library file, and a saved patch names the
    // module so: the library's description answers to that name as well.
    const auto name = identifier.toStdString();
    for (const auto& type : types)
    {
        if (type.pluginFormatName == ExternalModuleProcessor::kFormat
            && ExternalModuleProcessor::LibraryFileName (type.fileOrIdentifier.toStdString()) == name)
        {
            description = type;
            return true;
        }
    }
    return false;
}

std::unique_ptr<juce::AudioPluginInstance> DedoridEngine::InstantiatePlugin (const juce::PluginDescription& description,
                                                                             juce::String& error)
{
    const int rate = sampleRate.load() != 0 ? sampleRate.load() : 48000;
    auto instance = pluginFormats.createPluginInstance (description, rate, blockSize, error);
    if (error.startsWith ("No compatible "))
        error = "Could not load plugin: " + description.fileOrIdentifier;
    if (instance != nullptr)
    {
        instance->enableAllBuses();
        instance->setRateAndBufferSizeDetails (rate, blockSize);
        instance->prepareToPlay (rate, blockSize);
    }
    return instance;
}

std::unique_ptr<juce::AudioPluginInstance> DedoridEngine::CreatePluginInstance (const juce::PluginDescription& description,
                                                                                juce::String& error)
{
    std::unique_ptr<juce::AudioPluginInstance> instance;
    if (! RunOnMessageThread ([&] { instance = InstantiatePlugin (description, error); }))
        error = "Could not load plugin: the program is shutting down";
    return instance;
}

bool DedoridEngine::PushMidiOutput (const juce::MidiMessage& message) noexcept
{
    return midiOutput.PushDroppingOldest (message);
}

void DedoridEngine::PushMidiBuffer (const juce::MidiBuffer& buffer) noexcept
{
    // The events' bytes straight from the buffer: a juce::MidiMessage of more than 8 bytes
    // would allocate.
    for (const auto metadata : buffer)
        midiOutput.PushDroppingOldest (metadata.data, metadata.numBytes, (double) metadata.samplePosition);
}

void DedoridEngine::TakeMidiOutput (juce::MidiBuffer& buffer, int byteBudget) noexcept
{
    midiOutput.MoveInto (buffer, 0, byteBudget);
}

bool DedoridEngine::IsProcessorListed (const Processor2* processor) const
{
    return retiredProcessors.Contains (processor);
}

void DedoridEngine::AppendProcessor (std::shared_ptr<Processor2> processor)
{
    retiredProcessors.Retire (std::move (processor));
}

int DedoridEngine::GetNumListedProcessors() const
{
    return retiredProcessors.GetCount();
}

void DedoridEngine::ReleaseExpiredProcessors()
{
    retiredProcessors.CollectGarbage();
}

// --- dedicated input device -----------------------------------------------------------------

juce::String DedoridEngine::GetDedicatedInputName() const
{
    return dedicatedDevice != nullptr ? dedicatedDevice->getName() : juce::String();
}

void DedoridEngine::AdoptDedicatedInputDevice (std::unique_ptr<juce::AudioIODevice> device)
{
    dedicatedDevice.reset(); // closes a running device, whose stop notification clears the rate
    dedicatedDeviceType.reset();
    dedicatedInputRate.exchange (0);
    dedicatedOpenRate.exchange (0);
    dedicatedDevice = std::move (device);
}

bool DedoridEngine::MountDedicatedInputDevice (const juce::String& name, const juce::BigInteger& channels)
{
    BroadcastMessage (0, "Mounting dedicated input " + name);
    AdoptDedicatedInputDevice (nullptr);
    // Recorded at once (the devices file keeps the request even when no device is found).
    dedicatedInputChannels = channels;
    auto types = DedicatedInputDevice::MakeTypes();
    for (auto& type : types)
    {
        type->scanForDevices();
        const auto names = type->getDeviceNames (true);
        for (const auto& candidate : names)
        {
            if (candidate != name)
                continue;
            std::unique_ptr<juce::AudioIODevice> device (type->createDevice ({}, candidate));
            if (device == nullptr)
            {
                BroadcastMessage (0, "Error creating dedicated input device");
                continue;
            }
            dedicatedDeviceType = std::move (type);
            dedicatedDevice = std::move (device);
            // A device that does not open stays mounted and closed; the caller learns it
            // from the answer and the broadcast, not only from a device rate of 0.
            const auto error = OpenDedicatedInputDevice();
            if (error.isNotEmpty())
            {
                BroadcastMessage (2, error);
                return false;
            }
            return true;
        }
    }
    return false;
}

juce::String DedoridEngine::OpenDedicatedInputDevice()
{
    if (dedicatedDevice == nullptr)
        return "No dedicated input device";
    if (dedicatedDevice->isOpen())
        return "Already opened dedicated input device";
    const auto attempts = DedicatedInputDevice::OpenAttempts (sampleRate.load(), dedicatedDevice->getAvailableSampleRates());
    for (const int rate : attempts)
    {
        if (dedicatedDevice->open (dedicatedInputChannels, juce::BigInteger(), rate, blockSize).isNotEmpty())
            continue;
        dedicatedOpenRate.exchange (rate);
        dedicatedInputRate.exchange (rate);
        dedicatedDevice->start (this);
        BroadcastMessage (0, "Dedicated input " + dedicatedDevice->getName() + " "
                                 + juce::String (dedicatedDevice->getCurrentSampleRate()) + " "
                                 + juce::String (dedicatedDevice->getCurrentBufferSizeSamples()) + " "
                                 + juce::String (dedicatedDevice->getActiveInputChannels().countNumberOfSetBits()));
        return {};
    }
    dedicatedInputRate.exchange (0);
    return "Error opening dedicated input device";
}

void DedoridEngine::UnMountDedicatedInputDevice()
{
    if (dedicatedDevice != nullptr)
        BroadcastMessage (0, "Dedicated input unmounted");
    RunOnMessageThread ([this] { AdoptDedicatedInputDevice (nullptr); });
}

bool DedoridEngine::RunOnMessageThread (const std::function<void()>& call)
{
    auto* manager = juce::MessageManager::getInstance();
    // A thread that holds the message manager's lock may do message-thread work itself; it
    // must, as the message thread would wait for that lock (hosts destroy plug-ins holding it).
    if (manager->isThisTheMessageThread() || manager->currentThreadHasLockedMessageManager())
    {
        call();
        return true;
    }
    // The posted message shares this record with the caller: a caller that gives up marks it
    // under the lock, so the call either runs while the caller still waits or never.
    struct Job
    {
        std::mutex lock;
        bool abandoned = false;
        const std::function<void()>* call = nullptr;
        juce::WaitableEvent done;
    };
    auto job = std::make_shared<Job>();
    job->call = &call;
    const bool posted = juce::MessageManager::callAsync ([job] {
        const std::lock_guard<std::mutex> guard (job->lock);
        if (job->abandoned)
            return;
        (*job->call)();
        job->done.signal();
    });
    if (! posted)
        return false;
    constexpr int sliceMs = 20;
    while (! job->done.wait (sliceMs))
    {
        auto* current = juce::MessageManager::getInstanceWithoutCreating();
        if (current == nullptr || current->hasStopMessageBeenSent())
        {
            const std::lock_guard<std::mutex> guard (job->lock);
            if (job->done.wait (0))
                return true;
            job->abandoned = true;
            return false;
        }
    }
    return true;
}

int DedoridEngine::GetDedicatedInputActiveChannels() const
{
    return dedicatedDevice != nullptr ? dedicatedDevice->getActiveInputChannels().toInteger() : 0;
}

void DedoridEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const*, int,
                                                      int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // The device's own real-time thread: the module's log lines take the path that never waits.
    const RealtimeThreadScope realtime;
    // The target analyses on this thread, which the device's driver made without flush-to-zero:
    // its recursive filters would decay into denormal numbers and slow every block many times.
    const juce::ScopedNoDenormals noDenormals;
    const juce::ScopedLock lock (dedicatedInputLock);
    if (dedicatedTarget != nullptr)
        dedicatedTarget->ReceiveDedicatedInput (dedicatedInputRate.load(), inputs, numInputs, numSamples);
}

void DedoridEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // Fraction cut off. A rate of 9999 Hz or less is not believed: the device runs at the
    // rate it was opened at.
    const int rate = device != nullptr ? (int) device->getCurrentSampleRate() : 0;
    const int opened = dedicatedOpenRate.load();
    dedicatedInputRate.exchange (rate > 9999 ? rate : (opened > 0 ? opened : 44100));
}

void DedoridEngine::audioDeviceStopped()
{
    dedicatedInputRate.exchange (0);
}
