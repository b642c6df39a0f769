#pragma once

#include "engine/DedoridActor.h"
#include "engine/DedoridEngineObserver.h"
#include "engine/ProcessorSlot.h"
#include "patch/ChainLayout.h"
#include "framework/DedoridFrame.h"
#include "framework/HandOver.h"
#include "framework/ParameterBlock.h"
#include "livetracks/NoteSet.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class DedoridEngine;
class LiveAudio;
class LiveTrack;

// The per-chain record that the output processing hands to every module of a chain. The
// player only keeps three of them (zero at construction); the fields are the output
// processing's.
struct ChainContext
{
    bool resynthesisRan = false; // the chain's resynthesis stage ran in the last block
    float levels[3] = {};        // level 0: the resynthesised output level of the last block
};

// The per-instrument front end of the engine. The engine holds it by shared pointer and,
// while it is the only player, calls Process once per 128-sample block on the audio thread.
// The player owns the 100 processor slots and their records, the four parameter banks, the
// persistent note list, the per-slot CPU counters, the chain layout and the pluggable output
// processing that runs the rest of the patch.
//
// Parameter hand-off: editors write the stored bank; ApplyStoredParameters copies it into the
// pending bank under the parameter lock; the audio thread publishes the pending bank into
// the live bank at the start of a block when a try-lock succeeds (PublishParameterBlocks).
class DedoridPlayer : public DedoridActor, public DedoridEngineObserver
{
public:
    static constexpr int kSlotCount = 100;
    static constexpr int kTrackerSlot = 1;
    static constexpr int kSearchedRecords = 36; // records searched by module id: 0..35
    static constexpr int kBufferSize = 256;
    static constexpr int kMaxTrackerVoices = 8;  // new voices only while the list holds at most 7
    static constexpr int kChainCount = 3;
    static constexpr int kReservedControllers = 128;

    // The player's pluggable output processing (the patch's chains and output section).
    class OutputProcessing
    {
    public:
        virtual ~OutputProcessing() = default;
        // [host prepare, message or loader; never audio] A new engine rate: the player gives it
        // before the processing runs its first block, and again whenever the engine prepares.
        virtual void SetSampleRate (double rate) = 0;
        // [audio] Runs slots first..last on a block without audio; answers the final frame.
        virtual DedoridFrame* RunSlots (int firstSlot, int lastSlot, DedoridPlayer& player, DedoridFrame* frame,
                                        int sampleCount, int blockIndex, int sampleRate) noexcept = 0;
        // [audio] One block: the instrument input after the tracker, the output block (no audio,
        // the block's sample count) and the player's note frame.
        virtual void Process (DedoridPlayer& player, DedoridAudioBlock& input, DedoridAudioBlock& output,
                              DedoridFrame& noteFrame, int blockIndex, int sampleRate) noexcept = 0;
        // [any] Passes three values to the units' drawing operation.
        virtual void ForwardToUnits (std::int64_t a, std::int64_t b, std::int64_t c) = 0;
    };

    // [message] Built by the controller right after the engine (player 0); registers itself
    // as an engine observer.
    DedoridPlayer (ModuleAPI* hostApi, DedoridEngine* engine, int playerIndex);
    // [message] Unregisters, then releases the slots from 99 down to 0.
    ~DedoridPlayer() override;

    // [host prepare thread] Prepares every slot's processor that is not prepared yet and passes
    // the rate to the current output processing.
    void Prepare (int sampleRate) override;
    // [host prepare thread] Suspends every slot's processor.
    void Suspend() override;

    // [audio] One engine block; answers 0 when the block is refused, 1 otherwise.
    int Process (DedoridAudioBlock& input,
                 StereoBuffer& output,
                 int programChange,
                 std::span<const ControllerPair> controllers,
                 const juce::AudioPlayHead::PositionInfo* position,
                 int blockIndex,
                 int sampleRate) noexcept override;

    // [message] Set by the controller after the first prepare; output runs only while set.
    void SetPreparedFlag (bool prepared) noexcept { preparedFlag.store (prepared); }
    bool GetPreparedFlag() const noexcept { return preparedFlag.load(); }

    // [message] Takes ownership, gives it the engine's rate when the engine has one (here, so
    // the audio thread never builds its units) and publishes it. One published before the
    // engine has a rate gets it from Prepare (or the engine's tick); until then blocks run
    // without output. The replaced one is retired and freed by CollectGarbage, never on the
    // audio thread.
    void SetOutputProcessing (std::unique_ptr<OutputProcessing> processing);
    // [any but audio] The current output processing (empty until it has its rate).
    std::shared_ptr<OutputProcessing> GetOutputProcessing() const;

