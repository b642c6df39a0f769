/*
 * Runs a patch's modules for one block at a time. Process lets the system slots transform the note
 * frame, lets source modules replace it for individual chains, then runs the chains, each leaving
 * its audio on its own stereo pair of buses. An output section turns the buses into the final
 * output, or they are summed to stereo when there is none. Layouts refer to modules by id, which
 * ResolveSlot turns into a slot before use. The work blocks and the run order are members reused
 * by one chain after another, so chains cannot run in parallel.
 */
#include "engine/BraskelWiring.h"

#include "engine/AmpUnit.h"
#include "framework/ModuleAPI.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstring>

namespace braskel_wiring_detail
{
// Names of the modules that change pitches, exact and case-sensitive.
constexpr std::string_view kPitchChangingModules[] = {
    "Whammy",       "Vibrato",       "Retuning",      "Chromatic",       "Sustainer",
    "Transposer",   "Temperament",   "Auto Melody",   "Pitch Filter",    "Scale Filter",
    "Auto Bassist", "Chord Shifter", "Strike Filter", "String Retuning", "Mute Open Strings",
};

constexpr int kCapacity = MonoBuffer::kCapacity;

// Limits a stored length to the buffer capacity, so loops driven by it stay within the sample
// arrays; negative lengths become 0.
inline int ClampCount (int count) noexcept
{
    return std::clamp (count, 0, kCapacity);
}

inline void ScaleSamples (float* samples, int count, float gain) noexcept
{
    for (int i = 0; i < count; ++i)
        samples[i] *= gain;
}

} // namespace braskel_wiring_detail

CpuTimer::CpuTimer (std::atomic<float>& counterToUse) noexcept
    : counter (&counterToUse), startTicks (juce::Time::getHighResolutionTicks())
{
}

// Adds the elapsed time to the counter instead of storing it, so several runs charged to one slot
// add up. Nulling the pointer turns a second call into a no-op.
void CpuTimer::Stop() noexcept
{
    if (counter == nullptr)
        return;
    const double ms = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks) * 1000.0;
    counter->fetch_add ((float) ms);
    counter = nullptr;
}

// Only the first mixLength samples of output are cleared, while each pair adds its own
// sampleCount. If a pair is longer than mixLength, the caller must have cleared output beyond it,
// as MixToMono does.
void BraskelWiring::SumEightChannelsToMono (const EightChannelBuffer& data, float* output) noexcept
{
    using namespace braskel_wiring_detail;
    std::fill (output, output + ClampCount (data.mixLength), 0.0f);
    for (const auto& pair : data.pairs)
    {
        const int count = ClampCount (pair.sampleCount);
        for (int i = 0; i < count; ++i)
            output[i] += pair.first[i] + pair.second[i];
    }
}

// --- Construction and rate ------------------------------------------------------------------

BraskelWiring::BraskelWiring (ModuleAPI* hostApi) : api (hostApi)
{
    for (auto& pair : buses.pairs)
        pair.sampleCount = kBlock;
    buses.mixLength = kBlock;
    ResetBuses();

    // Every buffer a block can need is made here, so the audio thread never allocates one.
    for (auto* block : { &systemBlock, &sourceBlock, &chainBlock })
    {
        block->mono = new MonoBuffer();
        block->stereo = new StereoBuffer();
        block->eightChannel = new EightChannelBuffer();
        MakeFresh (*block);
    }
    deepOutput.sampleCount = kBlock;
}

BraskelWiring::~BraskelWiring() = default;

void BraskelWiring::RequestPatchReload()
{
    if (api != nullptr)
        api->PostPatchCommand (0, 3, "RELOAD");
}

// Asks for a patch reload only when one positive rate replaces another: 44100 to 48000 posts it,
// 48000 again does not. The units are rebuilt on every call either way. RunChain uses them without
// a lock, so this must not overlap Process.
void BraskelWiring::SetSampleRate (double rate)
{
    if (rate != sampleRate && rate > 0.0 && sampleRate > 0.0)
        RequestPatchReload();
    sampleRate = rate;
    for (int n = 0; n < kChains; ++n)
    {
        // Lowered so that ForwardToUnits draws nothing for this chain until its curves are marked
        // ready again.
        states[n].hasCurves.store (false, std::memory_order_relaxed);
        units[n] = std::make_unique<AmpUnit> (rate);
    }
}

