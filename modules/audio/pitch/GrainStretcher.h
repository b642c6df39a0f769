#pragma once

// A small grain stretcher for one channel: the engine under BungeeShifter. It works grain by
// grain through five operations, in this order for every grain:
//
//   SpecifyGrain   the request (input position, speed, pitch) -> the input frames it needs
//   AnalyseGrain   reads those frames: a Hann-windowed grain around the request position,
//                  resampled by the pitch ratio
//   SynthesiseGrain overlap-adds the grain and hands out the frames it completed
//   Next           moves the request on by speed x hop
//
// Grains are kGrainLength frames long and are laid out kGrainLength / 4 apart (the base hop of
// half a grain halved by the synthesis-hop adjustment of -1), so four overlap and their
// windows sum to a constant. Before a grain is read, its input position is moved by up to
// kSearchRadius frames to where the input best continues the previous grain (the input at
// the previous grain's position plus one hop times its pitch): overlapping grains then add in
// phase and a steady tone keeps its level.
//
// Every grain yields kHop frames, its input chunk spans at most kMaxChunk frames around the
// request position, and the frames handed out stay valid until the next call. Storage is fixed
// at construction: no operation allocates. One thread at a time.

#include <cstdint>
#include <memory>

class GrainStretcher
{
public:
    static constexpr int kGrainLength = 1024;
    static constexpr int kBaseHop = kGrainLength / 2;
    static constexpr int kSearchRadius = 320; // frames the grain position may move
    static constexpr int kMatchLength = 256;  // frames compared to find the continuation
    static constexpr double kMaxPitch = 2.0;
    static constexpr double kMinPitch = 0.5;

    // Where the next grain is taken: input position in frames (the grain's centre), speed (input
    // frames per output frame), pitch ratio (2 = one octave up), reset (start without a
    // previous grain to continue).
    struct Request
    {
        double position = 0.0;
        double speed = 1.0;
        double pitch = 1.0;
        bool reset = false;
    };

    // Input frames [begin, end) a grain needs.
    struct InputChunk
    {
        int begin = 0;
        int end = 0;
    };

    // The frames a grain completed: valid until the next call on the stretcher.
    struct OutputChunk
    {
        const float* data = nullptr;
        int frameCount = 0;
    };

    // [message] Allocates the fixed storage. The synthesis hop is kBaseHop x 2^adjust; adjust is
    // limited to -2..0. Only one channel is kept; the rate is stored for the caller.
    GrainStretcher (int sampleRate, int channels, int log2SynthesisHopAdjust);
    ~GrainStretcher();
    GrainStretcher (const GrainStretcher&) = delete;
    GrainStretcher& operator= (const GrainStretcher&) = delete;

    // [audio] Back to the constructed state at a new rate (overlap cleared, no previous grain).
    void Reset (int sampleRate) noexcept;

    // [audio] The input chunk of the request's grain (pitch limited to 0.5..2); positions are
    // input frames, offset by bufferStartPosition.
    InputChunk SpecifyGrain (const Request& request, double bufferStartPosition) noexcept;
    // [audio] Reads the chunk given by the last SpecifyGrain: `data` points at its first frame.
    // For one channel the stride is not used; frames muted at the head or tail read as zero.
    void AnalyseGrain (const float* data, std::intptr_t channelStride, int muteHead, int muteTail) noexcept;
    // [audio] Adds the analysed grain and hands out the Hop() frames it completed.
    void SynthesiseGrain (OutputChunk& output) noexcept;
    // [audio] Moves the request to the next grain: position + speed x Hop(); reset cleared.
    void Next (Request& request) const noexcept;

    int Hop() const noexcept { return hop; }
    int GetSampleRate() const noexcept { return rate; }
    // [any] The largest chunk any request can ask for.
    static constexpr int MaxChunk() noexcept
    {
        return 2 * (kSearchRadius + (int) (kGrainLength * kMaxPitch / 2) + kMatchLength) + 8;
    }
    // [any] The input position the last analysed grain was read at (after the alignment).
    double GetLastGrainPosition() const noexcept { return grainCentre; }

private:
    float ReadAt (const float* data, int count, double index) const noexcept;

    int rate = 0;
    int hop = kBaseHop / 2;
    std::unique_ptr<float[]> window;   // kGrainLength: Hann, scaled so overlapping grains sum to 1
    std::unique_ptr<float[]> grain;    // kGrainLength: the analysed grain
    std::unique_ptr<float[]> overlap;  // kGrainLength: the running overlap-add
    std::unique_ptr<float[]> output;   // kGrainLength: the frames handed out

    // The last specified grain.
    double requestCentre = 0.0;
    double requestPitch = 1.0;
    bool requestReset = false;
    InputChunk chunk;

    // The previous grain, which the next one continues.
    bool havePrevious = false;
    double grainCentre = 0.0;
    double grainPitch = 1.0;
};
