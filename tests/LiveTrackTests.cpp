// The live take: recording scripted note frames, the transport, the worker pass (notes in,
// commands in FIFO order, undo, purge), the drop rules of the full note FIFO and command ring,
// playback voices from the published snapshot, the cursor, and the audio path's allocations.

#include "livetracks/LiveTrack.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace live_track_tests
{
constexpr float kBlockMs = 10.0f;

struct V
{
    int note;
    int age;
    float pressure = 50.0f;
};

DedoridFrame Frame(std::initializer_list<V> voices)
{
    DedoridFrame frame;
    frame.blockMs = kBlockMs;
    for (const auto& v : voices)
    {
        auto& voice = frame.voices[frame.voiceCount++];
        voice.Start(1000 + v.note, v.note, static_cast<float>(v.note), v.pressure, 0.5f, 0, -1);
        voice.age = v.age;
    }
    return frame;
}

// "start:pitch/length/velocity" of every note.
std::string Listing(LiveTrack& track)
{
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    std::string s;
    for (const auto& n : track.Notes().Notes())
        s += (s.empty() ? "" : " ") + std::to_string(n.start) + ":" + std::to_string(n.pitch) + "/"
             + std::to_string(n.length) + "/" + std::to_string(n.velocity);
    return s;
}

// A command that runs a function when performed and another when undone.
class Probe : public LiveTrackCommand
{
public:
    Probe(std::function<void()> p, std::function<void()> u = {}, int* deleted = nullptr)
        : perform(std::move(p)), undo(std::move(u)), deletions(deleted)
    {
    }
    ~Probe() override
    {
        if (deletions != nullptr)
            ++*deletions;
    }
    void Perform() override { perform(); }
    void Undo() override
    {
        if (undo)
            undo();
    }

private:
    std::function<void()> perform, undo;
    int* deletions;
};

class LiveTrackTest : public ::testing::Test
{
protected:
    // Counts deleted probes; declared before the track, so it outlives the commands the
    // track's history deletes when the track goes.
    int deletedProbes = 0;
    HandOverReader reader;
    LiveTrack track {reader, false};

    // Starts a recording at 100 bpm and moves the head to 0 (past the count-in).
    void StartAtZero()
    {
        ASSERT_TRUE(track.RequestStart(100));
        ASSERT_TRUE(track.RequestSeek(0));
        track.ApplyRequestsNow();
        ASSERT_TRUE(track.IsRecordingNow());
        ASSERT_EQ(track.GetPosition(), 0.0);
    }

    void Stop()
    {
        track.RequestStop();
        track.ApplyRequestsNow();
    }

    // Inserts notes (start, pitch, length) straight into the take and publishes them. The pass
    // annotates them: a note is excluded only where the group rules drop it (say, the shorter
    // of two equal pitches on one grid point).
    void Insert(std::initializer_list<std::array<int, 3>> rows)
    {
        track.Post(std::make_unique<Probe>([this, rows] {
            for (const auto& r : rows)
            {
                LiveNote n;
                n.start = n.grid = r[0];
                n.pitch = r[1];
                n.length = r[2];
                n.velocity = 70;
                n.string = 2;
                track.InsertNote(n);
            }
        }));
        track.RunPass();
    }
};

TEST_F(LiveTrackTest, RecordsScriptedFramesAndEndsNotesWithTheirVoices)
{
    StartAtZero();
    track.Process(Frame({{60, 1, 30.0f}}));                    // 0: onset of 60
    EXPECT_EQ(track.GetOpenNote(60)->length, 1);
    track.Process(Frame({{60, 2, 80.4f}}));                    // 10: second block gives the velocity
    EXPECT_EQ(track.GetOpenNote(60)->velocity, 80);
    track.Process(Frame({{60, 3}, {64, 1}}));                  // 20: onset of 64
    track.Process(Frame({{60, 4}, {64, 2, 0.5f}, {64, 3}, {67, 1}})); // 30: p <= 1 gives 1; both count
    EXPECT_EQ(track.GetOpenNote(64)->length, 3);
    EXPECT_EQ(track.GetOpenNote(64)->velocity, 1);
    track.Process(Frame({{60, 5}}));                           // 40: 64 and 67 end
    EXPECT_EQ(track.GetOpenNote(64), nullptr);
    for (int age = 6; age <= 20; ++age)                        // 50..190: 60 holds on
        track.Process(Frame({{60, age}}));
    // 200: a new onset restarts 60. It lies on the next grid point, so the annotation does not
    // take the two 60s for duplicates of one chord (the shorter of those would be purged).
    track.Process(Frame({{60, 1, 20.0f}}));
    EXPECT_EQ(track.GetOpenNote(60)->start, 200);
    EXPECT_EQ(track.GetOpenNote(60)->length, 1);
    track.Process(Frame({{60, 2, 40.0f}}));                    // 210
    EXPECT_EQ(track.GetOpenNote(60)->velocity, 40);
    track.RunPass();
    // 67 never reached its second block: dropped. The restarted 60 queued its first note.
    EXPECT_EQ(Listing(track), "0:60/20/80 20:64/3/1");
    Stop();
    EXPECT_EQ(track.GetPosition(), 0.0);
    EXPECT_TRUE(track.GetPurgeExcluded());
    track.RunPass();
    EXPECT_EQ(Listing(track), "0:60/20/80 20:64/3/1 200:60/2/40");
}

TEST_F(LiveTrackTest, CountInStartsAtMinusOneBarAndItsOpenNotesStayInTheTake)
{
    ASSERT_TRUE(track.RequestStart(100));
    EXPECT_FALSE(track.RequestStart(120)) << "a second start while recording is refused";
    track.ApplyRequestsNow();
    EXPECT_EQ(track.GetBpm(), 100);
    EXPECT_FLOAT_EQ(track.GetSixteenth(), 150.0f);
    EXPECT_EQ(track.GetPosition(), -2400.0);
    track.Process(Frame({{50, 1}}));       // at -2400: ends in the count-in, dropped
    track.Process(Frame({{50, 2}}));
    track.Process(Frame({{52, 1}}));       // at -2380: still open at the stop, kept
    track.Process(Frame({{52, 2}}));
    Stop();
    track.RunPass();
    EXPECT_EQ(Listing(track), "-2380:52/2/50");
}

TEST_F(LiveTrackTest, ANewTakeEmptiesNotesAndPinsButKeepsSelectionHistoryAndGroupGrips)
{
    Insert({{0, 60, 10}, {100, 62, 10}});
    std::size_t gripsOfGroup1 = 0;
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        track.SetSelection(0, 2);
        track.PositionPins()[0] = 3;
        track.GripPins()[0] = 1;
        track.ChordPositions()[0] = 5;
        track.GroupGrips()[1].push_back(Fingering());
        gripsOfGroup1 = track.GroupGrips()[1].size();
    }
    StartAtZero();
    track.RunPass();
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    EXPECT_TRUE(track.Notes().Empty());
    EXPECT_TRUE(track.PositionPins().empty());
    EXPECT_TRUE(track.GripPins().empty());
    EXPECT_EQ(track.ChordPositions()[0], 0);
    EXPECT_EQ(track.GetSelectionFirst(), 0);
    EXPECT_EQ(track.GetSelectionEnd(), 2);
    EXPECT_EQ(track.History().Count(), 1);
    EXPECT_EQ(track.GroupGrips()[1].size(), gripsOfGroup1) << "the annotated grips and the added one stay";
    EXPECT_EQ(track.GetTempoPercent(), 100);
}

