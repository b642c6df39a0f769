// The harness run end to end as a separate program, on a WAV file made here.
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "framework/DedoridQueue.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ThreadedDedoridModule.h"
#include "modules/audio/amp/NAMModule.h"
#include "tests/BlownTone.h"
#include "tests/ConvolutionModuleFixture.h"
#include "tests/NamModelFiles.h"
#include "tests/BowedString.h"
#include "tests/PluckedString.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/RoadPatch.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"
#include "framework/ForeignCodeSection.h"
#include "tools/harness/ThreadCounter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace harness_tests
{
juce::File WriteSine (const juce::String& name, double rate, int samples)
{
    const auto file = tonvexa::test::dataFolder().getChildFile (name);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (file.createOutputStream().release(), rate, 1, 16, {}, 0));
    juce::AudioBuffer<float> buffer (1, samples);
    for (int i = 0; i < samples; ++i)
        buffer.setSample (0, i, 0.5f * (float) std::sin (2.0 * 3.14159265358979 * 440.0 * i / rate));
    writer->writeFromAudioSampleBuffer (buffer, 0, samples);
    return file;
}

struct Result
{
    int exitCode = -1;
    juce::String output;
};

Result RunHarness (const juce::StringArray& arguments)
{
    juce::StringArray command { tonvexa::test::harnessBinary() };
    command.addArray (arguments);
    juce::ChildProcess process;
    Result result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

// Writes the channels (of one length) as a 24-bit WAV file of the data folder.
juce::File WriteChannels (const juce::String& name, double rate, const std::vector<std::vector<float>>& channels)
{
    const auto file = tonvexa::test::dataFolder().getChildFile (name);
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (file.createOutputStream().release(), rate, (unsigned) channels.size(), 24, {}, 0));
    std::vector<const float*> pointers;
    for (const auto& channel : channels)
        pointers.push_back (channel.data());
    if (writer != nullptr)
        writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size());
    return file;
}

// The test note a tracker kind is made for: a plucked string for the guitar and bass trackers,
// a blown tone for the wind tracker, a bowed string for the bowed-string tracker.
std::vector<float> ToneFor (const std::string& tracker, double rate, double midiNote, double seconds)
{
    const std::vector<tonvexa::test::PluckedNote> notes { { 0.2, midiNote, 0.8, 0.5f } };
    if (tracker == "Aerivo 3")
        return tonvexa::test::RenderBlownTones (notes, rate, seconds);
    if (tracker == "Cordaro 3")
        return tonvexa::test::RenderBowedStrings (notes, rate, seconds);
    return tonvexa::test::RenderPluckedStrings (notes, rate, seconds);
}
} // namespace harness_tests

TEST (Harness, RunsAWavThroughTheProcessorAndWritesTheResult)
{
    using namespace harness_tests;
    const auto input = WriteSine ("harness-in.wav", 44100.0, 44100);
    const auto output = tonvexa::test::dataFolder().getChildFile ("harness-out.wav");
    const auto state = tonvexa::test::dataFolder().getChildFile ("harness-state.bin");
    state.replaceWithText ("com.korvane.tonvexa.patch : Blues");

    const auto result = RunHarness ({ input.getFullPathName(), output.getFullPathName(), "--block", "441", "--state",
                                      state.getFullPathName(), "--settle", "180000" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("processed 44100 samples at 44100 Hz in blocks of 441; 0 MIDI events")) << result.output;

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->sampleRate, 44100.0);
    EXPECT_EQ (reader->lengthInSamples, 44100);

    // The queued load command ran on the message loop before the audio started.
    const auto log = tonvexa::test::dataFolder().getChildFile ("Tonvexa Log VST3.txt").loadFileAsString();
    EXPECT_TRUE (log.contains ("Loading Blues")) << log;
}

