#pragma once

// Uniformly partitioned FFT convolution without latency. The impulse response is cut into
// partitions of B samples, each kept as the spectrum of a 2B-point transform; the input is
// cut into segments of B samples whose spectra wait in a ring. Every call transforms the
// current (possibly still partial) segment again, so each output sample leaves in the call that
// brought its input sample: calls of exactly B samples cost one forward and one inverse
// transform, plus one multiply-add per partition when a new segment begins.
//
// Threads: Init allocates and plans (never on the audio thread); Process and Reset allocate
// nothing and belong to one thread at a time.

#include "framework/FFT.h"

#include <cstddef>
#include <memory>
#include <vector>

class PartitionedConvolver
{
public:
    // The smallest partition (the FFT needs at least 32 points).
    static constexpr std::size_t kMinimumBlockSize = 16;

    PartitionedConvolver();
    ~PartitionedConvolver();
    PartitionedConvolver (const PartitionedConvolver&) = delete;
    PartitionedConvolver& operator= (const PartitionedConvolver&) = delete;

    // [message, worker] Prepares partitions of blockSize samples (a power of two, raised to
    // kMinimumBlockSize) over `length` samples of `ir`, which may be 0: the convolver then
    // outputs silence. False when the transform cannot be made; the convolver is then empty.
    bool Init (std::size_t blockSize, const float* ir, std::size_t length);

    // [audio] Convolves `count` input samples into `output` (which must not overlap `input`).
    void Process (const float* input, float* output, std::size_t count) noexcept;

    // [audio] Forgets all input so far.
    void Reset() noexcept;

    std::size_t GetBlockSize() const noexcept { return blockSize; }
    std::size_t GetPartitionCount() const noexcept { return partitions; }

private:
    // Split spectra: real parts of bins 0..B, then imaginary parts of bins 0..B.
    float* IrSpectrum (std::size_t partition) noexcept { return irSpectra.data() + partition * 2 * bins; }
    float* InputSpectrum (std::size_t segment) noexcept { return inputSpectra.data() + segment * 2 * bins; }
    void Unpack (const AlignedFloatArray& packed, float* split) const noexcept;
    void Pack (const float* split, AlignedFloatArray& packed) const noexcept;
    // acc += a × b over split spectra.
    void MultiplyAdd (const float* a, const float* b, float* acc) const noexcept;

    std::size_t blockSize = 0;  // B
    std::size_t bins = 0;       // B + 1
    std::size_t partitions = 0; // P
    std::size_t current = 0;    // ring index of the newest input segment
    std::size_t fill = 0;       // samples of the current segment so far
    std::unique_ptr<FFT> fft;   // 2B points
    std::vector<float> irSpectra;    // P split spectra
    std::vector<float> inputSpectra; // P split spectra (ring)
    std::vector<float> olderSum;     // the older segments' products, once per segment
    std::vector<float> sum;          // olderSum plus the current segment's product
    std::vector<float> overlap;      // B samples the previous segment leaves for this one
    AlignedFloatArray segment;       // current input segment, zero-padded to 2B
    AlignedFloatArray packed;        // half-complex spectrum for the transforms
    AlignedFloatArray result;        // inverse transform
};
