#pragma once

#include <juce_core/juce_core.h>

// A single-producer single-consumer FIFO of up to 8192 float samples (a framework FIFO of 8193
// places over a fixed array). Writes and reads copy through the FIFO's two regions; the
// positions are atomics, so one thread may write while one other thread reads, without
// waiting and without allocation. Lives inside its owner (32 KB). The samples are left
// unset: the FIFO hands out only places it was written, so zeroing them first would only cost
// the owner's construction (and touch 32 KB it may never use).
class SampleRing
{
public:
    static constexpr int kSize = 8193; // one place always stays free

    SampleRing() = default;
    SampleRing (const SampleRing&) = delete;
    SampleRing& operator= (const SampleRing&) = delete;

    // [producer] Writes as many of the count samples as fit; answers how many.
    int Write (const float* source, int count) noexcept;
    // [producer] Writes count zeros as far as they fit; answers how many.
    int WriteSilence (int count) noexcept;
    // [consumer] Reads up to count samples, oldest first; answers how many.
    int Read (float* target, int count) noexcept;

    // [any] Samples waiting / room left.
    int GetNumReady() const noexcept { return fifo.getNumReady(); }
    int GetFreeSpace() const noexcept { return fifo.getFreeSpace(); }

private:
    juce::AbstractFifo fifo { kSize };
    float samples[kSize];
};
