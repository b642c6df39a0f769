// The standalone program as the scanning child: its command line run as a time-limited
// subprocess (standard output compared exactly), a plug-in that crashes it, and the graphical
// scan through the controller with its restart, time-out and stop. Under Xvfb it also checks
// that the scanning child maps no window.
#include <gtest/gtest.h>
#include "tonvexa_test_binaries.h"

#include "app/ChildProcessPluginScanner.h"
#include "app/MotherModuleAPI.h"
#include "framework/ModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "hosting/PluginScanOperations.h"
#include "patch/AppDataFolder.h"
#include "tests/PluginCopies.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <set>

namespace plugin_scan_child_tests
{
using tonvexa::test::kHangLimitMs;
using tonvexa::test::WaitUntil;

// The scanners' clock in the time-out tests: it moves only when a test moves it, so a child is
// silent for as long as the test says, however long the machine takes to start it.
std::atomic<juce::uint32> fakeNow { 1000 };
juce::uint32 FakeClock() { return fakeNow.load(); }

// Plug-in copies in a temporary folder; HOME and the XDG folders point at it and the cache is
// emptied before and after.
struct ChildScanFixture : public ::testing::Test
{
    juce::TemporaryFile holder { "scan-child" };
    juce::File root = holder.getFile();
    juce::File plugins = root.getChildFile ("plug ins+");

    void SetUp() override
    {
        plugins.createDirectory();
        const auto home = root.getChildFile ("home");
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_DATA_HOME", home.getChildFile (".local/share").getFullPathName().toRawUTF8(), 1);
        setenv ("VST_PATH", root.getChildFile ("none").getFullPathName().toRawUTF8(), 1);
        setenv ("JACK_NO_START_SERVER", "1", 1);
        getPluginCacheFolder().deleteRecursively();
    }
    void TearDown() override
    {
        root.deleteRecursively();
        getPluginCacheFolder().deleteRecursively();
    }

    // Copies a VST3 bundle under the name given (its library renamed to match).
    void Place (const char* bundle, const juce::String& name)
    {
        ASSERT_TRUE (tonvexa::test::CopyPluginAs (juce::File (bundle), plugins.getChildFile (name + ".vst3")));
    }

    // Runs the standalone program with the arguments (ended if it hangs); answers its standard
    // output.
    static juce::String Run (const juce::StringArray& arguments)
    {
        juce::StringArray command { "timeout", juce::String (kHangLimitMs / 1000), TONVEXA_STANDALONE_BINARY };
        command.addArray (arguments);
        juce::ChildProcess child;
        EXPECT_TRUE (child.start (command, juce::ChildProcess::wantStdOut));
        const auto out = child.readAllProcessOutput();
        child.waitForProcessToFinish (5000);
        return out;
    }

