#pragma once

#include "livetracks/FingerGrid.h"

#include <cstdint>

class NoteGroup;
class Track;

// The track annotators decide how a guitarist's hand moves through a track: where one hand
// position (a grip) ends and the next begins, which fingers play each grip, and which chord
// each grip sounds. The grip and finger passes each run one best-path search over the track,
// with its own pool of 100,000 nodes made for the run; the search states reach the track
// through their own context, so two tracks may be annotated on two threads at once. Every
// function is [any] and allocates (search pool, fingering lists, scratch groups); none runs on
// the audio thread. Annotator objects carry no data.
class TrackAnnotator
{
public:
    virtual ~TrackAnnotator() = default;
    // Annotates the track; keep leaves existing annotations alone where the pass allows it.
    virtual bool Run(Track& track, bool keep) = 0;
};

// Cuts the track into grips: runs of consecutive groups that one hand position can hold, the
// cheapest such cut of the whole track, where a grip costs 1 plus 0.5 per extra place a string
// is stopped at (single-note grips cost 1). Writes each group's grip index (the grip's place
// in the track, modulo 256) and rebuilds the grip records. Groups 0 and 1 always share the
// first grip and the last group is alone in the final one. A group that fits no hand position
// gets an empty grip of its own that also covers the group after it.
class GlobalGripAnnotator : public TrackAnnotator
{
public:
    // False (nothing changed) for a tuning of more than six strings, or when the search fails
    // (grip indices and records as they were). With keep, a track that has grip indices other
    // than 0 and 255 is not searched again; only its records are rebuilt.
    bool Run(Track& track, bool keep) override;

    // Adds a group to a grip's grid: a group without notes fits; a single note while the grid
    // holds single notes only (singleNotes 1) is placed as long as the grid can be fingered; any
    // other group needs a grid with at most one extra cell over all strings and every note
    // placed with a fingering check, and turns singleNotes to 0. On false the grid and the flag
    // are as before.
    static bool FitGroup(FingerGrid& grid, std::uint8_t& singleNotes, const NoteGroup& group);
    // The cost of a grip: 1 for single notes, else 1 + 0.5 per cell beyond the first on a string.
    static float GripCost(const FingerGrid& grid, std::uint8_t singleNotes) noexcept;
    // Cells in use beyond the first on each string, summed over the six strings.
    static int ExtraCells(const FingerGrid& grid) noexcept;
};

// Names the chord of each grip on the standard guitar (whatever the track's tuning) and writes
// its root and quality into every group of the grip but bar markers. Always true.
class RootAnnotator : public TrackAnnotator
{
public:
    bool Run(Track& track, bool keep) override;
};

// Chooses one fingering per grip so that the hand moves as little as possible from grip to grip
// and writes the finger (1..4, or 0 for open strings, fret 0 and notes outside the grip's four
// frets) into every note of the grip, then rebuilds the grip records. Runs after the grip
// annotator.
class FingerAnnotator : public TrackAnnotator
{
public:
    // False for a tuning of more than six strings, or when the search fails (some grip has no
    // fingering, or the pool ran out): then no finger is written. With keep, a track in which a
    // note already has a finger 1..4 is left alone (true).
    bool Run(Track& track, bool keep) override;

    // The cost of moving the hand from fingering a to fingering b: the hand position term, 2 for
    // every finger that does not stay on its string and fret, and the barre term.
    static float TransitionCost(const FingerGrid& a, const FingerGrid& b) noexcept;
    // Adds the group's notes to the grid one by one, each placed only while the grid can still
    // be fingered; on false the grid is as before. A group without notes fits.
    static bool FitGroup(FingerGrid& grid, const NoteGroup& group);
};

// [any] Runs the grip annotator, then (unless the track is on the percussion channel 9) the
// finger annotator, then the root annotator; returns the root annotator's result. The first
// two results are not used: a failed pass leaves its annotations as they were.
bool AnnotateTrack(Track& track, bool keepGrips, bool keepFingers, bool keepRoots);
