/*
 * Runs the folder selection command from queue to completion without a real dialog. Each test
 * queues a command for a key and ticks the controller by hand until the command has opened the
 * scripted chooser. It then answers with a folder or with nothing and ticks again so that the
 * command can finish. The outcome is read from the controller's settings, the bookmark files, the
 * module log and a static changed flag. The installed chooser, the flag and the data folder
 * location outlive a controller, so the fixture and the tests put them back.
 */
#include "app/SelectFolderCommand.h"

#include "app/CommandSeams.h"
#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "patch/AppDataFolder.h"
#include "patch/ResourceLocation.h"
#include "tests/LogRing.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <thread>

namespace select_folder_command_tests
{
// A chooser the test answers: it records each request and keeps the result callbacks.
struct ScriptedChooser final : public CommandChooser
{
    std::unique_ptr<Handle> Open (const ChooserRequest& request, Result result) override
    {
        requests.push_back (request);
        pending.push_back (std::move (result));
        return std::make_unique<Handle>();
    }
    // Answers the oldest open request. A failed assertion here leaves only this function, so the
    // calling test carries on.
    void Answer (const juce::Array<juce::URL>& urls)
    {
        ASSERT_FALSE (pending.empty());
        // The callback leaves the list before it runs, so one that opens another chooser can
        // append to pending without disturbing the call in progress.
        auto result = std::move (pending.front());
        pending.erase (pending.begin());
        result (urls);
    }

    // Answering does not shorten this list, so its size counts all choosers opened so far, while
    // pending holds just the unanswered ones.
    std::vector<ChooserRequest> requests;
    std::vector<Result> pending;
};

struct SelectFolder : ::testing::Test
{
    std::unique_ptr<TonvexaInterface> controller;
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    juce::File chosen = tonvexa::test::dataFolder().getChildFile ("chosen reverbs");

    SelectFolder()
    {
        controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75",
                                                         (int) juce::AudioProcessor::wrapperType_Standalone,
                                                         juce::String(), 0, juce::String());
        // With the timer stopped, commands advance only through Tick, which makes the number of
        // steps in each test exact.
        controller->stopTimer();
        CommandChooser::Set (chooser);
        // The changed flag is static and may still be set by an earlier test, so it is read and
        // dropped below.
        chosen.createDirectory();
        (void) TonvexaInterface::SelectFolderCommand::TakeResourcesChanged();
        (void) tonvexa::test::ReadLog (controller->GetModuleAPI());
    }
    ~SelectFolder() override
    {
        // The controller goes first, so it never runs without the scripted chooser installed.
        controller.reset();
        CommandChooser::Set (nullptr);
        resourceBookmarkFile ("reverbs").deleteFile();
        resourceBookmarkFile ("datafolder").deleteFile();
        chosen.deleteRecursively();
    }
    void Queue (const std::string& key) { controller->PushCommand (new TonvexaInterface::SelectFolderCommand (key)); }
    // Three ticks are enough for a queued command to open its chooser, and for an answered one to
    // complete.
    void Tick (int n = 3)
    {
        for (int i = 0; i < n; ++i)
            controller->timerCallback();
    }
};

TEST_F (SelectFolder, AChosenFolderIsStoredBookmarkedAndLogged)
{
    Queue ("reverbs");
    Tick();
    ASSERT_EQ (chooser->requests.size(), 1u);
    EXPECT_EQ (chooser->requests[0].title, "Select a folder");
    EXPECT_EQ (chooser->requests[0].pattern, "*");
    // In JUCE's browser flags this is 1 (open) + 8 (directories) + 32 (tree view); the flag for
    // selecting files, 4, is absent.
    EXPECT_EQ (chooser->requests[0].flags, 41) << "open mode, folders, tree";
    EXPECT_EQ (chooser->requests[0].start, juce::File::getSpecialLocation (juce::File::userDesktopDirectory));
    EXPECT_FALSE (controller->IsIdle()) << "pending while the chooser is open";

    chooser->Answer ({ juce::URL (chosen) });
    Tick();
    EXPECT_TRUE (controller->IsIdle());
    const auto path = chosen.getFullPathName().toStdString();
    EXPECT_EQ (controller->GetSetting ("reverbs"), path);
    EXPECT_EQ (resourceBookmarkFile ("reverbs").loadFileAsString().toStdString(), path);
    EXPECT_NE (tonvexa::test::ReadLog (controller->GetModuleAPI()).find ("Resource location saved: reverbs => " + path),
               std::string::npos);
    EXPECT_TRUE (TonvexaInterface::SelectFolderCommand::TakeResourcesChanged());
    EXPECT_FALSE (TonvexaInterface::SelectFolderCommand::TakeResourcesChanged()) << "read and cleared";
}

