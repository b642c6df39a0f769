// Refused outside content reaches the user: every refusal (a damaged impulse response, sample,
// backing track or model, a bad tuning file, a script stopped for its budget, a model a patch
// names by a path nobody finds) gives one "Error: " line in the data folder's log and the
// host's notification, which the harness prints as a "notice" line. The harness runs here as a
// separate program, as a user rendering offline runs it, on fixtures made in the test. The
// host API's road for it (framework/RefusalReport.h) is checked on its own below, on every
// kind of thread; and "Tonvexa 3.1" names its silence as the other trackers do.
#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "framework/RealtimeThread.h"
#include "framework/RefusalReport.h"
#include "tests/DamagedAudioFiles.h"
#include "tests/HostApiFixture.h"
#include "tests/LogRing.h"
#include "tests/NamModelFiles.h"
#include "tests/PluckedString.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestPaths.h"
#include "tests/TestSupport.h"
#include "tools/harness/ThreadCounter.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace refusal_notice_tests
{
using namespace tonvexa::test;

struct HarnessResult
{
    int exitCode = -1;
    std::string output; // standard output and error
    std::string log;    // the data folder's log file after the run
};

// The program's log file in the data folder ("<product> Log VST3.txt": the harness is a VST3).
juce::File FindLogFile()
{
    for (const auto& file : dataFolder().findChildFiles (juce::File::findFiles, true, "* Log VST3.txt"))
        return file;
    return {};
}

HarnessResult RunHarness (const juce::StringArray& arguments)
{
    // Each run starts a fresh log, so a line counts for this run only.
    FindLogFile().deleteFile();
    juce::StringArray command { harnessBinary() };
    command.addArray (arguments);
    juce::ChildProcess process;
    HarnessResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;
    result.output = process.readAllProcessOutput().toStdString();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    result.log = FindLogFile().loadFileAsString().toStdString();
    return result;
}

juce::File WriteAudio (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate)
{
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

// A 16-bit PCM stereo WAV written sample by sample: a right side that is the left one negated
// stays exactly that in the file (no converter's rounding in between).
juce::File WriteCancellingPcm (const juce::File& file, const std::vector<float>& left, double rate)
{
    std::vector<uint8_t> bytes { 'R', 'I', 'F', 'F' };
    const auto dataBytes = (uint32_t) (left.size() * 4);
    appendLittleEndian (bytes, dataBytes + 36u, 4);
    for (char c : std::string ("WAVEfmt "))
        bytes.push_back ((uint8_t) c);
    appendLittleEndian (bytes, 16, 4);
    appendLittleEndian (bytes, 1, 2);
    appendLittleEndian (bytes, 2, 2);
    appendLittleEndian (bytes, (uint32_t) rate, 4);
    appendLittleEndian (bytes, (uint32_t) rate * 4u, 4);
    appendLittleEndian (bytes, 4, 2);
    appendLittleEndian (bytes, 16, 2);
    for (char c : std::string ("data"))
        bytes.push_back ((uint8_t) c);
    appendLittleEndian (bytes, dataBytes, 4);
    for (const float sample : left)
    {
        const auto value = (int16_t) std::lround (std::clamp (sample, -0.99f, 0.99f) * 32767.0f);
        appendLittleEndian (bytes, (uint32_t) (uint16_t) value, 2);
        appendLittleEndian (bytes, (uint32_t) (uint16_t) (int16_t) -value, 2);
    }
    return writeBytesFile (file, bytes);
}

// A patch with the module text in slot 6 after the chain header; the chain's audio is the
// output.
std::string PatchWith (const std::string& module)
{
    return "\"Refusals\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : Tonvexa 3\n   {\n   }\n"
           "   host 5 : Chain\n   {\n   }\n   host 6 : "
           + module + "\n}\n";
}

std::string Quoted (const juce::File& file) { return "\"" + file.getFullPathName().toStdString() + "\""; }

// One refusal: the fixture it writes into its folder (and the module text of the patch that
// names it), and pieces the refusal's text must hold (the file and the reason).
struct Case
{
    const char* name;
    std::function<std::string (const juce::File& folder)> make;
    std::vector<std::string> pieces;
};

// The WAV header of a long file around a few bytes: a file that holds less than it claims.
juce::File WriteDamagedWav (const juce::File& file)
{
    return writeLyingWav (file, 1, 16, 44100, 960000, 4000);
}
} // namespace refusal_notice_tests

// Through the harness: each case loads a patch naming its fixture and renders half a second.
// The log holds the refusal once, as an "Error: " line naming the file and the reason, and
// the harness prints the same text as a notice.
TEST (RefusalNotice, EveryRefusalReachesTheLogAndTheHarnessNotice)
{
    using namespace refusal_notice_tests;
    const std::vector<Case> cases {
        { "damaged reverb impulse response",
          [] (const juce::File& folder) {
              const auto ir = WriteDamagedWav (folder.getChildFile ("hall.wav"));
              return "Reverb\n   {\n      file : " + Quoted (ir) + "\n   }";
          },
          { "hall.wav", "damaged" } },
        { "damaged cabinet impulse response",
          [] (const juce::File& folder) {
              const auto ir = WriteDamagedWav (folder.getChildFile ("cab.wav"));
              return "Cabinet\n   {\n      file : " + Quoted (ir) + "\n   }";
          },
          { "cab.wav", "damaged" } },
        { "damaged sampler sample",
          [] (const juce::File& folder) {
              WriteDamagedWav (folder.getChildFile ("note.wav"));
              const auto bank = folder.getChildFile ("bank.sfz");
              bank.replaceWithText ("<group> group_label=Notes\n<region> sample=note.wav pitch_keycenter=60\n");
              return "Sampler\n   {\n      file : " + Quoted (bank)
                     + "\n      layer0 :\n      {\n         group : \"Notes\"\n      }\n   }";
          },
          { "note.wav", "damaged" } },
        { "damaged backing track",
          [] (const juce::File& folder) {
              const auto track = WriteDamagedWav (folder.getChildFile ("track.wav"));
              return "Backing Track\n   {\n      file : " + Quoted (track) + "\n   }";
          },
          { "track.wav", "damaged" } },
        { "bad scale",
          [] (const juce::File& folder) {
              const auto scale = folder.getChildFile ("bad.scl");
              scale.replaceWithText ("! bad.scl\nA scale whose count is a word\ntwelve\n100.0\n");
              return "Retuning\n   {\n      file : " + Quoted (scale) + "\n   }";
          },
          { "bad.scl", "scale count" } },
        { "bad keyboard mapping",
          [] (const juce::File& folder) {
              const auto mapping = folder.getChildFile ("bad.kbm");
              mapping.replaceWithText ("! bad.kbm\n12\n");
              return "Retuning\n   {\n      file : " + Quoted (mapping) + "\n   }";
          },
          { "bad.kbm", "mapping header" } },
        { "script stopped for its budget",
          [] (const juce::File& folder) {
              const auto script = folder.getChildFile ("endless.lua");
              script.replaceWithText ("function Initialize() end\nfunction Render() end\n"
                                      "function Process(time, beat, notes)\n  while true do end\nend\n");
              return "Lua\n   {\n      file : " + Quoted (script) + "\n   }";
          },
          { "Lua script endless.lua", "Process" } },
        { "neural amp model not found by its relative path",
          [] (const juce::File& folder) {
              return std::string ("Neural Amp\n   {\n      file : \"models/missing.nam\"\n      enable : 1\n   }");
          },
          { "models/missing.nam", "not found" } },
        { "damaged neural amp model",
          [] (const juce::File& folder) {
              const auto model = folder.getChildFile ("broken.nam");
              model.replaceWithText ("{ \"version\": \"0.5.4\", \"architecture\": \"Linear\", \"config\": ");
              return "Neural Amp\n   {\n      file : " + Quoted (model) + "\n      enable : 1\n   }";
          },
          { "broken.nam", "could not be loaded" } },
    };

    const double rate = 44100.0;
    const auto input = WriteAudio (dataFolder().getChildFile ("refusal-in.wav"), { sineSamples (22050, 220.0, rate) }, rate);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto folder = dataFolder().getChildFile ("refusals").getNonexistentChildFile ("case", {}, false);
        ASSERT_TRUE (folder.createDirectory());
        const auto patch = folder.getChildFile ("refusal.patch");
        patch.replaceWithText (PatchWith (c.make (folder)));
        const auto result = RunHarness ({ input.getFullPathName(), folder.getChildFile ("out.wav").getFullPathName(),
                                          "--patch", patch.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;

        std::vector<std::string> lines;
        for (const auto& line : juce::StringArray::fromLines (juce::String (result.log)))
        {
            const auto text = line.toStdString();
            bool holds = text.rfind ("Error: ", 0) == 0;
            for (const auto& piece : c.pieces)
                holds = holds && text.find (piece) != std::string::npos;
            if (holds)
                lines.push_back (text);
        }
        ASSERT_EQ (lines.size(), 1u) << "the log:\n" << result.log;
        const auto refusal = lines[0].substr (std::string ("Error: ").size());
        EXPECT_NE (result.output.find ("notice " + refusal + "\n"), std::string::npos)
            << "the notice of \"" << refusal << "\" in:\n" << result.output;
    }
}

// A model named by a relative path is looked for beside the patch, then in the folder chosen
// for neural amp models; found, it plays with no refusal.
TEST (RefusalNotice, ARelativeModelPathIsFoundBesideThePatchOrInTheModelsFolder)
{
    using namespace refusal_notice_tests;
    const double rate = 44100.0;
    const auto input = WriteAudio (dataFolder().getChildFile ("relative-in.wav"), { sineSamples (22050, 220.0, rate) }, rate);
    const auto patchFolder = dataFolder().getChildFile ("relative-patch");
    const auto modelsFolder = dataFolder().getChildFile ("relative-models");
    const auto patch = patchFolder.getChildFile ("amp.patch");
    ASSERT_TRUE (patchFolder.createDirectory() && modelsFolder.createDirectory());
    patch.replaceWithText (PatchWith ("Neural Amp\n   {\n      file : \"amps/gain.nam\"\n      enable : 1\n   }"));
    // The models folder, as the folders page records it for the harness (a VST3).
    const auto bookmark = dataFolder().getChildFile ("Bookmarks/Tonvexa/VST3/neuralampmodels");

    struct Where
    {
        const char* name;
        juce::File model;    // where the model lies ({} : nowhere)
        bool modelsFolderSet;
    };
    const Where places[] = {
        { "beside the patch", patchFolder.getChildFile ("amps/gain.nam"), false },
        { "in the models folder", modelsFolder.getChildFile ("amps/gain.nam"), true },
        { "nowhere", {}, true },
    };
    for (const auto& where : places)
    {
        SCOPED_TRACE (where.name);
        patchFolder.getChildFile ("amps").deleteRecursively();
        modelsFolder.getChildFile ("amps").deleteRecursively();
        bookmark.deleteFile();
        if (where.model != juce::File())
        {
            ASSERT_TRUE (where.model.getParentDirectory().createDirectory());
            where.model.replaceWithText (LinearModel ({ 0.5f }));
        }
        if (where.modelsFolderSet)
        {
            ASSERT_TRUE (bookmark.getParentDirectory().createDirectory());
            bookmark.replaceWithText (modelsFolder.getFullPathName());
        }
        const auto result = RunHarness ({ input.getFullPathName(), dataFolder().getChildFile ("relative-out.wav").getFullPathName(),
                                          "--patch", patch.getFullPathName() });
        ASSERT_EQ (result.exitCode, 0) << result.output;
        if (where.model != juce::File())
        {
            EXPECT_EQ (result.output.find ("notice "), std::string::npos) << result.output;
            EXPECT_EQ (result.log.find ("Error: "), std::string::npos) << result.log;
            continue;
        }
        // Not found: the refusal names both places looked in.
        const auto besidePatch = patchFolder.getChildFile ("amps/gain.nam").getFullPathName().toStdString();
        const auto inModels = modelsFolder.getChildFile ("amps/gain.nam").getFullPathName().toStdString();
        EXPECT_NE (result.output.find ("notice Neural Amp file amps/gain.nam: not found (looked in " + besidePatch + ", "
                                       + inModels + ")"),
                   std::string::npos)
            << result.output;
    }
    bookmark.deleteFile();
}

// "Tonvexa 3.1" analyses on the audio thread, without a worker; it names a silent input as
// the threaded trackers do: a stereo take whose two sides cancel in the mono mix it hears.
TEST (RefusalNotice, TonvexaFlashNamesTheSilenceItHeardAsTheOtherTrackersDo)
{
    using namespace refusal_notice_tests;
    const double rate = 44100.0;
    const auto tone = RenderPluckedStrings ({ { 0.2, 64.0, 0.8, 0.5f } }, rate, 1.0);
    const auto cancelling = WriteCancellingPcm (dataFolder().getChildFile ("cancelling.wav"), tone, rate);
    const auto heard = WriteAudio (dataFolder().getChildFile ("heard.wav"), { tone, tone }, rate);
    for (const char* tracker : { "Tonvexa 3.1", "Tonvexa 3" })
        for (const auto& input : { cancelling, heard })
        {
            const bool silent = input == cancelling;
            SCOPED_TRACE (std::string (tracker) + (silent ? ", sides that cancel" : ", sides alike"));
            const auto patch = dataFolder().getChildFile ("flash-silence.patch");
            patch.replaceWithText ("\"Silence\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 1 : "
                                   + std::string (tracker) + "\n   {\n   }\n   host 5 : Chain\n   {\n   }\n}\n");
            const auto result = RunHarness ({ input.getFullPathName(), dataFolder().getChildFile ("flash-out.wav").getFullPathName(),
                                              "--patch", patch.getFullPathName() });
            ASSERT_EQ (result.exitCode, 0) << result.output;
            const auto notice = "notice: No input reached the tracker '" + std::string (tracker)
                                + "' on its channels (it reads a mono or stereo input; the input was stereo)";
            EXPECT_EQ (result.output.find (notice) != std::string::npos, silent) << result.output;
        }
}

// The road on its own, over a host API without a controller: a refusal from a thread that may
// wait is logged ("Error: " line) and shown at once; from a real-time thread it allocates
// nothing, and the marked line waits in the real-time queue until a drain writes it.
TEST (RefusalNotice, TheHostApiLogsAndShowsARefusalFromAnyThread)
{
    using namespace refusal_notice_tests;
    HostApiFixture host;
    ReadLog (*host.api);
    (void) host.api->TakeShownNotifications();

    ReportRefusal (*host.api, "Impulse response /x/Hall.wav: not a sound file");
    EXPECT_EQ (ReadLog (*host.api), "Error: Impulse response /x/Hall.wav: not a sound file\n");
    EXPECT_EQ (host.api->TakeNotification(), "Impulse response /x/Hall.wav: not a sound file");
    EXPECT_EQ (host.api->TakeShownNotifications(), std::vector<std::string> { "Impulse response /x/Hall.wav: not a sound file" });

    long long allocations = -1;
    {
        const RealtimeThreadScope realtime;
        const tonvexa::counting::ThreadCounter counter;
        ReportRefusal (*host.api, { "Lua script ", "endless.lua", ": ", "instruction budget exceeded" });
        allocations = counter.Read().allocations;
    }
    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (host.api->TakeNotification(), "") << "shown only once drained";
    EXPECT_EQ (host.api->TakeShownNotifications(), std::vector<std::string> { "Lua script endless.lua: instruction budget exceeded" });
    EXPECT_EQ (ReadLog (*host.api), "Error: Lua script endless.lua: instruction budget exceeded\n");

    // An empty text reports nothing; a line that merely looks like text is logged as it is.
    ReportRefusal (*host.api, "");
    host.api->Log ("Error: not a refusal", true);
    EXPECT_EQ (ReadLog (*host.api), "Error: not a refusal\n");
    EXPECT_TRUE (host.api->TakeShownNotifications().empty());
}

// With a controller, a refusal from another thread reaches the log file at once and is shown
// on the message thread, by the controller's next tick.
TEST (RefusalNotice, AControllersRefusalFromALoadingThreadIsShownOnTheMessageThread)
{
    using namespace refusal_notice_tests;
    auto controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0, juce::String());
    auto& api = controller->GetModuleAPI();
    (void) api.TakeShownNotifications();
    std::thread loader ([&api] { ReportRefusal (api, "Tuning file /x/bad.scl: scale count missing or outside 0 ... 1024"); });
    loader.join();
    EXPECT_TRUE (api.TakeShownNotifications().empty()) << "not shown from the loading thread itself";
    EXPECT_NE (controller->GetLogFile().loadFileAsString().indexOf (
                   "Error: Tuning file /x/bad.scl: scale count missing or outside 0 ... 1024"),
               -1);
    std::vector<std::string> shown;
    EXPECT_TRUE (WaitUntil ([&] {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        for (auto& text : api.TakeShownNotifications())
            shown.push_back (std::move (text));
        return ! shown.empty();
    }));
    EXPECT_EQ (shown, std::vector<std::string> { "Tuning file /x/bad.scl: scale count missing or outside 0 ... 1024" });
}
