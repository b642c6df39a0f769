/*
 * Drives a TonvexaInterface controller tick by tick on the test thread and checks what its
 * commands leave behind: notifications, slots, the published layout, settings and files. The
 * fixture stops the controller's timer and puts doubles in place of the file chooser, the shell
 * and the module factory. A typical test pushes or posts a command, ticks once so that it opens
 * the chooser, answers the recorded callback, then ticks until idle. That order matters: an answer
 * before the opening tick finds no callback, and a chooser left unanswered keeps the command
 * pending.
 */
#include "app/CommandSeams.h"
#include "app/PatchCommands.h"
#include "app/PluginCommands.h"
#include "app/PluginScanner.h"
#include "app/SetupCommands.h"
#include "app/TonvexaInterface.h"

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "patch/ChainLayout.h"
#include "framework/LoadData.h"
#include "app/MotherModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/PatchParser.h"
#include "patch/ResourceLocation.h"
#include "tests/CommandProbe.h"
#include "tests/LogRing.h"
#include "tests/SlotTestProcessors.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <future>
#include <thread>
#include <vector>

namespace commands_tests
{
// A chooser the test answers: it records each request and keeps the last result callback.
struct ScriptedChooser final : public CommandChooser
{
    // A null handle stands for a system without a file browser; nothing is recorded then.
    // Otherwise the callback is kept in `pending`, not in the handle, so a second Open before an
    // answer replaces the first callback.
    std::unique_ptr<Handle> Open (const ChooserRequest& request, Result result) override
    {
        if (! available)
            return nullptr;
        requests.push_back (request);
        pending = std::move (result);
        return std::make_unique<Handle>();
    }
    // An empty array plays the user's cancel. The ASSERT leaves only this function, not the
    // calling test, so a test that answers too early goes on after the failure.
    void Answer (const juce::Array<juce::URL>& urls)
    {
        ASSERT_TRUE (pending != nullptr);
        // The callback is moved out and `pending` cleared before the call. If the callback opens
        // another chooser, its new request then stays in `pending`; clearing afterwards would wipe
        // it. The explicit null is needed because a moved-from std::function has an unspecified
        // value.
        auto result = std::move (pending);
        pending = nullptr;
        result (urls);
    }
    void Choose (const juce::File& file) { Answer ({ juce::URL (file) }); }

    // Overwrite questions: recorded, answered by the test (none asked when `canAsk` is false).
    std::unique_ptr<Handle> ConfirmOverwrite (const juce::File& file, std::function<void (bool)> answer) override
    {
        if (! canAsk)
            return nullptr;
        asked.push_back (file);
        question = std::move (answer);
        return std::make_unique<Handle>();
    }
    void Reply (bool replace)
    {
        ASSERT_TRUE (question != nullptr);
        // Same order as in Answer: the member is emptied first, so a question asked from inside
        // the callback is not lost.
        auto answer = std::move (question);
        question = nullptr;
        answer (replace);
    }

    bool available = true;
    // Separate from `available`, so a test can let the chooser open and still have nobody to
    // answer the overwrite question.
    bool canAsk = true;
    std::vector<ChooserRequest> requests;
    Result pending;
    std::vector<juce::File> asked;
    std::function<void (bool)> question;
};

// A module named after what it was created as; takes resources when its name says so.
class Named final : public tonvexa::test::TestProcessor
{
public:
    explicit Named (std::string n) : name (std::move (n)) {}
    std::string GetName() override { return name; }
    bool HasEditor() override { return true; }
    std::string TakeResource (const std::string& path) override
    {
        // Empty text means the resource was taken; other text is the refusal that the browse
        // command shows as its notification.
        return name == "Taker" ? std::string() : "Module dont take resources:" + path;
    }
    std::string name;
};

// Every text the factory was last given: name, identifier and the settings' names.
std::string lastRequest;
// Walks depth first and writes a node's name before those of its children, each after a "|". A
// null node adds nothing, so a load without settings leaves just the name and the identifier in
// the text.
void Flatten (const PatchNode* node, std::string& into)
{
    if (node == nullptr)
        return;
    into += "|" + node->name;
    for (const auto& child : node->children)
        Flatten (child.get(), into);
}

VSTHostProcessor* Factory (ModuleAPI&, DedoridEngine&, const juce::PluginDescription& description, const LoadData& data,
                           PluginHostID, juce::String&)
{
    // Overwritten on every call and not reset between tests, so it is meaningful only right after
    // a load that is known to have reached the factory.
    lastRequest = description.name.toStdString() + "|" + description.fileOrIdentifier.toStdString();
    Flatten (data.settings, lastRequest);
    // The identifier wins over the name, which lets a test recognise by GetName() what was asked
    // for: loading "Delay" gives a module named "Delay".
    const auto id = description.fileOrIdentifier.isNotEmpty() ? description.fileOrIdentifier : description.name;
    return new Named (id.toStdString());
}

// A scan that ends when the test says so.
struct ScriptedScanner final : public PluginScanner
{
    void Begin() override { started = true; }
    // Marks the scan as finished without ticking; the controller notices on its next
    // timerCallback.
    void End() { MarkFinished(); }
    bool started = false;
};

using Probe = tonvexa::test::CommandProbe;

// Owns one controller and the doubles around it. `player` and `api` point into that controller and
// are valid only until the next Make or reset.
struct Commands : ::testing::Test
{
    void SetUp() override { Make (2); }
    void TearDown() override
    {
        // The controller goes first, while the hooks it may still use are in place. The hooks are
        // static and outlive the test, and the shell's lambdas capture this fixture, so leaving
        // them set would hand the next test a dangling pointer.
        controller.reset();
        ProcessorSlot::SetFactory ({});
        ProcessorSlot::SetDefaultWindowFactory ({});
        CommandChooser::Set (nullptr);
        SystemShell::Reset();
    }