TEST (Harness, BadInputEndsWithAClearMessage)
{
    using namespace harness_tests;
    const auto input = WriteSine ("harness-short.wav", 44100.0, 2000);
    const auto notWav = tonvexa::test::dataFolder().getChildFile ("harness-text.wav");
    notWav.replaceWithText ("plain text");
    const auto out = tonvexa::test::dataFolder().getChildFile ("harness-bad-out.wav").getFullPathName();

    struct Case
    {
        juce::StringArray arguments;
        const char* message;
    };
    const Case cases[] = {
        { {}, "missing arguments" },
        { { "/nonexistent/in.wav", out }, "input file not found" },
        { { notWav.getFullPathName(), out }, "not a WAV file" },
        { { input.getFullPathName(), out, "--rate", "500" }, "sample rate out of range" },
        { { input.getFullPathName(), out, "--rate", "fast" }, "--rate: not a number" },
        { { input.getFullPathName(), out, "--block", "0" }, "block size out of range" },
        { { input.getFullPathName(), out, "--block", "4097" }, "block size out of range" },
        { { input.getFullPathName(), out, "--state", "/nonexistent/state" }, "state file not readable" },
        { { input.getFullPathName(), out, "--colour", "red" }, "unknown option" },
        { { "--write-settings", out }, "--write-settings needs --patch" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        const auto result = RunHarness (c.arguments);
        EXPECT_NE (result.exitCode, 0);
        EXPECT_TRUE (result.output.contains (c.message)) << result.output;
    }
}

TEST (Harness, OddBlocksAtDoubleRate)
{
    using namespace harness_tests;
    const auto input = WriteSine ("harness-96k.wav", 96000.0, 20000);
    const auto output = tonvexa::test::dataFolder().getChildFile ("harness-96k-out.wav");
    const auto result = RunHarness ({ input.getFullPathName(), output.getFullPathName(), "--block", "127" });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->sampleRate, 96000.0);
    EXPECT_EQ (reader->lengthInSamples, 20000);
}

// A host rate the road cannot run: the harness prints the processor's notice, and the output
// is silent; at a rate it runs there is no notice.
TEST (Harness, PrintsTheUnsupportedRateNotice)
{
    using namespace harness_tests;
    const auto input = WriteSine ("harness-22k.wav", 22050.0, 22050);
    struct Case
    {
        juce::StringArray rate; // extra arguments
        bool notice;
    };
    const Case cases[] = { { {}, true }, { { "--rate", "192000" }, true }, { { "--rate", "48000" }, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate.joinIntoString (" "));
        const auto output = tonvexa::test::dataFolder().getChildFile ("harness-22k-out.wav");
        juce::StringArray arguments { input.getFullPathName(), output.getFullPathName() };
        arguments.addArray (c.rate);
        const auto result = RunHarness (arguments);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (juce::StringArray::fromLines (result.output).contains ("notice Unsupported sample rate"), c.notice)
            << result.output;

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (output.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        juce::AudioBuffer<float> written ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&written, 0, (int) reader->lengthInSamples, 0, true, true);
        if (c.notice)
        {
            EXPECT_EQ (written.getMagnitude (0, written.getNumSamples()), 0.0f);
        }
    }
}

// Guitar audio to MIDI through the harness: a plucked E4 through "Tonvexa 3" -> "Chain" ->
// "MIDI Output" (direct to the host) comes out as one note-on of key 64.
TEST (Harness, PluckedStringComesOutAsItsNote)
{
    using namespace harness_tests;
    const double rate = 48000.0;
    const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.1, 64.0, 1.0, 0.5f } }, rate, 1.5);
    const auto input = tonvexa::test::dataFolder().getChildFile ("harness-pluck.wav");
    {
        input.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (input.createOutputStream().release(), rate, 1, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        const float* channels[] = { audio.data() };
        writer->writeFromFloatArrays (channels, 1, (int) audio.size());
    }
    const auto patch = tonvexa::test::dataFolder().getChildFile ("harness-pluck.patch");
    patch.replaceWithText ("\"Pluck\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   tracker : Tonvexa 3\n   {\n   }\n"
                           "   host 5 : Chain\n   {\n   }\n   host 11 : MIDI Output\n   {\n"
                           "      device : \"Direct MIDI output\"\n   }\n}\n");
    const auto output = tonvexa::test::dataFolder().getChildFile ("harness-pluck-out.wav");

    const auto result = RunHarness ({ input.getFullPathName(), output.getFullPathName(), "--block", "256", "--patch",
                                      patch.getFullPathName() });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("loaded")) << result.output;

    juce::StringArray noteOns;
    for (const auto& line : juce::StringArray::fromLines (result.output))
        if (line.contains ("Note on"))
            noteOns.add (line);
    ASSERT_EQ (noteOns.size(), 1) << result.output;
    // "midi <position> <status> <key> <velocity> ...": key 0x40 = 64, within 60 ms of the onset.
    const auto fields = juce::StringArray::fromTokens (noteOns[0], " ", "");
    EXPECT_EQ (fields[3], "40") << noteOns[0];
    const auto position = fields[1].getIntValue();
    EXPECT_GE (position, (int) (0.1 * rate));
    EXPECT_LE (position, (int) (0.16 * rate)) << noteOns[0];
}

