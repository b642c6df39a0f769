#pragma once

// A threaded tracker that can take its instrument audio from the engine's dedicated input
// device instead of the engine block. When the device runs at Prepare, the module registers
// as the engine's dedicated target, analyses every device block on the device's thread (cut
// into its 128- or 256-sample tracker blocks), queues the frames for the audio thread and
// hands the device audio to the audio thread through its DedoridQueue, where it replaces the
// engine block's audio. Without a device it behaves as ThreadedDedoridModule.
//
// Threads: the device thread (ReceiveDedicatedInput with the dedicated-input lock held, the
// subclass's analysis, the frame and audio queues' producer side), the audio thread
// (ProcessAudio, ReadDedicatedAudio, Prepare on the first block) and the thread that stops or
// destroys the module. block128, block256 and fillFirstHalf belong to the device thread.

#include "framework/EngineServices.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ThreadedDedoridModule.h"

#include <atomic>

struct DirectInputThreadedDedoridModule : ThreadedDedoridModule, EngineServices::DedicatedInput
{
    // [message or loader] `engine` (may be null: never dedicated) outlives the module. Makes
    // the audio queue with NewQueue(channelCount).
    DirectInputThreadedDedoridModule (ModuleAPI& api, EngineServices* engine, PluginKind kind, int channelCount,
                                      bool useThread);
    // Unregisters the module when it is still the engine's target (under the lock), then as
    // ThreadedDedoridModule. A subclass must be stopped before its own part is destroyed.
    ~DirectInputThreadedDedoridModule() override;

    // [audio] Engine-fed: as the base. Dedicated: takes the queued frames and, when the device
    // runs at the engine rate, replaces the block's audio with the device audio (an
    // "underflow" line when none was queued) and, for eight channels, routes it as the engine
    // path does (RouteInputAudio); returns the newest frame.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [message or loader] Unregisters the module when it is the engine's target, then stops
    // like the base.
    bool Stop() override;
    // [audio, first block] With a running, mounted device: tracks at the device rate and
    // registers; otherwise as the base. Decided once.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [device] One device block (see the class note). Rates other than 44100 and 48000 and
    // blocks other than 128 and 256 samples are ignored.
    void ReceiveDedicatedInput (int sampleRate, const float* const* channels, int numChannels,
                                int numSamples) override;

    // [audio] Replaces the block's audio by the newest queued device audio: one chunk is read,
    // and older chunks are dropped while n * 2^shift samples (per channel set) remain. Mono
    // queues make the block mono, queues of 6 or more channels make it eight-channel; false
    // when nothing was read (or for 2 to 5 channels, leaving the block alone).
    static bool ReadDedicatedAudio (DedoridQueue& queue, DedoridAudioBlock& block, int shift) noexcept;

    // [audio] The hexaphonic routing of an engine or device block: string s of the outgoing
    // block carries input channel stringChannel[s] (out-of-range channels read channel 0), the
    // other channels are silent; `copy` (eight-channel) keeps the block's incoming channels. A
    // block that is not eight-channel becomes silent mono.
    static void RouteStringChannels (DedoridAudioBlock* block, DedoridAudioBlock& copy,
                                     const std::atomic<std::int32_t>* stringChannel, int strings) noexcept;
    // [device] Queues an eight-channel device block unmapped (queue channel c is device channel
    // c), in engine-block chunks channel by channel, as the audio thread reads it back; absent
    // channels go in as silence. A full queue drops the block with an "overflow" line. False
    // when the block or queue is not eight channels.
    bool PushEightChannelInput (const float* const* channels, int numChannels, int numSamples,
                                DedoridQueue* queue) noexcept;

    EngineServices* const engine;
    DedoridAudioBlock block128 { 128 };
    DedoridAudioBlock block256 { 256 };
    bool fillFirstHalf = true;          // device thread only
    std::atomic<bool> active { false }; // registered as the engine's target

private:
    // Clears the engine's target when it names this module (under the dedicated-input lock).
    void Unregister() noexcept;
    // The device block's samples [from, from + count) into [to, to + count) of the tracker
    // block, in its eight-channel or mono form; absent channels read as silence.
    void CopyDeviceSamples (DedoridAudioBlock& block, const float* const* channels, int numChannels, int from,
                            int to, int count) noexcept;
    void Analyse (DedoridAudioBlock& block, int trackerBlockSize);
};
