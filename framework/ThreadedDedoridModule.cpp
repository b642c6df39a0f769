#include "framework/ThreadedDedoridModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridQueue.h"
#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace threaded_dedorid_module_detail
{
// Numbers the underrun lines of all threaded modules of the process (plug-in instances share it).
std::atomic<int> underrunCounter { 0 };
// The fallback to a normal-priority worker is reported once per process.
std::atomic<bool> fallbackReported { false };

constexpr int kUnderrunStart = -100;

// Composes a short log line in a fixed buffer on the audio thread: texts and whole numbers,
// cut at the buffer's end.
class LineWriter
{
public:
    LineWriter& Text (const char* text) noexcept
    {
        for (; text != nullptr && *text != 0 && length < sizeof (buffer); ++text)
            buffer[length++] = *text;
        return *this;
    }

    LineWriter& Number (int value) noexcept
    {
        char digits[12];
        int count = 0;
        // Unsigned arithmetic: the most negative int has no positive counterpart.
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned> (value) : static_cast<unsigned> (value);
        do
        {
            digits[count++] = static_cast<char> ('0' + magnitude % 10u);
            magnitude /= 10u;
        } while (magnitude != 0u);
        if (value < 0)
            digits[count++] = '-';
        while (count > 0 && length < sizeof (buffer))
            buffer[length++] = digits[--count];
        return *this;
    }

    std::string_view View() const noexcept { return { buffer, length }; }

private:
    char buffer[96];
    std::size_t length = 0;
};
} // namespace threaded_dedorid_module_detail

ThreadedDedoridModule::ThreadedDedoridModule (ModuleAPI& apiRef, PluginKind kind, int channels, bool threaded)
    : DedoridModule (apiRef, kind), juce::Thread (juce::String()), HeardInput (channels == 8), channelCount (channels),
      useThread (threaded)
{
    statusTexture = hostApi->CreateTexture (1);
    // The worker's tracker blocks, made here so that a block allocates nothing.
    for (DedoridAudioBlock* block : { &workBlock128, &workBlock256 })
    {
        if (channelCount == 8)
            block->MakeEightChannel();
        else
            block->MakeMono();
    }
}

ThreadedDedoridModule::~ThreadedDedoridModule()
{
    stopRequested.exchange (true);
    StopWorker();
}

bool ThreadedDedoridModule::StopWorker()
{
    signalThreadShouldExit();
    wake.Wake();
    if (waitForThreadToExit (kStopTimeoutMs))
        return true;
    // Late: say so, then wait for the analysis to finish its block. Ending the thread by force
    // would leave its locks and the module's state broken.
    hostApi->Log ("Tracking thread did not stop within 2000 ms; waiting for it", true);
    return waitForThreadToExit (-1);
}

bool ThreadedDedoridModule::Stop()
{
    stopRequested.exchange (true);
    return StopWorker();
}

// --- audio thread ------------------------------------------------------------------------------

DedoridFrame* ThreadedDedoridModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame*) noexcept
{
    if (block == nullptr)
        return useThread ? &latestFrame : nullptr;

    if (! useThread)
    {
        NoteInputOf (*block);
        DedoridFrame* result = nullptr;
        if (GetTrackerBlockSize() == 128 && block->sampleCount == 128)
            result = TrackBlock128 (block);
        RouteInputAudio (block);
        return result;
    }

    const int count = std::clamp ((int) block->sampleCount, 0, MonoBuffer::kCapacity);
    const int trackerBlock = GetTrackerBlockSize();
    if (channelCount == 8)
    {
        if (block->format == DedoridAudioBlock::EightChannel && block->eightChannel != nullptr)
            for (int c = 0; c < kRingCount; ++c)
            {
                NoteInput (EightChannelSamples (*block->eightChannel, c), count);
                inputRings[c].Write (EightChannelSamples (*block->eightChannel, c), count);
            }
        if (inputRings[7].GetNumReady() >= trackerBlock)
            wake.Wake();
        RouteInputAudio (block);
    }
    else
    {
        float mix[MonoBuffer::kCapacity] {};
        if (block->format == DedoridAudioBlock::Mono || block->format == DedoridAudioBlock::Stereo)
            block->SumToMono (mix);
        NoteInput (mix, count);
        inputRings[0].Write (mix, count);
        if (inputRings[0].GetNumReady() >= trackerBlock)
            wake.Wake();
    }

    if (IsRenderingOffline())
        WaitForAnalysisOffline();
    TrackingStep (block->sampleCount);
    return &latestFrame;
}

void ThreadedDedoridModule::NoteInputOf (const DedoridAudioBlock& block) noexcept
{
    // What the analysis reads of the block: the strings of an eight-channel block for a
    // hexaphonic tracker, the mono mix of a mono or stereo block for a mono one.
    if (HasHeardInput())
        return;
    const int count = std::clamp ((int) block.sampleCount, 0, MonoBuffer::kCapacity);
    if (channelCount == 8)
    {
        if (block.format == DedoridAudioBlock::EightChannel && block.eightChannel != nullptr)
            for (int c = 0; c < kRingCount; ++c)
                NoteInput (EightChannelSamples (*block.eightChannel, c), count);
    }
    else if (block.format == DedoridAudioBlock::Mono && block.mono != nullptr)
        NoteInput (block.mono->samples, count);
    else if (block.format == DedoridAudioBlock::Stereo && block.stereo != nullptr)
    {
        NoteInput (block.stereo->left, count);
        NoteInput (block.stereo->right, count);
    }
}

