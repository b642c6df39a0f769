#include "ui/CCSelectorView.h"
#include "ui/DeviceSelectorView.h"

#include "framework/SelectorPopup.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Texture.h"
#include "tests/MidiControlFixture.h"
#include "tests/TestRenderLoop.h"
#include "ui/PatchStepperView.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The MIDI control module's views: the row editor over a CC selector and the device view over
// the device selector, driven with pointer states; what they draw is read back from the sprites
// and textures they recorded.
namespace midi_control_views_tests
{
using tonvexa::test::MidiControlFixture;
using Wrapper = juce::AudioProcessor::WrapperType;

// A root that keeps the views opened through it.
struct KeepingLoop : tonvexa::test::TestRenderLoop
{
    std::vector<std::unique_ptr<View, void (*) (View*)>> opened;
    void OpenView (View* view) override
    {
        opened.emplace_back (view, [] (View* v) { v->Release(); });
    }
};

struct ViewFixture : MidiControlFixture
{
    const Sprite screen = Sprite::FromSize (1000, 600);
    const KeyState noKeys;

    explicit ViewFixture (std::vector<std::string> inputs = {}) : MidiControlFixture (Wrapper::wrapperType_Standalone, std::move (inputs)) {}

    bool Draw (View& view, const MouseState& mouse = MouseState()) { return view._Draw (screen, mouse, noKeys); }

