#include "ui/Cable.h"

#include <cmath>

std::unique_ptr<Cable> Cable::Make (PointF start, PointF end, bool thickCable)
{
    auto cable = std::make_unique<Cable>();
    cable->thick = thickCable ? 1 : 0;
    for (int k = 0; k < kPoints; ++k)
    {
        const float t = (float) k / (float) (kPoints - 1);
        cable->points[k] = { start.x + (end.x - start.x) * t, start.y + (end.y - start.y) * t };
        cable->previous[k] = cable->points[k];
    }
    const float span = std::hypot (end.x - start.x, end.y - start.y);
    cable->restLength = span / (float) kPoints / kRestDivisor;
    return cable;
}

void Cable::Step() noexcept
{
    for (int i = 0; i < kPoints; ++i)
    {
        const PointF old = previous[i];
        previous[i] = points[i];
        if (i == 0 || i == kPoints - 1)
            continue; // the ends are where the owner put them
        points[i].x = 2.0f * points[i].x - old.x;
        points[i].y = 2.0f * points[i].y - old.y + gravity * kGravityStep;
    }
    for (int pass = 0; pass < kRelaxPasses; ++pass)
        Relax();
}

void Cable::Relax() noexcept
{
    const float L = restLength;
    // Segment 0 to 1: only point 1 moves, by 0.7 of the difference to the rest length.
    {
        const float dx = points[0].x - points[1].x, dy = points[0].y - points[1].y;
        const float d = std::sqrt (dx * dx + dy * dy);
        if (d > 0.0f && d != L)
        {
            const float move = kStiffness * (d - L) / d; // towards point 0 when stretched
            points[1].x += dx * move;
            points[1].y += dy * move;
        }
    }
    for (int i = 1; i < kPoints - 1; ++i)
    {
        const float dx = points[i].x - points[i + 1].x, dy = points[i].y - points[i + 1].y;
        const float d = std::sqrt (dx * dx + dy * dy);
        if (d == 0.0f || d == L)
            continue; // no direction, or already at rest
        // Stretched: n points from i + 1 to i and r pulls the two together; compressed: n
        // points the other way and r pushes them apart. Both give r = (d - L) / d * (pi - pi+1).
        const float k = (d - L) / d;
        const float rx = k * dx, ry = k * dy;
        points[i].x -= kStiffness * rx;
        points[i].y -= kStiffness * ry;
        if (i + 1 < kPoints - 1)
        {
            points[i + 1].x += kStiffness * rx;
            points[i + 1].y += kStiffness * ry;
        }
    }
}
