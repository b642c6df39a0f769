#include "livetracks/FingerGrid.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace finger_grid_tests
{
// "s<string>c<column>=<cell>" for every non-empty cell, then the window and the barre.
std::string Describe(const FingerGrid& g)
{
    std::string s;
    for (int string = 0; string < FingerGrid::kStrings; ++string)
        for (int c = 0; c < FingerGrid::kColumns; ++c)
            if (g.cells[string][c] != FingerGrid::kEmpty)
                s += "s" + std::to_string(string) + "c" + std::to_string(c) + "=" + std::to_string(g.cells[string][c]) + " ";
    return s + "base " + std::to_string(g.baseFret) + " barre " + std::to_string(g.barreColumn) + "/"
           + std::to_string(g.barreFinger);
}

std::string Describe(const std::vector<FingerGrid>& list)
{
    std::string s;
    for (const FingerGrid& g : list)
        s += "[" + Describe(g) + "] ";
    return s;
}

// Places (string, fret) pairs with Place; fails the test when one is refused.
FingerGrid Placed(std::initializer_list<std::pair<int, int>> notes)
{
    FingerGrid g;
    for (const auto& [string, fret] : notes)
        EXPECT_TRUE(g.Place(string, fret)) << string << "/" << fret;
    return g;
}

// A fingered copy of g: fingers[i] goes to the note on string i (-1: no note on that string).
FingerGrid Fingered(FingerGrid g, std::initializer_list<int> fingers, int barreColumn = 0, int barreFinger = 0)
{
    int s = 0;
    for (int f : fingers)
    {
        for (int c = 0; c < FingerGrid::kColumns; ++c)
            if (g.cells[s][c] != FingerGrid::kEmpty && f >= 0)
                g.cells[s][c] = static_cast<std::uint8_t>(f);
        ++s;
    }
    g.barreColumn = static_cast<std::uint8_t>(barreColumn);
    g.barreFinger = static_cast<std::uint8_t>(barreFinger);
    return g;
}
} // namespace finger_grid_tests

TEST(FingerGrid, EmptyGridAndColumns)
{
    using namespace finger_grid_tests;
    FingerGrid g;
    EXPECT_EQ(Describe(g), "base 0 barre 0/0");
    EXPECT_EQ(g.LowestColumn(true), -1);
    EXPECT_EQ(g.HighestColumn(true), -1);
    ASSERT_TRUE(g.Place(2, 0));
    EXPECT_EQ(g.LowestColumn(true), 0);
    EXPECT_EQ(g.LowestColumn(false), -1);
    EXPECT_EQ(g.HighestColumn(true), 0);
    EXPECT_EQ(g.HighestColumn(false), -1);
    ASSERT_TRUE(g.Place(3, 7));
    ASSERT_TRUE(g.Place(4, 9));
    EXPECT_EQ(g.LowestColumn(true), 0);
    EXPECT_EQ(g.LowestColumn(false), 1);
    EXPECT_EQ(g.HighestColumn(true), 3);
}

TEST(FingerGrid, PlacementMovesTheWindowTowardTheNutAndRefusesStretches)
{
    using namespace finger_grid_tests;
    FingerGrid g;
    ASSERT_TRUE(g.Place(0, 5));
    EXPECT_EQ(Describe(g), "s0c1=254 base 5 barre 0/0");
    ASSERT_TRUE(g.Place(1, 3)); // the window moves to fret 3, the first note to column 3
    EXPECT_EQ(Describe(g), "s0c3=254 s1c1=254 base 3 barre 0/0");

    FingerGrid wide = Placed({{0, 5}, {1, 8}});
    const FingerGrid before = wide;
    EXPECT_FALSE(wide.Place(2, 4)); // frets 4 to 8
    EXPECT_FALSE(wide.Place(2, 9)); // above the window
    EXPECT_EQ(Describe(wide), Describe(before));
    EXPECT_TRUE(wide.Place(2, 6));
    EXPECT_FALSE(wide.Place(6, 6));
    EXPECT_FALSE(wide.Place(2, -1));
}

TEST(FingerGrid, ShiftWindow)
{
    using namespace finger_grid_tests;
    FingerGrid g = Placed({{0, 5}, {1, 6}, {2, 0}});
    const FingerGrid start = g;
    EXPECT_TRUE(g.ShiftWindow(0));
    EXPECT_FALSE(g.ShiftWindow(3)); // columns 2..4 would leave, column 2 holds fret 6
    EXPECT_FALSE(g.ShiftWindow(-1)); // column 1 would leave
    EXPECT_FALSE(g.ShiftWindow(4));
    EXPECT_FALSE(g.ShiftWindow(-4));
    EXPECT_EQ(Describe(g), Describe(start));
    ASSERT_TRUE(g.ShiftWindow(2));
    EXPECT_EQ(Describe(g), "s0c3=254 s1c4=254 s2c0=254 base 3 barre 0/0");
    ASSERT_TRUE(g.ShiftWindow(-2));
    EXPECT_EQ(Describe(g), Describe(start));
}