    // Can be called again in the middle of a test, for another wrapper type or just a clean start.
    // It renews the controller, the chooser and the patches folder, but `revealed` and `opened`
    // keep their entries.
    void Make (int wrapperType)
    {
        // The old controller is destroyed before the new one is built, so two never exist at once.
        controller.reset();
        ProcessorSlot::SetFactory (&Factory);
        controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", wrapperType, juce::String(), 0,
                                                         juce::String());
        // From here on a tick happens only when a test calls timerCallback, which is what makes
        // exact tick counts checkable.
        controller->stopTimer();
        player = controller->GetPlayer();
        api = &controller->GetModuleAPI();
        chooser = std::make_shared<ScriptedChooser>();
        CommandChooser::Set (chooser);
        SystemShell::Get().revealFile = [this] (const juce::File& file) { revealed.push_back (file); };
        SystemShell::Get().openUrl = [this] (const juce::URL& url) {
            opened.push_back (url.toString (false));
            return true;
        };
        patches = juce::File (juce::String (api->GetPatchesFolder()));
        // Files left by an earlier test would otherwise turn up in the listings and existence
        // checks.
        patches.deleteRecursively();
        patches.createDirectory();
        // Drops whatever text the start may have left, so that the first Notification() of a test
        // belongs to its own commands.
        api->TakeNotification();
    }

    void Push (TonvexaCommand* command) { controller->PushCommand (command); }
    // Ticks until nothing is pending or queued (workers run on their own threads).
    bool RunUntilIdle()
    {
        // Ticks at least once before asking for idle, and gives up with false at the hang limit
        // instead of blocking the run. A chooser or overwrite question must be answered before
        // this is called, since a command waiting for one never lets the controller become idle.
        for (const auto end = std::chrono::steady_clock::now() + tonvexa::test::kHangLimit; std::chrono::steady_clock::now() < end;)
        {
            controller->timerCallback();
            if (controller->IsIdle())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return false;
    }
    // Taking the text also clears it, so a second call answers "" until something new is shown.
    std::string Notification() { return api->TakeNotification(); }

    // A layout with one branch of three places (ids given); answers the published root.
    std::shared_ptr<const ChainLayout> MakeLayout (std::vector<int> ids)
    {
        ChainLayout root;
        for (int i = 0; i < (int) ids.size(); ++i)
            root.SetChild (i, ids[(size_t) i]);
        // The returned layout is the published one, not the local `root`. Tests post the addresses
        // of its nodes, and the commands act only on nodes of the layout that is current when they
        // do their work.
        player->SetChainLayout (root);
        return player->GetChainLayout();
    }
    // Writes just the id into the slot's record; no processor is loaded. That is enough for the
    // choice of a slot, which goes by the records.
    void Occupy (int slot, int id) { player->GetSlotRecord (slot).moduleId.store (id); }

    std::unique_ptr<TonvexaInterface> controller;
    DedoridPlayer* player = nullptr;
    MotherModuleAPI* api = nullptr;
    std::shared_ptr<ScriptedChooser> chooser;
    std::vector<juce::File> revealed;
    std::vector<juce::String> opened;
    juce::File patches;
};
} // namespace commands_tests

using commands_tests::Commands;
using commands_tests::Probe;

// --- the queue, seen through the tick --------------------------------------------------------

TEST_F (Commands, TickRunsInOrderOnePendingAtATimeAndShowsMessages)
{
    std::vector<std::string> log;
    Push (new Probe (log, "a", 0, "x"));              // immediate, shows "x"
    Push (new Probe (log, "b", 2, {}, "later"));       // pending for two ticks, then "later"
    Push (new Probe (log, "c", 0, {}, "dropped"));     // finishes at once: its later text is dropped
    // One tick runs "a" to its end and goes straight on to "b". "b" is not finished, so "c" has to
    // stay in the queue.
    controller->timerCallback();
    EXPECT_EQ (log, (std::vector<std::string> { "invoke a", "delete a", "invoke b" }));
    EXPECT_EQ (Notification(), "x");
    // "b" is already polled on the tick that invokes it: tick one takes its count from 2 to 1,
    // this tick from 1 to 0, and the third finds 0 and finishes. The log therefore stays at three
    // entries here.
    controller->timerCallback();
    EXPECT_EQ (log.size(), 3u);
    controller->timerCallback();
    EXPECT_EQ (Notification(), "later");
    // The tick that ends "b" also takes "c" from the queue and finishes it.
    EXPECT_EQ (log, (std::vector<std::string> { "invoke a", "delete a", "invoke b", "delete b", "invoke c", "delete c" }));
    EXPECT_EQ (Notification(), "");
    EXPECT_TRUE (controller->IsIdle());
}

TEST_F (Commands, FullQueueRefusesTheNewCommandAndKeepsTheWaitingOnes)
{
    std::vector<std::string> log;
    for (int i = 0; i < 99; ++i)
        Push (new Probe (log, std::to_string (i)));
    // Pushing alone neither runs nor deletes a command; the 99 pushes fill the queue exactly.
    EXPECT_TRUE (log.empty());
    // The refused command is deleted by the pusher at once, unrun.
    EXPECT_FALSE (controller->PushCommand (new Probe (log, "99")));
    EXPECT_EQ (controller->GetCommandQueue().GetDiscardedCount(), 1);
    EXPECT_EQ (log, (std::vector<std::string> { "delete 99" }));
    controller->timerCallback();
    ASSERT_GE (log.size(), 3u);
    // Entry 0 is the "delete 99" from the refused push, so entry 1 is the first thing the tick
    // did.
    EXPECT_EQ (log[1], "invoke 0"); // the oldest waiting command runs first
    EXPECT_EQ (std::count (log.begin(), log.end(), "invoke 99"), 0);
}

