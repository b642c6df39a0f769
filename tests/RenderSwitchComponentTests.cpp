// The render switch component's timer, renderer switching, painting and teardown.
#include "tests/RenderSwitchFixture.h"

#include "engine/DedoridEngine.h"
#include "tests/CommandProbe.h"
#include "tests/FakeInputDevices.h"
#include "tests/TestSupport.h"
#include "ui/View.h"

namespace render_switch_component_tests
{
using tonvexa::test::Journal;
using RenderSwitch = tonvexa::test::RenderSwitchFixture;

// Grey pixels of the notice in the component's picture, and whether the corners are black.
struct Picture
{
    int greyPixels = 0;
    bool blackCorners = false;
};

// Paints the component into an image at scale 1 and reads the result back pixel by pixel, so a
// test can tell a painted notice from an empty picture without knowing its text.
Picture Look (juce::Component& component)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), false, 1.0f);
    Picture picture;
    const juce::Colour black (RenderSwitchComponent::kBackgroundColour);
    // Two opposite corners are enough to show that the background reaches the full size of the
    // component.
    picture.blackCorners = image.getPixelAt (0, 0) == black && image.getPixelAt (image.getWidth() - 1, image.getHeight() - 1) == black;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // A pixel counts as grey when its three channels are equal and above 0x20: (0x80,
            // 0x80, 0x80) counts, while (0x20, 0x20, 0x20) and coloured pixels do not.
            picture.greyPixels += c.getRed() > 0x20 && c.getRed() == c.getGreen() && c.getGreen() == c.getBlue() ? 1 : 0;
        }
    return picture;
}

// The wait is measured from the controller's creation time, which Make also gives to the clock.
// The test calls timerCallback itself because Tick would move the clock by a further interval.
TEST_F (RenderSwitch, PluginWaitsOneSecondAfterTheControllerWasMade)
{
    Make (juce::AudioProcessor::wrapperType_VST3);
    // With the idle flag set, a tick that gets past the wait lowers the counter, so a counter
    // still at 1000 shows that the tick returned early.
    RenderComponent::SetIdleFlag (true);
    now += 900;
    component->timerCallback();
    EXPECT_EQ (Root().GetActivityCounter(), 1000) << "nothing happens while the host may restore its state";
    EXPECT_TRUE (TakeCommands().empty());

    // 900 + 100 puts the clock at exactly 1000 ms, and that already ends the wait.
    now += 100;
    component->timerCallback();
    EXPECT_EQ (Root().GetActivityCounter(), 999);
    EXPECT_EQ (TakeCommands(), (std::vector<std::string> { "setup dedicated audio", "load patch 'STARTUP'" }));
}

TEST_F (RenderSwitch, StandaloneQueuesTheStartUpAtOnceAndOnlyOnce)
{
    Make();
    Tick();
    EXPECT_EQ (TakeCommands(), (std::vector<std::string> { "setup dedicated audio", "load patch 'STARTUP'" }));
    EXPECT_TRUE (journal.empty()) << "the first-show tick makes no server";
    // TakeCommands has emptied the queue, so anything found after these ticks would have been
    // queued anew.
    Tick (3);
    EXPECT_TRUE (TakeCommands().empty());
}

// One state of the controller before the first showing tick, and the commands the queue must hold
// after it.
struct StartUpCase
{
    const char* name;
    bool deviceMounted;
    const char* patchName;
    bool busy;
    std::vector<std::string> commands;
};

