/*
 * Drives a root component through scripted view changes and checks which views end up active,
 * which changes stay queued, and what each view was told. Opening and closing only queue a change,
 * and ApplyViewChanges is the point where the active list moves and views are released. The
 * fixture owns the controller, the root and a shared journal, into which views write their close
 * and release entries. Its Run method turns short text steps into calls on the root. The remaining
 * tests cover shader lookup, key input, counters, locking of the pointer record and freedom from
 * allocation.
 */
#include "ui/RenderComponent.h"

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "render/ModuleStyle.h"
#include "render/ShaderVisualSources.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "ui/View.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace render_component_tests
{
using Journal = std::vector<std::string>;

// A view that journals its close notification and its release.
struct CountingView final : View
{
    // The journal is held by reference, so it must outlive every view that writes to it.
    CountingView (ModuleAPI& api, Journal& j, std::string n) : View (api, 0), journal (j), name (std::move (n)) {}
    bool _Draw (const Sprite&, const MouseState&, const KeyState&) override { return true; }
    void OnClose() override { journal.push_back ("close " + name); }
    void Release() override
    {
        // The entry is written before the delete because name dies with the object.
        journal.push_back ("release " + name);
        // The view frees itself, so it must come from new, and nobody may use the pointer after
        // Release.
        delete this;
    }
    Journal& journal;
    std::string name;
};

// A root that counts the interface's CloseAllViews calls.
struct TestRoot final : tonvexa::test::RootOperationsStub<RenderComponent>
{
    using RootOperationsStub::RootOperationsStub;
    // Counts direct calls as well as those the base class makes through virtual dispatch, then
    // runs the real behaviour.
    void CloseAllViews() override
    {
        ++closeAllCalls;
        RenderComponent::CloseAllViews();
    }
    int closeAllCalls = 0;
};

struct RootFixture : ::testing::Test
{
    // Declared before root, so the controller is destroyed after the root that was built on it.
    std::unique_ptr<TonvexaInterface> controller = std::make_unique<TonvexaInterface> (
        "Tonvexa", "Tonvexa", "3.0.75", (int) juce::AudioProcessor::wrapperType_VST3, juce::String(), 0, juce::String());
    std::unique_ptr<TestRoot> root = std::make_unique<TestRoot> (*controller);
    Journal journal;
    // Raw pointers that are not cleared when a view releases itself. A script must not name a view
    // again after the apply that released it, since ViewNamed would return the old pointer.
    std::map<std::string, View*> views;
    std::set<std::string> handed;      // views given to the root, which owns them
    std::set<std::string> neverHanded; // views only named in closes

    // With the timer stopped, no periodic callback of the controller mixes with the calls a test
    // makes.
    RootFixture() { controller->stopTimer(); }
    ~RootFixture() override
    {
        // Members are destroyed in reverse order, so without this reset the journal would be gone
        // before the root releases its views into it.
        root.reset(); // its views journal their release
        // A plain delete bypasses Release, so these views add no journal entry. A name that was
        // also opened belongs to the root and is skipped.
        for (const auto& name : neverHanded)
            if (handed.count (name) == 0)
                delete views[name];
        // The flag is static and would otherwise carry over into the next test, which expects it
        // to start false.
        RenderComponent::SetIdleFlag (false);
    }

    View* ViewNamed (const std::string& name)
    {
        // The subscript inserts a null pointer for a new name, and the reference lets the new view
        // be stored in that same entry.
        auto& view = views[name];
        if (view == nullptr)
            view = new CountingView (controller->GetModuleAPI(), journal, name);
        return view;
    }

    // The active views' names, bottom first.
    std::string Active()
    {
        std::string names;
        for (int i = 0; i < root->GetViewCount(); ++i)
            names += static_cast<CountingView*> (root->GetView (i))->name;
        // The cast holds because every view these tests open is a CountingView made by ViewNamed.
        return names;
    }

    // Runs steps like "open A", "close B", "closeall", "apply", "open -" (null), "close -".
    void Run (const std::vector<std::string>& steps)
    {
        // An unknown verb ends the run through FAIL, which returns from the function and therefore
        // needs it to return void.
        for (const auto& step : steps)
        {
            const auto space = step.find (' ');
            // For a step without a space, such as "apply", space is npos and substr yields the
            // whole step as the verb.
            const auto verb = step.substr (0, space);
            const auto name = space == std::string::npos ? std::string() : step.substr (space + 1);
            View* view = name == "-" ? nullptr : (name.empty() ? nullptr : ViewNamed (name));
            // Ownership is noted before the call. A view both closed and opened lands in both
            // sets, and the cleanup code lets handed win.
            if (view != nullptr)
                (verb == "open" ? handed : neverHanded).insert (name);
            if (verb == "open")
                root->OpenView (view);
            else if (verb == "close")
                root->CloseView (view);
            else if (verb == "closeall")
                root->CloseAllViews();
            else if (verb == "apply")
                root->ApplyViewChanges();
            else
                FAIL() << "unknown step " << step;
        }
    }
};

TEST_F (RootFixture, StartsEmptyWithBlackThemeAndItsCounters)
{
    for (int i = 0; i < RenderComponent::kThemeColourCount; ++i)
        EXPECT_EQ (root->GetThemeColour (i), (ColourRGBA { 0, 0, 0, 255 })) << i;
    EXPECT_EQ (root->GetFrameCounter(), 0);
    EXPECT_EQ (root->GetActivityCounter(), 1000);
    EXPECT_FALSE (RenderComponent::IsIdleFlagSet());
    EXPECT_EQ (root->GetViewCount(), 0);
    EXPECT_EQ (root->GetPendingOpenCount(), 0);
    EXPECT_EQ (root->GetPendingCloseCount(), 0);
    EXPECT_EQ (root->GetKeyRing().GetNumReady(), 0);
    EXPECT_EQ (root->GetRedrawMode(), 0);
    // Both the live record and the frame's copy are checked, with one sum over their fields.
    for (const auto& mouse : { root->GetMouseState(), root->GetFrameMouse() })
        EXPECT_EQ (mouse.x + mouse.y + (int) mouse.buttonDown + mouse.clicked + (int) mouse.dragging + mouse.wheelY, 0);
    // Comparing addresses shows that both calls answer the same record. The qualified names bypass
    // any override in the derived test classes.
    EXPECT_EQ (&root->RenderComponent::GetStyle(), &root->RenderComponent::SetStyle (ModuleStyle())) << "one default record";
    EXPECT_EQ (root->RenderComponent::GetStyle().moduleFont, "[Module]");
}

struct StackCase
{
    const char* name;
    std::vector<std::string> steps;
    std::string active;      // names bottom first after the steps
    Journal journal;         // close notifications and releases during the steps
    // Holds both counts despite its name: "1/0" means one queued open and no queued close.
    std::string pendingOpen; // counts after the steps: "opens/closes"
};

TEST_F (RootFixture, OpenAndCloseSequencesGiveTheActiveListAndJournal)
{
    // The table fixes these rules: at most two views are active, a base and an overlay. With A and
    // B active, opening C keeps A and releases B. A replaced view is released without a close
    // notification, while a closed one is notified at once and released at the next apply.
    // Releases follow the order of closing, so closing B and then everything gives "release B"
    // before "release A".
    const StackCase cases[] = {
        { "one open waits for the change point", { "open A" }, "", {}, "1/0" },
        { "the same view twice in a frame is added once", { "open A", "open A", "apply" }, "A", {}, "0/0" },
        { "null views are ignored", { "open -", "close -", "apply" }, "", {}, "0/0" },
        { "two new views replace the one active", { "open A", "apply", "open B", "open C", "apply" }, "BC", { "release A" }, "0/0" },
        { "a new view replaces the overlay", { "open A", "open B", "apply", "open C", "apply" }, "AC", { "release B" }, "0/0" },
        { "of three pending only the last two stay", { "open A", "open B", "open C", "apply" }, "BC", { "release A" }, "0/0" },
        { "closing the top view", { "open A", "open B", "apply", "close B" }, "AB", { "close B" }, "0/1" },
        { "closed top view leaves at the change point", { "open A", "open B", "apply", "close B", "apply" }, "A", { "close B", "release B" }, "0/0" },
        { "closing a lower view closes every view", { "open A", "open B", "apply", "close A", "apply" }, "",
          { "close A", "close B", "release A", "release B" }, "0/0" },
        { "closing the top view twice notifies and releases once", { "open A", "apply", "close A", "close A", "apply" }, "",
          { "close A", "release A" }, "0/0" },
        { "close all skips views already closing", { "open A", "open B", "apply", "close B", "closeall", "apply" }, "",
          { "close B", "close A", "release B", "release A" }, "0/0" },
        { "closing with no view active closes nothing", { "close A" }, "", {}, "0/0" },
        // Opening an active view again would release it while it is queued: ignored.
        { "reopening an active view is ignored", { "open A", "apply", "open A", "apply" }, "A", {}, "0/0" },
        { "reopening the base while opening an overlay", { "open A", "apply", "open B", "open A", "apply" }, "AB", {}, "0/0" },
        { "reopening a closing view does not keep it", { "open A", "apply", "close A", "open A", "apply" }, "",
          { "close A", "release A" }, "0/0" },
        { "close then open in one frame", { "open A", "apply", "close A", "open B", "apply" }, "B", { "close A", "release A" }, "0/0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own root, so queued changes and active views cannot leak from one
        // into the next.
        root = std::make_unique<TestRoot> (*controller);
        journal.clear();
        // The old pointers refer to views already freed, so clearing the map makes ViewNamed
        // create new ones.
        views.clear();
        handed.clear();
        Run (c.steps);
        EXPECT_EQ (Active(), c.active);
        EXPECT_EQ (journal, c.journal);
        EXPECT_EQ (std::to_string (root->GetPendingOpenCount()) + "/" + std::to_string (root->GetPendingCloseCount()), c.pendingOpen);

        // Whatever the root still holds goes with it: every view is released exactly once.
        root.reset();
        // Checked after the root is gone, so a count of 0 means a leaked view and 2 a double
        // release.
        for (const auto& name : handed)
            EXPECT_EQ (std::count (journal.begin(), journal.end(), "release " + name), 1) << name;
        // This must happen before the next case clears the map, which holds the last pointers to
        // these views.
        for (const auto& name : neverHanded)
            if (handed.count (name) == 0)
                delete views[name];
        // A name left here could be deleted a second time by the fixture's destructor, because
        // views still has its pointer.
        neverHanded.clear();
    }
}

TEST_F (RootFixture, ClosingALowerViewGoesThroughTheRootsCloseAll)
{
    Run ({ "open A", "open B", "apply", "close A" });
    // Closing the lower view must reach TestRoot's override; a call that bypassed virtual dispatch
    // would leave the count at 0.
    EXPECT_EQ (root->closeAllCalls, 1);
    Run ({ "close B" });
    EXPECT_EQ (root->closeAllCalls, 1) << "the top view closes alone";
}

TEST_F (RootFixture, GetViewAnswersNoneOutOfRangeThroughBothEntries)
{
    Run ({ "open A", "open B", "apply" });
    const RenderComponent& constRoot = *root;
    // Two views are active, so 0 and 1 are valid and 2 is the first index past the end.
    for (int index : { -1, 0, 1, 2, 100 })
    {
        View* expected = index == 0 ? views["A"] : index == 1 ? views["B"] : nullptr;
        EXPECT_EQ (root->GetView (index), expected) << index;
        EXPECT_EQ (constRoot.GetView (index), expected) << index;
    }
    EXPECT_TRUE (root->IsViewKnown (views["A"]));
    // No apply follows, so C is known while still waiting to be opened.
    Run ({ "open C" });
    EXPECT_TRUE (root->IsViewKnown (views["C"]));
    EXPECT_FALSE (root->IsViewKnown (nullptr));
}

TEST_F (RootFixture, ShaderSourceOfATextureId)
{
    auto& api = controller->GetModuleAPI();
    const float parametersA[4] { 1, 2, 3, 4 };
    const float parametersB[4] { 5, 6, 7, 8 };
    const int withCode = api.AddShader ({ "void main() { o = vec4(1.0); }", parametersA });
    const int withoutCode = api.AddShader ({ "", parametersB });
    // Serves as a marker by its address: a lookup that finds no shader must leave the caller's
    // pointer on it.
    const float untouched[4] {};

    // Registered code comes back with the common header in front and a newline behind. An empty
    // code string selects the default shader but still yields its own parameters, whereas an
    // unknown id changes the source alone.
    struct Case
    {
        const char* name;
        int id;
        std::string source;
        const float* parameters;
    } cases[] = {
        { "registered code", withCode, std::string (ShaderProgramHeader) + "void main() { o = vec4(1.0); }\n", parametersA },
        { "registered without code", withoutCode, DefaultFragmentShader, parametersB },
        { "past the end", withoutCode + 1, DefaultFragmentShader, untouched },
        { "negative", -1, DefaultFragmentShader, untouched },
    };
    for (const auto& c : cases)
    {
        // The stale text proves that the source is overwritten in every case, even for an invalid
        // id.
        std::string source = "stale";
        const float* parameters = untouched;
        root->GetShaderSource (source, c.id, parameters);
        EXPECT_EQ (source, c.source) << c.name;
        // Pointers are compared, not values, so the lookup has to hand back the very array given
        // to AddShader.
        EXPECT_EQ (parameters, c.parameters) << c.name;
    }
}

TEST_F (RootFixture, KeyPressesBeyondNinetyNineWaitingAreDropped)
{
    for (int i = 0; i < 99; ++i)
        EXPECT_TRUE (root->PushKey ({ 'A' + i % 26, 0, 0 }));
    // The hundredth press finds the ring full and is refused.
    EXPECT_FALSE (root->PushKey ({ 'Z', 0, 0 }));
    // The sprite server drains the ring into the frame's keys; then presses are taken again.
    Keys::KeyPress key;
    auto& keys = root->GetFrameKeys();
    // Draining the ring is what makes room again; the frame's key list must take all 99 presses.
    while (root->GetKeyRing().Pop (key))
        keys.Add (key);
    EXPECT_EQ (keys.Count(), 99);
    EXPECT_TRUE (root->PushKey ({ 'Q', 0, 0 }));
}

TEST_F (RootFixture, CountersAndTheIdleFlag)
{
    root->IncrementFrameCounter();
    root->IncrementFrameCounter();
    EXPECT_EQ (root->GetFrameCounter(), 2);
    EXPECT_EQ (root->DecrementActivityCounter(), 999);
    root->SetActivityCounter (1);
    EXPECT_EQ (root->DecrementActivityCounter(), 0);
    // The counter is not clamped at zero and goes on into negative values.
    EXPECT_EQ (root->DecrementActivityCounter(), -1);
    RenderComponent::SetIdleFlag (true);
    EXPECT_TRUE (RenderComponent::IsIdleFlagSet());
    RenderComponent::SetIdleFlag (false);
    EXPECT_FALSE (RenderComponent::IsIdleFlagSet());
}

// The message thread writes the live record while the GL thread copies it: under the lock a
// copy never holds half of one update (x and y are written together) and a click written
// between two copies lands in exactly one of them.
TEST_F (RootFixture, LiveRecordUpdatesAndFrameCopiesNeverInterleave)
{
    constexpr int updates = 20000;
    std::atomic<bool> writing { true };
    std::thread writer ([&] {
        for (int i = 1; i <= updates; ++i)
        {
            // Both coordinates get the same value, so a copy with x different from y has caught
            // half an update.
            root->RecordPointerMove (i, i);
            // Gives 200 clicks over the 20000 updates.
            if (i % 100 == 0)
            {
                root->RecordButtonDown (false);
                root->RecordButtonUp (false);
            }
        }
        writing = false;
    });
    int torn = 0, clicks = 0, lastX = 0;
    bool monotonic = true;
    auto takeFrame = [&] {
        RenderComponent::MouseLock lock (*root);
        lock.Current() = lock.Live();
        // Cleared under the same lock as the copy. If the lock were released in between, a click
        // arriving there would be wiped without reaching any frame.
        lock.Live().clicked = 0;
        const auto& current = lock.Current();
        torn += current.x != current.y ? 1 : 0;
        monotonic = monotonic && current.x >= lastX;
        lastX = current.x;
        // Counts frames that saw a click, not clicks. Several clicks between two copies merge into
        // one, hence the range from 1 to 200 below.
        clicks += current.clicked > 0 ? 1 : 0;
    };
    while (writing)
        takeFrame();
    writer.join();
    // The loop may stop before the last update was copied; this frame, taken after the join, makes
    // lastX reach 20000.
    takeFrame();
    EXPECT_EQ (torn, 0);
    EXPECT_TRUE (monotonic);
    EXPECT_EQ (lastX, updates);
    EXPECT_GE (clicks, 1);
    EXPECT_LE (clicks, updates / 100);
}

TEST_F (RootFixture, KeyPushPointerUpdatesAndAnIdleChangePointAllocateNothing)
{
    Run ({ "open A", "open B", "apply" });
    // Starts counting after the views are created and applied, since that setup allocates.
    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 50; ++i)
    {
        // Nothing drains the ring here, but 50 presses stay below its limit of 99.
        root->PushKey ({ 'K', 0, 0 });
        root->RecordPointerMove (i, i);
        root->RecordButtonDown (i % 2 == 0);
        root->RecordDrag (i, -i);
        root->RecordButtonUp (i % 2 == 0);
        root->RecordWheel (0.5f, 1.0f);
        (void) root->GetMouseState();
        // Nothing is queued, so this measures the change point that has no work to do.
        root->ApplyViewChanges();
    }
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace render_component_tests