TEST_F (Commands, DownloadsArePendingWhileQueuedOrRunning)
{
    // A download whose Invoke asks the controller, from this thread and from another one,
    // whether downloads are pending: it has left the queue, but it is still running.
    struct Asking final : public TonvexaCommand
    {
        Asking (bool& here, bool& elsewhere) : seenHere (here), seenElsewhere (elsewhere) {}
        juce::String Invoke() override
        {
            seenHere = controller->HasPendingDownloads();
            // get() holds up the tick until the other thread has its answer. HasPendingDownloads
            // must therefore not wait for anything the tick thread holds while it invokes a
            // download, or this would hang.
            seenElsewhere = std::async (std::launch::async, [this] { return controller->HasPendingDownloads(); }).get();
            return {};
        }
        bool Finished (juce::String&) override { return true; }
        bool& seenHere;
        bool& seenElsewhere;
    };
    EXPECT_FALSE (controller->HasPendingDownloads());
    bool seenHere = false, seenElsewhere = false;
    auto* asking = new Asking (seenHere, seenElsewhere);
    std::vector<std::string> log;
    auto* waiting = new Probe (log, "w", 2);
    for (TonvexaCommand* command : { (TonvexaCommand*) asking, (TonvexaCommand*) waiting })
    {
        // Pushing straight into the download queue bypasses PushCommand, so the controller pointer
        // is set by hand. Asking reads it in Invoke.
        command->controller = controller.get();
        ASSERT_TRUE (controller->GetDownloadQueue().Push (command));
    }
    EXPECT_TRUE (controller->HasPendingDownloads()) << "queued";
    controller->timerCallback();
    EXPECT_TRUE (seenHere);
    EXPECT_TRUE (seenElsewhere);
    // The first tick finished `asking` and started `waiting`, so the queue is empty although a
    // download still runs. An answer based on the queue length alone would be wrong from here on.
    EXPECT_EQ (controller->GetDownloadQueue().GetNumReady(), 0);
    EXPECT_TRUE (controller->HasPendingDownloads()) << "the second one is running";
    controller->timerCallback();
    EXPECT_TRUE (controller->HasPendingDownloads());
    // The third poll of `waiting`: its count went from 2 to 1 on the first tick and to 0 on the
    // second, and now it finishes.
    controller->timerCallback();
    EXPECT_EQ (log.back(), "delete w");
    EXPECT_FALSE (controller->HasPendingDownloads()) << "all finished";
}

TEST_F (Commands, DownloadQueueLogsItsInvokeTextAndNothingRunsDuringAScan)
{
    std::vector<std::string> log;
    auto* download = new Probe (log, "d", 0, "fetching");
    download->controller = controller.get();
    controller->GetDownloadQueue().Push (download);
    controller->timerCallback();
    EXPECT_EQ (Notification(), ""); // a download's Invoke text goes to the log ring only
    const auto ring = tonvexa::test::ReadLog (*api);
    EXPECT_NE (ring.find ("fetching\n"), std::string::npos);

    auto scanner = std::make_shared<commands_tests::ScriptedScanner>();
    // The factory hands out the scanner the test also holds, so the test can end the scan whenever
    // it likes.
    controller->SetPluginScannerFactory ([scanner] { return scanner; });
    Push (new TonvexaInterface::ScanForPluginsCommand (false, true));
    Push (new Probe (log, "after"));
    controller->timerCallback(); // starts the scan; the scan command stays pending
    EXPECT_TRUE (scanner->started);
    std::string text;
    int count = -1;
    EXPECT_TRUE (api->GetPluginScanStatus (&text, &count));
    // Several ticks, to show that "after" is held back for as long as the scan lasts and not just
    // for the tick that started it.
    for (int i = 0; i < 3; ++i)
        controller->timerCallback();
    EXPECT_EQ (std::count (log.begin(), log.end(), "invoke after"), 0);
    scanner->End();
    // A single tick both finishes the scan command and runs the one queued behind it.
    controller->timerCallback();
    EXPECT_EQ (std::count (log.begin(), log.end(), "invoke after"), 1);
    EXPECT_FALSE (api->GetPluginScanStatus (&text, &count));
}

// --- patch commands --------------------------------------------------------------------------

TEST_F (Commands, StartupLoadsTheStartPatchOfTheBuild)
{
    Make (6); // standalone
    Push (new TonvexaInterface::LoadPatchCommand ("STARTUP"));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (api->GetPatchInfo()->name, "INTRODUCTION");

    Make (2); // a plug-in
    Push (new TonvexaInterface::LoadPatchCommand ("STARTUP"));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_NE (api->GetPatchInfo()->name.find ("MINI"), std::string::npos) << api->GetPatchInfo()->name;
}

TEST_F (Commands, ClosingDuringAPatchLoadWaitsForTheLoad)
{
    // The load runs on its own thread and uses the player; the controller waits for it before
    // its engine goes.
    for (int round = 0; round < 5; ++round)
    {
        Make (6);
        Push (new TonvexaInterface::LoadPatchCommand ("STARTUP"));
        // The controller is destroyed right after this tick, while the load may still be running.
        // Several rounds give the two threads a chance to meet at different points.
        controller->timerCallback(); // starts the load thread
        controller.reset();
    }
    // A complete load afterwards shows that the interrupted ones left nothing behind that stops a
    // new controller from loading.
    Make (6);
    Push (new TonvexaInterface::LoadPatchCommand ("STARTUP"));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (api->GetPatchInfo()->name, "INTRODUCTION");
}

