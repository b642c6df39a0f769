// The string trackers' blocks: one 256-sample block of the one-string tracker (open note 40,
// a note sounding), and the audio-thread part of the base tracker on a 128-sample engine block
// (input gain, input level, the threaded base's rings and frame drain). The "rt_factor" counter
// is the block's real-time budget (256 or 128 samples at the rate: 5.805 or 2.902 ms at
// 44.1 kHz) over the time per block.

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/BaseTrackerModule.h"
#include "recognition/MonoTrackingModule.h"
#include "tests/HostApiFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace string_tracker_bench
{
// A decaying E2 (or any note): twelve harmonics at 1/k, each dying away a little faster.
std::vector<float> RingingNote (double note, int rate, double seconds)
{
    std::vector<float> out (static_cast<std::size_t> (seconds * rate), 0.0f);
    const double hz = 440.0 * std::pow (2.0, (note - 69.0) / 12.0);
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        double v = 0.0;
        for (int k = 1; k <= 12 && k * hz < rate / 2.0; ++k)
            v += std::sin (2.0 * std::numbers::pi * k * hz * t) * std::exp (-t * (0.5 + 0.2 * k)) / k;
        out[i] = static_cast<float> (0.3 * v);
    }
    return out;
}

void BM_MonoTrackingProcessAudio (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 3 };
    MonoTrackingModule tracker (api, 40, static_cast<float> (4.0 * rate / MidiToHz (40)));
    tracker.Prepare (0, rate, 128);
    const auto audio = RingingNote (40.0, rate, 2.0);
    DedoridAudioBlock block (256);
    auto* mono = block.MakeMono();
    block.sampleCount = 256;
    DedoridFrame incoming;
    incoming.blockMs = static_cast<float> (256000.0 / rate);
    std::size_t position = 0;
    auto next = [&] {
        // The first half second of the note, over and over after a warm-up.
        if (position + 256 > audio.size() / 4)
            position = static_cast<std::size_t> (rate) / 20 / 256 * 256;
        std::copy_n (audio.data() + position, 256, mono->samples);
        position += 256;
        return tracker.ProcessAudio (&block, &incoming);
    };
    for (int i = 0; i < 40; ++i)
        next();
    for (auto _ : state)
        benchmark::DoNotOptimize (next());
    tonvexa::bench::SetRealTimeFactor (state, 256000.0 / rate);
}
BENCHMARK (BM_MonoTrackingProcessAudio)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);

void BM_BaseTrackerProcessAudio (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    BaseTrackerModule tracker (30, api, 36, 91, true, {});
    tracker.SetParameterValue (2, 0.5f); // +10 dB: the gain is applied
    host.Live()[5] = host.Stored()[5];
    tracker.StartTracking (rate);
    const auto audio = RingingNote (55.0, rate, 1.0);
    DedoridAudioBlock block (128);
    auto* stereo = block.MakeStereo();
    block.sampleCount = 128;
    DedoridFrame result;
    result.Clear();
    std::size_t position = 0;
    int blocks = 0;
    char c = 0;
    for (auto _ : state)
    {
        // Off the clock: the next input (the gain acts in place), and the worker's share as a
        // prompt worker would do it: rings emptied, a frame queued every second block.
        state.PauseTiming();
        if (position + 128 > audio.size())
            position = 0;
        std::copy_n (audio.data() + position, 128, stereo->left);
        std::copy_n (audio.data() + position, 128, stereo->right);
        position += 128;
        float sink[256];
        while (tracker.inputRings[0].Read (sink, 256) > 0)
        {
        }
        if (++blocks % 2 == 0)
            tracker.frameQueue.Push (result);
        while (host.api->ReadLogByte (&c))
        {
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize (tracker.ProcessAudio (&block, nullptr));
    }
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / rate);
}
BENCHMARK (BM_BaseTrackerProcessAudio)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);
} // namespace string_tracker_bench
