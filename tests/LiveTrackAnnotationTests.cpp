// The annotation passes of a live take, each on its own and then the whole worker step: onset
// grouping, melody line, melody runs, beat grid, group grips, chord segmentation, hand
// positions and the strings taken from the chosen grips.

#include "livetracks/LiveTrack.h"
#include "livetracks/LiveTrackAnnotators.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace live_track_annotation_tests
{
// One row of a take: start, pitch, length (blocks), velocity, pin, string, source string.
struct Row
{
    int start = 0;
    int pitch = 60;
    int length = 50;
    int velocity = 64;
    int pin = 0;
    int string = -1;
    int source = -1;
};

LiveNote Make(const Row& r)
{
    LiveNote n;
    n.start = n.grid = r.start;
    n.pitch = r.pitch;
    n.length = r.length;
    n.velocity = r.velocity;
    n.pin = r.pin;
    n.string = r.string;
    n.sourceString = r.source;
    return n;
}

class Runs : public LiveTrackCommand
{
public:
    explicit Runs(std::function<void()> f) : perform(std::move(f)) {}
    void Perform() override { perform(); }
    void Undo() override {}

private:
    std::function<void()> perform;
};

class AnnotationTest : public ::testing::Test
{
protected:
    HandOverReader reader;
    LiveTrack track {reader, false};

    void Load(const std::vector<Row>& rows)
    {
        track.Notes().Clear();
        for (const Row& r : rows)
            track.InsertNote(Make(r));
        const auto needed = static_cast<std::size_t>(track.Notes().Count()) + 1;
        if (track.GroupGrips().size() < needed)
            track.GroupGrips().resize(needed);
    }
    LiveNote& At(int i) { return track.Notes()[i]; }
    std::vector<int> Field(std::int32_t LiveNote::*field)
    {
        std::vector<int> out;
        for (const auto& n : track.Notes().Notes())
            out.push_back(n.*field);
        return out;
    }
    void SetField(std::int32_t LiveNote::*field, const std::vector<int>& values)
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            At(static_cast<int>(i)).*field = values[i];
    }
};

using V = std::vector<int>;

// --- Onset grouping ------------------------------------------------------------------------------

struct GroupingCase
{
    const char* name;
    V starts;
    V groups; // expected; empty: only the general rules are checked
};

class OnsetGrouping : public AnnotationTest, public ::testing::WithParamInterface<GroupingCase>
{
};