TEST_F (Commands, LoadWithoutNameAsksAndACancelChangesNothing)
{
    // The serial grows with a patch load, so an equal value afterwards proves that none took
    // place, even one that would give the same name.
    const auto before = api->GetPatchInfo()->serial;
    Push (new TonvexaInterface::LoadPatchCommand (""));
    controller->timerCallback();
    ASSERT_EQ (chooser->requests.size(), 1u);
    EXPECT_EQ (chooser->requests[0].title, "Select the patch file to load...");
    EXPECT_EQ (chooser->requests[0].start, patches);
    EXPECT_EQ (chooser->requests[0].pattern, "*.patch");
    EXPECT_EQ (chooser->requests[0].flags, 37);
    chooser->Answer ({});
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "");
    EXPECT_EQ (api->GetPatchInfo()->serial, before);
}

TEST_F (Commands, SaveByNameCleansTheNameAndSetsThePath)
{
    struct Case
    {
        const char* name;
        const char* file;    // expected file in the patches folder, or null
        const char* message; // expected notification
    } cases[] = {
        { "a/b\\c", "abc.patch", "" },
        { "song.txt", "song.patch", "" },
        { "tune\n\n", "tune.patch", "" },
        { "/\\\n", nullptr, "Invalid file name" },
    };
    // Slashes, backslashes and line ends are dropped, then the ending becomes ".patch": "a/b\\c"
    // gives "abc.patch" and "song.txt" gives "song.patch". Of "/\\\n" nothing remains, so the save
    // is refused.
    for (const auto& c : cases)
    {
        // A marker value: a refused save must leave it alone, while a successful one must replace
        // it with the full path.
        controller->SetCurrentPatchName ("unchanged");
        Push (new TonvexaInterface::SavePatchCommand (c.name));
        ASSERT_TRUE (RunUntilIdle());
        EXPECT_EQ (Notification(), c.message) << c.name;
        if (c.file != nullptr)
        {
            const auto file = patches.getChildFile (c.file);
            EXPECT_TRUE (file.existsAsFile()) << c.name;
            EXPECT_EQ (controller->GetCurrentPatchName(), file.getFullPathName()) << c.name;
        }
        else
        {
            EXPECT_EQ (controller->GetCurrentPatchName(), "unchanged");
        }
    }
}

TEST_F (Commands, ChooserSaveStartsAtTheCurrentPatchUnlessFactoryAndExportReveals)
{
    const auto mine = patches.getChildFile ("Mine.patch");
    const auto factory = patches.getChildFile ("Factory/Demo.patch");
    struct Case
    {
        juce::String current;
        juce::File start;
    } cases[] = { { mine.getFullPathName(), mine }, { factory.getFullPathName(), patches }, { "Mine", patches },
                  { "/elsewhere/x.patch", patches } };
    // Only a patch directly in the patches folder is offered again. One under Factory, a bare name
    // and a path elsewhere all fall back to the folder. The file need not exist: "Mine.patch" has
    // not been written yet at this point.
    for (const auto& c : cases)
        EXPECT_EQ (TonvexaInterface::SavePatchCommand::ChooserStart (c.current, patches), c.start) << c.current;

    // A plain chooser save writes over an existing file and takes its path.
    mine.replaceWithText ("old");
    Push (new TonvexaInterface::SavePatchCommand (""));
    controller->timerCallback();
    ASSERT_EQ (chooser->requests.back().title, "Save the patch file...");
    EXPECT_EQ (chooser->requests.back().flags, 134);
    // The chosen name already ends in ".patch" and so stays as it is; no overwrite question is
    // raised, and the existing file is replaced directly.
    chooser->Choose (mine);
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_NE (mine.loadFileAsString(), "old");
    EXPECT_EQ (controller->GetCurrentPatchName(), mine.getFullPathName());

    // An export keeps the current path and reveals the archive.
    const auto archive = patches.getChildFile ("Export.patch");
    Push (new TonvexaInterface::DeepSavePatchCommand());
    controller->timerCallback();
    EXPECT_EQ (chooser->requests.back().title, "Export the patch archive...");
    chooser->Choose (archive);
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_TRUE (archive.existsAsFile());
    EXPECT_EQ (controller->GetCurrentPatchName(), mine.getFullPathName());
    ASSERT_EQ (revealed.size(), 1u);
    EXPECT_EQ (revealed[0], archive);
    EXPECT_EQ (Notification(), "");
}

