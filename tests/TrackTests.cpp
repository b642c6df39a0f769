// The track model: sorted insertion with its bar index, bar arithmetic, re-timing, tempo, strum
// patterns, the MIDI export and the grip records.

#include "livetracks/Track.h"

#include "tests/CaseLabel.h"
#include "tests/TrackBuilder.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace track_test;

namespace track_tests
{
struct InsertCase
{
    const char* label;
    std::vector<NoteGroup> inserted; // in this order
    const char* groups;
    const char* barIndex;
};

std::vector<InsertCase> InsertCases()
{
    return {
        {"NoteAfterMarkerOfItsTime", {Marker(0, 0), Group(0, {{0, 3}})}, "M0@0 N@0[0/3]", "0:0"},
        {"NoteReplacesNote", {Group(500, {{0, 3}}), Group(500, {{1, 2}})}, "N@500[1/2]", ""},
        {"NoteReplacesSlot", {Slot(500), Group(500, {{1, 2}})}, "N@500[1/2]", ""},
        {"SlotReplacesNote", {Group(500, {{1, 2}}), Slot(500)}, "S@500", ""},
        {"NoteAtMarkerAndNoteReplacesTheNote", {Marker(1000, 0), Group(1000, {{0, 1}}), Group(1000, {{0, 5}})},
         "M0@1000 N@1000[0/5]", "1000:0"},
        {"EarlierGroupShiftsMarkers", {Marker(0, 0), Marker(2000, 1), Group(1000, {{2, 2}})}, "M0@0 N@1000[2/2] M1@2000",
         "0:0 2000:2"},
        {"EarlierMarkerShiftsMarkers", {Marker(2000, 1), Group(2500, {{2, 2}}), Marker(0, 0)}, "M0@0 M1@2000 N@2500[2/2]",
         "0:0 2000:1"},
        {"LaterGroupsAppend", {Group(0, {{0, 0}}), Group(10, {{0, 1}}), Group(20, {{0, 2}})}, "N@0[0/0] N@10[0/1] N@20[0/2]",
         ""},
        // A marker is never a replacement: it opens its bar before the groups of its time, and
        // the notes stay.
        {"MarkerAtNoteTimeGoesBeforeIt", {Group(0, {{0, 0}}), Group(1000, {{0, 3}}), Marker(1000, 1)},
         "N@0[0/0] M1@1000 N@1000[0/3]", "1000:1"},
        {"MarkerAtSlotTimeGoesBeforeIt", {Slot(1000), Marker(1000, 1)}, "M1@1000 S@1000", "1000:0"},
        {"SecondMarkerOfOneTimeFollowsTheFirst", {Marker(0, 0), Group(0, {{1, 1}}), Marker(0, 1)}, "M0@0 M1@0 N@0[1/1]",
         "0:1"},
    };
}

class TrackInsert : public ::testing::TestWithParam<InsertCase>
{
};

TEST_P(TrackInsert, KeepsTimeOrderAndBarIndex)
{
    const InsertCase& c = GetParam();
    Track track(120);
    for (const NoteGroup& g : c.inserted)
    {
        const NoteGroup* stored = track.InsertGroup(g);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->time, g.time);
        EXPECT_EQ(stored->kind, g.kind);
    }
    EXPECT_EQ(Describe(track), c.groups);
    EXPECT_EQ(DescribeBarIndex(track), c.barIndex);
}

INSTANTIATE_TEST_SUITE_P(Cases, TrackInsert, ::testing::ValuesIn(InsertCases()),
                         tonvexa::test::CaseLabel());
} // namespace track_tests

TEST(Track, DefaultsAndDeepCopies)
{
    Track track(96);
    EXPECT_EQ(track.tempo, 96);
    EXPECT_EQ(track.channel, 0);
    EXPECT_EQ(track.program, 25);
    EXPECT_EQ(track.volume, 127);
    EXPECT_EQ(track.pan, 64);
    EXPECT_EQ(track.song, nullptr);
    EXPECT_TRUE(track.tuning.Equals(StringTuning()));

    NoteGroup g = Group(100, {{1, 3}});
    g.notes[0]->marks = std::make_unique<PositionMarks>(PositionMarks{5});
    NoteGroup* stored = track.InsertGroup(g);
    g.notes[0]->fret = 9;
    g.notes[0]->marks->insert(6);
    EXPECT_EQ(stored->notes[0]->fret, 3);
    EXPECT_EQ(*stored->notes[0]->marks, PositionMarks{5});

    track.AppendGroup(Group(50, {{0, 1}})); // earlier than the last: appended all the same
    EXPECT_EQ(Describe(track), "N@100[1/3] N@50[0/1]");
    EXPECT_TRUE(track.barIndex.empty());
}

