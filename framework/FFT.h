#pragma once

// The real FFT interface every spectral analysis goes through, its implementation PFFFT, and
// AlignedFloatArray, the 16-byte aligned float buffer in which inputs and outputs travel.
//
// Spectrum convention: X[k] = Σ x[n]·e^(−2πi·k·n/N), unnormalised, bins k = 0 .. N/2.
// Half-complex order (ForwardReal / InverseReal): element k holds Re X[k] for 0 ≤ k ≤ N/2,
// element N − k holds Im X[k] for 0 < k < N/2.

#include <cstddef>
#include <cstdint>
#include <memory>

// A float array whose first element is 16-byte aligned. Made with a count, it owns room for
// count + 16 floats and zeroes elements 0 .. count − 1. Move-only.
struct AlignedFloatArray
{
    std::uint32_t count = 0; // usable elements
    float* data = nullptr;   // first element, 16-byte aligned
    float* storage = nullptr; // the raw allocation (data is storage advanced by 0..12 bytes)
    bool owns = false;       // destroying the record releases storage

    AlignedFloatArray() = default;
    // [message] / [worker] Allocates; never on the audio thread.
    explicit AlignedFloatArray (int count);
    ~AlignedFloatArray();

    AlignedFloatArray (AlignedFloatArray&& other) noexcept;
    AlignedFloatArray& operator= (AlignedFloatArray&& other) noexcept;
    AlignedFloatArray (const AlignedFloatArray&) = delete;
    AlignedFloatArray& operator= (const AlignedFloatArray&) = delete;

    float& operator[] (std::size_t i) noexcept { return data[i]; }
    const float& operator[] (std::size_t i) const noexcept { return data[i]; }
};

// Real-input transform of a fixed length N. One object is used by one thread at a time (the
// work buffers are shared by all calls); none of the operations allocates or locks.
class FFT
{
public:
    virtual ~FFT();

    // [any] Transforms N floats (16-byte aligned) and, when magnitudes is not null, writes
    // magnitudes[k] = 2·|X[k]| for k = 0 .. count − 1 (count ≤ N/2; larger counts are cut to N/2).
    virtual void MagnitudeSpectrum (const float* input, float* magnitudes, int count) noexcept = 0;

    // [any] Transforms input (N floats); writes 2·|X[k]| when magnitudes is not null, and when
    // offsets is not null the sub-bin position of a spectral peak near each bin k, as an
    // offset in bins (the peak lies at k + offsets[k]); count ≤ N/2. offsets[0] is 0.
    virtual void AnalyzeSpectrum (const AlignedFloatArray& input, float* magnitudes, float* offsets,
                                  int count) noexcept = 0;

    // [any] Writes the spectrum of input (N floats) to output (N floats) in half-complex
    // order, scaled by 8192 / N.
    virtual void ForwardReal (const AlignedFloatArray& input, AlignedFloatArray& output) noexcept = 0;

    // [any] Reads an unscaled half-complex spectrum (N floats), writes the backward transform
    // times 1/N: the inverse of an unscaled spectrum of x is x.
    virtual void InverseReal (const AlignedFloatArray& input, AlignedFloatArray& output) noexcept = 0;

    std::uint32_t size = 0;     // transform length N
    std::uint32_t binCount = 0; // N / 2 + 1

protected:
    FFT() = default;
    FFT (const FFT&) = delete;
    FFT& operator= (const FFT&) = delete;
};

// The FFT implementation (single-precision FFTW underneath, with the same packing, sign and
// scaling as the interface promises).
class PFFFT final : public FFT
{
public:
    // [message] / [worker] Makes a transform of length size (a multiple of 32 whose only prime
    // factors are 2, 3 and 5; the system uses 512 .. 32768). Returns null for any other length.
    // The flag is accepted and has no effect. Plans are made under a process-wide lock.
    static std::unique_ptr<FFT> Create (int size, bool flag = false);

    ~PFFFT() override;

    void MagnitudeSpectrum (const float* input, float* magnitudes, int count) noexcept override;
    void AnalyzeSpectrum (const AlignedFloatArray& input, float* magnitudes, float* offsets,
                          int count) noexcept override;
    void ForwardReal (const AlignedFloatArray& input, AlignedFloatArray& output) noexcept override;
    void InverseReal (const AlignedFloatArray& input, AlignedFloatArray& output) noexcept override;

    // [any] Three-bin estimate of a peak's position relative to bin k of the half-complex
    // spectrum in work (1 ≤ k < N/2), bias-corrected for length N.
    float EstimatePeakOffset (int k) const noexcept;

    // [any] Whether a length is one PFFFT::Create accepts.
    static bool IsValidSize (int size) noexcept;

private:
    explicit PFFFT (int size);
    void transformForward (const float* input) noexcept;
    float binRe (int k) const noexcept;
    float binIm (int k) const noexcept;

    float* input = nullptr; // FFTW-aligned copy of the caller's input
    float* work = nullptr;  // FFTW-aligned transform output, reused by every call
    void* forwardPlan = nullptr;
    void* backwardPlan = nullptr;
    float peakCorrection = 1.0f; // tan(π/N)/(π/N) as float
};
