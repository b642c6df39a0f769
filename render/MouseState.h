#pragma once

#include "render/Rect.h"

#include <cstdint>

// What the pointer did, as every view and module panel sees it. The editor component writes
// one live record field by field on the message thread; once per frame the UI root copies it
// into the snapshot that all views and panels of that frame receive read-only, and clears the
// one-shot events (pressed, clicked, dragEnded) in the live record, so each event is seen in
// exactly one snapshot. A frame may see a half-updated event; the next frame completes it.
//
// Coordinates are view pixels (framework coordinates times the pixel scale, truncated towards
// zero). During a drag x and y stay at the press point and the drag offset grows; the pointer
// is at (x + dragX, y + dragY).
//
// Pointer tests are inline value operations. [gl]
struct MouseState
{
    uint32_t dragging = 0;        // a drag is running
    int32_t x = 0;
    int32_t y = 0;
    int32_t dragX = 0;            // distance from the press point during a drag
    int32_t dragY = 0;
    int32_t dragStepX = 0;        // change of dragX since the previous frame
    int32_t dragStepY = 0;
    uint32_t buttonDown = 0;      // from press to release
    uint32_t rightButtonDown = 0;
    uint32_t pressed = 0;         // a button went down since the previous frame
    int32_t clicked = 0;          // released without a drag since the previous frame (> 0)
    uint8_t rightClick = 0;       // that click was made with the right button
    uint32_t dragEnded = 0;       // released after a drag since the previous frame
    uint8_t consumed = 0;         // an earlier view of this frame took the input
    float wheelX = 0.0f;          // wheel movement since the previous frame
    float wheelY = 0.0f;
    float previousWheelY = 0.0f;  // wheelY of the previous snapshot
    int32_t holdFrames = 0;       // frames held without being dragged away

    // Left and top edges inside, right and bottom edges outside; compared in floats.
    bool IsOver (const Rect& r) const noexcept { return InX (r, (float) x) && InY (r, (float) y); }
    // The same for the point the pointer has been dragged to.
    bool IsOverDragged (const Rect& r) const noexcept
    {
        return InX (r, (float) (x + dragX)) && InY (r, (float) (y + dragY));
    }
    bool IsOverY (const Rect& r) const noexcept { return InY (r, (float) y); }
    bool IsOverDraggedX (const Rect& r) const noexcept { return InX (r, (float) (x + dragX)); }

    // The pointer (plus the drag offset when withDrag is set and a drag is running) in
    // fractions of the rectangle; plain division, so an empty rectangle gives non-finite values.
    PointF RelativePosition (const Rect& r, bool withDrag) const noexcept
    {
        float px = (float) x, py = (float) y;
        if (withDrag && dragging != 0)
        {
            px += (float) dragX;
            py += (float) dragY;
        }
        return { (px - r.x) / r.w, (py - r.y) / r.h };
    }
    float RelativeX (const Rect& r) const noexcept { return RelativePosition (r, true).x; }
    float RelativeY (const Rect& r) const noexcept { return RelativePosition (r, true).y; }
    void RelativePoint (const Rect& r, PointF& out) const noexcept { out = RelativePosition (r, true); }

    // Position and drag offset in fractions of the rectangle; answers IsOver.
    bool RelativeMotion (const Rect& r, float& rx, float& ry, float& rdx, float& rdy) const noexcept
    {
        rx = ((float) x - r.x) / r.w;
        ry = ((float) y - r.y) / r.h;
        rdx = (float) dragX / r.w;
        rdy = (float) dragY / r.h;
        return IsOver (r);
    }

    int32_t DragX() const noexcept { return dragX; }
    int32_t DragY() const noexcept { return dragY; }

private:
    static bool InX (const Rect& r, float px) noexcept { return r.x <= px && px < r.x + r.w; }
    static bool InY (const Rect& r, float py) noexcept { return r.y <= py && py < r.y + r.h; }
};
