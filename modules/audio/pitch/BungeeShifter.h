#pragma once

// A real-time mono pitch shifter over the grain stretcher: it keeps the newest 8192 input
// samples in a window, synthesises grains at the requested pitch (speed 1) into a FIFO until a
// block's worth of output waits, and its owner reads 128 frames per block from the FIFO.
//
// Latency: the request starts 1695 frames behind the newest sample of the first block and
// moves with the output, so grains are taken about 1570 frames behind the input; the grain's
// own overlap adds half a grain (GrainStretcher::kGrainLength / 2). BungeeModule's README notes
// carry the measured total.
//
// Storage is fixed at construction (window, FIFO, grain arrays): Reset and FeedBlock never
// allocate. All operations on the owner's audio thread.

#include "modules/audio/pitch/GrainStretcher.h"

#include <juce_core/juce_core.h>

#include <memory>

struct MonoBuffer;

class BungeeShifter
{
public:
    static constexpr int kWindowLength = 8192;
    static constexpr int kFifoSlots = 4096;
    static constexpr int kBlock = 128;
    static constexpr int kInitialWindowStart = -6496;
    static constexpr float kMaxSemitones = 12.0f;

    // [message] Makes the stretcher (one channel at the rate, synthesis-hop adjustment -1) and
    // the fixed buffers, in the state of Reset.
    BungeeShifter (int channels, int sampleRate);
    ~BungeeShifter();
    BungeeShifter (const BungeeShifter&) = delete;
    BungeeShifter& operator= (const BungeeShifter&) = delete;

    // [audio] Back to silence at a rate: window and FIFO cleared, window start -6496, request
    // at position 0, speed 1, pitch 0.5, no reset; the stretcher's overlap cleared.
    void Reset (int sampleRate) noexcept;

    // [audio] Appends the buffer's first 128 samples to the window (samples past the buffer's
    // count read as zero), then, unless 128 frames already wait, synthesises grains at
    // 2^(clamp(semitones, -12, 12) / 12) until at least 128 frames wait.
    void FeedBlock (const MonoBuffer& buffer, float semitones) noexcept;

    // [audio] Frames waiting in the FIFO.
    int GetNumReady() const noexcept { return fifo.getNumReady(); }
    // [audio] Reads `count` frames in FIFO order when that many wait; answers whether it read.
    bool ReadFrames (float* destination, int count) noexcept;
    // [audio] Writes frames into the FIFO; those past its free room (more than 4095 waiting) are
    // dropped. Answers the frames written.
    int WriteFrames (const float* frames, int count) noexcept;

    // [audio] The owner moves the window start on by a block after reading it.
    void AdvanceWindowStart (int frames) noexcept { windowStart += frames; }
    int GetWindowStart() const noexcept { return windowStart; }
    const GrainStretcher::Request& GetRequest() const noexcept { return request; }
    const float* GetWindow() const noexcept { return window.get(); }
    int GetSampleRate() const noexcept { return stretcher.GetSampleRate(); }
    // [audio] Grains synthesised since the last Reset.
    int GetGrainCount() const noexcept { return grainCount; }
    // [audio] Grains since the last Reset whose input chunk reached outside the window (read
    // from its nearest part instead), and grains that yielded no frames: both stay 0.
    int GetChunksOutsideWindow() const noexcept { return chunksOutsideWindow; }
    int GetEmptyGrains() const noexcept { return emptyGrains; }

private:
    GrainStretcher stretcher;
    GrainStretcher::Request request;
    std::unique_ptr<float[]> window;
    int windowStart = kInitialWindowStart;
    juce::AbstractFifo fifo { kFifoSlots };
    std::unique_ptr<float[]> fifoData;
    int grainCount = 0;
    int chunksOutsideWindow = 0;
    int emptyGrains = 0;
};
