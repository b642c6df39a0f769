/*
 * Tests the panel controls by feeding them pointer states and reading back the parameter node, the
 * hover, the drawn sprites or the texture's text. All of them work through the API of slot 4 of a
 * real host, so a control's write lands in the host's stored nodes, where the test looks for it.
 * Drags are fed as a pressed frame, which changes nothing yet, followed by a dragging frame that
 * carries the distance. Later tests cover the panel button and switch, the selector drum, which
 * settles on an item and then reports it once, and the string level display.
 */
#include "framework/DedoridModule.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "framework/SecretModuleAPI.h"
#include "framework/StringLevels.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/HostApiFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace panel_controls_tests
{
using tonvexa::test::HostApiFixture;

// Links to slots 5 and 7 in the tests therefore leave the module's own slot, and links to this
// number stay inside it, which decides whether the invert option applies.
constexpr int kSlot = 4;

// The controls of a module in slot 4 of a real player, drawn through that slot's own host API.
struct Controls : ::testing::Test
{
    // Must stay declared before api, which is built from *f.api; members are constructed in the
    // order of their declaration.
    HostApiFixture f;
    SecretModuleAPI api { *f.api, kSlot };
    const Sprite knob = Sprite::FromSize (100, 100);

    Controls()
    {
        // The expected numbers below rest on these two: 96 dpi sets the pixels a drag needs, and
        // 60 frames per second makes a hold last 60 frames.
        f.api->GetViewState().displayDensity = 96.0f;
        f.api->GetViewState().uiStep = 60;
    }

    // Returns a reference into the host's own table, so a test can plant a link there and see what
    // a control wrote without copying anything back.
    ModulationNode& Node (int parameter) { return f.Stored()[kSlot][parameter]; }

    // A pointer at the knob's centre.
    static MouseState Over()
    {
        MouseState m;
        m.x = 50;
        m.y = 50;
        return m;
    }
    // The pointer stays at the knob's centre and only dragX and dragY carry the movement, so even
    // a drag of 5000 pixels still counts as being over the knob. A negative dy is upwards.
    static MouseState Dragging (int dx, int dy, bool right = false)
    {
        MouseState m = Over();
        m.buttonDown = 1;
        m.dragging = 1;
        m.dragX = dx;
        m.dragY = dy;
        m.rightButtonDown = right ? 1 : 0;
        return m;
    }
    static MouseState Pressed()
    {
        MouseState m = Over();
        m.buttonDown = 1;
        m.pressed = 1;
        return m;
    }
};

// --- the node write rule ----------------------------------------------------------------------

TEST_F (Controls, SetValueWritesTheFieldOfTheNodeKindAndFollowsLinks)
{
    // A plain value goes to level A and level C alike, limited to 0..1: 1.7 gives 1 in both, and
    // -3 gives 0 in both, which pulls level C down from its fresh 1. The other kinds write a
    // single field or none.
    struct Case
    {
        const char* name;
        std::uint32_t type;
        double x;
        float levelA, levelB, levelC, time1;
    };
    // A fresh node: level A 0, B 0.5, C 1, time 1 0.25.
    const Case cases[] = {
        { "plain value, limited to 1", ModulationNode::Scalar, 1.7, 1.0f, 0.5f, 1.0f, 0.25f },
        { "plain value, limited to 0", ModulationNode::Scalar, -3.0, 0.0f, 0.5f, 0.0f, 0.25f },
        { "kind 26 keeps it in time 1", ModulationNode::DecayKnob, 0.4, 0.0f, 0.5f, 1.0f, 0.4f },
        { "kind 27 keeps it in level B", ModulationNode::KnobOnly, 1.7, 0.0f, 1.0f, 1.0f, 0.25f },
        { "kind 110 is never changed", ModulationNode::Controller, 0.9, 0.0f, 0.5f, 1.0f, 0.25f },
    };
    for (const auto& c : cases)
    {
        auto& node = Node (3);
        // Each case starts from a fresh node, so a field that the kind must not touch still holds
        // its default and a stray write shows.
        node = ModulationNode {};
        node.type = c.type;
        node.SetValue (c.x, api, false);
        EXPECT_EQ (node.levelA, c.levelA) << c.name;
        EXPECT_EQ (node.levelB, c.levelB) << c.name;
        EXPECT_EQ (node.levelC, c.levelC) << c.name;
        EXPECT_EQ (node.time1, c.time1) << c.name;
    }

    // A chain: slot 4 / 3 -> slot 5 / 1 -> slot 4 / 6 (plain). Every node on it gets the value;
    // with the invert option only the first target inside the own slot is inverted, and the
    // first target here lies in slot 5.
    Node (3) = ModulationNode {};
    Node (3).type = ModulationNode::Link;
    Node (3).linkSlot = 5;
    Node (3).linkParameter = 1;
    auto& middle = f.Stored()[5][1];
    middle = ModulationNode {};
    middle.type = ModulationNode::Link;
    middle.linkSlot = kSlot;
    middle.linkParameter = 6;
    // A plain node ends the chain.
    Node (6) = ModulationNode {};
    Node (3).SetValue (0.3, api, true);
    EXPECT_FLOAT_EQ (Node (3).levelA, 0.3f);
    EXPECT_FLOAT_EQ (middle.levelA, 0.3f);
    EXPECT_FLOAT_EQ (Node (6).levelA, 0.3f);

    // A link into the own slot with the invert option: its target gets 1 - x.
    Node (3).linkSlot = kSlot;
    Node (3).linkParameter = 6;
    Node (3).SetValue (0.3, api, true);
    EXPECT_FLOAT_EQ (Node (3).levelA, 0.3f);
    EXPECT_FLOAT_EQ (Node (6).levelA, 0.7f);
    // The invert option belongs to the call and is not kept in the link, so the same link now
    // passes 0.3 on unchanged.
    Node (3).SetValue (0.3, api, false);
    EXPECT_FLOAT_EQ (Node (6).levelA, 0.3f);
}

// Links that point at each other (a damaged bank: such links are refused when made) must not
// keep the drawing thread in the walk; each node is written once and the walk ends.
TEST_F (Controls, SetValueEndsOnALoopOfLinks)
{
    for (int p : { 1, 2 })
    {
        Node (p) = ModulationNode {};
        Node (p).type = ModulationNode::Link;
        Node (p).linkSlot = kSlot;
        Node (p).linkParameter = p == 1 ? 2 : 1;
    }
    // The walk writes node 1, then node 2, and stops when the link leads back to node 1.
    Node (1).SetValue (0.6, api, false);
    EXPECT_FLOAT_EQ (Node (1).levelA, 0.6f);
    EXPECT_FLOAT_EQ (Node (2).levelA, 0.6f);

    // A node linking to itself.
    Node (1).linkParameter = 1;
    // The link's slot is still 4 from the loop above, so changing its parameter alone made the
    // node point at itself.
    Node (1).SetValue (0.2, api, false);
    EXPECT_FLOAT_EQ (Node (1).levelA, 0.2f);
}

// --- relative knob ----------------------------------------------------------------------------

TEST_F (Controls, DragCoversTheRangeOverTheStylesCentimetres)
{
    // The distance is dx minus dy, so right and up both raise the value, and 38 right with 38 down
    // cancel out and leave 0.4. The full range takes 5 cm: at 192 dpi that is 378 pixels, so 189
    // pixels give 0.5.
    struct Case
    {
        const char* name;
        float start;
        int dx, dy;
        float dpi;
        float expected;
    };
    // 96 dpi: 37.8 pixels per centimetre, 189 pixels are 5 cm.
    const Case cases[] = {
        { "189 pixels up from 0", 0.0f, 0, -189, 96.0f, 1.0f },
        { "1 cm right and 1 cm down", 0.4f, 38, 38, 96.0f, 0.4f },
        { "far right stays at 1", 0.5f, 5000, 0, 96.0f, 1.0f },
        { "far down stays at 0", 0.5f, 0, 5000, 96.0f, 0.0f },
        { "half the span at 192 dpi", 0.0f, 189, 0, 192.0f, 0.5f },
    };
    for (const auto& c : cases)
    {
        f.api->GetViewState().displayDensity = c.dpi;
        Node (2) = ModulationNode {};
        Node (2).StoreValue (c.start);
        // The pressed frame has to come before the drag and reports no change itself.
        ASSERT_FALSE (DragParameter (api, knob, 2, Node (2), Pressed())) << c.name;
        EXPECT_TRUE (DragParameter (api, knob, 2, Node (2), Dragging (c.dx, c.dy))) << c.name;
        // One pixel is worth about 0.0053 at 96 dpi, so the tolerance is a little over half a
        // pixel.
        EXPECT_NEAR (Node (2).levelA, c.expected, 0.003f) << c.name;
        // The hover must name the slot and parameter under the pointer; starting from -1 shows
        // that both were really filled in.
        int slot = -1, parameter = -1;
        f.api->GetHover (&slot, &parameter);
        EXPECT_EQ (slot, kSlot) << c.name;
        EXPECT_EQ (parameter, 2) << c.name;
    }
}

TEST_F (Controls, ConsumedOrOutsidePointerChangesNothing)
{
    Node (2) = ModulationNode {};
    // With the press done, a drag of 189 pixels up would take the value to 1, so only the consumed
    // flag or the pointer's place can be what holds it at 0.
    DragParameter (api, knob, 2, Node (2), Pressed());
    auto consumed = Dragging (0, -189);
    consumed.consumed = 1;
    auto outside = Dragging (0, -189);
    // The knob is 100 wide, so x 150 lies beside it.
    outside.x = 150;
    for (const auto& mouse : { consumed, outside })
    {
        EXPECT_FALSE (DragParameter (api, knob, 2, Node (2), mouse));
        EXPECT_FALSE (ToggleParameter (api, knob, 2, Node (2), mouse));
        EXPECT_FALSE (DragParameterVertical (api, knob, 2, Node (2), mouse));
        EXPECT_EQ (Node (2).levelA, 0.0f);
    }
}

// Holding the button still pulses every 30th frame; a right-button drag counts as holding and
// never changes the value; after max(frame rate, 2) still frames the link is removed once.
TEST_F (Controls, HoldingPulsesAndRemovesTheLinkOnce)
{
    ModulationNode remembered {};
    remembered.StoreValue (0.25f);
    // The node that comes back in place of the link once the hold is long enough.
    f.Remembered()[kSlot][2] = remembered;
    auto link = [this] {
        Node (2) = ModulationNode {};
        Node (2).type = ModulationNode::Link;
        // Slot 7 stays at 0 unless a drag follows the link, which the last check on its level A
        // relies on.
        Node (2).linkSlot = 7;
        Node (2).linkParameter = 0;
    };
    link();
    // A frame over the knob without the button ends any earlier hold of this thread's record.
    DragParameter (api, knob, 2, Node (2), Over());

    std::vector<int> pulses;
    int removals = 0;
    for (int frame = 1; frame <= 150; ++frame)
    {
        // Even frames are right-button drags and odd frames keep still. Both must count as one
        // unbroken hold, so the button is down in each and holdFrames counts on.
        MouseState mouse = frame % 2 == 0 ? Dragging (0, -40, true) : Over();
        mouse.buttonDown = 1;
        mouse.holdFrames = frame;
        // True here means a pulse, not a changed value: it comes on frames 30, 60 and so on,
        // although the right-button drag writes nothing.
        if (DragParameter (api, knob, 2, Node (2), mouse))
            pulses.push_back (frame);
        // The limit is max(60, 2) = 60 frames, so the link goes on frame 60. It is then put back
        // while the button is still held; frame 120 must not remove it again, since a hold removes
        // a link once.
        if (Node (2).type != ModulationNode::Link)
        {
            ++removals;
            EXPECT_EQ (frame, 60);
            EXPECT_FLOAT_EQ (Node (2).levelA, 0.25f) << "the remembered node is back";
            link();
        }
    }
    EXPECT_EQ (pulses, (std::vector<int> { 30, 60, 90, 120, 150 }));
    EXPECT_EQ (removals, 1);
    EXPECT_EQ (f.Stored()[7][0].levelA, 0.0f) << "the right-button drag wrote nothing";

    // At 1 frame per second the hold still takes two frames.
    f.api->GetViewState().uiStep = 1;
    EXPECT_EQ (HoldFrameLimit (api), 2);
}

// --- toggle and vertical slider -----------------------------------------------------------------

TEST_F (Controls, ToggleFlipsAroundOneHalf)
{
    struct Case
    {
        // The value is compared with one half, not mirrored: 0.51 becomes 0 rather than 0.49, and
        // exactly 0.5 still counts as off and becomes 1.
        float before, after;
    };
    for (const auto& c : { Case { 0.5f, 1.0f }, Case { 0.51f, 0.0f }, Case { 0.0f, 1.0f } })
    {
        Node (0) = ModulationNode {};
        Node (0).StoreValue (c.before);
        // The press reports the change and the click that follows reports none. The value is read
        // after both, so a second flip on the click would show: 0.5 would go to 1 and back to 0.
        EXPECT_TRUE (ToggleParameter (api, knob, 0, Node (0), Pressed())) << c.before;
        MouseState click = Over();
        click.clicked = 1;
        EXPECT_FALSE (ToggleParameter (api, knob, 0, Node (0), click)) << c.before;
        EXPECT_EQ (Node (0).levelA, c.after) << c.before;
    }
}

TEST_F (Controls, VerticalSliderReadsTheHeightWithinItsEnlargement)
{
    // The slider's rectangle is 100 high at y 100; enlarged 1.35 times it reaches 17.5 above.
    Sprite slider = Sprite::FromSize (100, 100);
    slider.y = 100.0f;
    // The value is the height above the bottom edge, (200 - y) / 100, so y 125 gives 0.75. The
    // enlarged rectangle is 135 high and runs from 82.5 to 217.5: y 85 is still inside and is
    // limited to 1, while y 80 is outside and leaves the 0.5 alone.
    struct Case
    {
        const char* name;
        int y;
        bool set;
        float value;
    };
    const Case cases[] = {
        { "top edge", 100, true, 1.0f },
        { "bottom edge", 200, true, 0.0f },
        { "a quarter down", 125, true, 0.75f },
        { "inside the enlargement above", 85, true, 1.0f },
        { "beyond the enlargement", 80, false, 0.5f },
    };
    for (const auto& c : cases)
    {
        Node (5) = ModulationNode {};
        Node (5).StoreValue (0.5f);
        MouseState click;
        click.x = 50;
        click.y = c.y;
        // A click alone is enough, with no press or drag before it, because the value follows the
        // pointer's height and not a distance moved.
        click.clicked = 1;
        EXPECT_EQ (DragParameterVertical (api, slider, 5, Node (5), click), c.set) << c.name;
        EXPECT_FLOAT_EQ (Node (5).levelA, c.value) << c.name;
    }
}

TEST_F (Controls, SteppedControlWrapsClicksAndRoundsDrags)
{
    // This control changes a plain float handed in by reference, not a node. Three steps lie at 0,
    // 0.5 and 1, so one click takes 0.5 to 1 and the next wraps to 0.
    float value = 0.5f;
    MouseState click = Over();
    click.clicked = 1;
    EXPECT_TRUE (DragStepped (api, knob, 3, value, click));
    EXPECT_FLOAT_EQ (value, 1.0f);
    EXPECT_TRUE (DragStepped (api, knob, 3, value, click));
    EXPECT_FLOAT_EQ (value, 0.0f) << "past the last step it wraps";
    EXPECT_FALSE (DragStepped (api, knob, 1, value, click)) << "one step is no control";

    value = 0.0f;
    DragStepped (api, knob, 5, value, Pressed());
    // Five steps lie a quarter apart: 60 of 189 pixels is 0.32 of the range, or 1.27 steps, which
    // rounds to step 1 and gives 0.25.
    EXPECT_TRUE (DragStepped (api, knob, 5, value, Dragging (60, 0))); // 0.32 of the range
    EXPECT_FLOAT_EQ (value, 0.25f);
}

// --- standard panel controls --------------------------------------------------------------------

struct PanelModule : DedoridModule
{
    // Tests change this between draws; GetPanelLayout hands out the current number on every call,
    // so the next draw already follows it.
    float width = 2.0f;
    PanelModule (ModuleAPI& api) : DedoridModule (api, 1) {}
    PanelLayout& GetPanelLayout (PanelLayout& out) override
    {
        out = PanelLayout {};
        out.width = width;
        return out;
    }
};

TEST_F (Controls, PanelButtonIsPlacedByTheWidthOnly)
{
    PanelModule module (api);
    // Set before drawing, so that the module works on the same stored nodes as the fixture.
    module.storedParameters = &f.Stored()[kSlot];
    const Sprite panel = Sprite::FromSize (200, 400);
    // On the 200 x 400 panel the drawn button ends at the bottom edge: 288 + 112 and 304 + 96 both
    // make 400. Width 2 leaves a fifth free on each side (40 of 200), width 1.5 fills the whole
    // width, and width 2.5 has no button.
    struct Case
    {
        float width;
        bool compact;
        bool drawn;
        float x, y, w, h;
    };
    const Case cases[] = {
        { 2.0f, false, true, 40, 288, 120, 112 },
        { 2.0f, true, true, 40, 304, 120, 96 },
        { 1.5f, false, true, 0, 288, 200, 112 },
        { 2.5f, false, false, 0, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        module.width = c.width;
        // Emptied for each case, so that the count below covers this draw alone.
        api.ResetDrawList();
        module.DrawPanelLayout (panel, MouseState(), c.compact, ' ');
        const auto& spots = api.GetParameterSpots();
        ASSERT_EQ (spots.size(), c.drawn ? 1u : 0u) << c.width;
        // Without a button the list is empty, and reading spots[0] would run past its end.
        if (! c.drawn)
            continue;
        EXPECT_EQ (spots[0].parameter, 0);
        EXPECT_NEAR (spots[0].sprite.x, c.x, 0.01f) << c.width;
        EXPECT_NEAR (spots[0].sprite.y, c.y, 0.01f) << c.width;
        EXPECT_NEAR (spots[0].sprite.w, c.w, 0.01f) << c.width;
        EXPECT_NEAR (spots[0].sprite.h, c.h, 0.01f) << c.width;
    }
}

// The switch's place follows the width truncated to whole units; the hover shows where it is.
TEST_F (Controls, PanelSwitchSitsInTheTopRightCornerByTheWidth)
{
    PanelModule module (api);
    module.storedParameters = &f.Stored()[kSlot];
    // With a side of 1000, fractions of the panel read directly as pixels: the centre of the first
    // place is at x 0.83 + 0.04, or 870.
    const Sprite panel = Sprite::FromSize (1000, 1000);
    struct Case
    {
        // 3.9 is truncated to 3 and so shares the place of 3.0 instead of taking that of 4.0.
        float width;
        Rect place;
    };
    const Case cases[] = {
        { 3.0f, { 0.83f, 0.01f, 0.08f, 0.07f } },
        { 4.0f, { 0.88f, 0.012f, 0.05f, 0.067f } },
        { 3.9f, { 0.83f, 0.01f, 0.08f, 0.07f } },
        { 2.0f, { 0.79f, 0.01f, 0.10f, 0.07f } },
    };
    for (const auto& c : cases)
    {
        module.width = c.width;
        // Sets the hover to parameter -1 first, draws the switch with the pointer at the given
        // fraction of the panel and returns the hovered parameter. A result of -1 thus means that
        // the switch did not claim the pointer, and nothing is left over from the call before.
        auto hoverAt = [&] (float fx, float fy) {
            f.api->SetHover (0, -1);
            MouseState m;
            m.x = (int) (fx * 1000.0f);
            m.y = (int) (fy * 1000.0f);
            module.DrawParameterSwitch (panel, m, 9, 0.1f);
            int slot = 0, parameter = 0;
            f.api->GetHover (&slot, &parameter);
            return parameter;
        };
        // The centre must hit while points just beside the left and right edges must miss: for
        // width 3, about x 870 hits, and 820 and 915 do not.
        EXPECT_EQ (hoverAt (c.place.x + 0.5f * c.place.w, c.place.y + 0.5f * c.place.h), 9) << c.width;
        EXPECT_EQ (hoverAt (c.place.x - 0.01f, c.place.y + 0.5f * c.place.h), -1) << c.width;
        EXPECT_EQ (hoverAt (c.place.x + c.place.w + 0.005f, c.place.y + 0.5f * c.place.h), -1) << c.width;
    }
}

// --- the selector drum --------------------------------------------------------------------------

struct FourItems : DedoridModule::SlotMachineSelector
{
    int value = 2;
    // Every call of Set in order, so a test sees repeated or missing calls and not just the final
    // value.
    std::vector<int> sets;
    // When true, OnClick claims the click, and the drum then neither steps nor draws in that
    // frame.
    bool handlesClicks = false;
    int GetCount() override { return 4; }
    std::string GetItemText (int index) override { return "Item " + std::to_string (index); }
    bool OnClick (const Sprite&, const MouseState&) override { return handlesClicks; }
    void Set (int v) override
    {
        sets.push_back (v);
        value = v;
    }
    int Get() override { return value; }
};

struct Drum : Controls
{
    FourItems selector;
    // The base fixture is constructed before these members, so api is ready here. The texture may
    // be null, which the first test asserts against.
    Texture* texture = api.NewTexture (1);
    const Sprite area = Sprite::FromSize (100, 100);
    ModuleStyle style;

    // One call stands for one drawn frame; the selector keeps its scroll position between calls.
    void Frame (MouseState mouse = MouseState()) { selector.Draw (api, area, texture, mouse, style, -1); }
    static MouseState Click (bool right = false)
    {
        MouseState m = Over();
        m.clicked = 1;
        m.rightClick = right ? 1 : 0;
        return m;
    }
};

TEST_F (Drum, ClicksStepAndWrapAndSetEachSettledItem)
{
    ASSERT_NE (texture, nullptr);
    Frame();
    // With one row the position is minus the index of the shown item: value 2 gives -2, and four
    // items span -3 to 0.
    EXPECT_EQ (selector.scroll.position, -2.0);
    EXPECT_EQ (selector.scroll.lowerLimit, -3.0);
    EXPECT_EQ (selector.scroll.upperLimit, 0.0);
    EXPECT_TRUE (texture->FindText ("Item 2"));
    EXPECT_FALSE (texture->FindText ("Item 1")) << "one row shows one item";
    EXPECT_TRUE (selector.sets.empty());

    // The step settles within the frame of the click, so Set has already been called when Draw
    // returns.
    Frame (Click());
    EXPECT_EQ (selector.sets, (std::vector<int> { 3 }));
    EXPECT_TRUE (texture->FindText ("Item 3"));
    Frame (Click());
    EXPECT_EQ (selector.sets, (std::vector<int> { 3, 0 })) << "past the last item comes the first";
    EXPECT_TRUE (texture->FindText ("Item 0"));
    Frame (Click (true));
    EXPECT_EQ (selector.sets, (std::vector<int> { 3, 0, 3 })) << "a right click goes back, wrapping";
    // Frames without input must not report the settled item again.
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ (selector.sets.size(), 3u) << "one Set per settled item";
}

TEST_F (Drum, ValueOutsideTheItemsKeepsThePositionAndClaimedClicksStopTheFrame)
{
    // Only 0 to 3 are items, so 9 has no place on the drum and the position stays at its starting
    // 0.
    selector.value = 9;
    Frame();
    EXPECT_EQ (selector.scroll.position, 0.0);
    // Position 0 would stand for item 0. If these idle frames reported it, merely drawing the drum
    // would overwrite the module's 9.
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_TRUE (selector.sets.empty());

    selector.handlesClicks = true;
    // Emptied first, so that an empty list afterwards proves the claimed click drew nothing.
    api.ResetDrawList();
    Frame (Click());
    EXPECT_TRUE (api.GetSprites().empty()) << "not drawn";
    EXPECT_TRUE (selector.sets.empty()) << "not stepped";
    EXPECT_EQ (selector.scroll.position, 0.0);
}

TEST_F (Drum, ThreeRowsDrawEachItemInItsBandBrightOnlyInTheMiddle)
{
    struct Recording : FourItems
    {
        std::vector<std::pair<int, float>> drawn;
        void DrawItem (int row, float offset, Texture* t, const ModuleStyle& s) override
        {
            // Notes the call and then passes it on to the base class, so that the text still
            // reaches the texture for the FindText checks.
            drawn.emplace_back (row, offset);
            SlotMachineSelector::DrawItem (row, offset, t, s);
        }
    } recording;
    // With three rows the chosen item sits in the middle one, so value 1 has item 0 above it and
    // item 2 below, and item 3 stays out of sight.
    recording.configuredRows = 3;
    recording.value = 1;
    recording.Draw (api, area, texture, MouseState(), style, -1);
    // Position 1 - 1 = 0: items 0, 1, 2 in rows 0, 1, 2.
    ASSERT_EQ (recording.drawn.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (recording.drawn[(size_t) i], std::make_pair (i, 0.0f));
    EXPECT_TRUE (texture->FindText ("Item 1"));
    EXPECT_FALSE (texture->FindText ("Item 3"));
    // A frame without movement draws nothing again.
    recording.drawn.clear();
    recording.Draw (api, area, texture, MouseState(), style, -1);
    EXPECT_TRUE (recording.drawn.empty());
}
} // namespace panel_controls_tests

// --- string levels ------------------------------------------------------------------------------

namespace panel_controls_tests
{
struct StringDisplay : Controls
{
    PanelModule module { api };
    // Each string takes eight floats of needle points and four of level line points. There is room
    // for eight strings, although six at most are drawn.
    float needles[8 * 8] {};
    float lines[8 * 4] {};
    const float pitches[8] { 40, 45, 50, 55, 59, 64, 69, 74 };
    const float levels[8] { 1, 1, 1, 1, 1, 1, 1, 1 };

    // Sprites added by one call.
    size_t Draw (int mode, int count, bool withBuffers)
    {
        api.ResetDrawList();
        DrawStringLevels (mode, module, knob, 40, 0.01f, pitches, levels, count, nullptr,
                          withBuffers ? needles : nullptr, withBuffers ? lines : nullptr);
        return api.GetSprites().size();
    }
};

TEST_F (StringDisplay, AtMostSixStringsAndNothingWithoutBuffers)
{
    // The sprites of a single string serve as the unit for the counts below. It must be above
    // zero, or the comparison with 6 * one would hold even if nothing were drawn.
    const size_t one = Draw (10, 1, true);
    ASSERT_GT (one, 0u);
    EXPECT_EQ (Draw (10, 8, true), 6 * one) << "eight strings draw six";
    EXPECT_EQ (Draw (10, 0, true), 0u);
    EXPECT_EQ (Draw (10, 6, false), 0u);
    // Wind draws its needle but no level line.
    EXPECT_LT (Draw (50, 1, true), one);
    EXPECT_GT (Draw (50, 1, true), 0u);
}

TEST_F (StringDisplay, ReferenceAngleAndTheFlatWindNeedle)
{
    // Angles are parts of a full turn: a pitch equal to the reference 40 gives 0.05, and one 25
    // higher gives 0.1 less, so -0.05.
    EXPECT_FLOAT_EQ (StringLevels::Angle (40.0f, 40), 0.05f);
    EXPECT_FLOAT_EQ (StringLevels::Angle (65.0f, 40), 0.05f - 0.1f);

    // Bowed strings: the line through the pivot at 0.65 tilted by the angle.
    Draw (30, 1, true);
    // The first string has pitch 40, so its angle is 0.05 and the sine about 0.309. Entries 1 and
    // 3 are the heights of the needle's two ends, about 0.495 and 0.805, evenly spread around
    // 0.65.
    const float s = (float) std::sin (2.0 * 3.14159265358979 * 0.05);
    EXPECT_FLOAT_EQ (needles[1], 0.65f - 0.5f * s);
    EXPECT_FLOAT_EQ (needles[3], 0.65f + 0.5f * s);

    // Wind: flat at 0.65 whatever the pitch; its level line points are still written.
    Draw (50, 6, true);
    // The six pitches run from 40 to 64, yet both ends of each needle stay at 0.65. The line
    // points still span the full width from 0 to 1, at four floats per string.
    for (int string = 0; string < 6; ++string)
    {
        EXPECT_FLOAT_EQ (needles[8 * string + 1], 0.65f) << string;
        EXPECT_FLOAT_EQ (needles[8 * string + 3], 0.65f) << string;
        EXPECT_EQ (lines[4 * string + 0], 0.0f) << string;
        EXPECT_EQ (lines[4 * string + 2], 1.0f) << string;
    }
}
} // namespace panel_controls_tests
