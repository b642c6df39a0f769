#pragma once

#include "framework/ModulationNode.h"

struct MouseState;
struct Sprite;

// The trail of an XY pad: the points of the gesture being drawn and of the one being played.
//
// Recorded-X and recorded-Y nodes (types 100 and 101) point at a trail buffer and carry its
// point count; copies of them live on in the player's pending and live parameter banks and are
// read by the audio thread. So a trail is never rewritten under a node that reads it: there
// are two buffers, and a new trail always starts in the one the pad's nodes do not point at.
// A node's count is the count when it was made, so its points never change under it.
//
// Threads: written by the pad's panel on the GL thread; the points are read by evaluations of
// the recorded nodes on any thread. [gl]
struct XYPadState
{
    static constexpr int kMaxPoints = 256;

    float points[2][2 * kMaxPoints] {}; // (x, y) pairs, y up, each in 0 .. 1
    int counts[2] {};
    int recording = 0;                  // the buffer new points go to
    float currentX = 0.5f;              // the latest pointer position, unclamped
    float currentY = 0.5f;
    bool active = false;                // points are being appended

    const float* Points() const noexcept { return points[recording]; }
    int Count() const noexcept { return counts[recording]; }

    // Starts an empty trail in the buffer that `inUse` (what the pad's nodes read, or null)
    // does not point at.
    void StartTrail (const float* inUse) noexcept;
    // Appends a point clamped to 0 .. 1, dropping the oldest when kMaxPoints are stored.
    void Append (float x, float y) noexcept;
};

// [gl] Pointer handling of an XY pad over the rectangle `pad`: with the button held over the
// pad it (re)starts the trail on the first held frame, makes both nodes plain constants (their
// recorded form would read the old trail), appends the pointer's position (x, 1 - y, with the
// drag offset) and writes the clamped values into the nodes as their value fields take them.
// A click over the pad empties the trail. Answers 1 when it handled the pointer, else 0.
int UpdateXYPad (XYPadState& trail, const Sprite& pad, const MouseState& mouse, ModulationNode& nodeX,
                 ModulationNode& nodeY) noexcept;

// [any] A plain constant node of value 1 (the generic defaults, type 0, no links).
ModulationNode XYPadConstant() noexcept;
