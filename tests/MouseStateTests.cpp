/*
 * Pins the hit tests and relative coordinates of the mouse record, whose fields the tests set
 * directly. Plain tests use the pointer alone, dragged ones add the drag offset, and the relative
 * calls divide the distance into the rectangle by its size.
 */
#include <gtest/gtest.h>

#include "render/MouseState.h"

#include <cmath>

namespace
{
struct OverCase
{
    const char* name;
    int x, y;
    bool over;
};

// Rectangle 10, 20, 30 x 40: left and top edges inside, right and bottom edges outside.
TEST (MouseState, IsOverIncludesLeftTopAndExcludesRightBottom)
{
    const Rect r { 10.0f, 20.0f, 30.0f, 40.0f };
    const OverCase cases[] = {
        { "top left corner", 10, 20, true },
        { "inside", 25, 40, true },
        { "right edge", 40, 40, false },
        { "bottom edge", 25, 60, false },
        { "just inside bottom right", 39, 59, true },
        { "left of it", 9, 40, false },
        { "above it", 25, 19, false },
    };
    for (const auto& c : cases)
    {
        MouseState m;
        m.x = c.x;
        m.y = c.y;
        EXPECT_EQ (m.IsOver (r), c.over) << c.name;
        // Only the height counts here, so the "left of it" point is over in y although IsOver
        // rejects it.
        EXPECT_EQ (m.IsOverY (r), r.y <= (float) c.y && (float) c.y < r.y + r.h) << c.name;
    }
}

TEST (MouseState, DraggedTestsFollowTheDraggedPoint)
{
    const Rect r { 100.0f, 0.0f, 50.0f, 50.0f };
    MouseState m;
    m.x = 90;
    m.y = 10;
    // 90 + 15 = 105 lies inside 100 to 150, while the pointer itself is still outside.
    m.dragX = 15;
    m.dragging = 1;
    EXPECT_FALSE (m.IsOver (r));
    EXPECT_TRUE (m.IsOverDragged (r));
    EXPECT_TRUE (m.IsOverDraggedX (r));
    m.dragX = 60; // 150: the right edge is outside
    EXPECT_FALSE (m.IsOverDragged (r));
}

TEST (MouseState, RelativePositionAddsTheDragOnlyWhileDragging)
{
    const Rect r { 0.0f, 0.0f, 100.0f, 200.0f };
    MouseState m;
    m.x = 50;
    m.y = 50;
    m.dragX = 25;
    m.dragY = 50;

    m.dragging = 1;
    EXPECT_FLOAT_EQ (m.RelativePosition (r, false).x, 0.5f);
    // The flag adds the drag: (50 + 25) / 100 = 0.75. RelativeY adds it without a flag: (50 + 50)
    // / 200 = 0.5.
    EXPECT_FLOAT_EQ (m.RelativePosition (r, true).x, 0.75f);
    EXPECT_FLOAT_EQ (m.RelativeY (r), 0.5f);

    m.dragging = 0; // an offset left over without a running drag is ignored
    EXPECT_FLOAT_EQ (m.RelativeX (r), 0.5f);
    PointF p;
    m.RelativePoint (r, p);
    EXPECT_FLOAT_EQ (p.y, 0.25f);

    float rx, ry, rdx, rdy;
    EXPECT_TRUE (m.RelativeMotion (r, rx, ry, rdx, rdy));
    EXPECT_FLOAT_EQ (rx, 0.5f);
    // The motion call still reports the offset after the drag has ended: 25 / 100 and 50 / 200.
    EXPECT_FLOAT_EQ (rdx, 0.25f);
    EXPECT_FLOAT_EQ (rdy, 0.25f);

    // A zero width divides by zero, so callers must expect a result that is not finite.
    EXPECT_FALSE (std::isfinite (m.RelativeX (Rect { 0.0f, 0.0f, 0.0f, 10.0f })));
}

TEST (MouseState, NewRecordIsAllZero)
{
    MouseState m;
    EXPECT_EQ (m.x, 0);
    EXPECT_EQ (m.clicked, 0);
    EXPECT_EQ (m.dragging, 0u);
    EXPECT_EQ (m.wheelY, 0.0f);
    EXPECT_EQ (m.holdFrames, 0);
}
} // namespace
