/*
 * Feeds the patch with notes and audio that arrive as UDP datagrams. On each block ProcessAudio
 * drains the socket through Dispatch, which tells audio from notes by length: audio goes into one
 * of three block queues, notes are merged into receivedFrame. PlayQueue then plays one block from
 * the queue of the kind received last, and the frame is returned. Dispatch and PlayQueue share the
 * scratch block, which works because they run one after the other on the audio thread.
 */
#include "recognition/PlenwireModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/IncomingNotes.h"
#include "framework/ModuleAPI.h"
#include "render/LevelHelpers.h"
#include "render/Texture.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace plenwire_module_detail
{
// Wall time rather than a free-running counter, because Dispatch subtracts a time stamp taken on
// the sending machine.
std::int64_t WallClock() noexcept
{
    return juce::Time::currentTimeMillis();
}
} // namespace plenwire_module_detail

void PlenwireModule::BlockQueue::Push (const AudioBlock& block) noexcept
{
    constexpr int usable = kQueueBlocks - 1;
    if (count == usable)
    {
        start = (start + 1) % kQueueBlocks;
        --count;
    }
    // With the queue full at start 5, the drop makes start 6 and count 6, so the block lands in
    // slot (6 + 6) % 8 = 4.
    blocks[(start + count) % kQueueBlocks] = block;
    ++count;
}

bool PlenwireModule::BlockQueue::PopForOutput (AudioBlock& out) noexcept
{
    if (count == 0)
        return false;
    // The oldest is read; while three or more remain, the next one is read over it.
    while (count - 1 >= 3)
    {
        // Limits the lag after a burst: of six queued blocks three are skipped, the fourth is
        // played and two stay.
        start = (start + 1) % kQueueBlocks;
        --count;
    }
    out = blocks[start];
    start = (start + 1) % kQueueBlocks;
    --count;
    return true;
}

PlenwireModule::PlenwireModule (ModuleAPI& api, int listenPort)
    : DedoridModule (api, 6),
      port (listenPort),
      clock (&plenwire_module_detail::WallClock),
      eightChannelQueue (std::make_unique<BlockQueue>()),
      stereoQueue (std::make_unique<BlockQueue>()),
      monoQueue (std::make_unique<BlockQueue>()),
      scratch (std::make_unique<AudioBlock>())
{
    receivedFrame.Clear();
    updatedIds.reserve (DedoridFrame::kMaxVoices * 2);
    statusTexture = api.NewTexture (1);
    delayTexture = api.CreateTexture (1);
    addressTexture = api.CreateTexture (1);
    display.Init (api, 10);
    api.SetInstrumentKind (100);
    SetParameterValue (1, 1.0f);
    // Maps a gain of -20..20 onto the parameter's 0..1, so 0 becomes 0.5 and 10 becomes 0.75.
    SetParameterValue (2, (std::clamp (api.GetInputGain(), -20.0f, 20.0f) + 20.0f) / 40.0f);
    SetParameterValue (6, std::clamp (api.GetInputGate(), 0.0f, 1.0f));
    Bind();
}

PlenwireModule::~PlenwireModule()
{
    socket.Close();
}

bool PlenwireModule::Bind()
{
    // The receiver owns its port alone: without address reuse a port another program holds
    // cannot be shared, and the panel says so.
    const bool ok = socket.Open (false) && socket.Bind (port);
    if (! ok)
        socket.Close();
    connected.store (ok);
    if (statusTexture != nullptr)
    {
        statusTexture->Clear();
        if (! ok)
            statusTexture->Text (kNotConnected, Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.9f, 1, 1);
    }
    return ok;
}

bool PlenwireModule::Stop()
{
    // Set before the socket closes, so that a block starting from now on returns its incoming
    // frame without reading.
    stopped.store (true);
    connected.store (false);
    socket.Close();
    return DedoridModule::Stop();
}

void PlenwireModule::Dispatch (const std::uint8_t* data, int length, std::uint32_t nowMs) noexcept
{
    using namespace NetworkPackets;
    length = std::min (length, kMaxDatagramBytes);
    if (IsAudioPacketLength (length))
    {
        const int channels = (length - kHeaderBytes) / kChannelBytes;
        auto& block = *scratch;
        // scratch still holds an earlier block, so channels that are absent or unreadable are
        // silenced.
        for (int c = 0; c < kMaxAudioChannels; ++c)
            if (c >= channels || ! ReadAudioChannel (data, length, c, block.samples[c]))
                std::fill (std::begin (block.samples[c]), std::end (block.samples[c]), 0.0f);
        (channels == 6 ? *eightChannelQueue : channels == 2 ? *stereoQueue : *monoQueue).Push (block);
        lastAudioChannels = channels;
        return;
    }

    NoteHeader header;
    if (! ReadNoteHeader (data, length, header))
        return;
    // Signed 64-bit, so that a sender whose clock runs ahead gives a small negative delay: 1000 -
    // 1005 is -5, not a huge unsigned number.
    const std::int64_t delay = (std::int64_t) nowMs - (std::int64_t) header.sendTimeMs;
    delayRingIndex = (delayRingIndex + 1) % kDelayRing;
    delayRing[delayRingIndex] = (float) delay;

    updatedIds.clear();
    for (int i = 0; i < header.recordsPresent; ++i)
    {
        DedoridFrame::Voice record;
        ReadVoiceRecord (data, i, record);
        // A pitch outside the notes' range is no note of the sender's (the merge itself drops
        // unknown strings and non-finite values).
        const float pitch = record.pitch.Current();
        if (! (pitch >= 1.0f && pitch <= 127.0f))
            continue;
        NetworkNotesToFrame (receivedFrame, record, updatedIds);
    }
    // The datagram's notes count as the whole set: a voice that it did not update ends here.
    receivedFrame.RemoveVoicesNotIn (updatedIds);

    // Ends up as the largest delay of the last 30 note datagrams, or 0 if all are negative. Adding
    // kDelayRing keeps the index from going below zero: 5 - 10 + 100 = 95.
    float newest = 0.0f;
    for (int k = 0; k < 30; ++k)
        newest = std::max (newest, delayRing[(delayRingIndex - k + kDelayRing) % kDelayRing]);
    // Two machines' clocks are subtracted: what is shown stays within 0..10 s.
    networkDelayMs.store (std::clamp ((int) std::floor (newest + 0.5f), 0, kMaxDelayMs));
    // Audio datagrams return earlier, so only note datagrams hold off the stale count.
    lastNoteBlock = blockCounter;
}

