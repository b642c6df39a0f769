#pragma once

// Scoring of the notes a host heard against the notes that were played: a maximum one-to-one
// matching of onset and pitch, then the note-offs of the matched pairs and the latencies.
// Plain computation, [any] thread; allocates.

#include <utility>
#include <vector>

namespace tonvexa::road
{
// A note that was played (truth): seconds from the start of the audio, pitch in MIDI notes.
struct ReferenceNote
{
    double onset = 0, end = 0;
    double pitch = 0;
};

// A note as the host heard it: note-on/-off times in seconds (sample-accurate position of the
// event), off < 0 while still sounding at the end; pitch = key + bend before the note-on;
// heardAt = end of the host block that held the note-on (seconds), for latency.
struct PlayedNote
{
    double on = 0, off = -1, heardAt = 0;
    double pitch = 0;
    int key = 0, channel = 0;
};

// Matching windows: onset from onsetEarly before to onsetLate after the reference onset,
// pitch within pitchCents, note-off from offEarly before to offLate after the reference end.
// Every bound is inclusive.
struct ScoreWindows
{
    double onsetEarly = 0.010, onsetLate = 0.050, pitchCents = 50, offEarly = 0.030, offLate = 0.300;
};

struct RoadScore
{
    int references = 0, played = 0, matched = 0, matchedOffs = 0;
    double precision = 0, recall = 0, f = 0;   // onset + pitch only
    double fWithOffsets = 0;                    // a match counts only if its note-off also matches
    std::vector<std::pair<int, int>> pairs;     // (reference index, played index), maximum matching
    std::vector<double> latencies;              // heardAt - reference onset, per matched pair
    std::vector<int> unmatchedReferences, extraPlayed;
    int stillSounding = 0;                      // played notes with off < 0
};

// Maximum bipartite matching (augmenting paths) between references and played notes that fit
// the onset and pitch windows. Pairs come in reference order; among equally large matchings
// each reference first tries the played notes closest to its onset. Precision, recall and F
// are 0 when either list is empty.
RoadScore ScoreNotes (const std::vector<ReferenceNote>& truth, const std::vector<PlayedNote>& heard,
                      const ScoreWindows& windows = {});
} // namespace tonvexa::road
