// The player's live-track operations and block step: starting (count-in on the head and on the
// recorder), refusing a second start, stopping, playing, seeking, the onset masks, recording
// the tracker's notes, playback voices on the chain's note frame, and the block step's
// allocations.

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "livetracks/LiveAudio.h"
#include "livetracks/LiveTrack.h"
#include "tests/SlotTestProcessors.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace dedorid_player_live_track_tests
{
// A tracker that answers the frames of its script in turn, then empty frames; with a pattern
// set it plays a note of 7 blocks every 10 blocks instead (notes 40..69, made in place).
class ScriptTracker : public tonvexa::test::TestProcessor
{
public:
    std::vector<DedoridFrame> frames;
    // Advances on every block, past the script's end too. In pattern mode it serves as the block
    // clock.
    size_t next = 0;
    bool pattern = false;
    // A member because ProcessAudio returns its address; the contents hold until the next call
    // overwrites them.
    DedoridFrame current;

    // Rewinds as well, so the first frame of the new script answers the next block.
    void Script(std::vector<DedoridFrame> script)
    {
        frames = std::move(script);
        next = 0;
    }

    DedoridFrame* ProcessAudio(DedoridAudioBlock&, DedoridFrame*, ChainContext*) noexcept override
    {
        // Cleared first, so blocks after the script and the silent blocks of the pattern give an
        // empty frame instead of the last voices.
        current.voiceCount = 0;
        const size_t i = next++;
        if (pattern)
        {
            if (i % 10 < 7)
            {
                // Blocks 0 to 6 play note 40, 7 to 9 are silent, and block 10 starts note 41.
                // After 300 blocks the pitches repeat, but the first argument keeps rising, so a
                // repeat counts as a new note.
                const int note = 40 + static_cast<int>((i / 10) % 30);
                current.voices[0].Start(100 + static_cast<int>(i / 10), note, static_cast<float>(note), 60.0f, 0.5f, 0, 1);
                current.voiceCount = 1;
            }
        }
        else if (i < frames.size())
        {
            current = frames[i];
        }
        return &current;
    }
};

// Keeps the note frame the chains receive.
class FrameOutput : public DedoridPlayer::OutputProcessing
{
public:
    DedoridFrame lastFrame;
    void SetSampleRate(double) override {}
    DedoridFrame* RunSlots(int, int, DedoridPlayer&, DedoridFrame* frame, int, int, int) noexcept override { return frame; }
    void Process(DedoridPlayer&, DedoridAudioBlock&, DedoridAudioBlock&, DedoridFrame& noteFrame, int, int) noexcept override
    {
        lastFrame.voiceCount = noteFrame.voiceCount;
        // Only the voices in use are copied. Later entries may be left from an earlier block, so
        // check voiceCount before reading one.
        std::copy(noteFrame.voices, noteFrame.voices + noteFrame.voiceCount, lastFrame.voices);
    }
    void ForwardToUnits(std::int64_t, std::int64_t, std::int64_t) override {}
};

DedoridFrame Voices(std::initializer_list<std::pair<int, int>> nidAndNote)
{
    DedoridFrame frame;
    // voiceCount is both the write index and the running total, so the list must fit into the
    // frame's voices.
    for (const auto& [nid, note] : nidAndNote)
        frame.voices[frame.voiceCount++].Start(nid, note, static_cast<float>(note), 60.0f, 0.5f, 0, 1);
    return frame;
}

class PlayerLiveTrackTest : public ::testing::Test
{
protected:
    // Declared before player, which holds the raw pointer; members are destroyed in reverse, so
    // the engine outlives it.
    std::unique_ptr<DedoridEngine> engine = MakeEngine();
    DedoridPlayer player {nullptr, engine.get(), 0};

    static std::unique_ptr<DedoridEngine> MakeEngine()
    {
        auto made = std::make_unique<DedoridEngine>(nullptr);
        made->Prepare(48000);
        return made;
    }
    // Shared with the player's tracker slot, which lets a test change the script between blocks.
    std::shared_ptr<ScriptTracker> tracker = std::make_shared<ScriptTracker>();
    FrameOutput* output = nullptr;
    DedoridAudioBlock input {128};
    StereoBuffer result;

    void SetUp() override
    {
        player.GetSlot(DedoridPlayer::kTrackerSlot).SetProcessor(tracker);
        auto frames = std::make_unique<FrameOutput>();
        // Taken before the move, which leaves frames empty. The player owns the object from then
        // on, and output only observes it.
        output = frames.get();
        player.SetOutputProcessing(std::move(frames));
        player.SetPreparedFlag(true);
        result.sampleCount = 128;
        input.mono = new MonoBuffer();
        input.mono->sampleCount = 128;
        input.format = DedoridAudioBlock::Mono;
        for (int i = 0; i < 128; ++i)
            input.mono->samples[i] = 0.1f * static_cast<float>(i % 7);
    }

    // One block is 128 samples, about 2.67 ms at 48 kHz. A failed ASSERT here leaves only this
    // helper, not the test that called it.
    void Run(int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b)
            ASSERT_EQ(player.Process(input, result, -1, {}, nullptr, 0, 48000), 1);
    }
};