// Takes and clears the flags in one step, so an error raised meanwhile waits for the next call.
// Repeats of the same error between two calls merge into one message.
unsigned BraskelWiring::ReportPendingErrors()
{
    // Relaxed: the flags carry no data beyond themselves.
    const unsigned errors = pendingErrors.exchange (0, std::memory_order_relaxed);
    if (api != nullptr)
    {
        if ((errors & kWrongBufferSize) != 0)
            api->Notify ("Error: Wrong buffersize!");
        if ((errors & kBufferSizeMismatch) != 0)
            api->Notify ("Error: buffersize mismatch!");
    }
    return errors;
}

bool BraskelWiring::IsPitchChangingModule (std::string_view name) noexcept
{
    for (auto candidate : braskel_wiring_detail::kPitchChangingModules)
        if (candidate == name)
            return true;
    return false;
}

// The second argument carries a pointer as an integer: it must be 0 or really refer to a
// ResynthDrawSurface. The third is ignored.
void BraskelWiring::ForwardToUnits (std::int64_t a, std::int64_t b, std::int64_t)
{
    auto* surface = reinterpret_cast<ResynthDrawSurface*> (b);
    if (surface == nullptr)
        return;
    // The acquire load makes curve data written before a matching release store visible to Draw.
    for (auto& state : states)
        if (state.hasCurves.load (std::memory_order_acquire))
            state.displayCurves.Draw (a, *surface);
}

// --- Block helpers ----------------------------------------------------------------------------

void BraskelWiring::MakeFresh (DedoridAudioBlock& block) noexcept
{
    // A block "without audio" as a new one would be, but keeping its buffers.
    DedoridPlayer::ResetBlock (block, kBlock);
    if (block.eightChannel != nullptr)
        DedoridAudioBlock::ClearEightChannel (*block.eightChannel);
}

MonoBuffer* BraskelWiring::MonoBufferOf (DedoridAudioBlock& block) noexcept
{
    if (block.mono == nullptr)
    {
        // The nothrow form matters because an exception leaving this noexcept function would end
        // the program. Callers have to handle the null result instead.
        block.mono = new (std::nothrow) MonoBuffer();
        if (block.mono == nullptr)
            return nullptr;
        block.mono->sampleCount = std::min ((int) block.sampleCount, MonoBuffer::kCapacity);
    }
    return block.mono;
}

namespace braskel_wiring_detail
{
// Gives the block a cleared mono buffer holding its mix and makes it mono. A mono block is
// left as it is.
inline void MixToMono (DedoridAudioBlock& block, MonoBuffer* mono) noexcept
{
    // Without a buffer to mix into, the block keeps its format, so callers cannot assume it is
    // mono afterwards.
    if (block.format == DedoridAudioBlock::Mono || mono == nullptr)
        return;
    // The whole buffer is cleared, so a block without usable source data turns into silent mono
    // and the samples past the mixed ones are 0.
    std::fill (std::begin (mono->samples), std::end (mono->samples), 0.0f);
    if (block.format == DedoridAudioBlock::EightChannel && block.eightChannel != nullptr)
        BraskelWiring::SumEightChannelsToMono (*block.eightChannel, mono->samples);
    else if (block.format == DedoridAudioBlock::Stereo && block.stereo != nullptr)
    {
        // Left and right are summed, not averaged: 0.6 and 0.6 give 1.2.
        const int count = ClampCount (block.stereo->sampleCount);
        for (int i = 0; i < count; ++i)
            mono->samples[i] = block.stereo->left[i] + block.stereo->right[i];
    }
    block.format = DedoridAudioBlock::Mono;
}
} // namespace braskel_wiring_detail

