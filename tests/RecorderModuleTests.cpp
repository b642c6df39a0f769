// The recorder: modes and labels, the silent lead-in, the sample limit, looping playback, the
// level display, saving through the chooser's answer (written on the writer thread, read back
// with JUCE) with its failures, and what recording costs on the audio thread.
#include "modules/sampler/RecorderBackingMediaModule.h"

#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/ConvolutionModuleFixture.h"
#include "tests/MediaFixtures.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

namespace recorder_module_tests
{
using namespace tonvexa::test;

// Drives the recorder by hand on the test's own thread: Set changes a parameter, Block pushes
// audio through ProcessAudio, and Frame draws once through Render, so a test decides the exact
// order of audio blocks and frames.
struct RecorderFixture : ConvolutionModuleFixture
{
    std::unique_ptr<RecorderBackingMediaModule> recorder;
    TestRenderLoop loop;
    Sprite panel = Sprite::FromSize (400, 300);

    explicit RecorderFixture (int rate = 48000) : ConvolutionModuleFixture (rate)
    {
        recorder = std::make_unique<RecorderBackingMediaModule> (slotApi, engine->GetAudioFormatManager(), LoadData {});
        recorder->Prepare (0, rate, 128);
        auto& t = engine->GetTransport();
        t.playing.store (1);
    }

    // The tests below use parameter 0 to switch playback and parameter 1 to switch recording. With
    // both on, recording wins, so setting 1 back to 0 is enough to start playback.
    void Set (int parameter, float value)
    {
        slotApi.SetParameterValue (0, parameter, value);
        PublishLive();
    }

    // One block of `n` samples of `value` on both sides; answers the left output.
    std::vector<float> Block (float value, int n = 128)
    {
        Fill (std::vector<float> ((size_t) n, value), std::vector<float> ((size_t) n, value));
        recorder->ProcessAudio (&block, nullptr);
        // ProcessAudio works in place, so the output is read from the block that was just filled.
        // The samples are copied out because the next call refills it.
        const auto* stereo = block.MakeStereo();
        return std::vector<float> (stereo->left, stereo->left + n);
    }

    void Frame (const MouseState& mouse = {})
    {
        slotApi.ResetDrawList();
        recorder->Render (panel, mouse, loop);
    }

