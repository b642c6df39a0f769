#include "app/TonvexaInterface.h"

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ExternalAudioSystem.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace tonvexa_interface_tests
{
// A command that finishes at once or after a number of polls, and records what happened.
struct Scripted final : public TonvexaCommand
{
    Scripted (std::vector<juce::String>& journal, juce::String name, int polls = 0, juce::String laterMessage = {})
        : log (journal), id (std::move (name)), pollsLeft (polls), later (std::move (laterMessage))
    {
    }
    ~Scripted() override { log.push_back ("delete " + id); }

    juce::String Invoke() override
    {
        log.push_back ("invoke " + id);
        return id == "x" ? "x" : juce::String();
    }

    bool Finished (juce::String& message) override
    {
        if (pollsLeft-- > 0)
            return false;
        message = later;
        return true;
    }

    std::vector<juce::String>& log;
    juce::String id;
    int pollsLeft;
    juce::String later;
};

std::unique_ptr<TonvexaInterface> MakeController (int wrapperType = 2)
{
    return std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", wrapperType, juce::String(), 0, juce::String());
}
} // namespace tonvexa_interface_tests

using namespace tonvexa_interface_tests;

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

    const auto logFile = controller->GetLogFile();
    EXPECT_EQ (logFile.getFileName(), "Tonvexa Log VST3.txt");
    EXPECT_EQ (logFile.getParentDirectory(), tonvexa::test::dataFolder());

    controller->PrepareToPlay (44100.0, 512);
    EXPECT_EQ (controller->GetEngine()->GetSampleRate(), 44100);
    EXPECT_EQ (controller->GetExternalAudioSystem()->GetRate(), 44100);
    controller->ReleaseResources();
    EXPECT_EQ (controller->GetExternalAudioSystem()->GetRate(), 0);
    controller->GetEngine()->BroadcastMessage (2, "boom");
    controller->GetEngine()->BroadcastMessage (7, "plain");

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
    std::vector<juce::String> journal;
    controller->PushCommand (new Scripted (journal, "a"));
    controller->PushCommand (new Scripted (journal, "x"));
    controller->PushCommand (new Scripted (journal, "slow", 2, "done later"));
    controller->PushCommand (new Scripted (journal, "b"));
    EXPECT_FALSE (controller->IsIdle());

    controller->timerCallback();
    const std::vector<juce::String> firstTick { "invoke a", "delete a", "invoke x", "delete x", "invoke slow" };
    EXPECT_EQ (journal, firstTick);
    EXPECT_FALSE (controller->IsIdle()); // pending, queue not empty

    controller->timerCallback(); // slow: not yet
    EXPECT_EQ (journal.size(), firstTick.size());
    controller->timerCallback(); // slow finishes, then b runs in the same tick
    const std::vector<juce::String> later { "delete slow", "invoke b", "delete b" };
    EXPECT_EQ (std::vector<juce::String> (journal.begin() + (long) firstTick.size(), journal.end()), later);
    EXPECT_TRUE (controller->IsIdle());

    const auto text = controller->GetLogFile().loadFileAsString();
    EXPECT_TRUE (text.contains ("Notification: x"));
    EXPECT_TRUE (text.contains ("Notification: done later"));
}

TEST (TonvexaInterface, DestructionDeletesPendingAndQueuedCommands)
{
    std::vector<juce::String> journal;
    {
        auto controller = MakeController();
        controller->stopTimer();
        controller->PushCommand (new Scripted (journal, "slow", 100));
        controller->PushCommand (new Scripted (journal, "queued"));
        controller->timerCallback();
    }
    const std::vector<juce::String> expected { "invoke slow", "delete slow", "delete queued" };
    EXPECT_EQ (journal, expected);
}
