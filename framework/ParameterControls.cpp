#include "framework/ParameterControls.h"

#include "framework/ModulationNode.h"
#include "framework/ModuleAPI.h"
#include "render/ModuleStyle.h"
#include "render/MouseState.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cmath>

namespace parameter_controls_detail
{
// A button held over a control pulses every this many frames.
constexpr int kHoldPulseFrames = 30;
constexpr float kCentimetresPerInch = 2.54f;
constexpr float kSliderReach = 1.35f; // the vertical slider's rectangle, enlarged in height

// One record per thread: the GL thread's controls share it, and only the control under the
// pointer uses it in a frame. Plain data in static thread storage: nothing is allocated.
struct ControlState
{
    double dragStart = 0.0;     // DragParameter's value at the press
    int dragHold = 0;           // DragParameter's hold pulse counter
    int toggleHold = 0;         // ToggleParameter's hold pulse counter
    double steppedStart = 0.0;  // DragStepped's value at the press
    double wheelTotal = 0.0;    // DragStepped's wheel accumulator
};
thread_local ControlState state;

// The button is held without a left drag (still, or dragged with the right button).
bool Holding (const MouseState& mouse) noexcept
{
    return mouse.buttonDown != 0 && (mouse.dragging == 0 || mouse.rightButtonDown != 0);
}

// Counts a frame of holding; true on every 30th frame in a row, when the count starts again.
bool HoldPulse (int& counter, const MouseState& mouse) noexcept
{
    if (! Holding (mouse))
    {
        counter = 0;
        return false;
    }
    if (counter >= kHoldPulseFrames - 1)
    {
        counter = 0;
        return true;
    }
    ++counter;
    return false;
}

bool LeftDrag (const MouseState& mouse) noexcept
{
    return mouse.dragging != 0 && mouse.rightButtonDown == 0 && mouse.dragEnded == 0;
}

// The drag's travel in units of the parameter, right and up positive: the span of the style
// (centimetres for the full range) at the display's density. Each quotient is taken in single
// precision, as the travel law reads; none when the density or the span is not positive.
double DragTravel (ModuleAPI& api, const MouseState& mouse) noexcept
{
    const float pixelsPerCentimetre = api.GetPixelsPerInch() / kCentimetresPerInch;
    const ModuleStyle* style = api.GetStyle();
    const float span = style != nullptr ? style->dragSpan : ModuleStyle().dragSpan;
    if (! (pixelsPerCentimetre > 0.0f) || ! (span > 0.0f))
        return 0.0;
    return (double) ((float) mouse.dragX / pixelsPerCentimetre / span)
           - (double) ((float) mouse.dragY / pixelsPerCentimetre / span);
}

int OwnSlot (ModuleAPI& api) noexcept
{
    int slot = 0;
    api.GetSlotIndex (&slot);
    return slot;
}
} // namespace parameter_controls_detail

int DisplayFrameRate (ModuleAPI& api) noexcept
{
    // The display record's fourth field: the sprite server writes the smoothed frame rate into
    // it every frame (the host API calls it the UI step).
    return std::max (api.GetUiStep(), 1);
}

int HoldFrameLimit (ModuleAPI& api) noexcept
{
    return std::max (DisplayFrameRate (api), 2);
}

bool DragParameter (ModuleAPI& api, const Sprite& rectangle, int id, ModulationNode& node, const MouseState& mouse)
{
    namespace d = parameter_controls_detail;
    if (mouse.consumed != 0 || ! mouse.IsOver (rectangle))
        return false;
    api.Hover (id);

    bool changed = false;
    if (d::HoldPulse (d::state.dragHold, mouse))
    {
        d::state.dragStart = node.StoredValue();
        changed = true;
    }
    if (mouse.pressed != 0)
        d::state.dragStart = node.StoredValue();

    if (mouse.holdFrames == HoldFrameLimit (api))
    {
        api.RemoveLink (d::OwnSlot (api), id);
    }
    else if (d::LeftDrag (mouse))
    {
        node.SetValue (std::clamp (d::state.dragStart + d::DragTravel (api, mouse), 0.0, 1.0), api, false);
        changed = true;
    }

    if (! changed)
        return false;
    api.Hover (id);
    return true;
}

bool DragParameterVertical (ModuleAPI& api, const Sprite& rectangle, int id, ModulationNode& node,
                            const MouseState& mouse)
{
    namespace d = parameter_controls_detail;
    if (mouse.consumed != 0 || ! mouse.IsOver (rectangle.ScaleHeightCentred (d::kSliderReach)))
        return false;
    if (mouse.dragging == 0 || mouse.rightButtonDown != 0)
        api.Hover (id);

    // The top edge means 1, the bottom edge 0; an empty rectangle gives no height to read.
    const auto valueAt = [&rectangle] (float y) noexcept {
        if (! (rectangle.h > 0.0f))
            return 0.0;
        return std::clamp (1.0 - (double) ((y - rectangle.y) / rectangle.h), 0.0, 1.0);
    };

    bool set = false;
    if (mouse.clicked > 0)
    {
        node.SetValue (valueAt ((float) mouse.y), api, true);
        set = true;
    }
    if (mouse.holdFrames == HoldFrameLimit (api))
    {
        api.RemoveLink (d::OwnSlot (api), id);
    }
    else if (d::LeftDrag (mouse))
    {
        node.SetValue (valueAt ((float) (mouse.y + mouse.dragY)), api, true);
        set = true;
    }
    return set;
}

bool ToggleParameter (ModuleAPI& api, const Sprite& rectangle, int id, ModulationNode& node, const MouseState& mouse)
{
    namespace d = parameter_controls_detail;
    if (mouse.consumed != 0 || ! mouse.IsOver (rectangle))
        return false;
    if (d::HoldPulse (d::state.toggleHold, mouse))
        api.Hover (id);

    const bool wentDown = mouse.pressed != 0;
    if (mouse.clicked > 0 || mouse.dragEnded != 0)
    {
        const float now = node.Evaluate (api.GetTime());
        node.SetValue (now > 0.5f ? 0.0 : 1.0, api, false);
        api.Hover (id);
    }
    if (mouse.holdFrames == HoldFrameLimit (api))
        api.RemoveLink (d::OwnSlot (api), id);
    return wentDown;
}

bool DragStepped (ModuleAPI& api, const Sprite& rectangle, int steps, float& value, const MouseState& mouse)
{
    namespace d = parameter_controls_detail;
    if (steps < 2 || mouse.consumed != 0 || ! mouse.IsOver (rectangle))
        return false;
    if (mouse.pressed != 0)
        d::state.steppedStart = value;

    const double stepSize = 1.0 / (double) (steps - 1);
    bool changed = false;
    if (mouse.clicked > 0)
    {
        double next = (double) value + stepSize;
        if (next > 1.0 + 0.5 * stepSize)
            next = 0.0;
        else if (next > 1.0)
            next = 1.0;
        value = (float) next;
        changed = true;
    }
    if (mouse.wheelY != 0.0f)
    {
        if (mouse.previousWheelY == 0.0f)
            d::state.wheelTotal = value;
        d::state.wheelTotal += mouse.wheelY;
        value = (float) std::clamp (d::state.wheelTotal, 0.0, 1.0);
        changed = true;
    }
    if (mouse.dragging != 0 && mouse.rightButtonDown == 0)
    {
        const double t = (double) (steps - 1) * (d::state.steppedStart + d::DragTravel (api, mouse));
        value = (float) std::clamp (std::round (t) * stepSize, 0.0, 1.0);
        changed = true;
    }
    return changed;
}
