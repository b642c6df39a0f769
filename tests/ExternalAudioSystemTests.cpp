#include "engine/ExternalAudioSystem.h"

#include "engine/AudioSystemFile.h"
#include "engine/DedoridEngine.h"
#include "framework/AudioFileReading.h"
#include "framework/DedoridAudioBlock.h"
#include "tests/DamagedAudioFiles.h"
#include "tests/EngineProbe.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace external_audio_system_tests
{
// Writes a 16-bit WAV of `seconds` at 44100 Hz: left = a sine at 441 Hz of level 0.5,
// right = 0.25 constant (or mono: only the sine).
juce::File WriteWav (const juce::String& name, int channels, double seconds)
{
    const auto file = tonvexa::test::dataFolder().getChildFile (name);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), 44100.0, (unsigned) channels, 16, {}, 0));
    const int n = (int) (seconds * 44100);
    juce::AudioBuffer<float> buffer (channels, n);
    for (int i = 0; i < n; ++i)
    {
        buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 441.0 * i / 44100.0));
        if (channels > 1)
            buffer.setSample (1, i, 0.25f);
    }
    writer->writeFromAudioSampleBuffer (buffer, 0, n);
    return file;
}

class BridgeFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        engine.AddPlayer (probe);
        engine.SetExternalAudioSystem (&bridge);
        output.sampleCount = 128;
    }

    void Run (int channels, int blocks = 1)
    {
        juce::AudioBuffer<float> input (channels, 128);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 128; ++i)
                input.setSample (c, i, (float) (c + 1) * 0.01f);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            bridge.ProcessBlock (input, output, midi, nullptr);
        }
    }

    // The bridge outlives the engine, whose shutdown removes the bridge's test input.
    ExternalAudioSystem bridge { &engine, "Tonvexa" };
    DedoridEngine engine { nullptr };
    std::shared_ptr<tonvexa::test::ProbePlayer> probe = std::make_shared<tonvexa::test::ProbePlayer>();
    StereoBuffer output;
};
} // namespace external_audio_system_tests

using external_audio_system_tests::BridgeFixture;

TEST_F (BridgeFixture, PassesControlChangesAndTheLastProgramChange)
{
    bridge.Prepare (44100);
    juce::AudioBuffer<float> input (1, 128);
    input.clear();
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 3);
    midi.addEvent (juce::MidiMessage::programChange (1, 4), 5);
    midi.addEvent (juce::MidiMessage::controllerEvent (2, 64, 127), 9);
    midi.addEvent (juce::MidiMessage::programChange (1, 11), 20);
    bridge.ProcessBlock (input, output, midi, nullptr);

    ASSERT_EQ (probe->calls, 1);
    ASSERT_EQ (probe->lastControllerCount, 2);
    EXPECT_EQ (probe->recordedControllers[0], ControllerPair (7, 100));
    EXPECT_EQ (probe->recordedControllers[1], ControllerPair (64, 127));
    EXPECT_EQ (probe->lastProgramChange, 11);
    EXPECT_EQ (probe->lastFormat, (int) DedoridAudioBlock::Mono);
    EXPECT_TRUE (midi.isEmpty());

    juce::MidiBuffer none;
    bridge.ProcessBlock (input, output, none, nullptr);
    EXPECT_EQ (probe->lastProgramChange, -1);
    EXPECT_EQ (probe->lastControllerCount, 0);
}

TEST_F (BridgeFixture, RefusedBlockIsSilentAndKeepsTheMidi)
{
    juce::AudioBuffer<float> input (1, 128);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
    output.left[0] = 1.0f;
    bridge.ProcessBlock (input, output, midi, nullptr); // rate 0
    EXPECT_EQ (output.left[0], 0.0f);
    EXPECT_EQ (probe->calls, 0);
    EXPECT_EQ (engine.GetTransport().blockCounter.load(), -1);
    EXPECT_FALSE (midi.isEmpty());

    bridge.Prepare (44100);
    juce::AudioBuffer<float> tooLong (1, 257);
    bridge.ProcessBlock (tooLong, output, midi, nullptr);
    juce::AudioBuffer<float> noChannels (0, 128);
    bridge.ProcessBlock (noChannels, output, midi, nullptr);
    EXPECT_EQ (probe->calls, 0);
}