    // Clicks the middle of the sprite for a single frame; the next plain Frame() uses a fresh
    // MouseState, so the click does not repeat.
    void ClickAt (const Sprite& where)
    {
        MouseState mouse;
        mouse.x = (int) (where.x + where.w / 2);
        mouse.y = (int) (where.y + where.h / 2);
        mouse.clicked = 1;
        Frame (mouse);
    }
};

TEST (Recorder, ModesAndLabels)
{
    RecorderFixture f;
    EXPECT_EQ (f.recorder->GetMode(), RecorderBackingMediaModule::recordChain);
    const char* labels[] = { "Playback", "Record Chain", "Record Any System Audio", "?" };
    // Index 3 lies past the three named modes and must give "?" instead of reading beyond the
    // names.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (RecorderBackingMediaModule::InputSelector::Label (i), labels[i]);
    // A new recorder starts with playback on and recording off.
    EXPECT_FLOAT_EQ (f.Stored (0), 1.0f);
    EXPECT_FLOAT_EQ (f.Stored (1), 0.0f);
}

TEST (Recorder, RecordsFromTheFirstSoundAndLoopsTheRecording)
{
    RecorderFixture f;
    f.Set (1, 1.0f);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (f.Block (0.0f)[0], 0.0f);
    // 5 x 128 = 640 silent samples have gone by, yet none is stored, because recording waits for
    // the first sound.
    EXPECT_EQ (f.recorder->GetRecordedSamples(), 0);
    EXPECT_EQ (f.Block (0.25f)[0], 0.25f); // passes on unchanged
    f.Block (0.0f);                        // silence after the first sound is kept
    EXPECT_EQ (f.recorder->GetRecordedSamples(), 256);

    // A 1000-sample recording: 7 blocks, one silent block, then again.
    f.recorder->RequestClear();
    // 7 x 128 + 104 = 1000, so the last stretch is shorter than a playback block.
    for (int i = 0; i < 8; ++i)
        f.Block (0.5f, i < 7 ? 128 : 104);
    ASSERT_EQ (f.recorder->GetRecordedSamples(), 1000);
    f.Set (1, 0.0f);
    std::vector<float> firsts;
    for (int i = 0; i < 9; ++i)
        firsts.push_back (f.Block (0.9f)[0]);
    // Seven full blocks use 896 samples. The 104 left cannot fill another, so the eighth block
    // opens with silence and the ninth starts the recording again. The 0.9 input does not show
    // through.
    const std::vector<float> expected = { 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f };
    EXPECT_EQ (firsts, expected);
    // Playback off: the chain passes.
    f.Set (0, 0.0f);
    EXPECT_EQ (f.Block (0.9f)[0], 0.9f);
}

TEST (Recorder, AWholeNumberOfBlocksLoopsEveryBlockInOrder)
{
    RecorderFixture f;
    f.Set (1, 1.0f);
    for (float value : { 0.1f, 0.2f, 0.3f })
        f.Block (value);
    ASSERT_EQ (f.recorder->GetRecordedSamples(), 3 * 128);
    f.Set (1, 0.0f);
    // Sample 127 is the last of its block, so a block filled partway would show. The three
    // different values reveal the order, and the silent block comes even though 384 samples divide
    // evenly.
    std::vector<float> firsts;
    for (int i = 0; i < 8; ++i)
        firsts.push_back (f.Block (0.9f)[127]);
    const std::vector<float> expected = { 0.1f, 0.2f, 0.3f, 0.0f, 0.1f, 0.2f, 0.3f, 0.0f };
    EXPECT_EQ (firsts, expected);
}

TEST (Recorder, StopsTakingSamplesAtTheLimit)
{
    RecorderFixture f;
    f.Set (1, 1.0f);
    // Ten blocks more than fit, so the limit is certainly reached.
    const int blocks = RecorderBackingMediaModule::kMaxSamples / 128 + 10;
    for (int i = 0; i < blocks; ++i)
        f.Block (0.1f);
    const int size = f.recorder->GetRecordedSamples();
    // The count stays strictly below the limit but within one block of it. In whole blocks, a
    // limit of 1024 would stop at 896, since an eighth block would land exactly on 1024.
    EXPECT_LT (size, RecorderBackingMediaModule::kMaxSamples);
    EXPECT_GE (size + 128, RecorderBackingMediaModule::kMaxSamples);
    EXPECT_EQ (f.recorder->GetRecordedSeconds(), size / 48000);
}

TEST (Recorder, LevelsAreTenTimesTheWindowsRms)
{
    std::vector<float> square (40000);
    // The wave flips sign every 50 samples, but its square is 1 everywhere, so a window's RMS is 1
    // wherever it lies and its level is 10.
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    float levels[256];
    RecorderBackingMediaModule::LevelsAround (square.data(), (int) square.size(), 40000, levels);
    for (float level : levels)
        EXPECT_NEAR (level, 10.0f, 1e-4);
    // Before the start counts as silence.
    RecorderBackingMediaModule::LevelsAround (square.data(), (int) square.size(), 128, levels);
    // At position 128 the oldest window falls wholly before sample 0, while the newest is still
    // full of signal.
    EXPECT_EQ (levels[0], 0.0f);
    EXPECT_NEAR (levels[255], 10.0f, 1e-4);
}

TEST (Recorder, SystemSoundModeSilencesAndRecordsNothing)
{
    RecorderFixture f;
    f.recorder->SetMode (RecorderBackingMediaModule::recordSystem);
    f.Set (1, 1.0f);
    EXPECT_EQ (f.Block (0.5f)[0], 0.0f);
    EXPECT_EQ (f.recorder->GetRecordedSamples(), 0);
    f.Frame();
    EXPECT_EQ (f.slotApi.GetHintText(), "Recording system sound is not available on this system.");
}

TEST (Recorder, SavesAWavAndPlaysIt)
{
    struct Case
    {
        const char* name;
        int samples;
        bool goodFolder;
        const char* message; // empty: saved
    };
    // 48000 and 9984 are 375 and 78 whole blocks, so the loop below records exactly these counts.
    const Case cases[] = {
        { "a second of sound", 48000, true, "" },
        { "too short", 9984, true, "Recording too short" },
        { "a folder that does not exist", 48000, false, "Could not write file: " },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RecorderFixture f;
        f.Set (1, 1.0f);
        for (int i = 0; i * 128 < c.samples; ++i)
        {
            // The sides differ, unlike in Block, so swapped or mixed channels would show when the
            // file is read back.
            f.Fill (std::vector<float> (128, 0.25f), std::vector<float> (128, -0.5f));
            f.recorder->ProcessAudio (&f.block, nullptr);
        }
        f.Set (1, 0.0f);
        f.recorder->ObserveFrame (nullptr);
        const auto folder = freshFolder ("recordings-test");
        const auto target = c.goodFolder ? folder.getChildFile ("take") : folder.getChildFile ("none/take");
        f.slotApi.StoreString ("recordings", "");
        if (c.samples >= 48000)
        {
            // The save button shows once a second is recorded.
            f.ClickAt (f.panel.SliceY (0.55f, 0.11f));
            EXPECT_EQ (f.slotApi.LookupString ("recordings"), "");
            // The test plays the chooser's part: the click leaves the answer empty, the path is
            // stored here, and the next frame picks it up and starts the save.
            f.slotApi.StoreString ("recordings", target.getFullPathName().toStdString());
            f.Frame();
        }
        else
            ASSERT_TRUE (f.recorder->StartSave (target.getFullPathName().toStdString()));
        // The write must end before its result can be checked. Any earlier notification is
        // dropped, so the note read below comes from the following frame.
        f.recorder->WaitForSave();
        (void) f.api->TakeNotification();
        f.Frame();
        const std::string note = f.api->TakeNotification();
        if (*c.message != 0)
        {
            // Matched as a prefix, since more text may follow the message.
            EXPECT_EQ (note.rfind (c.message, 0), 0u) << note;
            // A failed save keeps the mode and the samples, so the take is not lost.
            EXPECT_EQ (f.recorder->GetMode(), RecorderBackingMediaModule::recordChain);
            EXPECT_EQ (f.recorder->GetRecordedSamples(), (c.samples + 127) / 128 * 128);
            continue;
        }
        EXPECT_EQ (note, "");
        EXPECT_EQ (f.recorder->GetMode(), RecorderBackingMediaModule::playback);
        // The chosen name was "take"; the recorder adds the extension.
        const auto wav = folder.getChildFile ("take.wav");
        EXPECT_EQ (f.recorder->currentFile, wav.getFullPathName().toStdString());
        juce::WavAudioFormat format;
        // The released stream passes to JUCE, and true makes it delete the stream if opening
        // fails.
        std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (wav.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->bitsPerSample, 16u);
        EXPECT_EQ (reader->sampleRate, 48000.0);
        EXPECT_EQ (reader->lengthInSamples, 48000);
        juce::AudioBuffer<float> audio (2, 10);
        // Reads 10 frames from frame 100, so index 5 below is frame 105 of the file.
        reader->read (&audio, 0, 10, 100, true, true);
        EXPECT_NEAR (audio.getSample (0, 5), 0.25f, 1e-3);
        EXPECT_NEAR (audio.getSample (1, 5), -0.5f, 1e-3);
        EXPECT_NEAR (f.recorder->GetLength(), 1.0, 1e-3);
    }
}

TEST (RecorderRealtime, RecordingAndPlaybackAllocateNothing)
{
    RecorderFixture f;
    f.Set (1, 1.0f);
    // Recorded before counting starts; it is the extra one in the 10001 blocks expected below.
    f.Block (0.1f);
    AllocationCounter counter;
    for (int i = 0; i < 20000; ++i)
    {
        // Recording copies the block as it is; playback then overwrites it.
        if (i == 10000)
            f.Set (1, 0.0f);
        // Called directly because Block builds vectors, which would count as allocations.
        f.recorder->ProcessAudio (&f.block, nullptr);
        f.recorder->ObserveFrame (nullptr);
    }
    // Passes 0 to 9999 record and the later ones play, so the count must stop growing at the
    // switch.
    EXPECT_EQ (f.recorder->GetRecordedSamples(), 10001 * 128);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.waits(), 0u);
}
} // namespace recorder_module_tests
