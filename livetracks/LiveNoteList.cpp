/*
 * Keeps a take's notes in one vector sorted by start and answers searches on it by time or by
 * grid. The searches narrow down with LowerBound's binary search, then step note by note past
 * excluded entries. Both paste functions add through InsertNote, which places by start alone, so
 * searches by grid rely on callers keeping grid ascending too. Collected pointers and returned
 * references point into the vector, so an insert or erase can invalidate them, and indices after
 * the change shift.
 */
#include "livetracks/LiveNoteList.h"

#include "livetracks/ChordGrip.h"
#include "livetracks/StringTuning.h"

#include <algorithm>

namespace
{
int KeyOf(const LiveNote& n, bool byGrid) noexcept { return byGrid ? n.grid : n.start; }
bool Eligible(const LiveNote& n, bool includeExcluded) noexcept { return includeExcluded || n.excluded == 0; }
} // namespace

LiveNoteList::LiveNoteList()
{
    notes.reserve(kReserved);
}

int LiveNoteList::LowerBound(int key, int first, int last, bool byGrid) const noexcept
{
    // A plain binary search over the ordered keys: the first index of [first, last] at or above key.
    if (first < 0 || last >= Count() || last < first)
        return -1;
    const auto begin = notes.begin() + first;
    // last is inclusive, so the end iterator lies one past it.
    const auto end = notes.begin() + last + 1;
    const auto found = std::partition_point(begin, end, [&](const LiveNote& n) { return KeyOf(n, byGrid) < key; });
    return found == end ? -1 : static_cast<int>(found - notes.begin());
}

int LiveNoteList::FirstNoteAtOrAfter(int key, bool includeExcluded, bool byGrid) const noexcept
{
    const int count = Count();
    // The last note has the largest key, so a greater key is settled without a search.
    if (count == 0 || KeyOf(notes.back(), byGrid) < key)
        return count;
    int i = LowerBound(key, 0, count - 1, byGrid);
    if (i < 0)
        return count;
    for (; i < count; ++i)
        if (KeyOf(notes[static_cast<std::size_t>(i)], byGrid) >= key && Eligible(notes[static_cast<std::size_t>(i)], includeExcluded))
            return i;
    return count;
}

int LiveNoteList::LastNoteAtOrBefore(int key, bool includeExcluded, bool byGrid) const noexcept
{
    const int count = Count();
    if (count == 0)
        return -1;
    // Clamping to the last key guarantees that the search finds a note. With starts 0, 100, 100,
    // 200, key 500 becomes 200 and gives index 3.
    const int k = std::min(key, KeyOf(notes.back(), byGrid));
    int i = LowerBound(k, 0, count - 1, byGrid);
    if (i < 0)
        i = count - 1;
    // LowerBound lands on the first of equal keys, but the last one is wanted: for key 100 in that
    // list it gives 1 and this moves to 2.
    while (i + 1 < count && KeyOf(notes[static_cast<std::size_t>(i + 1)], byGrid) == k)
        ++i;
    // The search may have landed one note above k, so the key is tested again: key 150 lands on
    // 200 at index 3 and steps back to index 2.
    for (; i >= 0; --i)
        if (KeyOf(notes[static_cast<std::size_t>(i)], byGrid) <= k && Eligible(notes[static_cast<std::size_t>(i)], includeExcluded))
            return i;
    return -1;
}

int LiveNoteList::NearestNote(int key, bool afterOnly, bool includeExcluded, bool byGrid) const noexcept
{
    const int count = Count();
    if (count == 0)
        return -1;
    const int i = FirstNoteAtOrAfter(key, includeExcluded, byGrid);
    if (i == 0 || afterOnly)
        return i == count ? -1 : i;
    int j = i - 1;
    while (j >= 0 && ! Eligible(notes[static_cast<std::size_t>(j)], includeExcluded))
        --j;
    // With one side missing the other wins; with both missing j has run down to -1, which is the
    // answer for none.
    if (i == count || j < 0)
        return i == count ? j : i;
    // Widened before subtracting, since the distance between two ints can overflow an int.
    const long long before = static_cast<long long>(key) - KeyOf(notes[static_cast<std::size_t>(j)], byGrid);
    const long long after = static_cast<long long>(KeyOf(notes[static_cast<std::size_t>(i)], byGrid)) - key;
    return before < after ? j : i;
}