TEST_F (BridgeFixture, ChannelCountsChooseTheBlockFormat)
{
    struct Case
    {
        int channels;
        int format;
    };
    const Case cases[] = { { 1, DedoridAudioBlock::Mono },       { 2, DedoridAudioBlock::Stereo },
                           { 3, DedoridAudioBlock::None },       { 4, DedoridAudioBlock::None },
                           { 5, DedoridAudioBlock::None },       { 6, DedoridAudioBlock::EightChannel },
                           { 8, DedoridAudioBlock::EightChannel }, { 10, DedoridAudioBlock::EightChannel } };
    bridge.Prepare (44100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.channels);
        Run (c.channels);
        EXPECT_EQ (probe->lastFormat, c.format);
    }

    // Six channels: channels 0..5 carry the input, 6 and 7 stay silent, gains are 1.
    Run (6);
    const auto& eight = probe->lastEight;
    EXPECT_FLOAT_EQ (eight.pairs[0].first[10], 0.01f);
    EXPECT_FLOAT_EQ (eight.pairs[0].second[10], 0.02f);
    EXPECT_FLOAT_EQ (eight.pairs[2].second[10], 0.06f);
    EXPECT_EQ (eight.pairs[3].first[10], 0.0f);
    EXPECT_EQ (eight.pairs[3].second[10], 0.0f);
    for (float gain : eight.stringGain)
        EXPECT_EQ (gain, 1.0f);
}

TEST_F (BridgeFixture, PrepareAndReleaseDriveTheEngine)
{
    bridge.Prepare (44100);
    EXPECT_EQ (engine.GetTransport().blockCounter.load(), 0);
    bridge.Prepare (48000); // suspends, then prepares again
    EXPECT_EQ (probe->suspends, 1);
    EXPECT_EQ (probe->preparedRate, 48000);
    bridge.Release();
    EXPECT_EQ (probe->suspends, 2);
    EXPECT_EQ (bridge.GetRate(), 0);
    bridge.Release(); // not prepared: nothing to suspend
    EXPECT_EQ (probe->suspends, 2);
}

TEST_F (BridgeFixture, TestInputPlaysItsRegions)
{
    using namespace external_audio_system_tests;
    const auto wav = WriteWav ("take1.wav", 1, 2.0);
    wav.withFileExtension (".sfz").replaceWithText ("<group> lokey=1\n"
                                                    "<region> sample=take1.wav offset=0 end=44100 pitch_keycenter=40\n"
                                                    "<region> sample=\"take 1.wav\" offset=44100\tend=88200 pitch_keycenter=45\n");
    bridge.Prepare (44100);
    ASSERT_TRUE (bridge.SetInputFile (wav.getFullPathName()));

    Run (1);
    EXPECT_EQ (engine.GetLastTestPosition(), 128);
    EXPECT_EQ (engine.GetLastTestRegion(), 40);
    EXPECT_EQ (engine.GetLastTestLength(), 88200);
    EXPECT_EQ (engine.GetTransport().blockIndex.load(), 1);

    Run (1, 343); // position 44032
    EXPECT_EQ (engine.GetLastTestRegion(), 40);
    Run (1); // position 44160: the first block that reaches 44100
    EXPECT_EQ (engine.GetLastTestPosition(), 44160);
    EXPECT_EQ (engine.GetLastTestRegion(), 45);
    Run (1, 344); // position 88192
    EXPECT_EQ (engine.GetLastTestRegion(), 45);
    Run (1); // position 88320
    EXPECT_EQ (engine.GetLastTestRegion(), -1);

    const auto file = bridge.GetInputFile();
    ASSERT_NE (file, nullptr);
    ASSERT_EQ (file->GetRegionRecords().size(), 2u);
    EXPECT_EQ (file->GetRegionRecords()[1].sample, "\"take 1.wav\"");

    // Stopping the engine's own transport removes the test input.
    engine.Stop();
    EXPECT_EQ (bridge.GetInputFile(), nullptr);
    EXPECT_FALSE (bridge.SetInputFile ({}));
}