// A recording as most recorders write it, stereo, goes to the stereo input bus and reaches
// every tracker that reads a mono input (left plus right); a hexaphonic tracker hears nothing
// of it and the harness says so; 3 to 8 channels go to the eight-channel bus.
TEST (Harness, InputBusFollowsTheFilesChannelsAndSilentTrackersAreNamed)
{
    using namespace harness_tests;
    struct Case
    {
        const char* tracker;
        double note;
        int channels;
        const char* input;
        bool notes;
    };
    const Case cases[] = {
        { "Tonvexa 3", 64.0, 2, "input: stereo", true },
        { "Tonvexa 3.1", 64.0, 2, "input: stereo", true },
        { "Quellor 3", 45.0, 2, "input: stereo", true },
        { "Aerivo 3", 67.0, 2, "input: stereo", true },
        { "Cordaro 3", 62.0, 2, "input: stereo", true },
        { "Tonvexa 3 HEX", 64.0, 2, "input: stereo", false },
        { "Tonvexa 3", 64.0, 6, "input: 8 channels (hexaphonic)", false },
    };
    const double rate = 44100.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.tracker) + ", " + std::to_string (c.channels) + " channels");
        const auto tone = ToneFor (c.tracker, rate, c.note, 1.5);
        std::vector<std::vector<float>> channels ((std::size_t) c.channels, std::vector<float> (tone.size(), 0.0f));
        // A stereo take: the instrument on both sides, a little quieter on the right. Six
        // channels: the note on the second string only.
        if (c.channels == 2)
            for (std::size_t i = 0; i < tone.size(); ++i)
            {
                channels[0][i] = tone[i];
                channels[1][i] = 0.7f * tone[i];
            }
        else
            channels[1] = tone;
        const auto input = WriteChannels ("harness-take.wav", rate, channels);
        const auto patch = tonvexa::test::dataFolder().getChildFile ("harness-take.patch");
        patch.replaceWithText (tonvexa::test::DirectOutputPatch ("Take", std::string ("host 1 : ") + c.tracker));
        const auto output = tonvexa::test::dataFolder().getChildFile ("harness-take-out.wav");
        const auto result = RunHarness ({ input.getFullPathName(), output.getFullPathName(), "--patch", patch.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_TRUE (result.output.contains (juce::String (c.input) + "\n")) << result.output;
        EXPECT_EQ (result.output.contains ("Note on"), c.notes) << result.output;
        const auto notice = "No input reached the tracker '" + juce::String (c.tracker) + "' on its channels";
        EXPECT_EQ (result.output.contains (notice), ! c.notes) << result.output;
    }
    // The bus was chosen without the user's preferences: no "forcehex" entry was written.
    const auto preferences = tonvexa::test::dataFolder().getChildFile ("Preferences/tonvexa 3.txt");
    EXPECT_FALSE (preferences.loadFileAsString().contains ("forcehex"));
}