void PlenwireModule::PlayQueue (BlockQueue& queue, DedoridAudioBlock& block, int channels) noexcept
{
    auto& played = *scratch;
    const bool have = queue.PopForOutput (played);
    if (channels == 6)
    {
        EightChannelBuffer* eight = block.MakeEightChannel();
        if (eight == nullptr)
            return;
        DedoridAudioBlock::ClearEightChannel (*eight);
        if (have)
            for (int c = 0; c < 6; ++c)
            {
                eight->pairs[c / 2].sampleCount = NetworkPackets::kBlockSamples;
                std::copy_n (played.samples[c], NetworkPackets::kBlockSamples, EightChannelSamples (*eight, c));
            }
    }
    else if (channels == 2)
    {
        StereoBuffer* stereo = block.MakeStereo();
        if (stereo == nullptr)
            return;
        std::fill (std::begin (stereo->left), std::end (stereo->left), 0.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 0.0f);
        if (have)
        {
            std::copy_n (played.samples[0], NetworkPackets::kBlockSamples, stereo->left);
            std::copy_n (played.samples[1], NetworkPackets::kBlockSamples, stereo->right);
        }
    }
    else
    {
        MonoBuffer* mono = block.MakeMono();
        if (mono == nullptr)
            return;
        std::fill (std::begin (mono->samples), std::end (mono->samples), 0.0f);
        if (have)
            std::copy_n (played.samples[0], NetworkPackets::kBlockSamples, mono->samples);
    }
    // Silence from an empty queue is followed by a fade-in, since a block starting at full level
    // would click.
    if (! have)
        fadeInPending = true;
    else if (fadeInPending)
    {
        block.FadeIn();
        fadeInPending = false;
    }
}

DedoridFrame* PlenwireModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept
{
    if (stopped.load())
        return incoming;
    if (block != nullptr)
        block->Clear();
    incomingBlockMs = incoming != nullptr ? incoming->blockMs : 0.0f;
    receivedFrame.blockMs = incomingBlockMs;

    // Non-blocking reads: a zero timeout neither waits nor locks.
    for (;;)
    {
        // A length of 0 or less ends the loop, whether nothing waits, the read failed or the
        // module is not connected. Draining before playback lets audio that has just arrived be
        // played in this same block.
        const int length = connected.load() ? socket.Receive (packet, (int) sizeof packet, 0) : -1;
        if (length <= 0)
            break;
        Dispatch (packet, length, (std::uint32_t) clock());
    }

    if (block != nullptr)
    {
        switch (lastAudioChannels)
        {
            case 6: PlayQueue (*eightChannelQueue, *block, 6); break;
            case 2: PlayQueue (*stereoQueue, *block, 2); break;
            case 1: PlayQueue (*monoQueue, *block, 1); break;
            default: break;
        }
        float mono[MonoBuffer::kCapacity] {};
        block->SumToMono (mono);
        const int n = std::clamp ((int) block->sampleCount, 0, MonoBuffer::kCapacity);
        double sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += (double) mono[i] * mono[i];
        // RMS of the mono sum; a block without samples reports 0, which avoids dividing by zero.
        display.inputLevel.store (n > 0 ? (float) std::sqrt (sum / n) : 0.0f, std::memory_order_relaxed);
    }

    const int shown = std::min (receivedFrame.voiceCount, TrackerNoteDisplay::kMaxVoices);
    for (int i = 0; i < shown; ++i)
    {
        const auto& v = receivedFrame.voices[i];
        display.age[i].store (v.age, std::memory_order_relaxed);
        display.pitch[i].store (v.pitch.Current(), std::memory_order_relaxed);
        display.pressure[i].store (std::max (v.pressure.Current(), 1.0f), std::memory_order_relaxed);
    }
    display.voiceCount.store (shown, std::memory_order_relaxed);

    ++blockCounter;
    // The 20th call in a row without notes brings the difference to 21 and empties the frame, so a
    // sender that falls silent leaves no hanging notes. The display was stored above and follows
    // one block later.
    if (blockCounter - lastNoteBlock > kStaleBlocks)
        receivedFrame.voiceCount = 0;
    return &receivedFrame;
}
