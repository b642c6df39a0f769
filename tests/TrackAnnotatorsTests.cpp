// The track annotators: the cheapest cut into grips, the roots of the grips, the fingering with
// the least hand movement, and the whole-track annotation.

#include "livetracks/TrackAnnotators.h"
#include "livetracks/Track.h"

#include "tests/CaseLabel.h"
#include "tests/TrackBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace track_test;

namespace track_annotator_tests
{
using Spec = std::vector<std::pair<int, int>>; // one group's (string, fret) notes; empty: a bar marker

// Fills the track with one group per spec, 100 ms apart.
void Build(Track& track, const std::vector<Spec>& specs)
{
    int bar = 0;
    for (std::size_t i = 0; i < specs.size(); ++i)
    {
        const int time = 100 * static_cast<int>(i);
        if (specs[i].empty())
        {
            track.InsertGroup(Marker(time, bar++, 4));
            continue;
        }
        NoteGroup g = Group(time, {});
        for (const auto& [string, fret] : specs[i])
            g.AddCopy(Note(string, fret));
        track.InsertGroup(g);
    }
}

std::string Grips(const Track& track)
{
    return Each(track, [](const NoteGroup& g) { return g.grip; });
}

// Fingers of every note, group by group: "0 | 2 | 1,2,3,4".
std::string Fingers(const Track& track)
{
    std::string s;
    for (int k = 0; k < track.groups.size(); ++k)
    {
        const NoteGroup* g = track.groups[k];
        s += k == 0 ? "" : " | ";
        for (int i = 0; i < g->notes.size(); ++i)
            s += (i > 0 ? "," : "") + std::to_string(g->notes[i]->finger);
    }
    return s;
}

const Spec kOpenC{{1, 3}, {2, 2}, {3, 0}, {4, 1}, {5, 0}};
const Spec kBarreF{{0, 1}, {1, 3}, {2, 3}, {3, 2}, {4, 1}, {5, 1}};
const Spec kUnfingerable{{0, 1}, {1, 2}, {2, 4}, {3, 3}, {4, 4}}; // needs a fifth finger

struct GripCase
{
    const char* label;
    std::vector<Spec> groups;
    const char* grips;
};

class GripAnnotatorCuts : public ::testing::TestWithParam<GripCase>
{
};

TEST_P(GripAnnotatorCuts, TheCheapestSegmentation)
{
    const GripCase& c = GetParam();
    Track track(120);
    Build(track, c.groups);
    ASSERT_TRUE(GlobalGripAnnotator().Run(track, false));
    EXPECT_EQ(Grips(track), c.grips);
}

// Every cut starts with groups 0 and 1 in grip 0 (the start state) and ends with the last group
// alone (the goal state stands in for the state that reached it), whatever fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, GripAnnotatorCuts,
    ::testing::ValuesIn(std::vector<GripCase>{
        {"ThreeGroups", {{{0, 0}}, {{1, 0}}, {{2, 0}}}, "0 0 1"},
        // Six single notes on frets 3..5, one per string, fit one grid: a grip costing 1; any cut
        // costs at least 1 for groups 2.. and 1 for the goal, so they all share grip 1.
        {"SingleNotesInOneWindow",
         {{{5, 0}}, {{4, 0}}, {{0, 3}}, {{1, 5}}, {{2, 4}}, {{3, 3}}, {{4, 5}}, {{5, 3}}, {{2, 0}}},
         "0 0 1 1 1 1 1 1 2"},
        // Bar markers hold no notes and join the grip before them.
        {"MarkersJoinTheirGrip", {{}, {{0, 3}}, {{1, 5}}, {}, {{2, 4}}, {}, {{3, 3}}}, "0 0 1 1 1 1 2"},
        // The open D string fits the C shape but not the F barre (string 3 at fret 2 there):
        // C + D and F + F are two grips of cost 1 each, and any other cut needs a third.
        {"ChordsChangeGrips", {{{0, 0}}, {{0, 0}}, kOpenC, {{3, 0}}, kBarreF, kBarreF, {{0, 0}}}, "0 0 1 1 2 2 3"},
        // Nothing fingers the chord: an empty grip covers it and the next group; then the two
        // single notes cost as much together as apart, and the last one is alone anyway.
        {"UnfingerableChordGetsAnEmptyGrip", {{{0, 0}}, {{1, 0}}, kUnfingerable, {{5, 0}}, {{4, 0}}, {{3, 0}}},
         "0 0 1 1 2 3"},
        {"OneGroup", {{{0, 0}}}, "0"},
        // With two groups the goal (the last group alone) takes group 1 from the start's grip.
        {"TwoGroups", {{{0, 0}}, {{1, 0}}}, "0 1"},
    }),
    tonvexa::test::CaseLabel());
} // namespace track_annotator_tests

