/*
 * Lets a tracker run on a separate input device while still serving the engine's audio thread.
 * Prepare decides once whether the device is used, starts tracking at its rate and registers the
 * module. From then on each accepted device block is cut or joined to the tracker's block size,
 * analysed, and its frames and audio are queued. ProcessAudio drains both queues on the audio
 * thread, and the active flag selects between this path and the base class's. Registration changes
 * happen under the dedicated-input lock, which is also held while a device block is delivered.
 */
#include "framework/DirectInputThreadedDedoridModule.h"

#include "framework/DedoridQueue.h"
#include "framework/ModuleAPI.h"

#include <algorithm>

namespace direct_input_module_detail
{
void CopyOrSilence (float* target, const float* source, int count) noexcept
{
    if (source != nullptr)
        std::copy_n (source, count, target);
    else
        std::fill_n (target, count, 0.0f);
}
} // namespace direct_input_module_detail

DirectInputThreadedDedoridModule::DirectInputThreadedDedoridModule (ModuleAPI& apiRef, EngineServices* engineToUse,
                                                                    PluginKind kind, int channels, bool threaded)
    : ThreadedDedoridModule (apiRef, kind, channels, threaded), engine (engineToUse)
{
    audioQueue = hostApi->NewQueue (channels);
    // The device thread's tracker blocks get their buffers here, so that the first device
    // block allocates nothing.
    for (DedoridAudioBlock* block : { &block128, &block256 })
    {
        if (channels == 8)
            block->MakeEightChannel();
        else
            block->MakeMono();
    }
}

DirectInputThreadedDedoridModule::~DirectInputThreadedDedoridModule()
{
    // A module destroyed without Stop must not stay the device's target.
    Unregister();
    active.store (false);
}

void DirectInputThreadedDedoridModule::Unregister() noexcept
{
    if (engine == nullptr)
        return;
    // Device blocks are delivered with this lock held, so taking it waits for a block in progress.
    // Once the target is cleared, no further block reaches this module.
    const juce::ScopedLock lock (engine->GetDedicatedInputLock());
    // Only our own registration: a module that registered after us keeps its target.
    if (engine->GetDedicatedTarget() == static_cast<EngineServices::DedicatedInput*> (this))
        engine->SetDedicatedTarget (nullptr);
}

bool DirectInputThreadedDedoridModule::Stop()
{
    // Unregistering comes first so that the device thread is out of the module before the base
    // class stops tracking. Clearing the flag then returns ProcessAudio to the base path.
    Unregister();
    active.store (false);
    return ThreadedDedoridModule::Stop();
}

void DirectInputThreadedDedoridModule::Prepare (uint8_t flag, int sampleRate, int blockSize)
{
    const int rate = engine != nullptr ? engine->GetDedicatedInputRate() : 0;
    const juce::String name = engine != nullptr ? engine->GetDedicatedInputName() : juce::String();
    // Both a running rate and a mounted name are needed. A null engine yields 0 and an empty name,
    // and so takes the base path too.
    if (rate <= 0 || name.isEmpty())
    {
        ThreadedDedoridModule::Prepare (flag, sampleRate, blockSize);
        return;
    }

    StartTracking (rate); // the device's rate, not the engine's
    // Set before registering, because ReceiveDedicatedInput discards blocks while the flag is
    // false.
    active.store (true);
    {
        // Waits for a device block in progress (Prepare runs once, on the first block).
        const juce::ScopedLock lock (engine->GetDedicatedInputLock());
        engine->SetDedicatedTarget (this);
    }
    SetStatusText (name.toRawUTF8());
}

// --- device thread -------------------------------------------------------------------------------

void DirectInputThreadedDedoridModule::CopyDeviceSamples (DedoridAudioBlock& block, const float* const* channels,
                                                          int numChannels, int from, int to, int count) noexcept
{
    using direct_input_module_detail::CopyOrSilence;
    auto source = [channels, numChannels, from] (int c) -> const float*
    {
        // The null test precedes adding the offset, so an absent channel stays null and
        // CopyOrSilence fills its range with zeros.
        if (channels == nullptr || c >= numChannels || channels[c] == nullptr)
            return nullptr;
        return channels[c] + from;
    };

    if (block.format == DedoridAudioBlock::EightChannel && block.eightChannel != nullptr)
    {
        for (int c = 0; c < kRingCount; ++c)
            CopyOrSilence (EightChannelSamples (*block.eightChannel, c) + to, source (c), count);
    }
    else if (block.format == DedoridAudioBlock::Mono && block.mono != nullptr)
    {
        CopyOrSilence (block.mono->samples + to, source (0), count);
    }
}

