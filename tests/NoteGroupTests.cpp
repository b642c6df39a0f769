/*
 * Checks how a group of string and fret positions is built, copied, queried and found by time.
 * Small builders turn (string, fret) or (time, kind) pairs into groups and lists, and Describe
 * turns a group back into text that can be compared with a literal. Notes are derived from the
 * group's tuning: on the standard one, strings 0 to 3 sound 40, 45, 50 and 55 when open, and the
 * expected note numbers rest on that. The final test repeats the queries under an allocation
 * counter, so it builds its inputs before the counter starts.
 */
#include "livetracks/NoteGroup.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace note_group_tests
{
// A group on the standard tuning holding (string, fret) positions in order.
NoteGroup Group(std::initializer_list<std::pair<int, int>> positions)
{
    // AddCopy takes a second position on a string already in use, which AddPosition refuses. The
    // unplayable case with two positions on string 3 can be built here for that reason.
    NoteGroup g;
    for (const auto& [string, fret] : positions)
        g.AddCopy(StringPosition(static_cast<std::uint8_t>(string), static_cast<std::uint8_t>(fret)));
    return g;
}

// Sets the velocity and origin that the two-argument constructor does not take; ContainsLike
// compares them.
StringPosition Position(int string, int fret, int velocity, int origin)
{
    StringPosition p(static_cast<std::uint8_t>(string), static_cast<std::uint8_t>(fret));
    p.velocity = static_cast<std::uint8_t>(velocity);
    p.origin = static_cast<std::uint8_t>(origin);
    return p;
}

// Every position ends with a space, the last one too, so expected texts read "2/5 3/0 " and an
// empty group gives an empty text. Positions appear in stored order, which lets one comparison
// check both content and order.
std::string Describe(const NoteGroup& g)
{
    std::string s;
    for (const StringPosition* p : g.notes)
        s += std::to_string(p->string) + "/" + std::to_string(p->fret) + " ";
    return s;
}

// A track-like list of groups of the given times and kinds.
NoteGroupList Track(std::initializer_list<std::pair<int, int>> timesAndKinds)
{
    // Indices follow the order of the arguments and nothing is sorted, so a test can build a list
    // that is out of time order.
    NoteGroupList list;
    for (const auto& [time, kind] : timesAndKinds)
    {
        auto* g = new NoteGroup();
        g->time = time;
        g->kind = kind;
        list.add(g);
    }
    return list;
}
} // namespace note_group_tests

// Fills a group with distinct values, copies it by construction and by assignment, then changes
// the source to prove that the copies stand apart.
TEST(NoteGroup, DefaultsAndDeepCopies)
{
    using namespace note_group_tests;
    NoteGroup g;
    EXPECT_EQ(g.kind, NoteGroup::kNotes);
    EXPECT_EQ(g.afterGrip, 255);
    EXPECT_TRUE(g.tuning.Equals(StringTuning()));

    // One position carries marks and the next has none, so both the deep copy of marks and the
    // null case are covered.
    StringPosition marked(2, 3);
    marked.marks = std::make_unique<PositionMarks>(PositionMarks{7, 11});
    g.AddCopy(marked);
    g.AddCopy(StringPosition(4, 1));
    // Each field gets its own value, so a copy that skips a field or swaps two of them fails
    // below.
    g.kind = NoteGroup::kGripRecord;
    g.time = 1234;
    g.position = 0.25f;
    g.extra = 16;
    g.root = 9;
    g.quality = 10;
    g.grip = 3;
    g.afterGrip = 7;
    g.trailing = -5;
    g.tuning = g.tuning.Shifted(-2);

    NoteGroup copy(g);
    NoteGroup assigned;
    // The target already holds 0/0. Assignment has to replace it: appending would give "0/0 2/3
    // 4/1 ".
    assigned.AddCopy(StringPosition(0, 0));
    assigned = g;
    for (const NoteGroup* c : {&copy, &assigned})
    {
        EXPECT_EQ(Describe(*c), "2/3 4/1 ");
        EXPECT_EQ(c->kind, NoteGroup::kGripRecord);
        EXPECT_EQ(c->time, 1234);
        EXPECT_EQ(c->position, 0.25f);
        EXPECT_EQ(c->extra, 16);
        EXPECT_EQ(c->root, 9);
        EXPECT_EQ(c->quality, 10);
        EXPECT_EQ(c->grip, 3);
        EXPECT_EQ(c->afterGrip, 7);
        EXPECT_EQ(c->trailing, -5);
        EXPECT_TRUE(c->tuning.Equals(g.tuning));
        // Positions and their marks are the copy's own.
        EXPECT_NE(c->notes[0], g.notes[0]);
        // Stops the test before the marks are dereferenced two lines down.
        ASSERT_NE(c->notes[0]->marks, nullptr);
        EXPECT_NE(c->notes[0]->marks.get(), g.notes[0]->marks.get());
        EXPECT_EQ(*c->notes[0]->marks, (PositionMarks{7, 11}));
        EXPECT_EQ(c->notes[1]->marks, nullptr);
    }
    // Changing the source after copying shows independence by value: its marks grow to three while
    // the copy keeps two, and its fret becomes 5 while both copies keep 3.
    g.notes[0]->marks->insert(99);
    g.notes[0]->fret = 5;
    EXPECT_EQ(copy.notes[0]->marks->size(), 2u);
    EXPECT_EQ(copy.notes[0]->fret, 3);
    EXPECT_EQ(assigned.notes[0]->fret, 3);
}