TEST_F (Commands, ChooserSaveAddsThePatchEndingSoTheListShowsItAndItReloads)
{
    struct Ending
    {
        const char* chosen;
        const char* written;
    } endings[] = { { "Song", "Song.patch" },         { "Song.patch", "Song.patch" }, { "Song.PATCH", "Song.patch" },
                    { "v1.2", "v1.2.patch" },         { "Song.txt", "Song.txt.patch" }, { ".patch", ".patch" } };
    // Unlike a save by name, which swaps "song.txt" for "song.patch", a chosen name keeps what it
    // has and gets the ending added: "Song.txt" becomes "Song.txt.patch" and "v1.2" becomes
    // "v1.2.patch". An ending in capitals is rewritten in small letters, not doubled.
    for (const auto& e : endings)
        EXPECT_EQ (TonvexaInterface::SavePatchCommand::WithPatchExtension (patches.getChildFile (e.chosen)),
                   patches.getChildFile (e.written))
            << e.chosen;

    Make (6);
    Push (new TonvexaInterface::LoadPatchCommand ("STARTUP"));
    ASSERT_TRUE (RunUntilIdle());
    const auto listed = [this] {
        // The caller owns the location. If there is none the list stays empty, and the searches
        // below fail as expectations instead of crashing.
        std::unique_ptr<WindowsResourceLocation> location (api->CreateResourceLocation ("patches", 0));
        std::vector<std::string> files;
        if (location != nullptr)
            location->ListFiles (files, "*.patch", true);
        return files;
    };

    // Plain and deep saves under a bare name: the file gets ".patch", the bare name stays unused.
    const auto song = patches.getChildFile ("My Song.patch");
    Push (new TonvexaInterface::SavePatchCommand (""));
    controller->timerCallback();
    chooser->Choose (patches.getChildFile ("My Song"));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "");
    EXPECT_TRUE (song.existsAsFile());
    EXPECT_FALSE (patches.getChildFile ("My Song").exists());
    EXPECT_EQ (controller->GetCurrentPatchName(), song.getFullPathName());
    const auto exported = patches.getChildFile ("Export.patch");
    Push (new TonvexaInterface::DeepSavePatchCommand());
    controller->timerCallback();
    chooser->Choose (patches.getChildFile ("Export"));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_TRUE (exported.existsAsFile());
    ASSERT_EQ (revealed.size(), 1u);
    EXPECT_EQ (revealed[0], exported);
    // Neither completed name existed before, so neither save had anything to ask about.
    EXPECT_TRUE (chooser->asked.empty());

    const auto files = listed();
    for (const auto& file : { song, exported })
        EXPECT_NE (std::find (files.begin(), files.end(), file.getFullPathName().toStdString()), files.end())
            << file.getFullPathName();

    // Reloading the file that is already current could leave the same name, so the higher serial
    // is what proves the load.
    const auto serial = api->GetPatchInfo()->serial;
    Push (new TonvexaInterface::LoadPatchCommand (song.getFullPathName()));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "");
    EXPECT_GT (api->GetPatchInfo()->serial, serial);
    EXPECT_EQ (api->GetPatchInfo()->name, song.getFullPathName().toStdString());

    // The completed name is an existing file the chooser did not warn about: it is replaced
    // only after the same question. Cancelled, and with nobody to ask, it stays.
    song.replaceWithText ("old");
    // The first pass declines the question; in the second the chooser cannot ask at all. Both must
    // end quietly with the old content in place.
    for (const bool ask : { true, false })
    {
        chooser->canAsk = ask;
        Push (new TonvexaInterface::SavePatchCommand (""));
        controller->timerCallback();
        chooser->Choose (patches.getChildFile ("My Song"));
        if (ask)
        {
            ASSERT_EQ (chooser->asked.size(), 1u);
            EXPECT_EQ (chooser->asked[0], song);
            EXPECT_FALSE (controller->IsIdle()) << "waits for the answer";
            chooser->Reply (false);
        }
        ASSERT_TRUE (RunUntilIdle());
        EXPECT_EQ (Notification(), "");
        EXPECT_EQ (song.loadFileAsString(), "old") << ask;
    }
    chooser->canAsk = true;
    Push (new TonvexaInterface::SavePatchCommand (""));
    controller->timerCallback();
    chooser->Choose (patches.getChildFile ("My Song"));
    // One question from the declining pass, none from the pass that could not ask, and this one
    // make two.
    ASSERT_EQ (chooser->asked.size(), 2u);
    chooser->Reply (true);
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_NE (song.loadFileAsString(), "old");
    Push (new TonvexaInterface::LoadPatchCommand (song.getFullPathName()));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "");
}

TEST_F (Commands, SaveFailuresAreReportedAndNoBrowserIsSaid)
{
    // A folder where the file should go: the writer cannot replace it.
    const auto blocked = patches.getChildFile ("Blocked.patch");
    // A directory under the name that "Blocked" is completed to makes the write fail after the
    // name itself was accepted.
    blocked.createDirectory();
    Push (new TonvexaInterface::SavePatchCommand ("Blocked"));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "Could not write file: " + blocked.getFullPathName().toStdString());
    EXPECT_TRUE (blocked.isDirectory());

    chooser->available = false;
    Push (new TonvexaInterface::SavePatchCommand (""));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "No file browser available on this system");
    // Save and load differ here: without a browser the save shows a message, the load ends without
    // one.
    Push (new TonvexaInterface::LoadPatchCommand (""));
    ASSERT_TRUE (RunUntilIdle()); // ends as if cancelled
    EXPECT_EQ (Notification(), "");
}

// --- module and plug-in commands -------------------------------------------------------------

TEST_F (Commands, LoadPluginChoosesTheSlot)
{
    Occupy (7, 70);
    Occupy (0, 5);
    // An id of 0 means a module that has no slot yet. The search starts at slot 6, so 6 is the
    // answer even though slots 1 to 5 are unoccupied.
    EXPECT_EQ (TonvexaInterface::LoadPluginCommand::ChooseSlot (*player, 0), 6); // the first free one
    EXPECT_EQ (TonvexaInterface::LoadPluginCommand::ChooseSlot (*player, 70), 7); // its own slot
    // Id 5 does sit in record 0, but that record is never handed out, so the request is treated
    // like one for a new module.
    EXPECT_EQ (TonvexaInterface::LoadPluginCommand::ChooseSlot (*player, 5), 6);  // record 0 never
    // Occupies slots 6 to 31 and replaces the 70 in slot 7 as well. With no free slot left,
    // ChooseSlot answers 0, which the load command reports as "No space for modules".
    for (int n = 6; n < 32; ++n)
        Occupy (n, 100 + n);
    EXPECT_EQ (TonvexaInterface::LoadPluginCommand::ChooseSlot (*player, 0), 0);

    const auto root = MakeLayout ({ 0, 0 });
    api->PostLoadCommand (&root->GetChild (1), 6, "Anything");
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "No space for modules");
    api->PostLoadCommand (nullptr, 6, "Anything");
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "No space for modules");
}