using namespace track_annotator_tests;

TEST(GripAnnotator, FitGroupCountsExtraCellsOnlyForChords)
{
    const auto place = [](FingerGrid& grid, std::uint8_t& single, const Spec& spec) {
        NoteGroup g;
        for (const auto& [string, fret] : spec)
            g.AddCopy(Note(string, fret));
        return GlobalGripAnnotator::FitGroup(grid, single, g);
    };

    // One string stopped at two places: one extra cell, and a chord still joins.
    FingerGrid one;
    std::uint8_t single = 1;
    ASSERT_TRUE(place(one, single, {{0, 3}}));
    ASSERT_TRUE(place(one, single, {{0, 5}}));
    EXPECT_EQ(single, 1);
    EXPECT_EQ(GlobalGripAnnotator::ExtraCells(one), 1);
    EXPECT_FLOAT_EQ(GlobalGripAnnotator::GripCost(one, single), 1.0f);
    EXPECT_TRUE(place(one, single, {{1, 3}, {2, 4}}));
    EXPECT_EQ(single, 0);
    EXPECT_FLOAT_EQ(GlobalGripAnnotator::GripCost(one, single), 1.5f);

    // Two extra cells: a chord is refused and the grid stays as it was, but a single note
    // while the grid holds single notes only is not counted.
    FingerGrid two;
    single = 1;
    for (const Spec& note : std::vector<Spec>{{{0, 3}}, {{0, 5}}, {{1, 3}}, {{1, 5}}})
        ASSERT_TRUE(place(two, single, note));
    const FingerGrid before = two;
    EXPECT_FALSE(place(two, single, {{2, 3}, {3, 3}}));
    EXPECT_TRUE(two == before);
    EXPECT_EQ(single, 1);
    EXPECT_TRUE(place(two, single, {{2, 4}}));

    // After a chord a single note goes the chord way: a second fret on a string is refused.
    FingerGrid chord;
    single = 1;
    ASSERT_TRUE(place(chord, single, {{1, 3}, {2, 2}}));
    const FingerGrid afterChord = chord;
    EXPECT_FALSE(place(chord, single, {{1, 5}}));
    EXPECT_TRUE(chord == afterChord);
    EXPECT_TRUE(place(chord, single, {}));
}

TEST(GripAnnotator, KeepOnlyRebuildsRecordsAndSixStringsAtMost)
{
    Track track(120);
    Build(track, {{{0, 0}}, {{1, 0}}, {{2, 0}}, {{3, 0}}});
    track.groups[2]->grip = 7;
    track.groups[3]->grip = 7;
    ASSERT_TRUE(GlobalGripAnnotator().Run(track, true));
    EXPECT_EQ(Grips(track), "0 0 7 7");
    EXPECT_EQ(Describe(track.grips), "G@0[0/0,1/0] G@200[2/0,3/0]");

    // Indices 0 and 255 mean none: keep searches.
    track.groups[2]->grip = 255;
    track.groups[3]->grip = 0;
    ASSERT_TRUE(GlobalGripAnnotator().Run(track, true));
    EXPECT_EQ(Grips(track), "0 0 1 2");

    Track seven(120);
    Build(seven, {{{0, 0}}, {{1, 0}}, {{2, 0}}});
    const int notes[7] = {35, 40, 45, 50, 55, 59, 64};
    seven.tuning.SetSevenStrings(notes);
    seven.groups[2]->grip = 9;
    EXPECT_FALSE(GlobalGripAnnotator().Run(seven, false));
    EXPECT_FALSE(FingerAnnotator().Run(seven, false));
    EXPECT_EQ(Grips(seven), "0 0 9");
    EXPECT_TRUE(seven.grips.isEmpty());

    Track empty(120);
    EXPECT_TRUE(GlobalGripAnnotator().Run(empty, false));
    EXPECT_TRUE(FingerAnnotator().Run(empty, false));
    EXPECT_TRUE(empty.grips.isEmpty());
}