void BraskelWiring::ResetBuses() noexcept
{
    DedoridAudioBlock::ClearEightChannel (buses);
}

// For stereo and mono the gain decays from 0.96 on the first sample to about 0.017 on the
// hundredth. It restarts on each call, so this suits a single block, which is how Process uses it.
// A deep block is left unchanged.
void BraskelWiring::FadeOut (DedoridAudioBlock& block) noexcept
{
    using namespace braskel_wiring_detail;
    const auto fade = [] (float* a, float* b, int count) {
        double gain = 1.0;
        for (int i = 0; i < count; ++i)
        {
            gain *= 0.96;
            a[i] = (float) (a[i] * gain);
            if (b != nullptr)
                b[i] = (float) (b[i] * gain);
        }
    };
    switch (block.format)
    {
        case DedoridAudioBlock::Stereo:
            if (block.stereo != nullptr)
                fade (block.stereo->left, block.stereo->right, ClampCount (block.stereo->sampleCount));
            break;
        case DedoridAudioBlock::Mono:
            if (block.mono != nullptr)
                fade (block.mono->samples, nullptr, ClampCount (block.mono->sampleCount));
            break;
        case DedoridAudioBlock::EightChannel:
            if (block.eightChannel != nullptr)
                FadeOutputBuffers (block.eightChannel->pairs);
            break;
        default:
            break;
    }
}

// Returns -1 for an unknown id or a slot index out of range. The record pointer is then left
// untouched, so read it only after a result of 0 or more.
int BraskelWiring::ResolveSlot (DedoridPlayer& player, int moduleId, SlotRecord** record) noexcept
{
    SlotRecord* found = player.FindSlotRecord (moduleId);
    if (found == nullptr)
        return -1;
    const int slot = found->slot.load (std::memory_order_relaxed);
    if (slot < 0 || slot >= DedoridPlayer::kSlotCount)
        return -1;
    if (record != nullptr)
        *record = found;
    return slot;
}

// --- System slots ------------------------------------------------------------------------------

DedoridFrame* BraskelWiring::RunSlots (int firstSlot, int lastSlot, DedoridPlayer& player, DedoridFrame* frame,
                                       int sampleCount, int blockIndex, int rate) noexcept
{
    // An oversized block is refused with null, not with the incoming frame.
    if (sampleCount > MonoBuffer::kCapacity)
        return nullptr;
    MakeFresh (systemBlock);
    systemBlock.sampleCount = sampleCount;
    for (int s = std::max (firstSlot, 0); s <= std::min (lastSlot, DedoridPlayer::kSlotCount - 1); ++s)
    {
        CpuTimer timer (player.GetCpuCounter (s));
        // When a module returns null, the current frame goes on to the next slot; otherwise its
        // result replaces it. The slots also share systemBlock, which is not reset between them.
        if (DedoridFrame* result = player.GetSlot (s).Process (systemBlock, blockIndex, rate, frame, nullptr))
            frame = result;
    }
    return frame;
}

// --- One block ---------------------------------------------------------------------------------

