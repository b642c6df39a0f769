#pragma once

#include "livetracks/NoteGroup.h"
#include "livetracks/StringTuning.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string_view>

class Song;

namespace juce
{
class MidiBuffer;
}

// An arranged, bar-structured note track of one instrument part: note groups in time order, in
// which bar markers (kind 1) divide time into bars and every other group sits at a fraction of
// its bar. The track annotators fill in its grips, fingers and roots; pinning moves its bars
// together with the other tracks of its song; quantizing rebuilds it on sixteen slots per bar.
//
// A track is owned through std::shared_ptr (by its song, or by whoever asked for a quantized
// copy) and is used by one thread at a time: every function is [any] for that thread, and
// those that add groups or records allocate. Nothing here runs on the audio thread.
class Track : public juce::ReferenceCountedObject
{
public:
    class PinCommand; // the undoable bar pin (TrackPin.h)

    // Marker time -> its index in groups, for markers taken in by InsertGroup.
    using BarIndex = std::map<int, int>;
    // Old time of every bar marker an edit moved, per track and marker index.
    using OldTimes = std::map<Track*, std::map<int, int>>;
    // Repeated bars: key bar -> the marker indices of the bars that repeat it.
    using BarClusters = std::map<int, std::set<int>>;

    static constexpr std::uint16_t kPercussionChannel = 9; // no fingering on this channel

    NoteGroupList groups;        // non-decreasing time
    Song* song = nullptr;        // the owner; bar moves need it
    std::uint16_t channel = 0;   // MIDI channel, 0-based
    std::uint16_t program = 25;  // MIDI program
    std::uint16_t volume = 127;
    std::uint16_t pan = 64;
    NoteGroupList grips;         // one grip record (kind 3) per grip, see CollectGrips
    BarIndex barIndex;           // kept only by sorted insertion
    std::int32_t tempo = 0;      // beats per minute, see ComputeTempo
    StringTuning tuning;         // standard guitar

    explicit Track(int tempoBpm);
    ~Track() override;
    Track(const Track&) = delete;
    Track& operator=(const Track&) = delete;

    // --- Building -----------------------------------------------------------------------------

    // Appends a deep copy at the end; barIndex is not touched. An earlier time than the last
    // group's is the caller's error and is appended all the same.
    void AppendGroup(const NoteGroup& group);

    // Inserts a deep copy in time order and returns it:
    // - a note group (or slot) at the time of a note group or empty slot replaces the first such
    //   group (barIndex unchanged);
    // - a bar marker never replaces anything: it goes after the markers and before the other
    //   groups of its time, and is indexed in barIndex (an entry of the same time is overwritten);
    // - anything else goes after every group of equal or earlier time.
    // Every barIndex entry at or after the inserted index moves up by one.
    NoteGroup* InsertGroup(const NoteGroup& group);

    // Inserts, in time order, a plain note group at the group's time holding copies of its notes
    // with bit 7 of their flag word set (kind 0, position 0, the group's tuning, other fields 0).
    void InsertFlaggedCopy(const NoteGroup& group);

    // Strums the group by the pattern, one character per step / 4 ms from the group's time:
    // 'D'/'U' a copy of the group (extra 16), 'X'/'Y' its flagged copy, 'O' three open low
    // strings (velocity 100); any other character only advances the time. A bar marker is just
    // inserted.
    void AddStrumPattern(const NoteGroup& group, std::string_view pattern, int step);

    // --- Bars ---------------------------------------------------------------------------------

    // Index of the last indexed bar marker at or before t; -1 when there is none.
    int BarAt(int t) const;
    // Length (ms) of the bar holding the group at index: to the next marker, or to the last
    // group for the last bar; a group before the first marker measures from time 0. An index
    // outside the track counts as no group.
    int BarLength(int index) const noexcept;
    // Bars between two groups: the markers among a + 1 .. b plus b.position - a.position. An
    // index outside the track contributes position 0 and the range is clipped to the track.
    float BarsBetween(int a, int b) const noexcept;
    // Recomputes every non-marker group's time from its position in its bar; markers stay.
    void Retime() noexcept;
    // Tempo from the markers' beat counts (low four bits of quality; 0 repeats the last count)
    // over the span from the first to the last group; 0 when that span is not positive.
    void ComputeTempo() noexcept;
    // One message per note on MIDI channel 1 at the group's time (ms as the event position):
    // note-on, or note-off for velocity 0; pitch with the tuning's MIDI shift. A note whose
    // pitch falls outside 0..127 is left out. Grip records are not exported.
    void ToMidi(juce::MidiBuffer& buffer) const;

    // --- Grips (the annotators keep them, TrackAnnotators.h) -----------------------------------

    // Rebuilds grips: for each run of groups with one grip index, a record of kind 3 holding
    // the first group's notes and the distinct string/fret positions of the others, with the
    // first group's time, position, extra, root, quality, grip, trailing bytes and tuning.
    void CollectGrips();

    // --- Pinning bars (TrackPin.cpp) ----------------------------------------------------------

    // Moves the bar marker at index to time and pins it there, stretching the bars between it
    // and its pinned neighbours in every track of the song; the command joins the song's
    // history when it succeeds. False, with nothing changed, without a song, for anything but
    // a bar marker, when a track lacks a moved bar or when bars would come closer than 250 ms.
    bool Pin(int index, int time);
    // Moves bar n (the marker's bar number) to t in every track of the song, recording the old
    // times (a marker's first record is kept). False with nothing changed for anything but a
    // bar marker or when a track lacks bar n; true for a song without tracks.
    bool MoveBar(int index, int t, OldTimes& oldTimes);
    // MoveBar to floor(t + 0.5).
    bool MoveBarRounded(int index, float t, OldTimes& oldTimes);

    // --- Quantizing and repeated bars (TrackQuantize.cpp) -------------------------------------

    // A new track (no song; this track's tempo and tuning) with every note snapped onto sixteen
    // slots per bar, see Quantize. Its barIndex is empty.
    std::shared_ptr<Track> QuantizedCopy() const;
    // Replaces the groups with sixteen slot groups (kind 0 with notes, 2 without, each at its
    // place j/16 in the bar) before each bar marker. A note rounding past slot 15 goes to slot 0
    // of the next bar; notes after the last marker are dropped. barIndex ends up empty.
    void Quantize();
    // Adds to clusters every set of three or more bars with equal note sums, lengths within
    // 40 ms (signed: the earlier bar minus the later) and the same content; clusters already in
    // the map take part, and those of two members or fewer are removed.
    void FindRepeatedBars(BarClusters& clusters) const;
    // Whether the bars at marker indices a and b hold equal note groups in the same order (a
    // side running out first must have no notes left in its bar). False outside the track.
    bool SameBarContent(int a, int b) const noexcept;

private:
    // Index where a group of time t and the given kind goes, after InsertGroup's rules.
    int InsertionIndex(int t, bool marker) const noexcept;
    // The quantized groups, in order.
    NoteGroupList QuantizedGroups() const;
    void ShiftBarIndexFrom(int index) noexcept;
};

// [any] Distance in bars between two groups of the track (BarsBetween of their indices); each
// group is found by its time and its own kind. A group not found counts as index -1.
float GroupDistanceInBars(const NoteGroup& a, const NoteGroup& b, const Track& track);
