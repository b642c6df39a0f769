// One 128-sample block of the 3.2 analysis core with a note sounding, and the real-time factor
// against the block's duration (2.902 ms at 44.1 kHz, 2.667 ms at 48 kHz). The hexaphonic flash
// tracker runs six cores per block, one per string: that load is its own case.

#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "recognition/Tonvexa32Core.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace tonvexa32_bench
{
constexpr int kBlock = 128;

// A steady blown note: harmonic k at 1/k (20 below 10 kHz), 5 Hz vibrato of ±15 cents.
std::vector<float> Tone (int note, int rate, double seconds)
{
    std::vector<float> out (static_cast<std::size_t> (seconds * rate));
    const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
    double phase = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        phase += 2.0 * std::numbers::pi * hz * std::pow (2.0, 0.15 / 12.0 * std::sin (2.0 * std::numbers::pi * 5.0 * t)) / rate;
        double v = 0.0;
        for (int k = 1; k <= 20 && k * hz < 10000.0; ++k)
            v += std::sin (k * phase) / k;
        out[i] = static_cast<float> (0.1 * v);
    }
    return out;
}

struct Voice
{
    std::unique_ptr<Tonvexa32Core> core;
    std::vector<float> audio;
    std::size_t position = 0;
};

// Each iteration analyses one block on every core; the audio loops after its first second.
void RunBlocks (benchmark::State& state, std::vector<Voice>& voices, int rate)
{
    MonoBuffer block;
    block.sampleCount = kBlock;
    const auto loopStart = static_cast<std::size_t> (rate);
    auto step = [&] {
        int sounding = 0;
        for (auto& v : voices)
        {
            if (v.position + kBlock > v.audio.size())
                v.position = loopStart;
            std::copy_n (v.audio.begin() + static_cast<long> (v.position), kBlock, block.samples);
            v.position += kBlock;
            sounding += v.core->Process (block)->voiceCount;
        }
        return sounding;
    };
    for (int b = 0; b < rate / kBlock; ++b) // a second of warm-up: every frame full, notes found
        step();
    int sounding = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (sounding = step());
    const double blockSeconds = static_cast<double> (kBlock) / rate;
    // Block duration over the time one block takes: how many times faster than real time.
    state.counters["realtime_x"] = benchmark::Counter (blockSeconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["voices"] = sounding;
}

// Arguments: lowest note (40: 4096-point transforms, 28: 8192), sample rate. An octave above
// the lowest note sounds, as the wind tracker's core hears it.
void BM_Tonvexa32Process (benchmark::State& state)
{
    const int lowest = static_cast<int> (state.range (0));
    const int rate = static_cast<int> (state.range (1));
    MotherModuleAPI api (nullptr, "Tonvexa 3", static_cast<int> (juce::AudioProcessor::wrapperType_Standalone));
    std::vector<Voice> voices (1);
    voices[0].core = std::make_unique<Tonvexa32Core> (api, 77.78174591064453f);
    voices[0].core->SetSampleRate (rate);
    voices[0].core->SetLowestNote (lowest, 0.0f);
    voices[0].audio = Tone (lowest + 12, rate, 3.0);
    RunBlocks (state, voices, rate);
    state.counters["fft"] = voices[0].core->fftSize;
}
BENCHMARK (BM_Tonvexa32Process)
    ->Args ({ 40, 44100 })
    ->Args ({ 40, 48000 })
    ->Args ({ 28, 44100 })
    ->Args ({ 28, 48000 })
    ->Unit (benchmark::kMicrosecond);

// Six cores per block, one per string of a standard guitar, each built for its open note as the
// hexaphonic flash tracker builds them, each hearing its fifth fret. Argument: sample rate.
void BM_Tonvexa32ProcessSixStrings (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    MotherModuleAPI api (nullptr, "Tonvexa 3", static_cast<int> (juce::AudioProcessor::wrapperType_Standalone));
    std::vector<Voice> voices (6);
    const int open[6] = { 40, 45, 50, 55, 59, 64 };
    for (int s = 0; s < 6; ++s)
    {
        auto& core = voices[static_cast<std::size_t> (s)].core;
        core = std::make_unique<Tonvexa32Core> (api, static_cast<float> (MidiToHz (open[s] - 0.5)));
        core->maxCandidates = 3;
        core->SetSampleRate (rate);
        core->strengthScale = 0.5f;
        core->SetLowestNote (open[s], 0.0f);
        voices[static_cast<std::size_t> (s)].audio = Tone (open[s] + 5, rate, 3.0);
    }
    RunBlocks (state, voices, rate);
}
BENCHMARK (BM_Tonvexa32ProcessSixStrings)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);
} // namespace tonvexa32_bench
