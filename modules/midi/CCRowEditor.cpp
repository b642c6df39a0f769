/*
 * Works out what the row editor shows and what its drags and buttons change, from numbers passed
 * in and without stored state apart from the marker's trail. A mapping is held as floor, ceil and
 * curve, where ceil is the height of the straight line at x = 0.5, so the top at x = 1 is derived
 * from it. The drags and the inversion convert between that top and ceil. Drawing, hit test and
 * curve search share CurveY, so the handle under the mouse matches the line on screen.
 */
#include "modules/midi/CCRowEditor.h"

#include "modules/midi/MIDIControlModule.h"

#include <algorithm>
#include <cmath>

namespace CCRowEditor
{
// The ends do not depend on curve: s is 0 at x = 0 and 2 at x = 1. With floor 0 and ceil 0.5, x =
// 0.5 gives 0.5 when straight, about 0.27 at curve 0.1 and about 0.73 at curve -0.1.
float CurveY (float x, float floor, float ceil, float curve) noexcept
{
    float s = 2.0f * x;
    // At curve 0 the exponential form would be 0 / 0, so amounts near it use the straight line.
    if (std::fabs (curve) >= 0.001f)
        s = 2.0f * (std::exp (20.0f * curve * x) - 1.0f) / (std::exp (20.0f * curve) - 1.0f);
    return floor + (ceil - floor) * s;
}

std::array<float, kPoints> CurvePoints (float floor, float ceil, float curve) noexcept
{
    std::array<float, kPoints> points {};
    // The last point lies at x = 255/256, just short of the top; index 256 is free to serve as the
    // top handle.
    for (int j = 0; j < kPoints; ++j)
        points[(size_t) j] = CurveY ((float) j / (float) kPoints, floor, ceil, curve);
    return points;
}

int HitTest (float x, float y, float floor, float ceil, float curve) noexcept
{
    int best = kNoHandle;
    float bestDistance = kReach;
    bool found = false;
    for (int j = 0; j < kPoints; ++j)
    {
        const float px = (float) j / (float) kPoints;
        const float d = std::hypot (x - px, y - CurveY (px, floor, ceil, curve));
        // The first candidate may lie exactly at kReach; once one is found, others must be
        // strictly nearer. Together with the order of the tests (points, top, floor) this settles
        // ties.
        if (d <= bestDistance && (! found || d < bestDistance))
        {
            best = j;
            bestDistance = d;
            found = true;
        }
    }
    // x plays no part for the two lines. With floor 0, ceil 0.5 and curve 0, a mouse at (0.5,
    // 0.95) is about 0.32 from the curve but 0.05 from the top, so the top is hit.
    const float top = std::fabs (y - Top (floor, ceil));
    if (top <= bestDistance && (! found || top < bestDistance))
    {
        best = kTopHandle;
        bestDistance = top;
        found = true;
    }
    const float bottom = std::fabs (y - floor);
    if (bottom <= bestDistance && (! found || bottom < bestDistance))
        best = kFloorHandle;
    return best;
}

float DragTop (float y, float floor) noexcept
{
    // ceil is the midpoint of floor and top: floor 0.2 and y 0.8 give 0.5, and Top (0.2, 0.5) is
    // 0.8 again.
    return (std::clamp (y, 0.0f, 1.0f) - floor) * 0.5f + floor;
}

void DragFloor (float y, float& floor, float& ceil) noexcept
{
    // The top has to be read before floor is overwritten. From floor 0 and ceil 0.5, dragging the
    // floor to 0.4 keeps the top at 1 and moves ceil to 0.7.
    const float top = std::clamp (Top (floor, ceil), 0.0f, 1.0f);
    floor = std::clamp (y, 0.0f, 1.0f);
    ceil = (top - floor) * 0.5f + floor;
}

float SearchCurve (int j, float y, float floor, float ceil, float curve) noexcept
{
    const float x = (float) std::clamp (j, 0, kPoints - 1) / (float) kPoints;
    auto distance = [&] (float k) { return std::fabs (y - CurveY (x, floor, ceil, k)); };
    for (int step = 0; step < kCurveStepsPerFrame; ++step)
    {
        if (curve > kCurveLimit || curve < -kCurveLimit)
            break;
        const float here = distance (curve);
        const float up = distance (curve + kCurveStep);
        const float down = distance (curve - kCurveStep);
        if (here <= up && here <= down)
            break;
        curve += up < down ? kCurveStep : -kCurveStep;
    }
    return curve;
}

Area EditorArea (float width, float height, float unit) noexcept
{
    Area area;
    float side = std::min (8.0f * unit, height);
    const float x = 8.0f * unit;
    const float y = (height - side) * 0.5f;
    // y was fixed before this, so shrinking moves the right and bottom edges. With unit 40 and
    // width 600 the side drops from 320 to 280, and the right edge lands on 600.
    if (width < 16.0f * unit)
        side -= 16.0f * unit - width;
    if (y + 1.2f * side > height)
        side -= y + 1.2f * side - height;
    // A view narrower than 8 units would otherwise give a negative side.
    side = std::max (side, 0.0f);
    area.square = { x, y, side, side };
    area.graph = { x + 0.1f * side, y + 0.1f * side, 0.8f * side, 0.8f * side };
    const float band = std::max (1.0f, std::round (unit));
    area.strip = { x, y + side + 0.1f * band, side, 0.8f * band };
    return area;
}

bool PressKeepsOpen (const Area& area, float unit, float x, float y) noexcept
{
    if (x <= 8.0f * unit)
        return true;
    const auto& g = area.graph;
    const float w = 1.2f * g.w, h = 1.2f * g.h;
    const float left = g.x + 0.5f * g.w - 0.5f * w;
    const float top = g.y + 0.5f * g.h - 0.5f * h;
    // For a square of side 320 at y = 240 and unit 40, the accepted region ends at about y = 615,
    // below the button strip's end at 596.
    return x >= left && x <= left + w && y >= top && y <= top + 1.2f * h;
}

float SourceValue (const ModulationNode& row, const DedoridFrame::Voice& voice) noexcept
{
    switch (row.type)
    {
        case ModulationNode::Controller:
            return row.source != nullptr ? row.source[ModulationNode::kControllerHistory - 1] : 0.0f;
        case ModulationNode::Strike: return voice.strike / 127.0f;
        case ModulationNode::Pressure:
        {
            const float p = voice.pressure.Current();
            return p > 1.0f ? p / 127.0f : 1.0f / 127.0f;
        }
        case ModulationNode::Brightness:
        {
            // Limiting the count by age averages no more values than the voice has gathered, and
            // the test for 0 avoids a division by zero.
            const int n = std::min (voice.age, 19);
            if (n <= 0)
                return 0.0f;
            float sum = 0.0f;
            for (int k = 0; k < n; ++k)
                sum += voice.brightness.Back (k);
            return sum / (float) n;
        }
        default: return 0.0f;
    }
}

void Trail::Append (float x, float y) noexcept
{
    // Drops the oldest point by moving everything down two floats, one x and y pair.
    std::copy (points.begin() + 2, points.end(), points.begin());
    points[2 * kLength - 2] = x;
    points[2 * kLength - 1] = y;
}

bool Trail::Step (const ModulationNode& row, const DedoridFrame::Voice& voice, float y) noexcept
{
    const float x = SourceValue (row, voice);
    if (row.type == ModulationNode::Controller)
    {
        Append (x, y);
        return true;
    }
    if (row.type < ModulationNode::Strike || row.type > ModulationNode::Brightness || voice.nid <= 0)
        return false;
    // Filling the whole trail at a new note prevents a streak from the previous note's last
    // position. noteId starts at 0 and note ids here are above 0, so the first note fills it too.
    if (voice.nid != noteId)
    {
        noteId = voice.nid;
        for (int i = 0; i < kLength; ++i)
        {
            points[(size_t) (2 * i)] = x;
            points[(size_t) (2 * i + 1)] = y;
        }
    }
    Append (x, y);
    return true;
}

void Invert (float& floor, float ceil) noexcept
{
    // The new top equals the old floor, so inverting twice restores the row: floor 0.2 and ceil
    // 0.5 become floor 0.8 with top 0.2, and then 0.2 again.
    floor = Top (floor, ceil);
}

ModulationNode Reset (const MIDIControlModule& module, const ModulationNode& row) noexcept
{
    if (row.type == ModulationNode::Controller)
        return module.MakeCCRow (row.period, MIDIControlModule::kModeExpression);
    ModulationNode node = row;
    node.levelB = 0.0f;
    // With the other two levels at 0 this gives the straight line y = x.
    node.levelC = 0.5f;
    node.levelD = 0.0f;
    return node;
}

// Does not check the row's type, so the caller must pass a CC row. The row is built anew from its
// controller, and edited levels are not carried over.
ModulationNode ToggleLatched (const MIDIControlModule& module, const ModulationNode& row) noexcept
{
    const bool latched = row.mode == MIDIControlModule::kModeLatched;
    return module.MakeCCRow (row.period, latched ? MIDIControlModule::kModeExpression : MIDIControlModule::kModeLatched);
}
} // namespace CCRowEditor
