#include "engine/DedoridPlayer.h"

#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "livetracks/LiveTrack.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dedorid_player_detail
{
// The platform layer's high-resolution counter and its counts per second (the framework's
// counter for a player built without an engine).
inline std::int64_t Ticks (DedoridEngine* engine) noexcept
{
    return engine != nullptr ? engine->GetPlatform().GetPerformanceCounter() : juce::Time::getHighResolutionTicks();
}

inline double TicksToMs (DedoridEngine* engine, std::int64_t ticks) noexcept
{
    const auto perSecond = engine != nullptr ? engine->GetPlatform().GetPerformanceFrequency()
                                             : juce::Time::getHighResolutionTicksPerSecond();
    return perSecond > 0 ? static_cast<double> (ticks) * 1000.0 / static_cast<double> (perSecond) : 0.0;
}
} // namespace dedorid_player_detail

void DedoridPlayer::ResetBlock (DedoridAudioBlock& block, int sampleCount) noexcept
{
    block.format = DedoridAudioBlock::None;
    block.sampleCount = sampleCount;
    if (block.mono != nullptr)
    {
        block.mono->sampleCount = sampleCount;
        std::fill (std::begin (block.mono->samples), std::end (block.mono->samples), 0.0f);
    }
    if (block.stereo != nullptr)
    {
        block.stereo->sampleCount = sampleCount;
        std::fill (std::begin (block.stereo->left), std::end (block.stereo->left), 0.0f);
        std::fill (std::begin (block.stereo->right), std::end (block.stereo->right), 0.0f);
    }
    if (block.eightChannel != nullptr)
    {
        for (auto& pair : block.eightChannel->pairs)
            pair.sampleCount = sampleCount;
        block.eightChannel->mixLength = std::min (sampleCount, MonoBuffer::kCapacity);
        block.eightChannel->shiftActive = 0;
        block.eightChannel->synthesized = 0;
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> DedoridPlayer::PositionPlayHead::getPosition() const
{
    if (info == nullptr)
        return {};
    return *info;
}

DedoridPlayer::DedoridPlayer (ModuleAPI* hostApi, DedoridEngine* engineToUse, int playerIndex)
    : index (static_cast<std::uint8_t> (playerIndex)),
      api (hostApi),
      engine (engineToUse),
      audioReader (engineToUse != nullptr ? &engineToUse->GetAudioReader() : &ownReader),
      retired (*audioReader)
{
    for (int n = 0; n < kSlotCount; ++n)
    {
        slots[n].SetEngine (engine);
        slots[n].SetGenerationCounter (&records[n].generation);
    }
    std::fill (std::begin (slotSettings), std::end (slotSettings), 7);
    chainLayout.Publish (std::make_shared<const ChainLayout>(), retired);
    noteFrame.controlChanges.reserve (kReservedControllers);

    // The output block of every Process call, with its stereo buffer made here rather than
    // on the audio thread.
    outputBlock = std::make_unique<DedoridAudioBlock> (128);
    outputBlock->MakeStereo();
    outputBlock->format = DedoridAudioBlock::None;

    if (engine != nullptr)
        engine->AddObserver (this);
}

DedoridPlayer::~DedoridPlayer()
{
    if (engine != nullptr)
    {
        engine->BroadcastMessage (0, "Destroying Plugin Managers");
        engine->RemoveObserver (this);
    }
    for (auto& record : records)
        record.Reset();
    // No block runs any more: what the hand-overs hold may go at once. The live track stops
    // its worker here, before the reader its snapshots are retired against goes.
    liveTrack.Exchange (nullptr).reset();
    liveAudio.Exchange (nullptr).reset();
    chainLayout.Exchange (nullptr).reset();
    retired.Clear();
    ReleaseSlots();
    installedOutput.Exchange (nullptr).reset();
}

void DedoridPlayer::ReleaseSlots()
{
    for (int n = kSlotCount - 1; n >= 0; --n)
        slots[n].Release();
}

void DedoridPlayer::Prepare (int sampleRate)
{
    // Audio is stopped: modules placed before the engine had a rate are prepared (and their
    // workers started) here rather than by their first block.
    for (auto& slot : slots)
        slot.PrepareProcessor (sampleRate);
    if (const auto installed = installedOutput.Share())
        RateOutputProcessing (*installed, sampleRate, true);
}

void DedoridPlayer::PrepareWaiting()
{
    const int rate = engine != nullptr ? engine->GetSampleRate() : 0;
    if (rate <= 0)
        return;
    for (auto& slot : slots)
        slot.PrepareProcessor (rate);
    if (const auto installed = installedOutput.Share())
        RateOutputProcessing (*installed, rate, false);
}

void DedoridPlayer::RateOutputProcessing (InstalledOutput& installed, int sampleRate, bool again)
{
    if (sampleRate <= 0)
        return;
    const std::lock_guard<std::mutex> guard (ratingLock);
    // A rated processing gets a new rate only from Prepare, while audio is stopped; everyone
    // else rates only what no block runs yet. Relaxed: the lock orders the raters.
    if (! again && installed.adopted.load (std::memory_order_relaxed))
        return;
    installed.processing->SetSampleRate (sampleRate);
    installed.adopted.store (true, std::memory_order_release);
}

void DedoridPlayer::Suspend()
{
    for (auto& slot : slots)
        if (const auto processor = slot.GetProcessor())
            processor->Suspend();
}

void DedoridPlayer::SetOutputProcessing (std::unique_ptr<OutputProcessing> processing)
{
    std::shared_ptr<InstalledOutput> installed;
    if (processing != nullptr)
    {
        installed = std::make_shared<InstalledOutput>();
        installed->processing = std::move (processing);
        // Rated while no block can reach it yet.
        if (engine != nullptr && engine->GetSampleRate() > 0)
            RateOutputProcessing (*installed, engine->GetSampleRate(), false);
    }
    installedOutput.Publish (std::move (installed), retired);
}

std::shared_ptr<DedoridPlayer::OutputProcessing> DedoridPlayer::GetOutputProcessing() const
{
    const auto installed = installedOutput.Share();
    if (installed == nullptr || ! installed->adopted.load (std::memory_order_acquire))
        return {};
    // Shares the installed record, which owns the processing.
    return std::shared_ptr<OutputProcessing> (installed, installed->processing.get());
}

int DedoridPlayer::Process (DedoridAudioBlock& input,
                            StereoBuffer& output,
                            int programChange,
                            std::span<const ControllerPair> controllers,
                            const juce::AudioPlayHead::PositionInfo* position,
                            int blockIndex,
                            int sampleRate) noexcept
{
    using namespace dedorid_player_detail;
    processedBlocks.fetch_add (1);
    // Everything handed over (output processing, chain layout, slot processors) stays valid
    // until this section ends.
    const HandOverReader::Section section (*audioReader);

    if (sampleRate < 44100 || sampleRate > 48000 || input.sampleCount > kBufferSize || output.sampleCount > kBufferSize)
        return 0;

    PickInput (input);

    // The output processing runs once it has its rate, which is given off the audio thread
    // (installation, Prepare or the engine's tick); the one it replaced was retired when it
    // was installed and is freed on the message thread. Acquire: pairs with the rating's
    // release, so the units it built are seen whole.
    InstalledOutput* installed = installedOutput.Read();
    if (installed != nullptr && ! installed->adopted.load (std::memory_order_acquire))
    {
        // A player without an engine (tests, tools) has no tick and no audio thread of a host:
        // it rates its processing with the block.
        if (engine == nullptr)
            RateOutputProcessing (*installed, sampleRate, false);
        else
            installed = nullptr;
    }

    PublishParameterBlocks();

    const std::int64_t start = Ticks (engine);
    const float blockMs = static_cast<float> (input.sampleCount) / static_cast<float> (sampleRate) * 1000.0f;
    trackerInputFrame.blockMs = blockMs;
    const DedoridFrame* tracked = slots[kTrackerSlot].Process (input, blockIndex, sampleRate, &trackerInputFrame, nullptr);
    if (tracked != nullptr)
    {
        MergeTrackerVoices (*tracked);
    }
    else
    {
        // Without a tracker no note and no string audio reaches the chains.
        noteFrame.voiceCount = 0;
        if (input.format == DedoridAudioBlock::EightChannel)
            input.Clear();
    }
    AddCpuTime (kTrackerSlot, static_cast<float> (TicksToMs (engine, Ticks (engine) - start)));

    noteFrame.blockMs = blockMs;
    positionPlayHead.info = position;
    noteFrame.playHead = &positionPlayHead;
    noteFrame.programChange = programChange;
    noteFrame.controlChanges.clear(); // keeps its storage: no allocation up to the reserve
    for (const auto& [number, value] : controllers)
    {
        // Beyond the reserve a push would allocate: the rest of the block's changes is dropped.
        if (noteFrame.controlChanges.size() >= (size_t) kReservedControllers)
            break;
        noteFrame.controlChanges.push_back ({ static_cast<std::uint32_t> (number), value });
    }

    LiveTrackStep (input, sampleRate);

    if (! fadeOutRequest.load() && fadedOut.load())
        input.FadeIn();

    if (installed != nullptr && preparedFlag.load())
    {
        DedoridAudioBlock& block = *outputBlock;
        ResetBlock (block, std::min (input.sampleCount, kBufferSize));
        installed->processing->Process (*this, input, block, noteFrame, blockIndex, sampleRate);
        if (const StereoBuffer* stereo = block.MakeStereo())
        {
            std::copy (std::begin (stereo->left), std::end (stereo->left), output.left);
            std::copy (std::begin (stereo->right), std::end (stereo->right), output.right);
        }
    }
    return 1;
}

void DedoridPlayer::PickInput (const DedoridAudioBlock& input) noexcept
{
    std::fill (std::begin (pickedInput), std::end (pickedInput), 0.0f);
    const int selector = inputSelector.load();
    const float* channel = nullptr;
    switch (input.format)
    {
        case DedoridAudioBlock::Mono:
            if (input.mono != nullptr)
                channel = input.mono->samples;
            break;
        case DedoridAudioBlock::Stereo:
            if (input.stereo != nullptr && (selector == 0 || selector == 1))
                channel = selector == 0 ? input.stereo->left : input.stereo->right;
            break;
        case DedoridAudioBlock::EightChannel:
            if (input.eightChannel != nullptr && selector >= 0 && selector < 8)
                channel = EightChannelSamples (*input.eightChannel, selector);
            break;
        default:
            break;
    }
    if (channel != nullptr)
        std::copy_n (channel, inputLength, pickedInput);
}

void DedoridPlayer::MergeTrackerVoices (const DedoridFrame& tracker) noexcept
{
    noteFrame.reserved = tracker.reserved;
    const int trackerCount = std::clamp (static_cast<int> (tracker.voiceCount), 0, DedoridFrame::kMaxVoices);
    noteFrame.voiceCount = std::clamp (static_cast<int> (noteFrame.voiceCount), 0, DedoridFrame::kMaxVoices);

    const auto update = [] (DedoridFrame::Voice& voice, const DedoridFrame::Voice& source) noexcept
    {
        voice.PushValues (source.inputPitch, source.pitch.Current(), std::max (source.pressure.Current(), 1.0f),
                          source.brightness.Current());
        voice.SetHarmonics (source.harmonics);
    };
    const auto findTracked = [&] (int nid) noexcept -> const DedoridFrame::Voice*
    {
        for (int i = 0; i < trackerCount; ++i)
            if (tracker.voices[i].nid == nid)
                return &tracker.voices[i];
        return nullptr;
    };

    // Carry on the voices the tracker still reports; remember the others.
    int goneCount = 0;
    for (int i = 0; i < noteFrame.voiceCount; ++i)
    {
        auto& voice = noteFrame.voices[i];
        if (const auto* source = findTracked (voice.nid))
            update (voice, *source);
        else
            goneIds[goneCount++] = voice.nid;
    }

    // Remove them; later voices move down and keep their order.
    for (int g = 0; g < goneCount; ++g)
        for (int i = 0; i < noteFrame.voiceCount; ++i)
            if (noteFrame.voices[i].nid == goneIds[g])
            {
                noteFrame.RemoveVoiceAt (i);
                break;
            }

    // Start the tracker's new voices while the list holds at most 7.
    for (int t = 0; t < trackerCount; ++t)
    {
        const auto& source = tracker.voices[t];
        if (noteFrame.FindVoice (source.nid) != nullptr)
            continue;
        const double rounded = std::floor (static_cast<double> (source.pitch.Current()) + 0.5);
        const float pressure = std::max (source.pressure.Current(), 1.0f);
        if (! (rounded >= 2.0 && rounded <= 127.0) || ! (pressure > 0.0f && pressure <= 10000.0f)
            || source.string < -1 || source.string > 5 || noteFrame.voiceCount >= kMaxTrackerVoices)
            continue;
        const int note = static_cast<int> (rounded);
        auto& voice = noteFrame.voices[noteFrame.voiceCount++];
        voice.Start (source.nid, note, static_cast<float> (note), pressure, 0.5f, 0, source.string);
        voice.age -= 1;
        update (voice, source);
    }
}

void DedoridPlayer::ApplyStoredParameters()
{
    const juce::ScopedLock lock (parameterLock);
    CopyParameterBank (pendingBank, storedBank);
    ++pendingGeneration;
}

bool DedoridPlayer::PublishParameterBlocks() noexcept
{
    const juce::ScopedTryLock lock (parameterLock);
    if (! lock.isLocked())
        return false;
    // Copying 1.1 MB every block would be waste: only a pending bank made since the last
    // publication is copied. The counter still moves on every successful try.
    if (pendingGeneration != publishedGeneration)
    {
        CopyParameterBank (liveBank, pendingBank);
        publishedGeneration = pendingGeneration;
    }
    publishedBlocks.store (processedBlocks.load());
    return true;
}

SlotRecord* DedoridPlayer::FindSlotRecord (int moduleId) noexcept
{
    if (moduleId == 0)
        return nullptr;
    for (int n = 0; n < kSearchedRecords; ++n)
        if (records[n].moduleId.load() == moduleId)
            return &records[n];
    return nullptr;
}

void DedoridPlayer::ResetSlotParameters (int n, bool resetParameters)
{
    if (resetParameters)
    {
        std::bitset<kSlotCount> which;
        which.set ((size_t) n);
        ResetSlotsParameters (which);
        return;
    }
    records[n].Reset();
    slots[n].SetProcessor (nullptr);
}

void DedoridPlayer::ResetSlotsParameters (const std::bitset<kSlotCount>& which)
{
    // One copy of a whole block of default nodes per emptied slot rather than a copy per node
    // (a new patch empties nearly every block, some ten thousand nodes).
    static const ParameterBlock defaultBlock {};
    const ModulationNode defaultNode;
    for (int n = 0; n < kSlotCount; ++n)
        if (which.test ((size_t) n))
            storedBank[n] = defaultBlock;

    // A link into an emptied block goes back to the default node. The emptied blocks hold no
    // link any more, so only the kept ones are searched, each once.
    const auto bankStart = reinterpret_cast<std::uintptr_t> (&storedBank[0].nodes[0]);
    for (int s = 0; s < kSlotCount; ++s)
    {
        if (which.test ((size_t) s))
            continue;
        for (int i = 0; i < ParameterBlock::kNodeCount; ++i)
        {
            const auto& node = storedBank[s][i];
            if (node.type != ModulationNode::Link || ! storedBank.Holds (node.linkTarget))
                continue;
            const auto block = (reinterpret_cast<std::uintptr_t> (node.linkTarget) - bankStart) / sizeof (ParameterBlock);
            if (which.test ((size_t) block))
                ReplaceStoredNode (*this, s, i, defaultNode);
        }
    }

    for (int n = 0; n < kSlotCount; ++n)
        if (which.test ((size_t) n))
        {
            records[n].Reset();
            slots[n].SetProcessor (nullptr);
        }
}

bool DedoridPlayer::AssignSlotPosition (int moduleId, const ChainLayout* target, int memberIndex)
{
    if (memberIndex >= kMaxMemberIndex)
        return true;
    const juce::ScopedLock lock (playerLock);
    const auto current = chainLayout.Share();
    ChainLayout edited = current != nullptr ? *current : ChainLayout();

    // The target is a node of the current snapshot: find the same place in the copy. A node
    // of an older tree is not a place in this one, and nothing is moved.
    ChainLayout* place = nullptr;
    if (target != nullptr)
    {
        std::vector<int> path;
        if (current == nullptr || ! current->FindPath (target, path) || (place = edited.AtPath (path)) == nullptr)
            return true;
        // A member position past the chain's end is made here, in the copy, never in the
        // published tree that readers walk.
        if (memberIndex >= 0)
        {
            place->EnsureChild (memberIndex);
            place = &place->GetChild (memberIndex);
        }
    }

    if (auto* old = edited.FindNode (moduleId))
        old->moduleId = 0;

    int emptyId = 0;
    if (place != nullptr)
    {
        emptyId = place->moduleId; // a displaced module, if any
        place->moduleId = moduleId;
    }
    else
    {
        emptyId = moduleId;
    }

    SetChainLayout (edited);
    if (emptyId != 0 && (place == nullptr || emptyId != moduleId))
    {
        for (int n = 0; n < kSearchedRecords; ++n)
            if (records[n].moduleId.load() == emptyId)
            {
                ResetSlotParameters (n, true);
                break;
            }
    }
    return true;
}

void DedoridPlayer::CloseAllPluginWindows()
{
    for (auto& slot : slots)
        slot.CloseEditorWindow();
}

void DedoridPlayer::SetChainLayout (const ChainLayout& root)
{
    auto next = std::make_shared<const ChainLayout> (root);
    const juce::ScopedLock lock (playerLock);
    // The replaced tree waits in the retire list, so its memory is never freed by a reader
    // (the audio thread among them).
    chainLayout.Publish (std::move (next), retired);
}

void DedoridPlayer::CollectGarbage()
{
    // Under the player lock, so a view walking a tree under it keeps the tree. Only tried: a
    // patch load holds the lock for its whole run (and may wait for the message thread), so
    // the tick skips the sweep then and the next tick does it.
    const juce::ScopedTryLock lock (playerLock);
    if (lock.isLocked())
        retired.CollectGarbage();
    if (const auto track = liveTrack.Share())
        track->CollectGarbage();
}

void DedoridPlayer::SetStringNote (int string, int note) noexcept
{
    if (string >= 0 && string < 6)
        stringNotes[string].exchange (std::clamp (note, 23, 87));
}

int DedoridPlayer::GetStringNote (int string) const noexcept
{
    if (string < 0 || string >= 6)
        return 0;
    return std::clamp (stringNotes[string].load(), 23, 88);
}

bool ReplaceStoredNode (DedoridPlayer& player, int slot, int index, const ModulationNode& node)
{
    auto& bank = player.GetStoredBank();
    const ModulationNode kept = bank[slot][index];
    bank[slot][index] = node;

    std::vector<const ModulationNode*> visited;
    visited.reserve (64);
    for (int s = 0; s < ParameterBank::kBlockCount; ++s)
        for (int i = 0; i < ParameterBlock::kNodeCount; ++i)
        {
            visited.clear();
            if (! NodeGraphIsAcyclic (&bank[s][i], visited))
            {
                bank[slot][index] = kept;
                return false;
            }
        }
    return true;
}