// The settings file the live check gives the standalone: read back as the standalone's holder
// reads it, it names JACK for both directions at the asked rate and block size, unmutes the
// input and holds the saved state that loads the patch.
TEST (Harness, WritesTheStandaloneSettingsForAJackRun)
{
    using namespace harness_tests;
    const auto patch = tonvexa::test::dataFolder().getChildFile ("settings-live.patch");
    patch.replaceWithText ("\"Live\" : Patch\n{\n}\n");
    const auto file = tonvexa::test::dataFolder().getChildFile ("settings/Tonvexa 3.settings");
    const auto result = RunHarness ({ "--write-settings", file.getFullPathName(), "--patch", patch.getFullPathName(), "--rate",
                                      "48000", "--block", "256" });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    juce::PropertiesFile settings (file, juce::PropertiesFile::Options());
    const auto setup = settings.getXmlValue ("audioSetup");
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getTagName(), "DEVICESETUP");
    EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "system");
    EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), "system");
    EXPECT_EQ (setup->getDoubleAttribute ("audioDeviceRate"), 48000.0);
    EXPECT_EQ (setup->getIntAttribute ("audioDeviceBufferSize"), 256);
    ASSERT_TRUE (settings.containsKey ("shouldMuteInput"));
    EXPECT_FALSE (settings.getBoolValue ("shouldMuteInput", true));

    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (settings.getValue ("filterState")));
    const auto expected = juce::String (Tv2AudioProcessor::stateHeader) + patch.getFullPathName();
    ASSERT_EQ (state.getSize(), expected.getNumBytesAsUTF8() + 1);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) state.getData(), (int) state.getSize() - 1), expected);
    EXPECT_EQ (static_cast<const char*> (state.getData())[state.getSize() - 1], 0);
}

// The road in-process: options it refuses, and real-time pacing, in which a block is not
// handed over before its time.
TEST (HarnessRoad, RefusesBadOptionsAndPacesInRealTime)
{
    const std::vector<float> silence (22050, 0.0f);
    tonvexa::road::RoadOptions options;
    options.block = 0;
    EXPECT_EQ (tonvexa::road::RunRoad (silence, options).error, "block size out of range (1..4096): 0");
    options.block = 128;
    options.rate = 7999;
    EXPECT_EQ (tonvexa::road::RunRoad (silence, options).error.rfind ("sample rate out of range", 0), 0u);
    options.rate = 44100;
    options.stateFile = "/nonexistent/state";
    EXPECT_EQ (tonvexa::road::RunRoad (silence, options).error, "state file not readable: /nonexistent/state");
    options.stateFile.clear();

    options.drain = false;
    options.keepOutput = true;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto run = tonvexa::road::RunRoad (silence, options);
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - started;
    ASSERT_EQ (run.error, "");
    EXPECT_GE (elapsed, 490.0); // 0.5 s of audio
    EXPECT_DOUBLE_EQ (run.audioSeconds, 0.5);
    EXPECT_EQ (run.outputChannels, 2);
    EXPECT_EQ (run.output.size(), silence.size() * 2);
    EXPECT_TRUE (run.notes.empty());
}

// The observer of a drained run sees every host block once, in order, with the samples fed so
// far (the last block short), the processor, and the patch's tracker at rest: its worker has
// analysed every whole tracker block and queued the frames.
TEST (HarnessRoad, ObserverSeesEveryBlockWithTheTrackerAtRest)
{
    const auto patch = tonvexa::test::dataFolder().getChildFile ("Observed.patch");
    patch.replaceWithText ("\"Observed\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   tracker : Tonvexa 3\n   {\n   }\n}\n");
    const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.05, 45.0, 0.2, 0.5f, 0.015 } }, 44100.0, 0.3);

    struct Seen
    {
        std::size_t index = 0, endSample = 0;
        bool processor = false;
        std::size_t trackers = 0;
        bool atRest = false;
    };
    std::vector<Seen> seen;
    tonvexa::road::RoadOptions options;
    options.rate = 44100.0;
    options.block = 100;
    options.patch = patch.getFullPathName().toStdString();
    options.afterBlock = [&seen] (const tonvexa::road::RoadBlockView& view)
    {
        bool atRest = ! view.trackers->empty();
        for (auto* tracker : *view.trackers)
            atRest = atRest && tracker->inputRings[0].GetNumReady() < tracker->GetTrackerBlockSize()
                     && ! tracker->IsTrackingPendingBlocks();
        seen.push_back ({ view.index, view.endSample, view.processor != nullptr, view.trackers->size(), atRest });
    };
    const auto run = tonvexa::road::RunRoad (audio, options);
    ASSERT_EQ (run.error, "");
    ASSERT_TRUE (run.patchLoaded) << run.patchMessage;

    const std::size_t blocks = (audio.size() + 99) / 100;
    ASSERT_EQ (seen.size(), blocks);
    for (std::size_t i = 0; i < blocks; ++i)
    {
        SCOPED_TRACE ("block " + std::to_string (i));
        EXPECT_EQ (seen[i].index, i);
        EXPECT_EQ (seen[i].endSample, std::min ((i + 1) * 100, audio.size()));
        EXPECT_TRUE (seen[i].processor);
        EXPECT_EQ (seen[i].trackers, 1u);
        EXPECT_TRUE (seen[i].atRest);
    }
}

