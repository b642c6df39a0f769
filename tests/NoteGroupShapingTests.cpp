// Shaping and fingering of note groups, as tables of group in, group out. Positions read
// "string/fret"; every case uses the standard tuning unless it says otherwise.

#include "livetracks/Fingering.h"
#include "livetracks/NoteGroup.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace note_group_shaping_tests
{
using Positions = std::vector<std::pair<int, int>>;

NoteGroup Group(const Positions& positions, int velocity = 0)
{
    NoteGroup g;
    for (const auto& [string, fret] : positions)
    {
        StringPosition p(static_cast<std::uint8_t>(string), static_cast<std::uint8_t>(fret));
        p.velocity = static_cast<std::uint8_t>(velocity);
        g.AddCopy(p);
    }
    return g;
}

std::string Describe(const NoteGroup& g)
{
    std::string s;
    for (const StringPosition* p : g.notes)
        s += (s.empty() ? "" : " ") + std::to_string(p->string) + "/" + std::to_string(p->fret);
    return s;
}

std::string Velocities(const NoteGroup& g)
{
    std::string s;
    for (const StringPosition* p : g.notes)
        s += (s.empty() ? "" : " ") + std::to_string(p->velocity);
    return s;
}

std::string Origins(const NoteGroup& g)
{
    std::string s;
    for (const StringPosition* p : g.notes)
        s += (s.empty() ? "" : " ") + std::to_string(p->origin);
    return s;
}

// One operation on one group: the result, the group after it.
struct Case
{
    const char* name;
    Positions in;
    std::function<bool(NoteGroup&)> run;
    bool result;
    const char* out;
};

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        NoteGroup g = Group(c.in);
        EXPECT_EQ(c.run(g), c.result) << c.name;
        EXPECT_EQ(Describe(g), c.out) << c.name;
    }
}
} // namespace note_group_shaping_tests

TEST(NoteGroupShaping, AddNoteAtIndexAndTryAddPosition)
{
    using namespace note_group_shaping_tests;
    const auto add = [](int index, float level) {
        return [index, level](NoteGroup& g) { return g.AddNoteAtIndex(index, 0, level); };
    };
    const auto tryAdd = [](int s, int f) { return [s, f](NoteGroup& g) { return g.TryAddPosition(s, f); }; };
    RunCases({
        {"index 5 is the open A string", {}, add(5, 1.0f), true, "1/0"},
        {"index 48 is past the table", {}, add(48, 1.0f), false, ""},
        {"index 23 is string 4 fret 4", {}, add(23, 1.0f), true, "4/4"},
        {"index 47 is string 5 fret 23", {}, add(47, 1.0f), true, "5/23"},
        {"negative index", {}, add(-1, 1.0f), false, ""},
        {"string taken", {{1, 7}}, add(9, 1.0f), false, "1/7"},
        {"span 5 is taken back", {{1, 3}}, tryAdd(0, 8), false, "1/3"},
        {"span 3 stays", {{1, 3}}, tryAdd(0, 6), true, "1/3 0/6"},
        {"open strings do not count", {{1, 8}}, tryAdd(2, 0), true, "1/8 2/0"},
        {"string taken", {{1, 3}}, tryAdd(1, 4), false, "1/3"},
        {"alone always fits", {}, tryAdd(3, 20), true, "3/20"},
    });

    NoteGroup g;
    ASSERT_TRUE(g.AddNoteAtIndex(5, 99, 1.0f));
    ASSERT_TRUE(g.AddNoteAtIndex(10, 99, 0.5f));
    ASSERT_TRUE(g.AddNoteAtIndex(15, 99, 2.0f));
    EXPECT_EQ(Velocities(g), "127 64 127") << "floor(level * 127 + 0.5), level clamped to 1";
}

