// The hexaphonic tracker's block: one 256-sample eight-channel block of the six open strings
// sounding together (plucked strings, one per channel with -30 dB crosstalk), through the six
// string trackers and the merge. "rt_factor" is the block's real-time budget (5.805 ms at
// 44.1 kHz, 5.333 ms at 48 kHz) over the time per block.

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/HexTrackerModule.h"
#include "tests/HexPlucks.h"
#include "tests/HostApiFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace hex_tracker_bench
{
void BM_HexTrackBlock256 (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 1 };
    HexTrackerModule tracker (api, host.engine.get(), false);
    tracker.StartTracking (rate);
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsThenChord(), rate);
    // The chord's first 0.6 s, over and over after it has started.
    const auto first = static_cast<std::size_t> (tonvexa::test::HexChordOnset() * rate) / 256;
    const auto last = first + static_cast<std::size_t> (0.6 * rate) / 256;
    DedoridAudioBlock block (256);
    auto* data = block.MakeEightChannel();
    std::size_t index = first - 4;
    auto next = [&] {
        if (++index >= last)
            index = first + 8;
        for (int c = 0; c < 8; ++c)
            std::copy_n (channels[(std::size_t) c].data() + index * 256, 256, EightChannelSamples (*data, c));
        return tracker.TrackBlock256 (&block);
    };
    for (int i = 0; i < 16; ++i)
        next();
    for (auto _ : state)
        benchmark::DoNotOptimize (next());
    tonvexa::bench::SetRealTimeFactor (state, 256000.0 / rate);
}
BENCHMARK (BM_HexTrackBlock256)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);
} // namespace hex_tracker_bench
