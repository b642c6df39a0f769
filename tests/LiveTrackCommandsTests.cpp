// The live take's edit requests and commands, checked as (note list, selection, history)
// before and after perform and undo; the grip steps; FindStringForPitch; the grip dictionary
// and the rating of the selection.

#include "livetracks/LiveTrack.h"
#include "livetracks/LiveTrackCommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace live_track_commands_tests
{
struct Row
{
    int start;
    int pitch;
    int group = 0;
    int string = -1;
    bool excluded = false;
    int pin = 0;
    int grid = -99999; // -99999: equal to start
    int length = 10;   // blocks
};

class LiveEditTest : public ::testing::Test
{
protected:
    HandOverReader reader;
    LiveTrack track {reader, false};

    void Seed(const std::vector<Row>& rows)
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        for (const auto& r : rows)
        {
            LiveNote n;
            n.start = r.start;
            n.grid = r.grid == -99999 ? r.start : r.grid;
            n.pitch = r.pitch;
            n.group = r.group;
            n.string = r.string;
            n.excluded = r.excluded ? 1 : 0;
            n.pin = r.pin;
            n.velocity = 60;
            n.length = r.length;
            track.InsertNote(n);
        }
    }

    // The worker annotates every take before an edit reaches it: groups by grid position,
    // grids on the beat grid, strings from the chosen grips, unplayable or duplicate notes
    // excluded. The edit tests start from such a take.
    void Annotate()
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        AnnotateLiveTrack(track);
    }

    void Select(int first, int end)
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        track.SetSelection(first, end);
    }

    void SeekTo(int ms)
    {
        track.RequestSeek(ms);
        track.ApplyRequestsNow();
    }

    // "start[/grid]:pitch[sString][pPin]" per note, then "|first,end".
    std::string State()
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        std::string s;
        for (const auto& n : track.Notes().Notes())
        {
            s += std::to_string(n.start);
            if (n.grid != n.start)
                s += "/" + std::to_string(n.grid);
            s += ":" + std::to_string(n.pitch);
            if (n.string >= 0)
                s += "s" + std::to_string(n.string);
            if (n.pin != 0)
                s += "p" + std::to_string(n.pin);
            s += " ";
        }
        return s + "|" + std::to_string(track.GetSelectionFirst()) + "," + std::to_string(track.GetSelectionEnd());
    }

    void Pass() { track.RunPass(); }
    void UndoPass()
    {
        track.Undo();
        track.RunPass();
    }
};

TEST_F(LiveEditTest, EraseAtPositionSelectsTheGroupBeforeAndUndoPutsNotesBack)
{
    // Open strings on sixteenths (grid = start, strings the open ones). At 150, 30 lies below
    // the lowest string: excluded (it goes first, so the cheapest-note rule drops it), stringless.
    Seed({{0, 40}, {0, 45}, {150, 30}, {150, 50}, {300, 55}});
    Annotate();
    const std::string annotated = "0:40s0 0:45s1 150:30 150:50s2 300:55s3 ";
    ASSERT_EQ(State(), annotated + "|0,0");
    Select(4, 5);
    SeekTo(150);
    ASSERT_TRUE(track.EraseAtPosition()); // both notes at 150, the excluded one too
    Pass();
    EXPECT_EQ(State(), "0:40s0 0:45s1 300:55s3 |0,2");
    EXPECT_EQ(track.History().Index(), 0);
    UndoPass();
    EXPECT_EQ(State(), annotated + "|0,2") << "undo keeps the selection";
    EXPECT_EQ(track.History().Index(), -1);
    UndoPass(); // nothing left: no change
    EXPECT_EQ(State(), annotated + "|0,2");
}

TEST_F(LiveEditTest, ErasingNothingOrEverything)
{
    Seed({{150, 50}});
    Annotate();
    Select(0, 1);
    SeekTo(300);
    track.EraseAtPosition();
    Pass();
    EXPECT_EQ(State(), "150:50s2 |0,1") << "an empty erase changes nothing";
    UndoPass();
    EXPECT_EQ(State(), "150:50s2 |0,1");
    track.EraseSelection();
    Pass();
    EXPECT_EQ(State(), "|-1,-1");
    Select(0, 0);
    track.EraseSelection(); // an empty selection posts an erase of nothing
    Pass();
    EXPECT_EQ(track.History().Count(), 2) << "the undone empty erase was dropped";
}