    // A pointer at graph point (x, y) (y up) of the editor's last frame.
    static MouseState OnGraph (const MIDIControlModule::CCSelectorView& view, float x, float y)
    {
        const Rect& g = view.GetArea().graph;
        MouseState m;
        m.x = (int) (g.x + x * g.w);
        m.y = (int) (g.y + (1.0f - y) * g.h);
        return m;
    }
    // The button down over graph point (x, y), then held and dragged to height `toY`.
    static std::pair<MouseState, MouseState> Drag (const MIDIControlModule::CCSelectorView& view, float x, float y,
                                                   float toY)
    {
        MouseState press = OnGraph (view, x, y);
        press.pressed = 1;
        press.buttonDown = 1;
        MouseState held = press;
        held.pressed = 0;
        held.dragging = 1;
        held.dragY = (int) ((y - toY) * view.GetArea().graph.h);
        return { press, held };
    }
    static MouseState PressAt (float x, float y)
    {
        MouseState m;
        m.x = (int) x;
        m.y = (int) y;
        m.pressed = 1;
        m.buttonDown = 1;
        m.clicked = 1;
        return m;
    }
    static int LineSprites (View& view, int points)
    {
        int n = 0;
        for (const auto& s : view.GetSprites())
            if (s.kind == Sprite::lineStripXY && s.Lines().count == points)
                ++n;
        return n;
    }
};

std::unique_ptr<MIDIControlModule::CCSelectorView> Editor (MIDIControlModule& m, int selector)
{
    return std::unique_ptr<MIDIControlModule::CCSelectorView> (
        static_cast<MIDIControlModule::CCSelectorView*> (MIDIControlModule::CCSelectorView::Make (m, selector)));
}

TEST (MIDIControlViews, EditorDrawsTheRowsCurveOverItsGrid)
{
    ViewFixture f;
    auto& m = f.Make();
    m.SetRow (0, m.MakeCCRow (64, MIDIControlModule::kModeExpression, 0.2f, 0.3f, 0.0f));
    auto view = Editor (m, 2);
    f.api->ResetDrawList();
    ASSERT_TRUE (f.Draw (*view));
    ASSERT_TRUE (view->EditorShown());
    // The straight line from floor 0.2 to top 0.4, in screen fractions of the graph (y down).
    const auto& line = view->GetCurveLine();
    EXPECT_FLOAT_EQ (line[0], 0.0f);
    EXPECT_FLOAT_EQ (line[1], 0.8f);
    EXPECT_NEAR (line[2 * 128 + 1], 1.0f - 0.3f, 1e-6f);
    EXPECT_NEAR (line[2 * 255 + 1], 1.0f - (0.2f + 0.1f * 2.0f * 255.0f / 256.0f), 1e-6f);
    EXPECT_EQ (f.LineSprites (*view, 256), 1) << "the curve is one strip of 256 points";
    EXPECT_EQ (f.LineSprites (*view, 16), 1) << "a CC row's trail shows from the first frame";
    // The editor stands 8 units from the left, its graph 0.8 of the square.
    const float unit = view->GetAPI().GetPixelsPerInch() / 2.54f;
    EXPECT_NEAR (view->GetArea().square.x, 8.0f * unit, 1e-3f);
    EXPECT_NEAR (view->GetArea().graph.w, 0.8f * view->GetArea().square.w, 1e-3f);
}

TEST (MIDIControlViews, EditorDragsHandlesAndCurve)
{
    ViewFixture f;
    auto& m = f.Make();
    m.SetRow (0, m.MakeCCRow (64, MIDIControlModule::kModeExpression, 0.2f, 0.3f, 0.0f));
    auto view = Editor (m, 2);
    f.Draw (*view);

    // The top line at 0.4, grabbed away from the curve and dragged to 0.6: ceil 0.4.
    auto [press, held] = f.Drag (*view, 0.3f, 0.4f, 0.6f);
    f.Draw (*view, press);
    EXPECT_EQ (view->GetGrabbedHandle(), CCRowEditor::kTopHandle);
    f.Draw (*view, held);
    EXPECT_NEAR (m.GetRow (0).levelC, 0.4f, 0.01f);
    EXPECT_FLOAT_EQ (m.GetRow (0).levelB, 0.2f);
    f.Draw (*view, MouseState());
    EXPECT_EQ (view->GetGrabbedHandle(), CCRowEditor::kNoHandle) << "released";

    // The floor line dragged from 0 to 0.5 with ceil 0.5: the top stays at 1, ceil 0.75.
    m.SetRow (0, m.MakeCCRow (64, MIDIControlModule::kModeExpression, 0.0f, 0.5f, 0.0f));
    f.Draw (*view);
    std::tie (press, held) = f.Drag (*view, 0.9f, 0.0f, 0.5f);
    f.Draw (*view, press);
    EXPECT_EQ (view->GetGrabbedHandle(), CCRowEditor::kFloorHandle);
    f.Draw (*view, held);
    EXPECT_NEAR (m.GetRow (0).levelB, 0.5f, 0.01f);
    EXPECT_NEAR (m.GetRow (0).levelC, 0.75f, 0.01f);
    f.Draw (*view, MouseState());

    // A curve point dragged far above the line: at most 8 steps of 0.01 a frame, and never
    // much beyond 0.9.
    m.SetRow (0, m.MakeCCRow (64, MIDIControlModule::kModeExpression, 0.0f, 0.5f, 0.0f));
    f.Draw (*view);
    std::tie (press, held) = f.Drag (*view, 0.5f, 0.5f, 0.95f);
    f.Draw (*view, press);
    ASSERT_GE (view->GetGrabbedHandle(), 0);
    float before = m.GetRow (0).levelD;
    for (int frame = 0; frame < 200; ++frame)
    {
        f.Draw (*view, held);
        const float now = m.GetRow (0).levelD;
        ASSERT_LE (std::fabs (now - before), 0.08f + 1e-5f) << frame;
        before = now;
    }
    EXPECT_LT (before, 0.0f) << "a point above the straight line bends the curve upwards";
    EXPECT_GE (before, -0.92f);
}

TEST (MIDIControlViews, EditorButtonsAndWhatClosesIt)
{
    ViewFixture f;
    auto& m = f.Make();
    m.SetRow (0, m.MakeCCRow (64, MIDIControlModule::kModeExpression, 0.0f, 0.5f, 0.0f));
    auto view = Editor (m, 2);
    f.Draw (*view);
    const Rect strip = view->GetArea().strip;
    const auto button = [&] (int part) {
        return ViewFixture::PressAt (strip.x + (part + 0.5f) * strip.w / 3.0f, strip.y + 0.5f * strip.h);
    };

    EXPECT_TRUE (f.Draw (*view, button (1))) << "a press on the buttons keeps the view open";
    EXPECT_FLOAT_EQ (m.GetRow (0).levelB, 1.0f) << "Invert: the floor becomes the old top";
    EXPECT_FLOAT_EQ (m.GetRow (0).levelC, 0.5f);

    f.Draw (*view, button (2));
    EXPECT_EQ (m.GetRow (0).mode, MIDIControlModule::kModeLatched);
    EXPECT_FLOAT_EQ (m.GetRow (0).levelB, 0.0f) << "Latched resets the mapping";
    EXPECT_EQ (m.GetRow (0).source, m.GetProcessor().History (64, true));
    f.Draw (*view, button (2));
    EXPECT_EQ (m.GetRow (0).mode, MIDIControlModule::kModeExpression) << "and back to Expression";

    auto bent = m.MakeCCRow (64, MIDIControlModule::kModeExpression, 0.3f, 0.6f, 0.4f);
    m.SetRow (0, bent);
    f.Draw (*view, button (0));
    EXPECT_FLOAT_EQ (m.GetRow (0).levelB, 0.0f) << "Reset";
    EXPECT_FLOAT_EQ (m.GetRow (0).levelC, 0.5f);
    EXPECT_FLOAT_EQ (m.GetRow (0).levelD, 0.0f);

    const Rect graph = view->GetArea().graph;
    EXPECT_TRUE (f.Draw (*view, ViewFixture::PressAt (graph.x + 0.5f * graph.w, graph.y + 0.5f * graph.h)));
    EXPECT_FALSE (f.Draw (*view, ViewFixture::PressAt (990.0f, 20.0f))) << "a press far right of the editor closes";
}

TEST (MIDIControlViews, LearnRowsAndPatchStepSelectorsShowTheListOnly)
{
    ViewFixture f;
    auto& m = f.Make();
    m.SetRow (4, MIDIControlModule::MakeLearnRow());
    auto view = Editor (m, 6);
    f.api->ResetDrawList();
    EXPECT_TRUE (f.Draw (*view));
    EXPECT_FALSE (view->EditorShown());
    EXPECT_EQ (f.LineSprites (*view, 256), 0);
    // "CC 010" chosen in the list: a CC 10 row, and the editor from the next frame on.
    EXPECT_TRUE (view->ItemClicked (10 + 3, 0, 0.0f)) << "a row's view stays open";
    EXPECT_EQ (m.GetRow (4).type, (std::uint32_t) ModulationNode::Controller);
    EXPECT_EQ (m.GetRow (4).period, 10);
    f.Draw (*view);
    EXPECT_TRUE (view->EditorShown());

    auto stepper = Editor (m, 1);
    f.Draw (*stepper);
    EXPECT_FALSE (stepper->EditorShown());
    EXPECT_FALSE (stepper->ItemClicked (5, 0, 0.0f)) << "a patch-step choice closes the list";
    EXPECT_EQ (m.GetProcessor().nextCC.load(), 2);
}

TEST (MIDIControlViews, EditorTrailFollowsTheSource)
{
    ViewFixture f;
    auto& m = f.Make();
    auto view = Editor (m, 3); // row 1: CC 1
    f.Draw (*view);
    const auto& points = view->GetTrail().points;
    EXPECT_FLOAT_EQ (points[2 * 15], 0.0f) << "nothing has moved yet";
    m.GetProcessor().toggleRequest.store (1); // as number key 1 would
    f.Run();
    f.Publish();
    f.Draw (*view);
    EXPECT_FLOAT_EQ (points[2 * 15], 1.0f) << "x: the newest value of the row's history";
    EXPECT_NEAR (points[2 * 15 + 1], 1.0f, 0.006f) << "y: the row's value, with a little jitter";
}

// --- device view ------------------------------------------------------------------------------

std::unique_ptr<AbstractMIDIInputModule::DeviceSelectorView> DeviceView (MIDIControlModule& m)
{
    return std::unique_ptr<AbstractMIDIInputModule::DeviceSelectorView> (
        static_cast<AbstractMIDIInputModule::DeviceSelectorView*> (
            AbstractMIDIInputModule::DeviceSelectorView::Make (*m.hostApi, m.GetDeviceSelector())));
}

TEST (MIDIControlViews, DeviceViewConfiguresADevice)
{
    ViewFixture f ({ "Keys", "Pads" });
    auto& m = f.Make();
    m.ParseDeviceChannel ("Pads");
    auto view = DeviceView (m);
    f.api->ResetDrawList();
    ASSERT_TRUE (f.Draw (*view));
    EXPECT_EQ (view->ItemCount (0), 4);
    EXPECT_EQ (view->ItemCount (1), 19);
    ASSERT_FALSE (view->GetSprites().empty());
    const Sprite& backdrop = view->GetSprites().front();
    EXPECT_EQ (backdrop.w, f.screen.w) << "the backdrop covers the view";
    EXPECT_EQ (backdrop.h, f.screen.h);
    EXPECT_TRUE (view->GetDetailBox().w == 0.0f) << "no device configured yet";

    // Rows: the two pseudo-entries blank, the open device bright, the closed one dim.
    auto* texture = view->GetAPI().CreateTexture (1);
    for (const auto& [row, text, grey] : { std::tuple { 0, " ", 0.3f }, std::tuple { 2, "Keys", 0.3f },
                                           std::tuple { 3, "Pads", 1.0f } })
    {
        texture->Clear();
        view->DrawItem (texture, row, 0, 0);
        EXPECT_TRUE (texture->FindText (text)) << row;
        EXPECT_FLOAT_EQ (m.GetDeviceSelector().IsChoiceActive (row) ? 1.0f : 0.3f, grey) << row;
    }

    // Choosing Keys configures it without opening it; its detail box shows.
    EXPECT_TRUE (view->ItemClicked (2, 0, 0.0f));
    EXPECT_EQ (view->GetModel().device, "Keys");
    EXPECT_EQ (m.FindOpenDevice ("Keys"), -1);
    f.Draw (*view);
    const Rect box = view->GetDetailBox();
    const float unit = std::max (1.0f, std::round (view->GetAPI().GetPixelsPerInch() / 2.54f));
    EXPECT_FLOAT_EQ (box.x, 8.0f * unit);
    EXPECT_FLOAT_EQ (box.h, 4.0f * unit);
    texture->Clear();
    view->DrawItem (texture, 0, 1, 0);
    EXPECT_TRUE (texture->FindText ("Keys")) << "pane 1 starts with the device's name";

    // The channel-16 row sets channel 16 and opens the device.
    EXPECT_TRUE (view->ItemClicked (18, 1, 0.0f));
    EXPECT_EQ (m.GetDeviceChannel ("Keys"), 16);
    EXPECT_GE (m.FindOpenDevice ("Keys"), 0);

    // A press on the detail box keeps the view open; one elsewhere outside the list closes it.
    f.Draw (*view);
    EXPECT_TRUE (f.Draw (*view, ViewFixture::PressAt (box.x + 0.5f * box.w, box.y + 0.1f * box.h)));
    EXPECT_FALSE (f.Draw (*view, ViewFixture::PressAt (990.0f, 5.0f)));
}

// The arrow keys step patches with no overlay or with the patch stepper over the rack, as the
// test the user interface installs tells; with another overlay they do not.
TEST (MIDIControlViews, ArrowKeysPassThePatchStepperOnly)
{
    ViewFixture f;
    auto& m = f.Make();
    auto editor = Editor (m, 2);
    PatchStepperView stepper (*f.api);
    MIDIControlModule::SetPatchStepperTest (nullptr);
    EXPECT_TRUE (MIDIControlModule::ArrowKeysPassOverlay (nullptr));
    EXPECT_FALSE (MIDIControlModule::ArrowKeysPassOverlay (&stepper)) << "nothing installed: any overlay stops them";
    InstallMidiControlViews();
    EXPECT_TRUE (MIDIControlModule::ArrowKeysPassOverlay (&stepper));
    EXPECT_FALSE (MIDIControlModule::ArrowKeysPassOverlay (editor.get()));
    MIDIControlModule::SetPatchStepperTest (nullptr);
    AbstractMIDIInputModule::SetDeviceViewMaker (nullptr);
    MIDIControlModule::SetEditorViewMaker (nullptr);
}

// The panel opens the editor and the device view through the installed makers.
TEST (MIDIControlViews, PanelOpensTheViews)
{
    ViewFixture f ({ "Keys" });
    auto& m = f.Make();
    m.SetupPanel ("");
    KeepingLoop loop;
    InstallMidiControlViews();
    const Sprite panel = Sprite::FromSize (550, 200);
    const auto layout = MIDIControlModule::LayOut (panel.w, panel.h);
    const auto clickOn = [&] (const Rect& r) {
        MouseState mouse;
        const Sprite s = panel.Sub (r.x, r.y, r.w, r.h);
        mouse.x = (int) (s.x + 0.5f * s.w);
        mouse.y = (int) (s.y + 0.5f * s.h);
        mouse.clicked = 1;
        return mouse;
    };
    m.Render (panel, clickOn (layout.selectors[3]), f.noKeys, loop);
    ASSERT_EQ (loop.opened.size(), 1u);
    EXPECT_NE (dynamic_cast<MIDIControlModule::CCSelectorView*> (loop.opened[0].get()), nullptr);
    m.Render (panel, clickOn (layout.device), f.noKeys, loop);
    ASSERT_EQ (loop.opened.size(), 2u);
    EXPECT_NE (dynamic_cast<AbstractMIDIInputModule::DeviceSelectorView*> (loop.opened[1].get()), nullptr);
    AbstractMIDIInputModule::SetDeviceViewMaker (nullptr);
    MIDIControlModule::SetEditorViewMaker (nullptr);
    MIDIControlModule::SetPatchStepperTest (nullptr);
    loop.opened.clear();
}
} // namespace midi_control_views_tests
