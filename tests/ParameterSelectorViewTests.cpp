/*
 * Plays the user of a hosted plug-in's parameter list, one frame at a time. A click rendered on
 * the module's panel makes it open a list view, which the recording loop keeps; the tests then
 * feed that view frames with clicks or keys until Frame returns false, which means it closes. The
 * outcome is read from the module: the knob's mapping, its label and its published value. A
 * mapping of 0 or more is a flat plug-in parameter index, a negative one is a controller number
 * with its sign turned, and kUnmapped is neither.
 */
#include "hosting/ParameterSelectorView.h"

#include "app/TonvexaInterface.h"
#include "modules/midi/ParameterSelectorOpener.h"
#include "render/MouseState.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/HostedPluginFixture.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "ui/KeyCodes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace parameter_selector_view_tests
{
using namespace tonvexa::test;
using SelectorView = ExternalVSTModule::ParameterSelectorView;

// A root that keeps the views it is asked to open.
struct RecordingLoop : TestRenderLoop
{
    // Owns the views it is handed as raw pointers; clearing the vector destroys them.
    std::vector<std::unique_ptr<View>> opened;
    void OpenView (View* view) override { opened.emplace_back (view); }
};

// A hosted stand-in plug-in (groups "Level" with "Output Gain Amount", "Offset" with
// "Constant", and "Free" at the root: flat indices 0, 1, 2) in a 1000 x 1000 view at 96 dpi,
// whose commands queue at a controller stand-in; the UI root's maker is installed.
struct Selector : ::testing::Test
{
    // Declared before the fixture, which takes its controller on construction. Members are
    // destroyed in reverse, so the controller also outlives the module.
    ControllerStandIn standIn;
    HostedModuleFixture f { &standIn.Controller() };
    RecordingLoop loop;
    const Sprite screen = Sprite::FromSize (1000, 1000);
    const Sprite panel = Sprite::FromSize (400, 200);

    Selector()
    {
        auto& display = f.mother->GetViewState();
        // The same size as the screen sprite, so the pixel positions worked out for clicks match
        // what the view lays out.
        display.viewWidth.store (1000);
        display.viewHeight.store (1000);
        display.displayDensity = 96.0f;
        display.uiStep = 60;
        // Must be in place before the first click on a knob, as the module gets its list view
        // through this maker.
        SetParameterSelectorMaker (&SelectorView::Make);
        f.Make (std::make_unique<StandInPlugin> (2, 2));
    }
    ~Selector() override
    {
        // The maker is set through a free function and would otherwise stay installed for tests
        // that run later.
        SetParameterSelectorMaker (nullptr);
        loop.opened.clear();
    }

    static MouseState ClickAt (float x, float y)
    {
        MouseState m;
        // Positions are cut to whole pixels, so the callers aim at the middle of a cell or row,
        // not at its edge.
        m.x = (int) x;
        m.y = (int) y;
        m.clicked = 1;
        return m;
    }
    // Clicks the "?" of knob position `knob` on the panel; answers the view that opened.
    SelectorView* OpenFor (int knob)
    {
        // The cell is in fractions of the panel, hence the scaling by 400 x 200: a centre at 0.5,
        // 0.5 is clicked at 200, 100. The last opened view is answered even if this click opened
        // none, so a test that opens a second time clears the loop first.
        const Rect cell = ExternalVSTModule::KnobCell (knob, f.module->panelWidth, true);
        f.module->Render (panel, ClickAt ((cell.x + cell.w / 2) * 400.0f, (cell.y + cell.h / 2) * 200.0f), loop);
        return loop.opened.empty() ? nullptr : dynamic_cast<SelectorView*> (loop.opened.back().get());
    }
    bool Run (ListView& view, const MouseState& mouse = MouseState())
    {
        // True while the list stays open, false once it closes.
        return view.Frame (screen, Sprite(), mouse, KeyState());
    }
    // A click on item `item` of `pane`, where the pane's scroll puts it now.
    MouseState ClickOn (ListView& view, int pane, int item)
    {
        // The column holds three panes of equal width, so pane 1 is hit at 1.5 / 3, its middle.
        // The scroll position is added to the item: at -3, item 5 is in row 2 and is clicked 2.5
        // row heights down.
        const Sprite column = view.ColumnOf (screen);
        const float rowHeight = 1000.0f / (float) view.GetRowsPerScreen();
        const double position = view.GetPane (pane).scroll.position;
        return ClickAt (column.x + column.w * ((float) pane + 0.5f) / 3.0f,
                        ((float) (item + position) + 0.5f) * rowHeight);
    }
    // Whether a row of the pane drawn in the last frame shows the text.
    static bool Shows (const ListView& view, int pane, const char* text)
    {
        // Reads what the last frame left behind, so a frame must run first. Rows without an item
        // or a texture are skipped.
        const auto& state = view.GetPane (pane);
        for (int j = 0; j < state.slotCount; ++j)
            if (state.rowSlots[j] >= 0 && state.rowTextures[j] != nullptr && state.rowTextures[j]->FindText (text))
                return true;
        return false;
    }
    int Mapping (int knob) { return f.module->processor->widgetMappings[knob].load(); }
    std::string Label (int knob)
    {
        // The cast also gives null for an empty position, so "(none)" covers both no widget and a
        // widget of another kind.
        const auto* knobWidget = dynamic_cast<const ExternalVSTModule::KnobWidget*> (f.module->widgets[knob].get());
        return knobWidget != nullptr ? knobWidget->label : std::string ("(none)");
    }
    float KnobValue (int knob)
    {
        f.Publish();
        return f.api->GetParameterValue (0, ExternalVSTModule::kFirstWidgetParameter + knob);
    }
};

TEST_F (Selector, EmptyKnobOpensThePanesOfGroupsParametersAndControllers)
{
    SelectorView* view = OpenFor (1);
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->GetKnobPosition(), 1);
    EXPECT_EQ (f.module->knobBeingAssigned, 1);
    // The learn entry comes first, then the two groups, so "Level" is item 1.
    EXPECT_EQ (view->ItemCount (0), 3);
    EXPECT_EQ (view->ItemCount (1), 1) << "the root's own parameter";
    // A dash at item 0 and then CC 1 to CC 127, so an item's number is its controller number.
    EXPECT_EQ (view->ItemCount (2), 128);

    ASSERT_TRUE (Run (*view));
    for (const char* text : { "LEARN PARAMETER FROM PLUGIN EDITOR", "Level", "Offset" })
        EXPECT_TRUE (Shows (*view, 0, text)) << text;
    EXPECT_TRUE (Shows (*view, 1, "Free"));
    EXPECT_TRUE (Shows (*view, 1, f.plugin->getParameters()[2]->getCurrentValueAsText().toRawUTF8()));
    for (const char* text : { "-", "CC 1", "CC 10" })
        EXPECT_TRUE (Shows (*view, 2, text)) << text;

    // A group lists its parameters and the list stays; a parameter assigns the knob and closes.
    EXPECT_TRUE (Run (*view, ClickOn (*view, 0, 1)));
    ASSERT_EQ (view->ItemCount (1), 1);
    ASSERT_TRUE (Run (*view));
    EXPECT_TRUE (Shows (*view, 1, "Output Gain Amount"));
    EXPECT_FALSE (Shows (*view, 1, "Free"));
    // Set before the assignment, to show that the knob takes over the parameter's present value.
    f.plugin->getParameters()[0]->setValue (0.75f);
    EXPECT_FALSE (Run (*view, ClickOn (*view, 1, 0)));
    EXPECT_EQ (Mapping (1), 0);
    EXPECT_EQ (Label (1), "Output Gai") << "cut to ten characters";
    EXPECT_FLOAT_EQ (KnobValue (1), 0.75f);
    EXPECT_EQ (f.module->knobBeingAssigned, -1);

    // An assigned position opens nothing.
    loop.opened.clear();
    EXPECT_EQ (OpenFor (1), nullptr);
}