TEST_F(LiveTrackTest, StoppingPlaybackKeepsTheHead)
{
    Insert({{0, 60, 10}});
    track.RequestPlay();
    track.ApplyRequestsNow();
    for (int i = 0; i < 5; ++i)
        track.Process(Frame({}));
    EXPECT_EQ(track.GetPosition(), 50.0);
    Stop();
    EXPECT_EQ(track.GetPosition(), 50.0);
    EXPECT_FALSE(track.IsPlaying());
    EXPECT_FALSE(track.GetPurgeExcluded());
}

TEST_F(LiveTrackTest, WorkerInsertsByStartPerformsCommandsInOrderAndUndoes)
{
    StartAtZero();
    // 60 starts first and ends last; 62 and 64 start together at 10.
    track.Process(Frame({{60, 1}}));
    track.Process(Frame({{60, 2}, {62, 1}, {64, 1}}));
    track.Process(Frame({{60, 3}, {62, 2}, {64, 2}}));
    track.Process(Frame({{60, 4}, {64, 3}}));
    track.Process(Frame({{60, 5}}));
    track.Process(Frame({}));
    std::string log;
    track.Post(std::make_unique<Probe>([&] { log += "A"; }, [&] { log += "-A"; }));
    track.Post(std::make_unique<Probe>([&] { log += "B"; }, [&] { log += "-B"; }));
    track.Undo();
    track.RunPass();
    EXPECT_EQ(Listing(track), "0:60/5/50 10:62/2/50 10:64/3/50");
    EXPECT_EQ(log, "AB-B");
    EXPECT_EQ(track.History().Index(), 0);
    EXPECT_EQ(track.GetPassCount(), 1);
}