TEST(RootAnnotator, NamesEachGripOnTheStandardGuitar)
{
    // C E G C over three groups and a marker; A minor; G major. The groups are tuned to drop D,
    // which would turn the G chord's low G into an F: names come from the standard tuning.
    Track track(120);
    Build(track, {{{1, 3}}, {}, {{2, 2}, {3, 0}}, {{4, 1}},
                         {{1, 0}, {2, 2}, {3, 2}, {4, 1}},
                         {{0, 3}, {1, 2}, {2, 0}, {3, 0}, {4, 0}, {5, 3}}});
    const int dropD[6] = {38, 45, 50, 55, 59, 64};
    const std::vector<int> grips{0, 0, 0, 0, 1, 2};
    for (int i = 0; i < track.groups.size(); ++i)
    {
        NoteGroup& g = *track.groups[i];
        g.grip = static_cast<std::uint8_t>(grips[static_cast<std::size_t>(i)]);
        g.tuning.SetSixStrings(dropD);
        if (g.kind != NoteGroup::kBarMarker)
        {
            g.root = 11;
            g.quality = 5;
        }
    }
    track.groups[1]->root = 1;
    track.groups[1]->quality = 3;

    ASSERT_TRUE(RootAnnotator().Run(track, false));
    EXPECT_EQ(Each(track, [](const NoteGroup& g) { return g.root; }), "0 1 0 0 9 7");
    EXPECT_EQ(Each(track, [](const NoteGroup& g) { return g.quality; }), "0 3 0 0 10 0");
}

namespace track_annotator_tests
{
// A grid with fingers placed by hand: (string, column, finger) cells.
FingerGrid Fingered(int baseFret, std::initializer_list<std::tuple<int, int, int>> cells, int barreColumn = 0,
                    int barreFinger = 0)
{
    FingerGrid g;
    g.baseFret = static_cast<std::int8_t>(baseFret);
    g.barreColumn = static_cast<std::uint8_t>(barreColumn);
    g.barreFinger = static_cast<std::uint8_t>(barreFinger);
    for (const auto& [string, column, finger] : cells)
        g.cells[string][column] = static_cast<std::uint8_t>(finger);
    return g;
}

// The F barre shape on the given fret: finger 1 across, 2 on string 3, 3 and 4 on 1 and 2.
FingerGrid Barre(int fret, int finger = 1)
{
    return Fingered(fret, {{0, 1, finger}, {4, 1, finger}, {5, 1, finger}, {3, 2, 2}, {1, 3, 3}, {2, 3, 4}}, 1, finger);
}

struct CostCase
{
    const char* label;
    FingerGrid from;
    FingerGrid to;
    float cost;
};

class FingerTransition : public ::testing::TestWithParam<CostCase>
{
};

TEST_P(FingerTransition, Cost)
{
    const CostCase& c = GetParam();
    EXPECT_FLOAT_EQ(FingerAnnotator::TransitionCost(c.from, c.to), c.cost);
}

const FingerGrid kOpenCShape = Fingered(1, {{4, 1, 1}, {2, 2, 2}, {1, 3, 3}, {3, 0, 0}, {5, 0, 0}});

INSTANTIATE_TEST_SUITE_P(
    Cases, FingerTransition,
    ::testing::ValuesIn(std::vector<CostCase>{
        // Hand 0.1 (still); fingers 1..3 stay, the unused 4 costs 2.
        {"SameShape", kOpenCShape, kOpenCShape, 2.1f},
        // Every finger stays and the barres agree.
        {"SameBarre", Barre(1), Barre(1), 0.1f},
        // Finger 1 leaves string 1 for string 2 at the same fret: 2, and 6 for the unused three.
        {"FingerChangesString", Fingered(1, {{1, 1, 1}}), Fingered(1, {{2, 1, 1}}), 8.1f},
        // Hands at frets 3 and 4: 0.1 + 1; every finger moves.
        {"HandMovesOneFret", Fingered(3, {{1, 1, 1}}), Fingered(4, {{1, 1, 1}}), 9.1f},
        {"HandMovesFar", Fingered(3, {{1, 1, 1}}), Fingered(9, {{1, 1, 1}}), 9.1f},
        // Finger 3 at fret 5 puts the hand at fret 3, where finger 1 is in the other.
        {"HandFromFingerThree", Fingered(3, {{1, 3, 3}}), Fingered(3, {{0, 1, 1}}), 8.1f},
        {"FromNothing", FingerGrid(), Fingered(3, {{1, 1, 1}}), 9.1f},
        // Barres on frets 1 and 3 with one finger: hand 1.1, fingers 8, barre 1.
        {"BarreShifted", Barre(1), Barre(3), 10.1f},
        // The same F with finger 2 barring: hand at 0 from finger 2 (0.1 + 1), fingers 1 and 2
        // move (4), 3 and 4 stay, barres on other fingers (2).
        {"BarreOtherFinger", Barre(1), Barre(1, 2), 7.1f},
        // The barre lifts and finger 1 stays on its fret: 1; on another fret: 2.
        {"BarreLiftsFingerStays", Barre(1), Fingered(1, {{5, 1, 1}, {3, 2, 2}}), 0.1f + 4.0f + 1.0f},
        {"BarreLiftsFingerMoves", Barre(1), Fingered(1, {{5, 2, 1}, {3, 3, 2}}), 1.1f + 8.0f + 2.0f},
        {"BarreArrives", Fingered(1, {{5, 1, 1}, {3, 2, 2}}), Barre(1), 0.1f + 4.0f + 1.0f},
    }),
    tonvexa::test::CaseLabel());
} // namespace track_annotator_tests

