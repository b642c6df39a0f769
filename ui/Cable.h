#pragma once

#include "render/Rect.h"

#include <cstdint>
#include <memory>

// A hanging rope between two points of the screen: the modulation cables between linked
// parameters and the chain cables of the graph view. 30 points integrated with Verlet steps
// (the velocity is the difference to the previous points) under a small gravity, then pulled
// towards their neighbours by six relaxation passes; the two end points are set by the owner
// every frame and never move otherwise.
//
// Coordinates are fractions of the view's reference rectangle (x in its widths, y in its
// heights, from its top left corner), so a cable follows the rows when they scroll. The rest
// length is a tiny fraction of the span: every segment is stretched, so the rope pulls itself
// towards the straight line while gravity makes it sag.
//
// A plain record without allocation once made; everything runs on the GL thread. [gl]
struct Cable
{
    static constexpr int kPoints = 30;
    static constexpr int kRelaxPasses = 6;
    static constexpr float kStiffness = 0.7f;
    static constexpr float kGravityStep = 0.016f; // added to y per step, times the gravity factor
    // The rest length is the span / kPoints / kRestDivisor.
    static constexpr float kRestDivisor = 20000.0f;

    std::uint8_t thick = 0;    // chain and mixer cables of the graph view: three times as wide
    std::uint8_t straight = 0; // drawn as a plain line from point 0 to point 29
    PointF points[kPoints];    // point 0 at the source end, point 29 at the target end
    PointF previous[kPoints];  // the points of the last step
    float restLength = 0.0f;
    float unused = 0.0f;
    float gravity = 1.0f;

    // [gl] A straight run of points from `start` to `end`, both point arrays alike.
    static std::unique_ptr<Cable> Make (PointF start, PointF end, bool thick);
    // [gl] Moves the two ends; the rest follows in the next steps.
    void SetEnds (PointF start, PointF end) noexcept
    {
        points[0] = start;
        points[kPoints - 1] = end;
    }
    // [gl] One frame: a Verlet step of the inner points with gravity, then kRelaxPasses passes
    // of Relax.
    void Step() noexcept;
    // [gl] One relaxation pass along the rope; point 0 and point 29 stay where they are.
    void Relax() noexcept;

    // The points as x, y pairs, as line-strip sprites take them.
    const float* Floats() const noexcept { return &points[0].x; }
};

static_assert (sizeof (PointF) == 2 * sizeof (float), "line strips read the points as float pairs");