TEST(NoteGroup, AddingAndRemovingPositions)
{
    using namespace note_group_tests;
    NoteGroup g = Group({{2, 5}});
    // String 2 is taken, so the call is refused even though the fret differs, and the group stays
    // as it was.
    EXPECT_FALSE(g.AddPosition(2, 7));
    EXPECT_EQ(Describe(g), "2/5 ");
    EXPECT_TRUE(g.AddPosition(3, 0));
    // AddCopy returns the index of the new position: two are present, at 0 and 1, so this one
    // lands at 2.
    EXPECT_EQ(g.AddCopy(StringPosition(5, 1)), 2);

    // String 7 is refused although nothing is on it, while string 6 is accepted once. After that,
    // strings 6 and 2 are refused because they are in use, whatever the fret.
    EXPECT_FALSE(g.AddPositionIfFree(StringPosition(7, 0)));
    EXPECT_TRUE(g.AddPositionIfFree(StringPosition(6, 0)));
    EXPECT_FALSE(g.AddPositionIfFree(StringPosition(6, 2)));
    EXPECT_FALSE(g.AddPositionIfFree(StringPosition(2, 1)));
    EXPECT_EQ(Describe(g), "2/5 3/0 5/1 6/0 ");

    NoteGroup both = Group({{0, 5}, {2, 2}, {1, 0}}); // A2 on strings 0 and 1
    NoteGroup more = Group({{4, 4}});
    // Copies are appended behind the existing 4/4 in the source's order, and the source keeps its
    // own positions, as the removal below relies on.
    more.AddCopiesOf(both);
    EXPECT_EQ(Describe(more), "4/4 0/5 2/2 1/0 ");
    // 45 + 256 = 301 has the low byte 45. Both positions sounding 45, 0/5 and 1/0, go in one call,
    // so the second removal finds nothing and returns false.
    EXPECT_TRUE(both.RemoveNote(45 + 256)); // compared as bytes
    EXPECT_EQ(Describe(both), "2/2 ");
    EXPECT_FALSE(both.RemoveNote(45));
}

