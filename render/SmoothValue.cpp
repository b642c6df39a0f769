#include "render/SmoothValue.h"

#include <algorithm>
#include <cmath>

namespace smooth_value_detail
{
// Momentum below this many rows per frame stops moving the position (more with snap, where
// the snap blend takes over earlier).
constexpr double kMinimumStep = 0.05;
constexpr double kMinimumSnapStep = 0.15;
// Below this step the snap blend pulls the position towards the nearest whole row.
constexpr double kSnapBelow = 0.167;
constexpr double kSnapKeep = 0.7;
constexpr double kSnapLookAhead = 2.0;
// How far the position may run past a limit before it is held.
constexpr double kOvershoot = 0.02;
// Close enough to a whole row to rest on it.
constexpr double kRestDistance = 0.001;
constexpr double kDragCarry = 0.5;   // of the previous velocity kept while dragging
constexpr double kMomentumDecay = 0.9;

// Halves away from zero.
double Round (double x) noexcept { return std::round (x); }

// What one update reads of the pointer along its axis.
struct Axis
{
    double step;     // drag step of this frame
    double along;    // |drag offset| along the axis
    double across;   // |drag offset| across it
    double extent;   // the rectangle's extent along the axis
    double wheel;    // wheel movement along the axis
};

double Update (SmoothValue& v, const MouseState& mouse, bool leftButtonDrag, const Rect& rectangle, bool pressStops,
               bool useWheel, const Axis& axis, bool consumedDragCounts = false) noexcept
{
    const double entry = v.position;
    const bool inside = mouse.IsOver (rectangle);
    const bool rightDrag = mouse.rightButtonDown != 0;
    const bool drag = inside && mouse.dragging != 0 && leftButtonDrag != rightDrag && axis.along > axis.across
                      && (mouse.consumed == 0 || consumedDragCounts);
    const bool wheelMoved = useWheel && axis.wheel != 0.0;

    v.velocity = drag ? axis.step + kDragCarry * v.velocity : v.velocity * kMomentumDecay;

    bool moves = true;
    if (inside && ((pressStops && mouse.pressed != 0) || wheelMoved))
    {
        // A press or wheel move stops a running movement, or starts one.
        if (v.moving != 0)
            v.velocity = 0.0;
        else
            v.moving = 1;
    }
    else if (v.moving == 0)
    {
        moves = false;
    }

    if (moves)
    {
        // An empty rectangle turns no pixel movement into rows (instead of into infinities).
        const double rowsPerPixel = axis.extent > 0.0 ? (double) v.rows / axis.extent : 0.0;
        bool momentum = false;
        double step = 0.0;
        if (mouse.dragEnded != 0)
        {
            if (inside)
                v.position += axis.step * rowsPerPixel;
        }
        else if (wheelMoved)
        {
            v.position += axis.wheel;
        }
        else if (drag)
        {
            v.position += axis.step * rowsPerPixel;
        }
        else
        {
            momentum = true;
            step = v.velocity * rowsPerPixel;
            if (std::fabs (step) > (v.snap != 0 ? kMinimumSnapStep : kMinimumStep))
                v.position += step;
        }
        v.position = std::clamp (v.position, v.lowerLimit - kOvershoot, v.upperLimit + kOvershoot);
        if (momentum && v.snap != 0 && std::fabs (step) < kSnapBelow)
            v.position = kSnapKeep * v.position + (1.0 - kSnapKeep) * Round (v.position + kSnapLookAhead * step);
    }

    if (v.clickSteps != 0 && inside && mouse.consumed == 0 && mouse.clicked > 0 && mouse.dragging == 0)
    {
        // Left steps down, right up; past one limit the target wraps to the other.
        double target = Round (v.position) + (mouse.rightClick != 0 ? 1.0 : -1.0);
        if (target < v.lowerLimit)
            target = v.upperLimit;
        if (target > v.upperLimit)
            target = v.lowerLimit;
        v.moving = 0;
        v.velocity = 0.0;
        if (v.position != target)
        {
            v.position = target;
            v.settled = target;
            v.settledChanged = 1;
        }
    }

    if (v.moving != 0 && mouse.buttonDown == 0)
    {
        const double whole = Round (v.position);
        if (std::fabs (v.position - whole) < kRestDistance)
        {
            v.moving = 0;
            v.velocity = 0.0;
            v.position = whole;
            if (whole != v.settled)
            {
                v.settled = whole;
                v.settledChanged = 1;
            }
        }
    }

    v.changed = v.position != entry ? 1 : 0;
    return v.position;
}
} // namespace smooth_value_detail

bool SmoothValue::TakeSettled (std::int32_t& out) noexcept
{
    if (settledChanged == 0)
        return false;
    settledChanged = 0;
    out = (std::int32_t) smooth_value_detail::Round (position);
    return true;
}

double ScrollValue (SmoothValue& value, const MouseState& mouse, bool leftButtonDrag, const Rect& rectangle,
                    bool pressStops, bool wheel) noexcept
{
    const smooth_value_detail::Axis axis { (double) mouse.dragStepY, std::fabs ((double) mouse.dragY),
                                           std::fabs ((double) mouse.dragX), (double) rectangle.h,
                                           (double) mouse.wheelY };
    return smooth_value_detail::Update (value, mouse, leftButtonDrag, rectangle, pressStops, wheel, axis);
}

double ScrollValueHorizontal (SmoothValue& value, const MouseState& mouse, bool leftButtonDrag,
                              const Rect& rectangle) noexcept
{
    const smooth_value_detail::Axis axis { (double) mouse.dragStepX, std::fabs ((double) mouse.dragX),
                                           std::fabs ((double) mouse.dragY), (double) rectangle.w,
                                           (double) mouse.wheelX };
    return smooth_value_detail::Update (value, mouse, leftButtonDrag, rectangle, true, true, axis);
}

double ScrollListPane (SmoothValue& value, const MouseState& mouse, const Rect& rectangle) noexcept
{
    const smooth_value_detail::Axis axis { (double) mouse.dragStepY, std::fabs ((double) mouse.dragY),
                                           std::fabs ((double) mouse.dragX), (double) rectangle.h,
                                           (double) mouse.wheelY };
    return smooth_value_detail::Update (value, mouse, true, rectangle, true, true, axis, true);
}
