// The deep resynthesis and the pitch-synchronous tools, one 128-sample block at 44.1 kHz
// (2.902 ms of audio): "Braskel" with one and six voices on eight-channel input and with one
// voice on mono input, the impulse-train synth on a mono block, the analytic-signal filter
// over 128 samples and the pitch-period marker's Push of 128 samples. "rt_factor" is the
// block's duration over the time per block.

#include "bench/RealTimeFactor.h"
#include "framework/LoadData.h"
#include "modules/synth/DeepSawModule.h"
#include "modules/synth/HilbertFilter.h"
#include "modules/synth/ImpulseTrainModule.h"
#include "modules/synth/MonoPitchStepper.h"
#include "tests/SynthFilterFixture.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace deep_synth_bench
{
constexpr double kBlockMs = 128.0 * 1000.0 / 44100.0;

float Tone (double hz, long s)
{
    double x = 0.0;
    for (int n = 1; n <= 5; ++n)
        x += 0.3 / n * std::sin (2.0 * 3.141592653589793 * n * hz * (double) s / 44100.0);
    return (float) x;
}

// One mono block of the 110 Hz tone from `sample` on through the module; the sample count
// moves on.
DedoridFrame* RunMonoTone (tonvexa::test::SynthFilterFixture& f, long& sample)
{
    auto& mono = f.Mono();
    for (int i = 0; i < 128; ++i)
        mono.samples[i] = Tone (110.0, sample + i);
    sample += 128;
    return f.Run();
}

void Braskel (benchmark::State& state, int voices, bool hex)
{
    tonvexa::test::SynthFilterFixture f;
    auto& m = f.Make<DeepSawModule> (LoadData {});
    m.Prepare (0, 44100, 128);
    for (int v = 0; v < voices; ++v)
        f.script.Strike (v + 1, 40 + 5 * v, 100.0f, v, (float) (40 + 5 * v));
    long sample = 0;
    for (auto _ : state)
    {
        if (hex)
        {
            f.block.sampleCount = 128;
            auto* e = f.block.MakeEightChannel();
            for (int c = 0; c < 8; ++c)
                for (int i = 0; i < 128; ++i)
                    EightChannelSamples (*e, c)[i] = c < 6 ? Tone (MidiToHz (40 + 5 * c), sample + i) : 0.0f;
            sample += 128;
            benchmark::DoNotOptimize (f.Run());
        }
        else
            benchmark::DoNotOptimize (RunMonoTone (f, sample));
        benchmark::ClobberMemory();
        f.script.Next();
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}

void BM_BraskelOneVoiceHex (benchmark::State& state)
{
    Braskel (state, 1, true);
}
BENCHMARK (BM_BraskelOneVoiceHex);

void BM_BraskelSixVoicesHex (benchmark::State& state)
{
    Braskel (state, 6, true);
}
BENCHMARK (BM_BraskelSixVoicesHex);

void BM_BraskelOneVoiceMono (benchmark::State& state)
{
    Braskel (state, 1, false);
}
BENCHMARK (BM_BraskelOneVoiceMono);

void BM_ImpulseTrainMono (benchmark::State& state)
{
    tonvexa::test::SynthFilterFixture f;
    auto& m = f.Make<ImpulseTrainModule> (LoadData {});
    m.Prepare (0, 44100, 128);
    long sample = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (RunMonoTone (f, sample));
        benchmark::ClobberMemory();
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (BM_ImpulseTrainMono);

void BM_HilbertFilter128 (benchmark::State& state)
{
    HilbertFilter h (44100.0, 1, 2.0);
    long sample = 0;
    double sum = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < 128; ++i)
            sum += h.Process (Tone (110.0, sample + i), 0).imag();
        sample += 128;
        benchmark::DoNotOptimize (sum);
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (BM_HilbertFilter128);

void BM_PitchStepperPush128 (benchmark::State& state)
{
    // The free-range lags 15..599, as the deep saw and the impulse-train synth carry it; the
    // stepper starts again before its arrays run out.
    constexpr int kSamples = 100000;
    std::vector<float> x (kSamples);
    for (int i = 0; i < kSamples; ++i)
        x[(size_t) i] = Tone (110.0, i);
    MonoPitchStepper s (true, kSamples);
    for (auto _ : state)
    {
        if (s.Count() + 128 > kSamples)
        {
            state.PauseTiming();
            s.Reset();
            state.ResumeTiming();
        }
        s.Push (x.data(), 128, 401.0f);
        benchmark::ClobberMemory();
    }
    tonvexa::bench::SetRealTimeFactor (state, kBlockMs);
}
BENCHMARK (BM_PitchStepperPush128);
} // namespace deep_synth_bench