    // [message] The engine's tick: prepares what was placed while the engine had no rate and
    // was missed by Prepare (slot processors, an output processing without its rate).
    void PrepareWaiting();

    // [loader or GL] Copies the stored bank into the pending bank under the parameter lock.
    void ApplyStoredParameters();
    // [audio] Publishes the pending bank into the live bank when the parameter lock is free;
    // answers whether it was. Copies only when ApplyStoredParameters made a new pending bank
    // since the last publication.
    bool PublishParameterBlocks() noexcept;

    // [any] Answers 0: the controller stamps kept log lines with it.
    int GetLogTime() const noexcept { return 0; }

    // Slots and their records (no range check; callers pass 0..99).
    ProcessorSlot& GetSlot (int n) noexcept { return slots[n]; }
    std::shared_ptr<VSTHostProcessor> GetSlotProcessor (int n) const noexcept { return slots[n].GetProcessor(); }
    SlotRecord& GetSlotRecord (int n) noexcept { return records[n]; }
    // [any] The first of records 0..35 holding the id (none for id 0).
    SlotRecord* FindSlotRecord (int moduleId) noexcept;

    // [loader or message] Empties slot n: with resetParameters its stored parameters go back
    // to the default node and every stored link into them is replaced by the default node;
    // then its record is reset and its processor retired.
    void ResetSlotParameters (int n, bool resetParameters);
    // [loader or message] Empties every slot marked in `which` as ResetSlotParameters (n, true)
    // does, slot after slot, with the same result; the stored links into them are found in one
    // pass over the bank, where a slot at a time takes a pass per slot.
    void ResetSlotsParameters (const std::bitset<kSlotCount>& which);
    // [loader or message] Moves a module to another place of the chain layout (a node of the
    // current layout snapshot), or removes it; a displaced or removed module's slot is
    // emptied. Under the player lock. Answers true.
    // With a member index of 0 or more, the place is child `memberIndex` of the target, made
    // (with empty places before it) in the edited copy when the target has fewer children; an
    // index of kMaxMemberIndex or more moves nothing.
    static constexpr int kMaxMemberIndex = 100;
    bool AssignSlotPosition (int moduleId, const ChainLayout* target, int memberIndex = -1);
    // [message] Deletes every slot's editor window.
    void CloseAllPluginWindows();
    // [message, no block running] Releases the slots from 99 down to 0: each processor stops
    // its module (joining its threads) and the slot drops it. The engine does this before it
    // goes (StopModules); the destructor finds the slots empty then.
    void ReleaseSlots();

    // Chain layout: an immutable tree in a hand-over. The output processing reads it on the
    // audio thread (ReadChainLayout), other readers (views, commands, the patch writer) take
    // shared snapshots; editors publish a new tree under the player lock. Replaced trees are
    // retired until the audio thread has left the block that may read them and no snapshot
    // holds them, then freed by CollectGarbage on the message thread (under the player lock,
    // so a view walking a tree under that lock keeps it).
    // [any but audio]
    std::shared_ptr<const ChainLayout> GetChainLayout() const { return chainLayout.Share(); }
    // [audio, inside the audio reader's section] The current tree, valid until the section
    // ends.
    const ChainLayout* ReadChainLayout() const noexcept { return chainLayout.Read(); }
    // [loader or message] Publishes a copy of the root (its children and id).
    void SetChainLayout (const ChainLayout& root);

    // [message] Frees the replaced chain layouts and output processings that the audio thread
    // has left and nothing else holds (the engine's tick calls it). Skipped while another
    // thread holds the player lock (a patch load): the next call catches up.
    void CollectGarbage();
    // [any] The reader whose sections cover the player's blocks: the engine's audio reader,
    // or the player's own when it has no engine.
    HandOverReader& GetAudioReader() const noexcept { return *audioReader; }

    // The four parameter banks (slot s's block is bank[s]).
    ParameterBank& GetRememberedBank() noexcept { return rememberedBank; }
    ParameterBank& GetStoredBank() noexcept { return storedBank; }
    const ParameterBank& GetPendingBank() const noexcept { return pendingBank; }
    ParameterBank& GetLiveBank() noexcept { return liveBank; }