void BraskelWiring::Process (DedoridPlayer& player, DedoridAudioBlock& input, DedoridAudioBlock& output,
                             DedoridFrame& noteFrame, int blockIndex, int rate) noexcept
{
    // Clearing the buses first means that a chain which is skipped or returns early leaves
    // silence, not the previous block.
    ResetBuses();
    output.Clear();

    // Once the fading block has been processed, further blocks end here with the cleared output
    // until the request is withdrawn.
    const bool fadeRequest = player.FadeOutRequest().load();
    if (fadeRequest && player.FadedOut().load())
        return;

    // The notification itself allocates, so the audio thread only leaves a flag for the
    // message thread (ReportPendingErrors). Relaxed: nothing else is published with it.
    if (input.sampleCount != kBlock)
    {
        pendingErrors.fetch_or (kWrongBufferSize, std::memory_order_relaxed);
        return;
    }
    if (output.sampleCount != kBlock)
    {
        pendingErrors.fetch_or (kBufferSizeMismatch, std::memory_order_relaxed);
        return;
    }

    DedoridFrame* systemFrame = RunSlots (kFirstSystemSlot, kLastSystemSlot, player, &noteFrame, kBlock, blockIndex, rate);
    DedoridFrame* startFrame = systemFrame;
    // While fading, sources and chains start from an empty frame instead of this block's notes.
    // The system slots above have still run on the real frame.
    if (fadeRequest)
    {
        emptyFrame.Clear();
        startFrame = &emptyFrame;
    }
    for (auto& in : chainInputs)
        in = startFrame;

    // An immutable tree: loaders publish new ones, this one stays valid until the section
    // ends (nested in the player's block section, it costs a counter).
    const HandOverReader::Section section (player.GetAudioReader());
    const ChainLayout* const layout = player.ReadChainLayout();
    // A null layout counts as having no children, which keeps the code below from dereferencing it
    // and leads to the plain stereo sum of silent buses.
    const int rootChildren = layout != nullptr ? layout->GetNumChildren() : 0;

    if (rootChildren > kSourcesChild && layout->GetChild (kSourcesChild).GetNumChildren() > 0)
    {
        const ChainLayout& sources = layout->GetChild (kSourcesChild);
        for (int k = 0; k < std::min (4, sources.GetNumChildren()); ++k)
        {
            const int slot = ResolveSlot (player, sources.GetChild (k).moduleId);
            if (slot < 0)
                continue;
            MakeFresh (sourceBlock);
            // Source k feeds chain k. Unlike in RunSlots, a null result is stored here, and
            // RunChain then leaves that chain's bus silent. A source that does not resolve leaves
            // startFrame in place.
            chainInputs[k] = player.GetSlot (slot).Process (sourceBlock, blockIndex, rate, startFrame, nullptr);
        }
    }

    int chains = 0;
    int thirdChainIndex = -1;
    // Root children with module id 0 are the chains, numbered in order of appearance; others are
    // passed over. The index of the last chain is remembered because the child right after it is
    // the output section.
    for (int c = 0; c < rootChildren && chains < kChains; ++c)
    {
        const ChainLayout& node = layout->GetChild (c);
        if (node.moduleId != 0)
            continue;
        RunChain (chains, node, player, input, blockIndex, rate);
        if (++chains == kChains)
            thirdChainIndex = c;
    }

    // With fewer than kChains chains, or nothing after the last one, the buses are added up as
    // plain stereo instead.
    if (chains == kChains && thirdChainIndex + 1 < rootChildren)
        RunOutputSection (layout->GetChild (thirdChainIndex + 1), player, output, startFrame, blockIndex, rate);
    else if (StereoBuffer* stereo = output.MakeStereo())
    {
        output.format = DedoridAudioBlock::Stereo;
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
        for (const auto& pair : buses.pairs)
            for (int i = 0; i < kBlock; ++i)
            {
                stereo->left[i] += pair.first[i];
                stereo->right[i] += pair.second[i];
            }
    }

    // The fade takes one block, and setting the flag makes later blocks stop early. Clearing it
    // once the request is gone lets a later request fade again.
    if (fadeRequest)
    {
        FadeOut (output);
        player.FadedOut().exchange (true);
    }
    else
        player.FadedOut().exchange (false);
}

// Copies the buses into the output's eight channels, then lets the section's modules work on that
// copy in layout order, without the reordering used for chains. If the buffer cannot be had, no
// module runs and the output stays as Process cleared it.
void BraskelWiring::RunOutputSection (const ChainLayout& section, DedoridPlayer& player, DedoridAudioBlock& output,
                                      DedoridFrame* startFrame, int blockIndex, int rate) noexcept
{
    EightChannelBuffer* data = output.MakeEightChannel();
    if (data == nullptr)
        return;
    for (int n = 0; n < 4; ++n)
    {
        std::copy (std::begin (buses.pairs[n].first), std::end (buses.pairs[n].first), data->pairs[n].first);
        std::copy (std::begin (buses.pairs[n].second), std::end (buses.pairs[n].second), data->pairs[n].second);
    }
    std::copy (std::begin (buses.stringPitch), std::end (buses.stringPitch), data->stringPitch);

    DedoridFrame* frame = startFrame;
    for (int c = 0; c < section.GetNumChildren(); ++c)
    {
        const int slot = ResolveSlot (player, section.GetChild (c).moduleId);
        if (slot < 0)
            continue;
        CpuTimer timer (player.GetCpuCounter (slot));
        if (DedoridFrame* result = player.GetSlot (slot).Process (output, blockIndex, rate, frame, nullptr))
            frame = result;
    }
}

