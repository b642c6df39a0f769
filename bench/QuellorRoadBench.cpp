// The whole road with the bass tracker: "Quellor 3" -> "Chain" -> "MIDI Output" on bass scores.
// Files, one benchmark each (BM_WholeRoad/quellor_<file>):
//   pluck_44100, pluck_48000  the bass score (single notes E1 A1 D2 G2 C3, a line of eighth notes
//                             at 120 bpm, the dyad E1 + B1) from the plucked-string generator;
//                             scored with note-offs
//   gm33_44100, gm34_44100,   the score rendered dry by fluidsynth with Debian's FluidR3 GM
//   gm35_44100                soundfont, GM programs 33, 34 and 35 (zero-based: fingered, picked
//                             and fretless electric bass); only onsets are scored. Skipped when
//                             fluidsynth or the soundfont is missing.
//
// Counters as BM_WholeRoad's, and the latency of the notes below E2 (note 40) on its own
// (latency_below_e2_median_ms, latency_below_e2_p95_ms), and the onsets within 100 ms
// (AddWideOnsetCounters).
#include "bench/RoadBenchSupport.h"
#include "bench/RoadScore41.h"
#include "tests/PluckedString.h"
#include "tools/harness/HarnessRoad.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace quellor_road_bench
{
using tonvexa::bench::ScoreNote;

std::vector<ScoreNote> BassScore()
{
    std::vector<ScoreNote> score;
    double t = 0.2;
    for (int note : { 28, 33, 38, 43, 48 })
    {
        score.push_back ({ t, t + 0.8, note, 0.5f });
        t += 1.2;
    }
    for (int note : { 28, 31, 33, 35, 38, 40, 38, 35 })
    {
        score.push_back ({ t, t + 0.22, note, 0.5f });
        t += 0.25;
    }
    t += 0.5;
    score.push_back ({ t, t + 1.0, 28, 0.5f });
    score.push_back ({ t, t + 1.0, 35, 0.4f });
    return score;
}

void BM_WholeRoadQuellor (benchmark::State& state, double rate, int program)
{
    const auto score = BassScore();
    const double seconds = score.back().end + 1.0;
    std::vector<float> audio;
    if (program < 0)
    {
        std::vector<tonvexa::test::PluckedNote> notes;
        for (const auto& n : score)
            notes.push_back ({ n.onset, (double) n.pitch, n.end - n.onset, n.level });
        audio = tonvexa::test::RenderPluckedStrings (notes, rate, seconds);
    }
    else if (auto error = tonvexa::bench::RenderFluid (score, program, rate, seconds,
                                                        "quellor_gm" + std::to_string (program), audio);
             ! error.empty())
    {
        state.SkipWithError (error.c_str());
        return;
    }
    const auto truth = tonvexa::bench::Truth (score);
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore result;
    if (! tonvexa::bench::RunWholeRoad (state, audio, rate, tonvexa::bench::WriteRoadPatch ("host 1 : Quellor 3"),
                                        truth, program < 0, run, result))
        return;
    std::vector<double> low;
    for (size_t i = 0; i < result.pairs.size() && i < result.latencies.size(); ++i)
        if (truth[(size_t) result.pairs[i].first].pitch < 40.0)
            low.push_back (1000.0 * result.latencies[i]);
    state.counters["latency_below_e2_median_ms"] = tonvexa::bench::Percentile (low, 0.5);
    state.counters["latency_below_e2_p95_ms"] = tonvexa::bench::Percentile (low, 0.95);
    tonvexa::bench::AddWideOnsetCounters (state, truth, run.notes);
}

[[maybe_unused]] const bool registered = []
{
    struct File
    {
        const char* name;
        double rate;
        int program;
    };
    for (const auto& file : { File { "pluck_44100", 44100.0, -1 }, File { "pluck_48000", 48000.0, -1 },
                              File { "gm33_44100", 44100.0, 33 }, File { "gm34_44100", 44100.0, 34 },
                              File { "gm35_44100", 44100.0, 35 } })
        benchmark::RegisterBenchmark ((std::string ("BM_WholeRoad/quellor_") + file.name).c_str(), BM_WholeRoadQuellor,
                                      file.rate, file.program)
            ->Iterations (1)
            ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace quellor_road_bench
