// The whole road with the "Tonvexa 3.1" tracker, whose analysis shares the audio thread with
// the patch: the processor a VST3 host creates, "Tonvexa 3.1" -> "Chain" -> "MIDI Output"
// (multichannel, bend range 12, "Direct MIDI output"), host blocks of 128 samples, drain mode.
//
// The score is the tracker's single-note cases, one after another: E2 A2 D3 G3 B3 E4 A4 E5 one
// by one (0.4 s each, 0.1 s apart), a run G3 to G4 of eight notes 120 ms apart (each damped as
// the next starts), and A3 plucked three times (0.4 s each, 0.1 s apart).
//
// Files, one benchmark each (BM_WholeRoad/tv31_<file>):
//   pluck_44100, pluck_48000  the score as Karplus-Strong strings, damped with a 15 ms time
//                             constant at each note's end; scored with note-offs too
//   gm24_44100 .. gm27_44100  the score's MIDI file rendered dry by fluidsynth with Debian's
//                             FluidR3 GM soundfont, GM programs 24 to 27 (zero-based: nylon and
//                             steel string, jazz and clean electric guitar); only onsets are
//                             scored. Skipped when fluidsynth or the soundfont is missing.
//
// Counters as BM_WholeRoad's: onset-only precision, recall and F; F with offsets; median and
// 95th-percentile latency in ms, over all matched notes and over those below D3; CPU seconds
// per second of audio; audio-thread allocations per host block after the first second.
#include "bench/RoadBenchSupport.h"
#include "bench/RoadScore41.h"
#include "tests/PluckedString.h"
#include "tools/harness/HarnessRoad.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace tonvexa31_road_bench
{
using tonvexa::bench::ScoreNote;

constexpr double dampingSeconds = 0.015; // a plucked string's time constant after its note ends

std::vector<ScoreNote> FlashScore()
{
    std::vector<ScoreNote> score;
    double t = 0.2;
    for (int pitch : { 40, 45, 50, 55, 59, 64, 69, 76 })
    {
        score.push_back ({ t, t + 0.4, pitch, 0.5f });
        t += 0.5;
    }
    t += 0.4;
    for (int pitch : { 55, 57, 59, 60, 62, 64, 66, 67 })
    {
        score.push_back ({ t, t + 0.12, pitch, 0.5f });
        t += 0.12;
    }
    t += 0.8;
    for (int i = 0; i < 3; ++i)
    {
        score.push_back ({ t, t + 0.4, 57, 0.5f });
        t += 0.5;
    }
    return score;
}

double FlashSeconds()
{
    return FlashScore().back().end + 1.5;
}

// program < 0: the Karplus-Strong strings at `rate`; else fluidsynth with that GM program.
void BM_WholeRoadFlash (benchmark::State& state, double rate, int program)
{
    std::vector<tonvexa::test::PluckedNote> plucks;
    for (const auto& note : FlashScore())
        plucks.push_back ({ note.onset, (double) note.pitch, note.end - note.onset, note.level, dampingSeconds });
    std::vector<float> audio;
    if (program < 0)
        audio = tonvexa::test::RenderPluckedStrings (plucks, rate, FlashSeconds());
    else if (auto error = tonvexa::bench::RenderFluid (FlashScore(), program, rate, FlashSeconds(),
                                                        "flash_gm" + std::to_string (program), audio);
             ! error.empty())
    {
        state.SkipWithError (error.c_str());
        return;
    }
    tonvexa::road::RoadRun run;
    tonvexa::road::RoadScore score;
    tonvexa::bench::RunWholeRoad (state, audio, rate, tonvexa::bench::WriteRoadPatch ("host 1 : Tonvexa 3.1"),
                                  tonvexa::bench::Truth (FlashScore()), program < 0, run, score);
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
                              File { "gm24_44100", 44100.0, 24 }, File { "gm25_44100", 44100.0, 25 },
                              File { "gm26_44100", 44100.0, 26 }, File { "gm27_44100", 44100.0, 27 } })
        benchmark::RegisterBenchmark ((std::string ("BM_WholeRoad/tv31_") + file.name).c_str(), BM_WholeRoadFlash,
                                      file.rate, file.program)
            ->Iterations (1)
            ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace tonvexa31_road_bench
