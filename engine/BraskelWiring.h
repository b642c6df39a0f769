#pragma once

// The player's output processing: runs the whole patch except the tracker for one 128-sample
// block on the audio thread. System slots 32..35 first, then up to three chains of modules as
// the player's chain layout describes them, each on its own copy of the instrument audio and
// its own notes, with a per-string pitch stage for eight-channel audio and a resynthesis stage
// for deep buffers; each chain lands on its own stereo bus; the buses are summed into the
// output or handed to an output section of modules as one eight-channel block. The output is
// faded out and in around patch replacement, and a sample-rate change reloads the patch.
//
// Real time: every block, run order, frame and channel buffer is a member made once; a steady
// block allocates nothing and takes no lock (the chain layout is an immutable snapshot).

#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "livetracks/StringTuning.h"
#include "modules/audio/pitch/MonoStretcher.h"
#include "modules/audio/pitch/PitchShifterSlot.h"
#include "engine/ResynthEQ.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

class AmpUnit;
struct ModuleAPI;

// Adds the milliseconds between construction (or Start) and Stop to a CPU counter. [audio]
class CpuTimer
{
public:
    explicit CpuTimer (std::atomic<float>& counterToUse) noexcept;
    ~CpuTimer() { Stop(); }
    CpuTimer (const CpuTimer&) = delete;
    CpuTimer& operator= (const CpuTimer&) = delete;
    void Stop() noexcept;

private:
    std::atomic<float>* counter;
    std::int64_t startTicks;
};

class BraskelWiring : public DedoridPlayer::OutputProcessing
{
public:
    static constexpr int kBlock = 128;
    static constexpr int kChains = 3;
    static constexpr int kMaxMembers = 11;
    static constexpr int kFirstSystemSlot = 32;
    static constexpr int kLastSystemSlot = 35;
    static constexpr int kSourcesChild = 5;
    static constexpr int kStageSlot = 2; // CPU counter of the built-in stages

    // Error notifications the audio thread leaves for the message thread.
    enum PendingError : unsigned
    {
        kWrongBufferSize = 1,   // "Error: Wrong buffersize!"
        kBufferSizeMismatch = 2 // "Error: buffersize mismatch!"
    };

    // Per chain: the shifters of the per-string stage and the display curves of the chain's
    // equaliser as of its last block (drawing reads only these).
    struct ChainState
    {
        int sampleRate = 0;
        StringTuning tuning;
        MonoStretcher stringShifters[6];
        PitchShifterSlot monoShifter;
        ResynthDisplayCurves displayCurves;
        std::atomic<bool> hasCurves { false };

        // [audio] The per-string pitch stage (see the implementation for the cases).
        void ProcessStrings (DedoridAudioBlock& block, const DedoridFrame* frame, float globalShift,
                             const float* stringShifts, float outputGain, const float* channelGains, int rate,
                             DedoridPlayer& player) noexcept;
    };

    // [message] The host API may be null (then nothing is posted or notified).
    explicit BraskelWiring (ModuleAPI* hostApi);
    ~BraskelWiring() override;
    BraskelWiring (const BraskelWiring&) = delete;
    BraskelWiring& operator= (const BraskelWiring&) = delete;

    // [host prepare, message or loader; never audio] A change between positive rates reloads
    // the patch; every call replaces the three units (the player calls it before the wiring
    // runs a block, or while audio is stopped).
    void SetSampleRate (double rate) override;
    // [audio] Runs slots first..last on one block without audio; answers the final frame.
    DedoridFrame* RunSlots (int firstSlot, int lastSlot, DedoridPlayer& player, DedoridFrame* frame, int sampleCount,
                            int blockIndex, int sampleRate) noexcept override;
    // [audio] One block.
    void Process (DedoridPlayer& player, DedoridAudioBlock& input, DedoridAudioBlock& output, DedoridFrame& noteFrame,
                  int blockIndex, int sampleRate) noexcept override;
    // [any] Draws each chain's equaliser curves: `a` goes to every draw call, `b` is a
    // ResynthDrawSurface*, `c` is not used. Reads only the wiring's own curve copies.
    void ForwardToUnits (std::int64_t a, std::int64_t b, std::int64_t c) override;

    // [message] Hands the error notifications of past blocks to the host API (one per kind
    // since the last call); the engine tick calls it. Answers the reported kinds.
    unsigned ReportPendingErrors();

    // [any] The modules that run ahead of a note consumer of their chain (exact names).
    static bool IsPitchChangingModule (std::string_view name) noexcept;

    // [audio] Zeroes the first (tail sample count) outputs, then adds left + right of each pair
    // over that pair's own count.
    static void SumEightChannelsToMono (const EightChannelBuffer& data, float* output) noexcept;

    double GetSampleRate() const noexcept { return sampleRate; }
    AmpUnit* GetUnit (int chain) const noexcept { return units[chain].get(); }
    ChainState& GetChainState (int chain) noexcept { return states[chain]; }
    const EightChannelBuffer& GetBuses() const noexcept { return buses; }

protected:
    // [prepare or message] Posts the patch command "RELOAD" (slot 0, kind 3) through the host API.
    virtual void RequestPatchReload();

private:
    struct RunEntry
    {
        int slot = 0;
        bool ran = false;
    };

    void RunChain (int chain, const ChainLayout& branch, DedoridPlayer& player, DedoridAudioBlock& input,
                   int blockIndex, int sampleRate) noexcept;
    int BuildRunOrder (const ChainLayout& branch, DedoridPlayer& player) noexcept;
    void RunOutputSection (const ChainLayout& section, DedoridPlayer& player, DedoridAudioBlock& output,
                           DedoridFrame* startFrame, int blockIndex, int sampleRate) noexcept;
    void ResetBuses() noexcept;
    static void FadeOut (DedoridAudioBlock& block) noexcept;
    static void MakeFresh (DedoridAudioBlock& block) noexcept;
    static MonoBuffer* MonoBufferOf (DedoridAudioBlock& block) noexcept;
    static int ResolveSlot (DedoridPlayer& player, int moduleId, SlotRecord** record = nullptr) noexcept;

    double sampleRate = 0.0;
    std::unique_ptr<AmpUnit> units[kChains];
    ChainState states[kChains];
    ModuleAPI* api = nullptr;
    DedoridFrame emptyFrame;
    EightChannelBuffer buses;

    // Audio-thread scratch, made once.
    DedoridAudioBlock systemBlock { kBlock };
    DedoridAudioBlock sourceBlock { kBlock };
    DedoridAudioBlock chainBlock { kBlock };
    DedoridFrame chainInputCopy;
    StereoBuffer deepOutput;
    DedoridFrame* chainInputs[4] {};
    RunEntry runOrder[kMaxMembers];
    int runCount = 0;
    std::atomic<unsigned> pendingErrors { 0 };
};
