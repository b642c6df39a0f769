// The Hilbert frequency shifter on 128-sample blocks at 48 kHz (2.67 ms of audio per block):
// two recursive all-pass chains of 12 denominator coefficients per sample, one sine and one
// cosine per sample. Memory: three buffers of n doubles and two state rings of 13 doubles.

#include "bench/RealTimeFactor.h"
#include "modules/audio/amp/IirHilbert.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace resonator_tracker_bench
{
constexpr int kBlock = 128;
constexpr double kRate = 48000.0;
constexpr double kBlockMs = kBlock / kRate * 1000.0;

void FrequencyShiftBlock (benchmark::State& state)
{
    iir_hilbert::HilbertTransformer* h = iir_hilbert::init_hilbert (kBlock, kRate);
    std::vector<double> block (kBlock);
    long sample = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i, ++sample)
            block[(size_t) i] = std::sin (0.0577 * (double) sample) + 0.5 * std::sin (0.0191 * (double) sample);
        iir_hilbert::frequency_shift (h, block.data(), 37.0);
        benchmark::DoNotOptimize (block.data());
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
    iir_hilbert::free_hilbert (h);
}
BENCHMARK (FrequencyShiftBlock);
} // namespace resonator_tracker_bench
