// The live take's ordered note list: searches by start and by grid, eligibility of excluded
// notes, insertion order, erasing, collecting runs and pasting grips and notes.

#include "livetracks/ChordGrip.h"
#include "livetracks/LiveNoteList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace live_note_list_tests
{
// One row of a test list in short form. Fields left out keep their defaults, and grid follows
// start unless it is given.
struct N
{
    int start;
    int pitch;
    bool excluded = false;
    int grid = -99999; // -99999: equal to start
    int group = 0;
};

// Inserts the rows one by one through InsertNote, so the list's order comes from the starts. Rows
// already sorted by start keep their indices, which lets the tests address notes by row number.
LiveNoteList Make(const std::vector<N>& rows)
{
    LiveNoteList list;
    for (const auto& r : rows)
    {
        LiveNote n;
        n.start = r.start;
        n.grid = r.grid == -99999 ? r.start : r.grid;
        n.pitch = r.pitch;
        n.excluded = r.excluded ? 1 : 0;
        n.group = r.group;
        list.InsertNote(n);
    }
    return list;
}

// "start:pitch" of every note in list order.
std::string Listing(const LiveNoteList& list)
{
    std::string s;
    for (const auto& n : list.Notes())
        s += (s.empty() ? "" : " ") + std::to_string(n.start) + ":" + std::to_string(n.pitch);
    return s;
}

TEST(LiveNoteList, InsertKeepsStartOrderAndPutsEqualStartsAfterExistingOnes)
{
    auto list = Make({{100, 40}, {0, 41}, {100, 42}, {50, 43}, {-20, 44}, {100, 45}, {200, 46}});
    EXPECT_EQ(Listing(list), "-20:44 0:41 50:43 100:40 100:42 100:45 200:46");
    // InsertNote returns the note as it stands in the list. The new one goes behind the three that
    // already start at 100.
    EXPECT_EQ(list.InsertNote(LiveNote(100, 0, 3, 64, 5)).pitch, 43);
    EXPECT_EQ(Listing(list), "-20:44 0:41 50:43 100:40 100:42 100:45 100:43 200:46");
}

// Expected indices for one key. When nothing fits, the first search gives the note count, so 5 for
// the list below, and the others give -1.
struct SearchCase
{
    const char* label;
    int key;
    bool includeExcluded;
    int first;     // FirstNoteAtOrAfter
    int last;      // LastNoteAtOrBefore
    int nearest;   // NearestNote(afterOnly false)
    int after;     // NearestNote(afterOnly true)
};

// 0:a 100:b 100:c(excluded) 200:d(excluded) 300:e; by index 0..4.
const std::vector<N> kFive = {{0, 40}, {100, 41}, {100, 42, true}, {200, 43, true}, {300, 44}};

// Equal distances go to the later note: 50 lies between 0 and 100 and gives index 1. With excluded
// notes left out, 200 is 100 away from both index 1 and index 4, so 4 wins; at 240 index 4 is
// simply nearer, 60 against 140.
TEST(LiveNoteList, SearchesByStart)
{
    const SearchCase cases[] = {
        {"before all", -50, false, 0, -1, 0, 0},
        {"on first", 0, false, 0, 0, 0, 0},
        {"between, nearer earlier", 40, false, 1, 0, 0, 1},
        {"exactly between goes later", 50, false, 1, 0, 1, 1},
        {"on a run with an excluded note", 100, false, 1, 1, 1, 1},
        {"excluded note skipped", 200, false, 4, 1, 4, 4},
        {"excluded note eligible", 200, true, 3, 3, 3, 3},
        {"nearest skips excluded before", 240, false, 4, 1, 4, 4},
        {"past the end", 400, false, 5, 4, 4, -1},
        {"past the end including excluded", 400, true, 5, 4, 4, -1},
    };
    const auto list = Make(kFive);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(list.FirstNoteAtOrAfter(c.key, c.includeExcluded, false), c.first);
        EXPECT_EQ(list.LastNoteAtOrBefore(c.key, c.includeExcluded, false), c.last);
        EXPECT_EQ(list.NearestNote(c.key, false, c.includeExcluded, false), c.nearest);
        EXPECT_EQ(list.NearestNote(c.key, true, c.includeExcluded, false), c.after);
    }
}

