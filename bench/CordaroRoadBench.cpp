// The whole road with the bowed-string tracker: the processor a VST3 host creates, "Cordaro 3"
// -> "Chain" -> "MIDI Output" (multichannel, bend range 12, "Direct MIDI output"), host blocks
// of 128 samples, drain mode.
//
// The score is the tracker's road cases one after another (tests/BowedString.h, BowedCases):
// sustained single notes C2 G2 D3 A3 E4 G5, a slurred line of semitones and fifths, A3 bowed
// twice with 80 ms between, and the double stop G3 + D4.
//
// Files, one benchmark each (BM_WholeRoad/cordaro_<file>):
//   bowed_44100, bowed_48000  the score from the bowed-string generator; scored with note-offs
//   gm40_44100 .. gm43_44100  the score's MIDI file rendered dry by fluidsynth with Debian's
//                             FluidR3 GM soundfont, GM programs 40 to 43 (zero-based: violin,
//                             viola, cello and contrabass); only onsets are scored. Skipped when
//                             fluidsynth or the soundfont is missing.
//
// Counters as BM_WholeRoad's, and the onsets within 100 ms (AddWideOnsetCounters).
#include "bench/RoadBenchSupport.h"
#include "bench/RoadScore41.h"
#include "tests/BowedString.h"
#include "tools/harness/HarnessRoad.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

namespace cordaro_road_bench
{
using tonvexa::bench::ScoreNote;

std::vector<ScoreNote> BowedScore()
{
    std::vector<ScoreNote> score;
    for (const auto& note : tonvexa::test::BowedCases())
        score.push_back ({ note.onsetSeconds, note.onsetSeconds + note.durationSeconds,
                           static_cast<int> (std::lround (note.midiNote)), note.level });
    return score;
}

// program < 0: the bowed-string generator at `rate`; else fluidsynth with that GM program.
void BM_WholeRoadCordaro (benchmark::State& state, double rate, int program)
{
    const auto notes = tonvexa::test::BowedCases();
    const double seconds = tonvexa::test::EndOfScore (notes) + 1.0;
    std::vector<float> audio;
    if (program < 0)
        audio = tonvexa::test::RenderBowedStrings (notes, rate, seconds);
    else if (auto error = tonvexa::bench::RenderFluid (BowedScore(), program, rate, seconds,
                                                        "cordaro_gm" + std::to_string (program), audio);
             ! error.empty())
    {
        state.SkipWithError (error.c_str());
        return;
    }
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore score;
    const auto truth = tonvexa::bench::Truth (BowedScore());
    if (tonvexa::bench::RunWholeRoad (state, audio, rate, tonvexa::bench::WriteRoadPatch ("host 1 : Cordaro 3"), truth,
                                      program < 0, run, score))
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
    for (const auto& file : { File { "bowed_44100", 44100.0, -1 }, File { "bowed_48000", 48000.0, -1 },
                              File { "gm40_44100", 44100.0, 40 }, File { "gm41_44100", 44100.0, 41 },
                              File { "gm42_44100", 44100.0, 42 }, File { "gm43_44100", 44100.0, 43 } })
        benchmark::RegisterBenchmark ((std::string ("BM_WholeRoad/cordaro_") + file.name).c_str(), BM_WholeRoadCordaro,
                                      file.rate, file.program)
            ->Iterations (1)
            ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace cordaro_road_bench