TEST(Track, BarAtAndBarLength)
{
    Track track(120);
    // N@500 M0@1000 N@1500 M1@3000 N@3500 N@4200
    track.InsertGroup(Group(500, {{0, 0}}));
    TrackBuilder(track, 1000).Bar(2000).At(0.25f, {{1, 1}}).Bar(2000).At(0.25f, {{2, 2}});
    track.InsertGroup(Group(4200, {{3, 3}}));
    ASSERT_EQ(Describe(track), "N@500[0/0] M0@1000 N@1500[1/1] M1@3000 N@3500[2/2] N@4200[3/3]");

    struct BarAtCase
    {
        int time;
        int index;
    };
    for (const BarAtCase& c : std::vector<BarAtCase>{{0, -1}, {999, -1}, {1000, 1}, {2999, 1}, {3000, 3}, {99999, 3}})
        EXPECT_EQ(track.BarAt(c.time), c.index) << "time " << c.time;

    // Before the first marker the bar runs from 0; the last bar ends at the last group; an index
    // outside the track counts as no group.
    const std::vector<int> lengths{1000, 2000, 2000, 1200, 1200, 1200};
    for (int i = 0; i < track.groups.size(); ++i)
        EXPECT_EQ(track.BarLength(i), lengths[static_cast<std::size_t>(i)]) << "index " << i;
    EXPECT_EQ(track.BarLength(-1), 1000);
    EXPECT_EQ(track.BarLength(6), 0);

    Track noMarkers(120);
    noMarkers.InsertGroup(Group(500, {{0, 0}}));
    EXPECT_EQ(noMarkers.BarLength(0), 0);
    EXPECT_EQ(noMarkers.BarAt(500), -1);
}

TEST(Track, BarsBetweenAndGroupDistance)
{
    Track track(120);
    TrackBuilder(track).Bar(2000).At(0.5f, {{0, 1}}).Bar(2000).At(0.25f, {{1, 2}}).Bar(2000).At(0.75f, {{2, 3}});
    // M0@0 N@1000 M1@2000 N@2500 M2@4000 N@5500
    EXPECT_FLOAT_EQ(track.BarsBetween(1, 3), 0.75f);
    EXPECT_FLOAT_EQ(track.BarsBetween(1, 5), 2.25f);
    EXPECT_FLOAT_EQ(track.BarsBetween(3, 1), 0.25f); // no markers counted backwards
    EXPECT_FLOAT_EQ(track.BarsBetween(0, 2), 1.0f);

    EXPECT_FLOAT_EQ(GroupDistanceInBars(*track.groups[1], *track.groups[5], track), 2.25f);
    EXPECT_FLOAT_EQ(GroupDistanceInBars(*track.groups[0], *track.groups[4], track), 2.0f);
    // A group is found by its own kind: a note group at a marker's time is not the marker.
    // (the note group after 2000 is the one at 2500, a quarter into bar 1).
    EXPECT_FLOAT_EQ(GroupDistanceInBars(Group(2000, {{0, 0}}, 0.0f), *track.groups[5], track), 1.5f);
}

TEST(Track, RetimeMovesGroupsByPositionAndLeavesMarkers)
{
    Track track(120);
    track.InsertGroup(Marker(10000, 0));
    NoteGroup half = Group(10100, {{0, 3}}, 0.5f);
    track.InsertGroup(half);
    track.InsertGroup(Marker(12000, 1));
    track.InsertGroup(Group(12100, {{1, 3}}, 0.0f));
    track.InsertGroup(Group(13000, {{1, 3}}, 1.0f));
    track.Retime();
    // Bar 0: 2000 ms from 10000; the last bar measures to the last group (1000 ms then).
    EXPECT_EQ(Describe(track), "M0@10000 N@11000[0/3] M1@12000 N@12000[1/3] N@13000[1/3]");

    Track empty(120);
    empty.Retime();
    EXPECT_TRUE(empty.groups.isEmpty());
}