TEST_F (BridgeFixture, StereoTestFileArrivesAsTheMonoMix)
{
    using namespace external_audio_system_tests;
    const auto wav = WriteWav ("stereo.wav", 2, 0.5);
    bridge.Prepare (44100);
    ASSERT_TRUE (bridge.SetInputFile (wav.getFullPathName()));
    Run (2);
    EXPECT_EQ (probe->lastFormat, (int) DedoridAudioBlock::Mono);
    // Sample 25 of the sine is 0.5 * sin(pi/2) = 0.5; with the right side 0.25 the mix is 0.375.
    EXPECT_NEAR (probe->lastMono.samples[25], 0.375f, 1e-3f);
    EXPECT_NEAR (probe->lastMono.samples[0], 0.125f, 1e-3f);
    EXPECT_EQ (engine.GetLastTestRegion(), -1); // no region file
}

TEST_F (BridgeFixture, UnreadableTestFilePlaysSilence)
{
    const auto notWav = tonvexa::test::dataFolder().getChildFile ("notes.wav");
    notWav.replaceWithText ("not audio");
    notWav.withFileExtension (".sfz").replaceWithText ("<region> offset=0 end=1000 pitch_keycenter=50");
    bridge.Prepare (44100);
    EXPECT_FALSE (bridge.SetInputFile (notWav.getFullPathName()));
    Run (1);
    EXPECT_EQ (probe->lastMono.samples[5], 0.0f);
    EXPECT_EQ (engine.GetLastTestRegion(), 50);
    EXPECT_EQ (engine.GetLastTestLength(), 0);
    EXPECT_TRUE (bridge.SetInputFile ({}));
}