TEST_F (Selector, ControllersAssignOrCloseAndClicksBesideTheRowsClose)
{
    struct Case
    {
        const char* what;
        int pane, row; // row -1: empty space below the pane's rows
        bool byKeys;   // Right, Right, the row selected, Return; else a click
        int mapping;
        const char* label;
    };
    // Item n of the controller pane maps to -n. Item 0 cannot follow that rule, since 0 is the
    // first plug-in parameter; the dash leaves the knob unmapped.
    const Case cases[] = {
        { "controller 74", 2, 74, true, -74, "CC 74" },
        { "controller 127", 2, 127, true, -127, "CC 127" },
        { "controller 5", 2, 5, false, -5, "CC 5" },
        { "the dash", 2, 0, false, ExternalVSTModule::kUnmapped, "(none)" },
        { "below the parameters", 1, -1, false, ExternalVSTModule::kUnmapped, "(none)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The cases share knob 2, and an assigned position opens nothing, so widget and mapping
        // are both cleared before each one.
        f.module->widgets[2].reset();
        f.module->processor->widgetMappings[2].store (ExternalVSTModule::kUnmapped);
        loop.opened.clear();
        SelectorView* view = OpenFor (2);
        ASSERT_NE (view, nullptr);
        ASSERT_TRUE (Run (*view));
        if (c.byKeys)
        {
            // Each frame with Right moves one pane on, so two of them reach the controllers in
            // pane 2.
            KeyState right;
            right.Add ({ ViewKeys::right, 0, 0 });
            ASSERT_TRUE (view->Frame (screen, Sprite(), MouseState(), right));
            ASSERT_TRUE (view->Frame (screen, Sprite(), MouseState(), right));
            ASSERT_EQ (view->GetCurrentPane(), 2);
            view->SelectItem (c.row);
            KeyState enter;
            enter.Add ({ ViewKeys::returnKey, 0, 13 });
            EXPECT_FALSE (view->Frame (screen, Sprite(), MouseState(), enter)) << "closes";
        }
        else
        {
            // Item 8 of the parameter pane is empty space (the pane has one item).
            EXPECT_FALSE (Run (*view, ClickOn (*view, c.pane, c.row >= 0 ? c.row : 8))) << "closes";
        }
        EXPECT_EQ (Mapping (2), c.mapping);
        EXPECT_EQ (Label (2), c.label);
        if (c.mapping != ExternalVSTModule::kUnmapped)
        {
            // A knob newly mapped to a controller starts in the middle.
            EXPECT_FLOAT_EQ (KnobValue (2), 0.5f);
        }
    }
}

TEST_F (Selector, WithoutAPluginOnlyControllersAreOffered)
{
    // The old module is destroyed before its replacement is built for the same slot.
    f.module.reset();
    f.module = std::make_unique<ExternalVSTModule> (*f.api, HostedModuleFixture::kSlot, *f.engine,
                                                    f.plugin->getPluginDescription(), nullptr, 0, 0, true, false, true,
                                                    true, nullptr);
    f.module->Prepare (0, 48000, 128);
    SelectorView* view = OpenFor (0);
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (view->ItemCount (0), 1) << "only the learn entry";
    EXPECT_EQ (view->ItemCount (1), 0);
    EXPECT_EQ (view->ItemCount (2), 128);
    ASSERT_TRUE (Run (*view));
    // Controllers work without the plug-in: item 7 gives mapping -7.
    EXPECT_FALSE (Run (*view, ClickOn (*view, 2, 7)));
    EXPECT_EQ (Mapping (0), -7);
    EXPECT_EQ (Label (0), "CC 7");
}

TEST_F (Selector, LearningShowsTheEditorAndAGestureThereAssignsTheParameter)
{
    SelectorView* view = OpenFor (3);
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (Run (*view));
    // Empties the queue, so that the comparison below sees just what the click adds.
    standIn.TakeCommands();
    EXPECT_TRUE (Run (*view, ClickOn (*view, 0, 0))) << "the list stays open";
    EXPECT_EQ (standIn.TakeCommands(), (std::vector<std::string> { "show plugin window 7" }));
    EXPECT_TRUE (Run (*view)) << "nothing touched yet";

    // The user touches "Constant" in the editor; the gesture comes on another thread.
    f.plugin->getParameters()[1]->setValue (0.25f);
    // Joined before the next frame, so the gesture is complete when the list looks for it. The
    // list closes in that frame, not during the gesture.
    std::thread editor ([&] { f.plugin->getParameters()[1]->beginChangeGesture(); });
    editor.join();
    EXPECT_FALSE (Run (*view)) << "a learned parameter closes the list";
    EXPECT_EQ (Mapping (3), 1);
    EXPECT_EQ (Label (3), "Constant");
    EXPECT_FLOAT_EQ (KnobValue (3), 0.25f);
    EXPECT_EQ (f.module->knobBeingAssigned, -1);
    // Ends the gesture begun on the other thread; JUCE expects the two calls in pairs.
    f.plugin->getParameters()[1]->endChangeGesture();
}

TEST_F (Selector, AListOutlivingItsModuleClosesAndStopsListening)
{
    SelectorView* view = OpenFor (0);
    ASSERT_NE (view, nullptr);
    ASSERT_TRUE (Run (*view));
    // The module goes first while the list and the plug-in live on. The gesture that follows must
    // not reach the list, and its next frame must close it without using the module.
    f.module.reset();
    f.plugin->getParameters()[2]->beginChangeGesture();
    EXPECT_EQ (view->learnedIndex.load(), -1) << "no longer listening";
    EXPECT_FALSE (Run (*view));
    f.plugin.reset();
    loop.opened.clear(); // the list goes after the plug-in without touching it
}

TEST_F (Selector, ClickInTheProgramAreaAsksForTheEditorWindow)
{
    // In fractions of the panel like the knob cells, so the click lands in the middle of the area.
    const Rect area = ExternalVSTModule::ProgramArea (true);
    standIn.TakeCommands();
    f.module->Render (panel, ClickAt ((area.x + area.w / 2) * 400.0f, (area.y + area.h / 2) * 200.0f), loop);
    EXPECT_EQ (standIn.TakeCommands(), (std::vector<std::string> { "show plugin window 7" }));
    // The click must have one effect only: the window is asked for, the program stays at 0 and no
    // list opens.
    EXPECT_EQ (f.module->programSelector->Get(), 0) << "the drum did not step";
    EXPECT_TRUE (loop.opened.empty());
}
} // namespace parameter_selector_view_tests