TEST(LiveNoteList, SearchesOnEmptyAndAllExcludedLists)
{
    const LiveNoteList empty;
    EXPECT_EQ(empty.FirstNoteAtOrAfter(0, false, false), 0);
    EXPECT_EQ(empty.LastNoteAtOrBefore(0, false, false), -1);
    EXPECT_EQ(empty.NearestNote(0, false, false, false), -1);
    EXPECT_EQ(empty.NoteAtOrAfter(0, true, false), nullptr);
    // A last index below the first is an empty range, for which the answer is -1 and not 0.
    EXPECT_EQ(empty.LowerBound(0, 0, -1, false), -1);

    const auto excluded = Make({{0, 40, true}, {10, 41, true}});
    // Excluded notes are passed over but still counted: the result for no match is the list's
    // size, 2.
    EXPECT_EQ(excluded.FirstNoteAtOrAfter(0, false, false), 2);
    EXPECT_EQ(excluded.LastNoteAtOrBefore(50, false, false), -1);
    EXPECT_EQ(excluded.NearestNote(5, false, false, false), -1);
    EXPECT_EQ(excluded.CursorAt(50), -1);
    EXPECT_EQ(excluded.NoteAtOrAfter(0, false, false), nullptr);
    EXPECT_EQ(excluded.NoteAtOrAfter(0, true, false)->pitch, 40);
}

TEST(LiveNoteList, LowerBoundOverLongListsMatchesAScan)
{
    // Long enough for the bisection to run; repeated keys and keys between notes.
    std::vector<N> rows;
    // Three notes share a start, from 0 up to 660. The rows are in order, so note i of the list is
    // row i.
    for (int i = 0; i < 200; ++i)
        rows.push_back({(i / 3) * 10, 40 + i % 20});
    const auto list = Make(rows);
    for (int key = -5; key <= 700; key += 5)
        for (const auto& [first, last] : {std::pair{0, 199}, std::pair{30, 150}, std::pair{100, 110}})
        {
            // The plain scan defines the result: the first index in first..last, both included,
            // whose start is not below the key. For key 335 in 100..110 that is 102, the first
            // note at 340; past the range's last start it is -1.
            int expected = -1;
            for (int i = first; i <= last; ++i)
                if (list[i].start >= key)
                {
                    expected = i;
                    break;
                }
            EXPECT_EQ(list.LowerBound(key, first, last, false), expected) << key << " in " << first << ".." << last;
        }
}

// Starts and grids differ on purpose. From key 40 the first grid is 50 at index 1, but the first
// start is 60 at index 2. For key 70 grid 50 is nearer than 120, and of the two notes on it the
// later one is returned.
TEST(LiveNoteList, SearchesByGridUseTheGridKey)
{
    const auto list = Make({{0, 40, false, 10}, {30, 41, false, 50}, {60, 42, false, 50}, {90, 43, false, 120}});
    EXPECT_EQ(list.FirstNoteAtOrAfter(40, false, true), 1);
    EXPECT_EQ(list.FirstNoteAtOrAfter(40, false, false), 2);
    EXPECT_EQ(list.LastNoteAtOrBefore(50, false, true), 2);
    EXPECT_EQ(list.NearestNote(100, false, false, true), 3);
    EXPECT_EQ(list.NearestNote(100, false, false, false), 3);
    EXPECT_EQ(list.NearestNote(70, false, false, true), 2);
}

TEST(LiveNoteList, CursorIsTheLastSoundingNoteAtOrBeforeTheHead)
{
    const auto list = Make(kFive);
    EXPECT_EQ(list.CursorAt(-1), -1);
    EXPECT_EQ(list.CursorAt(150), 1);
    // The notes at indices 2 and 3 lie nearer to 299 but are excluded, so the cursor stays on
    // index 1.
    EXPECT_EQ(list.CursorAt(299), 1);
    EXPECT_EQ(list.CursorAt(100000), 4);
    EXPECT_EQ(Make({{0, 40}, {10, 41, true}}).CursorAt(500), 0);
}

TEST(LiveNoteList, CollectsRunsOfGridAndGroupAndRanges)
{
    auto list = Make({{0, 40, false, -99999, 0}, {0, 41, false, -99999, 0}, {10, 42, false, -99999, 0},
                      {20, 43, true, -99999, 1}, {20, 44, false, -99999, 2}});
    LiveNoteRefs refs;
    // Each call collects the run that begins at the given index and returns the index after it, so
    // the result can start the next call. The calls append to refs: 2 + 1 + 2 notes, and none at
    // index 5, the end.
    EXPECT_EQ(list.CollectSameGrid(0, refs), 2);
    EXPECT_EQ(list.CollectSameGroup(2, refs), 3);
    // Indices 3 and 4 share a grid, so both are taken although one is excluded and their groups
    // differ.
    EXPECT_EQ(list.CollectSameGrid(3, refs), 5);
    EXPECT_EQ(list.CollectSameGrid(5, refs), 5);
    ASSERT_EQ(refs.size(), 5u);
    // The entries are addresses of the list's own notes, not copies.
    EXPECT_EQ(refs[0], &list[0]);
    EXPECT_EQ(refs[4], &list[4]);

    EXPECT_TRUE(RemoveNotePointer(refs, &list[3]));
    EXPECT_FALSE(RemoveNotePointer(refs, &list[3]));
    EXPECT_EQ(refs.size(), 4u);

    std::vector<LiveNote> copies;
    // The end of the range is left out, so 10 to 20 brings the note at 10 alone. Copies are
    // appended, which makes three after the second call.
    list.CollectNotesInRange(10, 20, false, copies);
    list.CollectNotesInRange(20, 21, false, copies); // the excluded note comes too
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(copies[0].pitch, 42);
    EXPECT_EQ(copies[1].pitch, 43);
}