TEST_F(LiveTrackTest, AfterAStopEveryPassPurgesExcludedNotes)
{
    // The shorter of two 60s on one grid point is excluded.
    Insert({{0, 60, 10}});
    Insert({{10, 60, 5}});
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        ASSERT_EQ(track.Notes().Count(), 2) << "no recording has stopped yet: kept";
        EXPECT_EQ(track.Notes()[0].excluded, 0);
        EXPECT_NE(track.Notes()[1].excluded, 0);
    }
    StartAtZero();
    Stop();
    track.RunPass();                        // the new take starts empty
    Insert({{0, 60, 10}, {5, 64, 10}});
    Insert({{10, 60, 5}});
    EXPECT_EQ(Listing(track), "0:60/10/70 5:64/10/70");
}

TEST_F(LiveTrackTest, GroupAndChordTablesGrowWithTheTake)
{
    track.Post(std::make_unique<Probe>([this] {
        for (int i = 0; i < 2500; ++i)
        {
            LiveNote n;
            n.start = n.grid = i * 100;
            n.pitch = 50;
            n.length = 3;
            n.velocity = 60;
            track.InsertNote(n);
        }
    }));
    track.RunPass();
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    // Every note may be a group and a chord segment of its own (numbered from 1).
    EXPECT_GE(track.GroupGrips().size(), 2501u);
    EXPECT_GE(track.ChordPositions().size(), 2501u);
}

TEST_F(LiveTrackTest, AFullNoteFifoDropsTheNewRecordAndTheWorkerCountsIt)
{
    StartAtZero();
    track.RunPass(); // takes the take's marker out
    // 130 notes end without a pass in between: 127 wait, the last three are dropped.
    for (int i = 0; i < 130; ++i)
    {
        const int note = 1 + i % 100;
        track.Process(Frame({{note, 1}}));
        track.Process(Frame({{note, 2}}));
        track.Process(Frame({}));
    }
    std::vector<std::string> lines;
    track.SetLogSink([&](std::string_view line) { lines.emplace_back(line); });
    track.RunPass();
    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
    ASSERT_EQ(track.Notes().Count(), 127);
    EXPECT_EQ(track.Notes()[0].start, 0);     // the oldest stayed
    EXPECT_EQ(track.Notes()[126].pitch, 27);  // note 127 of 130
    EXPECT_EQ(track.GetDroppedNotes(), 3u);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("3 recorded note(s) dropped"), std::string::npos);
}

TEST_F(LiveTrackTest, AFullCommandRingDropsAndDeletesTheNewCommand)
{
    int performed = 0;
    for (int i = 0; i < LiveCommandRing::kCapacity; ++i)
        ASSERT_TRUE(track.Post(std::make_unique<Probe>([&] { ++performed; }, nullptr, &deletedProbes)));
    EXPECT_FALSE(track.Post(std::make_unique<Probe>([&] { performed += 1000; }, nullptr, &deletedProbes)));
    EXPECT_EQ(deletedProbes, 1) << "the dropped command is deleted by the writer";
    track.SetLogSink([](std::string_view) {});
    track.RunPass();
    EXPECT_EQ(performed, LiveCommandRing::kCapacity);
    EXPECT_EQ(track.GetDroppedEdits(), 1u);
}