TEST(NoteGroupShaping, PlaceNotesSearchesLowFretsThenLowStrings)
{
    using namespace note_group_shaping_tests;
    const auto place = [](std::vector<std::uint8_t> pitches) {
        return [pitches](NoteGroup& g) {
            const std::vector<std::uint8_t> velocities(pitches.size(), 90);
            return g.PlaceNotes(pitches.data(), velocities.data(), static_cast<int>(pitches.size()));
        };
    };
    RunCases({
        {"fret 0 first, then fret 2 on string 2", {}, place({45, 52}), true, "1/0 2/2"},
        {"nothing to place", {{3, 3}}, place({}), true, "3/3"},
        {"pitches in list order", {}, place({52, 45}), true, "2/2 1/0"},
        // Derived: 64 goes open on string 5; 65 then finds string 5 taken and lands on string 4
        // fret 6, the first free place in fret order (string 3 would need fret 10).
        {"taken strings are skipped", {}, place({64, 65}), true, "5/0 4/6"},
        // Derived: 69 first takes string 5 fret 5, but 41 only fits string 0 fret 1, four frets
        // below; every later place of 69 is further up, so the search fails and nothing stays.
        {"no playable shape leaves the group", {{3, 2}}, place({69, 41}), false, "3/2"},
        // Derived: 48 at string 1 fret 3 would lie five frets from the 8th-fret position there.
        {"positions already there count", {{0, 8}}, place({48}), false, "0/8"},
        {"below the lowest string", {}, place({39}), false, ""},
    });

    NoteGroup g;
    const std::uint8_t pitches[2] = {45, 52};
    const std::uint8_t velocities[2] = {70, 80};
    ASSERT_TRUE(g.PlaceNotes(pitches, velocities, 2));
    EXPECT_EQ(Velocities(g), "70 80");
    EXPECT_EQ(Origins(g), "4 4");
}

TEST(NoteGroupShaping, FingerFromAndFingerings)
{
    using namespace note_group_shaping_tests;
    NoteGroup source = Group({{1, 0}, {2, 2}});
    source.notes[0]->velocity = 90;
    source.notes[1]->velocity = 80;
    NoteGroup target;
    EXPECT_TRUE(target.FingerFrom(source));
    EXPECT_EQ(Describe(target), "1/0 2/2");
    EXPECT_EQ(Velocities(target), "90 80");

    // The source's notes on its own tuning: string 1 open is G on a tuning four semitones down.
    NoteGroup lowered = Group({{1, 0}});
    lowered.tuning = StringTuning().Shifted(-4);
    NoteGroup placed;
    EXPECT_TRUE(placed.FingerFrom(lowered));
    EXPECT_EQ(Describe(placed), "0/1") << "note 41 sits at string 0 fret 1 of the standard tuning";

    NoteGroup empty;
    EXPECT_TRUE(empty.FingerFrom(NoteGroup()));

    std::vector<Fingering> fingerings;
    Group({{1, 3}, {2, 2}, {3, 0}, {4, 1}, {5, 0}}).Fingerings(fingerings);
    ASSERT_EQ(fingerings.size(), 4u);
    EXPECT_EQ(fingerings[1], (Fingering{{8, 7, 5, 5, 5, 255}}));
}

TEST(NoteGroupShaping, BestFingering)
{
    using namespace note_group_shaping_tests;
    const Positions cAtEighth = {{0, 8}, {1, 7}, {2, 5}, {3, 5}, {4, 5}};
    NoteGroup reference = Group(cAtEighth);
    const auto best = [](const StringPositionList* ref) {
        return [ref](NoteGroup& g) { return g.BestFingering(ref); };
    };
    RunCases({
        {"seven positions", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}}, best(nullptr), false,
         "0/0 1/0 2/0 3/0 4/0 5/0 6/0"},
        // Without a reference the plain cost wins: the open C shape (cost 6).
        {"cheapest", cAtEighth, best(nullptr), true, "1/3 2/2 3/0 4/1 5/0"},
        // Steered to the reference's mean fret 6 and 100 cheaper per matching position.
        {"near the reference", {{1, 3}, {2, 2}, {3, 0}, {4, 1}, {5, 0}}, best(&reference.notes), true,
         "0/8 1/7 2/5 3/5 4/5"},
        // Derived: 42 only fits string 0 fret 2 and 71 then needs fret 7 (string 5) or more, so
        // every fingering spreads its fretted notes over more than five frets.
        {"no fingering within five frets", {{0, 2}, {5, 7}}, best(nullptr), false, "0/2 5/7"},
        {"empty group", {}, best(nullptr), true, ""},
    });

    // Notes 40 and 41 both need string 0: the lowest pitch (40) leaves the pitch list and the
    // last position leaves the group; the remaining position takes 41's fingering but keeps
    // its own velocity.
    NoteGroup drop = Group({{0, 0}, {0, 1}});
    drop.notes[0]->velocity = 11;
    drop.notes[1]->velocity = 22;
    EXPECT_TRUE(drop.BestFingering(nullptr));
    EXPECT_EQ(Describe(drop), "0/1");
    EXPECT_EQ(Velocities(drop), "11");
}

