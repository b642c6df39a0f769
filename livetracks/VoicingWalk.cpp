/*
 * Enumerates guitar chord voicings by depth-first recursion and decodes length-prefixed note
 * groups. WalkVoicings packs the caller's sets into the bit masks of a Step; Walk then picks a
 * note, tries it on each remaining string, drops what breaks the harmony, fret or grid rules,
 * reports the rest and calls itself with a higher first string. Each level works on its own copy
 * of the state, so nothing has to be undone on the way back. ReadNoteGroups shares no state with
 * the walk.
 */
#include "livetracks/VoicingWalk.h"

namespace voicing_walk_detail
{
constexpr int kStrings = 6;
constexpr int kStandardOpen[kStrings] = {40, 45, 50, 55, 59, 64};
constexpr int kNoteRange = 48;        // candidates below the lowest open string + 48
constexpr int kHighestFret = 21;
constexpr int kHighFromThird = 13;    // frets 13..15 only among the first three notes
constexpr int kHighFromSecond = 16;   // frets 16 and up only among the first two
constexpr int kWindow = 3;            // fretted notes within lowFret .. lowFret + 3
constexpr int kOpenAfterReach = 4;    // a second open string only while the hand stays below
constexpr int kMaxNotes = 5;

// The walk's state, passed by value from step to step. The note sets are bit masks: notes
// below 256 as four words, pitch classes as twelve bits, open strings as six.
struct Step
{
    int fromString = 0;
    int lowFret = 0;
    int highFret = 0;
    FingerGrid grid;
    std::uint64_t notes[4] = {};
    std::uint16_t pitchClasses = 0;
    std::uint8_t openStrings = 0;
    WalkedVoicing voicing; // the positions so far, for the visitor

    int NoteCount() const noexcept
    {
        return __builtin_popcountll(notes[0]) + __builtin_popcountll(notes[1]) + __builtin_popcountll(notes[2])
               + __builtin_popcountll(notes[3]);
    }
    void AddNote(int note) noexcept { notes[(note >> 6) & 3] |= std::uint64_t{1} << (note & 63); }
};

bool HasClass(std::uint16_t classes, int pc) noexcept
{
    // The double modulo is for negative arguments: -2 % 12 is -2 in C++, and adding 12 turns it
    // into 10.
    return (classes & (1u << (((pc % 12) + 12) % 12))) != 0;
}

// Three consecutive pitch classes (modulo 12) that include pc.
bool ThreeInARow(std::uint16_t classes, int pc) noexcept
{
    // Only runs that contain pc are tried, since Walk tests each note it adds. For pc 0 they are
    // 10-11-0, 11-0-1 and 0-1-2.
    for (int start = pc - 2; start <= pc; ++start)
        if (HasClass(classes, start) && HasClass(classes, start + 1) && HasClass(classes, start + 2))
            return true;
    return false;
}

void Walk(const StringTuning& tuning, const Step& at, const VoicingVisitor& visit)
{
    if (at.fromString >= kStrings)
        return; // no string left to place on
    const int top = tuning.OpenNote(0) + kNoteRange;
    // The open notes ascend, so no string from fromString up can sound a note below this start.
    // With a lowest open string of 40 the last candidate is 87.
    for (int note = kStandardOpen[at.fromString]; note < top; ++note)
    {
        Step next = at;
        next.AddNote(note);
        next.pitchClasses = static_cast<std::uint16_t>(at.pitchClasses | (1u << (note % 12)));
        if (ThreeInARow(next.pitchClasses, note % 12))
            continue;
        const int count = next.NoteCount();
        for (int j = at.fromString; j < kStrings; ++j)
        {
            const int fret = note - kStandardOpen[j];
            if (fret < 0 || fret > kHighestFret)
                continue;
            // count includes the note being placed: fret 14 is still accepted for the third
            // distinct note but not for the fourth, fret 17 for the second but not for the third.
            if ((fret >= kHighFromThird && count > 3) || (fret >= kHighFromSecond && count == 3))
                continue;
            if (fret != 0 && at.lowFret != 0 && at.highFret != 0)
            {
                if (fret > at.lowFret + kWindow || fret + kWindow < at.highFret)
                    continue;
                // Once the hand spans the whole window, its top fret takes no further note: with
                // frets 5 to 8 held, another 8 is refused while 5, 6 and 7 pass.
                if (fret == at.highFret && at.highFret == at.lowFret + kWindow)
                    continue;
            }
            if (fret == 0 && at.highFret >= kOpenAfterReach && at.openStrings != 0)
                continue;

            Step placed = next;
            if (!placed.grid.PlaceChecked(j, fret))
                continue;
            WalkedVoicing& v = placed.voicing;
            v.strings[v.placed] = static_cast<std::uint8_t>(j);
            v.frets[v.placed] = static_cast<std::uint8_t>(fret);
            ++v.placed;
            v.noteCount = count;
            v.newNote = static_cast<std::uint8_t>(note);
            v.pitchClasses = placed.pitchClasses;
            if (visit)
            {
                v.grid = placed.grid;
                visit(v);
            }
            if (count >= kMaxNotes)
                continue;
            // Strings only ascend, so each is used at most once and the six-entry arrays of the
            // voicing cannot overflow, even when unisons keep the count of distinct notes below
            // five.
            placed.fromString = j + 1;
            if (fret == 0)
                placed.openStrings = static_cast<std::uint8_t>(placed.openStrings | (1u << j));
            else
            {
                placed.lowFret = at.lowFret == 0 ? fret : (fret < at.lowFret ? fret : at.lowFret);
                placed.highFret = fret > at.highFret ? fret : at.highFret;
            }
            Walk(tuning, placed, visit);
        }
    }
}
} // namespace voicing_walk_detail