TEST(Track, ComputeTempo)
{
    Track track(0);
    // Beats 4, 0, 0, 3 count 4 + 4 + 4 + 3 = 15 over 7500 ms: 120 per minute.
    TrackBuilder(track).Bar(2000, 4).Bar(2000, 0).Bar(2000, 0).Bar(1500, 3).At(1.0f, {{0, 0}});
    track.ComputeTempo();
    EXPECT_EQ(track.tempo, 120);

    // Beat bits are the low four bits only.
    track.groups[0]->quality = 0xf4;
    track.ComputeTempo();
    EXPECT_EQ(track.tempo, 120);

    // Without a span (one group, all groups at one time, no groups) the tempo is 0.
    Track one(90);
    one.InsertGroup(Marker(1000, 0, 4));
    one.ComputeTempo();
    EXPECT_EQ(one.tempo, 0);
    Track sameTime(90);
    sameTime.InsertGroup(Marker(1000, 0, 4));
    sameTime.InsertGroup(Group(1000, {{0, 0}}));
    sameTime.ComputeTempo();
    EXPECT_EQ(sameTime.tempo, 0);
    Track empty(90);
    empty.ComputeTempo();
    EXPECT_EQ(empty.tempo, 0);
}

namespace track_tests
{
struct StrumCase
{
    const char* label;
    const char* pattern;
    int step;
    // Per group: time, extra, flag bit 7 of the first note, notes.
    const char* expected;
};

std::string DescribeStrokes(const Track& track)
{
    std::string s;
    for (const NoteGroup* g : track.groups)
    {
        s += (s.empty() ? "" : " ") + std::to_string(g->time) + "x" + std::to_string(g->extra);
        if (!g->notes.isEmpty() && (g->notes[0]->flags & 0x80) != 0)
            s += "F";
        s += "[";
        for (int i = 0; i < g->notes.size(); ++i)
            s += (i > 0 ? "," : "") + std::to_string(g->notes[i]->string) + "/" + std::to_string(g->notes[i]->fret);
        s += "]";
    }
    return s;
}

class TrackStrum : public ::testing::TestWithParam<StrumCase>
{
};

TEST_P(TrackStrum, PlacesOneStrokePerQuarterStep)
{
    const StrumCase& c = GetParam();
    Track track(120);
    NoteGroup chord = Group(1000, {{4, 1}, {5, 0}}, 0.25f);
    track.AddStrumPattern(chord, c.pattern, c.step);
    EXPECT_EQ(DescribeStrokes(track), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrackStrum,
    ::testing::ValuesIn(std::vector<StrumCase>{
        {"DownFlaggedUpOpen", "DXUO", 2000, "1000x16[4/1,5/0] 1500x0F[4/1,5/0] 2000x16[4/1,5/0] 2500x16[0/0,1/0,2/0]"},
        {"UnknownStrokesAdvance", "D-?Y", 400, "1000x16[4/1,5/0] 1300x0F[4/1,5/0]"},
        {"StepTruncatesToQuarters", "DD", 2003, "1000x16[4/1,5/0] 1500x16[4/1,5/0]"},
        {"LowerCaseIsUnknown", "dU", 800, "1200x16[4/1,5/0]"},
        {"Empty", "", 800, ""},
    }),
    tonvexa::test::CaseLabel());
} // namespace track_tests

TEST(Track, StrumFieldsAndMarkers)
{
    Track track(120);
    NoteGroup chord = Group(1000, {{4, 1}}, 0.25f);
    chord.root = 5;
    chord.quality = 10;
    chord.grip = 7;
    chord.notes[0]->origin = 3;
    track.AddStrumPattern(chord, "DYO", 400);
    ASSERT_EQ(track.groups.size(), 3);
    const NoteGroup& down = *track.groups[0];
    EXPECT_EQ(down.position, 0.25f); // a copy of the group but for time and extra
    EXPECT_EQ(down.root, 5);
    EXPECT_EQ(down.grip, 7);
    const NoteGroup& flagged = *track.groups[1];
    EXPECT_EQ(flagged.position, 0.0f);
    EXPECT_EQ(flagged.root, 0);
    EXPECT_EQ(flagged.quality, 0);
    EXPECT_EQ(flagged.grip, 0);
    EXPECT_EQ(flagged.afterGrip, 255);
    EXPECT_EQ(flagged.notes[0]->origin, 3);
    EXPECT_EQ(flagged.notes[0]->flags, 0x80);
    const NoteGroup& open = *track.groups[2];
    for (const StringPosition* p : open.notes)
    {
        EXPECT_EQ(p->velocity, 100);
        EXPECT_EQ(p->origin, 16);
        EXPECT_EQ(p->flags, 0);
    }

    // A bar marker is inserted as it is, whatever the pattern.
    track.AddStrumPattern(Marker(0, 0, 4), "DDDD", 400);
    EXPECT_EQ(Describe(track), "M0@0 N@1000[4/1] N@1100[4/1] N@1200[0/0,1/0,2/0]");
    EXPECT_EQ(DescribeBarIndex(track), "0:0");
}

TEST(Track, ToMidiReadsBackFromTheBuffer)
{
    Track track(120);
    NoteGroup chord = Group(250, {{0, 3}, {5, 0}});
    chord.notes[1]->velocity = 90;
    track.InsertGroup(chord);
    NoteGroup off = Group(900, {{0, 3}}); // velocity 0 ends the note
    off.notes[0]->velocity = 0;
    track.InsertGroup(off);
    NoteGroup shifted = Group(1200, {{1, 2}});
    shifted.tuning.SetMidiShift(-12); // the group's own tuning shifts its notes
    track.InsertGroup(shifted);
    NoteGroup outOfRange = Group(1300, {{5, 70}}); // 64 + 70 has no MIDI key
    track.InsertGroup(outOfRange);
    track.grips.add(new NoteGroup(Group(250, {{2, 2}}, 0.0f, NoteGroup::kGripRecord)));

    juce::MidiBuffer buffer;
    track.ToMidi(buffer);
    std::vector<std::string> events;
    for (const auto meta : buffer)
    {
        const juce::MidiMessage m = meta.getMessage();
        events.push_back(std::to_string(meta.samplePosition) + (m.isNoteOn() ? " on " : " off ")
                         + std::to_string(m.getChannel()) + " " + std::to_string(m.getNoteNumber()) + " "
                         + std::to_string(m.getVelocity()));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"250 on 1 43 100", "250 on 1 64 90", "900 off 1 43 0", "1200 on 1 35 100"}));
}