TEST_F (Commands, LoadPluginLoadsAndWritesTheNode)
{
    const auto root = MakeLayout ({ 0, 0, 0 });
    api->PostLoadCommand (&root->GetChild (2), 6, "Delay");
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "");
    ASSERT_NE (player->GetSlotProcessor (6), nullptr);
    EXPECT_EQ (player->GetSlotProcessor (6)->GetName(), "Delay");
    const int id = player->GetSlotRecord (6).moduleId.load();
    EXPECT_NE (id, 0);
    // The node carries the same id as the slot's record; that id is what ties a place in the
    // layout to its module. The layout is fetched again because `root` still shows the state
    // before the load.
    EXPECT_EQ (player->GetChainLayout()->GetChild (2).moduleId, id);
}

TEST_F (Commands, LoadIntoAMemberPlaceMakesThePlaceUnderTheLock)
{
    // A chain of one member: the load into member 3 makes members 1 to 3, the new one with the
    // loaded module's id and the others empty; the member that exists is left alone.
    const auto root = MakeLayout ({ 0 });
    ASSERT_EQ (root->GetNumChildren(), 1);
    api->PostLoadIntoMember (root.get(), 3, "Delay");
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (Notification(), "");
    EXPECT_EQ (root->GetNumChildren(), 1) << "the published layout is replaced, not changed";
    const auto after = player->GetChainLayout();
    ASSERT_EQ (after->GetNumChildren(), 4);
    const int id = player->GetSlotRecord (6).moduleId.load();
    EXPECT_NE (id, 0);
    EXPECT_EQ (after->GetChild (3).moduleId, id);
    EXPECT_EQ (after->GetChild (1).moduleId, 0);
    EXPECT_EQ (after->GetChild (0).moduleId, 0);

    // A member that exists is loaded like its node.
    api->PostLoadIntoMember (after.get(), 1, "Delay");
    ASSERT_TRUE (RunUntilIdle());
    const auto again = player->GetChainLayout();
    ASSERT_EQ (again->GetNumChildren(), 4);
    // Slot 6 is held by the first module, so the second load goes to slot 7.
    EXPECT_EQ (again->GetChild (1).moduleId, player->GetSlotRecord (7).moduleId.load());
    EXPECT_EQ (again->GetChild (3).moduleId, id);

    // No node, or a negative member: nothing is queued.
    api->PostLoadIntoMember (nullptr, 0, "Delay");
    api->PostLoadIntoMember (again.get(), -1, "Delay");
    EXPECT_TRUE (controller->IsIdle());
}

TEST_F (Commands, ResourceKindsOpenTheirChooser)
{
    const auto namFolder = tonvexa::test::dataFolder().getChildFile ("nams");
    // The .nam rows take their start folder from this setting; without it the expected `namFolder`
    // would not come up.
    controller->SetSetting ("neuralampmodels", namFolder.getFullPathName().toStdString());
    struct Case
    {
        const char* text;
        const char* title;
        juce::File start;
        const char* good; // a file name the row accepts
        const char* bad;  // one it refuses
    } cases[] = {
        { "Neural Amp", "Select .nam file", namFolder, "amp.nam", "amp.wav" },
        { "Nam:", "Select .nam file", namFolder, "amp.nam", "amp" },
        { "Backing:", "Select .wav or .mp3 file", {}, "song.mp3", "song.ogg" },
        { "Cabinet:", "Select .wav file", {}, "ir.wav", "ir.mp3" },
        { "Reverb:", "Select .wav file", {}, "hall.wav", "hall.aif" },
        { "Tuning:", "Select .scl/.kbm tuning file", {}, "just.kbm", "just.txt" },
        { "Lua:", "Select .lua, .html or .zip file", juce::File (juce::String (getAppDataFolder ("Lua"))), "view.html",
          "view.js" },
        { "Sampler", "Select .sfz, .exs or .opensampler file", {}, "piano.sfz", "piano.wav" },
    };
    for (const auto& c : cases)
    {
        // Refusal comes first, while slot 6 is still empty, so that a null processor there proves
        // nothing was loaded.
        for (const bool accept : { false, true })
        {
            // A fresh layout for each pass, since an accepted load writes its id into the node.
            const auto root = MakeLayout ({ 0 });
            const auto before = player->GetChainLayout();
            api->PostLoadCommand (&root->GetChild (0), 6, c.text);
            controller->timerCallback();
            ASSERT_TRUE (chooser->pending != nullptr) << c.text;
            // The reference points into the chooser's vector and is good only until another
            // request is recorded; it is not used after Choose.
            const auto& request = chooser->requests.back();
            EXPECT_EQ (request.title, c.title) << c.text;
            EXPECT_EQ (request.start, c.start) << c.text;
            EXPECT_EQ (request.pattern, "*");
            EXPECT_EQ (request.flags, 37);
            const auto file = tonvexa::test::dataFolder().getChildFile (accept ? c.good : c.bad);
            chooser->Choose (file);
            ASSERT_TRUE (RunUntilIdle());
            if (accept)
            {
                const auto slot = player->GetSlotProcessor (6);
                ASSERT_NE (slot, nullptr) << c.text;
                // The loader got the path (it turns the prefix into its module and settings).
                EXPECT_NE (commands_tests::lastRequest.find (file.getFullPathName().toStdString()), std::string::npos)
                    << c.text << ": " << commands_tests::lastRequest;
                EXPECT_EQ (player->GetChainLayout()->GetChild (0).moduleId, player->GetSlotRecord (6).moduleId.load());
                // Empties slot 6 again, so the next row loads into the same slot and its refusal
                // check starts from nothing.
                player->ResetSlotParameters (6, true);
            }
            else
            {
                EXPECT_EQ (player->GetSlotProcessor (6), nullptr) << c.text;
                // Compares the pointers: the very same layout must still be published, not merely
                // an equal one.
                EXPECT_EQ (player->GetChainLayout(), before) << c.text; // layout untouched
            }
        }
    }
    // Cancelled: nothing changes, nothing shown.
    const auto root = MakeLayout ({ 0 });
    api->PostLoadCommand (&root->GetChild (0), 6, "Cabinet:");
    controller->timerCallback();
    chooser->Answer ({});
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (player->GetSlotProcessor (6), nullptr);
    EXPECT_EQ (Notification(), "");
}

