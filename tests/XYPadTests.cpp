// The XY pad's pointer handling: drags that start and stop at the pad's edge, the 256-point
// trail, clamped node values with unclamped state, and a linked node made plain.

#include "framework/ModulationNode.h"
#include "framework/XYPadState.h"
#include "render/MouseState.h"
#include "render/Sprite.h"

#include <gtest/gtest.h>

#include <memory>

namespace xy_pad_tests
{
// State and nodes live through a whole test, so successive Update calls act as successive frames
// of one pointer.
struct XYPad : ::testing::Test
{
    std::unique_ptr<XYPadState> state = std::make_unique<XYPadState>();
    ModulationNode nodeX, nodeY;
    // The pad is 200 pixels each way, so a pointer at (x, y) reads as (x - 100) / 200 across and
    // (300 - y) / 200 up.
    Sprite pad = Sprite::At (Sprite::FromSize (400, 400), 0.25f, 0.25f, 0.5f, 0.5f); // 100 .. 300

    static MouseState Held (int x, int y)
    {
        MouseState m;
        m.x = x;
        m.y = y;
        m.buttonDown = 1;
        return m;
    }
    void Update (const MouseState& m) { UpdateXYPad (*state, pad, m, nodeX, nodeY); }
};

TEST_F (XYPad, ADragStartsInsideWithTheButtonHeldAndStopsOnLeaving)
{
    Update (Held (50, 50)); // pressed outside
    EXPECT_FALSE (state->active);
    EXPECT_EQ (state->Count(), 0);

    Update (Held (150, 250)); // moved in with the button held
    EXPECT_TRUE (state->active);
    EXPECT_EQ (state->Count(), 1);
    EXPECT_FLOAT_EQ (state->currentX, 0.25f);
    EXPECT_FLOAT_EQ (state->currentY, 0.25f) << "counted upwards";
    EXPECT_FLOAT_EQ (nodeX.StoredValue(), 0.25f);
    EXPECT_FLOAT_EQ (nodeY.StoredValue(), 0.25f);
    Update (Held (200, 200));
    EXPECT_EQ (state->Count(), 2);

    Update (Held (350, 200)); // left the pad
    EXPECT_FALSE (state->active);
    EXPECT_EQ (state->Count(), 2) << "the trail stays for drawing";
    // The frame outside the pad stored nothing: this is still the value from x 200, (200 - 100) /
    // 200.
    EXPECT_FLOAT_EQ (nodeX.StoredValue(), 0.5f);

    Update (Held (250, 150)); // back with the button still held: a new drag, a new trail
    EXPECT_TRUE (state->active);
    EXPECT_EQ (state->Count(), 1);
    EXPECT_FLOAT_EQ (state->Points()[0], 0.75f);
    EXPECT_FLOAT_EQ (state->Points()[1], 0.75f);

    MouseState up = Held (250, 150);
    up.buttonDown = 0;
    Update (up);
    EXPECT_FALSE (state->active);
    EXPECT_EQ (state->Count(), 1) << "nothing changes without a button";

    up.clicked = 1;
    Update (up);
    EXPECT_EQ (state->Count(), 0) << "a click inside empties the trail";
    up.consumed = 1;
    // The click just emptied the trail, so a point is put back; clicked is still set, which leaves
    // consumed as the only difference.
    state->Append (0.5f, 0.5f);
    Update (up);
    EXPECT_EQ (state->Count(), 1) << "a click another control took leaves it";
}

TEST_F (XYPad, TheTrailKeepsTheLast256Points)
{
    // x runs over 100 .. 299 and wraps without leaving the pad, so all 257 frames belong to one
    // drag. The last, i = 256, lies at x 156 and reads 56 / 200 = 0.28.
    for (int i = 0; i < 257; ++i)
        Update (Held (100 + (i % 200), 200));
    EXPECT_EQ (state->Count(), 256);
    EXPECT_FLOAT_EQ (state->Points()[0], 1.0f / 200.0f) << "the first point was dropped";
    // Points are x, y pairs, so the x of the 256th point is at index 2 * 255.
    EXPECT_FLOAT_EQ (state->Points()[2 * 255], (float) (256 % 200) / 200.0f);
}

TEST_F (XYPad, DragOffsetCanLeaveThePadValuesAreClampedTheStateIsNot)
{
    // The press point lies inside the pad. With the offset the pointer is at (350, 70), which
    // gives 250 / 200 = 1.25 and 230 / 200 = 1.15 before clamping.
    MouseState m = Held (290, 110);
    m.dragging = 1;
    m.dragX = 60;  // dragged to 350: right of the pad
    m.dragY = -40; // and to 70: above it
    Update (m);
    ASSERT_TRUE (state->active) << "the inside test uses the press point";
    EXPECT_FLOAT_EQ (state->currentX, 1.25f);
    EXPECT_FLOAT_EQ (state->currentY, 1.15f);
    EXPECT_FLOAT_EQ (state->Points()[0], 1.0f);
    EXPECT_FLOAT_EQ (state->Points()[1], 1.0f);
    EXPECT_FLOAT_EQ (nodeX.StoredValue(), 1.0f);
    EXPECT_FLOAT_EQ (nodeY.StoredValue(), 1.0f);
}

TEST_F (XYPad, ALinkedNodeBecomesPlainOnTheFirstDragFrame)
{
    ModulationNode target;
    // One node is a link and the other a Saw, so the change to Scalar is checked from two
    // different types.
    nodeX.Init (ModulationNode::Link);
    nodeX.linkTarget = &target;
    nodeY.Init (ModulationNode::Saw);
    Update (Held (200, 200));
    EXPECT_EQ (nodeX.type, (std::uint32_t) ModulationNode::Scalar);
    EXPECT_EQ (nodeY.type, (std::uint32_t) ModulationNode::Scalar);
    EXPECT_FLOAT_EQ (nodeX.StoredValue(), 0.5f);
}
} // namespace xy_pad_tests
