/*
 * Holds the core of a note group: deep copying, adding and removing positions, the queries on
 * them, and the time search over a track's list. The queries read the position list afresh on each
 * call and cache nothing, so edits need no refresh step. Notes are not stored: they are worked out
 * from string and fret through a tuning, so changing the tuning changes the answers of the note
 * queries. The interval tests all reduce to one bit mask of sounding pitch classes.
 */
#include "livetracks/NoteGroup.h"

#include "livetracks/ChordRoots.h"

#include <utility>

namespace note_group_detail
{
constexpr int kMaxStringIndex = 6; // a seventh string is accepted where a group allows it
constexpr int kHandSpan = 3;       // frets between the lowest and highest fretted note
constexpr int kOpenShapeTop = 4;   // an open string counts as open position below this fret
constexpr int kScanLimit = 11;     // ranges this long are halved before scanning
} // namespace note_group_detail

NoteGroup::NoteGroup(const NoteGroup& other)
    : kind(other.kind), time(other.time), position(other.position), extra(other.extra), spare(other.spare),
      root(other.root), quality(other.quality), grip(other.grip), afterGrip(other.afterGrip), spare2(other.spare2),
      tuning(other.tuning), trailing(other.trailing)
{
    // The list starts empty here because it owns its elements: both groups holding the same
    // pointers would delete each position twice.
    AddCopiesOf(other);
}

NoteGroup& NoteGroup::operator=(const NoteGroup& other)
{
    if (this == &other)
        return *this;
    // The copy is complete before this group is touched, so a failed allocation leaves the old
    // contents in place.
    NoteGroup copy(other);
    *this = std::move(copy);
    return *this;
}

// Makes no check of the string, so a group can end up with two positions on one string; IsPlayable
// then answers false.
int NoteGroup::AddCopy(const StringPosition& p)
{
    notes.add(new StringPosition(p));
    return notes.size() - 1;
}

void NoteGroup::AddCopiesOf(const NoteGroup& other)
{
    notes.ensureStorageAllocated(notes.size() + other.notes.size());
    for (const StringPosition* p : other.notes)
        notes.add(new StringPosition(*p));
}

bool NoteGroup::AddPositionIfFree(const StringPosition& p)
{
    if (p.string > note_group_detail::kMaxStringIndex)
        return false;
    for (const StringPosition* q : notes)
        if (q->string == p.string)
            return false;
    AddCopy(p);
    return true;
}

// Unlike AddPositionIfFree this sets no upper limit on the string. Both numbers are narrowed to a
// byte when stored, so callers must pass values from 0 to 255.
bool NoteGroup::AddPosition(int string, int fret)
{
    for (const StringPosition* q : notes)
        if (q->string == string)
            return false;
    notes.add(new StringPosition(static_cast<std::uint8_t>(string), static_cast<std::uint8_t>(fret)));
    return true;
}

bool NoteGroup::RemoveNote(int note)
{
    bool removed = false;
    // Walks backwards because a removal shifts the later elements down; going forwards would skip
    // the one after it.
    for (int i = notes.size() - 1; i >= 0; --i)
        if (NoteOf(*notes[i]) == (note & 0xff))
        {
            notes.remove(i);
            removed = true;
        }
    return removed;
}

int NoteGroup::LowestNote() const noexcept
{
    if (notes.isEmpty())
        return 0;
    int lowest = 255;
    for (const StringPosition* p : notes)
        lowest = NoteOf(*p) < lowest ? NoteOf(*p) : lowest;
    return lowest;
}

int NoteGroup::HighestNote() const noexcept
{
    int highest = 0;
    for (const StringPosition* p : notes)
        highest = NoteOf(*p) > highest ? NoteOf(*p) : highest;
    return highest;
}

bool NoteGroup::ContainsNote(int note, bool exact) const noexcept
{
    for (const StringPosition* p : notes)
    {
        const int n = NoteOf(*p);
        if (exact ? n == (note & 0xff) : n % 12 == PitchClassOf(note))
            return true;
    }
    return false;
}

bool NoteGroup::ContainsPosition(int string, int fret) const noexcept
{
    for (const StringPosition* p : notes)
        if (p->string == string && p->fret == fret)
            return true;
    return false;
}

bool NoteGroup::ContainsLike(const StringPosition& like) const noexcept
{
    // The shift drops the low four bits of the velocity: 80 and 95 match (both 5), 95 and 96 do
    // not (5 and 6).
    for (const StringPosition* p : notes)
        if (p->string == like.string && p->fret == like.fret && p->origin == like.origin
            && (p->velocity >> 4) == (like.velocity >> 4))
            return true;
    return false;
}

bool NoteGroup::SameNotes(const NoteGroup& other) const noexcept
{
    if (notes.size() != other.notes.size())
        return false;
    for (const StringPosition* p : notes)
        if (!other.ContainsLike(*p))
            return false;
    return true;
}

