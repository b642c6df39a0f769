// The bass tracker's tracking block with the dyad E1 + B1 of the plucked-string generator
// sounding: BM_Level1ProcessBlock is one 128-sample block of the two 384-band resonator banks
// (the analysis core's ProcessBlock alone); BM_Level1TrackBlock128 the tracker's whole block
// (banks, band saliences, candidates and the note frame). The "rt_factor" counter is the block's
// real-time budget (2.902 ms at 44.1 kHz, 2.667 ms at 48 kHz) over the time per block.

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/Quellor3Module.h"
#include "tests/HostApiFixture.h"
#include "tests/PluckedString.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quellor_bench
{
// A "Quellor 3" tracker whose block is driven by hand, fed the sounding part of the dyad (from
// 0.2 s to 1.4 s) over and over.
struct DyadTracker
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    Quellor3Module tracker { api, nullptr, LoadData {} };
    std::vector<float> audio;
    DedoridAudioBlock block { 128 };
    MonoBuffer* mono = block.MakeMono();
    std::size_t position = 0;
    std::size_t first = 0;

    explicit DyadTracker (int rate)
    {
        audio = tonvexa::test::RenderPluckedStrings ({ { 0.05, 28.0, 1.5, 0.5f }, { 0.05, 35.0, 1.5, 0.4f } }, rate, 1.4);
        first = static_cast<std::size_t> (0.2 * rate) / 128 * 128;
        block.sampleCount = 128;
        tracker.StartTracking (rate);
        for (int i = 0; i < 100; ++i)
            tracker.TrackBlock128 (Next());
    }

    DedoridAudioBlock* Next()
    {
        if (position + 128 > audio.size())
            position = first;
        std::copy_n (audio.data() + position, 128, mono->samples);
        position += 128;
        return &block;
    }
};

void BM_Level1ProcessBlock (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    DyadTracker t (rate);
    float level = 0.0f, score = 0.0f;
    for (auto _ : state)
    {
        const auto* block = t.Next();
        t.tracker.core.ProcessBlock (block->mono->samples, 128, level, score);
        benchmark::DoNotOptimize (score);
    }
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / rate);
}
BENCHMARK (BM_Level1ProcessBlock)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);

void BM_Level1TrackBlock128 (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    DyadTracker t (rate);
    int voices = 0;
    for (auto _ : state)
        if (const auto* frame = t.tracker.TrackBlock128 (t.Next()))
            voices = frame->voiceCount;
    state.counters["voices"] = voices;
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / rate);
}
BENCHMARK (BM_Level1TrackBlock128)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);
} // namespace quellor_bench