TEST(FingerGrid, PlaceCheckedRefusesSecondNotesAndUnfingerableShapes)
{
    using namespace finger_grid_tests;
    FingerGrid open = Placed({{2, 0}});
    EXPECT_FALSE(open.PlaceChecked(2, 2));
    EXPECT_TRUE(open.PlaceChecked(2, 0)); // the same note again

    FingerGrid fretted = Placed({{2, 3}});
    EXPECT_FALSE(fretted.PlaceChecked(2, 0));
    EXPECT_FALSE(fretted.PlaceChecked(2, 4));
    EXPECT_TRUE(fretted.PlaceChecked(2, 3));

    // Frets 1, 2, 4, 3 and then 4 on string 4: the two notes in column 4 cannot share a barre
    // (string 3 has a note below it), so a fifth finger would be needed.
    FingerGrid g;
    for (const auto& [string, fret] : {std::pair{0, 1}, {1, 2}, {2, 4}, {3, 3}})
        ASSERT_TRUE(g.PlaceChecked(string, fret));
    EXPECT_FALSE(g.PlaceChecked(4, 4));
    std::vector<FingerGrid> none;
    g.Fingerings(none, false);
    EXPECT_TRUE(none.empty());
    // The failed placement stays on the grid, normalised.
    EXPECT_EQ(g.cells[4][4], FingerGrid::kUnfingered);
}

TEST(FingerGrid, FindBarre)
{
    using namespace finger_grid_tests;
    int first = 0;
    int last = 0;
    int count = 0;
    const FingerGrid fShape = Placed({{0, 1}, {1, 3}, {2, 3}, {3, 2}, {4, 1}, {5, 1}});
    ASSERT_TRUE(fShape.FindBarre(1, first, last, count));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, 5);
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(fShape.FindBarre(3, first, last, count)); // strings 3..5 hold lower notes
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(fShape.FindBarre(2, first, last, count)); // a single note
    EXPECT_EQ(count, 1);

    const FingerGrid opens = Placed({{1, 0}, {4, 0}, {2, 2}});
    EXPECT_TRUE(opens.FindBarre(0, first, last, count));
    EXPECT_EQ(count, 2);
    // An open string above the barre's first string keeps a fretted column from being barred.
    const FingerGrid aShape = Placed({{1, 0}, {2, 2}, {3, 2}, {4, 2}, {5, 0}});
    EXPECT_FALSE(aShape.FindBarre(1, first, last, count));
}

TEST(FingerGrid, FShapeTakesABarre)
{
    using namespace finger_grid_tests;
    FingerGrid g = Placed({{0, 1}, {1, 3}, {2, 3}, {3, 2}, {4, 1}, {5, 1}});
    std::vector<FingerGrid> first;
    g.Fingerings(first, true);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Describe(first[0]), Describe(Fingered(g, {1, 3, 4, 2, 1, 1}, 1, 1)));
    EXPECT_TRUE(g.PlaceChecked(5, 1));
}

TEST(FingerGrid, TwoNotesGiveSevenFingeringsInDepthFirstOrder)
{
    using namespace finger_grid_tests;
    // Fret 1 on string 0 and fret 3 on string 1. Each alternative is finished before the walk
    // that spawned it: start finger 1 leaves a finger free over the empty fret 2 (giving 1/4 and
    // 1/3) and over the empty fret 4 (the second 1/2) before its own 1/2.
    FingerGrid g = Placed({{0, 1}, {1, 3}});
    std::vector<FingerGrid> all;
    g.Fingerings(all, false);
    std::vector<FingerGrid> expected;
    for (const auto& [a, b] : {std::pair{1, 4}, {1, 3}, {1, 2}, {1, 2}, {2, 4}, {2, 3}, {3, 4}})
        expected.push_back(Fingered(g, {a, b}));
    EXPECT_EQ(Describe(all), Describe(expected));

    std::vector<FingerGrid> one;
    g.Fingerings(one, true);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(Describe(one[0]), Describe(Fingered(g, {1, 2})));
}

TEST(FingerGrid, TwoStringBarreIsAlsoTriedWithoutIt)
{
    using namespace finger_grid_tests;
    // Frets 5, 5 on strings 4 and 5, 6 on string 3 and 7 on string 2: the alternative without
    // the two-string barre (four fingers) is finished before the barre itself.
    FingerGrid g = Placed({{4, 5}, {5, 5}, {3, 6}, {2, 7}});
    std::vector<FingerGrid> all;
    g.AssignFrom(1, all, true, false);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(Describe(all[0]), Describe(Fingered(g, {-1, -1, 4, 3, 1, 2})));
    EXPECT_EQ(Describe(all[1]), Describe(Fingered(g, {-1, -1, 3, 2, 1, 1}, 1, 1)));
    // Greedy: the barre only.
    std::vector<FingerGrid> greedy;
    g.AssignFrom(1, greedy, true, true);
    ASSERT_EQ(greedy.size(), 1u);
    EXPECT_EQ(Describe(greedy[0]), Describe(all[1]));
}

TEST(FingerGrid, OpenStringsAloneGiveOneFingeringPerStartFinger)
{
    using namespace finger_grid_tests;
    FingerGrid g = Placed({{1, 0}, {5, 0}});
    std::vector<FingerGrid> all;
    g.Fingerings(all, false);
    ASSERT_EQ(all.size(), 4u);
    for (const FingerGrid& r : all)
        EXPECT_EQ(Describe(r), "s1c0=0 s5c0=0 base 0 barre 0/0");
}

TEST(FingerGrid, CheckedPlacementDoesNotAllocate)
{
    const int frets[6] = {1, 3, 3, 2, 1, 1};
    int placed = 0;
    tonvexa::test::AllocationCounter counter;
    for (int round = 0; round < 50; ++round)
    {
        FingerGrid g;
        for (int s = 0; s < 6; ++s)
            placed += g.PlaceChecked(s, frets[s]) ? 1 : 0;
        placed += g.PlaceChecked(0, 6) ? 1 : 0; // refused: a second note on string 0
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(placed, 50 * 6);
}
