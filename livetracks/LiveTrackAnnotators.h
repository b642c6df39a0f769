#pragma once

#include "livetracks/Fingering.h"
#include "livetracks/LiveNote.h"

#include <memory>
#include <vector>

class LiveNoteList;
class LiveTrack;

// The annotation passes of a live take. The worker re-runs them from scratch after every batch
// of recorded notes or commands (AnnotateLiveTrack, in the order its comment gives), with the
// note lock held. Each pass reaches the take through its arguments, never through a shared
// pointer, and sizes its tables from the take (note, group and segment counts), so a take of
// any length is annotated whole. Every function here is [worker] (or a test standing in for
// it): they allocate (tables per take, a search pool of 100,000 nodes per search) and never
// run on the audio thread. A search pass makes its pool on its first run and keeps it for the
// next ones (a kept pool gives the results of a fresh one), so the worker, which keeps its
// passes for the take's lifetime (LiveTrackPasses), neither allocates nor zeroes a pool again.

// A pass over a live take.
class LiveTrackAnnotator
{
public:
    virtual ~LiveTrackAnnotator() = default;
    // Annotates the track; true when the pass found its result and wrote it.
    virtual bool run(LiveTrack& track) = 0;
};

// Onset grouping: the cheapest cut of the note list into groups of at most 24 consecutive notes
// whose starts lie within 100 ms, a group costing 1 + its start spread / 100. Writes `group`,
// numbered from 1 in list order. A failed search (pool exhausted) writes nothing.
class GripAnnotator : public LiveTrackAnnotator
{
public:
    static constexpr int kMaxGroupNotes = 24;
    static constexpr int kMaxSpreadMs = 100;
    GripAnnotator();
    ~GripAnnotator() override;
    bool run(LiveTrack& track) override;

private:
    struct Search;
    std::unique_ptr<Search> search; // made on the first run
};

// Chord segmentation: the cheapest cut of the note list into runs of whole groups whose
// non-excluded pitches the standard guitar can hold together, cut at pinned hand positions;
// a group that cannot be held even alone yields its next note as a segment of its own. Writes
// `chord`, numbered from 1. A failed search writes nothing.
class ChordAnnotator : public LiveTrackAnnotator
{
public:
    ChordAnnotator();
    ~ChordAnnotator() override;
    bool run(LiveTrack& track) override;

private:
    struct Search;
    std::unique_ptr<Search> search; // made on the first run
};

// The worker's passes, kept between runs: the two search passes with their pools, and the
// table of chosen grips.
struct LiveTrackPasses
{
    GripAnnotator grouping;
    ChordAnnotator segmenting;
    std::vector<int> chosen;
};

// The annotation step with passes the caller keeps (the one-argument form, in LiveTrack.h,
// makes fresh ones).
void AnnotateLiveTrack(LiveTrack& track, LiveTrackPasses& passes);

// Melody line: the best legato line through the take (a next note starting within 99 ms of the
// expected end and within 5 semitones scores 1 + 1 / (interval + 1), any other later note 1).
// Clears every `melody` mark, then marks the line from note 0 on; the last note is never
// marked, and with fewer than two notes nothing is. Computed from the last note back, so the
// stack depth does not grow with the take.
void RunMelodyLinePass(LiveNoteList& notes, float blockMs);

// Beat grid: snaps every start to the tempo grid (half sixteenths for melody notes, whole
// sixteenths otherwise) by a three-candidate Viterbi pass and writes `grid`.
void RunBeatGridPass(LiveNoteList& notes, float sixteenthMs);

// Hand positions: per chord segment a hand position (into the track's chord positions) and per
// group the index of the chosen grip in its grip list (into chosen, sized from the take; -1 for
// a group without a choice).
void RunHandPositionPass(LiveTrack& track, std::vector<int>& chosen);

// Sets the strings of each run of notes sharing a group from the group's chosen grip. A group
// whose grip list is empty or whose chosen index lies outside it keeps its strings.
void AssignStringsFromChosenGrips(LiveTrack& track, const std::vector<int>& chosen);

// --- Group grip helpers ----------------------------------------------------------------------

// Every fingering of the run's pitches on the standard guitar that keeps its pinned notes in
// place (list emptied first); true when at least one is left.
bool FindGroupFingerings(const LiveNoteRefs& run, std::vector<Fingering>& list);
// True when every pinned note of the run with a string 0..5 lies on the grip (its fret there
// sounds the note's pitch). A pinned note without a string fixes nothing.
bool GripKeepsPinnedNotes(const LiveNoteRefs& run, const Fingering& grip);
// The note to leave out of a group that cannot be played: two pasted notes on one string (the
// earlier), else a note on a string some note was pasted on, else the cheapest by
// velocity x length (pinned notes x100, ties to the earlier); null for an empty run.
LiveNote* ChooseNoteToDrop(const LiveNoteRefs& run);
// Pinned notes with a string 0..5 whose fret equals the grip's fret on that string.
int CountGripMatches(const LiveNoteRefs& run, const Fingering& grip);
// Each note takes the lowest string whose grip fret sounds its pitch; other notes keep theirs.
void AssignStringsFromGrip(const LiveNoteRefs& run, const Fingering& grip);