void DirectInputThreadedDedoridModule::Analyse (DedoridAudioBlock& block, int trackerBlockSize)
{
    // The tracker may return no frame for a block; then nothing is queued and the audio thread
    // keeps its latest one.
    DedoridFrame* frame = trackerBlockSize == 128 ? TrackBlock128 (&block) : TrackBlock256 (&block);
    if (frame != nullptr)
        frameQueue.Push (*frame);
}

void DirectInputThreadedDedoridModule::ReceiveDedicatedInput (int sampleRate, const float* const* channels,
                                                              int numChannels, int numSamples)
{
    if (! active.load() || (sampleRate != 48000 && sampleRate != 44100) || (numSamples != 256 && numSamples != 128))
        return;

    hostApi->BeginCpuTiming();
    const int bs = GetTrackerBlockSize();
    // Any other tracker size gives no block, which skips the analysis but still lets the audio be
    // queued below.
    DedoridAudioBlock* block = bs == 128 ? &block128 : (bs == 256 ? &block256 : nullptr);

    if (block != nullptr && (numChannels == 8 || numChannels == 1))
    {
        // The block keeps its form between device blocks, so a first half survives until the
        // second arrives.
        const bool formed = numChannels == 8 ? block->MakeEightChannel() != nullptr : block->MakeMono() != nullptr;
        if (formed)
        {
            if (numSamples == bs)
            {
                CopyDeviceSamples (*block, channels, numChannels, 0, 0, bs);
                Analyse (*block, bs);
            }
            else if (numSamples == 256) // two 128-sample tracker blocks
            {
                // Both halves go to position 0, because the tracker block holds just 128 samples.
                // The first must be analysed before the second overwrites it.
                CopyDeviceSamples (*block, channels, numChannels, 0, 0, 128);
                Analyse (*block, bs);
                CopyDeviceSamples (*block, channels, numChannels, 128, 0, 128);
                Analyse (*block, bs);
            }
            else // 128 device samples into one half of a 256-sample tracker block
            {
                // The flag persists between calls: one device block fills samples 0 to 127, the
                // next fills 128 to 255 and triggers the analysis, giving one analysis per two
                // device blocks.
                const bool firstHalf = fillFirstHalf;
                fillFirstHalf = ! fillFirstHalf;
                if (firstHalf)
                {
                    CopyDeviceSamples (*block, channels, numChannels, 0, 0, 128);
                }
                else
                {
                    CopyDeviceSamples (*block, channels, numChannels, 0, 128, 128);
                    Analyse (*block, bs);
                }
            }
        }
    }

    if (numChannels > 0 && numSamples <= MonoBuffer::kCapacity)
        PushDedicatedInput (channels, numChannels, numSamples, audioQueue.get());
    hostApi->EndCpuTiming();
}

// --- audio thread ----------------------------------------------------------------------------------

DedoridFrame* DirectInputThreadedDedoridModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    if (! active.load())
        return ThreadedDedoridModule::ProcessAudio (block, incoming);

    // Reads one frame at a time until the queue is empty, so older frames are skipped and
    // latestFrame ends as the newest.
    while (frameQueue.Read (&latestFrame, 1) > 0)
    {
    }

    // There is no resampling here. With the device at 44100 and the engine at 48000, the block
    // keeps its own audio although the frames still come from the device.
    if (block != nullptr && audioQueue != nullptr && engine != nullptr
        && engine->GetDedicatedInputRate() == engine->GetSampleRate())
    {
        if (! ReadDedicatedAudio (*audioQueue, *block, 1))
            hostApi->Log ("Dedicated input device underflow", true);
        // The device's channels go on to the chain as the engine's would (hexaphonic trackers
        // map their string channels here).
        if (channelCount == 8)
            RouteInputAudio (block);
    }
    return &latestFrame;
}