TEST_F(LiveEditTest, MoveBeatForwardSnapsTheGridAndUndoRestores)
{
    // Open strings off the sixteenths: the beat grid puts 140 on 150 and 400 on 450 (50 ms
    // from it, 100 from 300). No melody mark survives: every two-note group has an unmarked
    // note, and lone marks are cleared.
    Seed({{0, 40}, {140, 45}, {140, 50}, {400, 55}});
    Annotate();
    const std::string annotated = "0:40s0 140/150:45s1 140/150:50s2 400/450:55s3 ";
    ASSERT_EQ(State(), annotated + "|0,0");
    Select(1, 3);
    track.MoveBeatForward(); // sixteenth 150 at 100 bpm
    Pass();
    EXPECT_EQ(State(), "0:40s0 290/300:45s1 290/300:50s2 400/450:55s3 |1,3");
    track.MoveBeatBack();
    Pass();
    EXPECT_EQ(State(), annotated + "|1,3");
    UndoPass();
    EXPECT_EQ(State(), "0:40s0 290/300:45s1 290/300:50s2 400/450:55s3 |1,3");
    UndoPass();
    EXPECT_EQ(State(), annotated + "|1,3");
}

TEST_F(LiveEditTest, MoveBeatWithAnEmptySelectionDoesNothing)
{
    Seed({{0, 40}});
    Annotate();
    Select(-1, -1);
    track.MoveBeatForward();
    Pass();
    EXPECT_EQ(State(), "0:40s0 |-1,-1");
    UndoPass();
    EXPECT_EQ(State(), "0:40s0 |-1,-1");
}

TEST_F(LiveEditTest, ClearPinUndoRestoresNotePinsButNotTheMapEntries)
{
    // 45 and 50 pinned on strings 0 and 1 (fret 5 each) at 150, where a pinned hand position
    // starts a chord segment of their own.
    Seed({{0, 40, 1, 0, false, -1}, {150, 45, 2, 0, false, -1}, {150, 50, 2, 1, false, -1}});
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        track.PositionPins()[150] = 3;
        track.GripPins()[150] = 0;
        track.GripPins()[0] = 0;
    }
    Annotate();
    ASSERT_EQ(State(), "0:40s0p-1 150:45s0p-1 150:50s1p-1 |0,0");
    track.ClearPin(150, 0);
    Pass();
    // Unpinned and no longer cut off by the position pin, 45 and 50 join the open E's segment
    // at hand position 0, where their open strings score best.
    EXPECT_EQ(State(), "0:40s0p-1 150:45s1 150:50s2 |0,0");
    UndoPass();
    EXPECT_EQ(State(), "0:40s0p-1 150:45s0p-1 150:50s1p-1 |0,0");
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    EXPECT_EQ(track.PositionPins().count(150), 0u);
    EXPECT_EQ(track.GripPins().count(150), 0u);
    EXPECT_EQ(track.GripPins().at(0), 0);
}

TEST_F(LiveEditTest, PasteChordInsertsPinnedGripNotesAndUndoRemovesThem)
{
    Seed({{0, 40}});
    Annotate();
    track.PasteChord(ChordGrip("C", 255, 3, 5, 5, 5, 3), 450); // the table's first C grip
    Pass();
    // The pasted notes carry group 0 until the annotation numbers them, and the open E, the
    // take's first grid run, is group 0 as well: selecting the group at 450 takes it in.
    EXPECT_EQ(State(), "0:40s0 450:48s1p-1 450:55s2p-1 450:60s3p-1 450:64s4p-1 450:67s5p-1 |0,6");
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        EXPECT_EQ(track.Notes()[1].velocity, 64);
        EXPECT_EQ(track.Notes()[1].length, 50);
        EXPECT_EQ(track.Notes()[1].sourceString, 1);
    }
    EXPECT_EQ(track.GetSelectedRoot(), 0);
    EXPECT_EQ(track.GetSelectedQuality(), 0);
    UndoPass();
    EXPECT_EQ(State(), "0:40s0 |0,6");
    track.PasteChord(ChordGrip("x", 255, 255, 255, 255, 255, 255), 450);
    Pass();
    EXPECT_EQ(State(), "0:40s0 |0,1") << "a muted grip pastes nothing";
}

