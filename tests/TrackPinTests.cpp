// Pinning bars across the tracks of a song: shifts, stretches between pinned bars, replacing a
// pin, undo, refusals that leave everything as it was.

#include "livetracks/Song.h"
#include "livetracks/TrackPin.h"

#include "tests/TrackBuilder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace track_test;

namespace track_pin_tests
{
// A song of tracks sharing bars that start at the given times: every bar but the last holds a
// note halfway through (on the track's own string), and the last marker ends each track.
std::unique_ptr<Song> MakeSong(int trackCount, const std::vector<int>& barTimes)
{
    auto song = std::make_unique<Song>();
    for (int t = 0; t < trackCount; ++t)
    {
        Track& track = *song->NewTrack(120);
        for (std::size_t b = 0; b < barTimes.size(); ++b)
        {
            track.InsertGroup(Marker(barTimes[b], static_cast<int>(b), 4));
            if (b + 1 < barTimes.size())
                track.InsertGroup(Group((barTimes[b] + barTimes[b + 1]) / 2, {{t, 2}}, 0.5f));
        }
    }
    return song;
}

// Every group's time, track by track.
std::string Times(const Song& song)
{
    std::string s;
    for (const auto& track : song.tracks)
        s += (s.empty() ? "" : " | ") + Each(*track, [](const NoteGroup& g) { return g.time; });
    return s;
}

std::string Pins(const Song& song)
{
    std::string s;
    for (const auto& [bar, time] : song.pins)
        s += (s.empty() ? "" : " ") + std::to_string(bar) + ":" + std::to_string(time);
    return s;
}

// Group index of a track's n-th marker.
int MarkerIndex(const Track& track, int bar)
{
    for (int i = 0; i < track.groups.size(); ++i)
        if (track.groups[i]->kind == NoteGroup::kBarMarker && bar-- == 0)
            return i;
    return -1;
}

const std::vector<int> kFiveBars{0, 2000, 4000, 6000, 8000};
} // namespace track_pin_tests

using namespace track_pin_tests;

TEST(TrackPin, NothingPinnedShiftsEveryBarOfEveryTrack)
{
    auto song = MakeSong(3, kFiveBars);
    Track& track = *song->tracks[1];
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 2), 4300));
    const std::string shifted = "300 1300 2300 3300 4300 5300 6300 7300 8300";
    EXPECT_EQ(Times(*song), shifted + " | " + shifted + " | " + shifted);
    EXPECT_EQ(Pins(*song), "2:4300");
    ASSERT_EQ(song->history.size(), 1u);

    ASSERT_TRUE(song->history.back()->Undo());
    const std::string original = "0 1000 2000 3000 4000 5000 6000 7000 8000";
    EXPECT_EQ(Times(*song), original + " | " + original + " | " + original);
    EXPECT_EQ(Pins(*song), "");
}

TEST(TrackPin, StretchesBarsBetweenPinnedNeighbours)
{
    auto song = MakeSong(2, {10000, 12500, 15000, 17500, 20000, 22500, 25000});
    Track& track = *song->tracks[0];
    // Pinning bars 0 and 4 where they are moves nothing.
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 0), 10000));
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 4), 20000));
    const std::string before = Times(*song);

    // Bar 2 from 15000 to 14000: bar 1 at 10000 + 4000 * 2500/5000, bar 3 at 14000 + 6000 *
    // 2500/5000; the pinned bars and everything after bar 4 stay.
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 2), 14000));
    const std::string stretched = "10000 11000 12000 13000 14000 15500 17000 18500 20000 21250 22500 23750 25000";
    EXPECT_EQ(Times(*song), stretched + " | " + stretched);
    EXPECT_EQ(Pins(*song), "0:10000 2:14000 4:20000");
    EXPECT_EQ(song->history.size(), 3u);

    song->history.back()->Undo();
    EXPECT_EQ(Times(*song), before);
}

TEST(TrackPin, PinningTheSameBarAgainReplacesThePin)
{
    auto song = MakeSong(2, kFiveBars);
    Track& track = *song->tracks[0];
    const std::string original = Times(*song);
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 2), 4300));
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 2), 4600));
    ASSERT_EQ(song->history.size(), 1u);
    EXPECT_EQ(Pins(*song), "2:4600");
    EXPECT_EQ(track.groups[0]->time, 600);

    // Its undo goes back to the times before the first pin.
    ASSERT_TRUE(song->history.back()->Undo());
    EXPECT_EQ(Times(*song), original);
    EXPECT_EQ(Pins(*song), "");

    // Performed again from the history (a redo), it does not take itself for an earlier pin.
    ASSERT_TRUE(song->history.back()->Perform());
    ASSERT_EQ(song->history.size(), 1u);
    EXPECT_EQ(track.groups[0]->time, 600);
    EXPECT_EQ(Pins(*song), "2:4600");
}