bool DirectInputThreadedDedoridModule::ReadDedicatedAudio (DedoridQueue& queue, DedoridAudioBlock& block,
                                                          int shift) noexcept
{
    const int channels = queue.channelCount;
    if (channels == 1)
    {
        MonoBuffer* mono = block.MakeMono();
        if (mono == nullptr)
            return false;
        // Read may deliver fewer than n floats, so clearing first leaves the missing tail silent.
        // Such a short read still counts as success.
        std::fill (std::begin (mono->samples), std::end (mono->samples), 0.0f);
        const int n = std::clamp ((int) mono->sampleCount, 0, MonoBuffer::kCapacity);
        if (n == 0 || ! queue.Read (mono->samples, n))
            return false;
        // Keep at most one further chunk queued: older audio is dropped for the newest.
        while (queue.GetNumReady() >= (n << shift))
            queue.Read (mono->samples, n);
        return true;
    }

    if (channels >= 6)
    {
        EightChannelBuffer* data = block.MakeEightChannel();
        if (data == nullptr)
            return false;
        const int n = std::clamp ((int) data->mixLength, 0, MonoBuffer::kCapacity);
        DedoridAudioBlock::ClearEightChannel (*data);
        // The queue holds n samples of channel 0, then n of channel 1, and so on. Starting without
        // a full set, 1024 floats for 8 channels of 128, would leave the next read beginning in
        // the middle of a set. For the channels to line up, n must match the writer's chunk
        // length.
        if (n == 0 || queue.GetNumReady() < channels * n)
            return false;

        // Channels past the eighth have no destination but must still be consumed to keep the
        // queue aligned.
        float discard[MonoBuffer::kCapacity];
        auto readAll = [&]
        {
            for (int c = 0; c < channels; ++c)
                queue.Read (c < 8 ? EightChannelSamples (*data, c) : discard, n);
        };
        readAll();
        // With 8 channels, n of 128 and a shift of 1 the limit is 2048 floats. From 3072 queued,
        // the first read leaves 2048, one more leaves 1024, and the loop ends.
        while (queue.GetNumReady() >= ((channels * n) << shift))
            readAll();
        return true;
    }

    return false;
}

void DirectInputThreadedDedoridModule::RouteStringChannels (DedoridAudioBlock* block, DedoridAudioBlock& copyBlock,
                                                           const std::atomic<std::int32_t>* stringChannel,
                                                           int strings) noexcept
{
    if (block == nullptr)
        return;
    if (block->format != DedoridAudioBlock::EightChannel || block->eightChannel == nullptr)
    {
        block->sampleCount = std::min<std::uint32_t> (block->sampleCount, MonoBuffer::kCapacity);
        if (MonoBuffer* mono = block->MakeMono())
            std::fill (std::begin (mono->samples), std::end (mono->samples), 0.0f);
        return;
    }
    EightChannelBuffer& in = *block->eightChannel;
    // The caller must pass a copy block that already has its eight-channel buffer, since it is
    // dereferenced without a test.
    EightChannelBuffer& copy = *copyBlock.eightChannel;
    // Routing reorders channels within one buffer, so the sources are saved before the clear. This
    // also lets several strings read the same input channel.
    copy = in;
    DedoridAudioBlock::ClearEightChannel (in);
    const int n = std::clamp (static_cast<int> (block->sampleCount), 0, MonoBuffer::kCapacity);
    for (int s = 0; s < std::min (strings, 8); ++s)
    {
        // With stringChannel holding 2, 0 and 9, strings 0, 1 and 2 carry input channels 2, 0 and
        // 0. Relaxed loads suffice because each setting is a single value that guards no other
        // data.
        const int c = stringChannel[s].load (std::memory_order_relaxed);
        std::copy_n (EightChannelSamples (copy, c >= 0 && c < 8 ? c : 0), n, EightChannelSamples (in, s));
    }
}

bool DirectInputThreadedDedoridModule::PushEightChannelInput (const float* const* channels, int numChannels,
                                                              int numSamples, DedoridQueue* queue) noexcept
{
    // The result tells whether the format suits this path, not whether audio was queued: a block
    // dropped for lack of space returns true as well.
    if (numChannels != 8 || queue == nullptr || queue->channelCount != 8 || channels == nullptr || numSamples <= 0
        || numSamples > MonoBuffer::kCapacity)
        return false;
    // Space for the whole block is checked up front, because a partly queued set would shift the
    // channels for the reader.
    if (queue->GetFreeSpace() < 8 * numSamples)
    {
        hostApi->Log ("Dedicated input device overflow", true);
        return true;
    }
    // The queue's Write refuses a null source, so absent channels need real zeros to keep their
    // place in the set.
    static const float silence[MonoBuffer::kCapacity] {};
    // For a block of twice kEngineBlock, the queue receives channels 0 to 7 of the first half,
    // then channels 0 to 7 of the second.
    for (int from = 0; from < numSamples; from += kEngineBlock)
    {
        const int n = std::min (kEngineBlock, numSamples - from);
        for (int c = 0; c < 8; ++c)
            if (! queue->Write ((channels[c] != nullptr ? channels[c] : silence) + from, n))
                hostApi->Log ("Dedicated input device overflow", true);
    }
    return true;
}
