/*
 * Settles first whether a drag is going on, so that only a held button over the pad gets as far as
 * writing the two nodes and the trail.
 */
#include "modules/midi/XYPad.h"

#include "framework/ModulationNode.h"
#include "render/MouseState.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cstring>

void UpdateXYPad (XYPadState& state, const Sprite& pad, const MouseState& mouse, ModulationNode& nodeX,
                  ModulationNode& nodeY) noexcept
{
    if (mouse.buttonDown == 0)
        state.dragging = false;
    if (! mouse.IsOver (pad))
    {
        // Leaving the pad ends the drag; coming back with the button still held clears the trail
        // and starts a new one.
        state.dragging = false;
        return;
    }
    if (mouse.clicked > 0 && mouse.consumed == 0)
        state.count = 0;
    if (mouse.buttonDown == 0)
        return;
    if (! state.dragging)
        state.count = 0;
    nodeX.Init (ModulationNode::Scalar);
    nodeY.Init (ModulationNode::Scalar);
    state.dragging = true;

    if (state.count >= XYPadState::kTrailLength)
    {
        // Full at 256: points 1..255 move to 0..254, and the new point goes in at 255.
        std::memmove (state.trail, state.trail + 1, sizeof (XYPadState::Point) * (XYPadState::kTrailLength - 1));
        state.count = XYPadState::kTrailLength - 1;
    }
    // The pointer's dragged place: the drag offset is added while a drag runs.
    PointF relative;
    mouse.RelativePoint (pad, relative);
    const float px = relative.x;
    const float py = relative.y;
    state.x = px;
    // Pointer y grows downwards: 0.25 from the top is stored as 0.75.
    state.y = 1.0f - py;
    const float cx = std::clamp (px, 0.0f, 1.0f);
    const float cy = std::clamp (1.0f - py, 0.0f, 1.0f);
    state.trail[state.count++] = { cx, cy };
    nodeX.StoreValue (cx);
    nodeY.StoreValue (cy);
}