TEST(LiveNoteList, EraseMatchesStartAndPitchOnly)
{
    auto list = Make({{0, 40}, {100, 41}, {100, 42, true}, {100, 41}, {200, 42}});
    LiveNote probe;
    probe.start = 100;
    probe.pitch = 42;
    // The probe is not excluded but the note it removes is, so that flag plays no part in the
    // match.
    EXPECT_TRUE(list.EraseNote(probe));
    EXPECT_EQ(Listing(list), "0:40 100:41 100:41 200:42");
    // A note of pitch 42 remains at 200, but its start differs.
    EXPECT_FALSE(list.EraseNote(probe));
    probe.pitch = 41;
    // Two notes match here, and one call removes just one of them.
    EXPECT_TRUE(list.EraseNote(probe));
    EXPECT_EQ(Listing(list), "0:40 100:41 200:42");
    list.EraseNoteAt(0);
    list.EraseNoteAt(7); // outside: nothing
    EXPECT_EQ(Listing(list), "100:41 200:42");
}

TEST(LiveNoteList, PasteGripInsertsAPinnedNotePerPlayedString)
{
    auto list = Make({{0, 40}, {500, 41}});
    ChordGrip am;
    const std::uint8_t frets[6] = {255, 0, 2, 2, 1, 0};
    std::copy(frets, frets + 6, am.frets);
    // Fret 255 gives no note, so string 0 is left out and five notes follow the one already at
    // 500. The pitches are open string plus fret: 50 + 2 = 52 on string 2, 59 + 1 = 60 on string
    // 4.
    list.PasteGrip(500, am);
    EXPECT_EQ(Listing(list), "0:40 500:41 500:45 500:52 500:57 500:60 500:64");
    const auto& n = list[2];
    EXPECT_EQ(n.grid, 500);
    EXPECT_EQ(n.string, 1);
    EXPECT_EQ(n.sourceString, 1);
    EXPECT_EQ(n.pin, -1);
    EXPECT_EQ(n.velocity, 64);
    EXPECT_EQ(n.length, 50);

    list.PasteGrip(0, ChordGrip {}); // every string muted
    EXPECT_EQ(list.Count(), 7);
}

TEST(LiveNoteList, PasteNotesCopiesEveryFieldButTheTimes)
{
    auto list = Make({{0, 40}, {10, 41}, {20, 42}});
    // Gives the source note's fields distinct values, so that a field lost in copying shows in the
    // comparison at the end.
    list[1].string = 3;
    list[1].group = 7;
    list[1].chord = 2;
    list[1].melody = 1;
    list[1].pin = -1;
    list[1].velocity = 90;
    list[1].length = 12;
    // The end index is not included, so 1 to 1 is empty and the count stays at 3.
    list.PasteNotes(5, 1, 1);
    EXPECT_EQ(list.Count(), 3);
    // The first copy goes in at index 1 and pushes the note to be copied next from 1 to 2; after
    // the second copy it is at 3. Reading by the old index would copy the wrong note.
    list.PasteNotes(5, 0, 2); // the originals move as the copies go in
    EXPECT_EQ(Listing(list), "0:40 5:40 5:41 10:41 20:42");
    // Index 3 is now the original at 10 and index 2 its copy, so they should differ in start and
    // grid alone.
    LiveNote expected = list[3];
    expected.start = expected.grid = 5;
    EXPECT_EQ(list[2], expected);
}
} // namespace live_note_list_tests

#include "livetracks/NoteFifo.h"

namespace live_note_list_tests
{
TEST(NoteFifo, AFullFifoDropsTheNewNoteAndKeepsTheQueuedOnes)
{
    NoteFifo fifo;
    LiveNote n;
    // All kCapacity places can be used; start numbers the notes so that their order can be checked
    // on the way out.
    for (int i = 0; i < NoteFifo::kCapacity; ++i)
    {
        n.pitch = 40 + i % 40;
        n.start = i;
        ASSERT_TRUE(fifo.Push(n)) << i;
    }
    n.start = 9999;
    EXPECT_FALSE(fifo.Push(n));
    // Reading the number of dropped notes also sets it back to 0, so each loss is reported once.
    EXPECT_EQ(fifo.TakeDropped(), 1u);
    EXPECT_EQ(fifo.TakeDropped(), 0u);
    LiveNote out;
    for (int i = 0; i < NoteFifo::kCapacity; ++i)
    {
        ASSERT_TRUE(fifo.Pop(out));
        EXPECT_EQ(out.start, i);
    }
    EXPECT_FALSE(fifo.Pop(out));
    // An emptied queue takes notes again after having been full.
    EXPECT_TRUE(fifo.Push(n));
}
} // namespace live_note_list_tests