void WalkVoicings(const StringTuning& tuning, int fromString, int lowFret, int highFret, const FingerGrid& grid,
                  const std::set<std::uint8_t>& notes, const std::set<std::uint8_t>& pitchClasses,
                  const std::set<std::uint8_t>& openStrings, const VoicingVisitor& visit)
{
    // The given notes count towards the five-note limit and the fret rules, but the voicing starts
    // empty: visitors get only positions placed by the walk, while noteCount and pitchClasses
    // include what was given.
    voicing_walk_detail::Step start;
    start.fromString = fromString < 0 ? 0 : fromString;
    start.lowFret = lowFret;
    start.highFret = highFret;
    start.grid = grid;
    for (std::uint8_t n : notes)
        start.AddNote(n);
    for (std::uint8_t pc : pitchClasses)
        start.pitchClasses = static_cast<std::uint16_t>(start.pitchClasses | (1u << (pc % 12)));
    for (std::uint8_t s : openStrings)
        if (s < voicing_walk_detail::kStrings)
            start.openStrings = static_cast<std::uint8_t>(start.openStrings | (1u << s));
    voicing_walk_detail::Walk(tuning, start, visit);
}

void WalkAllVoicings(const StringTuning& tuning, const VoicingVisitor& visit)
{
    WalkVoicings(tuning, 0, 0, 0, FingerGrid(), {}, {}, {}, visit);
}

int ReadNoteGroups(const std::uint8_t* data, std::size_t size, const NoteGroupVisitor& visit)
{
    int groups = 0;
    std::size_t at = 0;
    while (at < size && data[at] != 0)
    {
        const std::size_t count = data[at++];
        if (count > size - at)
            break; // the group runs past the block: drop it and stop
        // The set sorts the notes and drops duplicates: the bytes 3 45 40 45 give {40, 45}, still
        // one group.
        std::set<std::uint8_t> group(data + at, data + at + count);
        at += count;
        ++groups;
        if (visit)
            visit(group);
    }
    return groups;
}
