// One analysis hop of each second-generation recognizer on guitar-like audio, with the
// real-time factor against the hop's duration (5.805 ms at 44.1 kHz, 5.333 ms at 48 kHz).

#include "framework/DedoridFrame.h"
#include "livetracks/StringTuning.h"
#include "recognition/GuitarMonoRecognitionProcessor.h"
#include "recognition/GuitarRecognitionProcessor7.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace recognizer_bench
{
// Decaying harmonic sums struck together at 0.1 s, scaled as the tracker module scales its input.
std::vector<float> Strike(const std::vector<int>& notes, int rate, double seconds)
{
    std::vector<float> out(static_cast<std::size_t>(seconds * rate), 0.0f);
    for (int note : notes)
    {
        const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
        for (std::size_t i = static_cast<std::size_t>(0.1 * rate); i < out.size(); ++i)
        {
            const double t = static_cast<double>(i) / rate - 0.1;
            double v = 0.0;
            for (int k = 1; k <= 15 && k * hz < rate / 2.0; ++k)
                v += std::sin(2.0 * std::numbers::pi * k * hz * t) * std::exp(-t * (1.0 + 0.3 * k)) / k;
            out[i] += static_cast<float>(0.05 * v);
        }
    }
    return out;
}

// Feeds 256-sample blocks; each iteration runs blocks until one hop was analysed. The audio
// loops over its ringing part, after a warm-up of 0.4 s.
void RunHops(benchmark::State& state, RecognitionProcessor& recognizer, const std::vector<float>& audio, int rate)
{
    DedoridFrame frame;
    RecognitionInfo info;
    const std::size_t loopStart = static_cast<std::size_t>(0.15 * rate) / 256 * 256;
    std::size_t position = 0;
    auto next = [&]() {
        if (position + 256 > audio.size())
            position = loopStart;
        const float* block = audio.data() + position;
        position += 256;
        return recognizer.Process(block, 256, 0, frame, info);
    };
    while (position < static_cast<std::size_t>(0.4 * rate))
        next();
    for (auto _ : state)
    {
        while (!next())
        {
        }
        benchmark::DoNotOptimize(frame.voiceCount);
    }
    const double hopSeconds = 256.0 / rate;
    // Hop duration over the time one hop takes: how many times faster than real time.
    state.counters["realtime_x"] = benchmark::Counter(hopSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["voices"] = frame.voiceCount;
}

void MonoPluck(benchmark::State& state)
{
    const int rate = static_cast<int>(state.range(0));
    const auto audio = Strike({55}, rate, 2.0);
    GuitarMonoRecognitionProcessor mono(0, rate);
    mono.SetTrackingMode(2, 2);
    RunHops(state, mono, audio, rate);
}

void PolyChord(benchmark::State& state, std::vector<int> notes)
{
    const int rate = static_cast<int>(state.range(0));
    const auto audio = Strike(notes, rate, 2.0);
    GuitarRecognitionProcessor7 poly(StringTuning(), rate);
    poly.SetTrackingMode(0, 0);
    RunHops(state, poly, audio, rate);
    state.counters["hypotheses"] = poly.GetFilter().List().count;
}

void PolyTriad(benchmark::State& state)
{
    PolyChord(state, {48, 52, 55});
}

void PolyOpenE(benchmark::State& state)
{
    PolyChord(state, {40, 47, 52, 56, 59, 64});
}
} // namespace recognizer_bench

BENCHMARK(recognizer_bench::MonoPluck)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(recognizer_bench::PolyTriad)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);
BENCHMARK(recognizer_bench::PolyOpenE)->Arg(44100)->Arg(48000)->Unit(benchmark::kMicrosecond);
