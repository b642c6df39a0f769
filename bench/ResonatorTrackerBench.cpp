// The Hilbert frequency shifter on 128-sample blocks at 48 kHz (2.67 ms of audio per block):
// two recursive all-pass chains of 12 denominator coefficients per sample, one sine and one
// cosine per sample. Memory: three buffers of n doubles and two state rings of 13 doubles.

#include "bench/RealTimeFactor.h"
#include "framework/DedoridFrame.h"
#include "framework/ResonatorBank.h"
#include "modules/audio/amp/IirHilbert.h"
#include "modules/audio/amp/ResonatorPitchAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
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

// One tracker block as the unthreaded tracker runs it: 128 samples of a harmonic tone through
// the 384-band bank (three sub-resonators each), band magnitudes, lobes, pitch selection and
// the frame update. Memory: the bank (about 40 KB) and the analyzer's fixed tables.
void ResonatorTrackerBlock (benchmark::State& state)
{
    using namespace resonator_tracker;
    auto bank = std::make_unique<ResonatorBank384>();
    double frequencies[kBands], widths[kBands];
    for (int i = 0; i < kBands; ++i)
    {
        frequencies[i] = BandCentre (i);
        widths[i] = BandWidthValue (i, kRate, 0.25, 1000.0);
    }
    bank->bandwidthTable = widths;
    bank->Configure (frequencies, kBands, 3, (float) kRate);
    bank->bandwidthTable = nullptr;
    auto analyzer = std::make_unique<ResonatorPitchAnalyzer>();
    auto frame = std::make_unique<DedoridFrame>();
    frame->Clear();
    float samples[kBlock], magnitudes[kBands], display[256];
    std::complex<float> bands[kBands];
    long sample = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kBlock; ++i, ++sample)
        {
            double x = 0.0;
            for (int k = 1; k <= 6; ++k)
                x += 0.3 / k * std::sin (2.0 * 3.14159265358979323846 * 220.0 * k * (double) sample / kRate);
            samples[i] = (float) x;
        }
        bank->Update (samples, kBlock);
        bank->ReadBands (bands, kBands);
        for (int i = 0; i < kBands; ++i)
            magnitudes[i] = std::abs (bands[i]);
        analyzer->PrepareBlock (1.0, magnitudes);
        analyzer->FindPitches (display);
        analyzer->UpdateFrame (*frame, (int) kRate);
        benchmark::DoNotOptimize (frame.get());
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (ResonatorTrackerBlock);
} // namespace resonator_tracker_bench