    // The 100 x 100 slot-setting table (entry slot * 100 + index, 7 at construction).
    std::int32_t& SlotSetting (int slot, int index) noexcept { return slotSettings[slot * 100 + index]; }

    // Locks: the player lock serialises slot reassignment against the views; the parameter
    // lock guards the pending bank (the audio thread only tries it).
    juce::CriticalSection& GetPlayerLock() noexcept { return playerLock; }
    juce::CriticalSection& GetParameterLock() noexcept { return parameterLock; }

    // [any] The string notes (string 0..5): set within 23..87, read back clamped to 23..88.
    void SetStringNote (int string, int note) noexcept;
    int GetStringNote (int string) const noexcept;

    // [any] Which input channel feeds the tracker path.
    void SetInputSelector (int selector) noexcept { inputSelector.store (selector); }
    int GetInputSelector() const noexcept { return inputSelector.load(); }
    // [any] The picked input channel of the current block (256 floats).
    const float* GetPickedInput() const noexcept { return pickedInput; }

    // [any] Milliseconds a slot used since the last read; reading resets it.
    float TakeCpuTime (int slot) noexcept { return cpuCounters[slot].exchange (0.0f); }
    // [audio] Adds milliseconds to a slot's counter.
    void AddCpuTime (int slot, float ms) noexcept { cpuCounters[slot].fetch_add (ms); }
    // [any] A slot's counter itself (no range check): the host API hands it to per-module APIs.
    std::atomic<float>& GetCpuCounter (int slot) noexcept { return cpuCounters[slot]; }

    // Fade protocol: a loader sets the request; the output processing fades out and sets the
    // faded-out state; once the request is cleared the player fades the next input in.
    std::atomic<bool>& FadeOutRequest() noexcept { return fadeOutRequest; }
    std::atomic<bool>& FadedOut() noexcept { return fadedOut; }

    ChainContext& GetChainContext (int chain) noexcept { return chainContexts[chain]; }
    const DedoridFrame& GetNoteFrame() const noexcept { return noteFrame; }
    DedoridEngine* GetEngine() const noexcept { return engine; }
    ModuleAPI* GetHostApi() const noexcept { return api; }
    int GetPlayerIndex() const noexcept { return index; }

    // Processed-block counter (every Process call) and its value at the last publication.
    int GetProcessedBlockCount() const noexcept { return processedBlocks.load(); }
    int GetPublishedBlockCount() const noexcept { return publishedBlocks.load(); }

    // --- Live track --------------------------------------------------------------------------
    // The player holds at most one live track and one live audio recorder. The operations
    // below run on one controlling thread at a time (they serialise on a lock of their own,
    // never taken by the audio thread); the track applies its transport changes at its next
    // block, or at once while no block runs.
    static constexpr int kOnsetHistory = 32; // per-sixteenth onset masks kept, newest first
    static constexpr int kOnsetTable = 768;  // per-sixteenth onset masks of the recording

    // [message] Refused (false) while the live track records. Otherwise makes the live track
    // when there is none, starts a recording at bpm with a one-bar count-in, and starts a new
    // live audio recorder at the player's rate with the same count-in.
    bool StartLiveRecording (int bpm);
    // [message] Starts a recording at the existing live track's tempo; false without one.
    bool RestartLiveRecording();
    // [any] True while a live track exists and records.
    bool IsLiveRecording() const;
    // [message] Stops the take (a recording queues its open notes and returns to 0); the live
    // audio recorder turns what it wrote into a reader.
    void StopLiveTrack();
    // [message] Stops, then plays the take from its head.
    void PlayLiveTrack();
    // [message] Moves the head and the cursor to ms, and the recorder's read position with it.
    void SeekLiveTrack (int ms);
    // [any but audio] Shared references (empty when there is none). A reference to the live
    // track must not outlive the player.
    std::shared_ptr<LiveTrack> GetLiveTrack() const;
    std::shared_ptr<LiveAudio> GetLiveAudio() const;
    // [any] Onset mask `age` sixteenths back (0 = newest, up to 31), and entry i of the
    // recording's table (0 outside 0..767): bit i is note i + 28.
    NoteSet GetOnsetMask (int age) const noexcept;
    NoteSet GetOnsetTableEntry (int index) const noexcept;