TEST(FingerAnnotator, ChoosesTheFingeringThatStaysPut)
{
    // Grip 0 ends with one note, fingered by any finger; grip 1 is a four-fret spider (frets
    // 1..4 on strings 0..3) with the one fingering 1, 2, 3, 4, in which finger 2 stops string 1
    // at fret 2. From the start every grip-0 fingering costs the same (1.1 + 8); into the
    // spider, finger 2 on that note stays (0.1 + 3 * 2 = 6.1) while any other finger costs
    // 1.1 + 8. So grip 0 is fingered with 2. Its open note and the note outside its window get 0.
    Track track(120);
    Build(track, {{{2, 0}}, {{1, 9}}, {{1, 2}}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}, {{0, 0}}});
    const std::vector<int> grips{0, 0, 0, 1, 2};
    for (int i = 0; i < track.groups.size(); ++i)
        track.groups[i]->grip = static_cast<std::uint8_t>(grips[static_cast<std::size_t>(i)]);
    ASSERT_TRUE(FingerAnnotator().Run(track, false));
    EXPECT_EQ(Fingers(track), "0 | 0 | 2 | 1,2,3,4 | 0");
    EXPECT_EQ(track.grips.size(), 3);

    // Keep leaves a fingered track alone; without keep it is fingered anew.
    track.groups[2]->notes[0]->finger = 4;
    ASSERT_TRUE(FingerAnnotator().Run(track, true));
    EXPECT_EQ(Fingers(track), "0 | 0 | 4 | 1,2,3,4 | 0");
    ASSERT_TRUE(FingerAnnotator().Run(track, false));
    EXPECT_EQ(Fingers(track), "0 | 0 | 2 | 1,2,3,4 | 0");
}

TEST(AnnotateTrack, RunsTheThreePassesAndSkipsFingersOnPercussion)
{
    const std::vector<Spec> specs{{}, {{0, 0}}, {{4, 1}, {2, 2}, {1, 3}}, {{3, 0}}, {}, kBarreF, kBarreF, {{0, 0}}};
    Track guitar(120);
    Build(guitar, specs);
    ASSERT_TRUE(AnnotateTrack(guitar, false, false, false));
    EXPECT_EQ(Grips(guitar), "0 0 1 1 1 2 2 3");
    EXPECT_EQ(Fingers(guitar), " | 0 | 1,2,3 | 0 |  | 1,3,4,2,1,1 | 1,3,4,2,1,1 | 0");
    EXPECT_EQ(Each(guitar, [](const NoteGroup& g) { return g.root; }), "0 4 0 0 1 5 5 4");
    EXPECT_EQ(guitar.grips.size(), 4);

    Track drums(120);
    Build(drums, specs);
    drums.channel = Track::kPercussionChannel;
    ASSERT_TRUE(AnnotateTrack(drums, false, false, false));
    EXPECT_EQ(Grips(drums), Grips(guitar));
    EXPECT_EQ(Fingers(drums), " | 0 | 0,0,0 | 0 |  | 0,0,0,0,0,0 | 0,0,0,0,0,0 | 0");
    EXPECT_EQ(Each(drums, [](const NoteGroup& g) { return g.root; }), Each(guitar, [](const NoteGroup& g) { return g.root; }));
}

