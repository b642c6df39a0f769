// The hexaphonic tracker's block: one 256-sample eight-channel block of the six open strings
// sounding together (plucked strings, one per channel with -30 dB crosstalk), through the six
// string trackers and the merge. "rt_factor" is the block's real-time budget (5.805 ms at
// 44.1 kHz, 5.333 ms at 48 kHz) over the time per block.

// Then BM_WholeRoad/hex_<case>_<source>_<rate>: the road with this tracker.
#include "framework/SecretModuleAPI.h"
#include "recognition/HexTrackerModule.h"
#include "tests/HostApiFixture.h"

#include "bench/HexRoadBench.h"

namespace hex_tracker_bench
{
void BM_HexTrackBlock256 (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 1 };
    HexTrackerModule tracker (api, host.engine.get(), false);
    tracker.StartTracking (rate);
    tonvexa::bench::TimeHexTrackerBlocks<256> (state, rate, [&] (DedoridAudioBlock* b) { return tracker.TrackBlock256 (b); });
}
BENCHMARK (BM_HexTrackBlock256)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);

[[maybe_unused]] const bool roadRegistered = tonvexa::bench::RegisterHexRoadBenchmarks ("hex", "host 1 : Tonvexa 3 HEX");
} // namespace hex_tracker_bench