TEST_F(PlayerLiveTrackTest, StartCountsInOneBarOnTheHeadAndTheRecorder)
{
    EXPECT_EQ(player.GetLiveTrack(), nullptr);
    EXPECT_FALSE(player.IsLiveRecording());
    EXPECT_FALSE(player.RestartLiveRecording()) << "no live track yet";
    Run(); // the player learns its rate
    // At 100 bpm a beat lasts 600 ms, so the bar of four counted in is 2400 ms, and the head and
    // the recorder both start that far below zero.
    ASSERT_TRUE(player.StartLiveRecording(100));
    EXPECT_TRUE(player.IsLiveRecording());
    EXPECT_FALSE(player.StartLiveRecording(120)) << "refused while recording";
    const auto track = player.GetLiveTrack();
    const auto audio = player.GetLiveAudio();
    ASSERT_NE(track, nullptr);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->GetSampleRate(), 48000);
    EXPECT_EQ(audio->GetWritePosition(), -115200); // 2400 ms at 48 kHz
    Run();
    EXPECT_EQ(track->GetBpm(), 100);
    // The head counts in milliseconds and has moved by one block: -2400 + 2.667 = -2397.333.
    EXPECT_NEAR(track->GetPosition(), -2400.0 + 128000.0 / 48000.0, 1e-3);
    EXPECT_TRUE(track->IsRecordingNow());

    player.StopLiveTrack();
    EXPECT_FALSE(player.IsLiveRecording());
    // The recording flag falls as soon as the stop is called, but the head returns to zero only
    // when a block has run.
    Run();
    EXPECT_EQ(track->GetPosition(), 0.0);
    EXPECT_TRUE(track->GetPurgeExcluded());
    ASSERT_NE(audio->GetReader(), nullptr) << "the stop turned the recording into a reader";
    EXPECT_EQ(audio->GetReader()->numChannels, 2u);

    ASSERT_TRUE(player.RestartLiveRecording());
    EXPECT_NE(player.GetLiveAudio(), audio) << "each recording gets a new recorder";
    EXPECT_EQ(player.GetLiveTrack(), track) << "and keeps the live track";
}