    static juce::File Cache (const juce::String& key) { return getPluginCacheFolder().getChildFile (key + ".txt"); }
    static bool Cached (const juce::String& key) { return Cache (key).loadFileAsString().length() > 4; }
    static juce::StringArray ScreenedKeys()
    {
        juce::StringArray lines, keys;
        lines.addLines (getPluginCacheFolder().getChildFile ("screening.txt").loadFileAsString());
        for (int i = 0; i + 1 < lines.size(); i += 2)
            keys.add (lines[i]);
        return keys;
    }
};

TEST_F (ChildScanFixture, CommandLineOutputIsExact)
{
    Place (SCAN_TVXSCANPROBE_VST3, "Scan Probe");
    const auto folder = plugins.getFullPathName();
    const auto cache = getPluginCacheFolder().getFullPathName();
    const juce::String scanned = "\n\n\nScanning Folder: " + folder + "\n\nScreening Format: VST\n\nScreening Format: VST3\n"
                                 "  Screening: " + folder + "/Scan Probe.vst3\n\n" + cache + "/screening.txt\n\n"
                                 "Attempting to open and validate these plugins...\n";
    const juce::String usage = "\n\n\nTonvexa 3, command line usage:\n   clean\n   scan [\"custom folder\"]\n\n";
    struct Case
    {
        juce::StringArray arguments;
        juce::String output;
    };
    const Case cases[] = {
        { { "--help" }, usage },
        { { "scan", folder + "/nothing here" }, "\n\n\nFolder not found: " + folder + "/nothing here\n" },
        { { "SCAN", folder }, scanned + "\nValidating VST3_ScanProbe...\nScan complete!\n\n" },
        { { "scan", folder }, scanned + "Scan complete!\n\n" },
        { { "Clean" }, "\n\n\nCleaned all plugins. Please scan now.\n" },
        // The default locations: VST_PATH (an empty folder here), then the VST3 format's;
        // nothing found, so "screening.txt" is written empty and nothing is validated.
        { { "scan" }, "\n\n\nScanning Folders: " + root.getChildFile ("none").getFullPathName()
                          + "\nScanning Folders: " + root.getChildFile ("home/.vst3").getFullPathName()
                          + "\nScanning Folders: /usr/lib/vst3\nScanning Folders: /usr/local/lib/vst3\n\n"
                            "Screening Format: VST\n\nScreening Format: VST3\n\n" + cache + "/screening.txt\n\n"
                            "Attempting to open and validate these plugins...\nScan complete!\n\n" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Run (c.arguments), c.output) << c.arguments.joinIntoString (" ");
    EXPECT_EQ (getPluginCacheFolder().getChildFile ("screening.txt").getSize(), 0);
}

TEST_F (ChildScanFixture, ACrashingPluginEndsTheRunAndTheNextRunGoesOnBehindIt)
{
    Place (SCAN_TVXSCANCRASH_VST3, "Scan Crash");
    Place (SCAN_TVXSCANPROBE_VST3, "Scan Probe");
    Place (SCAN_TVXTESTGAIN_VST3, "Gain Two");
#ifdef SCAN_TVXSCANCRASH_VST
    // The VST format is screened first: its crasher ends the first run.
    ASSERT_TRUE (juce::File (SCAN_TVXSCANCRASH_VST).copyFileTo (plugins.getChildFile ("Scan Crash.so")));
    const auto vst = Run ({ "scan", plugins.getFullPathName() });
    EXPECT_TRUE (vst.endsWith ("\nValidating VST_ScanCrash...\n")) << vst;
    EXPECT_EQ (Cache ("VST_ScanCrash").getSize(), 0);
    EXPECT_FALSE (Cache ("VST3_ScanCrash").exists());
#endif
    const auto first = Run ({ "scan", plugins.getFullPathName() });
    EXPECT_TRUE (first.endsWith ("\nValidating VST3_ScanCrash...\n")) << first;
    EXPECT_FALSE (first.contains ("Validating VST_ScanCrash")) << first;
    ASSERT_TRUE (Cache ("VST3_ScanCrash").existsAsFile());
    EXPECT_EQ (Cache ("VST3_ScanCrash").getSize(), 0);

    const auto second = Run ({ "scan", plugins.getFullPathName() });
    EXPECT_FALSE (second.contains ("Validating VST3_ScanCrash")) << second;
    EXPECT_TRUE (second.endsWith ("Scan complete!\n\n")) << second;
    EXPECT_TRUE (Cached ("VST3_ScanProbe"));
    EXPECT_TRUE (Cached ("VST3_GainTwo"));
    EXPECT_EQ (Cache ("VST3_ScanCrash").getSize(), 0);
}

// Pumps the message loop (the controller's timer) until the scan is over, reading the host
// API's status as the user interface would.
std::set<juce::String> RunGraphicalScan (TonvexaInterface& controller, const juce::String& folder)
{
    std::set<juce::String> statuses;
    controller.ScanForPlugins (false, true, folder);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) kHangLimitMs;
    while (controller.GetPluginScanner() != nullptr && juce::Time::getMillisecondCounter() < end)
    {
        std::string text;
        if (controller.GetModuleAPI().GetPluginScanStatus (&text, nullptr))
            statuses.insert (juce::String (text));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }
    EXPECT_EQ (controller.GetPluginScanner(), nullptr) << "the scan did not end";
    return statuses;
}

TEST_F (ChildScanFixture, GraphicalScanRestartsBehindACrashLogsItAndRebuildsTheCatalogue)
{
    Place (SCAN_TVXTESTGAIN_VST3, "Gain One");
    Place (SCAN_TVXSCANCRASH_VST3, "Scan Crash");
    Place (SCAN_TVXSCANPROBE_VST3, "Scan Probe");
    Place (SCAN_TVXTESTMONO_VST3, "Mono Three");
    auto controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0, juce::String());
    std::shared_ptr<ChildProcessPluginScanner> made;
    controller->SetPluginScannerFactory ([&made] {
        made = std::make_shared<ChildProcessPluginScanner> (juce::File (TONVEXA_STANDALONE_BINARY));
        return made;
    });

    const auto statuses = RunGraphicalScan (*controller, plugins.getFullPathName());
    ASSERT_NE (made, nullptr);
    const auto keys = ScreenedKeys();
    ASSERT_EQ (keys.size(), 4);
    // One child, and one more when plug-ins were left behind the crasher.
    EXPECT_EQ (made->GetChildrenStarted(), keys[3] == "VST3_ScanCrash" ? 1 : 2);
    for (const auto& key : keys)
        EXPECT_EQ (Cached (key), key != "VST3_ScanCrash") << key;
    EXPECT_EQ (made->GetFailedKeys(), juce::StringArray ("VST3_ScanCrash"));
    EXPECT_EQ (statuses.count ("Scanning for plugins... Please wait..."), 1u);

