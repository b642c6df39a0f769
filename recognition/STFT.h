#pragma once

#include "framework/FFT.h"

#include <cstdint>
#include <memory>

// Short-time Fourier transform of one analysis stream: keeps the most recent L samples (the
// frame, oldest first), multiplies them by an analysis window of one of 17 kinds, zero-pads
// them to an FFT of size N ≥ L and returns magnitudes 2·|X[k]| (and optionally sub-bin peak
// offsets) through the FFT interface.
//
// Window kinds: 0 rectangle, 1 Hann rise with flat top, 2 Hamming, 3 Hann, 4 Hann (second
// form), 5 Blackman, 6 stretched four-term Blackman-Harris, 7 Gaussian, 8 Welch, 9 Hann rise
// with Welch fall, 10 triangle, 11 Kaiser β = 8, 12 Tukey (quarter tapers), 14 flat top,
// 15 two-sided exponential, 16 asymmetric low-delay window; 13 and 17 upwards are all zero.
//
// Threads: an STFT belongs to the one thread that runs its analysis and has no lock. All
// memory (and the FFT plan) is made by the constructor, so construct it off the audio thread;
// Push, both transforms and FrameRms allocate nothing.
class STFT
{
public:
    // [message] / [worker] frameLength L ≤ fftSize N; N must be a length PFFFT accepts.
    // The flag is handed to PFFFT::Create and has no effect.
    STFT (std::uint32_t frameLength, std::uint32_t fftSize, std::uint32_t windowKind, bool flag = false);
    virtual ~STFT();

    STFT (const STFT&) = delete;
    STFT& operator= (const STFT&) = delete;

    // [worker] Root mean square of the frame as pushed (no window); 0 when L = 0.
    virtual float FrameRms() const noexcept;

    // [worker] Slides count new samples, each times gain, into the end of the frame. A block
    // longer than the frame is ignored (the frame stays as it was).
    virtual void Push (const float* samples, std::uint32_t count, float gain) noexcept;

    // [worker] Zero-phase transform: the windowed second half of the frame goes to the start
    // of the FFT input and the first half to its end, so the window's centre sits at time 0.
    // Kind 0 copies the frame unwindowed to the start instead. Either output may be null.
    // count ≤ N/2.
    virtual void Transform (float* magnitudes, float* offsets, int count) noexcept;

    // [worker] The frame times the window at the start of a zero-padded FFT input; writes
    // count magnitudes (count ≤ N/2). The operation every analysis calls once per hop.
    virtual void TransformWindowed (float* magnitudes, int count) noexcept;

    // [any] A new window of the given kind and length (formulas in the class comment; length 1
    // gives 1.0 for every kind that has a formula). Allocates.
    static std::unique_ptr<AlignedFloatArray> MakeWindow (std::uint32_t kind, std::uint32_t length);

    std::uint32_t GetFrameLength() const noexcept { return frameLength; }
    std::uint32_t GetFftSize() const noexcept { return fftSize; }
    std::uint32_t GetWindowKind() const noexcept { return windowKind; }
    const float* GetFrame() const noexcept { return frame->data + frameStart; }
    const float* GetWindow() const noexcept { return window->data; }
    // [worker] The FFT input of the last transform (N floats).
    const float* GetFftInput() const noexcept { return fftInput->data; }

private:
    std::uint32_t windowKind = 0;
    std::uint32_t frameLength = 0;
    std::uint32_t fftSize = 0;
    std::unique_ptr<FFT> fft;
    std::unique_ptr<AlignedFloatArray> window;
    std::unique_ptr<AlignedFloatArray> fftInput;
    // The frame is kept twice over, in 2·L floats: sample i of the stream sits at i mod L and at
    // L + i mod L, so the L samples from frameStart on are the frame, oldest first, without
    // moving the frame along on every push.
    std::unique_ptr<AlignedFloatArray> frame;
    std::uint32_t frameStart = 0;
    // fftInput holds zeros from this index on (the transforms only read it, and it starts
    // zeroed): a windowed transform clears no more of the padding than it must.
    std::uint32_t zeroFrom = 0;
};

// [any] A new Kaiser window of the given length: I0(β·sqrt(1 − x²)) / I0(β) with x running from
// −1 to 1, I0 summed as a power series until the next term is at most 1e-6 of the sum.
// Allocates.
std::unique_ptr<AlignedFloatArray> MakeKaiserWindow (double beta, std::uint32_t length);
