#pragma once

#include "livetracks/StringPosition.h"
#include "livetracks/StringTuning.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

struct Fingering;

// One event of an arranged track: the positions struck together, or a bar marker, an empty
// slot or a grip record, with its time, its place in the bar, its chord root and quality and
// the tuning its frets refer to. A group owns its positions; copying a group copies them, each
// with its marks. Groups are used by one thread at a time (the track code and its annotators);
// every function is [any] for that thread, and only those that add positions or make text
// allocate.
class NoteGroup
{
public:
    // Values of kind.
    static constexpr std::int32_t kNotes = 0;
    static constexpr std::int32_t kBarMarker = 1;
    static constexpr std::int32_t kEmptySlot = 2;
    static constexpr std::int32_t kGripRecord = 3;

    StringPositionList notes;          // insertion order; owned
    std::int32_t kind = kNotes;
    std::int32_t time = 0;             // ms from the start of the piece
    float position = 0.0f;             // fraction of the bar (not for markers)
    std::uint8_t extra = 0;            // copied with the group
    std::uint8_t spare = 0;            // copied
    std::uint16_t root = 0;            // note group: root pitch class; bar marker: bar number
    std::uint8_t quality = 0;          // note group: quality code; bar marker: low 4 bits = beats
    std::uint8_t grip = 0;             // grip index; 0 or 255 = none
    std::uint8_t afterGrip = 255;      // copied
    std::uint8_t spare2 = 0;           // copied
    StringTuning tuning;               // a position's note is tuning.NoteAt(string, fret)
    std::int32_t trailing = 0;         // copied

    NoteGroup() = default;
    NoteGroup(const NoteGroup& other);
    NoteGroup& operator=(const NoteGroup& other);
    NoteGroup(NoteGroup&& other) noexcept = default;
    NoteGroup& operator=(NoteGroup&& other) noexcept = default;
    ~NoteGroup() = default;

    // --- Positions (allocate) ------------------------------------------------------------------

    // Appends a copy; returns its index.
    int AddCopy(const StringPosition& position);
    // Appends a copy of each of other's positions, in order.
    void AddCopiesOf(const NoteGroup& other);
    // Appends a copy when its string is at most 6 and free in this group.
    bool AddPositionIfFree(const StringPosition& position);
    // Appends a new position (every other field 0) when the string is free.
    bool AddPosition(int string, int fret);
    // Removes every position whose note equals n (compared as bytes); true when one went.
    bool RemoveNote(int note);

    // --- Queries -------------------------------------------------------------------------------

    int NoteOf(const StringPosition& position) const noexcept { return tuning.NoteOfPosition(position); }
    int LowestNote() const noexcept;  // 0 for an empty group
    int HighestNote() const noexcept; // 0 for an empty group
    // exact: some note equals n modulo 256; otherwise some pitch class equals n modulo 12.
    bool ContainsNote(int note, bool exact) const noexcept;
    bool ContainsPosition(int string, int fret) const noexcept;
    // Same string, fret and placing byte, and a velocity in the same band of 16.
    bool ContainsLike(const StringPosition& position) const noexcept;
    // Same count and every position matched in other as ContainsLike says; true for two empties.
    bool SameNotes(const NoteGroup& other) const noexcept;
    // With other's tuning for both: the share of this group's positions whose note sounds in
    // other, over the larger count, reaches threshold. False when both are empty.
    bool SharesNotes(const NoteGroup& other, float threshold) const noexcept;
    // One note per string and the fretted notes within four frets (open strings do not count).
    bool IsPlayable() const noexcept;
    // 0 for an empty group or an open shape (an open string while no fret is above 3);
    // otherwise the lowest fretted fret.
    int HandPosition() const noexcept;
    // Sets len bytes to 255, then the fret of the first position on each string below len;
    // returns the number of positions.
    int FretsPerString(std::uint8_t* frets, int len) const noexcept;

    // --- Interval tests relative to a root pitch class (sums modulo 12) ---------------------
    // Each tells whether some position's pitch class is the target; those with an out byte
    // also write the target pitch class there.

    bool HasMinorThird(int root) const noexcept;                         // root + 3
    bool HasMajorThird(int root) const noexcept;                         // root + 4
    bool HasFifth(int root, std::uint8_t& target) const noexcept;        // root + 7
    bool HasMinorSeventh(int root, std::uint8_t& target) const noexcept; // root + 10
    bool HasSecond(int root, std::uint8_t& target) const noexcept;       // root + 2
    bool HasFourth(int root, std::uint8_t& target) const noexcept;       // root + 5
    bool HasInterval(int root, int interval, std::uint8_t& target) const noexcept;

    // --- Chord roots and names (NoteGroupNaming.cpp) ----------------------------------------