TEST_F(PlayerLiveTrackTest, RecordsTheTrackersNotesAndPlaysThemBackOnTheChainsFrame)
{
    Run();
    ASSERT_TRUE(player.StartLiveRecording(100));
    // Skips the count-in, so the scripted note falls inside the recorded part.
    player.SeekLiveTrack(0);
    EXPECT_EQ(player.GetLiveAudio()->GetReadPosition(), 0);
    // Note 52 sounds for 30 blocks (80 ms).
    tracker->Script(std::vector<DedoridFrame>(30, Voices({{5001, 52}})));
    // 30 blocks with the note and two empty ones, so the note has ended before the recording
    // stops.
    Run(32);
    const auto track = player.GetLiveTrack();
    // Read before the stop, so that the wait below can demand at least one further pass over the
    // track.
    const auto passes = track->GetPassCount();
    player.StopLiveTrack();
    Run();
    // The notes appear some time after the stop, so the test polls, with a limit that turns a hang
    // into a failure.
    const auto until = std::chrono::steady_clock::now() + tonvexa::test::kHangLimit;
    while ((track->GetSnapshot() == nullptr || track->GetSnapshot()->notes.empty()
            || track->GetPassCount() < passes + 1) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_NE(track->GetSnapshot(), nullptr);
    ASSERT_EQ(track->GetSnapshot()->notes.size(), 1u);
    EXPECT_EQ(track->GetSnapshot()->notes[0].pitch, 52);
    // Lengths count blocks: 80 ms at 2.67 ms each make 30.
    EXPECT_EQ(track->GetSnapshot()->notes[0].length, 30);

    // Playback mutes the played notes (nid 7777) and hands the take's voice on instead.
    tracker->Script(std::vector<DedoridFrame>(40, Voices({{7777, 70}})));
    player.PlayLiveTrack();
    Run(2);
    ASSERT_EQ(output->lastFrame.voiceCount, 1);
    EXPECT_EQ(output->lastFrame.voices[0].note, 52);
    // 37 blocks in all, well past the 30 of the note. The script still plays note 70 here, so an
    // empty frame also proves the muting.
    Run(35);
    EXPECT_EQ(output->lastFrame.voiceCount, 0) << "the note has ended";
    player.StopLiveTrack();
    Run(2); // the stop is applied inside the first block, which still ran as playback
    // 39 blocks have now used the script, so its 40 frames still supply note 70; a shorter script
    // would leave this frame empty.
    EXPECT_EQ(output->lastFrame.voiceCount, 1) << "stopped: the played notes come through again";
    EXPECT_EQ(output->lastFrame.voices[0].note, 70);
}

TEST_F(PlayerLiveTrackTest, OnsetMasksShiftPerSixteenthAndTheTableFollowsTheHead)
{
    Run();
    ASSERT_TRUE(player.StartLiveRecording(100)); // sixteenth 150 ms
    player.SeekLiveTrack(300);                    // table index 2
    // 61 frames cover the single block and the 60 that follow, so the notes are held throughout
    // and start only once.
    tracker->Script(std::vector<DedoridFrame>(61, Voices({{1, 40}, {2, 91}, {3, 100}})));
    Run();
    const NoteSet onsets = NoteSetBit(40) | NoteSetBit(91);
    EXPECT_EQ(player.GetOnsetMask(0), onsets) << "note 100 lies outside the mask";
    EXPECT_EQ(player.GetOnsetTableEntry(2), onsets);
    // 2.67 ms blocks: the onset ages past 20 ms after 8 blocks; 150 ms later it has moved on.
    Run(60);
    // 61 blocks are about 163 ms, more than one sixteenth, so the onset has moved from mask 0 to
    // mask 1.
    EXPECT_EQ(player.GetOnsetMask(0), 0u);
    EXPECT_EQ(player.GetOnsetMask(1), onsets);
    // The head stands near 463 ms, inside index 3, but held notes make no new onset there.
    EXPECT_EQ(player.GetOnsetTableEntry(3), 0u);

    player.StopLiveTrack();
    Run();
    ASSERT_TRUE(player.StartLiveRecording(100));
    Run();
    EXPECT_EQ(player.GetOnsetTableEntry(2), 0u) << "a new recording clears the table";
}

TEST_F(PlayerLiveTrackTest, TheBlockStepAllocatesNothingWhileRecordingOrPlaying)
{
    tracker->pattern = true;
    Run();
    ASSERT_TRUE(player.StartLiveRecording(120));
    // Lets the work of starting happen before the counter exists, so that only the steady block
    // step is measured.
    Run();
    {
        tonvexa::test::AllocationCounter counter;
        // About 27 seconds of audio with some 1000 pattern notes, so note starts and ends are
        // covered as well as plain blocks.
        Run(10000);
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_EQ(counter.waits(), 0u);
    }
    const auto track = player.GetLiveTrack();
    player.StopLiveTrack();
    Run();
    const auto until = std::chrono::steady_clock::now() + tonvexa::test::kHangLimit;
    // 100 notes are far fewer than were played, which leaves room for dropped ones while still
    // giving playback plenty to do.
    while ((track->GetSnapshot() == nullptr || track->GetSnapshot()->notes.size() < 100)
           && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(track->GetSnapshot()->notes.size(), 100u); // a full note FIFO may have dropped some
    player.PlayLiveTrack();
    player.SeekLiveTrack(0);
    // Takes in the play and seek requests before counting begins.
    Run();
    {
        tonvexa::test::AllocationCounter counter;
        Run(10000);
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_EQ(counter.waits(), 0u);
    }
}
} // namespace dedorid_player_live_track_tests