namespace track_annotator_tests
{
// Bars of four strummed open chords (C, G, A minor, E minor, D) with single notes between them.
std::vector<Spec> OpenChordSpecs(std::size_t count)
{
    const std::vector<Spec> chords{kOpenC,
                                   {{0, 3}, {1, 2}, {2, 0}, {3, 0}, {4, 0}, {5, 3}},
                                   {{1, 0}, {2, 2}, {3, 2}, {4, 1}, {5, 0}},
                                   {{0, 0}, {1, 2}, {2, 2}, {3, 0}, {4, 0}, {5, 0}},
                                   {{2, 0}, {3, 2}, {4, 3}, {5, 2}}};
    std::vector<Spec> specs;
    for (int i = 0; specs.size() < count; ++i)
    {
        if (i % 4 == 0)
            specs.push_back({});
        specs.push_back(chords[static_cast<std::size_t>(i) % chords.size()]);
        if (specs.size() < count)
            specs.push_back({{i % 6, i % 3}});
    }
    specs.resize(count);
    return specs;
}

// Grip, root and quality of every group and the finger of every note.
std::string Annotations(const Track& track)
{
    return Grips(track) + " / " + Fingers(track) + " / " + Each(track, [](const NoteGroup& g) { return g.root; })
           + " / " + Each(track, [](const NoteGroup& g) { return g.quality; });
}
} // namespace track_annotator_tests

TEST(AnnotateTrack, LongTrackOfOpenChords)
{
    Track track(120);
    Build(track, OpenChordSpecs(200));
    ASSERT_EQ(track.groups.size(), 200);
    ASSERT_TRUE(GlobalGripAnnotator().Run(track, false));
    ASSERT_TRUE(FingerAnnotator().Run(track, false));
    ASSERT_TRUE(RootAnnotator().Run(track, false));
    int fingered = 0;
    for (const NoteGroup* g : track.groups)
        for (const StringPosition* p : g->notes)
        {
            EXPECT_LE(p->finger, 4);
            fingered += p->finger > 0 ? 1 : 0;
            if (p->fret == 0)
            {
                EXPECT_EQ(p->finger, 0);
            }
        }
    EXPECT_GT(fingered, 100);
    EXPECT_GT(track.grips.size(), 40);
    EXPECT_EQ(track.groups.getLast()->grip, track.grips.getLast()->grip);
}

// The searches reach their track through their own states: two tracks annotated at once on two
// threads get what each gets alone.
TEST(AnnotateTrack, TwoTracksOnTwoThreads)
{
    Track alone(120);
    Build(alone, OpenChordSpecs(120));
    ASSERT_TRUE(AnnotateTrack(alone, false, false, false));
    Track first(120);
    Track second(120);
    Build(first, OpenChordSpecs(120));
    Build(second, OpenChordSpecs(120));
    std::thread other([&second] { AnnotateTrack(second, false, false, false); });
    AnnotateTrack(first, false, false, false);
    other.join();
    EXPECT_EQ(Annotations(first), Annotations(alone));
    EXPECT_EQ(Annotations(second), Annotations(alone));
}

// Each search has one pool of 100,000 nodes. A grip state is a run of groups, and single open
// notes fit any run, so every group starts up to 31 states: 3,200 such groups still fit the
// pool, 3,300 exhaust it and the search fails, leaving the grip indices as they were.
TEST(GripAnnotator, ALongTrackExhaustsThePool)
{
    const auto openNotes = [](Track& track, int count) {
        for (int i = 0; i < count; ++i)
        {
            NoteGroup g = Group(10 * i, {{i % 6, 0}});
            g.grip = 255;
            track.AppendGroup(g);
        }
    };
    Track fits(120);
    openNotes(fits, 3200);
    EXPECT_TRUE(GlobalGripAnnotator().Run(fits, false));
    EXPECT_EQ(fits.groups.getLast()->grip, fits.grips.getLast()->grip);

    Track tooLong(120);
    openNotes(tooLong, 3300);
    EXPECT_FALSE(GlobalGripAnnotator().Run(tooLong, false));
    for (const NoteGroup* g : tooLong.groups)
        ASSERT_EQ(g->grip, 255);
    EXPECT_TRUE(tooLong.grips.isEmpty());
}

// Every note is placed only while its grip can be fingered, so each grip has a fingering and
// the finger search fails only when its pool runs out: a fretted single note has 19
// fingerings, one state each, so 5,400 one-note grips need more than 100,000 nodes. Then no
// finger is written.
TEST(FingerAnnotator, ALongTrackExhaustsThePoolAndWritesNoFinger)
{
    Track track(120);
    for (int i = 0; i < 5400; ++i)
    {
        NoteGroup g = Group(10 * i, {{i % 6, 3}});
        g.grip = static_cast<std::uint8_t>(1 + i % 2);
        g.notes[0]->finger = 3;
        track.AppendGroup(g);
    }
    EXPECT_FALSE(FingerAnnotator().Run(track, false));
    for (const NoteGroup* g : track.groups)
        ASSERT_EQ(g->notes[0]->finger, 3);
    EXPECT_TRUE(track.grips.isEmpty());
}
