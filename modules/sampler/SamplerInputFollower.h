#pragma once

// The sampler's optional input follower: finds the note of the block's audio (MIDI notes
// 40..79) from two windowed spectra of the same input and follows it with one voice of its
// own, which the sampler plays like a frame voice.
//
// The two analysers see the same samples with Hann windows of different length (2048 and
// 1024 samples, zero-padded to 8192 points), one hop per block: the longer window resolves
// low notes, the shorter one answers sooner to a new note. Both are short enough for a new
// note to fill them while the input level still rises, which is when a voice may start.
//
// Threads: built off the audio thread (the analysers allocate their buffers there); Track runs
// on the audio thread and allocates nothing. [audio]

#include "framework/DedoridFrame.h"

#include <array>
#include <atomic>
#include <memory>

class STFT;

class SamplerInputFollower
{
public:
    static constexpr int kLowestNote = 40;
    static constexpr int kHighestNote = 79;
    static constexpr int kSpectrumSize = 4096;
    static constexpr int kFftSize = 8192;
    static constexpr int kLongFrame = 4096;
    static constexpr int kShortFrame = 2048;
    static constexpr int kHarmonics = 11;
    static constexpr int kMaxOwnVoices = 16;

    // [message or loader] For audio at `rate` Hz.
    explicit SamplerInputFollower (double rate);
    ~SamplerInputFollower();
    SamplerInputFollower (const SamplerInputFollower&) = delete;
    SamplerInputFollower& operator= (const SamplerInputFollower&) = delete;

    // [audio] One block of mono input (at most 256 samples) and the block's note frame: the
    // follower's voice when it started or continued one, else null. The voice lives in the
    // follower until the next call.
    const DedoridFrame::Voice* Track (const float* samples, int count, const DedoridFrame* input) noexcept;

    // The three estimates of the last Track (MIDI notes; 0 when no candidate scored) and the
    // combined score of the first, for tests.
    int GetEstimateA() const noexcept { return estimateA; }
    int GetEstimateB() const noexcept { return estimateB; }
    int GetEstimateC() const noexcept { return estimateC; }

    // [any] The next id of the process-wide follower note counter.
    static int NextNoteId() noexcept;

private:
    // Score of candidate note `m` over a spectrum: the harmonics' peaks above the spectrum
    // half-way to the previous harmonic, times sqrt(f) / 10.
    double Score (const float* spectrum, int m) const noexcept;

    double sampleRate = 0.0;
    std::unique_ptr<STFT> longAnalyser;
    std::unique_ptr<STFT> shortAnalyser;
    std::array<float, kSpectrumSize> p {};
    std::array<float, kSpectrumSize> q {};
    std::array<float, kSpectrumSize> rootP {};
    DedoridFrame own; // the follower's voices (at most 16)
    float blockMs = 0.0f;
    int estimateA = 0;
    int estimateB = 0;
    int estimateC = 0;
};