// The input file is opened through the checked opener, with the engine's formats and as WAV
// alone: a header claiming more channels, chunks or data than the file holds is refused before
// a reader sizes anything by it (no reader then, so the file plays silence), and the reason
// names the file.
TEST (AudioSystemFile, WavFilesThatClaimMoreThanTheyHoldAreRefused)
{
    const auto folder = tonvexa::test::dataFolder().getChildFile ("lying-wavs");
    ASSERT_TRUE (folder.createDirectory());
    const auto files = tonvexa::test::writeWavReproducers (folder);
    ASSERT_EQ (files.size(), 5u);
    juce::AudioFormatManager formats;
    RegisterAudioFileFormats (formats);
    for (auto* registry : { &formats, (juce::AudioFormatManager*) nullptr })
        for (const auto& file : files)
        {
            SCOPED_TRACE (file.getFileName() + (registry != nullptr ? " (engine's formats)" : " (WAV alone)"));
            const AudioSystemFile input (file.getFullPathName(), 44100.0, registry);
            ASSERT_FALSE (input.HasSource());
            EXPECT_EQ (input.GetOpenError(), "File is damaged: " + file.getFileName().toStdString());
            EXPECT_EQ (input.GetTotalLength(), 0);
        }

    // A whole file opens either way, whatever its extension without the formats; a file of no
    // frames, a text file and a missing file have no source, and say why.
    const auto wav = external_audio_system_tests::WriteWav ("whole.wav", 1, 0.1);
    const auto renamed = folder.getChildFile ("whole.take");
    ASSERT_TRUE (wav.copyFileTo (renamed));
    for (const auto& [path, registry] : { std::pair { wav, &formats }, std::pair { wav, (juce::AudioFormatManager*) nullptr },
                                          std::pair { renamed, (juce::AudioFormatManager*) nullptr } })
    {
        const AudioSystemFile input (path.getFullPathName(), 44100.0, registry);
        EXPECT_TRUE (input.HasSource()) << path.getFileName();
        EXPECT_EQ (input.GetOpenError(), "");
        EXPECT_EQ (input.GetTotalLength(), 4410);
    }
    // A WAV of no frames has nothing to loop over.
    const auto empty = tonvexa::test::writeLyingWav (folder.getChildFile ("empty.wav"), 1, 8, 44100, 0, 0);
    for (auto* registry : { &formats, (juce::AudioFormatManager*) nullptr })
    {
        const AudioSystemFile input (empty.getFullPathName(), 44100.0, registry);
        EXPECT_FALSE (input.HasSource());
        EXPECT_EQ (input.GetOpenError(), "File holds no sound: empty.wav");
    }
    const auto text = folder.getChildFile ("text.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    EXPECT_EQ (AudioSystemFile (text.getFullPathName(), 44100.0, &formats).GetOpenError(), "Not a readable sound file: text.wav");
    EXPECT_EQ (AudioSystemFile (folder.getChildFile ("none.wav").getFullPathName(), 44100.0, &formats).GetOpenError(),
               "No such file: " + folder.getChildFile ("none.wav").getFullPathName().toStdString());
}

TEST (AudioSystemFile, RegionTextEdgeCases)
{
    std::vector<AudioSystemFile::Region> regions;
    std::vector<AudioSystemFile::RegionRecord> records;
    AudioSystemFile::ParseRegions ("offset=5 default_path=x/ <region> offset=10x end=-3 pitch_keycenter=abc bogus=1\n"
                                   "<group> <region> end=20 lokey=4 hikey=9 loop_start=1 loop_end=2",
                                   regions, records);
    ASSERT_EQ (regions.size(), 2u);
    EXPECT_EQ (regions[0].start, 10);
    EXPECT_EQ (regions[0].end, -3);
    EXPECT_EQ (regions[0].note, 0);
    EXPECT_EQ (regions[1].end, 20);
    ASSERT_EQ (records.size(), 1u); // "<group>" empties the records
    EXPECT_EQ (records[0].lokey, 4);
    EXPECT_EQ (records[0].loopEnd, 2);
}

TEST (DedoridAudioBlockConversions, StereoAndEightChannels)
{
    DedoridAudioBlock block (128);
    auto* eight = block.MakeEightChannel();
    ASSERT_NE (eight, nullptr);
    EXPECT_EQ (block.format, (uint32_t) DedoridAudioBlock::EightChannel);
    EXPECT_EQ (eight->mixLength, 128);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (eight->pairs[k].sampleCount, 128);
        eight->pairs[k].first[7] = 1.0f + k;
        eight->pairs[k].second[7] = 0.5f;
    }
    eight->pairs[0].first[200] = 9.0f; // beyond the block's count: not mixed
    auto* stereo = block.MakeStereo();
    ASSERT_NE (stereo, nullptr);
    EXPECT_EQ (block.format, (uint32_t) DedoridAudioBlock::Stereo);
    EXPECT_FLOAT_EQ (stereo->left[7], 12.0f);
    EXPECT_FLOAT_EQ (stereo->right[7], 12.0f);
    EXPECT_EQ (stereo->left[200], 0.0f);

    // Stereo to eight channels: everything cleared, gains back to 1, switches kept.
    eight->stringGain[3] = 0.2f;
    eight->shiftActive = 1;
    block.MakeEightChannel();
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ (eight->pairs[k].first[7], 0.0f);
    EXPECT_EQ (eight->stringGain[3], 1.0f);
    EXPECT_EQ (eight->shiftActive, 1);

    // A mono block is copied to both sides; a deep block gives silence.
    DedoridAudioBlock mono (128);
    mono.mono = new MonoBuffer();
    mono.mono->samples[3] = 0.7f;
    mono.format = DedoridAudioBlock::Mono;
    EXPECT_FLOAT_EQ (mono.MakeStereo()->right[3], 0.7f);
    mono.format = DedoridAudioBlock::Deep;
    EXPECT_EQ (mono.MakeStereo()->left[3], 0.0f);
}