TEST(TrackPin, UndoKeepsABarPinnedBeforeWithTheNewerTime)
{
    auto song = MakeSong(2, kFiveBars);
    Track& track = *song->tracks[0];
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 2), 4000));
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 1), 2000));
    const std::string before = Times(*song);
    // Bar 1 is the pinned bar below: bars 1..2 stretch, the bars after 2 shift by 500.
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 2), 4500));
    const std::string moved = "0 1000 2000 3250 4500 5500 6500 7500 8500";
    EXPECT_EQ(Times(*song), moved + " | " + moved);

    ASSERT_TRUE(song->history.back()->Undo());
    EXPECT_EQ(Times(*song), before);
    EXPECT_EQ(Pins(*song), "1:2000 2:4500");
}

TEST(TrackPin, RefusesBarsCloserThan250MsAndChangesNothing)
{
    auto song = MakeSong(3, kFiveBars);
    Track& track = *song->tracks[2];
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 0), 0));
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 2), 4300));
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 3), 6300));
    const std::string before = Times(*song);
    const std::string pins = Pins(*song);
    ASSERT_EQ(pins, "0:0 2:4300 3:6300");

    // Bar 2 to 400 with bar 0 pinned at 0 would put bar 1 at 200, within 250 ms of bar 0.
    EXPECT_FALSE(track.Pin(MarkerIndex(track, 2), 400));
    EXPECT_EQ(Times(*song), before);
    EXPECT_EQ(Pins(*song), pins); // a bar pinned before keeps its time
    EXPECT_EQ(song->history.size(), 3u);

    // Refused right after pinning the same bar: the earlier pin of that bar stays in place.
    ASSERT_TRUE(track.Pin(MarkerIndex(track, 2), 4500));
    const std::string afterRepin = Times(*song);
    EXPECT_FALSE(track.Pin(MarkerIndex(track, 2), 400));
    EXPECT_EQ(Times(*song), afterRepin);
    EXPECT_EQ(Pins(*song), "0:0 2:4500 3:6300");
    ASSERT_EQ(song->history.size(), 4u);
    auto* kept = dynamic_cast<Track::PinCommand*>(song->history.back().get());
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->time, 4500);
    EXPECT_TRUE(kept->Undo());
    EXPECT_EQ(Times(*song), before);
}

TEST(TrackPin, ATrackLackingAMovedBarRefusesThePin)
{
    auto song = MakeSong(2, kFiveBars);
    Track& shorter = *song->NewTrack(120);
    TrackBuilder(shorter).Bar(2000).At(0.5f, {{4, 4}}).Bar(2000).Bar(2000);
    Track& track = *song->tracks[0];
    const std::string before = Times(*song);

    // Nothing pinned: every bar moves, and the third track has no bars 3 and 4.
    EXPECT_FALSE(track.Pin(MarkerIndex(track, 2), 4300));
    EXPECT_EQ(Times(*song), before);
    EXPECT_TRUE(song->history.empty());
    EXPECT_TRUE(song->pins.empty());

    Track::OldTimes oldTimes;
    EXPECT_FALSE(track.MoveBar(MarkerIndex(track, 4), 9000, oldTimes));
    EXPECT_EQ(Times(*song), before);
    EXPECT_TRUE(oldTimes.empty());

    // A bar every track has moves everywhere; a second move keeps the first record.
    EXPECT_TRUE(track.MoveBar(MarkerIndex(track, 1), 2100, oldTimes));
    EXPECT_TRUE(track.MoveBarRounded(MarkerIndex(track, 1), 2200.5f, oldTimes));
    for (const auto& t : song->tracks)
    {
        EXPECT_EQ(t->groups[MarkerIndex(*t, 1)]->time, 2201);
        ASSERT_EQ(oldTimes.count(t.get()), 1u);
        EXPECT_EQ(oldTimes[t.get()].at(MarkerIndex(*t, 1)), 2000);
    }
}

TEST(TrackPin, RefusesWithoutSongOrMarker)
{
    Track loose(120);
    TrackBuilder(loose).Bar(2000).At(0.5f, {{0, 0}}).Bar(2000);
    EXPECT_FALSE(loose.Pin(0, 500));
    Track::OldTimes oldTimes;
    EXPECT_FALSE(loose.MoveBar(0, 500, oldTimes));

    auto song = MakeSong(2, kFiveBars);
    Track& track = *song->tracks[0];
    const std::string before = Times(*song);
    EXPECT_FALSE(track.Pin(1, 500)); // a note group
    EXPECT_FALSE(track.Pin(99, 500));
    EXPECT_FALSE(track.MoveBar(1, 500, oldTimes));
    EXPECT_EQ(Times(*song), before);
    EXPECT_TRUE(song->history.empty());

    // A track outliving its song forgets it.
    std::shared_ptr<Track> kept = song->tracks[1];
    song.reset();
    EXPECT_EQ(kept->song, nullptr);
    EXPECT_FALSE(kept->Pin(0, 100));
}
