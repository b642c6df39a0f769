// The hexaphonic flash tracker's block: one 128-sample eight-channel block of the six open
// strings sounding together (plucked strings, one per channel with -30 dB crosstalk), through
// the six 3.2 cores (24 transforms) and the merge. "rt_factor" is the block's real-time budget
// (2.902 ms at 44.1 kHz, 2.667 ms at 48 kHz) over the time per block. Then
// BM_WholeRoad/zuv_<case>_<source>_<rate>: the road with the flash tracker on its road-test
// cases, generated plucks and dry fluidsynth renders (GM program 27, one render per string).

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/HexTracker2Module.h"
#include "tests/HexPlucks.h"
#include "tests/HostApiFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace hex_tracker2_bench
{
void BM_HexTracker2TrackBlock128 (benchmark::State& state)
{
    const int rate = static_cast<int> (state.range (0));
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI api { *host.api, 1 };
    HexTracker2Module tracker (api, host.engine.get(), false);
    tracker.StartTracking (rate);
    const auto channels = tonvexa::test::RenderHexChannels (tonvexa::test::HexOpenStringsThenChord(), rate);
    // The chord's first 0.6 s, over and over after it has started.
    const auto first = static_cast<std::size_t> (tonvexa::test::HexChordOnset() * rate) / 128;
    const auto last = first + static_cast<std::size_t> (0.6 * rate) / 128;
    DedoridAudioBlock block (128);
    auto* data = block.MakeEightChannel();
    std::size_t index = first - 4;
    auto next = [&] {
        if (++index >= last)
            index = first + 8;
        for (int c = 0; c < 8; ++c)
            std::copy_n (channels[(std::size_t) c].data() + index * 128, 128, EightChannelSamples (*data, c));
        return tracker.TrackBlock128 (&block);
    };
    for (int i = 0; i < 16; ++i)
        next();
    for (auto _ : state)
        benchmark::DoNotOptimize (next());
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / rate);
}
BENCHMARK (BM_HexTracker2TrackBlock128)->Arg (44100)->Arg (48000)->Unit (benchmark::kMicrosecond);
} // namespace hex_tracker2_bench

// --- the whole road: BM_WholeRoad/zuv_<case>_<source>_<rate> ----------------------------------------

#include "bench/RoadBenchSupport.h"
#include "tools/harness/RoadScore.h"

namespace hex_tracker2_bench
{
struct RoadCase
{
    const char* name;
    std::vector<tonvexa::test::HexNote> (*score)();
};

// program < 0: the plucked-string generator; else fluidsynth, dry, that GM program, one render
// per string channel.
void BM_WholeRoadZuv (benchmark::State& state, std::vector<tonvexa::test::HexNote> (*scoreOf)(), double rate,
                      int program)
{
    const auto notes = scoreOf();
    std::vector<tonvexa::road::ReferenceNote> truth;
    double end = 0.0;
    for (const auto& n : notes)
    {
        truth.push_back ({ n.note.onsetSeconds, n.note.onsetSeconds + n.note.durationSeconds, n.note.midiNote });
        end = std::max (end, n.note.onsetSeconds + n.note.durationSeconds);
    }
    std::vector<std::vector<float>> channels;
    if (program < 0)
        channels = tonvexa::test::RenderHexChannels (notes, rate);
    else
    {
        std::vector<std::vector<float>> strings (6);
        for (int s = 0; s < 6; ++s)
        {
            std::vector<tonvexa::bench::ScoreNote> own;
            for (const auto& n : notes)
                if (n.string == s)
                    own.push_back ({ n.note.onsetSeconds, n.note.onsetSeconds + n.note.durationSeconds,
                                     (int) n.note.midiNote, n.note.level });
            if (own.empty())
            {
                strings[(size_t) s].assign ((size_t) ((end + 0.6) * rate), 0.0f);
                continue;
            }
            if (auto error = tonvexa::bench::RenderFluid (own, program, rate, end + 0.6,
                                                           "zuv_string" + std::to_string (s), strings[(size_t) s]);
                ! error.empty())
            {
                state.SkipWithError (error.c_str());
                return;
            }
        }
        channels = tonvexa::test::MixHexChannels (strings);
    }
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore score;
    tonvexa::bench::RunWholeRoad (state, channels, rate,
                                  tonvexa::bench::WriteRoadPatch ("host 1 : Tonvexa 3 ZUV OREDA"), truth, program < 0, run,
                                  score);
}

[[maybe_unused]] const bool registered = []
{
    const RoadCase cases[] = { { "singles", tonvexa::test::HexOpenStringsOneByOne },
                               { "chord", tonvexa::test::HexOpenStringsTogether },
                               { "e3", tonvexa::test::HexE3OnStrings1And2 } };
    for (const auto& c : cases)
        for (const auto& [source, program] : { std::pair<const char*, int> { "pluck", -1 }, { "gm27", 27 } })
            for (const double rate : { 44100.0, 48000.0 })
            {
                const std::string name = std::string ("BM_WholeRoad/zuv_") + c.name + "_" + source + "_"
                                         + std::to_string ((int) rate);
                benchmark::RegisterBenchmark (name.c_str(), BM_WholeRoadZuv, c.score, rate, program)
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
            }
    return true;
}();
} // namespace hex_tracker2_bench
