// Per-hop and per-step costs of the shared frame and FFT types.

#include "framework/DedoridFrame.h"
#include "framework/FFT.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace frame_bench
{
// The recognizers' per-hop cost: magnitudes and peak offsets of one windowed block.
void AnalyzeSpectrum (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    auto fft = PFFFT::Create (n, false);
    AlignedFloatArray input (n);
    for (int i = 0; i < n; ++i)
        input[static_cast<std::size_t> (i)] = static_cast<float> (std::sin (2.0 * std::numbers::pi * 100.3 * i / n));
    const int count = n / 2 - 1;
    std::vector<float> magnitudes (static_cast<std::size_t> (count)), offsets (static_cast<std::size_t> (count));
    for (auto _ : state)
    {
        fft->AnalyzeSpectrum (input, magnitudes.data(), offsets.data(), count);
        benchmark::DoNotOptimize (magnitudes.data());
        benchmark::DoNotOptimize (offsets.data());
    }
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (AnalyzeSpectrum)->Arg (8192)->Arg (2048);

// A module taking its input frame into its member frame, once per slot and step.
void AssignFrame (benchmark::State& state)
{
    DedoridFrame source;
    for (int i = 0; i < 8; ++i)
    {
        source.AddVoice (TakeNoteId(), i % 6, 40 + 3 * i, 100.0f, 0);
        source.voices[i].PushValues (0.0f, 40.0f + 3 * i, 100.0f, 0.5f);
    }
    for (int i = 0; i < 4; ++i)
        source.controlChanges.push_back ({ static_cast<std::uint32_t> (i), 64 });
    DedoridFrame member;
    for (auto _ : state)
    {
        member = source;
        benchmark::DoNotOptimize (&member);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed (state.iterations() * static_cast<std::int64_t> (sizeof (DedoridFrame)));
}
BENCHMARK (AssignFrame);
} // namespace frame_bench
