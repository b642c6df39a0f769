#include "framework/XYPadState.h"

#include "render/MouseState.h"
#include "render/Sprite.h"

#include <algorithm>
#include <atomic>

namespace xy_pad_state_detail
{
// Writes a value where the node's type keeps it: time 1 for type 26, level B for type 27,
// nothing for a controller, levels A and C for the others.
void WriteValue (ModulationNode& node, float v) noexcept
{
    switch (node.type)
    {
        case ModulationNode::DecayKnob: node.time1 = v; break;
        case ModulationNode::KnobOnly: node.levelB = v; break;
        case ModulationNode::Controller: break;
        default:
            node.levelA = v;
            node.levelC = v;
            break;
    }
}
} // namespace xy_pad_state_detail

ModulationNode XYPadConstant() noexcept
{
    ModulationNode node;
    node.InitWithData (ModulationNode::Scalar, nullptr);
    node.source = nullptr;
    node.period = 0;
    node.mode = 0;
    return node;
}

void XYPadState::StartTrail (const float* inUse) noexcept
{
    if (inUse == points[recording])
        recording = 1 - recording;
    counts[recording] = 0;
}

void XYPadState::Append (float x, float y) noexcept
{
    // Relaxed single-float stores: a recorded node copy that the player has not replaced yet
    // (its live bank lags while the audio thread cannot take the parameter lock) may still read
    // this buffer; it then reads whole values in 0 .. 1, old or new, never a torn float.
    const auto store = [] (float& field, float value) noexcept {
        std::atomic_ref<float> (field).store (value, std::memory_order_relaxed);
    };
    float* p = points[recording];
    int& count = counts[recording];
    if (count >= kMaxPoints)
    {
        for (int i = 0; i < 2 * (kMaxPoints - 1); ++i)
            store (p[i], p[i + 2]);
        count = kMaxPoints - 1;
    }
    store (p[2 * count], std::clamp (x, 0.0f, 1.0f));
    store (p[2 * count + 1], std::clamp (y, 0.0f, 1.0f));
    ++count;
}

int UpdateXYPad (XYPadState& trail, const Sprite& pad, const MouseState& mouse, ModulationNode& nodeX,
                 ModulationNode& nodeY) noexcept
{
    // A drag stops when the button goes up or the pointer leaves the pad; coming back with the
    // button held starts a new trail.
    if (mouse.buttonDown == 0)
        trail.active = false;
    if (! mouse.IsOver (pad) || pad.w <= 0.0f || pad.h <= 0.0f)
    {
        trail.active = false;
        return 0;
    }
    const float* inUse = nodeX.source != nullptr ? nodeX.source : nodeY.source;
    if (mouse.consumed == 0 && mouse.clicked > 0)
        trail.StartTrail (inUse);
    if (mouse.buttonDown == 0)
        return 0;
    if (! trail.active)
    {
        // The nodes stop reading the old trail before a new one starts.
        nodeX = XYPadConstant();
        nodeY = XYPadConstant();
        trail.StartTrail (inUse);
        trail.active = true;
    }
    const PointF p = mouse.RelativePosition (pad, true);
    trail.currentX = p.x;
    trail.currentY = 1.0f - p.y;
    trail.Append (trail.currentX, trail.currentY);
    xy_pad_state_detail::WriteValue (nodeX, std::clamp (trail.currentX, 0.0f, 1.0f));
    xy_pad_state_detail::WriteValue (nodeY, std::clamp (trail.currentY, 0.0f, 1.0f));
    return 1;
}
