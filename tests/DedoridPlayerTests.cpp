/*
 * Drives a player block by block and checks what comes out at each end. In the fixture a scripted
 * tracker sits in the player's tracker slot and supplies voices, while a recording output at the
 * end keeps what the player passes on and writes a known marker. A block goes from the input
 * through the tracker into the note list and then to the output, and the tests look at each of
 * these stages. The fixture prepares the engine before it places either helper, because a block
 * runs without a module or output that has not been readied. The remaining tests build their own
 * engine, player or whole plug-in to check destruction, preparation off the audio thread, and host
 * rates.
 */
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridEngineObserver.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "tests/SlotTestProcessors.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace dedorid_player_tests
{
using tonvexa::test::CountingProcessor;
using tonvexa::test::TestProcessor;

// A tracker that answers the frames of its script in turn (none once the script is used up
// or for an entry marked as none).
class ScriptedTracker : public TestProcessor
{
public:
    std::vector<DedoridFrame> frames;
    std::vector<bool> none;
    // Moves on with every call, even when no frame is returned, so tests also read it as the
    // number of tracker calls.
    size_t next = 0;
    // The returned pointer refers to this copy, so it stays valid until the next call even if a
    // test replaces the script.
    DedoridFrame current;

    DedoridFrame* ProcessAudio (DedoridAudioBlock&, DedoridFrame*, ChainContext*) noexcept override
    {
        const size_t i = next++;
        if (i >= frames.size() || (i < none.size() && none[i]))
            return nullptr;
        current = frames[i];
        return &current;
    }
};

// Records what the player hands over and writes a marker into the output block.
class RecordingOutput : public DedoridPlayer::OutputProcessing
{
public:
    // Keeps every rate in order rather than just the last, so tests can tell a single rating from
    // a repeated one.
    std::vector<double> rates;
    int processed = 0;
    DedoridFrame lastFrame;
    float firstInputSample = 0.0f;
    float lastInputSample = 0.0f;
    std::uint32_t inputFormat = 0;
    float marker = 0.25f;

    void SetSampleRate (double rate) override { rates.push_back (rate); }
    // Hands the frame back untouched, so the frame that reaches Process shows the player's own
    // work and no slot's.
    DedoridFrame* RunSlots (int, int, DedoridPlayer&, DedoridFrame* frame, int, int, int) noexcept override { return frame; }
    // Sums the input to mono and keeps only its first and last sample, which is enough to see
    // silence or the two ends of a fade. The mix buffer holds 256 floats, so the input count must
    // lie between 1 and 256. The right channel gets the negated marker so that swapped channels
    // would show.
    void Process (DedoridPlayer&, DedoridAudioBlock& input, DedoridAudioBlock& output, DedoridFrame& noteFrame, int,
                  int) noexcept override
    {
        ++processed;
        lastFrame = noteFrame;
        inputFormat = input.format;
        float mix[256] {};
        input.SumToMono (mix);
        firstInputSample = mix[0];
        lastInputSample = mix[input.sampleCount - 1];
        auto* stereo = output.MakeStereo();
        for (int i = 0; i < output.sampleCount; ++i)
        {
            stereo->left[i] = marker;
            stereo->right[i] = -marker;
        }
    }
    void ForwardToUnits (std::int64_t, std::int64_t, std::int64_t) override {}
};

struct TrackedVoice
{
    int nid;
    float pitch;
    float pressure = 50.0f;
    int string = 0;
};

DedoridFrame TrackerFrame (std::initializer_list<TrackedVoice> voices)
{
    DedoridFrame frame;
    for (const auto& v : voices)
    {
        auto& voice = frame.voices[frame.voiceCount++];
        voice.Start (v.nid, static_cast<int> (v.pitch), v.pitch, v.pressure, 0.3f, 0, v.string);
        voice.inputPitch = v.pitch;
    }
    return frame;
}

// Keeps the list order, so comparing the result checks the order of the voices as well as which
// ones are present.
std::vector<int> Ids (const DedoridFrame& frame)
{
    std::vector<int> ids;
    for (int i = 0; i < frame.voiceCount; ++i)
        ids.push_back (frame.voices[i].nid);
    return ids;
}

class PlayerTest : public ::testing::Test
{
protected:
    // Declared before the player, which keeps a raw pointer to it: members are destroyed in
    // reverse order, so the player goes first.
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    std::shared_ptr<DedoridPlayer> player = std::make_shared<DedoridPlayer> (nullptr, engine.get(), 0);
    std::shared_ptr<ScriptedTracker> tracker = std::make_shared<ScriptedTracker>();
    // Owned by the player once SetUp has moved it in; this pointer is only for reading the records
    // while the player still holds the object.
    RecordingOutput* output = nullptr;
    DedoridAudioBlock input { 128 };
    StereoBuffer result;

    void SetUp() override
    {
        // As a host would have: the engine runs, so what is placed below is prepared and rated
        // before the first block.
        engine->Prepare (44100);
        player->GetSlot (DedoridPlayer::kTrackerSlot).SetProcessor (tracker);
        auto recording = std::make_unique<RecordingOutput>();
        output = recording.get();
        player->SetOutputProcessing (std::move (recording));
        // Without this flag the player still merges notes but does not call the output, as
        // UnpreparedPlayerKeepsNotesButRunsNoOutput shows.
        player->SetPreparedFlag (true);
        result.sampleCount = 128;
        auto* mono = MakeMono (input);
        // Fills all 256 samples although the block counts 128, because the size test raises the
        // count to 256 on the same buffer.
        for (int i = 0; i < 256; ++i)
            mono->samples[i] = 1.0f;
    }

    // Creates the buffer only when the block has none, but sets the format on each call, so a
    // block last used in another layout becomes mono again.
    static MonoBuffer* MakeMono (DedoridAudioBlock& block)
    {
        if (block.mono == nullptr)
        {
            block.mono = new MonoBuffer();
            block.mono->sampleCount = block.sampleCount;
        }
        block.format = DedoridAudioBlock::Mono;
        return block.mono;
    }

    // Clears the whole result first, so that any sound found afterwards was written by this block.
    // Returns the player's answer, which the tests expect to be 1 for an accepted block and 0 for
    // a refused one.
    int Run (int rate = 44100, int programChange = -1, std::span<const ControllerPair> controllers = {},
             const juce::AudioPlayHead::PositionInfo* position = nullptr)
    {
        std::fill (std::begin (result.left), std::end (result.left), 0.0f);
        std::fill (std::begin (result.right), std::end (result.right), 0.0f);
        return player->Process (input, result, programChange, controllers, position, 7, rate);
    }
};

TEST_F (PlayerTest, RefusesBlocksOutsideRateAndSizeLimitsAndCountsThem)
{
    struct Case
    {
        int rate;
        int inputCount;
        int outputCount;
        bool accepted;
    };
    // The cases stand on both sides of each limit: 44099 and 48001 are refused while 44100 and
    // 48000 pass, and 257 samples on either side are refused while 256 on both pass.
    const Case cases[] = {
        { 44099, 128, 128, false }, { 48001, 128, 128, false }, { 44100, 128, 128, true },
        { 48000, 128, 128, true },  { 44100, 257, 128, false }, { 44100, 128, 257, false },
        { 44100, 256, 256, true },
    };
    int blocks = 0;
    int runs = 0;
    for (const auto& c : cases)
    {
        input.sampleCount = c.inputCount;
        result.sampleCount = c.outputCount;
        const size_t trackerCallsBefore = tracker->next;
        EXPECT_EQ (Run (c.rate), c.accepted ? 1 : 0) << c.rate << " " << c.inputCount << " " << c.outputCount;
        // The block count rises for refused blocks too, whereas the tracker and the output are
        // called for accepted ones only. After the first three cases it is 3, with one run of the
        // output.
        EXPECT_EQ (player->GetProcessedBlockCount(), ++blocks);
        EXPECT_EQ (tracker->next, trackerCallsBefore + (c.accepted ? 1u : 0u)) << "a refused block runs no module";
        runs += c.accepted ? 1 : 0;
        EXPECT_EQ (output->processed, runs);
        if (! c.accepted)
        {
            // Run cleared the result, so zero here means that the refused block left the output
            // alone.
            EXPECT_EQ (result.left[0], 0.0f);
        }
    }
}

TEST_F (PlayerTest, PicksTheInputChannelByFormatAndSelector)
{
    struct Case
    {
        const char* name;
        std::uint32_t format;
        int selector;
        float expected;
    };
    // Channel c of every format carries the value c + 1 (mono: 1, stereo left 1 / right 2).
    const Case cases[] = {
        { "MonoIgnoresSelector", DedoridAudioBlock::Mono, 5, 1.0f },
        { "StereoLeft", DedoridAudioBlock::Stereo, 0, 1.0f },
        { "StereoRight", DedoridAudioBlock::Stereo, 1, 2.0f },
        { "StereoOtherSelector", DedoridAudioBlock::Stereo, 2, 0.0f },
        { "EightChannelFive", DedoridAudioBlock::EightChannel, 5, 6.0f },
        { "EightChannelZero", DedoridAudioBlock::EightChannel, 0, 1.0f },
        { "EightChannelNine", DedoridAudioBlock::EightChannel, 9, 0.0f },
        { "NoAudio", DedoridAudioBlock::None, 0, 0.0f },
    };
    for (const auto& c : cases)
    {
        // Each block gets all three layouts filled with different values, so the picked value
        // shows whether the player went by the format or merely by which buffers exist.
        DedoridAudioBlock block (128);
        auto* mono = MakeMono (block);
        std::fill (std::begin (mono->samples), std::end (mono->samples), 1.0f);
        auto* stereo = block.MakeStereo();
        std::fill (std::begin (stereo->left), std::end (stereo->left), 1.0f);
        std::fill (std::begin (stereo->right), std::end (stereo->right), 2.0f);
        auto* eight = block.MakeEightChannel();
        for (int p = 0; p < 4; ++p)
        {
            // Pair p holds channels 2p and 2p + 1. Selector 5 is therefore the second half of pair
            // 2 and carries 2 * 2 + 2 = 6.
            std::fill (std::begin (eight->pairs[p].first), std::end (eight->pairs[p].first), 2.0f * p + 1.0f);
            std::fill (std::begin (eight->pairs[p].second), std::end (eight->pairs[p].second), 2.0f * p + 2.0f);
        }
        // Set after the buffers are built, because MakeMono writes the format itself and the
        // case's value has to win.
        block.format = c.format;
        player->SetInputSelector (c.selector);
        tracker->frames.assign (1, TrackerFrame ({}));
        tracker->next = 0;
        ASSERT_EQ (player->Process (block, result, -1, {}, nullptr, 0, 44100), 1);
        EXPECT_EQ (player->GetPickedInput()[0], c.expected) << c.name;
        EXPECT_EQ (player->GetPickedInput()[127], c.expected) << c.name;
        // The source buffers are filled past sample 127, so copying more than the block's 128
        // samples would leave a nonzero value here.
        EXPECT_EQ (player->GetPickedInput()[128], 0.0f) << c.name << ": only the input length is copied";
    }
}

TEST_F (PlayerTest, MergesTrackerVoicesIntoTheNoteList)
{
    // Block 1: ten new voices; the first eight that pass the checks start at age 1.
    // Block 2: the tracker still reports all ten: the eight go on, none is added (8 > 7).
    // Block 3: voice 1003 vanished: it leaves, the others keep their order, one more joins.
    const auto ten = TrackerFrame ({ { 1001, 60 }, { 1002, 61 }, { 1003, 62 }, { 1004, 63 }, { 1005, 64 },
                                     { 1006, 65 }, { 1007, 66 }, { 1008, 67 }, { 1009, 68 }, { 1010, 69 } });
    auto nine = TrackerFrame ({ { 1001, 60 }, { 1002, 61 }, { 1004, 63 }, { 1005, 64 }, { 1006, 65 },
                                { 1007, 66 }, { 1008, 67 }, { 1009, 68 }, { 1010, 69 } });
    // The pitch moves from 60 to 60.4 and the pressure drops to 0.2, so block 3 also shows that a
    // continuing voice takes over new values.
    nine.voices[0].Start (1001, 60, 60.4f, 0.2f, 0.7f, 0, 0); // pressure below 1 is pushed as 1
    tracker->frames = { ten, ten, nine };

    Run();
    // Bound once and read after each later run, so the checks below see the list as the latest
    // block left it.
    const auto& notes = player->GetNoteFrame();
    EXPECT_EQ (Ids (notes), (std::vector<int> { 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008 }));
    for (int i = 0; i < notes.voiceCount; ++i)
        EXPECT_EQ (notes.voices[i].age, 1) << i;
    EXPECT_EQ (notes.voices[2].note, 62);
    EXPECT_EQ (notes.voices[2].brightness.Current(), 0.3f);

    // The list already holds eight voices, so 1009 and 1010 have to wait, and the first voice
    // merely ages from 1 to 2.
    Run();
    EXPECT_EQ (notes.voiceCount, 8);
    EXPECT_EQ (notes.voices[0].age, 2);

    Run();
    // Seven voices stay after 1003 leaves, which opens one place. The first waiting voice in
    // tracker order, 1009, takes it at the end of the list, and 1010 still waits.
    EXPECT_EQ (Ids (notes), (std::vector<int> { 1001, 1002, 1004, 1005, 1006, 1007, 1008, 1009 }));
    EXPECT_EQ (notes.voices[0].pressure.Current(), 1.0f);
    EXPECT_FLOAT_EQ (notes.voices[0].pitch.Current(), 60.4f);
    EXPECT_EQ (notes.voices[7].age, 1);
}

TEST_F (PlayerTest, AddsOnlyVoicesThatPassTheChecks)
{
    struct Case
    {
        const char* name;
        TrackedVoice voice;
        bool added;
        int note;
    };
    // The pitch is rounded before the note is checked: 1.4 gives 1 and is refused, 1.5 gives 2 and
    // passes, 127.4 gives 127 and passes, 127.6 gives 128 and is refused. NaN has a case of its
    // own because every ordered comparison with it is false, so a check written only as "too
    // large" would let it through.
    const Case cases[] = {
        { "Pitch1p4IsNote1", { 2001, 1.4f }, false, 0 },
        { "Pitch1p5IsNote2", { 2002, 1.5f }, true, 2 },
        { "Pitch127p6IsNote128", { 2003, 127.6f }, false, 0 },
        { "Pitch127p4IsNote127", { 2004, 127.4f }, true, 127 },
        { "String6", { 2005, 60.0f, 50.0f, 6 }, false, 0 },
        { "StringMinus2", { 2006, 60.0f, 50.0f, -2 }, false, 0 },
        { "StringMinus1", { 2007, 60.0f, 50.0f, -1 }, true, 60 },
        { "PressureBelowOneCountsAsOne", { 2008, 60.0f, 0.0f }, true, 60 },
        { "PressureAbove10000", { 2009, 60.0f, 10000.5f }, false, 0 },
        { "PressureNaN", { 2010, 60.0f, std::numeric_limits<float>::quiet_NaN() }, false, 0 },
    };
    for (const auto& c : cases)
    {
        // The frame holds just this case's voice. The voice of the case before is missing from it
        // and leaves the list, so the count is 0 or 1 by this case alone.
        tracker->frames = { TrackerFrame ({ c.voice }) };
        tracker->next = 0;
        Run();
        const auto& notes = player->GetNoteFrame();
        ASSERT_EQ (notes.voiceCount, c.added ? 1 : 0) << c.name;
        if (c.added)
        {
            EXPECT_EQ (notes.voices[0].note, c.note) << c.name;
            EXPECT_EQ (notes.voices[0].string, c.voice.string) << c.name;
            EXPECT_EQ (notes.voices[0].age, 1) << c.name;
            // The case with pressure 0 has to come out raised to 1, not stored as given.
            EXPECT_GE (notes.voices[0].pressure.Current(), 1.0f) << c.name;
        }
    }
}

TEST_F (PlayerTest, WithoutTrackerFrameEmptiesNotesAndSilencesStringAudio)
{
    // The second script entry is marked as none, so the tracker returns a null pointer there,
    // which is different from returning a frame without voices.
    tracker->frames = { TrackerFrame ({ { 1001, 60 } }), DedoridFrame() };
    tracker->none = { false, true };
    Run();
    EXPECT_EQ (player->GetNoteFrame().voiceCount, 1);

    auto* eight = input.MakeEightChannel();
    std::fill (std::begin (eight->pairs[1].first), std::end (eight->pairs[1].first), 0.5f);
    eight->shiftActive = 1;
    Run();
    EXPECT_EQ (player->GetNoteFrame().voiceCount, 0);
    EXPECT_EQ (output->inputFormat, DedoridAudioBlock::EightChannel);
    EXPECT_EQ (output->firstInputSample, 0.0f);
    EXPECT_EQ (eight->shiftActive, 1) << "the switches stay";

    // An empty slot 1 gives no frame either.
    player->GetSlot (DedoridPlayer::kTrackerSlot).SetProcessor (nullptr);
    // Filled again so that the second check cannot pass just because the block before had already
    // left silence in the buffer.
    std::fill (std::begin (eight->pairs[1].first), std::end (eight->pairs[1].first), 0.5f);
    Run();
    EXPECT_EQ (output->firstInputSample, 0.0f);
}

TEST_F (PlayerTest, FillsTheFrameContextAndHandsOverTheOutput)
{
    // Both frames are present but hold no voices: the context is filled in even when there is
    // nothing to play.
    tracker->frames = { TrackerFrame ({}), TrackerFrame ({}) };
    const ControllerPair pairs[] = { { 1, 64 }, { 7, 100 } };
    juce::AudioPlayHead::PositionInfo position;
    position.setBpm (93.0);

    // The block runs at 48000 although the engine was prepared at 44100, so the checks below can
    // tell which of the two rates each value follows.
    ASSERT_EQ (Run (48000, 5, pairs, &position), 1);
    ASSERT_EQ (output->rates, (std::vector<double> { 44100.0 }))
        << "the rate came with the installation at the engine's rate, never from a block";
    const auto& frame = output->lastFrame;
    // The block length follows the rate given with the block: 128 / 48000 * 1000 is about 2.67 ms,
    // where 44100 would give about 2.90.
    EXPECT_FLOAT_EQ (frame.blockMs, 128.0f / 48000.0f * 1000.0f);
    EXPECT_EQ (frame.programChange, 5);
    ASSERT_EQ (frame.controlChanges.size(), 2u);
    EXPECT_EQ (frame.controlChanges[1].controller, 7u);
    EXPECT_EQ (frame.controlChanges[1].value, 100);
    ASSERT_NE (frame.playHead, nullptr);
    EXPECT_EQ (*frame.playHead->getPosition()->getBpm(), 93.0);
    EXPECT_EQ (result.left[0], 0.25f);
    EXPECT_EQ (result.right[127], -0.25f);
    EXPECT_EQ (result.left[200], 0.0f) << "the output block is silent beyond its count";

    // The controller list is replaced in full every block.
    Run (48000, -1, {});
    EXPECT_TRUE (output->lastFrame.controlChanges.empty());
    EXPECT_EQ (output->lastFrame.programChange, -1);

    player->Prepare (44100);
    EXPECT_EQ (output->rates.back(), 44100.0);
}

class SlowTracker : public TestProcessor
{
public:
    DedoridFrame* ProcessAudio (DedoridAudioBlock&, DedoridFrame*, ChainContext*) noexcept override
    {
        // Sleeps for at least 3 ms, which gives the timing test a lower bound that does not depend
        // on the machine's speed.
        std::this_thread::sleep_for (std::chrono::milliseconds (3));
        return nullptr;
    }
};

TEST_F (PlayerTest, TimesTheTrackerIntoSlotOnesCounter)
{
    player->GetSlot (DedoridPlayer::kTrackerSlot).SetProcessor (std::make_shared<SlowTracker>());
    Run();
    Run();
    const float ms = player->TakeCpuTime (DedoridPlayer::kTrackerSlot);
    // The counter adds up over blocks: two runs of at least 3 ms make 6, and 5.5 leaves room for
    // clock rounding. One block alone would normally stay below it. The upper bound is wide
    // because a sleep may last much longer than asked.
    EXPECT_GE (ms, 5.5f);
    EXPECT_LT (ms, 1000.0f);
    EXPECT_EQ (player->TakeCpuTime (DedoridPlayer::kTrackerSlot), 0.0f) << "reading resets the counter";
    // Slot 2 is empty in this fixture, so time shown here would have been booked to the wrong
    // slot.
    EXPECT_EQ (player->TakeCpuTime (2), 0.0f);
}

TEST_F (PlayerTest, UnpreparedPlayerKeepsNotesButRunsNoOutput)
{
    player->SetPreparedFlag (false);
    tracker->frames = { TrackerFrame ({ { 1001, 60 } }) };
    // The block still counts as accepted and its voice still reaches the note list; only the
    // output step is left out, so the result keeps the zeros Run wrote.
    ASSERT_EQ (Run(), 1);
    EXPECT_EQ (output->processed, 0);
    EXPECT_EQ (player->GetNoteFrame().voiceCount, 1);
    EXPECT_EQ (result.left[0], 0.0f);
}

TEST_F (PlayerTest, FadesTheInputInAfterAFadeOut)
{
    struct Step
    {
        bool request;
        bool fadedOut;
        bool fadesIn;
    };
    // Request set: no fade-in while the output processing fades out; request cleared while
    // still faded out: the next input fades in.
    const Step steps[] = { { true, false, false }, { true, true, false }, { false, true, true }, { false, false, false } };
    for (const auto& s : steps)
    {
        auto* mono = MakeMono (input);
        // Written anew for every step, so that the first and last sample show the gain of this
        // step alone and nothing left from an earlier fade.
        std::fill (std::begin (mono->samples), std::end (mono->samples), 1.0f);
        // The recording output does not touch either flag, so the test plays both sides: the one
        // that asks for the fade-out and the one that reports it done.
        player->FadeOutRequest().store (s.request);
        player->FadedOut().store (s.fadedOut);
        Run();
        if (s.fadesIn)
        {
            // The gain starts at 0.0001, which is 10 to the power -4, and the exponent climbs by 4
            // / 128 per sample. The last sample, number 127, is thus one step short of full level:
            // 10 to the power -4 / 128, about 0.93.
            EXPECT_NEAR (output->firstInputSample, 0.0001f, 1e-9f);
            EXPECT_NEAR (output->lastInputSample, std::pow (10.0f, -4.0f / 128.0f), 1e-5f);
        }
        else
        {
            EXPECT_EQ (output->firstInputSample, 1.0f);
        }
    }
}

// Holds a lock on another thread until told to let go.
class LockHolder
{
public:
    // Returns only after the other thread has reported the lock as taken, so a test can rely on it
    // being busy from the next line on. A second thread is needed because juce::CriticalSection is
    // re-entrant: a lock held by the test's own thread would not keep that thread out.
    explicit LockHolder (juce::CriticalSection& lock)
        : thread ([this, &lock] {
              const juce::ScopedLock held (lock);
              std::unique_lock<std::mutex> guard (mutex);
              taken = true;
              changed.notify_all();
              changed.wait (guard, [this] { return release; });
          })
    {
        std::unique_lock<std::mutex> guard (mutex);
        changed.wait (guard, [this] { return taken; });
    }

    // Sets the flag under the mutex so that the waiting thread cannot miss the wake-up, then
    // joins. When the destructor returns, the lock is free again.
    ~LockHolder()
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            release = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool taken = false;
    bool release = false;
    // Has to stay the last member: members are initialised in declaration order, and the thread
    // starts at once and uses the mutex, the condition and both flags.
    std::thread thread;
};

TEST_F (PlayerTest, HandsParametersOffThroughPendingToLive)
{
    auto& stored = player->GetStoredBank();
    stored[5][2].levelA = 0.7f;
    Run();
    EXPECT_EQ (player->GetLiveBank()[5][2].levelA, 0.0f) << "stored edits wait for ApplyStoredParameters";

    player->ApplyStoredParameters();
    EXPECT_EQ (player->GetPendingBank()[5][2].levelA, 0.7f);
    {
        // Held to the end of this scope. A block meeting the busy lock goes on with the old live
        // values and leaves the published count where it was, and a direct publish reports false.
        LockHolder busy (player->GetParameterLock());
        const int published = player->GetPublishedBlockCount();
        Run();
        EXPECT_EQ (player->GetLiveBank()[5][2].levelA, 0.0f) << "a busy lock keeps the old values";
        EXPECT_EQ (player->GetPublishedBlockCount(), published);
        EXPECT_FALSE (player->PublishParameterBlocks());
    }
    // The pending values were not lost: the first block after the lock is free takes them over
    // without another ApplyStoredParameters.
    Run();
    EXPECT_EQ (player->GetLiveBank()[5][2].levelA, 0.7f);
    EXPECT_EQ (player->GetPublishedBlockCount(), player->GetProcessedBlockCount());

    // Without a new pending bank the live bank is not copied again, but the counter moves.
    player->GetLiveBank()[5][2].levelA = 0.1f;
    Run();
    EXPECT_EQ (player->GetLiveBank()[5][2].levelA, 0.1f);
    EXPECT_EQ (player->GetPublishedBlockCount(), player->GetProcessedBlockCount());
}

TEST_F (PlayerTest, PublishedBankPointsOnlyIntoItself)
{
    // A link between parameter nodes, inputs beyond node 23 and in slots beyond 35.
    auto& stored = player->GetStoredBank();
    // The four pointers set here cover a link from one block into another, two inputs within block
    // 3, one of them on a node not reached directly from a low node number, and an input in a high
    // block. Each has to be moved to the copy's own nodes when the bank is copied.
    stored[5][2].type = ModulationNode::Link;
    stored[5][2].linkTarget = &stored[32][7];
    stored[3][1].inputs[0] = &stored[3][40];
    stored[3][40].inputs[2] = &stored[3][41];
    stored[70][0].inputs[1] = &stored[70][99];
    stored[70][99].levelA = 0.9f;

    player->ApplyStoredParameters();
    Run();

    const auto& pending = player->GetPendingBank();
    auto& live = player->GetLiveBank();
    // Counted so that the test cannot pass by the copy dropping pointers; exactly the four set
    // above must arrive.
    int pointers = 0;
    for (int s = 0; s < ParameterBank::kBlockCount; ++s)
        for (int i = 0; i < ParameterBlock::kNodeCount; ++i)
        {
            const auto& n = live[s][i];
            const ModulationNode* const targets[] = { n.linkTarget, n.inputs[0], n.inputs[1], n.inputs[2], n.inputs[3] };
            for (const ModulationNode* p : targets)
            {
                if (p == nullptr)
                    continue;
                ++pointers;
                EXPECT_TRUE (live.Holds (p)) << s << "/" << i;
                EXPECT_FALSE (stored.Holds (p) || pending.Holds (p)) << s << "/" << i;
            }
        }
    EXPECT_EQ (pointers, 4);
    // Lying inside the live bank is not enough: the pointer must also reach the same block and
    // node as in the stored bank.
    EXPECT_EQ (live[70][0].inputs[1], &live[70][99]);
    // The pending bank is a full copy with pointers of its own, so it must not lead back into the
    // stored bank either.
    EXPECT_EQ (player->GetPendingBank()[3][40].inputs[2], &player->GetPendingBank()[3][41]);
}

TEST_F (PlayerTest, SteadyStateProcessingAllocatesNothing)
{
    const auto six = TrackerFrame ({ { 1001, 40 }, { 1002, 45 }, { 1003, 50 }, { 1004, 55 }, { 1005, 59 }, { 1006, 64 } });
    // The runs below use 3 + 10 = 13 of these 20 frames, so the script cannot run out and empty
    // the note list midway.
    tracker->frames.assign (20, six);
    const ControllerPair pairs[] = { { 1, 64 }, { 7, 100 } };
    // These blocks run before counting starts, so that storage which grows on first use is already
    // in place.
    for (int i = 0; i < 3; ++i)
        Run (44100, -1, pairs);
    // Leaves a new pending bank waiting, so the first counted block also has to copy the
    // parameters without allocating.
    player->ApplyStoredParameters();

    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        Run (44100, 3, pairs);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (player->GetNoteFrame().voiceCount, 6);
}


class MessageRecorder : public DedoridEngineObserver
{
public:
    void OnEngineMessage (int level, const juce::String& text) override { messages.add (text); }
    juce::StringArray messages;
};

class OrderedRelease : public TestProcessor
{
public:
    OrderedRelease (int n, std::vector<int>& order) : slot (n), releases (order) {}
    void Release() override { releases.push_back (slot); }
    int slot;
    // Refers to the test's own vector, which must therefore outlive the processor, since Release
    // writes to it during the player's destruction.
    std::vector<int>& releases;
};

TEST (DedoridPlayer, DestructionAnnouncesItselfAndReleasesSlotsFromTheTop)
{
    DedoridEngine engine (nullptr);
    MessageRecorder recorder;
    engine.AddObserver (&recorder);
    // Declared outside the inner scope because the slots are released when the player dies at the
    // end of that scope, while the recorder is still registered.
    std::vector<int> order;
    {
        auto player = std::make_unique<DedoridPlayer> (nullptr, &engine, 0);
        // Placed in rising order, so the expected 99, 50, 2 shows release going down by slot
        // number.
        for (int n : { 2, 50, 99 })
            player->GetSlot (n).SetProcessor (std::make_shared<OrderedRelease> (n, order));
    }
    engine.RemoveObserver (&recorder);
    EXPECT_TRUE (recorder.messages.contains ("Destroying Plugin Managers"));
    EXPECT_EQ (order, (std::vector<int> { 99, 50, 2 }));
}

// The audio thread never prepares a module or gives the output processing its rate (either can
// allocate, start threads or take locks): what is placed before the engine runs is prepared by
// the host's prepare, what is placed while it runs by the placing thread, and a block that finds
// something unprepared runs without it.
TEST (DedoridPlayer, ModulesAndOutputAreReadiedOffTheAudioThread)
{
    DedoridEngine engine (nullptr);
    auto player = std::make_shared<DedoridPlayer> (nullptr, &engine, 0);
    // Puts the player in the engine's list, which is how the host's prepare below reaches its
    // modules.
    engine.AddPlayer (player);
    auto early = std::make_shared<CountingProcessor>();
    player->GetSlot (DedoridPlayer::kTrackerSlot).SetProcessor (early);
    auto recording = std::make_unique<RecordingOutput>();
    auto* output = recording.get();
    player->SetOutputProcessing (std::move (recording));
    player->SetPreparedFlag (true);

    DedoridAudioBlock input (128);
    input.MakeMono();
    StereoBuffer result;
    result.sampleCount = 128;
    // Each block runs on a thread of its own, so a module prepared from within a block would
    // record an id other than the test's. The join lets the test read the records without a race.
    const auto block = [&] {
        std::thread audio ([&] { player->Process (input, result, -1, {}, nullptr, 0, 48000); });
        audio.join();
    };

    block(); // the engine has no rate yet: nothing was readied, nothing runs
    EXPECT_TRUE (early->prepares.empty());
    EXPECT_EQ (early->audioBlocks, 0);
    EXPECT_TRUE (output->rates.empty());
    EXPECT_EQ (output->processed, 0);

    engine.Prepare (48000); // the host's prepare, on this thread
    ASSERT_EQ (early->prepares, (std::vector<std::pair<int, int>> { { 48000, 128 } }));
    EXPECT_EQ (early->preparedOn, std::this_thread::get_id());
    EXPECT_EQ (output->rates, (std::vector<double> { 48000.0 }));
    block();
    EXPECT_EQ (early->audioBlocks, 1);
    EXPECT_EQ (output->processed, 1);

    // Placed while the engine runs: readied by the placing thread before any block sees it.
    auto late = std::make_shared<CountingProcessor>();
    player->GetSlot (DedoridPlayer::kTrackerSlot).SetProcessor (late);
    EXPECT_EQ (late->prepares.size(), 1u);
    EXPECT_EQ (late->preparedOn, std::this_thread::get_id());
    auto second = std::make_unique<RecordingOutput>();
    auto* secondOutput = second.get();
    player->SetOutputProcessing (std::move (second));
    // The rate is set once, during placing, and is the engine's current 48000.
    EXPECT_EQ (secondOutput->rates, (std::vector<double> { 48000.0 }));
    block();
    EXPECT_EQ (late->prepares.size(), 1u) << "prepared once";
    EXPECT_EQ (secondOutput->processed, 1);

    // Missed by the host's prepare (placed in the window just before it): the engine's tick
    // readies what it finds unready. A player outside the engine's list stands for that here.
    DedoridEngine other (nullptr);
    // Knows its engine but is not added to it, so the engine's prepare passes it by and leaves
    // both the module and the output unready.
    auto unlisted = std::make_shared<DedoridPlayer> (nullptr, &other, 0);
    auto missed = std::make_shared<CountingProcessor>();
    unlisted->GetSlot (5).SetProcessor (missed);
    auto missedOutput = std::make_unique<RecordingOutput>();
    auto* missedRecording = missedOutput.get();
    unlisted->SetOutputProcessing (std::move (missedOutput));
    other.Prepare (44100);
    EXPECT_TRUE (missed->prepares.empty());
    EXPECT_TRUE (missedRecording->rates.empty());
    // Called by hand here. It takes the rate from the engine, 44100, and a second call finds
    // nothing left to ready.
    unlisted->PrepareWaiting();
    EXPECT_EQ (missed->prepares, (std::vector<std::pair<int, int>> { { 44100, 128 } }));
    EXPECT_EQ (missedRecording->rates, (std::vector<double> { 44100.0 }));
    unlisted->PrepareWaiting();
    EXPECT_EQ (missedRecording->rates.size(), 1u) << "rated once";
    engine.StopModules();
}

TEST (DedoridPlayer, StringNotesAndSlotSettings)
{
    // Built without an engine: string notes and slot settings can be used without one.
    auto player = std::make_unique<DedoridPlayer> (nullptr, nullptr, 0);
    const int defaults[] = { 40, 45, 50, 55, 59, 64 };
    for (int s = 0; s < 6; ++s)
        EXPECT_EQ (player->GetStringNote (s), defaults[s]);
    player->SetStringNote (2, 90);
    // 90 is above what the setter stores, so it is held at 87 instead of being refused.
    EXPECT_EQ (player->GetStringNote (2), 87);
    EXPECT_EQ (player->SlotSetting (99, 99), 7);
    EXPECT_EQ (player->FindSlotRecord (0), nullptr) << "free records have id 0 but are never found";
}
TEST (DedoridPlayer, HostBlocksReachPlayerZeroAtEveryHostRate)
{
    // The controller builds player 0 into the engine; host rates above 48 kHz run the engine
    // at half rate, so every rate below reaches the player and is accepted there. Without an
    // output processing the output stays silent.
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        // Has to come before createPluginFilter, because the processor picks up the wrapper type
        // while it is being constructed.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        std::unique_ptr<juce::AudioProcessor> host (createPluginFilter());
        auto& processor = static_cast<Tv2AudioProcessor&> (*host);
        DedoridPlayer* player = processor.GetController().GetPlayer();
        ASSERT_NE (player, nullptr);
        auto tracker = std::make_shared<CountingProcessor>();
        // Placed before prepareToPlay, so that a single prepare at the engine's rate is expected,
        // not one at the host's.
        player->GetSlot (DedoridPlayer::kTrackerSlot).SetProcessor (tracker);

        processor.prepareToPlay (rate, 512);
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        float peak = 0.0f;
        for (int b = 0; b < 8; ++b)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < 512; ++i)
                    buffer.setSample (ch, i, 0.5f * std::sin (0.05f * static_cast<float> (b * 512 + i)));
            processor.processBlock (buffer, midi);
            peak = std::max (peak, buffer.getMagnitude (0, 512));
        }
        processor.releaseResources();

        // 8 * 512 = 4096 host samples make 32 engine blocks of 128 at 44.1 and 48 kHz. At 88.2 and
        // 96 kHz half the samples remain, which makes 16. The check below allows two blocks fewer.
        const int engineBlocks = static_cast<int> (8 * 512 / (rate > 48000.0 ? 2 : 1)) / 128;
        EXPECT_GE (tracker->audioBlocks, engineBlocks - 2);
        EXPECT_EQ (player->GetProcessedBlockCount(), tracker->audioBlocks) << "no block was refused";
        ASSERT_EQ (tracker->prepares.size(), 1u);
        // 88200 has to arrive as 44100 and 96000 as 48000, both within the rates the player
        // accepts.
        EXPECT_EQ (tracker->prepares[0].first, rate > 48000.0 ? static_cast<int> (rate / 2) : static_cast<int> (rate));
        // The buffer went in with a sine of amplitude 0.5, so a peak of zero also shows that the
        // input is not passed through.
        EXPECT_EQ (peak, 0.0f);
    }
}
} // namespace dedorid_player_tests
