/*
 * Convolves a stream with an impulse response cut into blocks, giving the output for each input
 * sample within the same Process call. Init stores one spectrum per block. Process gathers input
 * into a segment, keeps the spectra of recent segments in a ring, and sums their products with the
 * stored spectra before an inverse transform; the second half of a finished segment's result is
 * added to the next one. Ring, overlap and position carry over between calls, so one object serves
 * one stream until Reset.
 */
#include "modules/audio/convolution/PartitionedConvolver.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstring>

PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

bool PartitionedConvolver::Init (std::size_t requestedBlockSize, const float* ir, std::size_t length)
{
    blockSize = kMinimumBlockSize;
    while (blockSize < requestedBlockSize)
        blockSize *= 2;
    bins = blockSize + 1;
    // Rounded up: 1000 samples in blocks of 256 make 4 partitions, the last with 232 samples. A
    // null or empty response makes none, and Process then writes silence.
    partitions = ir != nullptr ? (length + blockSize - 1) / blockSize : 0;
    current = 0;
    fill = 0;
    irSpectra.clear();
    inputSpectra.clear();
    if (partitions == 0)
        return true;

    const std::size_t n = 2 * blockSize;
    fft = PFFFT::Create ((int) n);
    if (fft == nullptr)
    {
        // Makes Process write silence instead of using the null transform.
        partitions = 0;
        return false;
    }
    irSpectra.assign (partitions * 2 * bins, 0.0f);
    inputSpectra.assign (partitions * 2 * bins, 0.0f);
    olderSum.assign (2 * bins, 0.0f);
    sum.assign (2 * bins, 0.0f);
    overlap.assign (blockSize, 0.0f);
    segment = AlignedFloatArray ((int) n);
    packed = AlignedFloatArray ((int) n);
    result = AlignedFloatArray ((int) n);

    // The forward transform scales by s = 8192 / n and the inverse by 1 / n; an input spectrum
    // (scaled by s) times an impulse response spectrum scaled by 1 / s² then inverts to the
    // plain convolution.
    const float s = (float) (8192.0 / (double) n);
    // With n = 512, s is 16 and this is 1/256: the stored spectrum ends at 1/16 of its unscaled
    // size, which cancels the input's factor of 16.
    const float irScale = 1.0f / (s * s);
    for (std::size_t p = 0; p < partitions; ++p)
    {
        const std::size_t start = p * blockSize;
        const std::size_t count = std::min (blockSize, length - start);
        std::fill (segment.data, segment.data + n, 0.0f);
        std::memcpy (segment.data, ir + start, count * sizeof (float));
        fft->ForwardReal (segment, packed);
        for (std::size_t i = 0; i < n; ++i)
            packed[i] *= irScale;
        Unpack (packed, IrSpectrum (p));
    }
    // Process gathers input in this buffer, so the last partition's samples must not stay in it.
    std::fill (segment.data, segment.data + n, 0.0f);
    return true;
}

void PartitionedConvolver::Reset() noexcept
{
    std::fill (inputSpectra.begin(), inputSpectra.end(), 0.0f);
    std::fill (overlap.begin(), overlap.end(), 0.0f);
    if (segment.data != nullptr)
        std::fill (segment.data, segment.data + 2 * blockSize, 0.0f);
    // olderSum needs no clearing: with `fill` at 0 the next Process builds it anew.
    current = 0;
    fill = 0;
}

void PartitionedConvolver::Unpack (const AlignedFloatArray& half, float* split) const noexcept
{
    const std::size_t n = 2 * blockSize;
    float* re = split;
    float* im = split + bins;
    // Bins 0 and blockSize are purely real; for the others the packed form holds the real part of
    // bin k at k and the imaginary part at n − k.
    re[0] = half[0];
    im[0] = 0.0f;
    re[blockSize] = half[blockSize];
    im[blockSize] = 0.0f;
    for (std::size_t k = 1; k < blockSize; ++k)
    {
        re[k] = half[k];
        im[k] = half[n - k];
    }
}

void PartitionedConvolver::Pack (const float* split, AlignedFloatArray& half) const noexcept
{
    const std::size_t n = 2 * blockSize;
    const float* re = split;
    const float* im = split + bins;
    half[0] = re[0];
    half[blockSize] = re[blockSize];
    for (std::size_t k = 1; k < blockSize; ++k)
    {
        half[k] = re[k];
        half[n - k] = im[k];
    }
}

void PartitionedConvolver::MultiplyAdd (const float* a, const float* b, float* acc) const noexcept
{
    // Split real and imaginary parts, so each of the four products is one vector operation.
    using Vector = juce::FloatVectorOperations;
    const int n = (int) bins;
    const float* ar = a;
    const float* ai = a + bins;
    const float* br = b;
    const float* bi = b + bins;
    float* cr = acc;
    float* ci = acc + bins;
    Vector::addWithMultiply (cr, ar, br, n);
    Vector::subtractWithMultiply (cr, ai, bi, n);
    Vector::addWithMultiply (ci, ar, bi, n);
    Vector::addWithMultiply (ci, ai, br, n);
}

void PartitionedConvolver::Process (const float* input, float* output, std::size_t count) noexcept
{
    if (partitions == 0)
    {
        std::fill (output, output + count, 0.0f);
        return;
    }
    std::size_t done = 0;
    while (done < count)
    {
        // Stops at the segment's end: with blocks of 256 and `fill` at 200, 100 samples are taken
        // as 56 and then 44.
        const std::size_t take = std::min (count - done, blockSize - fill);
        std::memcpy (segment.data + fill, input + done, take * sizeof (float));
        // Transforms the whole segment again, with zeros where input has yet to come; later
        // samples do not affect earlier output, so what was already written stays right.
        fft->ForwardReal (segment, packed);
        float* newest = InputSpectrum (current);
        Unpack (packed, newest);

        // The older segments do not change within a segment: their sum is made once, when
        // the segment begins.
        if (fill == 0)
        {
            std::fill (olderSum.begin(), olderSum.end(), 0.0f);
            // Slot current + p holds the segment p steps back, matched with partition p. Partition
            // 0 is added below, because the newest spectrum changes as the segment fills.
            for (std::size_t p = 1; p < partitions; ++p)
                MultiplyAdd (InputSpectrum ((current + p) % partitions), IrSpectrum (p), olderSum.data());
        }
        std::copy (olderSum.begin(), olderSum.end(), sum.begin());
        MultiplyAdd (newest, IrSpectrum (0), sum.data());
        Pack (sum.data(), packed);
        fft->InverseReal (packed, result);

        for (std::size_t i = 0; i < take; ++i)
            output[done + i] = result[fill + i] + overlap[fill + i];
        fill += take;
        done += take;

        if (fill == blockSize)
        {
            // The segment is complete: its second half overlaps the next segment, and the ring
            // moves on (the slot that becomes newest held the oldest segment).
            std::memcpy (overlap.data(), result.data + blockSize, blockSize * sizeof (float));
            std::fill (segment.data, segment.data + blockSize, 0.0f);
            fill = 0;
            // Steps backwards, with 4 partitions 0, 3, 2, 1, so the segment just finished is found
            // at current + 1.
            current = (current + partitions - 1) % partitions;
        }
    }
}
