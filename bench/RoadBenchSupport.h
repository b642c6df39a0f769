#pragma once

// What the benchmarks of the whole road share: the process's data folder, the road's patch,
// scores rendered by fluidsynth with Debian's FluidR3 GM soundfont, and percentiles. [message]

#include "bench/RoadScore41.h"

#include <string>
#include <vector>

namespace tonvexa::bench
{
// The soundfont the sampled guitars come from (Debian's fluid-soundfont-gm).
inline constexpr const char* soundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// A temporary folder, the program's data folder (TONVEXA_DATA_DIR) for the whole process: the
// program may keep the path once it has read it. Removed at exit.
const std::string& DataFolder();

// Writes the road's patch into the data folder and answers its path: "Tonvexa 3" tracker ->
// "Chain" -> "MIDI Output" (multichannel, bend range 12, "Direct MIDI output"), so each note's
// pitch is its key plus its channel's bend.
std::string WriteRoadPatch();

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
} // namespace tonvexa::bench
