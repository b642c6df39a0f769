// The harness run end to end as a separate program, on a WAV file made here.
#include "app/Tv2AudioProcessor.h"
#include "framework/ThreadedDedoridModule.h"
#include "tests/PluckedString.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"
#include "tools/harness/HarnessRoad.h"
#include "tools/harness/ThreadCounter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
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
} // namespace harness_tests

TEST (Harness, RunsAWavThroughTheProcessorAndWritesTheResult)
{
    using namespace harness_tests;
    const auto input = WriteSine ("harness-in.wav", 44100.0, 44100);
    const auto output = tonvexa::test::dataFolder().getChildFile ("harness-out.wav");
    const auto state = tonvexa::test::dataFolder().getChildFile ("harness-state.bin");
    state.replaceWithText ("com.korvane.tonvexa.patch : Blues");

    const auto result = RunHarness ({ input.getFullPathName(), output.getFullPathName(), "--block", "441", "--state",
                                      state.getFullPathName(), "--settle", "3000" });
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
