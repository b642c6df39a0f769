#pragma once

// A bank of ringing resonators that shows whether the thread running it flushes denormal
// numbers. Each step runs one 128-sample block: a plucked note first, then silence. After
// the note the bank's states decay through the denormal range, and without flush-to-zero they
// can stay there (tiny denormals round like fixed-point numbers, which keeps a silent
// resonator cycling); every block that meets them runs many times slower. The probe checks
// the states' bits after every step, because with denormals-are-zero set a comparison would
// take a denormal for 0.

#include "framework/ResonatorBank.h"
#include "tests/PluckedString.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace tonvexa::test
{
class DenormalProbe
{
public:
    static constexpr int kBlock = 128;
    static constexpr int kRate = 48000;
    // One second: the note's 0.3 s, then silence, which takes the states to the denormal range
    // after about 0.15 s and keeps them there for at least ten blocks.
    static constexpr int kSteps = kRate / kBlock;

    DenormalProbe() : pluck (RenderPluckedStrings ({ { 0.0, 69.0, 0.2, 0.5f } }, kRate, 0.3))
    {
        // Eight bands 200 Hz apart, each 200 Hz wide: a pole radius of about 0.987.
        double frequencies[8];
        for (int i = 0; i < 8; ++i)
            frequencies[i] = 400.0 + 200.0 * i;
        bank->Configure (frequencies, 8, 3, (float) kRate);
    }

    // [the thread under test] Runs the next block; false once every step has run.
    bool Step() noexcept
    {
        const int step = steps.load (std::memory_order_relaxed);
        if (step >= kSteps)
            return false;
        float block[kBlock] {};
        const size_t from = (size_t) step * kBlock;
        if (from < pluck.size())
            std::copy_n (pluck.data() + from, std::min<size_t> (kBlock, pluck.size() - from), block);
        bank->Update (block, kBlock);
        if (HasDenormalState())
            denormalSteps.fetch_add (1, std::memory_order_relaxed);
        // release: the counts are complete when a reader sees the step.
        steps.store (step + 1, std::memory_order_release);
        return step + 1 < kSteps;
    }

    int StepsTaken() const noexcept { return steps.load (std::memory_order_acquire); }
    int DenormalSteps() const noexcept { return denormalSteps.load (std::memory_order_relaxed); }

    static bool IsDenormal (float value) noexcept
    {
        std::uint32_t bits;
        std::memcpy (&bits, &value, sizeof (bits));
        return (bits & 0x7f800000u) == 0 && (bits & 0x007fffffu) != 0;
    }

private:
    bool HasDenormalState() const noexcept
    {
        for (const auto& group : bank->states)
            for (const auto& slot : group.slot)
                for (int lane = 0; lane < 4; ++lane)
                    if (IsDenormal (slot.re[lane]) || IsDenormal (slot.im[lane]))
                        return true;
        return false;
    }

    std::unique_ptr<ResonatorBank256> bank = std::make_unique<ResonatorBank256>();
    const std::vector<float> pluck;
    std::atomic<int> steps { 0 };
    std::atomic<int> denormalSteps { 0 };
};
} // namespace tonvexa::test