TEST(NoteGroup, NoteQueries)
{
    using namespace note_group_tests;
    const NoteGroup empty;
    // An empty group reports 0 for both extremes, so 0 alone does not prove that a note is
    // present; ContainsNote(0, false) still answers false.
    EXPECT_EQ(empty.LowestNote(), 0);
    EXPECT_EQ(empty.HighestNote(), 0);
    EXPECT_FALSE(empty.ContainsNote(0, false));

    const NoteGroup g = Group({{1, 3}, {2, 2}, {3, 0}}); // 48 52 55
    EXPECT_EQ(g.LowestNote(), 48);
    EXPECT_EQ(g.HighestNote(), 55);
    // With true the note itself must match; with false the pitch class is enough. 64 is not in the
    // group, but 64 mod 12 = 4 equals 52 mod 12.
    EXPECT_TRUE(g.ContainsNote(52, true));
    EXPECT_FALSE(g.ContainsNote(64, true));
    EXPECT_TRUE(g.ContainsNote(64, false));
    EXPECT_TRUE(g.ContainsNote(52 + 256, true));
    // The class is taken from the signed value: -5 + 12 = 7, the class of 55. Cut to a byte first,
    // it would be 251, whose class is 11, and the test would fail.
    EXPECT_TRUE(g.ContainsNote(-5, false)); // pitch class 7
    EXPECT_TRUE(g.ContainsPosition(2, 2));
    EXPECT_FALSE(g.ContainsPosition(2, 3));

    // The tuning turns positions into notes: a capo-like transpose moves them all.
    NoteGroup raised = g;
    // String 1, fret 3 sounds 48 on the standard tuning; the transpose of 2 makes it 50 with the
    // stored fret unchanged.
    raised.tuning.SetTranspose(2);
    EXPECT_EQ(raised.LowestNote(), 50);
}

TEST(NoteGroup, LikePositionsAndSameNotes)
{
    using namespace note_group_tests;
    NoteGroup g;
    g.AddCopy(Position(2, 5, 64, 4));
    // A velocity 15 above the stored 64 still counts as alike, and one 16 above does not. Origin
    // and string have to match as well, as the two lines after these show.
    EXPECT_TRUE(g.ContainsLike(Position(2, 5, 79, 4)));
    EXPECT_FALSE(g.ContainsLike(Position(2, 5, 80, 4)));
    EXPECT_FALSE(g.ContainsLike(Position(2, 5, 64, 8)));
    EXPECT_FALSE(g.ContainsLike(Position(3, 5, 64, 4)));

    EXPECT_TRUE(NoteGroup().SameNotes(NoteGroup()));
    // The first group's notes are all in the second, yet the sizes differ, so being a subset is
    // not enough.
    EXPECT_FALSE(Group({{0, 1}, {1, 1}}).SameNotes(Group({{0, 1}, {1, 1}, {2, 1}})));
    EXPECT_TRUE(Group({{0, 1}, {1, 2}}).SameNotes(Group({{1, 2}, {0, 1}})));
    EXPECT_FALSE(Group({{0, 1}, {1, 2}}).SameNotes(Group({{1, 2}, {0, 2}})));
}

TEST(NoteGroup, SharesNotesReadsBothWithTheOtherTuning)
{
    using namespace note_group_tests;
    // Two empty groups share nothing, even at a threshold of 0 that any share would reach.
    EXPECT_FALSE(NoteGroup().SharesNotes(NoteGroup(), 0.0f));

    const NoteGroup aAndE = Group({{0, 5}, {2, 2}}); // 45 52
    const NoteGroup a = Group({{1, 0}});             // 45
    // The threshold is inclusive: one common note out of two gives 0.5, which passes at 0.5 and
    // fails at 0.6.
    EXPECT_TRUE(aAndE.SharesNotes(a, 0.5f));          // 1 of max(2, 1)
    EXPECT_FALSE(aAndE.SharesNotes(a, 0.6f));

    // Only string 0 of the other group's tuning is raised: read with it, (0, 5) is 47, not 45.
    const NoteGroup mine = Group({{0, 5}});
    NoteGroup other = Group({{1, 0}});
    other.tuning = other.tuning.WithStringShifted(0, 2);
    // The argument's tuning is used for both sides, so the result can change when caller and
    // argument are swapped: 47 against 45 here, 45 against 45 in the next line.
    EXPECT_FALSE(mine.SharesNotes(other, 1.0f));
    EXPECT_TRUE(other.SharesNotes(mine, 1.0f)); // read with the standard tuning: 45 and 45
}