TEST_P(OnsetGrouping, NumbersGroupsFromOneInListOrderWithinTheLimits)
{
    std::vector<Row> rows;
    for (int s : GetParam().starts)
        rows.push_back({s, 60});
    Load(rows);
    SetField(&LiveNote::group, V(rows.size(), -7));
    GripAnnotator pass;
    ASSERT_TRUE(pass.run(track));
    const V groups = Field(&LiveNote::group);
    if (! GetParam().groups.empty())
    {
        EXPECT_EQ(groups, GetParam().groups);
    }
    ASSERT_EQ(groups.front(), 1);
    int size = 1;
    for (std::size_t i = 1; i < groups.size(); ++i)
    {
        ASSERT_TRUE(groups[i] == groups[i - 1] || groups[i] == groups[i - 1] + 1) << i;
        size = groups[i] == groups[i - 1] ? size + 1 : 1;
        EXPECT_LE(size, GripAnnotator::kMaxGroupNotes);
        if (groups[i] == groups[i - 1])
        {
            EXPECT_LE(At(static_cast<int>(i)).start - At(static_cast<int>(i) - size + 1).start, 100);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OnsetGrouping,
                         ::testing::Values(GroupingCase {"OneNote", {500}, {1}},
                                           GroupingCase {"Apart101", {0, 101}, {1, 2}},
                                           GroupingCase {"Strum", {0, 10, 20, 30, 40, 50}, {1, 1, 1, 1, 1, 1}},
                                           GroupingCase {"StrumThenLine", {0, 20, 40, 400, 700, 1000}, {1, 1, 1, 2, 3, 4}},
                                           GroupingCase {"Apart100", {0, 100}, {}},
                                           GroupingCase {"Simultaneous25", V(25, 300), {}},
                                           GroupingCase {"Countin", {-300, -290, 0, 5, 250}, {1, 1, 2, 2, 3}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnnotationTest, TwentyFiveSimultaneousNotesNeedTwoGroups)
{
    Load(std::vector<Row>(25, Row {300, 60}));
    GripAnnotator pass;
    ASSERT_TRUE(pass.run(track));
    EXPECT_GE(At(24).group, 2);
}

// --- Melody line -------------------------------------------------------------------------------

// The recursive form of the melody line, kept here to check the worker's iterative one.
struct RecursiveMelody
{
    const std::vector<LiveNote>& notes;
    float blockMs;
    std::vector<float> best;
    std::vector<int> next;

    float Best(int a)
    {
        const int n = static_cast<int>(notes.size());
        if (best[a] > 0)
            return best[a];
        const int sa = notes[a].start;
        const int e = sa + static_cast<int>(static_cast<float>(notes[a].length) * blockMs);
        next[a] = n - 1;
        float result = 0;
        long long cutoff = 999999;
        for (int i = a + 1; i < n; ++i)
        {
            const float g = Best(i);
            const int si = notes[i].start;
            if (si < sa + 10)
                continue;
            if (si > cutoff + 10)
                break;
            float m;
            const int d = std::abs(notes[i].pitch - notes[a].pitch);
            if (std::abs(si - e) <= 99 && d <= 5)
                m = 1.0f / static_cast<float>(d + 1) + 1.0f;
            else if (si <= e)
                continue;
            else
            {
                cutoff = si + static_cast<int>(static_cast<float>(notes[i].length) * blockMs);
                m = 1;
            }
            if (g + m > result)
            {
                result = g + m;
                next[a] = i;
            }
        }
        best[a] = result;
        return result;
    }

    V Marks()
    {
        const int n = static_cast<int>(notes.size());
        best.assign(notes.size(), 0);
        next.assign(notes.size(), n - 1);
        V marks(notes.size(), 0);
        if (n == 0)
            return marks;
        Best(0);
        if (n >= 2)
            for (int a = 0; a != n - 1; a = next[a])
                marks[a] = 1;
        return marks;
    }
};

TEST_F(AnnotationTest, MelodyLineFollowsTheLegatoLineAndNeverMarksTheLastNote)
{
    Load({{0, 60, 100}, {500, 62, 100}, {1000, 64, 100}});
    RunMelodyLinePass(track.Notes(), 5.0f);
    EXPECT_EQ(Field(&LiveNote::melody), (V {1, 1, 0}));

    Load({{0, 60, 100}});
    At(0).melody = 3;
    RunMelodyLinePass(track.Notes(), 5.0f);
    EXPECT_EQ(At(0).melody, 0); // fewer than two notes: nothing marked, old marks cleared
}

TEST_F(AnnotationTest, IterativeMelodyLineEqualsTheRecursiveForm)
{
    std::mt19937 random(45);
    for (int take = 0; take < 60; ++take)
    {
        const int n = 1 + static_cast<int>(random() % 200);
        std::vector<Row> rows;
        int t = static_cast<int>(random() % 50);
        for (int i = 0; i < n; ++i)
        {
            t += static_cast<int>(random() % 4 == 0 ? random() % 12 : random() % 400);
            rows.push_back({t, 45 + static_cast<int>(random() % 30), 1 + static_cast<int>(random() % 90)});
        }
        Load(rows);
        RecursiveMelody reference {track.Notes().Notes(), 5.8f, {}, {}};
        const V expected = reference.Marks();
        RunMelodyLinePass(track.Notes(), 5.8f);
        ASSERT_EQ(Field(&LiveNote::melody), expected) << "take " << take;
    }
}

// --- Beat grid -----------------------------------------------------------------------------------

struct GridCase
{
    const char* name;
    V starts;
    V melody;
    V grids;
};

class BeatGrid : public AnnotationTest, public ::testing::WithParamInterface<GridCase>
{
};

TEST_P(BeatGrid, SnapsStartsToTheGrid)
{
    std::vector<Row> rows;
    for (int s : GetParam().starts)
        rows.push_back({s, 60});
    Load(rows);
    SetField(&LiveNote::melody, GetParam().melody);
    RunBeatGridPass(track.Notes(), 150.0f);
    EXPECT_EQ(Field(&LiveNote::grid), GetParam().grids);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BeatGrid,
    ::testing::Values(GridCase {"Alone80", {80}, {0}, {150}},
                      GridCase {"AloneMelody80", {80}, {1}, {75}}, // candidates 0, 75, 150
                      GridCase {"Pair140And180", {140, 180}, {0, 0}, {150, 150}},
                      GridCase {"ChordApart5", {220, 225}, {0, 0}, {150, 150}},
                      // Melody notes may not share a point nor go back: the second moves on.
                      GridCase {"MelodyMovesForward", {300, 310}, {1, 1}, {300, 375}},
                      // Non-melody notes far apart never share a point for free; going back costs x10.
                      GridCase {"CountIn", {-160, -10}, {0, 0}, {-150, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Melody runs ---------------------------------------------------------------------------------

struct RunsCase
{
    const char* name;
    V groups, flags;
    V expectedGroups, expectedMelody;
};

class MelodyRuns : public AnnotationTest, public ::testing::WithParamInterface<RunsCase>
{
};

TEST_P(MelodyRuns, TidiesFlagsRenumbersGroupsAndNumbersRuns)
{
    Load(std::vector<Row>(GetParam().groups.size()));
    SetField(&LiveNote::group, GetParam().groups);
    SetField(&LiveNote::melody, GetParam().flags);
    track.NumberMelodyRuns();
    EXPECT_EQ(Field(&LiveNote::group), GetParam().expectedGroups);
    EXPECT_EQ(Field(&LiveNote::melody), GetParam().expectedMelody);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MelodyRuns,
    ::testing::Values(RunsCase {"FirstNoteFlagged", {1, 2, 3, 3}, {1, 1, 0, 0}, {1, 2, 3, 3}, {1, 1, 0, 0}},
                      RunsCase {"LoneFlagCleared", {1, 2, 3, 4, 5}, {0, 1, 1, 0, 1}, {1, 2, 3, 4, 5}, {0, 2, 2, 0, 0}},
                      RunsCase {"PartlyFlaggedGroup", {1, 1, 2, 2}, {1, 0, 1, 1}, {1, 1, 2, 3}, {0, 0, 2, 2}},
                      RunsCase {"TwoRuns", {4, 4, 5, 6, 7, 8, 9}, {0, 0, 1, 1, 0, 1, 1}, {1, 1, 2, 3, 4, 5, 6},
                                {0, 0, 2, 2, 0, 3, 3}},
                      RunsCase {"SingleFlaggedNote", {9}, {1}, {1}, {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Group grips ---------------------------------------------------------------------------------

TEST_F(AnnotationTest, DuplicatePitchesKeepTheLongerNoteOrOnEqualLengthsTheLater)
{
    Load({{0, 52, 40}, {0, 52, 60}, {0, 55, 50}, {0, 55, 50}, {0, 59, 70}, {0, 59, 20}});
    track.BuildGroupGrips();
    EXPECT_EQ(Field(&LiveNote::group), V(6, 0));
    std::vector<int> excluded;
    for (const auto& n : track.Notes().Notes())
        excluded.push_back(n.excluded);
    EXPECT_EQ(excluded, (V {1, 0, 1, 0, 0, 1}));
    EXPECT_FALSE(track.GroupGrips()[0].empty());
}

TEST_F(AnnotationTest, SevenNotesAtOneGridDropTheCheapestUntilFingerable)
{
    // Open E minor plus a seventh note: the quietest short one goes.
    Load({{0, 40, 50, 80}, {0, 47, 50, 80}, {0, 52, 50, 80}, {0, 55, 50, 80}, {0, 59, 50, 80}, {0, 64, 50, 80},
          {0, 67, 10, 30}});
    track.BuildGroupGrips();
    EXPECT_EQ(At(6).excluded, 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(At(i).excluded, 0) << i;
    ASSERT_FALSE(track.GroupGrips()[0].empty());
    const Fingering& open = track.GroupGrips()[0].front();
    EXPECT_EQ(std::vector<int>(open.frets, open.frets + 6), (V {0, 2, 2, 0, 0, 0}));
}

TEST_F(AnnotationTest, GroupsAreGridRunsFromZeroAndAnUnplayableGroupIsWhollyExcluded)
{
    Load({{0, 60}, {0, 64}, {150, 30}, {300, 67}});
    track.BuildGroupGrips();
    EXPECT_EQ(Field(&LiveNote::group), (V {0, 0, 1, 2}));
    EXPECT_EQ(At(2).excluded, 1);
    EXPECT_TRUE(track.GroupGrips()[1].empty());
    EXPECT_FALSE(track.GroupGrips()[2].empty());
}

TEST_F(AnnotationTest, GroupGripsKeepThePinnedNotes)
{
    // 64 pinned on the B string at fret 5: every grip kept puts the B string at 5.
    Load({{0, 60}, {0, 64, 50, 64, -1, 4}});
    track.BuildGroupGrips();
    const auto& grips = track.GroupGrips()[0];
    ASSERT_FALSE(grips.empty());
    for (const Fingering& f : grips)
        EXPECT_EQ(f.frets[4], 5);
    LiveNoteRefs run {&At(0), &At(1)};
    EXPECT_EQ(CountGripMatches(run, grips.front()), 1);
    At(1).string = -1; // a pinned note without a string fixes nothing and never matches
    EXPECT_TRUE(GripKeepsPinnedNotes(run, Fingering {}));
    EXPECT_EQ(CountGripMatches(run, grips.front()), 0);
}

struct DropCase
{
    const char* name;
    std::vector<Row> rows;
    int dropped;
};

class DropOrder : public ::testing::TestWithParam<DropCase>
{
};

TEST_P(DropOrder, ChoosesTheNoteToLeaveOut)
{
    std::vector<LiveNote> notes;
    for (const Row& r : GetParam().rows)
        notes.push_back(Make(r));
    LiveNoteRefs run;
    for (auto& n : notes)
        run.push_back(&n);
    LiveNote* chosen = ChooseNoteToDrop(run);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen - notes.data(), GetParam().dropped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DropOrder,
    ::testing::Values(
        // Two pasted notes on string 3: the earlier goes, whatever the costs.
        DropCase {"PastedOnOneString", {{0, 50, 1, 1}, {0, 55, 90, 90, -1, 3, 3}, {0, 57, 90, 90, -1, 3, 3}}, 1},
        // A played note on a string a pasted note was entered on.
        DropCase {"ConflictWithSource", {{0, 50, 1, 1}, {0, 55, 90, 90, 0, 2}, {0, 57, 90, 90, -1, 2, 2}}, 1},
        DropCase {"Cheapest", {{0, 50, 50, 60}, {0, 55, 10, 60}, {0, 57, 50, 60}}, 1},
        DropCase {"EqualCostsEarlier", {{0, 50, 50, 60}, {0, 55, 50, 60}}, 0},
        // Pinned costs x100: 100 x 10 x 1 against 1000 exactly is a tie, the earlier goes.
        DropCase {"PinnedTieAtHundredTimes", {{0, 50, 1, 10, -1, 2}, {0, 55, 10, 100}}, 0},
        DropCase {"UnpinnedDearerThanHundredTimes", {{0, 50, 1, 10, -1, 2}, {0, 55, 10, 101}}, 0},
        DropCase {"UnpinnedBelowHundredTimes", {{0, 50, 1, 10, -1, 2}, {0, 55, 10, 99}}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LiveTrackAnnotationHelpers, StringsComeFromTheGripAndUnsoundedPitchesKeepTheirs)
{
    std::vector<LiveNote> notes(3);
    notes[0].pitch = 59; // B open, also G string fret 4
    notes[1].pitch = 52;
    notes[2].pitch = 61;
    notes[2].string = 5;
    LiveNoteRefs run {&notes[0], &notes[1], &notes[2]};
    Fingering grip;
    grip.frets[2] = 2; // 52
    grip.frets[3] = 4; // 59
    grip.frets[4] = 0; // 59
    AssignStringsFromGrip(run, grip);
    EXPECT_EQ(notes[0].string, 3); // the lowest string sounding it
    EXPECT_EQ(notes[1].string, 2);
    EXPECT_EQ(notes[2].string, 5);
    EXPECT_EQ(ChooseNoteToDrop({}), nullptr);
}

// --- Chord segmentation --------------------------------------------------------------------------

class ChordSegments : public AnnotationTest
{
protected:
    // Rows with their grid runs as groups, numbered as the group grips pass does.
    void LoadGroups(const std::vector<Row>& rows)
    {
        Load(rows);
        track.BuildGroupGrips();
        for (auto& n : track.Notes().Notes())
            const_cast<LiveNote&>(n).excluded = 0;
    }
    V Chords()
    {
        ChordAnnotator pass;
        EXPECT_TRUE(pass.run(track));
        return Field(&LiveNote::chord);
    }
};

TEST_F(ChordSegments, WholeGroupsJoinWhileTheStandardGuitarCanHoldThem)
{
    // 40, 45 and 41 cannot sound together (40 and 41 both lie below the A string), any two
    // of them can. Of the two cuts into two segments the tighter one wins: 100 ms of spread
    // against 300.
    LoadGroups({{0, 40}, {100, 45}, {400, 41}});
    EXPECT_EQ(Chords(), (V {1, 1, 2}));
    LoadGroups({{0, 40}, {300, 45}, {400, 41}});
    EXPECT_EQ(Chords(), (V {1, 2, 2}));
}

TEST_F(ChordSegments, AnUnplayableGroupGivesItsFirstNoteAlone)
{
    // 40 and 41 both live on the low string only: the group cannot be held; 40 stands alone,
    // then the rest of the group goes on as one group with what follows.
    LoadGroups({{0, 40}, {0, 41}, {150, 45}});
    EXPECT_EQ(Chords(), (V {1, 2, 2}));
}

TEST_F(ChordSegments, ExcludedNotesDoNotCountTowardPlayability)
{
    LoadGroups({{0, 40}, {150, 41}});
    EXPECT_EQ(Chords(), (V {1, 2}));
    At(1).excluded = 1;
    EXPECT_EQ(Chords(), (V {1, 1}));
}

TEST_F(ChordSegments, APinnedPositionStartsASegmentAndANegativeOneDoesNot)
{
    LoadGroups({{0, 48}, {150, 52}, {300, 55}});
    track.PositionPins()[150] = -1;
    EXPECT_EQ(Chords(), (V {1, 1, 1}));
    track.PositionPins()[150] = 3;
    EXPECT_EQ(Chords(), (V {1, 2, 2}));
    track.PositionPins()[0] = 3; // at the first group it changes nothing
    EXPECT_EQ(Chords(), (V {1, 2, 2}));
}

TEST_F(ChordSegments, ANoteNoStringCanHoldFailsTheSearchAndWritesNothing)
{
    LoadGroups({{0, 48}, {150, 30}});
    SetField(&LiveNote::chord, {7, 8});
    ChordAnnotator pass;
    EXPECT_FALSE(pass.run(track));
    EXPECT_EQ(Field(&LiveNote::chord), (V {7, 8}));
}

// --- Hand positions ------------------------------------------------------------------------------

Fingering Grip(std::initializer_list<int> frets)
{
    Fingering f;
    int s = 0;
    for (int fret : frets)
        f.frets[s++] = static_cast<std::uint8_t>(fret);
    return f;
}

class HandPositions : public AnnotationTest
{
protected:
    std::vector<int> chosen;

    // Notes: one per group, grid = 100 x group, chord segments as given.
    void Groups(const V& chords)
    {
        std::vector<Row> rows;
        for (std::size_t g = 0; g < chords.size(); ++g)
            rows.push_back({static_cast<int>(g) * 100, 60});
        Load(rows);
        for (std::size_t g = 0; g < chords.size(); ++g)
        {
            At(static_cast<int>(g)).group = static_cast<int>(g);
            At(static_cast<int>(g)).chord = chords[g];
            track.GroupGrips()[g].clear();
        }
    }
    void Run() { RunHandPositionPass(track, chosen); }
};

TEST_F(HandPositions, TheTargetKeepsTheHandFromReachingBelowIt)
{
    Groups({1});
    track.GroupGrips()[0] = {Grip({0, 3, 2, 0, 1, 0}), Grip({255, 5, 7, 7, 6, 5})};
    track.PositionPins()[0] = 5; // 1003 against 1: the higher grip wins
    Run();
    EXPECT_EQ(chosen[0], 1);
    EXPECT_EQ(track.ChordPositions()[1], 5);

    track.PositionPins().clear(); // target 0: |0 - 2| = 2 against 6
    Run();
    EXPECT_EQ(chosen[0], 0);
    EXPECT_EQ(track.ChordPositions()[1], 1);
}

TEST_F(HandPositions, APinnedGripRestrictsItsGroupAndPositionsCarryOver)
{
    Groups({1, 2, 2});
    track.GroupGrips()[0] = {Grip({0, 3, 2, 0, 1, 0}), Grip({255, 5, 7, 7, 6, 5})};
    track.GroupGrips()[1] = {Grip({255, 255, 255, 2, 255, 255}), Grip({255, 255, 255, 255, 255, 7})};
    track.GroupGrips()[2] = {Grip({255, 255, 255, 255, 0, 255}), Grip({255, 255, 255, 255, 255, 9})};
    track.GripPins()[0] = 1;
    Run();
    EXPECT_EQ(chosen[0], 1);
    EXPECT_EQ(track.ChordPositions()[1], 5);
    // Segment 2 starts from target 5: fret 2 is below it (1003), fret 7 scores 2; then the open
    // B scores 5 against 4 for fret 9.
    EXPECT_EQ(chosen[1], 1);
    EXPECT_EQ(chosen[2], 1);
    EXPECT_EQ(track.ChordPositions()[2], 7);

    track.GripPins()[0] = 2; // past the list: the group has no candidate, the segment fails
    Run();
    EXPECT_EQ(chosen[0], -1);
    EXPECT_EQ(track.ChordPositions()[1], 0);
    EXPECT_EQ(chosen[1], 0); // segment 2 starts again from target 0
}

TEST_F(HandPositions, CandidateLessGroupsOpenStringsAndHighFrets)
{
    Groups({1, 1, 2, 3});
    track.GroupGrips()[0] = {Grip({0, 2, 2, 0, 0, 0})};
    // group 1 has none: segment 1 gets position 0 and no choice
    track.GroupGrips()[2] = {Grip({0, 255, 0, 0, 255, 0})};
    track.GroupGrips()[3] = {Grip({255, 255, 255, 255, 30, 27})}; // beyond the seen table
    track.ChordPositions()[1] = 9;
    Run();
    EXPECT_EQ(chosen[0], -1);
    EXPECT_EQ(chosen[1], -1);
    EXPECT_EQ(track.ChordPositions()[1], 0);
    EXPECT_EQ(chosen[2], 0);
    EXPECT_EQ(track.ChordPositions()[2], 0); // open strings only
    EXPECT_EQ(chosen[3], 0);
    EXPECT_EQ(track.ChordPositions()[3], 27);
}

// --- The whole worker step -----------------------------------------------------------------------

TEST_F(AnnotationTest, StrummedOpenChordThenAMelodyLine)
{
    // An open E minor strummed over 25 ms, then three notes each starting as the one before
    // ends (52 blocks of 5.8 ms = 301 ms) a whole tone apart.
    // - onsets: the strum is one group (cost 1.25), each line note its own;
    // - melody line: from note 0 the best chain goes through the line (3.67 against 2.33 or 1);
    //   marks 0, 6, 7; the strum's group is not wholly marked, so only 6 and 7 remain, one run
    //   numbered 2 (the take does not start flagged);
    // - grid (sixteenth 150): the strum shares 0; 1000 and 1300 are melody notes on half
    //   sixteenths (975, 1275); 1600 is not, on a whole sixteenth (1650);
    // - group grips: four grid runs 0..3, the strum fingered as the open chord;
    // - chord segments: the strum holds six strings already, so it is segment 1 alone;
    // - hand position of segment 1: the open chord's lowest fretted fret, 2.
    track.Post(std::make_unique<Runs>([this] {
        const std::vector<Row> rows {{0, 40, 50}, {5, 47, 50}, {10, 52, 50}, {15, 55, 50}, {20, 59, 50}, {25, 64, 50},
                                     {1000, 67, 52}, {1300, 69, 52}, {1600, 71, 52}};
        for (const Row& r : rows)
            track.InsertNote(Make(r));
    }));
    track.RunPass();
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    ASSERT_EQ(track.Notes().Count(), 9);
    EXPECT_EQ(Field(&LiveNote::group), (V {0, 0, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(Field(&LiveNote::grid), (V {0, 0, 0, 0, 0, 0, 975, 1275, 1650}));
    EXPECT_EQ(Field(&LiveNote::melody), (V {0, 0, 0, 0, 0, 0, 2, 2, 0}));
    const V chords = Field(&LiveNote::chord);
    EXPECT_EQ(V(chords.begin(), chords.begin() + 6), V(6, 1));
    EXPECT_GT(chords[6], 1);
    EXPECT_EQ(track.ChordPositions()[1], 2);
    const V strings = Field(&LiveNote::string);
    EXPECT_EQ(V(strings.begin(), strings.begin() + 6), (V {0, 1, 2, 3, 4, 5}));
    const StringTuning standard;
    for (const auto& n : track.Notes().Notes())
    {
        ASSERT_GE(n.string, 0);
        EXPECT_EQ(standard.NoteAt(n.string, standard.FretOf(n.string, n.pitch)), n.pitch);
        EXPECT_EQ(n.excluded, 0);
    }
}

TEST_F(AnnotationTest, ALongTakeIsAnnotatedWhole)
{
    // 12,000 notes of strummed chords and runs: past every fixed table of 1000 or 10,000.
    std::mt19937 random(12000);
    std::vector<Row> rows;
    int t = 0;
    while (rows.size() < 12000)
    {
        if (random() % 2 == 0)
        {
            for (int s = 0; s < 6; ++s)
                rows.push_back({t + s * 6, StandardGuitarNote(s, 2 + static_cast<int>(random() % 3)), 40});
            t += 600;
        }
        else
            for (int i = 0; i < 8; ++i, t += 150)
                rows.push_back({t, 55 + static_cast<int>(random() % 12), 26});
    }
    rows.resize(12000);
    Load(rows);
    SetField(&LiveNote::chord, V(rows.size(), -1));
    SetField(&LiveNote::group, V(rows.size(), -1));
    AnnotateLiveTrack(track);
    const int n = track.Notes().Count();
    int lastGroup = -1;
    int lastChord = 0;
    for (int i = 0; i < n; ++i)
    {
        const LiveNote& x = At(i);
        ASSERT_GE(x.group, lastGroup) << i;
        ASSERT_GE(x.chord, std::max(lastChord, 1)) << i;
        lastGroup = x.group;
        lastChord = x.chord;
        if (x.excluded == 0)
        {
            ASSERT_GE(x.string, 0) << i;
        }
    }
    EXPECT_GT(lastGroup, 1000);
    EXPECT_GT(lastChord, 1000);
    EXPECT_GE(track.ChordPositions().size(), static_cast<std::size_t>(lastChord) + 1);
}

TEST_F(AnnotationTest, KeptPassesAnnotateLikeFreshOnes)
{
    // The worker keeps its passes (and their search pools) from run to run. Takes of different
    // lengths one after another, with duplicates, a pinned position and a note no string
    // reaches, must come out as with fresh passes, also after a chord search that failed.
    const auto annotated = [this] {
        std::string s;
        for (const auto& n : track.Notes().Notes())
            s += std::to_string(n.group) + "/" + std::to_string(n.chord) + "/" + std::to_string(n.grid) + "/"
                 + std::to_string(n.melody) + "/" + std::to_string(n.excluded) + "/" + std::to_string(n.string) + " ";
        for (int c = 0; c < 40; ++c)
            s += std::to_string(track.ChordPositions()[static_cast<std::size_t>(c)]) + ",";
        return s;
    };
    std::mt19937 random(45);
    LiveTrackPasses kept;
    for (const int count : {300, 40, 800, 120})
    {
        std::vector<Row> rows;
        int t = 0;
        while (static_cast<int>(rows.size()) < count)
        {
            const int shape = static_cast<int>(random() % 3);
            if (shape == 0)
                for (int s = 0; s < 6; ++s)
                    rows.push_back({t + s * 5, StandardGuitarNote(s, static_cast<int>(random() % 5)), 40});
            else if (shape == 1)
                for (int i = 0; i < 6; ++i, t += 140)
                    rows.push_back({t, 52 + static_cast<int>(random() % 20), 24});
            else
            {
                rows.push_back({t, 60, 10 + static_cast<int>(random() % 3)}); // a duplicate pair
                rows.push_back({t + 4, 60, 12});
            }
            t += 400;
        }
        rows.resize(static_cast<std::size_t>(count));
        rows[rows.size() / 3].pitch = 30; // below the lowest string: the group grips exclude it
        track.PositionPins().clear();
        track.PositionPins()[rows[rows.size() / 2].start] = 7;

        const auto reset = [&] {
            Load(rows);
            SetField(&LiveNote::chord, V(rows.size(), -3));
            std::fill(track.ChordPositions().begin(), track.ChordPositions().end(), 0);
        };
        reset();
        AnnotateLiveTrack(track);
        const std::string fresh = annotated();
        reset();
        AnnotateLiveTrack(track, kept);
        EXPECT_EQ(annotated(), fresh) << count;

        if (count == 800)
        {
            // Not excluded, the low note fits no segment: the kept chord search fails.
            At(static_cast<int>(rows.size()) / 3).excluded = 0;
            EXPECT_FALSE(kept.segmenting.run(track));
        }
    }
}
} // namespace live_track_annotation_tests