TEST_F (Commands, APatchLoadBetweenPostAndWorkEndsTheLoadSilently)
{
    const auto root = MakeLayout ({ 0, 0 });
    api->PostLoadCommand (&root->GetChild (1), 6, "Cabinet:");
    controller->timerCallback(); // chooser open
    std::string message;
    // Called directly instead of pushed: the load command waiting for its chooser is pending, and
    // a queued patch load would have to wait behind it.
    controller->LoadPatch ("", message); // a new patch replaces the layout
    // Taken after the patch load, so the comparisons below show whether the late file choice
    // changed anything in the new patch.
    const auto replaced = player->GetChainLayout();
    const auto id6 = player->GetSlotRecord (6).moduleId.load();
    chooser->Choose (tonvexa::test::dataFolder().getChildFile ("ir.wav"));
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (player->GetChainLayout(), replaced);
    EXPECT_EQ (player->GetSlotRecord (6).moduleId.load(), id6);

    // A move posted for the old layout does nothing either.
    const auto current = player->GetChainLayout();
    // `root` still owns the old nodes, so the address is valid memory, but it no longer belongs to
    // the published layout.
    api->PostMoveCommand (12345, &root->GetChild (0), 7);
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (player->GetChainLayout(), current);
}

TEST_F (Commands, MoveGivesAModuleAnotherPlace)
{
    const auto root = MakeLayout ({ 41, 0 });
    api->PostMoveCommand (41, &root->GetChild (1), 7);
    api->PostMoveCommand (41, &root->GetChild (1), 6); // wrong kind: nothing
    ASSERT_TRUE (RunUntilIdle());
    const auto after = player->GetChainLayout();
    // The old place is emptied, so the id stands in the layout just once. No module is loaded for
    // 41; the move works on the layout alone.
    EXPECT_EQ (after->GetChild (0).moduleId, 0);
    EXPECT_EQ (after->GetChild (1).moduleId, 41);
}

TEST_F (Commands, ShowEditorWaitsForAThumbnailOnlyWhenOneIsDue)
{
    std::string message;
    controller->LoadModule (message, 8, "Synth", LoadData {}, true);
    ASSERT_NE (player->GetSlotProcessor (8), nullptr);
    ProcessorSlot::SetDefaultWindowFactory ([] (ProcessorSlot&, float, bool, bool) {
        auto window = std::make_unique<juce::Component>();
        window->setSize (600, 400);
        window->setVisible (true);
        return window;
    });
    api->GetStyle()->thumbs = 1;
    const auto thumb = pluginThumbnailFile ("Synth");
    // Without a file on disk a thumbnail is due, which is what keeps the command pending.
    thumb.deleteFile();

    auto* show = new TonvexaInterface::ShowExternalPluginWindowCommand (8);
    Push (show);
    controller->timerCallback();
    EXPECT_TRUE (api->IsPluginWindowOpen());
    ASSERT_FALSE (controller->IsIdle());
    // `show` may be used after the push only because the command is still pending; the controller
    // deletes it once it has finished. The ASSERT on IsIdle above guards this.
    EXPECT_TRUE (show->IsWaitingForThumbnail());
    EXPECT_EQ (show->thumbnailPath, thumb);
    // What the timer's tick does, run by hand: the window's picture is written.
    EXPECT_TRUE (SaveEditorThumbnail (player->GetSlot (8), thumb));
    auto image = juce::ImageFileFormat::loadFrom (thumb);
    EXPECT_EQ (image.getWidth(), 256);
    // The longer side is scaled to 256 and the other follows: 400 * 256 / 600 = 170.67, rounded to
    // 171.
    EXPECT_EQ (image.getHeight(), 171);

    // With the thumbnail present, or "thumbs" off, the command finishes at once.
    for (const int thumbs : { 1, 0 })
    {
        Make (2); // a new controller: the first show is still waiting for its timer
        controller->LoadModule (message, 8, "Synth", LoadData {}, true);
        api->GetStyle()->thumbs = (uint8_t) thumbs;
        Push (new TonvexaInterface::ShowExternalPluginWindowCommand (8));
        controller->timerCallback();
        EXPECT_TRUE (controller->IsIdle()) << thumbs;
    }
    Push (new TonvexaInterface::CloseAllExternalVSTWindowsCommand());
    controller->timerCallback();
    EXPECT_FALSE (api->IsPluginWindowOpen());
    EXPECT_EQ (player->GetSlot (8).GetEditorWindow(), nullptr);
}