// The message thread swaps the test input while the audio thread plays blocks: each block
// plays whichever file it took at its start to the end, and the last holder frees it.
// Meant for the ThreadSanitizer build as much as for the normal one.
TEST_F (BridgeFixture, TestInputSwapsWhileBlocksRun)
{
    using namespace external_audio_system_tests;
    const auto wav = WriteWav ("swap.wav", 1, 0.1);
    bridge.Prepare (44100);
    std::atomic<bool> stop { false };
    std::thread audio ([&] {
        juce::AudioBuffer<float> input (1, 128);
        input.clear();
        StereoBuffer out;
        out.sampleCount = 128;
        juce::MidiBuffer midi;
        // At least one block, however quickly the swaps finish.
        do
            bridge.ProcessBlock (input, out, midi, nullptr);
        while (! stop.load());
    });
    for (int i = 0; i < 100; ++i)
    {
        bridge.SetInputFile (wav.getFullPathName());
        bridge.SetInputFile ({});
    }
    stop = true;
    audio.join();
    EXPECT_EQ (bridge.GetInputFile(), nullptr);
    EXPECT_GT (probe->calls, 0);
}

// The audio thread plays the test input from what the reader thread read ahead: across four
// times the read-ahead it makes no allocation, free or blocking call (and reads no file), and
// the samples are the file's. A replaced input is not freed by its replacement but by the
// engine's tick, on the message thread, once no block can play it.
TEST_F (BridgeFixture, TestInputIsReadAheadOffTheAudioThreadAndFreedByTheTick)
{
    using namespace external_audio_system_tests;
    const auto wav = WriteWav ("long.wav", 1, 2.0);
    bridge.Prepare (44100);
    ASSERT_TRUE (bridge.SetInputFile (wav.getFullPathName()));
    const std::weak_ptr<AudioSystemFile> played = bridge.GetInputFile();
    AudioSystemFile* const file = bridge.GetInputFile().get(); // the bridge keeps it

    constexpr int blocks = 4 * AudioSystemFile::kReadAheadFrames / 128;
    tonvexa::counting::Counts counts;
    float worstError = 0.0f;
    std::thread audio ([&] {
        juce::AudioBuffer<float> input (1, 128);
        input.clear();
        juce::MidiBuffer midi;
        tonvexa::counting::ThreadCounter counter;
        for (int b = 0; b < blocks; ++b)
        {
            // A device hands the block over when its time has come; here, once the reader
            // has read it.
            counter.Pause();
            tonvexa::test::WaitUntil ([&] { return file->GetFramesReady() >= 128; });
            counter.Resume();
            bridge.ProcessBlock (input, output, midi, nullptr);
            for (int i = 0; i < 128; ++i)
            {
                const double t = (double) (b * 128 + i) / 44100.0;
                const float expected = 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 441.0 * t);
                worstError = std::max (worstError, std::abs (probe->lastMono.samples[i] - expected));
            }
        }
        counts = counter.Read();
    });
    audio.join();
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    EXPECT_EQ (counts.waits, 0);
    EXPECT_LT (worstError, 1.0e-3f) << "16-bit samples of the sine, in order";
    EXPECT_EQ (file->GetMissedFrames(), 0);

    EXPECT_TRUE (bridge.SetInputFile ({}));
    EXPECT_FALSE (played.expired()) << "retired, not freed by the replacement";
    engine.Tick();
    EXPECT_TRUE (played.expired()) << "freed by the tick";
}