void ThreadedDedoridModule::WaitForAnalysisOffline() noexcept
{
    if (stopRequested.load() || ! isThreadRunning())
        return;
    const int bs = GetTrackerBlockSize();
    const auto& readyRing = inputRings[channelCount == 8 ? 7 : 0];
    // Done when less than a tracker block is left and the worker is outside its block loop:
    // every whole block handed over so far has been analysed and its frame queued. The ring is
    // read first: the worker marks itself busy before it reads the ring, so a ring it emptied
    // shows it busy until its frames are queued.
    offlineWait.Wait ([this, bs, &readyRing] { return readyRing.GetNumReady() < bs && ! IsTrackingPendingBlocks(); });
    if (offlineWait.TakeFirstTimeout())
        hostApi->Log ("Tracking thread did not finish a block within 2000 ms in an offline render; the render goes on",
                      true);
}

void ThreadedDedoridModule::TrackingStep (int engineBlockSamples) noexcept
{
    int taken = 0;
    while (frameQueue.Read (&latestFrame, 1) > 0)
        ++taken;

    auto& h = framesTaken;
    bool underrun = false;
    const char* sizeText = nullptr;
    switch (engineBlockSamples)
    {
        case 128:
            underrun = taken == 0 && h[2] == 0;
            sizeText = "128";
            break;
        case 256:
            underrun = taken == 0;
            sizeText = "256";
            break;
        case 64:
            underrun = taken == 0 && h[0] == 0 && h[1] == 0 && h[2] == 0;
            sizeText = "64";
            break;
        default:
            break;
    }

    if (underrun)
    {
        underrunCountdown = threaded_dedorid_module_detail::kUnderrunStart;
        int hostBlockSize = 0;
        int averageBacklog = 0;
        hostApi->GetHostLatency (&hostBlockSize, &averageBacklog);
        const int n = threaded_dedorid_module_detail::underrunCounter.fetch_add (1);
        // "Tracking underrun <n> (<size>, <host block>,<backlog>)", written without a
        // formatting library: nothing here may allocate or take a lock.
        threaded_dedorid_module_detail::LineWriter line;
        line.Text ("Tracking underrun ").Number (n).Text (" (").Text (sizeText).Text (", ").Number (hostBlockSize);
        line.Text (",").Number (averageBacklog).Text (")");
        hostApi->Log (line.View(), true);
    }

    h[0] = h[1];
    h[1] = h[2];
    h[2] = taken;

    if (underrunCountdown > 0)
        --underrunCountdown;
    if (underrunCountdown < 0)
        ++underrunCountdown;
    underrunIndicator.exchange (underrunCountdown);
}

// --- worker ----------------------------------------------------------------------------------------

void ThreadedDedoridModule::TrackPendingBlocks()
{
    // Set before the rings are read, cleared after the frames are queued (see the header).
    trackingPending.store (true);
    hostApi->BeginCpuTiming();
    const int bs = GetTrackerBlockSize();
    int produced = 0;

    auto analyse = [this, bs, &produced] (DedoridAudioBlock& block)
    {
        DedoridFrame* frame = nullptr;
        if (bs == 128)
            frame = TrackBlock128 (&block);
        else if (bs == 256)
            frame = TrackBlock256 (&block);
        if (frame != nullptr)
        {
            frameQueue.Push (*frame);
            ++produced;
        }
    };

    if (! stopRequested.load() && bs > 0 && bs <= MonoBuffer::kCapacity)
    {
        if (channelCount == 8)
        {
            while (inputRings[7].GetNumReady() >= bs)
            {
                // Every tracker block starts cleared: requests reset, every sample 0.
                DedoridAudioBlock& block = bs == 128 ? workBlock128 : workBlock256;
                auto* data = block.MakeEightChannel();
                if (data != nullptr)
                    DedoridAudioBlock::ClearEightChannel (*data);
                int longest = 0;
                for (int c = 0; c < kRingCount; ++c)
                {
                    float* target = data != nullptr ? EightChannelSamples (*data, c) : nullptr;
                    float discard[MonoBuffer::kCapacity];
                    longest = std::max (longest, inputRings[c].Read (target != nullptr ? target : discard, bs));
                }
                if (data != nullptr && longest == bs)
                    analyse (block);
                if (stopRequested.load())
                    break;
            }
        }
        else
        {
            do
            {
                if (inputRings[0].GetNumReady() < bs)
                    break;
                DedoridAudioBlock& block = bs == 128 ? workBlock128 : workBlock256;
                auto* mono = block.MakeMono();
                if (mono != nullptr)
                    std::fill (std::begin (mono->samples), std::end (mono->samples), 0.0f);
                float discard[MonoBuffer::kCapacity];
                const int read = inputRings[0].Read (mono != nullptr ? mono->samples : discard, bs);
                if (mono != nullptr && read == bs)
                    analyse (block);
            } while (! stopRequested.load());
        }
    }

    if (produced >= 2)
    {
        int hostBlockSize = 0;
        int averageBacklog = 0;
        hostApi->GetHostLatency (&hostBlockSize, &averageBacklog);
        char line[64];
        const int length = std::snprintf (line, sizeof (line), "Tracking overrun (%d,%d)", hostBlockSize, averageBacklog);
        hostApi->Log (std::string_view (line, (size_t) std::clamp (length, 0, (int) sizeof (line) - 1)), true);
    }
    hostApi->EndCpuTiming();
    trackingPending.store (false);
}

