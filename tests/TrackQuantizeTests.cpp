// Quantizing a track onto sixteen slots per bar, and finding repeated bars.

#include "livetracks/Track.h"

#include "tests/CaseLabel.h"
#include "tests/TrackBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace track_test;

namespace track_quantize_tests
{
// The times of the sixteen slots emitted before the marker at index 16 * bar + bar.
std::vector<int> SlotTimes(const Track& track, int bar)
{
    std::vector<int> times;
    const int first = 17 * bar + 1; // each bar: its marker, then sixteen slots before the next
    for (int j = 0; j < 16; ++j)
        times.push_back(track.groups[first + j]->time);
    return times;
}

struct SlotTimeCase
{
    const char* label;
    int start; // the bar's marker
    int end;   // the next marker
    std::vector<int> times;
};

class QuantizeSlotTimes : public ::testing::TestWithParam<SlotTimeCase>
{
};

TEST_P(QuantizeSlotTimes, SpreadSixteenSlotsOverTheBar)
{
    const SlotTimeCase& c = GetParam();
    Track track(120);
    track.InsertGroup(Marker(c.start, 0));
    track.InsertGroup(Marker(c.end, 1));
    track.Quantize();
    ASSERT_EQ(track.groups.size(), 18);
    EXPECT_EQ(SlotTimes(track, 0), c.times);
    EXPECT_EQ(track.groups[17]->time, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuantizeSlotTimes,
    ::testing::ValuesIn(std::vector<SlotTimeCase>{
        {"TwoSecondsFrom10000", 10000, 12000,
         {10000, 10125, 10250, 10375, 10500, 10625, 10750, 10875, 11000, 11125, 11250, 11375, 11500, 11625, 11750, 11875}},
        {"HalvesRoundUp", 0, 1000, {0, 63, 125, 188, 250, 313, 375, 438, 500, 563, 625, 688, 750, 813, 875, 938}},
        {"ZeroLength", 700, 700, {700, 700, 700, 700, 700, 700, 700, 700, 700, 700, 700, 700, 700, 700, 700, 700}},
    }),
    tonvexa::test::CaseLabel());

struct SlotIndexCase
{
    const char* label;
    int offset;   // of the note from the bar's start (bar 0 of 2000 ms at 10000)
    int bar;      // where it lands
    int slot;
};

class QuantizeSlotIndex : public ::testing::TestWithParam<SlotIndexCase>
{
};

TEST_P(QuantizeSlotIndex, RoundsToTheNearestSixteenth)
{
    const SlotIndexCase& c = GetParam();
    Track track(120);
    TrackBuilder(track, 10000).Bar(2000).Bar(2000).Bar(2000);
    track.InsertGroup(Group(10000 + c.offset, {{3, 5}}));
    track.Quantize();
    ASSERT_EQ(track.groups.size(), 3 + 2 * 16);
    for (int bar = 0; bar < 2; ++bar)
        for (int j = 0; j < 16; ++j)
        {
            const NoteGroup& slot = *track.groups[17 * bar + 1 + j];
            const bool holds = bar == c.bar && j == c.slot;
            EXPECT_EQ(slot.notes.size(), holds ? 1 : 0) << "bar " << bar << " slot " << j;
            EXPECT_EQ(slot.kind, holds ? NoteGroup::kNotes : NoteGroup::kEmptySlot);
        }
}

INSTANTIATE_TEST_SUITE_P(Cases, QuantizeSlotIndex,
                         ::testing::ValuesIn(std::vector<SlotIndexCase>{
                             {"OnTheBar", 0, 0, 0},
                             {"JustBeforeHalfASlot", 62, 0, 0},
                             {"JustAfterHalfASlot", 63, 0, 1},
                             {"Middle", 1000, 0, 8},
                             {"LastSlot", 1937, 0, 15},
                             // Halfway between slot 15 and the next marker: slot 0 of the next bar.
                             {"HalfwayToTheNextBar", 1938, 1, 0},
                             // No bar follows the last one: its late note keeps its last slot.
                             {"LateInTheLastBar", 3938, 1, 15},
                         }),
                         tonvexa::test::CaseLabel());
} // namespace track_quantize_tests

using namespace track_quantize_tests;

TEST(TrackQuantize, BarsBeforeTheFirstMarkerEmptyBarsAndTheTail)
{
    Track track(120);
    track.InsertGroup(Group(300, {{0, 0}}));
    TrackBuilder(track, 1000).Bar(1000).At(0.5f, {{1, 2}}).At(0.52f, {{2, 2}}).Bar(1000).Bar(1000).At(0.5f, {{5, 0}});
    track.tuning.SetMidiShift(5);
    track.Quantize();

    // The groups before the first marker form a bar from 0 (their slot counted from the first
    // group); two groups in one slot share it; the empty bar still has sixteen slots; the note
    // after the last marker is gone.
    ASSERT_EQ(track.groups.size(), 16 + 1 + 16 + 1 + 16 + 1);
    EXPECT_EQ(Describe(track).substr(0, 14), "N@0[0/0] S@63 ");
    EXPECT_EQ(track.groups[16]->kind, NoteGroup::kBarMarker);
    const NoteGroup& shared = *track.groups[17 + 8];
    EXPECT_EQ(shared.time, 1500);
    EXPECT_EQ(Describe(track).find("N@1500[1/2,2/2]") != std::string::npos, true);
    for (int j = 0; j < 16; ++j)
    {
        const NoteGroup& slot = *track.groups[34 + j];
        EXPECT_EQ(slot.kind, NoteGroup::kEmptySlot);
        EXPECT_FLOAT_EQ(slot.position, static_cast<float>(j) / 16.0f);
        EXPECT_EQ(slot.afterGrip, 255);
        EXPECT_EQ(slot.tuning.GetMidiShift(), 5); // the track's tuning
    }
    EXPECT_EQ(track.groups[34 + 1]->time, 2063);
    EXPECT_EQ(track.groups[34 + 15]->time, 2938);
    EXPECT_EQ(track.groups.getLast()->time, 3000);
    EXPECT_TRUE(track.barIndex.empty());
    EXPECT_EQ(track.BarAt(2000), -1);
}

TEST(TrackQuantize, RetimingAQuantizedTrackKeepsItsTimes)
{
    Track track(120);
    TrackBuilder(track, 5000).Bar(1900).At(0.3f, {{0, 1}}).At(0.77f, {{1, 1}}).Bar(2300).At(0.1f, {{2, 1}}).Bar(100);
    track.Quantize();
    const std::string quantized = Describe(track);
    track.Retime();
    EXPECT_EQ(Describe(track), quantized);
}

TEST(TrackQuantize, BarsWithoutLengthUseSlotZero)
{
    Track track(120);
    track.AppendGroup(Marker(0, 0));
    track.AppendGroup(Marker(1000, 1));
    track.AppendGroup(Group(1000, {{0, 5}}));
    track.AppendGroup(Marker(1000, 2)); // bar 1 has no length
    track.AppendGroup(Marker(2000, 3));
    track.Quantize();
    ASSERT_EQ(track.groups.size(), 4 + 3 * 16);
    const NoteGroup& first = *track.groups[1 + 16 + 1];
    EXPECT_EQ(first.time, 1000);
    ASSERT_EQ(first.notes.size(), 1);
    EXPECT_EQ(first.notes[0]->fret, 5);

    // Without markers nothing is emitted.
    Track noBars(120);
    noBars.InsertGroup(Group(100, {{0, 0}}));
    noBars.InsertGroup(Group(900, {{0, 1}}));
    noBars.Quantize();
    EXPECT_TRUE(noBars.groups.isEmpty());
}

TEST(TrackQuantize, QuantizedCopyLeavesTheSourceAlone)
{
    Song* const noSong = nullptr;
    Track track(87);
    track.tuning.SetTranspose(2);
    TrackBuilder(track).Bar(1600).At(0.4f, {{4, 4}}).Bar(1600);
    const std::string before = Describe(track);
    const std::shared_ptr<Track> copy = track.QuantizedCopy();
    EXPECT_EQ(Describe(track), before);
    EXPECT_FALSE(track.barIndex.empty());
    EXPECT_EQ(copy->tempo, 87);
    EXPECT_EQ(copy->tuning.GetTranspose(), 2);
    EXPECT_EQ(copy->song, noSong);
    EXPECT_TRUE(copy->barIndex.empty());
    EXPECT_EQ(copy->BarAt(0), -1);
    ASSERT_EQ(copy->groups.size(), 18);
    EXPECT_EQ(copy->groups[1 + 6]->notes.size(), 1); // 0.4 * 16 = 6.4
}

namespace track_quantize_tests
{
// Bars of the given lengths, each holding the notes named by its letter: A and C hold the same
// notes, B the same note sum as A in other places, D A's notes in three groups, E nothing.
std::shared_ptr<Track> RepeatTrack(const std::string& letters, const std::vector<int>& lengths)
{
    auto track = std::make_shared<Track>(120);
    TrackBuilder builder(*track);
    for (std::size_t i = 0; i < letters.size(); ++i)
    {
        builder.Bar(lengths.empty() ? 2000 : lengths[i]);
        switch (letters[i])
        {
            case 'A':
            case 'C': builder.At(0.0f, {{0, 3}}).At(0.5f, {{1, 2}, {2, 0}}); break;
            case 'B': builder.At(0.0f, {{0, 2}}).At(0.5f, {{1, 3}, {2, 0}}); break;
            case 'D': builder.At(0.0f, {{0, 3}}).At(0.5f, {{1, 2}}).At(0.75f, {{2, 0}}); break;
            default: break;
        }
    }
    builder.Bar(2000); // a closing marker
    return track;
}

// "key:{a,b,c} ..." of a cluster map.
std::string Clusters(const Track::BarClusters& clusters)
{
    std::string s;
    for (const auto& [key, members] : clusters)
    {
        s += (s.empty() ? "" : " ") + std::to_string(key) + ":{";
        bool first = true;
        for (const int m : members)
        {
            s += (first ? "" : ",") + std::to_string(m);
            first = false;
        }
        s += "}";
    }
    return s;
}

struct RepeatCase
{
    const char* label;
    const char* bars;
    std::vector<int> lengths;
    const char* clusters; // by marker index (each A/B/C/D bar takes 3 groups, E takes 1)
};

class TrackRepeatedBars : public ::testing::TestWithParam<RepeatCase>
{
};

TEST_P(TrackRepeatedBars, ClustersThreeOrMoreEqualBars)
{
    const RepeatCase& c = GetParam();
    const auto track = RepeatTrack(c.bars, c.lengths);
    Track::BarClusters clusters;
    track->FindRepeatedBars(clusters);
    EXPECT_EQ(Clusters(clusters), c.clusters);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackRepeatedBars,
    ::testing::ValuesIn(std::vector<RepeatCase>{
        {"ThreeEqualBars", "AAA", {}, "0:{0,3,6}"},
        {"TwoEqualBarsAreNoCluster", "AAE", {}, ""},
        {"EmptyBarsCluster", "EAEE", {}, "0:{0,4,5}"},
        {"EqualSumsOtherNotes", "ABC", {}, ""},
        {"SumsMatchTwoEqual", "ABCA", {}, "0:{0,6,9}"},
        {"ExtraGroupDiffers", "AAD", {}, ""},
        // Lengths compare signed: an earlier bar may be any amount shorter, at most 40 ms longer.
        {"LaterBarLonger", "AAA", {2000, 2000, 2500}, "0:{0,3,6}"},
        {"EarlierBarLongerBy40", "AAA", {2040, 2000, 2000}, "0:{0,3,6}"},
        {"EarlierBarLongerBy41", "AAAA", {2041, 2000, 2000, 2000}, "3:{3,6,9}"},
    }),
    tonvexa::test::CaseLabel());
} // namespace track_quantize_tests

TEST(TrackRepeatedBars, ExistingClustersTakePart)
{
    const auto track = RepeatTrack("AAA", {});
    Track::BarClusters clusters{{100, {3, 500}}, {200, {7}}};
    track->FindRepeatedBars(clusters);
    EXPECT_EQ(Clusters(clusters), "100:{0,3,6,500}");

    // A track filled without sorted insertion has no bar index: nothing is found.
    Track appended(120);
    for (const NoteGroup* g : track->groups)
        appended.AppendGroup(*g);
    Track::BarClusters none;
    appended.FindRepeatedBars(none);
    EXPECT_TRUE(none.empty());
}

TEST(TrackRepeatedBars, SameBarContent)
{
    Track track(120);
    TrackBuilder(track)
        .Bar(2000).At(0.0f, {{0, 3}}).At(0.5f, {{1, 2}})                  // 0: M 1 2
        .Bar(2000).At(0.0f, {{0, 3}}).At(0.5f, {{1, 2}}).SlotAt(0.75f)    // 3: M 4 5 6
        .Bar(2000).At(0.0f, {{0, 3}})                                     // 7: M 8
        .Bar(2000).At(0.0f, {{0, 3}}).SlotAt(0.25f).At(0.5f, {{1, 2}});   // 9: M 10 11 12
    EXPECT_TRUE(track.SameBarContent(0, 3));  // a trailing empty slot holds no notes
    EXPECT_TRUE(track.SameBarContent(3, 0));
    EXPECT_FALSE(track.SameBarContent(0, 7)); // bar 2 runs out while bar 0 still has a note
    EXPECT_FALSE(track.SameBarContent(0, 9)); // groups compare in order: the slot is not a note
    EXPECT_TRUE(track.SameBarContent(1, 4));  // starting at a note group compares from there
    EXPECT_FALSE(track.SameBarContent(0, 13));
    EXPECT_FALSE(track.SameBarContent(-1, 0));
}