TEST_F(LiveEditTest, PasteSelectionReplacesNearNotesAndUndoTurnsItBack)
{
    // On the beat grid only the notes on 1050 itself lie within 100 ms of it.
    Seed({{0, 40}, {0, 45}, {1050, 55}, {1200, 64}});
    Annotate();
    const std::string annotated = "0:40s0 0:45s1 1050:55s3 1200:64s5 ";
    ASSERT_EQ(State(), annotated + "|0,0");
    Select(0, 2);
    track.PasteSelection(1050);
    Pass();
    // The 55 on 1050 lies within [950, 1150): replaced; 1200 stays.
    EXPECT_EQ(State(), "0:40s0 0:45s1 1050:40s0 1050:45s1 1200:64s5 |0,2");
    UndoPass();
    EXPECT_EQ(State(), annotated + "|0,2");
}

TEST_F(LiveEditTest, TransposeFindsNotesByStartAndPitchAcrossLaterInserts)
{
    // 60, 64 and 67 at 0, and a shorter 64 (excluded, so not taken). The annotation plays
    // them with the grip of least mean fret, (x, x, x, 5, 5, 3). The transposing grip sounds 60
    // on string 3 (fret 5) and 64 on string 4 (fret 5), but not 67.
    Seed({{0, 60}, {0, 64}, {0, 64, 0, -1, false, 0, -99999, 5}, {0, 67}});
    Annotate();
    ASSERT_EQ(State(), "0:60s3 0:64s4 0:64s4 0:67s5 |0,0");
    Select(0, 4);
    track.Transpose(ChordGrip("", 255, 255, 255, 5, 5, 255));
    Pass();
    EXPECT_EQ(State(), "0:60s3p-1 0:64s4p-1 0:64s4 0:67s5 |0,4");
    Seed({{-300, 40}}); // moves every index up by one
    UndoPass();
    EXPECT_EQ(State(), "-300:40s0 0:60s3 0:64s4 0:64s4 0:67s5 |0,4");
}

TEST(ChordGripStrings, FindStringForPitchTakesTheFirstSoundingString)
{
    struct Case
    {
        const char* label;
        ChordGrip grip;
        int pitch;
        int string;
        int fret;
    };
    const StringTuning standard;
    const Case cases[] = {
        {"open low E", ChordGrip("", 0, 255, 255, 255, 255, 255), 40, 0, 0},
        {"first of two strings wins", ChordGrip("", 5, 0, 255, 255, 255, 255), 45, 0, 5},
        {"muted and high bytes skipped", ChordGrip("", 255, 200, 128, 5, 255, 255), 60, 3, 5},
        {"no string sounds it", ChordGrip("", 3, 2, 0, 0, 0, 3), 61, -1, -1},
    };
    for (const auto& c : cases)
    {
        const auto [s, f] = c.grip.FindStringForPitch(standard, c.pitch);
        EXPECT_EQ(s, c.string) << c.label;
        EXPECT_EQ(f, c.fret) << c.label;
    }
}

TEST_F(LiveEditTest, NextAndPreviousGripStepThroughTheGroupsGrips)
{
    // Group 1 at grid 100 plays (255, 3, 2, 0, 255, 255); its list holds that grip at 1.
    Seed({{0, 40, 0, 0}, {100, 48, 1, 1}, {100, 52, 1, 2}, {100, 55, 1, 3}});
    auto grip = [](int a, int b, int c, int d) {
        Fingering f;
        f.frets[0] = static_cast<std::uint8_t>(a);
        f.frets[1] = static_cast<std::uint8_t>(b);
        f.frets[2] = static_cast<std::uint8_t>(c);
        f.frets[3] = static_cast<std::uint8_t>(d);
        return f;
    };
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        track.GroupGrips()[1] = {grip(8, 7, 5, 5), grip(255, 3, 2, 0), grip(3, 3, 2, 0)};
    }
    const auto pin = [this] {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        const auto found = track.GripPins().find(100);
        return found == track.GripPins().end() ? -99 : found->second;
    };
    Select(0, 1);
    EXPECT_FALSE(track.NextGrip()) << "group 0 has no grips";
    Select(1, 4);
    EXPECT_TRUE(track.NextGrip());
    EXPECT_EQ(pin(), 2);
    EXPECT_TRUE(track.IsDirty());
    EXPECT_TRUE(track.NextGrip()) << "on the last grip: unchanged, still true";
    EXPECT_EQ(pin(), 2);
    EXPECT_TRUE(track.PreviousGrip());
    EXPECT_TRUE(track.PreviousGrip());
    EXPECT_TRUE(track.PreviousGrip());
    EXPECT_EQ(pin(), 0);
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        track.GripPins().clear();
        track.Notes()[1].pitch = 49; // fret 4: not in the list
    }
    EXPECT_FALSE(track.PreviousGrip());
    EXPECT_EQ(pin(), -99);
}