void ThreadedDedoridModule::run()
{
    // Flush-to-zero for the worker's life: the analysis' recursive filters decay into denormal
    // numbers after a note fades, which would make each block many times slower. The mode is
    // per thread, and the thread that started the worker does not set it.
    const juce::ScopedNoDenormals noDenormals;
    const int bs = GetTrackerBlockSize();
    // The ring the audio thread fills last: a tracker block is whole once it is in there.
    const auto& readyRing = inputRings[channelCount == 8 ? 7 : 0];
    while (! stopRequested.load() && ! threadShouldExit())
    {
        if (readyRing.GetNumReady() >= bs)
            TrackPendingBlocks();
        // The timeout only bounds how late a stop is seen if a wake were ever missed.
        if (readyRing.GetNumReady() < bs)
            wake.Wait (20);
    }
}

// --- preparation and status ------------------------------------------------------------------------

void ThreadedDedoridModule::Prepare (uint8_t, int sampleRate, int)
{
    StartTracking (sampleRate);
    if (! useThread)
    {
        SetStatusText ("In-thread");
        return;
    }

    if (! isThreadRunning())
    {
        juce::Thread::RealtimeOptions options; // priority 5, no timing hints
        if (! startRealtimeThread (options) && ! isThreadRunning())
        {
            // Without real-time rights (SCHED_RR refused) the worker runs at normal priority.
            if (startThread() && ! threaded_dedorid_module_detail::fallbackReported.exchange (true))
                hostApi->Log ("Tracking thread runs without real-time priority", true);
        }
    }
    SetStatusText (hostApi->IsStandalone() ? "" : "Input from DAW");
}

void ThreadedDedoridModule::SetStatusText (const char* text) noexcept
{
    // Prepare runs once per processor, so the GL thread never copies while this writes;
    // release: the text is complete before the flag is seen.
    std::strncpy (statusText, text != nullptr ? text : "", kStatusTextSize - 1);
    statusText[kStatusTextSize - 1] = 0;
    statusPending.store (true, std::memory_order_release);
}

void ThreadedDedoridModule::DrawPendingStatus()
{
    // acquire: pairs with SetStatusText's release.
    if (statusTexture == nullptr || ! statusPending.exchange (false, std::memory_order_acquire))
        return;
    const float grey = GetStyle().foregroundGrey;
    statusTexture->Clear();
    auto& colour = statusTexture->GetLayer (0);
    colour.SetColour (GreyColour (grey));
    colour.Text (statusText, 0.0f, 0.0f, 1.0f, 1.0f, 3, 1);
    statusTexture->GetLayer (2).LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
}

void ThreadedDedoridModule::SetupPanel (const std::string& newCaption)
{
    DrawPendingStatus();
    DedoridModule::SetupPanel (newCaption);
}

void ThreadedDedoridModule::Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop)
{
    DrawPendingStatus();
    DedoridModule::Render (panel, mouse, keys, loop);
}

// --- dedicated input queue --------------------------------------------------------------------

bool ThreadedDedoridModule::PushDedicatedInput (const float* const* channels, int numChannels, int numSamples,
                                                DedoridQueue* queue) noexcept
{
    if (queue == nullptr || channels == nullptr || numChannels <= 0 || numSamples <= 0
        || numSamples > MonoBuffer::kCapacity)
        return false;
    const int queueChannels = std::max (queue->channelCount, 1);
    if (queue->GetFreeSpace() < queueChannels * numSamples)
    {
        hostApi->Log ("Dedicated input device overflow", true);
        return false;
    }
    // A device channel that was not opened arrives as a null pointer: it is queued as silence.
    // The audio thread reads one engine block (128 samples) of each channel in turn, so with
    // several channels a longer device block goes in as chunks of that length.
    static const float silence[MonoBuffer::kCapacity] {};
    const int chunk = queueChannels > 1 ? kEngineBlock : numSamples;
    for (int from = 0; from < numSamples; from += chunk)
    {
        const int n = std::min (chunk, numSamples - from);
        for (int i = 0; i < queueChannels; ++i)
        {
            const float* source = channels[i < numChannels ? i : 0];
            if (! queue->Write ((source != nullptr ? source : silence) + from, n))
                hostApi->Log ("Dedicated input device overflow", true);
        }
    }
    return true;
}