TEST_F(LiveTrackTest, SeekPointsTheCursorAtTheLastPlayableNoteAtOrBefore)
{
    struct Case
    {
        int ms;
        int cursor;
    };
    track.RequestSeek(500);
    track.ApplyRequestsNow();
    EXPECT_EQ(track.GetCursor(), -1) << "empty take";
    Insert({{100, 60, 10}, {200, 62, 10}, {300, 64, 10}});
    Insert({{300, 64, 5}}); // the shorter duplicate of the 64: excluded, and last in the list
    for (const auto& c : {Case {50, -1}, Case {100, 0}, Case {250, 1}, Case {300, 2}, Case {1000, 2}})
    {
        track.RequestSeek(c.ms);
        track.ApplyRequestsNow();
        EXPECT_EQ(track.GetCursor(), c.cursor) << c.ms;
        EXPECT_EQ(track.GetPosition(), c.ms);
    }
}

TEST_F(LiveTrackTest, PlaybackVoicesFollowTheSnapshotAndTheCursorOnlyMovesForward)
{
    // 60 sounds 0..50 ms, 64 sounds 20..40 ms, both with velocity 70; their strings are those
    // of the grip the annotation chose for them.
    Insert({{0, 60, 5}, {20, 64, 2}});
    int stringOf60 = -1;
    {
        const std::lock_guard<std::mutex> guard(track.GetNoteLock());
        stringOf60 = track.Notes()[0].string;
    }
    ASSERT_GE(stringOf60, 0);
    track.RequestPlay();
    track.ApplyRequestsNow();
    std::vector<std::string> seen;
    int firstId = 0;
    for (int i = 0; i < 7; ++i)
    {
        track.Process(Frame({{70, 1}})); // the player mutes played notes; here they are ignored
        const auto& out = track.GetOutputFrame();
        std::string s;
        for (int v = 0; v < out.voiceCount; ++v)
            s += std::to_string(out.voices[v].note) + "@" + std::to_string(out.voices[v].age) + " ";
        seen.push_back(s + "c" + std::to_string(track.GetCursor()));
        if (i == 0)
        {
            ASSERT_EQ(out.voiceCount, 1);
            firstId = out.voices[0].nid;
            EXPECT_EQ(out.voices[0].string, stringOf60);
            EXPECT_FLOAT_EQ(out.voices[0].pressure.Current(), 70.0f);
        }
    }
    // The head moves before the block plays: 10, 20, ... 70 ms.
    EXPECT_EQ(seen, (std::vector<std::string> {"60@1 c0", "60@2 64@1 c1", "60@3 64@2 c1", "60@4 c1", "c1", "c1", "c1"}));
    EXPECT_GT(firstId, 1000);
}