TEST(NoteGroupShaping, RefingerLike)
{
    using namespace note_group_shaping_tests;
    NoteGroup reference = Group({{0, 3}, {0, 8}, {1, 7}, {2, 5}, {3, 5}, {4, 5}, {7, 1}});
    const auto like = [&reference](NoteGroup& g) {
        g.RefingerLike(reference.notes);
        return true;
    };
    RunCases({
        // The later position on string 0 wins; a string beyond 5 is no hint.
        {"C near the eighth fret", {{1, 3}, {2, 2}, {3, 0}, {4, 1}, {5, 0}}, like, true, "0/8 1/7 2/5 3/5 4/5"},
        {"no fingering of 40 and 41 together", {{0, 0}, {0, 1}}, like, true, ""},
    });
    NoteGroup g = Group({{1, 3}, {2, 2}, {3, 0}, {4, 1}, {5, 0}}, 30);
    g.RefingerLike(reference.notes);
    EXPECT_EQ(Velocities(g), "100 100 100 100 100");
    EXPECT_EQ(Origins(g), "4 4 4 4 4");
}

TEST(NoteGroupShaping, NearestPositionsAndPlaceNearest)
{
    using namespace note_group_shaping_tests;
    const NoteGroup shape = Group({{1, 3}, {2, 2}});
    // Derived: 60 sits at 1/15, 2/10, 3/5 and 4/1; 4/1 is 1 + 2 = 3 away from 2/2, the closest.
    const StringPosition p = shape.NearestPosition(60);
    EXPECT_EQ(p.string, 4);
    EXPECT_EQ(p.fret, 1);
    const StringPosition none = NoteGroup().NearestPosition(60);
    EXPECT_EQ(none.string, 0);
    EXPECT_EQ(none.fret, 0);
    const StringPosition low = shape.NearestPosition(30);
    EXPECT_EQ(low.string, 0) << "no candidate for a note below the neck";
    EXPECT_EQ(low.fret, 0);

    StringPosition moving(2, 10);
    shape.MoveNearest(moving);
    EXPECT_EQ(moving.string, 4);
    EXPECT_EQ(moving.fret, 1);
    StringPosition staying(2, 10);
    NoteGroup().MoveNearest(staying);
    EXPECT_EQ(staying.string, 2) << "nothing to be near: unchanged";

    const auto nearest = [](const NoteGroup* reference) {
        return [reference](NoteGroup& g) {
            g.PlaceNearest(reference);
            return true;
        };
    };
    const NoteGroup empty;
    RunCases({
        {"next to the reference", {{2, 10}, {5, 8}}, nearest(&shape), true, "4/1 5/8"},
        {"highest string without one", {{2, 10}, {0, 12}}, nearest(nullptr), true, "4/1 2/2"},
        // A note without a place near an empty reference stays where it is.
        {"empty reference", {{2, 10}, {5, 8}}, nearest(&empty), true, "2/10 5/8"},
    });

    // Without a reference a note below the lowest string stays; a reachable one moves.
    NoteGroup dropD = Group({{0, 0}, {0, 9}});
    dropD.tuning.SetNote(0, 38);
    dropD.PlaceNearest(nullptr);
    EXPECT_EQ(Describe(dropD), "0/0 1/2");
    NoteGroup below = Group({{6, 0}, {0, 12}});
    below.tuning.SetNote(6, 20); // a seventh slot beyond the six strings in use
    below.PlaceNearest(nullptr);
    EXPECT_EQ(Describe(below), "6/0 2/2") << "note 20 lies below every string in use";
}

TEST(NoteGroupShaping, FoldHighNotes)
{
    using namespace note_group_shaping_tests;
    const auto fold = [](int limit, int remaining) {
        return [limit, remaining](NoteGroup& g) { return g.FoldHighNotes(limit) == remaining; };
    };
    RunCases({
        {"84 goes, 72 is its octave", {{5, 20}, {4, 13}}, fold(80, 1), true, "4/13"},
        {"84 alone moves past the neck", {{5, 20}}, fold(80, 1), true, "0/32"},
        {"nothing above the limit", {{5, 20}}, fold(84, 1), true, "5/20"},
        // Derived: 96 goes (84 sounds), the walk restarts, 84 goes (72 sounds), 72 stays.
        {"removals restart the walk", {{5, 32}, {4, 25}, {3, 17}}, fold(80, 1), true, "3/17"},
        // Derived: 84 has no octave below and moves to 0/32; 85 then finds no 73 and moves to 0/33.
        {"two moves in one pass", {{5, 20}, {5, 21}}, fold(80, 2), true, "0/32 0/33"},
    });
}

