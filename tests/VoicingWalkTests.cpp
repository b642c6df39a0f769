#include "livetracks/VoicingWalk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace voicing_walk_tests
{
constexpr int kStandardOpen[6] = {40, 45, 50, 55, 59, 64};

bool HasClass(unsigned classes, int pc)
{
    return (classes & (1u << ((pc % 12 + 12) % 12))) != 0;
}

// What the walk must never accept, checked on each visited voicing; empty when it holds.
std::string Broken(const WalkedVoicing& v)
{
    const int pc = v.newNote % 12;
    for (int start = pc - 2; start <= pc; ++start)
        if (HasClass(v.pitchClasses, start) && HasClass(v.pitchClasses, start + 1)
            && HasClass(v.pitchClasses, start + 2))
            return "three pitch classes in a row with the new note";
    if (v.noteCount > 5)
        return "more than five notes";
    if (v.placed < 1 || v.placed > 6)
        return "placed count";
    const int fret = v.frets[v.placed - 1];
    if (fret > 21)
        return "a fret above 21";
    if (fret >= 16 && v.noteCount > 2)
        return "fret 16 or more beyond the second note";
    if (fret >= 13 && v.noteCount > 3)
        return "fret 13 or more beyond the third note";
    if (kStandardOpen[v.strings[v.placed - 1]] + fret != v.newNote)
        return "the new position does not sound the new note";
    // Placing the same positions one by one on a fresh grid succeeds at every step.
    FingerGrid replay;
    for (int i = 0; i < v.placed; ++i)
    {
        if (i > 0 && v.strings[i] <= v.strings[i - 1])
            return "strings out of order";
        if (!replay.PlaceChecked(v.strings[i], v.frets[i]))
            return "the grid cannot finger it";
    }
    return {};
}
} // namespace voicing_walk_tests

// The whole walk once, with a visitor counting the voicings and checking every rule on each.
TEST(VoicingWalk, EveryVisitedVoicingKeepsTheRules)
{
    using namespace voicing_walk_tests;
    long visited = 0;
    long broken = 0;
    std::string firstBroken;
    bool cAndCSharp = false;
    bool cCSharpD = false;
    int mostNotes = 0;
    const auto started = std::chrono::steady_clock::now();
    WalkAllVoicings(StringTuning(), [&](const WalkedVoicing& v) {
        ++visited;
        const std::string why = Broken(v);
        if (!why.empty() && broken++ == 0)
            firstBroken = why;
        const bool c = HasClass(v.pitchClasses, 0);
        const bool cSharp = HasClass(v.pitchClasses, 1);
        const bool d = HasClass(v.pitchClasses, 2);
        cAndCSharp = cAndCSharp || (c && cSharp && !d);
        cCSharpD = cCSharpD || (c && cSharp && d);
        mostNotes = v.noteCount > mostNotes ? v.noteCount : mostNotes;
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("voicing walk: %ld voicings in %.2f s\n", visited, seconds);
    EXPECT_GT(visited, 10000);
    EXPECT_EQ(broken, 0) << firstBroken;
    EXPECT_TRUE(cAndCSharp) << "C and C# alone do occur";
    EXPECT_FALSE(cCSharpD);
    EXPECT_EQ(mostNotes, 5);
}

TEST(VoicingWalk, WalkFromAGivenVoicing)
{
    // From string 4 with the open low E and A already sounding (an open voicing, hand at 0):
    // string 4 and 5 alone remain, and every visited voicing extends the given one.
    std::vector<std::string> seen;
    FingerGrid grid;
    ASSERT_TRUE(grid.PlaceChecked(0, 0));
    ASSERT_TRUE(grid.PlaceChecked(1, 0));
    WalkVoicings(StringTuning(), 4, 0, 0, grid, {40, 45}, {4, 9}, {0, 1}, [&seen](const WalkedVoicing& v) {
        EXPECT_GE(v.strings[0], 4);
        EXPECT_GE(v.noteCount, 3);
        seen.push_back(std::to_string(v.strings[v.placed - 1]) + "/" + std::to_string(v.frets[v.placed - 1]));
    });
    ASSERT_FALSE(seen.empty());
    // The first candidate is note 59, the open B string: B with E and A is no three in a row.
    EXPECT_EQ(seen.front(), "4/0");
    // Beyond the last string there is nothing to walk.
    int after = 0;
    WalkVoicings(StringTuning(), 6, 0, 0, FingerGrid(), {}, {}, {}, [&after](const WalkedVoicing&) { ++after; });
    EXPECT_EQ(after, 0);
}

TEST(VoicingWalk, ReadNoteGroups)
{
    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> block;
        std::vector<std::vector<std::uint8_t>> groups;
    };
    const Case cases[] = {
        {"a single 0", {0}, {}},
        {"one group of three", {3, 40, 44, 47, 0}, {{40, 44, 47}}},
        {"empty block", {}, {}},
        {"the end reads as 0", {2, 52, 48}, {{48, 52}}},
        {"doubled notes collapse", {3, 40, 40, 47, 1, 60, 0}, {{40, 47}, {60}}},
        {"stops at the first 0", {1, 40, 0, 2, 41, 42}, {{40}}},
        // A count running past the end ends the reading; the partial group is dropped.
        {"group past the end", {2, 40, 41, 3, 50}, {{40, 41}}},
        {"count alone", {5}, {}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::vector<std::uint8_t>> read;
        const int count = ReadNoteGroups(c.block.data(), c.block.size(), [&read](const std::set<std::uint8_t>& g) {
            read.emplace_back(g.begin(), g.end());
        });
        EXPECT_EQ(count, static_cast<int>(c.groups.size())) << c.name;
        EXPECT_EQ(read, c.groups) << c.name;
    }
    const std::uint8_t lone = 0;
    EXPECT_EQ(ReadNoteGroups(&lone, 1), 0) << "without a visitor";
}
