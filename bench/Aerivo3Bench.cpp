// The wind tracker's block: one 128-sample block of a blown phrase through the whole tracking
// pass (mono mix, gain, the 3.2 core, the display), for the lowest notes 40 and 28 at 44.1 and
// 48 kHz. "rt_factor" is the block's real-time budget (2.902 ms at 44.1 kHz, 2.667 ms at 48 kHz)
// over the time per block. Then BM_WholeRoad/aerivo_<case>_<source>_<rate>: the road with the
// wind tracker on its road-test cases, generated blown tones and dry fluidsynth renders (GM
// programs 71 and 73, zero-based).

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "recognition/Aerivo3Module.h"
#include "tests/BlownTone.h"
#include "tests/HostApiFixture.h"

#include "bench/RealTimeFactor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace aerivo3_bench
{
using tonvexa::test::PluckedNote;

std::vector<PluckedNote> Phrase (double from, double step, int count, double length, double gap)
{
    std::vector<PluckedNote> out;
    double onset = 0.3;
    for (int i = 0; i < count; ++i)
    {
        out.push_back ({ onset, from + step * i, length, 0.5f });
        onset += length + gap;
    }
    return out;
}

void BM_Aerivo3TrackBlock128 (benchmark::State& state)
{
    const int lowest = static_cast<int> (state.range (0));
    const int rate = static_cast<int> (state.range (1));
    tonvexa::test::HostApiFixture host;
    host.api->SetStringNote (0, lowest);
    SecretModuleAPI api { *host.api, 1 };
    Aerivo3Module tracker (api, host.engine.get(), Aerivo3Module::kLowestFrequency, false);
    tracker.StartTracking (rate);
    // Notes from the lowest up in fourths, sounding most of the time.
    const auto audio = tonvexa::test::RenderBlownTones (Phrase (lowest, 5.0, 6, 0.5, 0.05), rate, 3.6);
    const std::size_t blocks = audio.size() / 128;
    DedoridAudioBlock block (128);
    auto* mono = block.MakeMono();
    std::size_t index = 0;
    auto next = [&] {
        if (++index >= blocks)
            index = 0;
        std::copy_n (audio.data() + index * 128, 128, mono->samples);
        block.format = DedoridAudioBlock::Mono;
        return tracker.TrackBlock128 (&block);
    };
    for (int i = 0; i < 16; ++i)
        next();
    for (auto _ : state)
        benchmark::DoNotOptimize (next());
    tonvexa::bench::SetRealTimeFactor (state, 128000.0 / rate);
}
BENCHMARK (BM_Aerivo3TrackBlock128)
    ->Args ({ 40, 44100 })
    ->Args ({ 40, 48000 })
    ->Args ({ 28, 44100 })
    ->Args ({ 28, 48000 })
    ->Unit (benchmark::kMicrosecond);
} // namespace aerivo3_bench

// --- the whole road ------------------------------------------------------------------------------------

#include "bench/RoadBenchSupport.h"
#include "tools/harness/RoadScore.h"

namespace aerivo3_bench
{
std::vector<PluckedNote> Isolated() { return Phrase (40.0, 3.0, 13, 0.4, 0.2); }
std::vector<PluckedNote> Rising() { return Phrase (45.0, 6.0, 5, 0.35, 0.0); }
std::vector<PluckedNote> Falling() { return Phrase (69.0, -6.0, 5, 0.35, 0.0); }

// program < 0: the blown-tone generator; else fluidsynth, dry, that GM program.
void BM_WholeRoadAerivo (benchmark::State& state, std::vector<PluckedNote> (*scoreOf)(), double rate, int program)
{
    const auto notes = scoreOf();
    std::vector<tonvexa::bench::ScoreNote> score;
    double end = 0.0;
    for (const auto& n : notes)
    {
        score.push_back ({ n.onsetSeconds, n.onsetSeconds + n.durationSeconds, (int) n.midiNote, n.level });
        end = std::max (end, n.onsetSeconds + n.durationSeconds);
    }
    std::vector<float> audio;
    if (program < 0)
        audio = tonvexa::test::RenderBlownTones (notes, rate, end + 0.6);
    else if (auto error = tonvexa::bench::RenderFluid (score, program, rate, end + 0.6, "aerivo", audio); ! error.empty())
    {
        state.SkipWithError (error.c_str());
        return;
    }
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore result;
    tonvexa::bench::RunWholeRoad (state, audio, rate, tonvexa::bench::WriteRoadPatch ("host 1 : Aerivo 3"),
                                  tonvexa::bench::Truth (score), true, run, result);
}

[[maybe_unused]] const bool registered = []
{
    struct RoadCase
    {
        const char* name;
        std::vector<PluckedNote> (*score)();
    };
    const RoadCase cases[] = { { "isolated", Isolated }, { "rising", Rising }, { "falling", Falling } };
    for (const auto& c : cases)
        for (const auto& [source, program] : { std::pair<const char*, int> { "blown", -1 }, { "gm71", 71 }, { "gm73", 73 } })
            for (const double rate : { 44100.0, 48000.0 })
            {
                const std::string name = std::string ("BM_WholeRoad/aerivo_") + c.name + "_" + source + "_"
                                         + std::to_string ((int) rate);
                benchmark::RegisterBenchmark (name.c_str(), BM_WholeRoadAerivo, c.score, rate, program)
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
            }
    return true;
}();
} // namespace aerivo3_bench