TEST(NoteGroupShaping, Completions)
{
    using namespace note_group_shaping_tests;
    const auto rootAndFifth = [](NoteGroup& g) { return g.CompleteWithRootAndFifth(); };
    const auto chordTones = [](NoteGroup& g) {
        g.CompleteWithChordTones();
        return true;
    };
    RunCases({
        {"three positions", {{1, 3}, {2, 2}, {3, 0}}, rootAndFifth, false, "1/3 2/2 3/0"},
        // Derived: G D G B from the third fret votes root G; the window 3..6 gives string 4 its
        // fifth (D at fret 3, no G there) and string 5 its root (G at fret 3).
        {"G barre completed", {{0, 3}, {1, 5}, {2, 5}, {3, 4}}, rootAndFifth, true, "0/3 1/5 2/5 3/4 4/3 5/3"},
        // Derived: E C C G (hand at fret 1) votes root C; string 3 has neither C nor G in frets
        // 1..4, so above the nut its open G fills it; string 0, below the lowest sounding string,
        // stays empty.
        {"open string fallback", {{2, 2}, {1, 3}, {4, 1}, {5, 3}}, rootAndFifth, true, "2/2 1/3 4/1 5/3 3/0"},
        // Derived: C E C E has no G, the fifth of its root C.
        {"no fifth", {{1, 3}, {2, 2}, {4, 1}, {5, 0}}, rootAndFifth, false, "1/3 2/2 4/1 5/0"},
        {"chord tones need four", {{1, 3}, {2, 2}, {3, 0}}, chordTones, true, "1/3 2/2 3/0"},
        // Derived: the open C shape (window 0..3) gets the open E on string 5, which sounds in
        // the group already; string 0 lies below it and stays empty.
        {"open C gets its top E", {{1, 3}, {2, 2}, {3, 0}, {4, 1}}, chordTones, true, "1/3 2/2 3/0 4/1 5/0"},
    });

    NoteGroup g = Group({{0, 3}, {1, 5}, {2, 5}, {3, 4}});
    g.root = 3;
    g.quality = 9;
    ASSERT_TRUE(g.CompleteWithRootAndFifth());
    EXPECT_EQ(g.root, 7) << "the voted root is written";
    EXPECT_EQ(g.quality, 0);
}

TEST(NoteGroupShaping, FillGap)
{
    using namespace note_group_shaping_tests;
    const auto fill = [](int root) {
        return [root](NoteGroup& g) {
            g.root = static_cast<std::uint16_t>(root);
            g.FillGap(77);
            return true;
        };
    };
    RunCases({
        {"open C without its E", {{1, 3}, {3, 0}}, fill(0), true, "1/3 3/0 2/2"},
        // Derived: G on string 2 and G on string 4 (hand at fret 5); string 3 from fret 5 runs
        // C C# D D#: no G, so the fifth D at fret 7 fills it.
        {"fifth when the root does not fit", {{2, 5}, {4, 8}}, fill(7), true, "2/5 4/8 3/7"},
        // Derived: root C: string 3 from fret 5 has C at fret 5.
        {"root first", {{2, 5}, {4, 8}}, fill(0), true, "2/5 4/8 3/5"},
        {"gap between strings 3 and 5", {{3, 2}, {5, 3}}, fill(7), true, "3/2 5/3 4/3"},
        {"one position", {{1, 3}}, fill(0), true, "1/3"},
        {"no gap", {{1, 3}, {2, 2}}, fill(0), true, "1/3 2/2"},
        // Derived: frets 1..4 of string 2 sound D# E F F#: neither D nor its fifth A.
        {"nothing fits", {{1, 1}, {3, 1}}, fill(2), true, "1/1 3/1"},
    });
    NoteGroup g = Group({{1, 3}, {3, 0}});
    g.FillGap(77);
    ASSERT_EQ(g.notes.size(), 3);
    EXPECT_EQ(g.notes[2]->velocity, 77);
}