// --- Chains ------------------------------------------------------------------------------------

int BraskelWiring::BuildRunOrder (const ChainLayout& branch, DedoridPlayer& player) noexcept
{
    // Pitch-changing modules later in the chain run ahead of a note consumer, so that the
    // consumer plays the notes they changed. Decided from the records' flags, set when the
    // records were filled, never from names a loader may be rewriting.
    const int members = branch.GetNumChildren();
    // Indexed by member position, so the caller must have checked the member count against
    // kMaxMembers. It also stops a module that was moved forward from being listed again at its
    // own place.
    bool taken[kMaxMembers] {};
    runCount = 0;
    for (int k = 0; k < members; ++k)
    {
        SlotRecord* record = nullptr;
        const int slot = taken[k] ? -1 : ResolveSlot (player, branch.GetChild (k).moduleId, &record);
        if (slot < 0)
            continue;
        // A chain of instrument, gain and pitch changer is run as pitch changer, instrument, gain.
        // Several pitch changers pulled forward keep their order among themselves.
        if (record->instrumentFlag)
            for (int b = k + 1; b < members; ++b)
            {
                SlotRecord* later = nullptr;
                const int laterSlot = taken[b] ? -1 : ResolveSlot (player, branch.GetChild (b).moduleId, &later);
                if (laterSlot >= 0 && later->pitchChanger.load (std::memory_order_relaxed))
                {
                    runOrder[runCount++] = { laterSlot, false };
                    taken[b] = true;
                }
            }
        runOrder[runCount++] = { slot, false };
        taken[k] = true;
    }
    return runCount;
}

