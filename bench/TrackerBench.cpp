// One 256-sample block of the main guitar tracker in each tracking model on a three-note chord,
// and its two refinement stages alone (the multi-resolution spectrum and the highway tracker
// with three voices). The block's real-time budget is 5.805 ms at 44.1 kHz (5.333 ms at 48 kHz);
// the "rt_factor" counter is budget / time per block.

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "app/MotherModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/DFTModule.h"
#include "recognition/HighwayTrackerModule.h"
#include "tests/HostApiFixture.h"
#include "tests/TrackerFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace tracker_bench
{
// The host API over a real engine and player 0, without a controller.
using Host = tonvexa::test::HostApiFixture;

// G2, B2 and D3 struck together: decaying harmonic sums at guitar input level.
std::vector<float> Chord (int rate, double seconds)
{
    std::vector<float> out (static_cast<std::size_t> (seconds * rate), 0.0f);
    for (int note : { 43, 47, 50 })
    {
        const double hz = 440.0 * std::pow (2.0, (note - 69) / 12.0);
        for (std::size_t i = 0; i < out.size(); ++i)
        {
            const double t = static_cast<double> (i) / rate;
            double v = 0.0;
            for (int k = 1; k <= 12 && k * hz < rate / 2.0; ++k)
                v += std::sin (2.0 * std::numbers::pi * k * hz * t) * std::exp (-t * (0.5 + 0.2 * k)) / k;
            out[i] += static_cast<float> (0.3 * v);
        }
    }
    return out;
}

// The tracking pass, looping over the ringing part of the chord after a warm-up.
void TrackBlock256 (benchmark::State& state)
{
    const int model = static_cast<int> (state.range (0));
    const int rate = static_cast<int> (state.range (1));
    tonvexa::test::TrackerFixture tracker;
    tracker.SetModel ((model - 1) / 2.0f);
    tracker.module->StartTracking (rate);
    const auto audio = Chord (rate, 3.0);
    std::size_t position = 0;
    auto next = [&] {
        if (position + 256 > audio.size())
            position = static_cast<std::size_t> (rate) / 256 * 256;
        const float* samples = audio.data() + position;
        position += 256;
        return tracker.Track (samples);
    };
    for (int i = 0; i < 100; ++i)
        next();
    for (auto _ : state)
        benchmark::DoNotOptimize (next());
    tonvexa::bench::SetRealTimeFactor (state, 256000.0 / rate);
}
BENCHMARK (TrackBlock256)->ArgsProduct ({ { 1, 2, 3 }, { 44100, 48000 } })->Unit (benchmark::kMicrosecond);

void DFTModuleProcessAudio (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    Host host;
    SecretModuleAPI slotApi (*host.api, 3);
    DFTModule dft (slotApi);
    dft.Prepare (1, rate, 256);
    const auto audio = Chord (rate, 1.0);
    DedoridAudioBlock block (256);
    block.MakeMono();
    std::size_t position = 0;
    for (auto _ : state)
    {
        if (position + 256 > audio.size())
            position = 0;
        std::copy (audio.begin() + static_cast<long> (position), audio.begin() + static_cast<long> (position) + 256,
                   block.mono->samples);
        position += 256;
        benchmark::DoNotOptimize (dft.ProcessAudio (&block, nullptr));
    }
    tonvexa::bench::SetRealTimeFactor (state, 256000.0 / rate);
}
BENCHMARK (DFTModuleProcessAudio)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);

// The highway block alone on fixed spectra of the chord, with its three voices sounding.
void HighwayTrackerProcessAudio (benchmark::State& state)
{
    const int rate = 44100;
    Host host;
    SecretModuleAPI slotApi (*host.api, 3);
    DFTModule dft (slotApi);
    dft.Prepare (1, rate, 256);
    HighwayTrackerModule highway (slotApi, &dft, 6);
    highway.Prepare (1, rate, 256);
    const auto audio = Chord (rate, 1.0);
    DedoridAudioBlock block (256);
    block.MakeMono();
    for (std::size_t position = 0; position + 256 <= static_cast<std::size_t> (0.5 * rate); position += 256)
    {
        std::copy (audio.begin() + static_cast<long> (position), audio.begin() + static_cast<long> (position) + 256,
                   block.mono->samples);
        dft.ProcessAudio (&block, nullptr);
    }
    DedoridFrame incoming;
    incoming.Clear();
    int id = 1;
    for (int note : { 43, 47, 50 })
    {
        auto& v = incoming.voices[incoming.voiceCount++];
        v.Start (id++, note, static_cast<float> (note), 50.0f, 0.5f, 0, -1);
    }
    DedoridAudioBlock empty (256);
    for (int i = 0; i < 30; ++i)
        highway.ProcessAudio (&empty, &incoming);
    for (auto& v : incoming.voices)
        v.age = 20; // no more onsets: the block continues, drops and replaces
    for (auto _ : state)
        benchmark::DoNotOptimize (highway.ProcessAudio (&empty, &incoming));
    state.counters["voices"] = highway.outputFrame.voiceCount;
    tonvexa::bench::SetRealTimeFactor (state, 256000.0 / rate);
}
BENCHMARK (HighwayTrackerProcessAudio)->Unit (benchmark::kMicrosecond);
} // namespace tracker_bench
