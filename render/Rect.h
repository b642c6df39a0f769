#pragma once

// A point in frame pixels or in fractions of a rectangle.
struct PointF
{
    float x = 0.0f;
    float y = 0.0f;
};

// A rectangle of the drawing area in pixels as floats: origin top left, y growing downward.
// Also used for rectangles in fractions of a texture cell. Inline value operations. [any]
struct Rect
{
    float x = 0.0f; // left edge
    float y = 0.0f; // top edge
    float w = 0.0f; // width
    float h = 0.0f; // height

    // All four edges inclusive; the point is compared as floats.
    bool Contains (int px, int py) const noexcept
    {
        const auto fx = static_cast<float> (px);
        const auto fy = static_cast<float> (py);
        return x <= fx && fx <= x + w && y <= fy && fy <= y + h;
    }

    // The point in fractions of this rectangle (plain division: not finite for an empty one).
    PointF RelativePoint (PointF p) const noexcept { return { (p.x - x) / w, (p.y - y) / h }; }

    // The centre of another rectangle in fractions of this one.
    PointF RelativeCentre (const Rect& o) const noexcept
    {
        return { (o.x + o.w * 0.5f - x) / w, (o.y + o.h * 0.5f - y) / h };
    }
};
