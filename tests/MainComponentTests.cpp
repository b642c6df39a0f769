#include "ui/MainComponent.h"

#include "app/MotherModuleAPI.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/ScriptedProcessor.h"
#include "patch/AppDataFolder.h"
#include "tests/ControllerStandIn.h"
#include "tests/RenderSwitchFixture.h"
#include "tests/SlotTestProcessors.h"
#include "tests/TestSupport.h"
#include "tests/UiTestViews.h"
#include "tests/Waits.h"
#include "ui/KeyCodes.h"
#include "ui/Rack.h"
#include "ui/WarningView.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

namespace main_component_tests
{
using namespace tonvexa::test;

// The journal is shared with the test views and outlives each root, so lines written while a root
// is torn down can still be read afterwards.
struct Root : ::testing::Test
{
    std::shared_ptr<ViewJournal> journal = std::make_shared<ViewJournal>();
    DataFolderScenario data;
    std::unique_ptr<ControllerStandIn> standIn;
    std::unique_ptr<MainComponent> root;

    Root() { Make(); }
    ~Root() override
    {
        root.reset();
        standIn.reset();
        RenderComponent::SetIdleFlag (false);
    }

    // Can be called again in mid-test for a clean root. The journal is not emptied here, so
    // releases caused by dropping the old root appear in the next Journal() call.
    void Make (int wrapperType = (int) juce::AudioProcessor::wrapperType_Standalone)
    {
        root.reset();
        standIn = std::make_unique<ControllerStandIn> (wrapperType);
        (void) standIn->TakeLogLines();
        root = std::make_unique<MainComponent> (standIn->Controller(), nullptr, TestViewMakers (journal));
    }

    // Journal lines since the last call.
    ViewJournal Journal() { return std::exchange (*journal, {}); }

    // Hands a new view to the root, which releases it later, so the returned reference is good
    // only until then. The view is not on the stack until ApplyViewChanges or a frame has run.
    TestView& Open (const std::string& name, int layer)
    {
        auto* view = new TestView (standIn->Api(), layer, name, journal);
        view->SetSlide (0.0f, false);
        root->OpenView (view);
        return *view;
    }

