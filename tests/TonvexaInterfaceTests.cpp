/*
 * Runs a whole TonvexaInterface, with its engine, audio bridge and log file, and checks what it
 * does from construction to destruction. Where ticks matter, a test stops the timer and calls
 * timerCallback itself, so queued commands and the end of a scan move on at known points. Results
 * are read from the command journal, the log file, the kept lines and the host API. A scripted
 * scanner, a slow tracker and an engine observer stand in at the edges; what they record is held
 * outside the controller, because the shutdown tests look at it after the controller has gone.
 */
#include "app/TonvexaInterface.h"

#include "app/PluginScanner.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ExternalAudioSystem.h"
#include "engine/ProcessorSlot.h"
#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngineObserver.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ThreadedDedoridModule.h"
#include "tests/CommandProbe.h"
#include "tests/LogRing.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tonvexa_interface_tests
{
using tonvexa::test::CommandProbe;

// The wrapper type picks the log file: 2 gives "Tonvexa Log VST3.txt" and 1 gives "Tonvexa Log
// VST.txt". Controllers made with the same type write to the same file.
std::unique_ptr<TonvexaInterface> MakeController (int wrapperType = 2)
{
    return std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", wrapperType, juce::String(), 0, juce::String());
}

// A scanner driven by the test: it finishes when told to, or when asked to stop.
struct ScriptedScanner final : public PluginScanner
{
    void Begin() override
    {
        // The settings are copied at the moment of the start, so a test can tell that the
        // controller had filled them in before it called Begin. Unless finishOnStop is set,
        // nothing more happens until the test calls Finish.
        started = true;
        startedClearCache = clearCacheFlag;
        startedOutOfProcess = outOfProcessFlag;
        startedFolder = scanFolder;
        if (finishOnStop)
            waiter = std::thread ([this]
            {
                // The scan stays unfinished until a stop is requested, so whoever waits for its
                // end has to ask for the stop first.
                while (! IsStopRequested())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                MarkFinished();
            });
    }
    // The thread uses this object and a std::thread must not be destroyed while joinable, hence
    // the join. With finishOnStop set, a stop must have been requested before the last reference
    // goes, or the join would wait for ever.
    ~ScriptedScanner() override
    {
        if (waiter.joinable())
            waiter.join();
    }
    void Finish() { MarkFinished(); }
    void Scanning (const juce::String& item) { SetCurrentItem (item); }

    // Read once, in Begin, so it has to be set before the scan starts; the factory is the place
    // for it.
    bool finishOnStop = false;
    bool started = false;
    bool startedClearCache = false;
    bool startedOutOfProcess = false;
    juce::String startedFolder;
    std::thread waiter;
};

// Counts occurrences, overlapping ones too, because the search resumes one character after each
// hit: "aa" in "aaa" is found at 0 and at 1, which gives 2. The log file outlives a controller, so
// callers compare a count with one taken earlier.
int Count (const juce::String& text, const juce::String& part)
{
    int n = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++n;
    return n;
}

TEST (TonvexaInterface, BuildsEngineBridgeAndLogInOrder)
{
    auto controller = MakeController (2);
    ASSERT_NE (controller->GetEngine(), nullptr);
    ASSERT_NE (controller->GetExternalAudioSystem(), nullptr);
    EXPECT_EQ (controller->GetEngine()->GetExternalAudioSystem(), controller->GetExternalAudioSystem());
    EXPECT_NE (controller->GetPlayer(), nullptr);
    EXPECT_EQ (controller->GetEngine()->GetNumPlayers(), 1);
    EXPECT_EQ (TonvexaInterface::GetCurrentController(), controller.get());
    EXPECT_TRUE (controller->isTimerRunning());
    EXPECT_TRUE (controller->GetCurrentPatchName().isEmpty());

    // A copy, since the file is read after the controller has been destroyed.
    const auto logFile = controller->GetLogFile();
    EXPECT_EQ (logFile.getFileName(), "Tonvexa Log VST3.txt");
    EXPECT_EQ (logFile.getParentDirectory(), tonvexa::test::dataFolder());

    controller->PrepareToPlay (44100.0, 512);
    EXPECT_EQ (controller->GetEngine()->GetSampleRate(), 44100);
    EXPECT_EQ (controller->GetExternalAudioSystem()->GetRate(), 44100);
    // Releasing puts the bridge's rate back to 0, which is how a stopped bridge differs from one
    // prepared at 44100.
    controller->ReleaseResources();
    EXPECT_EQ (controller->GetExternalAudioSystem()->GetRate(), 0);
    // Level 2 is logged with the prefix "Error: ", while 7 has no prefix of its own and its text
    // is logged bare. Both forms are in the list below.
    controller->GetEngine()->BroadcastMessage (2, "boom");
    controller->GetEngine()->BroadcastMessage (7, "plain");

    // An explicit Teardown comes before the destructor, which has to cope with a controller
    // already torn down. The file is read after both, so that the lines of the whole shutdown are
    // in it.
    controller->Teardown();
    controller.reset();
    EXPECT_EQ (TonvexaInterface::GetCurrentController(), nullptr);

    const auto text = logFile.loadFileAsString();
    const char* const lines[] = { "Log file: ",          "Data folder: ",          "Tonvexa 3.0.75",
                                  "Initializing platform", "Dedorid Engine is ready", "User Directory: ",
                                  "Setup Dedorid Engine", "Preparing to play: 44100/512", "Dedorid Engine processing 44100",
                                  "Releasing resources",  "Dedorid Engine suspending 44100", "Error: boom",
                                  "plain",                "Stopping Dedorid Engine", "Destroying Dedorid Engine",
                                  "Shutting down DEDORID Engine...", "Engine stopped", "Destroying audio system",
                                  "Destroying interface" };
    int position = 0;
    // Each search starts at the previous hit, so a line that stands only before that point comes
    // back as -1 and counts as out of order. A miss leaves the position where it was, so one lost
    // line does not by itself make the later ones fail.
    for (const char* line : lines)
    {
        const int found = text.indexOf (position, line);
        EXPECT_GE (found, 0) << "missing or out of order: " << line;
        if (found >= 0)
            position = found;
    }
}

TEST (TonvexaInterface, TickRunsCommandsInOrderOneAtATime)
{
    auto controller = MakeController();
    controller->stopTimer(); // ticks are driven by the test
    std::vector<std::string> journal;
    controller->PushCommand (new CommandProbe (journal, "a"));
    controller->PushCommand (new CommandProbe (journal, "x", 0, "x"));
    // The 2 keeps this command pending beyond its first tick: invoked in tick one, still waiting
    // in tick two, finished in tick three. Until then b, queued behind it, must not start.
    controller->PushCommand (new CommandProbe (journal, "slow", 2, {}, "done later"));
    controller->PushCommand (new CommandProbe (journal, "b"));
    EXPECT_FALSE (controller->IsIdle());

    controller->timerCallback();
    const std::vector<std::string> firstTick { "invoke a", "delete a", "invoke x", "delete x", "invoke slow" };
    EXPECT_EQ (journal, firstTick);
    EXPECT_FALSE (controller->IsIdle()); // pending, queue not empty

    controller->timerCallback(); // slow: not yet
    EXPECT_EQ (journal.size(), firstTick.size());
    controller->timerCallback(); // slow finishes, then b runs in the same tick
    const std::vector<std::string> later { "delete slow", "invoke b", "delete b" };
    // Compares just what the last tick added: the first tick left five entries, so the tail starts
    // at index 5.
    EXPECT_EQ (std::vector<std::string> (journal.begin() + (long) firstTick.size(), journal.end()), later);
    EXPECT_TRUE (controller->IsIdle());

    // Messages are notifications: into the console ring through the host API.
    const auto ring = tonvexa::test::ReadLog (controller->GetModuleAPI());
    // The line ends on both sides make this match a whole line "x" and not the letter inside some
    // other text.
    EXPECT_NE (ring.find ("\nx\n"), std::string::npos);
    EXPECT_NE (ring.find ("done later\n"), std::string::npos);
}

// After one tick the first command is pending, as its 100 keeps it from finishing, and the second
// is still queued. Destruction must delete both, the pending one first, without invoking the
// queued one. The journal is declared outside the block because the commands still write to it
// while the controller goes.
TEST (TonvexaInterface, DestructionDeletesPendingAndQueuedCommands)
{
    std::vector<std::string> journal;
    {
        auto controller = MakeController();
        controller->stopTimer();
        controller->PushCommand (new CommandProbe (journal, "slow", 100));
        controller->PushCommand (new CommandProbe (journal, "queued"));
        controller->timerCallback();
    }
    const std::vector<std::string> expected { "invoke slow", "delete slow", "delete queued" };
    EXPECT_EQ (journal, expected);
}

TEST (TonvexaInterface, ScanBlocksTheTickUntilItFinishes)
{
    auto controller = MakeController();
    controller->stopTimer();
    std::shared_ptr<ScriptedScanner> made;
    // The factory leaves a second reference in the test, which can then steer the scanner the
    // controller is using. A further call of the factory would replace it, and the ignored scan
    // below is detected that way.
    controller->SetPluginScannerFactory ([&made]
    {
        made = std::make_shared<ScriptedScanner>();
        return made;
    });
    const int scansBefore = Count (controller->GetLogFile().loadFileAsString(), "Scan for plugins");
    controller->ScanForPlugins (true, true, "/plugins");
    ASSERT_NE (made, nullptr);
    EXPECT_TRUE (made->started);
    EXPECT_TRUE (made->startedClearCache);
    EXPECT_TRUE (made->startedOutOfProcess);
    EXPECT_EQ (made->startedFolder, "/plugins");
    auto first = made;
    controller->ScanForPlugins (false, true, {}); // ignored while a scanner exists
    EXPECT_EQ (made, first);
    EXPECT_EQ (Count (controller->GetLogFile().loadFileAsString(), "Scan for plugins"), scansBefore + 1);

    // The host API reports and aborts the scan.
    auto& api = controller->GetModuleAPI();
    // Starting values the API could not plausibly report, so the checks below prove that both were
    // really written.
    std::string item = "stale";
    int count = -1;
    made->Scanning ("Reverb.vst3");
    EXPECT_TRUE (api.GetPluginScanStatus (&item, &count));
    EXPECT_EQ (item, "Reverb.vst3");
    EXPECT_EQ (count, 0);
    // False means a scan is still under way: the abort has requested the stop but does not wait
    // for it. This scanner does not finish on request, so the tick stays blocked until Finish.
    // With no scan left, the same call returns true at the end of the test.
    EXPECT_FALSE (api.AbortPluginScan());
    EXPECT_TRUE (made->IsStopRequested());

    std::vector<std::string> journal;
    controller->PushCommand (new CommandProbe (journal, "a"));
    controller->PushCommand (new CommandProbe (journal, "b"));
    // Two ticks, neither of which may touch the queue while the scanner is unfinished.
    controller->timerCallback();
    controller->timerCallback();
    EXPECT_TRUE (journal.empty());
    EXPECT_FALSE (controller->IsIdle());

    // Finishing does not release the queue by itself. The next tick notices it, drops the scanner,
    // refreshes the plugin count and then runs both waiting commands.
    made->Finish();
    controller->timerCallback();
    EXPECT_EQ (controller->GetPluginScanner(), nullptr);
    const std::vector<std::string> ran { "invoke a", "delete a", "invoke b", "delete b" };
    EXPECT_EQ (journal, ran);
    const auto kept = controller->GetKeptLogLines();
    ASSERT_FALSE (kept.empty());
    EXPECT_EQ (kept.back().second, "Plugin scan complete");
    EXPECT_EQ (controller->GetPluginCount(), controller->GetEngine()->GetPluginList (1).getNumTypes());
    EXPECT_TRUE (controller->IsIdle());
    // With no scan running the status call returns false but still fills in the count, now that of
    // the refreshed catalogue.
    EXPECT_FALSE (api.GetPluginScanStatus (&item, &count));
    EXPECT_EQ (count, controller->GetPluginCount());
    EXPECT_TRUE (api.AbortPluginScan());
}

TEST (TonvexaInterface, ScanWithoutScannerRefreshesAtOnce)
{
    auto controller = MakeController();
    controller->stopTimer();
    const int scansBefore = Count (controller->GetLogFile().loadFileAsString(), "Scan for plugins");
    const auto cache = tonvexa::test::dataFolder().getChildFile ("Plugins");
    cache.createDirectory();
    // A marker file in the cache: the scan that keeps the cache must leave it there, and the later
    // one that clears the cache must remove it.
    ASSERT_TRUE (cache.getChildFile ("VST3_old.txt").replaceWithText ("<x/>"));

    // Outside the standalone program there is no program to start as the scanning child:
    // the scan ends at once with nothing validated, and the tick rebuilds the catalogue from
    // the cache the standalone filled.
    controller->ScanForPlugins (false, true, {});
    // This local reference keeps the scanner alive for the wait; the controller lets go of its own
    // in the tick below.
    const auto scanner = controller->GetPluginScanner();
    ASSERT_NE (scanner, nullptr);
    tonvexa::test::WaitUntil ([&] { return scanner->IsFinished(); });
    EXPECT_TRUE (scanner->IsFinished());
    controller->timerCallback();
    EXPECT_EQ (controller->GetPluginScanner(), nullptr);
    EXPECT_EQ (controller->GetKeptLogLines().back().second, "Plugin scan complete");
    EXPECT_TRUE (cache.getChildFile ("VST3_old.txt").exists());

    // No tick follows this call, so the cache must be cleared and the plugin count correct by the
    // time it returns.
    controller->ScanForPlugins (true, false, {});
    EXPECT_FALSE (cache.getChildFile ("VST3_old.txt").exists());
    EXPECT_EQ (controller->GetPluginCount(), controller->GetEngine()->GetPluginList (1).getNumTypes());
    EXPECT_EQ (Count (controller->GetLogFile().loadFileAsString(), "Scan for plugins"), scansBefore + 2);
}

// The scanner finishes only after a stop request, so finding it both stopped and finished shows
// that destruction asked for the stop and then waited for the end. The outer reference keeps it
// readable after the controller has gone.
TEST (TonvexaInterface, DestructionStopsARunningScan)
{
    std::shared_ptr<ScriptedScanner> made;
    {
        auto controller = MakeController();
        controller->SetPluginScannerFactory ([&made]
        {
            made = std::make_shared<ScriptedScanner>();
            made->finishOnStop = true;
            return made;
        });
        controller->ScanForPlugins (false, true, {});
    }
    ASSERT_NE (made, nullptr);
    EXPECT_TRUE (made->IsStopRequested());
    EXPECT_TRUE (made->IsFinished());
}

// 0 and 100 are the nearest numbers outside the range, -1 and 1000 lie farther out, and each must
// give null. Inside the range the controller has to return the same processor as the player's own
// slot.
TEST (TonvexaInterface, SlotProcessorOnlyForSlotsOneTo99)
{
    auto controller = MakeController();
    for (int n : { -1, 0, 100, 1000 })
        EXPECT_EQ (controller->GetSlotProcessor (n), nullptr) << n;
    EXPECT_EQ (controller->GetSlotProcessor (5), controller->GetPlayer()->GetSlot (5).GetProcessor());
}

TEST (TonvexaInterface, PreparingLogsAndMarksPlayerZero)
{
    auto controller = MakeController();
    // A rate with a fraction shows the two treatments apart: the bridge reports the whole number
    // 48000, while the log line keeps the value as it was passed.
    controller->PrepareToPlay (48000.4, 256);
    EXPECT_EQ (controller->GetExternalAudioSystem()->GetRate(), 48000);
    EXPECT_TRUE (controller->GetLogFile().loadFileAsString().contains ("Preparing to play: " + juce::String (48000.4) + "/256"));
}

TEST (TonvexaInterface, LongLogIsCutAndTheBannerWritten)
{
    const auto logPath = tonvexa::test::dataFolder().getChildFile ("Tonvexa Log VST.txt");
    // The markers show which end is cut: the first must vanish and the last must survive.
    juce::String old = "FIRST-MARKER\n";
    old += juce::String::repeatedString ("0123456789abcdef\n", 20000); // 340 kB
    old += "LAST-MARKER\n";
    ASSERT_TRUE (logPath.replaceWithText (old));
    {
        // The inner block destroys the controller before the file is read, so its shutdown lines
        // are included.
        auto controller = MakeController (1);
        EXPECT_EQ (controller->GetLogFile(), logPath);
    }
    const auto text = logPath.loadFileAsString();
    EXPECT_FALSE (text.contains ("FIRST-MARKER"));
    EXPECT_TRUE (text.contains ("LAST-MARKER"));
    EXPECT_TRUE (text.contains ("Tonvexa 3.0.75 -  64-bit"));
    // The kept tail may take up to 131072 bytes; the further 4096 leave room for what this
    // controller writes itself. The file began at about 340000 bytes, so an uncut one could not
    // pass.
    EXPECT_LT (logPath.getSize(), 131072 + 4096);
    // Old text stays ahead of the new banner, as the log is shortened from the front and then
    // continued.
    EXPECT_LT (text.indexOf ("LAST-MARKER"), text.indexOf ("Tonvexa 3.0.75 -  64-bit"));
    EXPECT_LT (text.lastIndexOf ("Destroying audio system"), text.lastIndexOf ("Destroying interface"));
}

TEST (TonvexaInterface, TwoControllersShareTheLogAndTheLastIsCurrent)
{
    auto first = MakeController (2);
    auto second = MakeController (2);
    EXPECT_EQ (first->GetLogFile(), second->GetLogFile());
    EXPECT_EQ (TonvexaInterface::GetCurrentController(), second.get());
    first.reset();
    // Destroying the first controller leaves no current one, even though the second had taken that
    // place and is still alive. Callers of GetCurrentController must therefore expect null while a
    // controller exists; logging through the second one goes on regardless.
    EXPECT_EQ (TonvexaInterface::GetCurrentController(), nullptr);
    second->Log ("still logging");
    EXPECT_TRUE (second->GetLogFile().loadFileAsString().contains ("still logging"));
}
// What a tracker's worker did, kept apart from the tracker, which goes with the controller.
struct WorkerProgress
{
    // Atomic because the worker writes these while the test's thread reads them.
    std::atomic<bool> midBlock { false };
    std::atomic<bool> lostTheEngine { false };
    std::atomic<int> finishedBlocks { 0 };
};

// A tracker whose analysis takes its time and reads the engine through the host API all along,
// as a real tracker reads the string notes, the host's latency and the transport.
struct SlowTracker final : ThreadedDedoridModule
{
    SlowTracker (ModuleAPI& api, WorkerProgress& progressToUse) : ThreadedDedoridModule (api, 6, 1, true), progress (progressToUse) {}
    ~SlowTracker() override { Stop(); } // the analysis below must end before this part goes

    void StartTracking (int) override {}
    DedoridFrame* TrackBlock256 (DedoridAudioBlock*) override
    {
        // Raised before the long loop and lowered after the block has been counted, so while it is
        // set the worker is certainly inside the block.
        progress.midBlock.store (true);
        // 150 rounds of 2 ms keep the worker here for at least 300 ms, time for the test to see
        // the flag and begin the destruction. The loop does not look for a stop request, so a join
        // has to wait for the rest of it.
        for (int i = 0; i < 150; ++i)
        {
            int hostBlock = 0, latency = 0;
            hostApi->GetHostLatency (&hostBlock, &latency);
            // A string note of 0 or a null transport is taken as the sign that the engine behind
            // the API has gone.
            if (hostApi->GetStringNote (0) == 0 || hostApi->GetTransport() == nullptr)
                progress.lostTheEngine.store (true);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        progress.finishedBlocks.fetch_add (1);
        progress.midBlock.store (false);
        return nullptr;
    }

    WorkerProgress& progress;
};

// Notes whether a worker was still inside a block when the engine began to shut down.
struct ShutdownWitness final : DedoridEngineObserver
{
    explicit ShutdownWitness (WorkerProgress& progressToWatch) : progress (progressToWatch) {}
    void OnEngineMessage (int, const juce::String& text) override
    {
        // The flag is sampled at the very moment of the message, since a later look would find the
        // worker finished in either case. If the text did not match, shutdownSeen would stay false
        // and the test would fail instead of passing without a check.
        if (text == "Shutting down DEDORID Engine...")
        {
            shutdownSeen = true;
            workerMidBlock = progress.midBlock.load();
        }
    }
    WorkerProgress& progress;
    bool shutdownSeen = false;
    bool workerMidBlock = false;
};

// The controller goes while a tracker's worker is inside a block that reads the engine through
// the host API: every worker is stopped and joined first, so the block ends with the engine
// whole, and the engine's shutdown finds no worker running. (Under ThreadSanitizer the old order
// also shows as a race on the controller's pointer to the engine.)
TEST (TonvexaInterface, DestructionStopsEveryWorkerBeforeTheEngineGoes)
{
    // Declared ahead of the controller, so it is destroyed after it even when an ASSERT leaves the
    // test early; the tracker's worker writes to it through a reference.
    WorkerProgress progress;
    ShutdownWitness witness (progress); // outlives the engine, which keeps a pointer to it
    auto controller = MakeController();
    controller->stopTimer();
    auto processor = std::make_shared<ModuleHostProcessor> (controller->GetModuleAPI(), "Slow Tracker",
                                                            DedoridPlayer::kTrackerSlot);
    auto* tracker = new SlowTracker (processor->api, progress);
    processor->AttachModule (tracker);
    controller->GetEngine()->AddObserver (&witness);
    controller->PrepareToPlay (44100, 128);
    controller->GetPlayer()->GetSlot (DedoridPlayer::kTrackerSlot).SetProcessor (processor); // prepared: the worker starts
    ASSERT_TRUE (tracker->isThreadRunning());

    // Two engine blocks of audio make a tracker block; the worker takes it.
    DedoridAudioBlock block (128);
    block.MakeMono();
    DedoridFrame frame;
    for (int b = 0; b < 2; ++b)
        processor->ProcessAudio (block, &frame, nullptr);
    // Gives up the test's own reference, so that the processor and its tracker are destroyed along
    // with the controller and not held alive past it.
    processor.reset();
    // Destruction must begin inside the block. Without this wait the worker might not have taken
    // the block yet, and the checks below would say nothing about the order.
    tonvexa::test::WaitUntil ([&] { return progress.midBlock.load(); });
    ASSERT_TRUE (progress.midBlock.load());

    controller.reset();
    EXPECT_TRUE (witness.shutdownSeen);
    EXPECT_FALSE (witness.workerMidBlock) << "the engine began to go while a worker was inside a block";
    // One tracker block was supplied, so 1 means that the worker was allowed to complete it and
    // was not cut off halfway.
    EXPECT_EQ (progress.finishedBlocks.load(), 1) << "the block ran to its end";
    EXPECT_FALSE (progress.lostTheEngine.load()) << "the worker found the engine gone mid-block";
}

} // namespace tonvexa_interface_tests
