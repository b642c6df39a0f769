#pragma once

#include "render/MouseState.h"
#include "render/Rect.h"

#include <cstdint>

// The state of one momentum scroll: lists, selector drums and the scrolling views keep one each
// and update it once per frame from the frame's pointer record (ScrollValue). Positions are in
// whole rows (items); dragging down increases the position.
//
// A plain value record without allocation, owned by the view or drum that scrolls; everything
// runs on the GL thread. [gl]
struct SmoothValue
{
    std::uint8_t moving = 0;         // a drag, fling, wheel move or settling is in progress
    std::uint8_t changed = 0;        // the position changed in the last update
    std::uint8_t settledChanged = 0; // the settled value changed and has not been taken yet
    double settled = 0.0;            // the last whole-number resting position
    double position = 0.0;           // the current, fractional position
    double velocity = 0.0;           // pixels per frame
    double lowerLimit = 0.0;
    double upperLimit = 0.0;
    std::int32_t rows = 1;           // whole positions that the rectangle's extent spans
    std::uint8_t snap = 0;           // come to rest on whole positions
    std::uint8_t clickSteps = 0;     // a click steps by one (left: down, right: up), wrapping

    void SetRange (double lower, double upper) noexcept
    {
        lowerLimit = lower;
        upperLimit = upper;
    }
    // Starts a fling at the given velocity.
    void Fling (double newVelocity) noexcept
    {
        velocity = newVelocity;
        moving = 1;
    }
    // Puts the scroll at rest on x.
    void Reset (double x) noexcept
    {
        settled = x;
        position = x;
        velocity = 0.0;
    }
    double GetPosition() const noexcept { return position; }
    bool IsMoving() const noexcept { return moving != 0; }
    bool HasChanged() const noexcept { return changed != 0; }
    // When the settled value changed since the last call: clears that, stores the position
    // rounded to a whole number (halves away from zero) and answers true.
    bool TakeSettled (std::int32_t& out) noexcept;
};

// One frame's update of a vertical scroll from the pointer: drags along the rectangle move the
// position by rows per rectangle height, a release keeps the drag's speed as momentum that
// decays and, with snap, comes to rest on a whole position; the wheel moves by its own amount.
// A drag counts when it started inside the rectangle, runs with the left button (leftButtonDrag)
// or the right one (otherwise), moves more vertically than horizontally and the input is not
// consumed. pressStops: a press inside stops a movement (or starts one); wheel: the wheel
// scrolls. Answers the new position. [gl]
double ScrollValue (SmoothValue& value, const MouseState& mouse, bool leftButtonDrag, const Rect& rectangle,
                    bool pressStops, bool wheel) noexcept;

// The same along x (the horizontal drag step, the rectangle's width, the horizontal wheel);
// a press always stops or starts the movement and the wheel always scrolls. [gl]
double ScrollValueHorizontal (SmoothValue& value, const MouseState& mouse, bool leftButtonDrag,
                              const Rect& rectangle) noexcept;

// One frame of a list pane's scroll: as ScrollValue with a left-button drag, a press always
// stopping or starting the movement and the wheel always scrolling, except that a drag also
// scrolls when an earlier view consumed the input (a list is the top view and keeps its drag).
// A pane's record has no click steps, so clicks never step it. [gl]
double ScrollListPane (SmoothValue& value, const MouseState& mouse, const Rect& rectangle) noexcept;