// An offline render (the harness's default, as a host's bounce) is the same every time: two
// renders of the same input and patch give bit-identical audio and the same MIDI, for every
// tracker kind and for the modules whose work runs on other threads (a reverb with a 30 s
// response, the cabinet, the neural amp), alone and together.
TEST (HarnessRoad, OfflineRendersAreBitIdentical)
{
    using namespace harness_tests;
    const double rate = 44100.0;
    const auto hall = tonvexa::test::ConvolutionModuleFixture::WriteImpulseResponse ("offline-hall.wav", 2, rate,
                                                                                      (int) (30 * rate));
    const auto cabinetResponse = tonvexa::test::ConvolutionModuleFixture::WriteImpulseResponse ("offline-cabinet.wav", 1, rate,
                                                                                                 (int) (0.5 * rate));
    const auto model = tonvexa::test::WriteModelFile ("offline-amp.nam",
                                                      tonvexa::test::LinearModel ({ 0.6f, 0.3f, -0.2f, 0.1f }));
    // The effects follow the chain header in slots 6, 7 and 8 (without a MIDI output, so the
    // chain's audio is the output); the neural amp switched on.
    auto reverb = [&hall] (int slot) {
        return "host " + std::to_string (slot) + " : Reverb\n   {\n      file : \"" + hall.getFullPathName().toStdString()
               + "\"\n      drywet : 0.8\n   }\n   ";
    };
    auto cabinet = [&cabinetResponse] (int slot) {
        return "host " + std::to_string (slot) + " : \"Cabinet:" + cabinetResponse.getFullPathName().toStdString()
               + "\"\n   {\n   }\n   ";
    };
    auto amp = [&model] (int slot) {
        return "host " + std::to_string (slot) + " : \"Nam:" + model + "\"\n   {\n      enable : 1\n   }\n   ";
    };
    struct Case
    {
        const char* name;
        const char* tracker;
        std::string effects;
        int channels;
        double note;
    };
    const Case cases[] = {
        { "guitar", "Tonvexa 3", "", 1, 64.0 },
        { "flash", "Tonvexa 3.1", "", 1, 64.0 },
        { "bass", "Quellor 3", "", 1, 45.0 },
        { "wind", "Aerivo 3", "", 1, 67.0 },
        { "bowed", "Cordaro 3", "", 1, 62.0 },
        { "hexaphonic", "Tonvexa 3 HEX", "", 6, 64.0 },
        { "hexaphonic flash", "Tonvexa 3 ZUV OREDA", "", 6, 64.0 },
        { "reverb 30 s", "Tonvexa 3", reverb (6), 1, 64.0 },
        { "cabinet", "Tonvexa 3", cabinet (6), 1, 64.0 },
        { "neural amp", "Tonvexa 3", amp (6), 1, 64.0 },
        { "all of them", "Tonvexa 3", amp (6) + cabinet (7) + reverb (8), 1, 64.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tone = ToneFor (c.tracker, rate, c.note, 3.0);
        std::vector<std::vector<float>> input ((std::size_t) c.channels, std::vector<float> (tone.size(), 0.0f));
        input[c.channels == 1 ? 0 : 2] = tone;
        const auto patch = tonvexa::test::dataFolder().getChildFile ("offline.patch");
        patch.replaceWithText ("\"Offline\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : "
                               + std::string (c.tracker) + "\n   {\n   }\n   host 5 : Chain\n   {\n   }\n   "
                               + (c.effects.empty() ? "host 11 : MIDI Output\n   {\n      device : \"Direct MIDI output\"\n   }\n"
                                                    : c.effects)
                               + "}\n");
        tonvexa::road::RoadOptions options;
        options.rate = rate;
        options.block = 512;
        options.patch = patch.getFullPathName().toStdString();
        options.keepOutput = true;
        // The harness loads the patch before the host prepares the processor, and a neural amp
        // takes its model only at a known rate: the model goes in after the first block, as a
        // user would choose it, once the worker has taken that block's last engine block (it
        // looks for a model as it takes a block), so that the same blocks play it in every
        // render.
        options.afterBlock = [&model] (const tonvexa::road::RoadBlockView& view) {
            if (view.index != 0)
                return;
            for (int n = 1; n < 100; ++n)
                if (auto slot = view.processor->GetController().GetSlotProcessor (n))
                    if (auto* host = dynamic_cast<ModuleHostProcessor*> (slot.get()))
                        if (auto* amp = dynamic_cast<NAMModule*> (host->GetModule()))
                        {
                            auto& queue = *amp->audioQueue;
                            EXPECT_TRUE (tonvexa::test::WaitUntil ([&queue] { return queue.GetNumReady() == 0; }));
                            amp->LoadFile (model);
                        }
        };
        ASSERT_TRUE (options.offline);
        const auto first = tonvexa::road::RunRoad (input, options);
        ASSERT_EQ (tonvexa::test::RoadFailure (first), "");
        EXPECT_EQ (first.patchMessage, "");
        const auto second = tonvexa::road::RunRoad (input, options);
        ASSERT_EQ (tonvexa::test::RoadFailure (second), "");
        if (c.effects.empty())
            EXPECT_FALSE (first.notes.empty()) << "the tracker heard the note";
        EXPECT_EQ (first.midiLines, second.midiLines);
        ASSERT_EQ (first.output.size(), second.output.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < first.output.size(); ++i)
            differing += std::memcmp (&first.output[i], &second.output[i], sizeof (float)) != 0 ? 1 : 0;
        EXPECT_EQ (differing, 0u) << "samples that differ between the two renders";
        if (c.effects.find ("Reverb") != std::string::npos || c.effects.find ("Nam:") != std::string::npos)
        {
            const auto loud = std::count_if (first.output.begin(), first.output.end(), [] (float v) { return v != 0.0f; });
            EXPECT_GT (loud, 0) << "the effects play the instrument";
        }
    }
}

// The counter behind every allocation check: it sees operator new and, outside sanitizer
// builds, JUCE's malloc-based buffers, free, the blocking calls and file and socket calls;
// try-locks, paused stretches and other threads are not counted.
TEST (ThreadCounter, CountsAllocationsFreesBlockingAndIoCallsOfItsThread)
{
    using tonvexa::counting::Counts;
    using tonvexa::counting::ThreadCounter;
    const bool all = tonvexa::counting::CountsEverything();
    std::mutex mutex;
    struct Case
    {
        const char* name;
        std::function<void()> act;
        Counts expected;  // in a build that counts everything
        Counts sanitized; // in a sanitizer build: operator new and delete only
    };
    const Case cases[] = {
        { "operator new and delete",
          [] {
              int* volatile p = new int (1);
              delete p;
          },
          { 1, 1, 0 }, { 1, 1, 0 } },
        { "a JUCE buffer (malloc and free)",
          [] {
              juce::HeapBlock<float> block (64);
              float* volatile kept = block.get(); // the pair must not be optimised away
              kept[0] = 1.0f;
          },
          { 1, 1, 0 }, { 0, 0, 0 } },
        { "calloc, realloc and free",
          [] {
              void* volatile p = std::calloc (1, 8);
              p = std::realloc (p, 4096);
              std::free (p);
          },
          { 2, 2, 0 }, { 0, 0, 0 } },
        { "free of null", [] { std::free (nullptr); }, { 0, 0, 0 }, { 0, 0, 0 } },
        { "a mutex lock",
          [&mutex] {
              mutex.lock();
              mutex.unlock();
          },
          { 0, 0, 1 }, { 0, 0, 0 } },
        { "a try-lock",
          [&mutex] {
              if (mutex.try_lock())
                  mutex.unlock();
          },
          { 0, 0, 0 }, { 0, 0, 0 } },
        { "a sleep and a yield",
          [] {
              std::this_thread::sleep_for (std::chrono::microseconds (1));
              std::this_thread::yield();
          },
          { 0, 0, 2 }, { 0, 0, 0 } },
        { "a file opened, read and closed",
          [] {
              const int fd = ::open ("/dev/null", O_RDONLY);
              char byte = 0;
              EXPECT_EQ (::read (fd, &byte, 1), 0);
              ::close (fd);
          },
          { 0, 0, 0, 3 }, { 0, 0, 0, 0 } },
        { "a pipe written, read and closed",
          [] {
              int fds[2] {};
              ASSERT_EQ (::pipe (fds), 0);
              char byte = 7;
              EXPECT_EQ (::write (fds[1], &byte, 1), 1);
              EXPECT_EQ (::read (fds[0], &byte, 1), 1);
              ::close (fds[0]);
              ::close (fds[1]);
          },
          { 0, 0, 0, 4 }, { 0, 0, 0, 0 } },
        { "a socket pair: send, poll and recv",
          [] {
              int fds[2] {};
              ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, fds), 0);
              char byte = 7;
              EXPECT_EQ (::send (fds[0], &byte, 1, 0), 1);
              pollfd ready { fds[1], POLLIN, 0 };
              EXPECT_EQ (::poll (&ready, 1, 0), 1);
              EXPECT_EQ (::recv (fds[1], &byte, 1, 0), 1);
              ::close (fds[0]);
              ::close (fds[1]);
          },
          { 0, 0, 0, 5 }, { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases)
    {
        ThreadCounter counter;
        c.act();
        const Counts counts = counter.Read();
        const Counts& expected = all ? c.expected : c.sanitized;
        EXPECT_EQ (counts.allocations, expected.allocations) << c.name;
        EXPECT_EQ (counts.frees, expected.frees) << c.name;
        EXPECT_EQ (counts.waits, expected.waits) << c.name;
        EXPECT_EQ (counts.io, expected.io) << c.name;
    }

    ThreadCounter counter;
    counter.Pause();
    delete new int (2);
    counter.Resume();
    std::thread other ([] {
        juce::HeapBlock<float> block (64);
        float* volatile kept = block.get();
        kept[0] = 1.0f;
    });
    const Counts afterStart = counter.Read(); // starting a thread allocates on this one
    other.join();
    const Counts counts = counter.Read();
    EXPECT_EQ (counts.frees, afterStart.frees) << "another thread's buffer is not counted here";
    EXPECT_LE (counts.allocations - afterStart.allocations, 0);
}

// What runs inside a foreign-code section (a hosted plug-in's block) is counted apart from the
// thread's own work, once the observer is installed; without it a section counts as our own.
TEST (ThreadCounter, ForeignCodeSectionsAreCountedApart)
{
    using tonvexa::counting::ThreadCounter;
    const auto observe = [] (bool entering) noexcept {
        if (entering)
            tonvexa::counting::EnterForeignCode();
        else
            tonvexa::counting::LeaveForeignCode();
    };
    const auto allocate = [] (int value) {
        int* volatile p = new int (value); // the pair must not be optimised away
        delete p;
    };
    const auto work = [&allocate] {
        allocate (1);
        {
            const foreign_code::Section outer;
            allocate (2);
            const foreign_code::Section inner; // sections nest
            allocate (3);
        }
        allocate (4);
    };
    struct Case
    {
        bool observed;
        long long own, foreign;
    };
    for (const Case c : { Case { true, 2, 2 }, Case { false, 4, 0 } })
    {
        foreign_code::SetObserver (c.observed ? +observe : nullptr);
        tonvexa::counting::Counts own, foreign;
        {
            ThreadCounter counter;
            work();
            own = counter.Read();
            foreign = counter.ReadForeign();
        }
        EXPECT_EQ (own.allocations, c.own) << c.observed;
        EXPECT_EQ (own.frees, c.own) << c.observed;
        EXPECT_EQ (foreign.allocations, c.foreign) << c.observed;
        EXPECT_EQ (foreign.frees, c.foreign) << c.observed;
    }
    foreign_code::SetObserver (nullptr);
}
