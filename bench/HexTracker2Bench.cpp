// The hexaphonic flash tracker's block: one 128-sample eight-channel block of the six open
// strings sounding together (plucked strings, one per channel with -30 dB crosstalk), through
// the six 3.2 cores (24 transforms) and the merge. "rt_factor" is the block's real-time budget
// (2.902 ms at 44.1 kHz, 2.667 ms at 48 kHz) over the time per block. Then
// BM_WholeRoad/zuv_<case>_<source>_<rate>: the road with the flash tracker on its road-test
// cases, generated plucks and dry fluidsynth renders (GM program 27, one render per string).

#include "framework/SecretModuleAPI.h"
#include "recognition/HexTracker2Module.h"
#include "tests/HostApiFixture.h"

#include "bench/HexRoadBench.h"

namespace hex_tracker2_bench
{
void BM_HexTracker2TrackBlock128 (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 1 };
    HexTracker2Module tracker (api, host.engine.get(), false);
    tracker.StartTracking (rate);
    tonvexa::bench::TimeHexTrackerBlocks<128> (state, rate, [&] (DedoridAudioBlock* b) { return tracker.TrackBlock128 (b); });
}
BENCHMARK (BM_HexTracker2TrackBlock128)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);

[[maybe_unused]] const bool roadRegistered = tonvexa::bench::RegisterHexRoadBenchmarks ("zuv", "host 1 : Tonvexa 3 ZUV OREDA");
} // namespace hex_tracker2_bench
