#pragma once

// The pointer handling of an XY pad: while a button is held inside the pad, the horizontal
// position becomes parameter X and the vertical position, counted upwards, parameter Y, and each
// position joins a trail of the last 256 points that the caller draws. GL thread only, once per
// frame and pad, inside the caller's Render; it writes the caller's stored parameter nodes
// without a lock, as the framework's own knob dragging does.

#include <cstdint>

struct MouseState;
struct ModulationNode;
struct Sprite;

struct XYPadState
{
    static constexpr int kTrailLength = 256;
    struct Point
    {
        float x = 0.0f;
        float y = 0.0f;
    };

    bool dragging = false;       // a drag that started inside the pad is going on
    Point trail[kTrailLength] {}; // oldest first, both in 0..1
    float x = 0.0f;              // last horizontal position, unclamped
    float y = 0.0f;              // last vertical position from the bottom, unclamped
    std::int32_t count = 0;      // valid trail points
};

// [gl] One frame of the pad: see the comment above. The inside test uses the plain pointer
// position, the values the position plus the drag offset, so the values may fall outside the
// pad; the nodes and the trail are limited to 0..1, state.x and state.y are not. Both nodes
// become plain value nodes on every frame of a drag (a link on them is replaced).
void UpdateXYPad (XYPadState& state, const Sprite& pad, const MouseState& mouse, ModulationNode& nodeX,
                  ModulationNode& nodeY) noexcept;