TEST(LiveGripDictionary, EveryTableGripAndFingeringSortedWithoutNeighbouringDuplicates)
{
    GripDictionary dictionary;
    LiveTrack::BuildGripDictionary(dictionary);
    const auto fretSum = [](const ChordGrip& g) {
        int sum = 0;
        for (auto f : g.frets)
            sum += static_cast<std::int8_t>(f) > 0 ? static_cast<std::int8_t>(f) : 0;
        return sum;
    };
    std::size_t total = 0;
    for (const auto& [name, list] : dictionary)
    {
        ASSERT_FALSE(list.empty()) << name;
        total += list.size();
        for (std::size_t i = 1; i < list.size(); ++i)
        {
            EXPECT_LE(fretSum(list[i - 1]), fretSum(list[i])) << name;
            EXPECT_FALSE(list[i - 1].SameFrets(list[i])) << name << " " << i;
        }
    }
    for (const ChordGrip* g = ChordGripTable(); g->name != nullptr; ++g)
    {
        const auto& list = dictionary.at(juce::String(g->name));
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [g](const ChordGrip& d) { return d.SameFrets(*g); })) << g->name;
        for (const auto& d : list)
            EXPECT_STREQ(d.name, g->name);
    }
    EXPECT_EQ(dictionary.size(), 192u);
    EXPECT_GT(total, static_cast<std::size_t>(kChordGripCount));
}

TEST(LiveGripDictionary, ChordNamesGiveRootAndQuality)
{
    struct Case
    {
        const char* name;
        int root;
        int quality;
    };
    const Case cases[] = {{"C", 0, 0},        {"Am", 9, 1},    {"Bbdim", 10, 2}, {"Caug", 0, 3},   {"E5", 4, 4},
                          {"G7", 7, 5},       {"Am7", 9, 6},   {"Cmaj7", 0, 7},  {"Bdim7", 11, 8}, {"Daug7", 2, 9},
                          {"F#9", 6, 10},     {"Ebm9", 3, 11}, {"Dbmaj9", 1, 12}, {"Asus2", 9, 13}, {"Dsus4", 2, 14},
                          {"Cadd2", 0, 15},   {"Cb", 11, 0},   {"X", -1, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(LiveTrack::RootOfChordName(c.name), c.root) << c.name;
        EXPECT_EQ(LiveTrack::QualityOfChordName(c.name), c.quality) << c.name;
    }
}

TEST_F(LiveEditTest, RateSelectionReadsTheSelectedNotesAsAGrip)
{
    struct Case
    {
        const char* label;
        std::vector<Row> rows;
        int root;
        int quality;
        bool grip;
    };
    const Case cases[] = {
        {"empty", {}, -1, -1, false},
        {"all excluded", {{0, 60, 0, 3, true}}, -1, -1, false},
        {"one note on string 3 fret 5", {{0, 60, 0, 3}}, 0, -1, true},
        {"no string reads as the lowest", {{0, 43}}, 7, -1, true},
        {"open A minor", {{0, 45, 0, 1}, {0, 52, 0, 2}, {0, 57, 0, 3}, {0, 60, 0, 4}, {0, 64, 0, 5}}, 9, 1, true},
    };
    for (const auto& c : cases)
    {
        {
            const std::lock_guard<std::mutex> guard(track.GetNoteLock());
            track.Notes().Clear();
        }
        Seed(c.rows);
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        track.SetSelection(0, static_cast<int>(c.rows.size()));
        track.RateSelection();
        EXPECT_EQ(track.GetSelectedRoot(), c.root) << c.label;
        EXPECT_EQ(track.GetSelectedQuality(), c.quality) << c.label;
        EXPECT_EQ(track.GetSelectedGrip() >= 0, c.grip) << c.label;
    }
}
} // namespace live_track_commands_tests
