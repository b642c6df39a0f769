#pragma once

#include <string>
#include <vector>

namespace tonvexa::bench
{
// One note of a benchmark score: seconds from the start of the audio, pitch in MIDI notes,
// the string's level (0..1; also the MIDI velocity as level * 127).
struct ScoreNote
{
    double onset = 0.0, end = 0.0;
    int pitch = 40;
    float level = 0.5f;
};

// The 41-note score of the whole-road benchmark, sorted by onset, 13.5 s long with its tail:
// 13 single notes E2 to E5 in minor thirds (0.4 s each, 0.1 s apart), an E major and a C major
// chord struck at once (1 s each), an E major chord strummed low to high at 15 ms per string,
// and 11 sixteenths at 160 bpm (a G major scale from G3, each damped as the next starts). [any]
std::vector<ScoreNote> Score41();

// Seconds of audio the score needs, its last note's tail included. [any]
double Score41Seconds();

// Writes the score as a standard MIDI file (one track, 120 bpm, 960 ticks per quarter):
// GM program `program` (zero-based) on channel 1, then each note's on and off. A controller
// event `tailSeconds` after the last note-off keeps a file player running while notes ring
// out. Answers an error, empty on success. [any]
std::string WriteScoreMidiFile (const std::vector<ScoreNote>& score, int program, double tailSeconds,
                                const std::string& path);
} // namespace tonvexa::bench