TEST_F(LiveTrackTest, TheRealWorkerTakesRecordedNotesAndEdits)
{
    LiveTrack live(reader);
    ASSERT_TRUE(live.RequestStart(120));
    live.RequestSeek(0);
    live.ApplyRequestsNow();
    live.Process(Frame({{48, 1}}));
    live.Process(Frame({{48, 2}}));
    live.RequestStop();
    live.ApplyRequestsNow();
    std::atomic<bool> edited {false};
    live.Post(std::make_unique<Probe>([&] { edited = true; }));
    const auto until = std::chrono::steady_clock::now() + tonvexa::test::kHangLimit;
    while (! edited && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(edited);
    // The pass that performed the edit publishes its snapshot before the next pass begins.
    const int passes = live.GetPassCount();
    while (live.GetPassCount() < passes + 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(live.GetSnapshot(), nullptr);
    ASSERT_EQ(live.GetSnapshot()->notes.size(), 1u);
    EXPECT_EQ(live.GetSnapshot()->notes[0].pitch, 48);
}

TEST_F(LiveTrackTest, RecordingAndPlaybackBlocksAllocateNothingAndNeverWait)
{
    track.Post(std::make_unique<Probe>([this] {
        for (int i = 0; i < 2000; ++i)
        {
            LiveNote n;
            n.start = n.grid = i * 5;
            n.pitch = 40 + i % 40;
            n.length = 3 + i % 20;
            n.velocity = 60;
            track.InsertNote(n);
        }
    }));
    track.RunPass();
    const DedoridFrame onsets = Frame({{60, 1}, {64, 1}, {67, 1}});
    const DedoridFrame held = Frame({{60, 2}, {64, 3}, {67, 4}});
    StartAtZero();
    track.Process(onsets); // warm up
    {
        tonvexa::test::AllocationCounter counter;
        for (int i = 0; i < 10000; ++i)
            track.Process(i % 3 == 0 ? onsets : held);
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_EQ(counter.waits(), 0u);
    }
    Stop();
    track.SetLogSink([](std::string_view) {});
    track.RunPass();
    track.Post(std::make_unique<Probe>([this] {
        for (int i = 0; i < 2000; ++i)
        {
            LiveNote n;
            n.start = n.grid = i * 5;
            n.pitch = 40 + i % 40;
            n.length = 3 + i % 20;
            n.velocity = 60;
            track.InsertNote(n);
        }
    }));
    track.RunPass();
    track.RequestPlay();
    track.ApplyRequestsNow();
    track.Process(held);
    {
        tonvexa::test::AllocationCounter counter;
        int voices = 0;
        for (int i = 0; i < 10000; ++i)
        {
            track.Process(held);
            voices += track.GetOutputFrame().voiceCount;
        }
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_EQ(counter.waits(), 0u);
        EXPECT_GT(voices, 0);
    }
}

// Clean under ThreadSanitizer: an audio thread recording and playing, the worker, an editing
// thread posting every kind of edit and a controlling thread changing the transport, for at
// least 17 rounds of transport changes (about two seconds) and until the audio thread has run
// a hundred blocks and the worker ten passes, however slowly a busy machine runs the threads.
TEST(LiveTrackThreads, AudioWorkerEditorAndTransportRunTogether)
{
    HandOverReader reader;
    LiveTrack track(reader);
    track.SetLogSink([](std::string_view) {});
    std::atomic<bool> stop {false};
    std::atomic<int> blocks {0};
    std::thread audio([&] {
        int i = 0;
        while (! stop)
        {
            const int note = 40 + (i / 6) % 30;
            track.Process(i % 6 < 4 ? Frame({{note, i % 6 + 1}, {note + 4, i % 6 + 1}}) : Frame({}));
            if (track.GetOutputFrame().voiceCount > DedoridFrame::kMaxVoices)
                ADD_FAILURE();
            ++i;
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread editor([&] {
        int i = 0;
        while (! stop)
        {
            switch (i++ % 9)
            {
                case 0: track.EraseSelection(); break;
                case 1: track.MoveBeatForward(); break;
                case 2: track.PasteChord(ChordGrip("C", 255, 3, 2, 0, 1, 0), 100 * (i % 50)); break;
                case 3: track.Undo(); break;
                case 4: track.Transpose(ChordGrip("", 3, 2, 0, 0, 0, 3)); break;
                case 5: track.PasteSelection(50 * (i % 40)); break;
                case 6: track.NextGrip(); break;
                case 7: track.EraseAtPosition(); break;
                default:
                {
                    const std::lock_guard<std::mutex> guard(track.GetNoteLock());
                    track.SetSelection(i % 5, i % 5 + 3);
                    track.RateSelection();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto limit = std::chrono::steady_clock::now() + tonvexa::test::kHangLimit;
    int round = 0;
    while ((round < 17 || blocks.load() <= 100 || track.GetPassCount() <= 10) && std::chrono::steady_clock::now() < limit)
    {
        switch (round++ % 4)
        {
            case 0: track.RequestStart(90 + round % 60); break;
            case 1: track.RequestStop(); break;
            case 2: track.RequestPlay(); break;
            default: track.RequestSeek(round * 37 % 3000);
        }
        track.ApplyRequestsIfIdle();
        if (auto snapshot = track.GetSnapshot())
        {
            EXPECT_LE(snapshot->longest, 1000000);
        }
        track.CollectGarbage();
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
    }
    stop = true;
    audio.join();
    editor.join();
    EXPECT_GT(blocks.load(), 100);
    EXPECT_GT(track.GetPassCount(), 10);
}
} // namespace live_track_tests