    const auto log = controller->GetLogFile().loadFileAsString();
    const int scan = log.lastIndexOf ("Scan for plugins"), failed = log.lastIndexOf ("Plugin scan failed: VST3_ScanCrash"),
              complete = log.lastIndexOf ("Plugin scan complete");
    EXPECT_TRUE (scan >= 0 && scan < failed && failed < complete) << log;
    bool listed = false;
    for (const auto& type : controller->GetEngine()->GetPluginList (2).getTypes())
        listed = listed || type.name == "Scan Probe";
    EXPECT_TRUE (listed);
}

// The mapped (viewable) windows among the root window's children, by id; empty without a
// display or xwininfo. Windows made but never mapped (the framework's hidden message window)
// do not count.
juce::StringArray MappedWindows()
{
    juce::StringArray mapped;
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return mapped;
    juce::ChildProcess tool;
    if (! tool.start ("xwininfo -root -children"))
        return mapped;
    for (const auto& line : juce::StringArray::fromLines (tool.readAllProcessOutput()))
    {
        const auto id = line.trim().upToFirstOccurrenceOf (" ", false, false);
        if (! id.startsWith ("0x"))
            continue;
        juce::ChildProcess info;
        if (info.start (juce::StringArray { "xwininfo", "-id", id }) && info.readAllProcessOutput().contains ("IsViewable"))
            mapped.add (id);
    }
    return mapped;
}

bool HaveWindowTool()
{
    juce::ChildProcess tool;
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty() && tool.start ("xwininfo -root")
           && tool.readAllProcessOutput().contains ("Window id");
}

TEST_F (ChildScanFixture, AHangingChildIsKilledAfterTheSilenceTimeOutAndMapsNoWindow)
{
    Place (SCAN_TVXSCANHANG_VST3, "Scan Hang");
    Place (SCAN_TVXSCANPROBE_VST3, "Scan Probe");
    const bool checkWindows = HaveWindowTool();
    const auto windowsBefore = MappedWindows();
    ChildProcessPluginScanner scanner (juce::File (TONVEXA_STANDALONE_BINARY), 1500, &FakeClock);
    scanner.Start (false, true, plugins.getFullPathName());
    juce::StringArray windowsSeen = windowsBefore;
    // The clock moves 1000 ms at a time while the first child validates the hanging plug-in,
    // until that child is killed; a child started after it sees at most one of those steps,
    // shorter than the time-out, whatever the machine's pace.
    int polls = 0;
    const bool finished = WaitUntil ([&] {
        if (checkWindows && polls++ % 100 == 0)
            windowsSeen.mergeArray (MappedWindows());
        if (scanner.GetChildrenStarted() == 1 && Cache ("VST3_ScanHang").existsAsFile())
            fakeNow += 1000;
        return scanner.IsFinished();
    });
    ASSERT_TRUE (finished);
    EXPECT_EQ (scanner.GetFailedKeys(), juce::StringArray ("VST3_ScanHang"));
    EXPECT_EQ (Cache ("VST3_ScanHang").getSize(), 0);
    EXPECT_TRUE (Cached ("VST3_ScanProbe"));
    if (! checkWindows)
        std::printf ("no X display or xwininfo: window check skipped\n");
    EXPECT_EQ (windowsSeen, windowsBefore) << "the scanning child mapped a window";
}

TEST_F (ChildScanFixture, AStopRequestKillsTheChildAtOnce)
{
    Place (SCAN_TVXSCANHANG_VST3, "Scan Hang");
    // The scanner's clock stands still: the child is never silent for the time-out, and the
    // plug-in hangs far longer than the wait below. Only the stop request can end it.
    ChildProcessPluginScanner scanner (juce::File (TONVEXA_STANDALONE_BINARY), 1500, &FakeClock);
    scanner.Start (false, true, plugins.getFullPathName());
    ASSERT_TRUE (WaitUntil ([&] { return Cache ("VST3_ScanHang").existsAsFile(); }));
    juce::Thread::sleep (200);
    scanner.RequestStop();
    EXPECT_TRUE (WaitUntil ([&] { return scanner.IsFinished(); }));
    EXPECT_EQ (scanner.GetChildrenStarted(), 1);
}

TEST_F (ChildScanFixture, WithoutAProgramToStartTheScanEndsAtOnce)
{
    Place (SCAN_TVXSCANPROBE_VST3, "Scan Probe");
    for (const auto& program : { juce::File(), plugins.getChildFile ("Scan Probe.vst3/Contents/x86_64-linux/Scan Probe.so") })
    {
        ChildProcessPluginScanner scanner (program);
        scanner.Start (false, true, plugins.getFullPathName());
        EXPECT_TRUE (WaitUntil ([&] { return scanner.IsFinished(); }));
        EXPECT_EQ (scanner.GetChildrenStarted(), 0);
        EXPECT_FALSE (Cache ("VST3_ScanProbe").exists());
    }
}
} // namespace plugin_scan_child_tests