    // Null when the view at this index is not a TestView, for instance a WarningView.
    TestView* ViewAt (int index) { return dynamic_cast<TestView*> (root->GetView (index)); }
};

TEST_F (Root, ANewRootHasItsThemeAndKeptScrolls)
{
    for (int i = 0; i < RenderComponent::kThemeColourCount; ++i)
        EXPECT_EQ (root->GetThemeColour (i), ColourFromARGB (MainComponent::kTheme[i])) << i;
    // (0.7, 0.5, 0.4) times 255, halves away from zero: 178.5 gives 179, 127.5 gives 128.
    EXPECT_EQ (root->GetThemeColour (5), (ColourRGBA { 179, 128, 102, 255 }));
    // Alpha 0xcc is 204, which is 0.8 of 255.
    EXPECT_EQ (root->GetThemeColour (1), (ColourRGBA { 255, 255, 255, 0xcc }));
    for (auto* scroll : { &root->GetRackScroll(), &root->GetChainScroll() })
    {
        EXPECT_EQ (scroll->lowerLimit, -10.0);
        EXPECT_EQ (scroll->upperLimit, 10.0);
        EXPECT_EQ (scroll->rows, 1);
        EXPECT_EQ (scroll->snap, 1);
        EXPECT_EQ (scroll->position, 0.0);
    }
    // The loop above would also pass if both getters returned one shared record, so their
    // addresses are compared too.
    EXPECT_NE (&root->GetRackScroll(), &root->GetChainScroll());
    EXPECT_EQ (&root->GetStyle(), standIn->Api().GetStyle()) << "the controller's shared look record";
    EXPECT_EQ (&root->GetRenderStats(), &standIn->Display());
    EXPECT_EQ (root->GetDisplayScale(), 1.0f) << "no sprite server";
    // Make passes a null editor, so a screenshot request has nobody to serve it and is answered
    // with false, as is the text query below.
    EXPECT_FALSE (root->RequestScreenshot());
    std::string text;
    EXPECT_FALSE (root->PopTextMessage (text)) << "no editor";
}

// --- The pointer snapshot ---------------------------------------------------------------------

// The fields of a snapshot that are not 0.
std::string Describe (const MouseState& m)
{
    // Values print as name=value and flags as a bare word, in the fixed order of the calls below.
    // The scripts compare whole strings, so their expected fields have to follow the same order,
    // and an all-zero snapshot gives an empty string.
    std::string text;
    auto add = [&text] (const std::string& part) { text += (text.empty() ? "" : " ") + part; };
    auto number = [&add] (const char* name, double value) {
        if (value != 0.0)
            add (std::string (name) + "=" + juce::String (value).toStdString());
    };
    number ("x", m.x);
    number ("y", m.y);
    if (m.dragging != 0)
        add ("dragging");
    number ("dragX", m.dragX);
    number ("dragY", m.dragY);
    number ("stepX", m.dragStepX);
    number ("stepY", m.dragStepY);
    if (m.buttonDown != 0)
        add ("down");
    if (m.rightButtonDown != 0)
        add ("right");
    if (m.pressed != 0)
        add ("pressed");
    if (m.clicked != 0)
        add ("clicked");
    if (m.rightClick != 0)
        add ("rightClick");
    if (m.dragEnded != 0)
        add ("ended");
    if (m.consumed != 0)
        add ("consumed");
    number ("wheelX", m.wheelX);
    number ("wheelY", m.wheelY);
    number ("previousWheelY", m.previousWheelY);
    number ("hold", m.holdFrames);
    return text;
}

struct PointerCase
{
    const char* name;
    // Steps: "move x y", "down", "down right", "drag dx dy", "up", "up right", "wheel dx dy",
    // and "frame <expected snapshot>".
    std::vector<std::string> steps;
};

TEST_F (Root, SnapshotsOfScriptedPointerEvents)
{
    // In the drag case the offset goes from 4 to 10, so the second frame reports stepX=6 and
    // stepY=3. The position stays at 100,100 until the drag has ended, then takes the offset in:
    // 100+10 and 100+3 give 110,103. The hold count lags by a frame, which is why hold=1 still
    // shows beside the first drag offset and is gone in the next frame.
    const PointerCase cases[] = {
        { "a press and release in one frame give one click",
          { "move 10 20", "frame x=10 y=20", "down", "up", "frame x=10 y=20 pressed clicked", "frame x=10 y=20" } },
        { "a right click", { "down right", "up right", "frame pressed clicked rightClick", "frame" } },
        { "the right button held", { "down right", "frame down right pressed", "frame down right hold=1" } },
        { "a drag grows its offset at the press point and folds in after it ended",
          { "move 100 100", "down", "frame x=100 y=100 down pressed", "drag 4 0",
            "frame x=100 y=100 dragging dragX=4 down hold=1", "drag 10 3",
            "frame x=100 y=100 dragging dragX=10 dragY=3 stepX=6 stepY=3 down",
            // Moves during a drag do not change the position.
            "move 500 500", "up", "frame x=100 y=100 dragging dragX=10 dragY=3 ended", "frame x=110 y=103",
            "move 7 8", "frame x=7 y=8" } },
        { "wheel movement shows once, then as the previous frame's",
          { "wheel 0 3", "frame wheelY=3", "frame previousWheelY=3", "frame" } },
        { "wheel movement adds up between frames", { "wheel 1 2", "wheel 0.5 1", "frame wheelX=1.5 wheelY=3" } },
        { "holding still counts frames, seen one frame late",
          { "down", "frame down pressed", "frame down hold=1", "frame down hold=2", "frame down hold=3", "up",
            "frame clicked hold=4", "frame" } },
        { "a drag away from the press point stops the count until the next press",
          { "down", "frame down pressed", "frame down hold=1", "drag 5 0", "frame dragging dragX=5 down hold=2",
            "frame dragging dragX=5 down", "frame dragging dragX=5 down", "up", "frame dragging dragX=5 ended",
            "down", "frame x=5 down pressed", "frame x=5 down hold=1" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new root for each case, as the position, button state and hold count would otherwise
        // carry over.
        Make();
        int frame = 0;
        for (const auto& step : c.steps)
        {
            juce::StringArray words;
            words.addTokens (juce::String (step), " ", "");
            const auto verb = words[0];
            // A missing second word reads as an empty string in a juce::StringArray, so a plain
            // "down" or "up" means the left button.
            const bool right = words[1] == "right";
            if (verb == "move")
                root->RecordPointerMove (words[1].getIntValue(), words[2].getIntValue());
            else if (verb == "down")
                root->RecordButtonDown (right);
            else if (verb == "up")
                root->RecordButtonUp (right);
            else if (verb == "drag")
                root->RecordDrag (words[1].getIntValue(), words[2].getIntValue());
            else if (verb == "wheel")
                root->RecordWheel (words[1].getFloatValue(), words[2].getFloatValue());
            else if (verb == "frame")
            {
                // The third argument lets the frame take the recorded input;
                // ABeginFrameWithoutInputLeavesTheSnapshot covers false.
                root->BeginFrame (1320, 900, true, false);
                // What remains after the verb is the expected text. A bare "frame" leaves nothing,
                // so it demands a snapshot with all described fields at zero.
                words.remove (0);
                EXPECT_EQ (Describe (root->GetFrameMouse()), words.joinIntoString (" ").toStdString())
                    << "frame " << frame;
                ++frame;
            }
            else
                FAIL() << step;
        }
    }
}

// With input switched off, the recorded events must stay in the live record and the frame's
// snapshot must stay empty.
TEST_F (Root, ABeginFrameWithoutInputLeavesTheSnapshot)
{
    root->RecordPointerMove (3, 4);
    root->RecordButtonDown (false);
    root->BeginFrame (0, 0, false, false);
    EXPECT_EQ (Describe (root->GetFrameMouse()), "");
    EXPECT_EQ (Describe (root->GetMouseState()), "x=3 y=4 down pressed") << "the live record as written";
}

// The message thread writes pointer events and keys while the GL thread takes snapshots and
// drains the keys. Every click is followed by two snapshots before the next one, so each must
// be seen exactly once; x and y are written in one update, so a snapshot never holds them apart.
TEST_F (Root, EventsFromAnotherThreadAreNeitherTornNorLost)
{
    constexpr int kClicks = 200;
    constexpr int kMovesPerClick = 20;

    // Stalled GL side: of 150 presses the first 99 wait, in order; the rest are dropped.
    std::thread early ([this] {
        // Nothing drains the ring during these presses, and the thread is joined before the first
        // frame, so the outcome is fixed: keys 1000 to 1098 are kept and 150 - 99 = 51 are
        // dropped.
        for (int i = 0; i < 150; ++i)
            root->KeyPressed ({ 1000 + i, 0, 0 });
    });
    early.join();
    // Keys reach a view only through a drawn frame, so one view is opened and a single frame run
    // to collect what the ring held.
    auto& top = Open ("rack", 0);
    root->ApplyViewChanges();
    RunFrames (*root, 1);
    ASSERT_EQ (top.frames.size(), 1u);
    ASSERT_EQ (top.frames[0].keys.size(), 99u);
    for (int i = 0; i < 99; ++i)
        EXPECT_EQ (top.frames[0].keys[(size_t) i].keyCode, 1000 + i);
    EXPECT_EQ (root->GetKeyRing().GetDroppedCount(), 51);

    // Counts finished snapshots and paces the writer thread; the flag below tells the reading loop
    // when the writer is done.
    std::atomic<int> snapshots { 0 };
    std::atomic<bool> writing { true };
    std::thread writer ([&] {
        int x = 0;
        for (int click = 0; click < kClicks; ++click)
        {
            for (int i = 0; i < kMovesPerClick; ++i)
            {
                ++x;
                root->RecordPointerMove (x, x);
            }
            // Even clicks use the right button, so 100 of the 200 clicks must also arrive as right
            // clicks.
            root->RecordButtonDown (click % 2 == 0);
            root->RecordButtonUp (click % 2 == 0);
            root->RecordWheel (0.0f, 1.0f);
            root->KeyPressed ({ 'A' + click % 26, 0, 0 });
            // Read after the click was written. A snapshot already under way may have missed the
            // click, but it accounts for only one increment; the second must come from a snapshot
            // begun afterwards. Without this wait two clicks could fall into one frame and be
            // counted once.
            const int seen = snapshots.load();
            while (snapshots.load() < seen + 2)
                std::this_thread::yield();
        }
        writing = false;
    });

    // Plain variables are enough here, because only this thread runs the frame lambda.
    int torn = 0, clicks = 0, keys = 0, lastX = 0, rightClicks = 0;
    float wheel = 0.0f;
    bool ordered = true;
    auto frame = [&] {
        root->BeginFrame (1320, 900, true, false);
        const auto& m = root->GetFrameMouse();
        // The writer gives x and y the same value in one call, so a difference means the snapshot
        // caught half an update.
        torn += m.x != m.y ? 1 : 0;
        ordered = ordered && m.x >= lastX;
        lastX = m.x;
        clicks += m.clicked > 0 ? 1 : 0;
        rightClicks += m.rightClick != 0 ? 1 : 0;
        wheel += m.wheelY;
        Keys::KeyPress key;
        // Only BeginFrame runs here and no view is drawn, so the keys stay in the ring and are
        // popped by hand.
        while (root->GetKeyRing().Pop (key))
            ++keys;
        snapshots.fetch_add (1);
    };
    while (writing)
        frame();
    writer.join();
    frame();
    EXPECT_EQ (torn, 0);
    EXPECT_TRUE (ordered);
    // x grows by one per move, so the last value is 200 * 20 = 4000.
    EXPECT_EQ (lastX, kClicks * kMovesPerClick);
    EXPECT_EQ (clicks, kClicks);
    EXPECT_EQ (rightClicks, kClicks / 2);
    // One unit of wheel per click, small whole numbers that a float adds exactly, so an exact
    // comparison holds.
    EXPECT_EQ (wheel, (float) kClicks);
    EXPECT_EQ (keys, kClicks);
    EXPECT_EQ (root->GetKeyRing().GetDroppedCount(), 51) << "nothing dropped while the GL side drains";
}

// --- The frame road through the root ---------------------------------------------------------

TEST_F (Root, OnlyTheTopViewReceivesTheKeysAndViewsBelowACapturingViewSeeTheInputTaken)
{
    data.Accepted();
    auto& base = Open ("rack", 0);
    auto& overlay = Open ("preferences", 1);
    root->ApplyViewChanges();
    root->KeyPressed ({ 'A', 0, 'a' });
    root->RecordButtonDown (false);
    root->RecordButtonUp (false);
    RunFrames (*root, 1);
    ASSERT_EQ (base.frames.size(), 1u);
    ASSERT_EQ (overlay.frames.size(), 1u);
    // The key goes to the overlay alone, while the click reaches both views and is marked consumed
    // for the one below.
    EXPECT_EQ (overlay.frames[0].keys.size(), 1u);
    EXPECT_TRUE (base.frames[0].keys.empty());
    EXPECT_EQ (Describe (overlay.frames[0].mouse), "pressed clicked");
    EXPECT_EQ (Describe (base.frames[0].mouse), "pressed clicked consumed");

    // A view that does not capture leaves the pointer input unconsumed for the views under it.
    overlay.captures = false;
    root->RecordButtonDown (false);
    root->RecordButtonUp (false);
    RunFrames (*root, 1);
    EXPECT_EQ (Describe (base.frames[1].mouse), "pressed clicked") << "the overlay let the input through";
    EXPECT_EQ (root->GetFrameCounter(), 2);
}

// One scenario for the view stack, checked over two frames: the first shows what closes, the
// second whether a first view is made again.
struct StackCase
{
    const char* name;
    std::vector<std::pair<std::string, int>> views; // name and layer, bottom first
    std::function<void (Root&)> during;             // after the views entered, before the frame
    ViewJournal journal;                            // of the first frame after `during`
    // Names from the bottom up joined by "+", or "-" for an empty stack.
    std::string active;                             // after it
    ViewJournal nextJournal;                        // of the frame after that
    std::string nextActive;
};

TEST_F (Root, RootLevelStackCasesThroughFrames)
{
    // Where the whole stack goes, all views are closed before the first is released, both in order
    // from the bottom. The stack is then empty for the rest of that frame, and the rack is made in
    // the following one.
    const StackCase cases[] = {
        { "closing the base view closes both; the next frame makes the first view again",
          { { "base", 0 }, { "overlay", 1 } },
          [] (Root& t) { t.root->CloseView (t.root->GetView (0)); },
          { "close base", "close overlay", "release base", "release overlay" }, "-",
          { "make rack 'Tonvexa 3' standalone" }, "rack" },
        { "an overlay alone does not fit its place: every view closes",
          { { "overlay", 1 } }, nullptr, { "close overlay", "release overlay" }, "-",
          { "make rack 'Tonvexa 3' standalone" }, "rack" },
        { "a base view of layer 1 under an overlay closes all",
          { { "base", 1 }, { "overlay", 1 } }, nullptr,
          { "close base", "close overlay", "release base", "release overlay" }, "-",
          { "make rack 'Tonvexa 3' standalone" }, "rack" },
        { "Escape closes the top view only",
          { { "base", 0 }, { "overlay", 1 } },
          [] (Root& t) { t.root->KeyPressed ({ ViewKeys::escape, 0, 27 }); },
          { "close overlay", "release overlay" }, "base", {}, "base" },
        { "Shift+Escape closes nothing",
          { { "base", 0 }, { "overlay", 1 } },
          [] (Root& t) { t.root->KeyPressed ({ ViewKeys::escape, 1, 27 }); }, {}, "base+overlay", {},
          "base+overlay" },
        { "a view answering false is closed and released after the frame",
          { { "base", 0 } },
          [] (Root& t) { t.ViewAt (0)->draw = [] (TestView&, const Sprite&, const MouseState&, const KeyState&) { return false; }; },
          { "close base", "release base" }, "-", { "make rack 'Tonvexa 3' standalone" }, "rack" },
        { "opening an overlay over base and overlay releases the old overlay without a close",
          { { "base", 0 }, { "old", 1 } },
          [] (Root& t) { t.Open ("new", 1); }, { "release old" }, "base+new", {}, "base+new" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Make();
        // With accepted terms an emptied stack is refilled with the rack; otherwise the next frame
        // would make the terms page.
        data.Accepted();
        for (const auto& [name, layer] : c.views)
            Open (name, layer);
        // Puts the views on the stack first, so that the step below can reach them by index.
        root->ApplyViewChanges();
        // Null for the cases whose stack is already wrong as opened and which need no further
        // action.
        if (c.during != nullptr)
            c.during (*this);
        RunFrames (*root, 1);
        EXPECT_EQ (Journal(), c.journal);
        EXPECT_EQ (ActiveViews (*root), c.active);
        RunFrames (*root, 1);
        EXPECT_EQ (Journal(), c.nextJournal);
        EXPECT_EQ (ActiveViews (*root), c.nextActive);
        // Dropping the root releases the views still open. Those lines are then discarded, so the
        // next case starts with an empty journal.
        root.reset();
        Journal();
    }
}

// Calls DrawView directly, without a frame around it, to see what it resets before the view draws
// and what it leaves alone afterwards.
TEST_F (Root, DrawViewClearsHoverAndPowerSavingAndHandsTheStoredParametersOn)
{
    auto& view = Open ("rack", 0);
    root->ApplyViewChanges();
    auto* player = standIn->Controller().GetPlayer();
    ASSERT_NE (player, nullptr);
    // A value placed in the stored bank alone; finding it in the pending bank later shows that
    // DrawView copied it across.
    player->GetStoredBank()[5][2].levelA = 0.7f;
    standIn->Api().SetHover (3, 4);
    RenderComponent::SetIdleFlag (true);
    // Starts as true, so the check below also fails if the view is never drawn.
    bool idleWhileDrawn = true;
    view.draw = [&] (TestView&, const Sprite&, const MouseState&, const KeyState&) {
        idleWhileDrawn = RenderComponent::IsIdleFlagSet();
        return true;
    };
    KeyState keys;
    root->DrawView (Sprite::FromSize (100, 50), &view, keys);
    // Start values that differ from the expected 0 and -1, so results left unwritten cannot pass.
    int slot = -2, parameter = -2;
    standIn->Api().GetHover (&slot, &parameter);
    EXPECT_EQ (slot, 0);
    EXPECT_EQ (parameter, -1);
    EXPECT_FALSE (idleWhileDrawn) << "withdrawn before the view's frame";
    EXPECT_EQ (player->GetPendingBank()[5][2].levelA, 0.7f) << "the stored parameters went on";

    // A panel that permits power saving sets the flag while it is drawn.
    view.draw = [] (TestView&, const Sprite&, const MouseState&, const KeyState&) {
        RenderComponent::SetIdleFlag (true);
        return true;
    };
    root->DrawView (Sprite::FromSize (100, 50), &view, keys);
    // The flag is cleared before the view draws and not after, so a view's own request for power
    // saving survives the call.
    EXPECT_TRUE (RenderComponent::IsIdleFlagSet());
    // A null view is accepted and yields no sprites.
    EXPECT_TRUE (root->DrawView (Sprite::FromSize (1, 1), nullptr, keys).empty());
}

// --- The first view ---------------------------------------------------------------------------

TEST_F (Root, NoFirstViewWhileTheControllerIsBusy)
{
    data.Accepted();
    standIn->SetBusy (true);
    // A busy controller holds back the first view; the attempt is repeated in later frames, so one
    // frame after it turns idle is enough.
    RunFrames (*root, 3);
    EXPECT_EQ (ActiveViews (*root), "-");
    EXPECT_TRUE (Journal().empty());
    standIn->SetBusy (false);
    RunFrames (*root, 1);
    EXPECT_EQ (Journal(), (ViewJournal { "make rack 'Tonvexa 3' standalone" }));
    EXPECT_EQ (ActiveViews (*root), "rack");
    standIn->SetBusy (true);
    // The argument turns the idle check on or off. The view returned is not on the stack, so the
    // test releases it itself.
    auto* unchecked = root->CreateFirstView (false);
    ASSERT_NE (unchecked, nullptr) << "without the idle check it is made while the controller is busy";
    unchecked->Release();
    Journal();
}

TEST_F (Root, AnUnusableDataFolderGivesTheWarningAndOneLogLinePerAttempt)
{
    data.Unusable();
    // Taken after the scenario made the folder unusable, so it names the folder the root will try.
    const auto path = getAppDataFolderFor ("");
    RunFrames (*root, 1);
    EXPECT_EQ (Journal(), (ViewJournal { "make warning '" + path + "'" }));
    EXPECT_EQ (standIn->TakeLogLines(), (std::vector<std::string> { "Error: No access to data folder " + path }));
    RunFrames (*root, 2);
    EXPECT_TRUE (standIn->TakeLogLines().empty()) << "no attempt while the warning is shown";
    // Closing the warning empties the stack. Of the next two frames, the first closes and releases
    // it and the second tries again, which gives a new warning and one more log line.
    root->CloseView (root->GetView (0));
    RunFrames (*root, 2);
    EXPECT_EQ (Journal(), (ViewJournal { "close warning", "release warning", "make warning '" + path + "'" }));
    EXPECT_EQ (standIn->TakeLogLines().size(), 1u);
}

TEST_F (Root, ATermsFolderWithoutWriteAccessGivesTheWarning)
{
    // File permissions do not stop the superuser, so the folder would still count as writable.
    if (geteuid() == 0)
        GTEST_SKIP() << "the superuser writes into read-only folders";
    data.Accepted();
    const auto terms = data.Root().getChildFile ("EULA");
    ASSERT_TRUE (terms.setReadOnly (true, false));
    RunFrames (*root, 1);
    // Write access comes back right after the frame, before the checks and the clean-up of the
    // scenario's folder.
    terms.setReadOnly (false, false);
    EXPECT_EQ (Journal(), (ViewJournal { "make warning '" + getAppDataFolderFor ("") + "'" }));
}

TEST_F (Root, AcceptedTermsOpenTheRackWithTheDeliverablesFlag)
{
    data.Accepted();
    RunFrames (*root, 1);
    EXPECT_EQ (Journal(), (ViewJournal { "make rack 'Tonvexa 3' standalone" }));
    // Make drops the previous root, whose rack is released without a close. That is why "release
    // rack" leads the next journal.
    Make ((int) juce::AudioProcessor::wrapperType_VST3);
    RunFrames (*root, 1);
    EXPECT_EQ (Journal(), (ViewJournal { "release rack", "make rack 'Tonvexa 3' plug-in" }));
    // Acceptance is recorded for a version, so this one leaves the running version without
    // accepted terms.
    data.Accepted ("Tonvexa 3", "3.0.74");
    auto* view = root->CreateFirstView (false);
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (dynamic_cast<TestView*> (view)->name, "terms") << "another version's acceptance does not count";
    view->Release();
    Journal();
}

TEST_F (Root, WithoutAcceptedTermsEveryRepositoryIndexIsRequestedOnce)
{
    data.Fresh();
    data.Repositories ({ { "Alpha", data.LocalRepository ("Alpha", { "Rock" }) },
                         { "Beta", data.LocalRepository ("Beta", { "Jazz", "Blues" }) },
                         { "Remote", "example.org/remote" },
                         { "Plain", "http://example.org/plain" } }); // never fetched: https only
    standIn->SetRemoteText ("https://example.org/remote/korvane.txt",
                            "Remote : Repository {\n  G : { \"https://example.org/g.patch\" }\n}\n");
    // The first frame makes the terms page and queues the requests on the background job, so the
    // test waits for the job before counting.
    RunFrames (*root, 1);
    EXPECT_EQ (Journal(), (ViewJournal { "make terms" }));
    ASSERT_TRUE (root->GetBackgroundJob().WaitUntilIdle (tonvexa::test::kHangLimitMs));
    EXPECT_EQ (standIn->TakeFetchedAddresses(), (std::vector<std::string> { "https://example.org/remote/korvane.txt" }));
    int downloadLines = 0;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    for (const auto& line : standIn->TakeLogLines())
        downloadLines += line.rfind ("Downloading patches: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ (downloadLines, 4);
    EXPECT_EQ (standIn->TakeDownloadCount(), 4);
    RunFrames (*root, 3);
    ASSERT_TRUE (root->GetBackgroundJob().WaitUntilIdle (tonvexa::test::kHangLimitMs));
    EXPECT_TRUE (standIn->TakeFetchedAddresses().empty()) << "once per start of the terms";
}

// A remote index waits up to its time-out: the terms page comes at once and the request runs
// on the background job.
TEST_F (Root, TheTermsPageDoesNotWaitForARepositoryIndex)
{
    data.Repositories ({ { "Slow", "example.org/slow" } });
    std::promise<void> entered, release;
    // Shared because the hook is stored as a copyable callable, and a plain std::future cannot be
    // copied.
    auto releaseFuture = release.get_future().share();
    // Blocks the fetch until the test lets it go. It may run only once, as a second set_value
    // would throw; a single repository is listed for that reason.
    standIn->SetFetchHook ([&entered, releaseFuture] (const std::string&) {
        entered.set_value();
        releaseFuture.wait();
    });
    auto* view = root->CreateFirstView (true);
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (dynamic_cast<TestView*> (view)->name, "terms");
    root->OpenView (view);
    root->ApplyViewChanges();
    // Proves that the fetch has begun before the unfinished count is read; the time limit keeps a
    // fetch that never starts from hanging the test.
    EXPECT_EQ (entered.get_future().wait_for (tonvexa::test::kHangLimit), std::future_status::ready);
    EXPECT_EQ (root->GetBackgroundJob().GetUnfinishedCount(), 1) << "the fetch is still waiting";
    RunFrames (*root, 2); // the GL side keeps drawing meanwhile
    EXPECT_EQ (dynamic_cast<TestView*> (view)->frames.size(), 2u);
    // Only now can the fetch return, so the two frames above were drawn while it was still
    // blocked.
    release.set_value();
    EXPECT_TRUE (root->GetBackgroundJob().WaitUntilIdle (tonvexa::test::kHangLimitMs));
    Journal();
}

// --- The view factory ---------------------------------------------------------------------------

// A module host whose module declines to show its panel.
struct DecliningHost final : ScriptedProcessor
{
    using ScriptedProcessor::ScriptedProcessor;
    bool WantsView (bool) override { return false; }
};

TEST_F (Root, TheViewFactoryByKind)
{
    auto* player = standIn->Controller().GetPlayer();
    ASSERT_NE (player, nullptr);
    // Three kinds of occupant for view kind 3: a plain processor gets the parameter page, a module
    // host its own panel, and a host that declines gets nothing. Slots 0 and 12 are given no
    // processor here, and 200 lies far above the slots used; none of them may yield a view.
    player->GetSlot (7).SetProcessor (std::make_shared<TestProcessor>());
    player->GetSlot (8).SetProcessor (std::make_shared<ScriptedProcessor> (standIn->Api(), "Host", "", 8));
    player->GetSlot (9).SetProcessor (std::make_shared<DecliningHost> (standIn->Api(), "Declines", "", 9));
    struct Case
    {
        int kind;
        int slot;
        const char* made; // journal line, or null for no view
    } cases[] = {
        { 1, 0, "make preferences" }, { 4, 0, "make audio devices" }, { 3, 7, "make parameters 7" },
        { 3, 8, "make panel 8" },     { 3, 9, nullptr },              { 3, 0, nullptr },
        { 3, 12, nullptr },           { 3, 200, nullptr },            { 2, 7, nullptr },
        { 0, 0, nullptr },            { -1, 0, nullptr },
    };
    for (const auto& c : cases)
    {
        auto* view = root->CreateView (c.kind, c.slot);
        const auto lines = Journal();
        if (c.made == nullptr)
        {
            EXPECT_EQ (view, nullptr) << c.kind << " " << c.slot;
            EXPECT_TRUE (lines.empty()) << c.kind << " " << c.slot;
            continue;
        }
        ASSERT_NE (view, nullptr) << c.made;
        EXPECT_EQ (lines, (ViewJournal { c.made }));
        // CreateView only makes the view. It was never opened on the root, so it is released here
        // and its lines are dropped before the next case.
        view->Release();
        Journal();
    }
    // Empties the slots while the API that the two hosts were made with still exists.
    for (int slot : { 7, 8, 9 })
        player->GetSlot (slot).SetProcessor (nullptr);

    // Without a row the root makes nothing.
    root->SetViewMakers ({});
    // Kinds 1 and 4 gave views above; with the table of makers emptied they must give null and not
    // fail.
    EXPECT_EQ (root->CreateView (1, 0), nullptr);
    EXPECT_EQ (root->CreateView (4, 0), nullptr);
}

TEST_F (Root, TheProgramsRootOpensTheRackOnceTheTermsWereAccepted)
{
    data.Accepted();
    MainComponent program (standIn->Controller(), nullptr);
    RunFrames (program, 2);
    ASSERT_EQ (program.GetViewCount(), 1);
    EXPECT_NE (dynamic_cast<Rack*> (program.GetView (0)), nullptr);
}

// --- The editor's services -------------------------------------------------------------------

using RootInTheEditor = RenderSwitchFixture;

// Text entry from the GL thread: the root hands the text to the editor, which posts the work and
// returns at once (the message thread may be tearing the drawing context down and waiting for
// the GL thread); the view reads the text in a later frame.
TEST_F (RootInTheEditor, ShowKeyboardFromTheGlThreadDoesNotWaitForTheMessageThread)
{
    Make();
    auto& root = Root();
    ASSERT_NE (dynamic_cast<MainComponent*> (&root), nullptr);
    // This thread is the message thread, and it sits in join while the call runs. A ShowKeyboard
    // that waited for it would hang here.
    std::thread gl ([&root] { root.ShowKeyboard ("Patch name"); });
    gl.join(); // returned while the message thread was not running
    std::string text;
    // The work is only posted so far, so no text may arrive until the dispatch loop below has run.
    EXPECT_FALSE (root.PopTextMessage (text));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    ASSERT_TRUE (root.PopTextMessage (text));
    EXPECT_EQ (text, "Patch name");
    EXPECT_EQ (component->GetTextField().getText(), "Patch name");
}

// --- Allocation ---------------------------------------------------------------------------------

TEST_F (Root, FramesOfAWarningOverABaseViewAllocateNothingAfterTheFirst)
{
    data.Accepted();
    auto& base = Open ("rack", 0);
    // Recording appends each frame to a vector, which would allocate and spoil the count.
    base.record = false;
    root->OpenView (new WarningView (standIn->Api(), nullptr, "Two lines\nof text"));
    root->ApplyViewChanges();
    // Lets both views make their first-time allocations before counting starts.
    RunFrames (*root, 2);
    // The "?" stands for the WarningView, which is not a TestView and so has no name to show.
    ASSERT_EQ (ActiveViews (*root), "rack+?");
    AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        // The last position is 99 * 13 = 1287 and 99 * 9 = 891, so the pointer sweeps across the
        // button while staying within the 1320 by 900 frame used by the pointer tests.
        root->RecordPointerMove (i * 13, i * 9); // over the button and off it
        if (i % 10 == 0)
            root->RecordWheel (0.0f, 1.0f);
        RunFrames (*root, 1);
    }
    // Covers all hundred frames, with their pointer moves and ten wheel events, so even a single
    // allocation fails the test.
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (root->GetViewCount(), 2);
}
} // namespace main_component_tests