TEST (Thumbnails, ScaleAndPlace)
{
    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    } cases[] = { { 600, 400, 256, 171 }, { 400, 600, 171, 256 }, { 300, 300, 256, 256 }, { 1000, 3, 256, 1 },
                  { 0, 10, 0, 0 } };
    // The longer side always becomes 256, so 300x300 shrinks to 256x256. For 1000x3 the height
    // would be 0.77 and comes out as 1, so the picture keeps at least one row. A width of 0 gives
    // 0x0.
    for (const auto& c : cases)
    {
        EXPECT_EQ (thumbnailSize (c.width, c.height), std::make_pair (c.expectedWidth, c.expectedHeight))
            << c.width << "x" << c.height;
        // There is no picture to build from an empty size, so only the computed size is checked
        // for that row.
        if (c.width == 0)
            continue;
        juce::Image image (juce::Image::RGB, c.width, c.height, true);
        image.clear (image.getBounds(), juce::Colours::orange);
        // The same name on each pass, so reading back the right size also shows that the earlier
        // picture was replaced.
        const auto file = pluginThumbnailFile ("Scaled");
        ASSERT_TRUE (WriteThumbnail (image, file));
        const auto read = juce::ImageFileFormat::loadFrom (file);
        EXPECT_EQ (read.getWidth(), c.expectedWidth);
        EXPECT_EQ (read.getHeight(), c.expectedHeight);
    }
    const auto folder = appDataFile ("Temp/PluginThumbs");
    for (const char* hostile : { "../../x", "..", "a/../../b", "C:\\evil" })
    {
        // A name with path parts may give no file at all; if it gives one, the file must lie
        // directly in the thumbnail folder.
        const auto file = pluginThumbnailFile (hostile);
        if (file != juce::File())
        {
            EXPECT_EQ (file.getParentDirectory(), folder) << hostile;
        }
    }
    EXPECT_EQ (pluginThumbnailFile (""), juce::File());
}

// --- setup and file commands -----------------------------------------------------------------

TEST_F (Commands, ScanWithFolderChoiceStoresTheFolderFirst)
{
    auto scanner = std::make_shared<commands_tests::ScriptedScanner>();
    std::string settingAtStart;
    controller->SetPluginScannerFactory ([&] {
        // Reads the setting at the moment the controller asks for a scanner, which is how the test
        // sees that the folder was stored before the scan began.
        settingAtStart = controller->GetSetting ("vsts");
        return scanner;
    });
    Push (new TonvexaInterface::ScanForPluginsCommand (false, true, "vsts"));
    controller->timerCallback();
    ASSERT_EQ (chooser->requests.size(), 1u);
    EXPECT_EQ (chooser->requests[0].title, "Select a folder");
    EXPECT_EQ (chooser->requests[0].flags, 40);
    const auto folder = tonvexa::test::dataFolder().getChildFile ("plugins");
    chooser->Choose (folder);
    // Checked without a tick in between: storing the folder and asking for the scanner both happen
    // inside the chooser's callback.
    EXPECT_EQ (settingAtStart, folder.getFullPathName().toStdString());
    controller->timerCallback();
    EXPECT_FALSE (controller->IsIdle());
    scanner->End();
    controller->timerCallback();
    EXPECT_TRUE (controller->IsIdle());

    // The dedicated input, and a scan without a scanner, finish on the tick that invoked them;
    // a cancelled folder choice stores nothing.
    Push (new TonvexaInterface::SetupDedicatedAudioCommand());
    controller->timerCallback();
    EXPECT_TRUE (controller->IsIdle());
    Push (new TonvexaInterface::ScanForPluginsCommand (false, false));
    controller->timerCallback();
    EXPECT_TRUE (controller->IsIdle());
    Push (new TonvexaInterface::ScanForPluginsCommand (false, true, "other"));
    controller->timerCallback();
    chooser->Answer ({});
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_EQ (controller->GetSetting ("other"), "");
}

TEST_F (Commands, BrowseResourceHandsTheFileToTheSlot)
{
    std::string message;
    controller->LoadModule (message, 9, "Taker", LoadData {}, true);
    controller->LoadModule (message, 10, "Plain", LoadData {}, true);
    const auto file = tonvexa::test::dataFolder().getChildFile ("x.wav");
    struct Case
    {
        int slot;
        std::string shown;
    } cases[] = { { 9, "" }, { 10, "Module dont take resources:" + file.getFullPathName().toStdString() },
                  { 11, "Loading resource to noone" }, { 100, "Loading resource to noone" },
                  { -1, "Loading resource to noone" } };
    for (const auto& c : cases)
    {
        // The chooser opens even where no module can take the file; the slot matters only once a
        // file is chosen. Slot 11 was never loaded, and 100 and -1 get the same text as an empty
        // slot.
        api->PostPatchCommand (c.slot, 8, "*.wav");
        controller->timerCallback();
        EXPECT_EQ (chooser->requests.back().title, "Select a file");
        EXPECT_EQ (chooser->requests.back().pattern, "*.wav");
        EXPECT_EQ (chooser->requests.back().flags, 5);
        chooser->Choose (file);
        ASSERT_TRUE (RunUntilIdle());
        EXPECT_EQ (Notification(), c.shown) << c.slot;
    }
}

TEST_F (Commands, SelectWavDeletesTheChosenFileAndStoresItsPath)
{
    const auto wav = tonvexa::test::dataFolder().getChildFile ("take.wav");
    // The file has to exist beforehand, or its absence at the end would prove nothing.
    wav.replaceWithText ("RIFF");
    api->PostPatchCommand (0, 9, "recording");
    controller->timerCallback();
    EXPECT_EQ (chooser->requests.back().title, "Save .wav file");
    EXPECT_EQ (chooser->requests.back().start, appDataFile ("Recordings"));
    EXPECT_EQ (chooser->requests.back().pattern, "*.wav");
    EXPECT_EQ (chooser->requests.back().flags, 134);
    chooser->Choose (wav);
    ASSERT_TRUE (RunUntilIdle());
    EXPECT_FALSE (wav.exists());
    // The path is kept although the file is gone: the command settles where a recording goes and
    // writes no audio itself.
    EXPECT_EQ (controller->GetSetting ("recording"), wav.getFullPathName().toStdString());
    EXPECT_EQ (Notification(), "");
}
