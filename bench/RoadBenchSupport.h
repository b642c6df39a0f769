#pragma once

// What the benchmarks of the whole road share: the process's data folder, the road's patch,
// scores rendered by fluidsynth with Debian's FluidR3 GM soundfont, percentiles, and the run of
// a whole-road benchmark with its counters. [message]

#include "bench/RoadScore41.h"
#include "tools/harness/HarnessRoad.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace tonvexa::bench
{
// The soundfont the sampled guitars come from (Debian's fluid-soundfont-gm).
inline constexpr const char* soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// A temporary folder, the program's data folder (TONVEXA_DATA_DIR) for the whole process: the
// program may keep the path once it has read it. Removed at exit.
const std::string& DataFolder();

// Writes the road's patch into the data folder and answers its path: the tracker line ("Tonvexa
// 3" by default) -> "Chain" -> "MIDI Output" (multichannel, bend range 12, "Direct MIDI
// output"), so each note's pitch is its key plus its channel's bend.
std::string WriteRoadPatch (const std::string& trackerLine = "tracker : Tonvexa 3");

// The path of an executable on PATH, or "" when there is none.
std::string FindProgram (const std::string& name);

// Renders the score with fluidsynth, dry (no reverb, no chorus), as GM program `program`
// (zero-based) at `rate`, and reads it back as mono, `seconds` long. `name` names the files in
// the data folder. Answers an error, empty on success ("fluidsynth is not installed", "no
// soundfont ..." when the packages are missing).
std::string RenderFluid (const std::vector<ScoreNote>& score, int program, double rate, double seconds,
                         const std::string& name, std::vector<float>& mono);

// Linear interpolation between the closest ranks of the sorted values; 0 when there are none.
double Percentile (std::vector<double> values, double q);

// The played notes of a score as the scorer's truth.
std::vector<road::ReferenceNote> Truth (const std::vector<ScoreNote>& score);

// One whole-road benchmark: each iteration runs the audio through the road with the patch in
// drain mode, host blocks of 128 samples, counting audio-thread allocations after the first
// second; the last run is scored against the truth and gives the counters (onset-only
// precision, recall and F, with scoreOffsets also F with offsets, latency median and 95th
// percentile over all matched notes and those below D3, CPU seconds per audio second and its
// inverse, the render speed; allocations per block). The render is offline (the processor's
// non-realtime flag: modules wait for their workers within the block); with `offline` false
// it runs with live rules. A road that did not run skips the benchmark and answers false.
bool RunWholeRoad (benchmark::State& state, const std::vector<float>& audio, double rate, const std::string& patch,
                   const std::vector<road::ReferenceNote>& truth, bool scoreOffsets, road::RoadRun& run,
                   road::RoadScore& score, bool offline = true);
// The same with one to eight input channels (2: the stereo input bus, 3 to 8: the eight-channel
// input bus).
bool RunWholeRoad (benchmark::State& state, const std::vector<std::vector<float>>& audio, double rate,
                   const std::string& patch, const std::vector<road::ReferenceNote>& truth, bool scoreOffsets,
                   road::RoadRun& run, road::RoadScore& score, bool offline = true);

// Counters of the onsets within a wider window, 10 ms before to 100 ms after (a bowed or
// sampled note may take that long to speak): F_100ms, the median latency lat100_med_ms, and
// heard_per_note, the notes heard per note played (1 when every note comes once and nothing
// else does).
void AddWideOnsetCounters (benchmark::State& state, const std::vector<road::ReferenceNote>& truth,
                           const std::vector<road::PlayedNote>& heard);
} // namespace tonvexa::bench