TEST(NoteGroup, PlayabilityHandPositionAndFretsPerString)
{
    using namespace note_group_tests;
    // Each row gives a group, whether one hand can play it, and the hand's fret. The hand is
    // checked for unplayable groups too.
    struct Case
    {
        NoteGroup group;
        bool playable;
        int hand;
    };
    // The hand sits at the lowest fretted position, so frets 5 and 3 give 3. It is 0 when no
    // string is fretted, or when an open string joins frets that stay low, as with 3 and 2.
    const Case cases[] = {
        {Group({{0, 7}, {1, 2}}), false, 2},          // span 5
        {Group({{0, 5}, {1, 0}, {2, 3}}), true, 3},   // open strings do not count; top fret 5
        {Group({{3, 1}, {3, 2}}), false, 1},          // two on string 3
        {Group({{0, 3}, {1, 0}, {2, 2}}), true, 0},   // open shape: an open string below fret 4
        {Group({{0, 5}, {1, 0}, {2, 7}}), true, 5},
        {Group({{0, 8}, {1, 10}}), true, 8},
        {Group({{1, 0}, {2, 0}}), true, 0},
        {NoteGroup(), true, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.group.IsPlayable(), c.playable) << Describe(c.group);
        EXPECT_EQ(c.group.HandPosition(), c.hand) << Describe(c.group);
    }

    const NoteGroup g = Group({{1, 3}, {1, 5}, {4, 0}});
    // The buffer is longer than the count passed and filled with 1, so the last two entries would
    // reveal a write past index 5.
    std::uint8_t frets[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(g.FretsPerString(frets, 6), 3);
    // Strings without a position read 255, which keeps them apart from an open string's 0. String
    // 1 holds frets 3 and 5 and reports 3.
    EXPECT_EQ(std::vector<int>(frets, frets + 8), (std::vector<int>{255, 3, 255, 255, 0, 255, 1, 1}));
    std::uint8_t two[2] = {};
    // With room for two strings, the position on string 4 is left out instead of being written
    // past the end.
    g.FretsPerString(two, 2);
    EXPECT_EQ(std::vector<int>(two, two + 2), (std::vector<int>{255, 3}));
}

TEST(NoteGroup, IntervalTests)
{
    using namespace note_group_tests;
    const NoteGroup c = Group({{1, 3}, {2, 2}, {3, 0}}); // C E G
    // 99 is no pitch class, so a call that left target alone would be noticed at the first check.
    std::uint8_t target = 99;
    EXPECT_TRUE(c.HasMajorThird(0));
    EXPECT_FALSE(c.HasMinorThird(0));
    EXPECT_TRUE(c.HasMinorThird(4)); // E to G
    EXPECT_TRUE(c.HasFifth(0, target));
    EXPECT_EQ(target, 7);
    // The target is written even when the answer is no: 0 + 10 = 10 is not in the chord, yet the
    // caller still gets 10.
    EXPECT_FALSE(c.HasMinorSeventh(0, target));
    EXPECT_EQ(target, 10);
    EXPECT_TRUE(c.HasSecond(10, target));
    EXPECT_EQ(target, 0);
    EXPECT_TRUE(c.HasFourth(2, target));
    EXPECT_EQ(target, 7);
    EXPECT_TRUE(c.HasInterval(9, 7, target)); // sums wrap: A + 7 = E
    EXPECT_EQ(target, 4);
    // Negative roots wrap upwards: -12 + 4 = -8, and -8 + 12 = 4.
    EXPECT_TRUE(c.HasInterval(-12, 4, target));
    EXPECT_EQ(target, 4);
    EXPECT_FALSE(NoteGroup().HasFifth(0, target));
}

TEST(NoteGroup, FindGroupIndex)
{
    using namespace note_group_tests;
    const int kNotes = NoteGroup::kNotes;
    const int kMarker = NoteGroup::kBarMarker;
    const int kSlot = NoteGroup::kEmptySlot;
    // Times 0 and 1000 each hold a marker followed by notes, so the three kind flags decide which
    // index of an equal-time pair is found.
    const NoteGroupList track = Track({{0, kMarker}, {0, kNotes}, {500, kSlot}, {1000, kMarker}, {1000, kNotes}, {1500, kNotes}});
    struct Case
    {
        int t, first, last;
        bool markers, notes, slots;
        int expected;
    };
    // The answer is the first index in first..last whose time is at least t and whose kind is
    // enabled, or -1. With t = 1 and notes alone, index 2 is a slot and index 3 a marker, so 4 is
    // found. A first above last also gives -1.
    const Case cases[] = {
        {0, 0, 5, true, true, true, 0},
        {0, 0, 5, false, true, true, 1},
        {1, 0, 5, false, true, false, 4},
        {1, 0, 5, false, false, true, 2},
        {1000, 0, 5, true, false, false, 3},
        {1001, 0, 5, true, false, true, -1},
        {1600, 0, 5, true, true, true, -1},
        {0, 2, 3, false, true, false, -1},
        {0, -3, 99, true, true, true, 0}, // indices clipped to the list
        {0, 4, 3, true, true, true, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindGroupIndex(track, c.t, c.first, c.last, c.markers, c.notes, c.slots), c.expected)
            << c.t << " " << c.first << ".." << c.last;
    EXPECT_EQ(FindGroupIndex(NoteGroupList(), 0, 0, 0, true, true, true), -1);

    // Out of order on purpose, to see which groups are looked at. A last group earlier than t
    // answers -1 without scanning the earlier ones.
    const NoteGroupList late = Track({{100, kNotes}, {5, kNotes}});
    EXPECT_EQ(FindGroupIndex(late, 50, 0, 1, true, true, true), -1);
    // Eleven indices are scanned in order; twelve are halved first, and the lower half [0, 4]
    // ends at once because its last group (time 0) is earlier than t.
    NoteGroupList twelve = Track({{0, kNotes}, {0, kNotes}, {900, kNotes}, {0, kNotes}, {0, kNotes}, {0, kNotes},
                                  {0, kNotes}, {0, kNotes}, {0, kNotes}, {0, kNotes}, {950, kNotes}, {990, kNotes}});
    // Both calls ask for time 800. The scan meets 900 at index 2; with one more index the lower
    // half is dropped and the upper half yields 950 at index 10. The search therefore depends on
    // lists kept in time order.
    EXPECT_EQ(FindGroupIndex(twelve, 800, 0, 10, true, true, true), 2);
    EXPECT_EQ(FindGroupIndex(twelve, 800, 0, 11, true, true, true), 10);
}

TEST(NoteGroup, HasLeadingOne)
{
    StringPositionList positions;
    // An empty list counts as having a leading one, so callers cannot take true to mean that a
    // position exists.
    EXPECT_TRUE(HasLeadingOne(positions));
    positions.add(new StringPosition(1, 1));
    positions.add(new StringPosition(2, 2));
    EXPECT_FALSE(HasLeadingOne(positions));
    // A 1 on the second position is enough; the first one still has its default.
    positions[1]->leading = 1;
    EXPECT_TRUE(HasLeadingOne(positions));
}

TEST(NoteGroup, QueriesAndIntervalTestsDoNotAllocate)
{
    using namespace note_group_tests;
    // Groups and track are built ahead of the counter because adding positions and groups
    // allocates.
    const NoteGroup g = Group({{0, 3}, {1, 2}, {2, 0}, {3, 0}, {4, 0}, {5, 3}});
    const NoteGroup other = Group({{1, 2}, {2, 0}});
    NoteGroupList track = Track({{0, NoteGroup::kBarMarker}, {10, NoteGroup::kNotes}, {20, NoteGroup::kNotes}});
    // Summing the results gives every call a use, and the final check shows that the queries found
    // something.
    int sink = 0;
    tonvexa::test::AllocationCounter counter;
    // The same number serves as root, note and search time, so the searches run from time 0 to 11
    // and end on the marker, on the notes at 10 or on those at 20.
    for (int root = 0; root < 12; ++root)
    {
        std::uint8_t target = 0;
        sink += g.HasMinorThird(root) + g.HasMajorThird(root) + g.HasFifth(root, target) + g.HasMinorSeventh(root, target)
                + g.HasSecond(root, target) + g.HasFourth(root, target) + g.HasInterval(root, 9, target);
        sink += g.LowestNote() + g.HighestNote() + g.ContainsNote(root, false) + g.ContainsPosition(root % 6, 0);
        sink += g.IsPlayable() + g.HandPosition() + g.SameNotes(other) + g.SharesNotes(other, 0.5f);
        std::uint8_t frets[6];
        sink += g.FretsPerString(frets, 6) + FindGroupIndex(track, root, 0, 2, true, true, true);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_GT(sink, 0);
}
