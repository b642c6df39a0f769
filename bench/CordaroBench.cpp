// The bowed-string tracker's worker block, with the double stop G3 + D4 of the bowed-string
// generator sounding: BM_FinalTracker3Block is one 256-sample block of the spectrum module and
// then the final stage; BM_CordaroTrackBlock256 the tracker's whole worker block (the same two
// and the voices it shows). The "rt_factor" counter is the block's real-time budget (5.805 ms
// at 44.1 kHz, 5.333 ms at 48 kHz) over the time per block.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/DFTModule.h"
#include "recognition/FinalTracker.h"
#include "recognition/Serinth1Module.h"
#include "tests/BowedString.h"
#include "tests/HostApiFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace cordaro_bench
{
// A "Cordaro 3" tracker whose worker block is driven by hand, fed the sustained part of the
// double stop (from 0.4 s to 1.6 s) over and over.
struct DoubleStopTracker
{
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 5 };
    Serinth1Module tracker { api, false, LoadData {} };
    std::vector<float> audio;
    DedoridAudioBlock block { 256 };
    MonoBuffer* mono = block.MakeMono();
    std::size_t position = 0;
    std::size_t first = 0;

    explicit DoubleStopTracker (int rate)
    {
        audio = tonvexa::test::RenderBowedStrings (tonvexa::test::BowedDoubleStop(), rate, 1.6);
        first = static_cast<std::size_t> (0.4 * rate) / 256 * 256;
        block.sampleCount = 256;
        tracker.StartTracking (rate);
        // Prepares the stages and lets both notes settle.
        for (int i = 0; i < 100; ++i)
            tracker.TrackBlock256 (Next());
    }

    DedoridAudioBlock* Next()
    {
        if (position + 256 > audio.size())
            position = first;
        std::copy_n (audio.data() + position, 256, mono->samples);
        position += 256;
        return &block;
    }
};

void BM_FinalTracker3Block (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    DoubleStopTracker t (rate);
    DedoridFrame frame;
    frame.Clear();
    for (auto _ : state)
    {
        auto* block = t.Next();
        frame.Clear();
        t.tracker.spectrum->ProcessAudio (block, &frame);
        benchmark::DoNotOptimize (t.tracker.finalTracker->ProcessAudio (block, &frame));
    }
    tonvexa::bench::SetRealTimeFactor (state, 256000.0 / rate);
}
BENCHMARK (BM_FinalTracker3Block)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);

void BM_CordaroTrackBlock256 (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    DoubleStopTracker t (rate);
    for (auto _ : state)
        benchmark::DoNotOptimize (t.tracker.TrackBlock256 (t.Next()));
    tonvexa::bench::SetRealTimeFactor (state, 256000.0 / rate);
}
BENCHMARK (BM_CordaroTrackBlock256)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);
} // namespace cordaro_bench