    // [audio] Puts a reused block back into the state of a block made anew, keeping its
    // buffers: no audio, the given count, silent mono and stereo buffers, fresh eight-channel
    // counts and switches (its samples and per-string requests are left as they are).
    static void ResetBlock (DedoridAudioBlock& block, int sampleCount) noexcept;

private:
    // Gives the note frame a play head that answers the block's position record.
    class PositionPlayHead final : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override;
        const PositionInfo* info = nullptr;
    };

    // An installed output processing and whether it was given its rate: a new object starts
    // unrated, so a later one at a recycled address is never mistaken for one already rated.
    struct InstalledOutput
    {
        std::unique_ptr<OutputProcessing> processing;
        // Set once the rate was given (under ratingLock, off the audio thread); the audio
        // thread runs the processing only then: release on the write, acquire on the reads.
        std::atomic<bool> adopted { false };
    };

    // [any but audio] Gives the installed processing the rate, under ratingLock; one that has
    // it already only `again` (Prepare, audio stopped).
    void RateOutputProcessing (InstalledOutput& installed, int sampleRate, bool again);

    void PickInput (const DedoridAudioBlock& input) noexcept;
    // [audio] The live-track part of the block step (after the tracker, before the chains).
    void LiveTrackStep (const DedoridAudioBlock& input, int sampleRate) noexcept;
    void MergeTrackerVoices (const DedoridFrame& tracker) noexcept;

    juce::CriticalSection playerLock;
    std::atomic<bool> fadeOutRequest { false };
    std::atomic<bool> fadedOut { false };
    std::uint8_t index = 0;
    ModuleAPI* api = nullptr;
    std::atomic<int> stringNotes[6] { 40, 45, 50, 55, 59, 64 };
    ChainContext chainContexts[kChainCount];
    std::atomic<bool> preparedFlag { false };
    int inputLength = 128;
    float pickedInput[kBufferSize] {};
    std::atomic<int> inputSelector { 0 };
    std::atomic<float> cpuCounters[kSlotCount] {};
    DedoridEngine* engine = nullptr;
    DedoridFrame noteFrame;
    DedoridFrame trackerInputFrame;
    // The engine's audio reader, or ownReader without an engine; retired watches it.
    HandOverReader ownReader;
    HandOverReader* audioReader = nullptr;
    RetireList retired;
    HandOver<InstalledOutput> installedOutput;
    // Serialises the threads that may give an output processing its rate (the host's prepare,
    // the message thread's installation and tick); the audio thread never takes it.
    std::mutex ratingLock;
    juce::CriticalSection parameterLock;
    ProcessorSlot slots[kSlotCount];
    HandOver<const ChainLayout> chainLayout;
    std::atomic<int> processedBlocks { 0 };
    std::atomic<int> publishedBlocks { 0 };
    // Counts pending banks made by ApplyStoredParameters (under the parameter lock) and the
    // one last published (audio thread only).
    std::uint64_t pendingGeneration = 0;
    std::uint64_t publishedGeneration = 0;
    ParameterBank rememberedBank;
    ParameterBank storedBank;
    ParameterBank pendingBank;
    ParameterBank liveBank;
    SlotRecord records[kSlotCount];
    std::int32_t slotSettings[kSlotCount * 100];

    // Audio-thread scratch kept as members so a block allocates nothing.
    PositionPlayHead positionPlayHead;
    std::unique_ptr<DedoridAudioBlock> outputBlock;
    int goneIds[DedoridFrame::kMaxVoices] {};

    // Live track. Published like the output processing; replaced recorders are retired.
    HandOver<LiveTrack> liveTrack;
    HandOver<LiveAudio> liveAudio;
    std::mutex liveControlLock;          // the controlling thread's operations
    std::atomic<int> liveSampleRate { 0 }; // the last block's rate
    // Audio thread: onset masks (atomics so views may read them), the running sum in ms and the
    // recording whose table it fills.
    float onsetSumMs = 0.0f;
    std::uint32_t onsetTake = 0;
    std::atomic<NoteSet> onsetHistory[kOnsetHistory] {};
    std::atomic<NoteSet> onsetTable[kOnsetTable] {};
    float liveFeed[2][kBufferSize] {};
};

// [loader or message] Replaces stored[slot][index] by `node` unless that makes some stored
// node reach a node twice (a loop or a shared input): then the old node is put back and the
// answer is false. Walks all 10,000 stored nodes.
bool ReplaceStoredNode (DedoridPlayer& player, int slot, int index, const ModulationNode& node);