TEST(Track, CollectGripsKeepsDistinctPositionsPerGrip)
{
    Track track(120);
    TrackBuilder(track).Bar(2000).At(0.25f, {{0, 3}}, 0).At(0.5f, {{0, 3}, {1, 2}}, 0).At(0.75f, {{2, 2}}, 1);
    TrackBuilder(track, 2000).Bar(2000).At(0.0f, {{2, 2}, {3, 1}}, 1).At(0.5f, {{4, 0}}, 2);
    track.groups[0]->grip = 0;
    track.groups[4]->grip = 1; // the marker inside grip 1
    track.groups[3]->root = 7;
    track.groups[3]->quality = 11;
    track.groups[3]->afterGrip = 9;
    track.grips.add(new NoteGroup(Group(0, {{5, 5}}, 0.0f, NoteGroup::kGripRecord))); // stale record
    track.CollectGrips();

    // The marker (no notes) opens grip 0; grip 1 spans the next bar's marker.
    EXPECT_EQ(Describe(track.grips), "G@0[0/3,1/2] G@1500[2/2,3/1] G@3000[4/0]");
    const NoteGroup& first = *track.grips[0];
    EXPECT_EQ(first.kind, NoteGroup::kGripRecord);
    EXPECT_EQ(first.grip, 0);
    const NoteGroup& second = *track.grips[1];
    EXPECT_EQ(second.grip, 1);
    EXPECT_EQ(second.time, 1500);
    EXPECT_FLOAT_EQ(second.position, 0.75f);
    EXPECT_EQ(second.root, 7);
    EXPECT_EQ(second.quality, 11);
    EXPECT_EQ(second.afterGrip, 9);
}
