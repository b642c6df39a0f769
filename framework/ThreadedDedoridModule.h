#pragma once

// The base of tracker modules that analyse their instrument input in fixed blocks of 128 or
// 256 samples, whatever the engine's block size. On the audio thread ProcessAudio copies each
// engine block into up to eight sample rings and returns the newest frame the analysis has
// queued; a worker thread cuts the rings into tracker blocks and hands each to the subclass
// (TrackBlock128 / TrackBlock256), whose frames come back through a frame queue. In "In-thread"
// mode the engine block is analysed inside ProcessAudio instead.
//
// Threads: the audio thread (ProcessAudio, TrackingStep), the thread that prepares the module
// before its first block (Prepare: the loader, the message thread or the host's prepare
// thread; never the audio thread), the worker (run, TrackPendingBlocks and the subclass's
// analysis), the thread that stops or destroys the module, and the GL thread
// (underrunIndicator, the status label). No lock is taken between them: rings and frame queue
// are single-producer single-consumer FIFOs, and the audio thread wakes the worker through a
// WorkerWake, which never blocks it (offline renders excepted: there the audio thread waits for
// the worker within the block, see WaitForAnalysisOffline). The worker runs with denormal numbers flushed to zero, as
// the audio thread does.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "framework/FrameQueue.h"
#include "framework/HeardInput.h"
#include "framework/OfflineWait.h"
#include "framework/SampleRing.h"
#include "framework/WorkerWake.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>

class Texture;

struct ThreadedDedoridModule : DedoridModule, juce::Thread, HeardInput
{
    static constexpr int kRingCount = 8;
    // Milliseconds Stop and the destructor wait before they report a late worker (they then
    // keep waiting: a thread ended by force would leave the module's state broken).
    static constexpr int kStopTimeoutMs = 2000;
    static constexpr int kStatusTextSize = 64;
    // The engine's block: the audio thread reads queued device audio in chunks of this length.
    static constexpr int kEngineBlock = 128;

    // [message or loader] channelCount 8 for hexaphonic trackers (one ring per string), any
    // other value for mono trackers; useThread false runs the analysis on the audio thread.
    ThreadedDedoridModule (ModuleAPI& api, PluginKind kind, int channelCount, bool useThread);
    // Stops the worker first (see kStopTimeoutMs). A subclass whose analysis may still run on
    // the worker must be stopped (Stop, through the processor's Release) before it is destroyed.
    ~ThreadedDedoridModule() override;

    // [audio] Copies the block into the rings and returns the newest frame (see the class note).
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [message or loader] Sets stopRequested and waits for the worker to end; true when it ended
    // (or never ran).
    bool Stop() override;
    // [message, loader or host prepare; before the first block] StartTracking, then starts the
    // worker (threaded mode) and records the status label, which the GL thread draws at the
    // next SetupPanel or Render.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [gl] Draw the pending status label first, then as the base.
    void SetupPanel (const std::string& caption) override;
    void Render (const Sprite& panel, const MouseState& mouse, const KeyState& keys, RenderLoop& loop) override;
    using DedoridModule::Render;

    // Appended operations.
    // 128 or 256 (no other size is supported).
    virtual int GetTrackerBlockSize() { return 256; }
    // [the preparing thread, before the worker starts] Sets up the analysis for this input rate.
    virtual void StartTracking (int sampleRate) = 0;
    // Analyse one tracker block; the frame (owned by the subclass) or null when there is none.
    virtual DedoridFrame* TrackBlock128 (DedoridAudioBlock* block) { return nullptr; }
    virtual DedoridFrame* TrackBlock256 (DedoridAudioBlock* block) { return nullptr; }
    // [audio] Hexaphonic trackers route their input channels to the chain's audio here.
    virtual void RouteInputAudio (DedoridAudioBlock* block) {}
    // [device] Queues a device block's channels, channel-planar in engine-block chunks, for the
    // audio thread; false (and the overflow line) when the queue has no room for all of them.
    virtual bool PushDedicatedInput (const float* const* channels, int numChannels, int numSamples,
                                     DedoridQueue* queue) noexcept;

    // [audio] Offline blocks only: waits (bounded, kOfflineWaitMs) until the worker has analysed
    // every whole tracker block in the rings and queued its frames, so the frames a block sees
    // never depend on how fast the worker ran. A worker that does not finish in time is
    // reported once; the block then goes on as it would live.
    void WaitForAnalysisOffline() noexcept;
    // [audio] Takes the queued frames into latestFrame, tests for an underrun of this engine
    // block size (the line goes to the host API's log, which takes it from the audio thread
    // without waiting) and counts the indicator back towards 0.
    void TrackingStep (int engineBlockSamples) noexcept;
    // [worker] Cuts every complete tracker block out of the rings, analyses it and queues the
    // frames; reports an overrun when two or more blocks waited.
    void TrackPendingBlocks();
    // [any] True while TrackPendingBlocks runs. With less than a tracker block left in the rings
    // and this false, every block handed to the rings so far has been analysed and its frame
    // queued: a test query for feeding audio faster than real time.
    bool IsTrackingPendingBlocks() const noexcept { return trackingPending.load(); }
    // HasHeardInput (HeardInput): whether any block so far brought the analysis a sample other
    // than zero on the channels it reads (a hexaphonic tracker reads eight-channel blocks only,
    // a mono tracker the mono mix of mono and stereo blocks only).
    // [gl] Draws the status label when Prepare recorded a new one.
    void DrawPendingStatus();

    // The tracker's channels (8 hexaphonic, else mono). It hides DedoridModule::channelCount,
    // the input channel count the processor writes; reach that one as DedoridModule::channelCount.
    const int32_t channelCount;
    const bool useThread;
    Texture* statusTexture = nullptr;
    int32_t framesTaken[3] {}; // frames taken in each of the last three engine blocks, oldest first
    int32_t underrunCountdown = 0;
    FrameQueue frameQueue;
    SampleRing inputRings[kRingCount];
    DedoridFrame latestFrame;
    std::atomic<int32_t> underrunIndicator { 0 };

protected:
    // [audio] Records the status text for the GL thread (at most kStatusTextSize - 1 bytes).
    void SetStatusText (const char* text) noexcept;
    // [audio] Records whether the samples the analysis reads of the block carry anything.
    void NoteInputOf (const DedoridAudioBlock& block) noexcept;
    // Signals the worker to end and waits for it (see kStopTimeoutMs); true when it ended.
    bool StopWorker();

    // The worker's wake-up: the audio thread gives it when a tracker block is ready.
    WorkerWake wake;
    // The worker's tracker blocks (eight-channel or mono as the tracker's channels), made at
    // construction and cleared before each block.
    DedoridAudioBlock workBlock128 { 128 };
    DedoridAudioBlock workBlock256 { 256 };

private:
    void run() override;

    char statusText[kStatusTextSize] {};
    std::atomic<bool> statusPending { false };
    std::atomic<bool> trackingPending { false };
    OfflineWorkerWait offlineWait; // audio thread
};
