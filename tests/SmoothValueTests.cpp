/*
 * Drives ScrollValue and ScrollValueHorizontal one frame at a time and checks the position, the
 * moving and changed flags and the settled value. Pointer turns a short line of words into the
 * MouseState of one frame. The frame table feeds such lines in order to one SmoothValue, which
 * carries position and velocity along, so an expected position depends on the frames before it in
 * its case. The later tests start from Fling or Reset instead, to look at momentum, clicks on a
 * selector and a rectangle without size.
 */
#include "render/SmoothValue.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace smooth_value_tests
{
// The scrolled rectangle: 100 x 200 pixels at the origin.
const Rect area { 0.0f, 0.0f, 100.0f, 200.0f };

// A frame's pointer from words: "in"/"out" (the pointer at (50, 50) or (500, 500)), "down",
// "right" (right button held), "press", "click", "rclick", "ended", "consumed", "drag=x,y",
// "step=x,y", "wheel=x,y".
MouseState Pointer (const std::string& words)
{
    MouseState m;
    juce::StringArray tokens;
    tokens.addTokens (juce::String (words), " ", "");
    for (const auto& token : tokens)
    {
        // A word without "=" comes back whole as the name and leaves the value empty, so first and
        // second then read as 0.
        const auto name = token.upToFirstOccurrenceOf ("=", false, false);
        const auto value = token.fromFirstOccurrenceOf ("=", false, false);
        const auto first = value.upToFirstOccurrenceOf (",", false, false).getFloatValue();
        const auto second = value.fromFirstOccurrenceOf (",", false, false).getFloatValue();
        // Words apply from left to right, and a later one overwrites what an earlier one set.
        // "ended" also sets dragging, since the release frame still counts as part of the drag.
        // Drag and step are cut to whole pixels, but the wheel keeps its fraction, which the -1.5
        // case relies on.
        if (name == "in")
            m.x = m.y = 50;
        else if (name == "out")
            m.x = m.y = 500;
        else if (name == "down")
            m.buttonDown = 1;
        else if (name == "right")
            m.rightButtonDown = 1;
        else if (name == "press")
            m.pressed = 1;
        else if (name == "click")
            m.clicked = 1;
        else if (name == "rclick")
            m.clicked = 1, m.rightClick = 1;
        else if (name == "ended")
            m.dragEnded = 1, m.dragging = 1;
        else if (name == "consumed")
            m.consumed = 1;
        else if (name == "drag")
            m.dragging = 1, m.dragX = (int) first, m.dragY = (int) second;
        else if (name == "step")
            m.dragStepX = (int) first, m.dragStepY = (int) second;
        else if (name == "wheel")
            m.wheelX = first, m.wheelY = second;
        else
            ADD_FAILURE() << "unknown word " << token;
    }
    return m;
}

struct Frame
{
    const char* pointer;
    double position;
    bool moving;
};

struct FramesCase
{
    const char* name;
    int rows;
    bool snap;
    // Selects ScrollValueHorizontal, which takes neither pressStops nor wheel, so those two fields
    // have no effect in a horizontal case.
    bool horizontal;
    bool leftButtonDrag;
    bool pressStops;
    bool wheel;
    std::vector<Frame> frames;
};

TEST (ScrollValue, FramesOfPointerInput)
{
    // A step of s pixels moves rows * s / 200 vertically, or rows * s / 100 horizontally. In the
    // first case a drag frame halves the velocity before adding its step: 20, then 20 / 2 + 10 =
    // 20, then 20 / 2 + 0 = 10 at the release. Free frames scale it by 0.9, giving 9 and 8.1. In
    // the horizontal case 20 becomes 18 the same way, and 5 * 18 / 100 adds 0.9 to 1.0.
    const FramesCase cases[] = {
        { "a press starts, a drag moves rows per height, the release keeps moving",
          4, false, false, true, true, true,
          { { "in press down", 0.0, true },
            { "in down drag=0,20 step=0,20", 0.4, true },            // velocity 20
            { "in down drag=0,30 step=0,10", 0.6, true },            // velocity 10 + 10
            { "in ended drag=0,30", 0.6, true },                     // still dragging: velocity 10
            { "out", 0.6 + 4 * 9.0 / 200, true },                    // momentum 0.18 rows
            { "out", 0.6 + 4 * (9.0 + 8.1) / 200, true } } },
        { "without press stopping a drag alone does not start", 4, false, false, true, false, true,
          { { "in press down", 0.0, false }, { "in down drag=0,20 step=0,20", 0.0, false } } },
        { "a drag the input above took does not move", 4, false, false, true, true, true,
          { { "in press down", 0.0, true }, { "in down drag=0,20 step=0,20 consumed", 0.0, true } } },
        { "a drag with the other button does not move", 4, false, false, true, true, true,
          { { "in press down right", 0.0, true }, { "in down right drag=0,20 step=0,20", 0.0, true } } },
        { "a right-button scroll follows the right button", 4, false, false, false, true, true,
          { { "in press down right", 0.0, true }, { "in down right drag=0,20 step=0,20", 0.4, true } } },
        { "a mostly sideways drag does not scroll vertically", 4, false, false, true, true, true,
          { { "in press down", 0.0, true }, { "in down drag=30,20 step=0,20", 0.0, true } } },
        { "the wheel moves by its own amount inside only", 1, false, false, true, true, true,
          // A whole step lands on a whole row and rests there at once.
          { { "out wheel=0,3", 0.0, false }, { "in wheel=0,2", 2.0, false }, { "in wheel=0,-1.5", 0.5, true } } },
        { "a view without the wheel ignores it", 1, false, false, true, true, false,
          { { "in wheel=0,2", 0.0, false } } },
        { "the position overshoots a limit by 0.02 at most", 1, false, false, true, true, true,
          { { "in wheel=0,30", 10.02, true }, { "in wheel=0,-60", -10.02, true } } },
        { "with snap a wheel step comes to rest on a whole row", 1, true, false, true, true, true,
          { { "in wheel=0,2", 2.0, false } } },
        { "horizontal: the sideways drag scrolls by the width", 5, false, true, true, true, true,
          { { "in press down", 0.0, true }, { "in down drag=20,0 step=20,0", 1.0, true },
            // No longer mostly sideways: the momentum (18 pixels) carries on.
            { "in down drag=20,30 step=0,30", 1.9, true } } },
        { "horizontal: the wheel's sideways part", 1, false, true, true, false, false,
          { { "in wheel=3,7", 3.0, false } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SmoothValue value;
        // The overshoot case hits both limits: 0 + 30 is held at 10.02, then 10.02 - 60 = -49.98
        // is held at -10.02.
        value.SetRange (-10.0, 10.0);
        value.rows = c.rows;
        value.snap = c.snap ? 1 : 0;
        int index = 0;
        for (const auto& frame : c.frames)
        {
            const auto mouse = Pointer (frame.pointer);
            const double before = value.position;
            const double answer = c.horizontal ? ScrollValueHorizontal (value, mouse, c.leftButtonDrag, area)
                                               : ScrollValue (value, mouse, c.leftButtonDrag, area, c.pressStops, c.wheel);
            EXPECT_NEAR (answer, frame.position, 1e-9) << "frame " << index << ": " << frame.pointer;
            EXPECT_EQ (answer, value.GetPosition());
            EXPECT_EQ (value.IsMoving(), frame.moving) << "frame " << index;
            // Changed and moving are separate answers: a press that starts the movement leaves the
            // position at 0, so the value is moving but unchanged.
            EXPECT_EQ (value.HasChanged(), answer != before) << "frame " << index;
            ++index;
        }
    }
}

TEST (ScrollValue, MomentumStopsAtATwentiethOfARowAndSettlesOnlyWithTheButtonUp)
{
    // Without snap: the position moves while a frame's step is above 0.05 rows and then stays.
    SmoothValue free;
    free.SetRange (-100.0, 100.0);
    // The first steps are near 30 / 200 = 0.15 rows. Losing a tenth per frame, 0.15 * 0.9^10 is
    // 0.052 and 0.15 * 0.9^11 is 0.047, so the movement ends long before the 60 frames do.
    free.Fling (30.0); // 30 pixels per frame over 200 pixels and one row
    std::vector<double> steps;
    double last = 0.0;
    for (int i = 0; i < 60; ++i)
    {
        ScrollValue (free, Pointer ("out"), true, area, true, true);
        steps.push_back (free.position - last);
        last = free.position;
    }
    bool stopped = false;
    for (double step : steps)
    {
        if (stopped)
            EXPECT_EQ (step, 0.0);
        else if (step == 0.0)
            stopped = true;
        else
            EXPECT_GT (step, 0.05);
    }
    EXPECT_TRUE (stopped);
    EXPECT_TRUE (free.IsMoving()) << "resting between rows it never settles";

    // With snap it comes to rest on a whole row, but not while the button is held.
    SmoothValue snapping;
    snapping.SetRange (-100.0, 100.0);
    snapping.snap = 1;
    // Starts near 60 / 200 = 0.3 rows per frame, so 200 frames are ample to come close to a whole
    // row. The button is down in all of them, which holds back the settling although the position
    // is within 0.001 of a row.
    snapping.Fling (60.0);
    for (int i = 0; i < 200; ++i)
        ScrollValue (snapping, Pointer ("out down"), true, area, true, true);
    EXPECT_TRUE (snapping.IsMoving());
    EXPECT_NEAR (snapping.position, std::round (snapping.position), 0.001);
    std::int32_t settled = 0;
    EXPECT_FALSE (snapping.TakeSettled (settled));
    ScrollValue (snapping, Pointer ("out"), true, area, true, true);
    EXPECT_FALSE (snapping.IsMoving());
    EXPECT_EQ (snapping.position, std::round (snapping.position));
    EXPECT_EQ (snapping.velocity, 0.0);
    ASSERT_TRUE (snapping.TakeSettled (settled)) << "once per settled change";
    EXPECT_EQ (settled, (std::int32_t) snapping.position);
    EXPECT_FALSE (snapping.TakeSettled (settled));
}

TEST (ScrollValue, ClickStepsWrapAroundTheItems)
{
    // A selector drum over the items 0..3: limits -3 and 0, one row.
    struct Case
    {
        const char* name;
        double start;
        const char* pointer;
        double position;
        bool settledChange;
    } cases[] = {
        { "a left click at -3 wraps to 0", -3.0, "in click", 0.0, true },
        { "a right click at 0 wraps to -3", 0.0, "in rclick", -3.0, true },
        { "a left click steps down", -1.0, "in click", -2.0, true },
        { "a right click steps up", -2.4, "in rclick", -1.0, true },
        { "a click the input above took", -1.0, "in click consumed", -1.0, false },
        { "a click outside", -1.0, "out click", -1.0, false },
        { "a click ending a drag", -1.0, "in click drag=0,0", -1.0, false },
    };
    // From -2.4 a step up gives -1.4, and resting on a whole row makes it -1. At the limits, -3 -
    // 1 and 0 + 1 fall outside the range, so the opposite limit is expected.
    for (const auto& c : cases)
    {
        SmoothValue drum;
        drum.SetRange (-3.0, 0.0);
        drum.rows = 1;
        drum.snap = 1;
        drum.clickSteps = 1;
        drum.Reset (c.start);
        // Set by hand so that the drum counts as moving before the call. IsMoving being false
        // afterwards then shows that the click's own frame brought it to rest.
        drum.moving = 1;
        ScrollValue (drum, Pointer (c.pointer), true, area, true, true);
        EXPECT_EQ (drum.position, c.position) << c.name;
        // Lies outside -3..0, so a TakeSettled that returns true without writing the value fails
        // the check below.
        std::int32_t taken = 99;
        EXPECT_EQ (drum.TakeSettled (taken), c.settledChange) << c.name;
        if (c.settledChange)
        {
            EXPECT_EQ (taken, (std::int32_t) c.position) << c.name;
            EXPECT_FALSE (drum.IsMoving()) << c.name;
        }
    }
}

TEST (ScrollValue, AnEmptyRectangleMovesNothingButStaysFinite)
{
    SmoothValue value;
    value.SetRange (-10.0, 10.0);
    value.Fling (50.0);
    // Pixels become rows by a division by the height, and 50 / 0 would be infinite. No movement at
    // all is expected, with the position still exactly 0.
    ScrollValue (value, Pointer ("out"), true, Rect {}, true, true);
    EXPECT_TRUE (std::isfinite (value.position));
    EXPECT_EQ (value.position, 0.0);
}
} // namespace smooth_value_tests