// Three of this group's positions found among four in other give 0.75, which passes a threshold of
// 0.75. The early return for two empty groups also keeps the division from dividing by zero.
bool NoteGroup::SharesNotes(const NoteGroup& other, float threshold) const noexcept
{
    const int larger = notes.size() > other.notes.size() ? notes.size() : other.notes.size();
    if (larger == 0)
        return false;
    int shared = 0;
    for (const StringPosition* p : notes)
    {
        const int n = other.tuning.NoteOfPosition(*p);
        for (const StringPosition* q : other.notes)
            if (other.tuning.NoteOfPosition(*q) == n)
            {
                ++shared;
                // Stops at the first match so that a note doubled in other counts once for this
                // position.
                break;
            }
    }
    return threshold <= static_cast<float>(shared) / static_cast<float>(larger);
}

bool NoteGroup::IsPlayable() const noexcept
{
    int lowest = 256;
    int highest = -1;
    for (int i = 0; i < notes.size(); ++i)
    {
        const StringPosition& p = *notes[i];
        for (int j = 0; j < i; ++j)
            if (notes[j]->string == p.string)
                return false;
        // Open strings are skipped only after the duplicate check, so they still occupy their
        // string.
        if (p.fret == 0)
            continue;
        lowest = p.fret < lowest ? p.fret : lowest;
        highest = p.fret > highest ? p.fret : highest;
    }
    // Frets 5 to 8 pass (span 3), 5 to 9 fail. A highest of -1 means nothing is fretted, which is
    // playable.
    return highest < 0 || highest - lowest <= note_group_detail::kHandSpan;
}

int NoteGroup::HandPosition() const noexcept
{
    if (notes.isEmpty())
        return 0;
    // The highest fret is needed first, since it decides how open strings are read: open with 2
    // and 3 gives 0, open with 5 and 7 gives 5.
    int top = 0;
    for (const StringPosition* p : notes)
        top = p->fret > top ? p->fret : top;
    int lowest = 26;
    for (const StringPosition* p : notes)
    {
        if (p->fret == 0)
        {
            if (top < note_group_detail::kOpenShapeTop)
                return 0;
            continue;
        }
        lowest = p->fret < lowest ? p->fret : lowest;
    }
    return lowest;
}

int NoteGroup::FretsPerString(std::uint8_t* frets, int len) const noexcept
{
    for (int i = 0; i < len; ++i)
        frets[i] = 255;
    // The 255 test lets the first position on a string win. Positions on strings from len up are
    // left out of the array but still count in the result.
    for (const StringPosition* p : notes)
        if (p->string < len && frets[p->string] == 255)
            frets[p->string] = p->fret;
    return notes.size();
}

unsigned NoteGroup::PitchClasses() const noexcept
{
    unsigned present = 0;
    // Octaves fall on the same bit: notes 40, 43, 47 and 52 set bits 4, 7 and 11.
    for (const StringPosition* p : notes)
        present |= 1u << (NoteOf(*p) % 12);
    return present;
}

bool NoteGroup::HasPitchClass(int pitchClass) const noexcept
{
    return (PitchClasses() & (1u << PitchClassOf(pitchClass))) != 0;
}

bool NoteGroup::HasMinorThird(int r) const noexcept { return HasPitchClass(r + 3); }
bool NoteGroup::HasMajorThird(int r) const noexcept { return HasPitchClass(r + 4); }
bool NoteGroup::HasFifth(int r, std::uint8_t& target) const noexcept { return HasInterval(r, 7, target); }
bool NoteGroup::HasMinorSeventh(int r, std::uint8_t& target) const noexcept { return HasInterval(r, 10, target); }
bool NoteGroup::HasSecond(int r, std::uint8_t& target) const noexcept { return HasInterval(r, 2, target); }
bool NoteGroup::HasFourth(int r, std::uint8_t& target) const noexcept { return HasInterval(r, 5, target); }

bool NoteGroup::HasInterval(int r, int interval, std::uint8_t& target) const noexcept
{
    // Written whether or not the pitch class sounds: root 9 with interval 7 gives 16, so target
    // becomes 4.
    target = static_cast<std::uint8_t>(PitchClassOf(r + interval));
    return HasPitchClass(target);
}

int FindGroupIndex(const NoteGroupList& groups, int t, int first, int last, bool allowMarkers, bool allowNotes,
                   bool allowSlots) noexcept
{
    // With an empty list last becomes -1, so the next test returns before any element is read.
    first = first < 0 ? 0 : first;
    last = last >= groups.size() ? groups.size() - 1 : last;
    if (last < first)
        return -1;
    // The groups are in time order: a last group earlier than t means none can match.
    if (groups.getUnchecked(last)->time < t)
        return -1;
    while (last - first >= note_group_detail::kScanLimit)
    {
        const int mid = first + (last - first) / 2;
        // For 0 to 20 this searches 0 to 9, then the loop goes on with 10 to 20. The lower half
        // must come first for the earliest match to win; when it ends before t, the call returns
        // at once.
        const int lower = FindGroupIndex(groups, t, first, mid - 1, allowMarkers, allowNotes, allowSlots);
        if (lower != -1)
            return lower;
        first = mid;
    }
    for (int i = first; i <= last; ++i)
    {
        const NoteGroup& g = *groups.getUnchecked(i);
        // Grip records have no flag here, so they are passed over even with all three set.
        const bool allowed = (g.kind == NoteGroup::kBarMarker && allowMarkers)
                             || (g.kind == NoteGroup::kNotes && allowNotes)
                             || (g.kind == NoteGroup::kEmptySlot && allowSlots);
        if (g.time >= t && allowed)
            return i;
    }
    return -1;
}