// Runs one chain and writes its result to bus n. The block's format steers the path: eight
// channels trigger the string prepass and a mixdown to mono, deep triggers the follow-up modules
// and the unit's deep stage, and other formats go straight on to the next module. The early
// returns leave the bus silent.
void BraskelWiring::RunChain (int n, const ChainLayout& branch, DedoridPlayer& player, DedoridAudioBlock& input,
                              int blockIndex, int rate) noexcept
{
    using namespace braskel_wiring_detail;
    MakeFresh (chainBlock);
    DedoridFrame* frame = chainInputs[n];
    if (frame == nullptr)
        return;

    const int members = branch.GetNumChildren();
    bool makesAudio = false;
    // If one of the modules has flag 3 set, the chain starts from an empty block and the input is
    // not copied in.
    for (int k = 0; k < members && ! makesAudio; ++k)
    {
        const int slot = ResolveSlot (player, branch.GetChild (k).moduleId);
        makesAudio = slot >= 0 && player.GetSlot (slot).GetFlags()[3];
    }
    if (! makesAudio)
        input.CopyTo (chainBlock);
    // Has to come before BuildRunOrder, whose bookkeeping has room for kMaxMembers only.
    if (members > kMaxMembers)
        return;

    BuildRunOrder (branch, player);
    // Copied before the chain's modules run, so the deep stage gets the chain's incoming notes,
    // not the frame the modules pass along.
    chainInputCopy = *frame;
    ChainContext& context = player.GetChainContext (n);
    bool deepStageRan = false;
    bool resynthesisRan = false;

    for (int j = 0; j < runCount; ++j)
    {
        RunEntry& entry = runOrder[j];
        // An entry that already ran is still visited while the block is deep, so that the deep
        // follow-up and the deep stage below are reached.
        if (entry.ran && chainBlock.format != DedoridAudioBlock::Deep)
            continue;
        if (! entry.ran)
        {
            CpuTimer timer (player.GetCpuCounter (entry.slot));
            if (chainBlock.format == DedoridAudioBlock::EightChannel)
            {
                // Modules that work on the string channels run first, in run order.
                DedoridFrame* prepassFrame = frame;
                // Goes through the whole run order, later entries and possibly this one included,
                // because the separate strings are gone once the block is mixed to mono below.
                // Modules run here get no chain context.
                for (int l = 0; l < runCount; ++l)
                {
                    RunEntry& other = runOrder[l];
                    ProcessorSlot& slot = player.GetSlot (other.slot);
                    if (other.ran || ! slot.GetFlags()[1])
                        continue;
                    CpuTimer own (player.GetCpuCounter (other.slot));
                    if (DedoridFrame* result = slot.Process (chainBlock, blockIndex, rate, prepassFrame, nullptr))
                        prepassFrame = result;
                    other.ran = true;
                }
                frame = prepassFrame;

                // Tested again because a prepass module may have changed the format.
                if (chainBlock.format == DedoridAudioBlock::EightChannel && chainBlock.eightChannel != nullptr)
                {
                    EightChannelBuffer& data = *chainBlock.eightChannel;
                    // Shifting single strings has to come before the mixdown, which happens
                    // whether or not a shift is active.
                    if (data.shiftActive != 0)
                    {
                        CpuTimer stage (player.GetCpuCounter (kStageSlot));
                        states[n].ProcessStrings (chainBlock, prepassFrame, data.transpose, data.stringShift,
                                                  data.commonGain, data.stringGain, rate, player);
                    }
                    MixToMono (chainBlock, MonoBufferOf (chainBlock));
                }
            }
            // The prepass may have run this entry already; a second run would process the same
            // audio twice.
            if (! entry.ran)
            {
                if (DedoridFrame* result = player.GetSlot (entry.slot).Process (chainBlock, blockIndex, rate, frame, &context))
                    frame = result;
                entry.ran = true;
            }
        }

        if (chainBlock.format != DedoridAudioBlock::Deep)
            continue;

        // Deep follow-up: later modules that work on the deep buffer, each at most once.
        for (int l = j + 1; l < runCount; ++l)
        {
            RunEntry& other = runOrder[l];
            ProcessorSlot& slot = player.GetSlot (other.slot);
            if (other.ran || ! slot.GetFlags()[2])
                continue;
            CpuTimer own (player.GetCpuCounter (other.slot));
            if (DedoridFrame* result = slot.Process (chainBlock, blockIndex, rate, frame, &context))
                frame = result;
            other.ran = true;
        }

        // A follow-up module may have left the deep format, and the deep stage runs at most once
        // per block. If a later module makes the block deep again and it stays so, the bus remains
        // silent.
        if (chainBlock.format == DedoridAudioBlock::Deep && ! deepStageRan)
        {
            deepStageRan = true;
            CpuTimer stage (player.GetCpuCounter (kStageSlot));
            deepOutput.sampleCount = kBlock;
            std::fill (std::begin (deepOutput.left), std::end (deepOutput.left), 0.0f);
            std::fill (std::begin (deepOutput.right), std::end (deepOutput.right), 0.0f);
            if (units[n] != nullptr)
                units[n]->RunDeepStage (chainBlock.deep, chainInputCopy, states[n], deepOutput, &context, player,
                                        resynthesisRan);
            // Without a stereo buffer the block stays deep and gives no output. Because deepOutput
            // was cleared first, a chain without a unit yields silence instead of old samples.
            StereoBuffer* stereo = chainBlock.stereo;
            if (stereo != nullptr)
            {
                chainBlock.format = DedoridAudioBlock::Stereo;
                std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
                std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
                const int count = ClampCount (chainBlock.sampleCount);
                std::copy_n (deepOutput.left, count, stereo->left);
                std::copy_n (deepOutput.right, count, stereo->right);
            }
        }
    }

    // Written even when the deep stage did not run, which resets the value to false for such a
    // block.
    context.resynthesisRan = resynthesisRan;

    ChannelPair& bus = buses.pairs[n];
    switch (chainBlock.format)
    {
        // Nothing to copy: the bus keeps the silence that ResetBuses put there.
        case DedoridAudioBlock::Deep:
            break;
        // The constructor gave chainBlock its stereo and mono buffers, and MakeFresh keeps them,
        // hence no null test here or in the mono case.
        case DedoridAudioBlock::Stereo:
            std::copy (std::begin (chainBlock.stereo->left), std::end (chainBlock.stereo->left), bus.first);
            std::copy (std::begin (chainBlock.stereo->right), std::end (chainBlock.stereo->right), bus.second);
            break;
        case DedoridAudioBlock::Mono:
            std::copy_n (chainBlock.mono->samples, kBlock, bus.first);
            std::copy_n (chainBlock.mono->samples, kBlock, bus.second);
            break;
        // Covers eight channels still unmixed at the end, for example when the last module
        // produced them. Both sides of the bus get the same mono sum.
        default:
        {
            chainBlock.SumToMono (deepOutput.left); // scratch: the deep stage is done
            std::copy_n (deepOutput.left, kBlock, bus.first);
            std::copy_n (deepOutput.left, kBlock, bus.second);
            break;
        }
    }
}