    // Names the chord by the classifier's decision list over the group's pitch classes and
    // writes root and quality (group quality codes); allocates the returned text. Without a
    // winning root: the lowest note's pitch class, quality minor when its minor third sounds
    // without the major third, and the root's name alone as text.
    juce::String NameChord(bool full);
    // The voting root finder: a bar marker, or a group with no or more than 12 positions,
    // returns 0 and writes nothing. With a scale (seven pitch classes) that holds every
    // position's pitch class the diatonic vote decides, else the chromatic one; root is
    // written, and quality becomes 1 when the minor third above the root sounds, else 0.
    int FindRoot(const std::uint8_t* scale = nullptr);
    // The table name of (root, quality); empty text when either lies outside the table.
    const juce::String& ChordNameText() const;
    juce::String RootName() const;    // "?" above 11
    juce::String QualityName() const; // empty for 0 and above 15

    // --- Shaping and fingering (NoteGroupShaping.cpp; allocate) -----------------------------
    // These work on the group's own tuning. New positions have every field 0 unless said
    // otherwise. The hand window is the four frets from HandPosition up.

    // Places MIDI note 40 + index (0..47) at its lowest-fret position on the standard guitar,
    // velocity floor(level * 127 + 0.5) with level clamped to 0..1. False for an index outside
    // 0..47 or a taken string. The note argument does not take part in the placement.
    bool AddNoteAtIndex(int index, int note, float level);
    // AddPosition, kept only while the group stays playable (the position is taken back
    // otherwise). True when the position was added and kept.
    bool TryAddPosition(int string, int fret);
    // Places the pitches on free strings 0..5 at frets 0..23, depth first: lower frets before
    // higher, lower strings before higher at one fret, pitches in list order, every partial
    // shape playable. Placed positions carry their velocity and origin 4. True when all were
    // placed; the group is unchanged otherwise.
    bool PlaceNotes(const std::uint8_t* pitches, const std::uint8_t* velocities, int count);
    // PlaceNotes of the pitches (and velocities) of the source's first six positions; true for
    // a source without positions.
    bool FingerFrom(const NoteGroup& source);
    // The fingering search over the notes of the first six positions, in order.
    void Fingerings(std::vector<Fingering>& out) const;
    // Refingers the group by the ranked search, steered toward the mean fret of the reference
    // positions and preferring them. Without any fingering the lowest pitch is dropped (and the
    // last position deleted) until one exists. The first fingering whose fretted notes lie
    // within five frets rewrites the positions' strings and frets in string order. False with
    // more than six positions or when no fingering qualifies.
    bool BestFingering(const StringPositionList* reference);
    // Replaces the positions (velocity 100, origin 4) by the fingering of the first six
    // positions' notes nearest to the reference's frets; no positions when there is none.
    void RefingerLike(const StringPositionList& reference);
    // Moves every position to the reference's nearest position of its note (on the reference's
    // tuning); without a reference to the highest string that can sound it. A position whose
    // note has no such place stays where it is.
    void PlaceNearest(const NoteGroup* reference);
    // The position of the note on strings 0..5, frets 0..22 closest (fret plus string distance)
    // to one of the group's positions; string 0, fret 0 without candidates or positions.
    StringPosition NearestPosition(int note) const;
    // Gives p the string and fret of NearestPosition of its note, when there is one.
    void MoveNearest(StringPosition& p) const;
    // Folds notes above the limit an octave down: a note whose octave below sounds is removed
    // (and the walk restarts), another moves to string 0 an octave lower, even past the neck's
    // last fret. Returns the number of positions left.
    int FoldHighNotes(int limit);
    // With four or more positions and the fifth of the voted root sounding: fills the empty
    // strings above the lowest sounding one with the root, else the fifth, inside the hand
    // window (or open, above the nut). True when it ran.
    bool CompleteWithRootAndFifth();
    // With four or more positions: fills the empty strings above the lowest sounding one with
    // the first pitch class of the group found inside the hand window (or open, above the nut).
    void CompleteWithChordTones();
    // With two or more positions: fills one muted string between two played ones (or the
    // missing E of an open C shape) with the root, else the fifth, inside the hand window.
    void FillGap(int velocity);

private:
    // The candidate of NearestPosition; false when there is none.
    bool FindNearestPosition(int note, int& string, int& fret) const;
    bool PlaceFrom(const std::uint8_t* pitches, const std::uint8_t* velocities, int count);
    unsigned PitchClasses() const noexcept; // bit p for each pitch class that sounds
    bool HasPitchClass(int pitchClass) const noexcept;
};

// Owned list of groups, as a track keeps them in time order.
using NoteGroupList = juce::OwnedArray<NoteGroup>;

// [any] True when the list is empty or some record's leading integer is 1.
template <class Record>
bool HasLeadingOne(const juce::OwnedArray<Record>& records) noexcept
{
    if (records.isEmpty())
        return true;
    for (const Record* r : records)
        if (r != nullptr && r->leading == 1)
            return true;
    return false;
}

// [any] The first index in [first, last] of the time-ordered groups whose time is at least t
// and whose kind is allowed (bar markers, note groups, empty slots); -1 when none. Answers -1
// at once when the group at last is earlier than t, and halves ranges of 11 or more indices,
// searching the lower half first. Indices outside the list are clipped to it.
int FindGroupIndex(const NoteGroupList& groups, int t, int first, int last, bool allowMarkers, bool allowNotes,
                   bool allowSlots) noexcept;