TEST_F (SelectFolder, ADataFolderChoiceIsRecordedForTheNextStartAndTakenAtOnce)
{
    // Read before the command runs, because the choice moves the folder that this call reports.
    const auto before = getAppDataFolder ("");
    const auto overrideFile = defaultDataFolderLocation().getChildFile (kDataFolderOverrideFileName);
    const auto path = chosen.getFullPathName().toStdString();
    Queue ("datafolder");
    Tick();
    chooser->Answer ({ juce::URL (chosen) });
    Tick();
    EXPECT_TRUE (controller->IsIdle());
    EXPECT_EQ (overrideFile.loadFileAsString().toStdString(), path);
    EXPECT_EQ (getAppDataFolder (""), path) << "this run's data folder moves too";
    EXPECT_EQ (controller->GetSetting ("datafolder"), path);
    EXPECT_EQ (resourceBookmarkFile ("datafolder").loadFileAsString().toStdString(), path) << "bookmark in the new folder";
    EXPECT_TRUE (resourceBookmarkFile ("datafolder").isAChildOf (chosen));
    // The fixture deletes the chosen folder but restores neither the data folder nor the override
    // file, so both are undone here. The checks above are non-fatal so that these lines are
    // reached.
    setAppDataFolder (before);
    overrideFile.deleteFile();
}

TEST_F (SelectFolder, ADataFolderChoiceThatCannotBeRecordedChangesNothing)
{
    const auto before = getAppDataFolder ("");
    const auto savedDefault = defaultDataFolderLocation();
    // The default location is taken by a file, so the override cannot be written there.
    const auto blocked = tonvexa::test::dataFolder().getChildFile ("blocked default");
    // Fatal, but placed before the default location changes, so an early exit leaves nothing to
    // restore.
    ASSERT_TRUE (blocked.create().wasOk());
    setDefaultDataFolderLocation (blocked);
    controller->SetSetting ("datafolder", "/kept");
    Queue ("datafolder");
    Tick();
    chooser->Answer ({ juce::URL (chosen) });
    Tick();
    EXPECT_TRUE (controller->IsIdle());
    EXPECT_EQ (getAppDataFolder (""), before);
    EXPECT_EQ (controller->GetSetting ("datafolder"), "/kept");
    EXPECT_FALSE (resourceBookmarkFile ("datafolder").existsAsFile());
    EXPECT_FALSE (TonvexaInterface::SelectFolderCommand::TakeResourcesChanged());
    const auto log = tonvexa::test::ReadLog (controller->GetModuleAPI());
    EXPECT_NE (log.find ("Data folder not changed: could not write"), std::string::npos) << log;
    EXPECT_EQ (log.find ("Resource location saved"), std::string::npos);
    setDefaultDataFolderLocation (savedDefault);
    blocked.deleteFile();
}

TEST_F (SelectFolder, CancelChangesNothingAndCompletes)
{
    controller->SetSetting ("reverbs", "/kept");
    Queue ("reverbs");
    Tick();
    // An empty list of URLs stands for a cancelled dialog.
    chooser->Answer ({});
    Tick();
    EXPECT_TRUE (controller->IsIdle());
    EXPECT_EQ (controller->GetSetting ("reverbs"), "/kept");
    EXPECT_FALSE (resourceBookmarkFile ("reverbs").existsAsFile());
    EXPECT_FALSE (TonvexaInterface::SelectFolderCommand::TakeResourcesChanged());
}

TEST_F (SelectFolder, ASecondChooserWaitsForTheFirst)
{
    Queue ("reverbs");
    Queue ("cabinets");
    // Two ticks more than usual give the second command time to open its chooser too early, if it
    // were going to.
    Tick (5);
    EXPECT_EQ (chooser->requests.size(), 1u) << "the second waits";
    chooser->Answer ({});
    Tick (3);
    EXPECT_EQ (chooser->requests.size(), 2u);
    // Both requests are cancelled, so no bookmark is left for "cabinets", which the fixture would
    // not delete.
    chooser->Answer ({});
    Tick (3);
    EXPECT_TRUE (controller->IsIdle());
}
} // namespace select_folder_command_tests