const LiveNote* LiveNoteList::NoteAtOrAfter(int key, bool includeExcluded, bool byGrid) const noexcept
{
    const int i = FirstNoteAtOrAfter(key, includeExcluded, byGrid);
    return i >= 0 && i < Count() ? &notes[static_cast<std::size_t>(i)] : nullptr;
}

int LiveNoteList::CursorAt(int ms) const noexcept
{
    return LastNoteAtOrBefore(ms, false, false);
}

// The run is followed forward only, so an index in the middle of a run collects just the rest of
// it.
int LiveNoteList::CollectRun(int index, std::int32_t LiveNote::*field, LiveNoteRefs& out) noexcept
{
    const int count = Count();
    if (index < 0 || index >= count)
        return index;
    const std::int32_t value = notes[static_cast<std::size_t>(index)].*field;
    for (; index < count && notes[static_cast<std::size_t>(index)].*field == value; ++index)
        out.push_back(&notes[static_cast<std::size_t>(index)]);
    return index;
}

int LiveNoteList::CollectSameGrid(int index, LiveNoteRefs& out) noexcept
{
    return CollectRun(index, &LiveNote::grid, out);
}

int LiveNoteList::CollectSameGroup(int index, LiveNoteRefs& out) noexcept
{
    return CollectRun(index, &LiveNote::group, out);
}

void LiveNoteList::CollectNotesInRange(int from, int to, bool byGrid, std::vector<LiveNote>& out) const
{
    // The upper bound is exclusive, so adjoining ranges never copy the same note twice.
    for (const auto& n : notes)
        if (KeyOf(n, byGrid) >= from && KeyOf(n, byGrid) < to)
            out.push_back(n);
}

LiveNote& LiveNoteList::InsertNote(const LiveNote& note)
{
    // After every note whose start is at most the new one: equal starts keep insertion order.
    const auto at = std::upper_bound(notes.begin(), notes.end(), note.start,
                                     [](int start, const LiveNote& n) { return start < n.start; });
    return *notes.insert(at, note);
}

void LiveNoteList::EraseNoteAt(int index) noexcept
{
    if (index >= 0 && index < Count())
        notes.erase(notes.begin() + index);
}

bool LiveNoteList::EraseNote(const LiveNote& note) noexcept
{
    // Excluded notes can be erased too. When no start qualifies the search gives Count(), which
    // ends the loop at once.
    for (int i = FirstNoteAtOrAfter(note.start, true, false); i < Count() && notes[static_cast<std::size_t>(i)].start == note.start; ++i)
        if (notes[static_cast<std::size_t>(i)].pitch == note.pitch)
        {
            EraseNoteAt(i);
            return true;
        }
    return false;
}

void LiveNoteList::PasteGrip(int position, const ChordGrip& grip)
{
    for (int s = 0; s < ChordGrip::kStrings; ++s)
    {
        const int fret = grip.frets[s];
        if (fret >= 128)
            continue;
        LiveNote n(position, s, fret, 64, 50);
        n.sourceString = s;
        n.pin = -1;
        // Equal starts keep insertion order, so the grip's notes stay in string order.
        InsertNote(n);
    }
}

void LiveNoteList::PasteNotes(int position, int first, int end)
{
    // Clamping also handles the empty selection -1/-1: first becomes 0, end stays -1 and nothing
    // is pasted.
    first = std::max(first, 0);
    end = std::min(end, Count());
    if (first >= end)
        return;
    // Copied aside first: inserting moves the originals.
    const std::vector<LiveNote> copies(notes.begin() + first, notes.begin() + end);
    for (auto n : copies)
    {
        n.start = n.grid = position;
        InsertNote(n);
    }
}

int LiveNoteList::EraseExcluded() noexcept
{
    const auto before = notes.size();
    // The remaining notes keep their relative order, so the list stays sorted.
    std::erase_if(notes, [](const LiveNote& n) { return n.excluded != 0; });
    return static_cast<int>(before - notes.size());
}