TEST_F (RenderSwitch, StartUpCommandsDependOnTheControllersState)
{
    const StartUpCase cases[] = {
        { "fresh", false, "", false, { "setup dedicated audio", "load patch 'STARTUP'" } },
        { "dedicated input mounted", true, "", false, { "load patch 'STARTUP'" } },
        { "a patch is loaded", false, "Blues", false, {} },
        { "a command is queued (a host restored its state)", false, "", true, { "other" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Make();
        // Declared inside the loop, so each case has its own. The fake device built with it is
        // taken out of the engine at the end of the pass, before this object goes.
        tonvexa::test::Behaviour behaviour;
        if (c.deviceMounted)
            controller->GetEngine()->AdoptDedicatedInputDevice (std::make_unique<tonvexa::test::FakeInput> ("Hex", "Fake", behaviour));
        controller->SetCurrentPatchName (c.patchName);
        std::vector<std::string> probeLog;
        // TakeCommands has no description for a probe and reports it as "other". That this is the
        // whole list shows that a waiting command holds back both start-up commands.
        if (c.busy)
            controller->PushCommand (new tonvexa::test::CommandProbe (probeLog, "restore"));
        Tick();
        EXPECT_EQ (TakeCommands(), c.commands);
        // The start-up is considered on the first showing tick only.
        controller->SetCurrentPatchName ("");
        // The patch name is empty and the queue has been taken, so a second look at the state
        // would queue 'STARTUP' again.
        Tick();
        EXPECT_TRUE (TakeCommands().empty());
        component.reset();
        controller->GetEngine()->AdoptDedicatedInputDevice (nullptr);
    }
}

TEST_F (RenderSwitch, WaitsForTheFirstShowAndDropsTheServerMeanwhileWhenTheCounterRanOut)
{
    Make();
    // The idle flag is still off here, so these ticks leave the counter alone.
    showing = false;
    Tick (5);
    EXPECT_TRUE (TakeCommands().empty());
    EXPECT_TRUE (journal.empty());

    // A server made before the first show (the editor deletes it on show and hide) goes when
    // the counter has run out while hidden.
    RenderComponent::SetIdleFlag (true);
    // One tick takes the counter from 1 to 0, so the branch for a counter that has run out is
    // reached without a thousand ticks.
    Root().SetActivityCounter (1);
    Tick();
    EXPECT_EQ (Root().GetActivityCounter(), 0);
    EXPECT_TRUE (journal.empty()) << "no server to delete";

    showing = true;
    // The counter is still 0, yet the start-up is queued: the first show does not depend on it.
    Tick();
    EXPECT_EQ (TakeCommands(), (std::vector<std::string> { "setup dedicated audio", "load patch 'STARTUP'" }));
}

TEST_F (RenderSwitch, MakesTheServerAfterTheFirstShowAndSwitchesItForPowerSaving)
{
    Make();
    Tick(); // first show
    Tick();
    // The order matters: the server learns its size before it is attached, and the screen saver is
    // turned off last.
    EXPECT_EQ (journal, (Journal { "make server", "bounds 640 480 640 480", "attach", "screen saver off" }));
    ASSERT_NE (Server(), nullptr);
    EXPECT_EQ (Server()->attachedTo, component.get());
    journal.clear();

    // Without the idle flag the counter stands still.
    Tick (700);
    EXPECT_EQ (Root().GetActivityCounter(), 1000);
    EXPECT_TRUE (journal.empty());

    // With it, the server lives while the counter is positive: 600 ticks after the last move.
    RenderComponent::SetIdleFlag (true);
    // A mouse move sets the counter to 600 even when it stood higher, here at 1000.
    component->mouseMove (tonvexa::test::MouseEventOn (*component, { 5.0f, 5.0f }));
    EXPECT_EQ (Root().GetActivityCounter(), 600);
    // 600 - 599 leaves 1, which still keeps the server. The next tick reaches 0 and deletes it.
    Tick (599);
    EXPECT_TRUE (journal.empty());
    EXPECT_EQ (Look (*component).greyPixels, 0);
    Tick();
    EXPECT_EQ (Root().GetActivityCounter(), 0);
    EXPECT_EQ (journal, (Journal { "delete server", "screen saver on" }));
    EXPECT_EQ (component->GetSpriteServer(), nullptr);
    const auto saving = Look (*component);
    EXPECT_GT (saving.greyPixels, 20) << "the notice is painted";
    EXPECT_TRUE (saving.blackCorners);
    journal.clear();

    Tick (3);
    EXPECT_TRUE (journal.empty()) << "no server while the counter is out";

    // A mouse move brings the renderer back on the next tick.
    component->mouseMove (tonvexa::test::MouseEventOn (*component, { 9.0f, 9.0f }));
    // The notice goes as soon as the counter is positive again, although the server is made only
    // by the next tick.
    EXPECT_EQ (Look (*component).greyPixels, 0);
    Tick();
    EXPECT_EQ (journal, (Journal { "make server", "bounds 640 480 640 480", "attach", "screen saver off" }));
}

TEST_F (RenderSwitch, OrdinaryTicksAllocateNothing)
{
    Make();
    // The first show and the making of the server may allocate, so both are over before the
    // counting starts.
    Tick (2);
    RenderComponent::SetIdleFlag (true);
    tonvexa::test::AllocationCounter counter;
    Tick (100);
    EXPECT_EQ (counter.count(), 0u);
    // 1000 - 100 = 900 shows that the ticks did their work and did not simply return early.
    EXPECT_EQ (Root().GetActivityCounter(), 900);
}

TEST_F (RenderSwitch, ResizedPassesTheSizeWithoutANativeWindow)
{
    Make();
    component->setSize (300, 200); // no server: nothing to tell
    Tick (2);
    journal.clear();
    // With a server present each new size is passed on at once, without a tick. The last two
    // numbers are 0 as the component is in no native window.
    component->setSize (800, 600);
    EXPECT_EQ (journal, (Journal { "bounds 800 600 0 0" }));
}

TEST_F (RenderSwitch, DeleteServerLetsTheScreenSaverRunAndTheTimerMakesANewOne)
{
    Make();
    Tick (2);
    journal.clear();
    component->DeleteServer();
    // The second call finds no server and must leave no trace in the journal.
    component->DeleteServer();
    EXPECT_EQ (journal, (Journal { "delete server", "screen saver on" }));
    journal.clear();
    Tick();
    EXPECT_EQ (journal.front(), "make server");
}

// A view that records the moment it is released. It deletes itself in Release, so it must be made
// with new and not touched afterwards.
struct JournalingView final : View
{
    JournalingView (ModuleAPI& api, Journal& j) : View (api, 0), journal (j) {}
    bool _Draw (const Sprite&, const MouseState&, const KeyState&) override { return true; }
    void Release() override
    {
        journal.push_back ("release view");
        delete this;
    }
    Journal& journal;
};

TEST_F (RenderSwitch, TeardownDetachesTheServerBeforeTheRootGoesAndDeletesItAfter)
{
    Make();
    Tick (2);
    Root().OpenView (new JournalingView (controller->GetModuleAPI(), journal));
    Root().ApplyViewChanges();
    journal.clear();
    // The server is detached while the root's views still exist and is deleted once they are
    // released. Swapping either step changes the journal.
    component.reset();
    EXPECT_EQ (journal, (Journal { "detach", "release view", "delete server", "screen saver on" }));
}
} // namespace render_switch_component_tests