// --- Per-string pitch stage -------------------------------------------------------------------

void BraskelWiring::ChainState::ProcessStrings (DedoridAudioBlock& block, const DedoridFrame*, float globalShift,
                                                const float* stringShifts, float outputGain, const float* channelGains,
                                                int rate, DedoridPlayer& player) noexcept
{
    using namespace braskel_wiring_detail;
    if (rate == 0)
        return;

    int notes[6];
    for (int i = 0; i < 6; ++i)
        notes[i] = player.GetStringNote (i);
    StringTuning current;
    current.SetSixStrings (notes);
    // Comparing with the stored rate and tuning avoids preparing the shifters on every block. Both
    // values must be stored along with the preparation, or the test would succeed again next time.
    if (rate != sampleRate || ! current.Equals (tuning))
    {
        sampleRate = rate;
        tuning = current;
        for (int i = 0; i < 6; ++i)
            stringShifters[i].Prepare (notes[i], rate);
        monoShifter.Prepare (0, rate);
    }

    // Separate strings are shifted one by one; a block marked as synthesized takes the mono path
    // below.
    if (block.format == DedoridAudioBlock::EightChannel && block.eightChannel != nullptr
        && block.eightChannel->synthesized == 0)
    {
        EightChannelBuffer& data = *block.eightChannel;
        const int count = ClampCount (data.mixLength);
        for (int i = 0; i < 6; ++i)
        {
            float* channel = EightChannelSamples (data, i);
            // Shifts add up and gains multiply: a string shift of 2 with a global shift of -12
            // gives -10, and gains of 0.5 and 0.8 give 0.4.
            stringShifters[i].Process (channel, count, data.stringPitch[i], stringShifts[i] + globalShift);
            const float gain = channelGains[i] * outputGain;
            if (gain != 1.0f)
                ScaleSamples (channel, count, gain);
        }
        // The block is still eight-channel at this point; RunChain mixes it to mono afterwards.
        return;
    }

    // Here the audio is mixed to mono, so only the global shift and output gain apply and the
    // values for single strings are ignored. The mixdown that follows in RunChain then finds a
    // mono block and does nothing.
    if (block.format == DedoridAudioBlock::Mono || block.format == DedoridAudioBlock::Stereo
        || block.format == DedoridAudioBlock::EightChannel)
    {
        MonoBuffer* mono = MonoBufferOf (block);
        if (mono == nullptr)
            return;
        MixToMono (block, mono);
        monoShifter.Process (*mono, 0.0f, globalShift);
        if (outputGain != 1.0f)
            ScaleSamples (mono->samples, ClampCount (mono->sampleCount), outputGain);
    }
}
