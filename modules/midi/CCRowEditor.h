#pragma once

// The geometry and edits of the MIDI control module's row editor (the graph of one row's
// mapping from source value x to row value y, in the unit square with y up): the curve, the
// handle hit test, the drags of the top and floor handles, the per-frame search of the curve
// amount, and the "Reset", "Invert" and "Latched"/"Expression" buttons. The editor view calls
// these on the GL thread and writes the results through MIDIControlModule::SetRow, so the
// player's copies only ever see whole rows. Pure functions, no allocation. [any]

#include "framework/DedoridFrame.h"
#include "framework/ModulationNode.h"
#include "render/Rect.h"

#include <array>
#include <cstdint>

class MIDIControlModule;

namespace CCRowEditor
{
constexpr int kPoints = 256;
constexpr int kNoHandle = -2;
constexpr int kFloorHandle = -1;
constexpr int kTopHandle = 256;
constexpr float kReach = 0.1f;         // a handle is hovered within this distance
constexpr float kCurveStep = 0.01f;    // one step of the curve search
constexpr int kCurveStepsPerFrame = 8;
constexpr float kCurveLimit = 0.9f;    // the search stops once the amount has passed ±0.9

// y of the curve at x: floor + (ceil − floor) s, s = 2x, bent when |curve| ≥ 0.001.
float CurveY (float x, float floor, float ceil, float curve) noexcept;
// The row's top: the value at x = 1, 2 ceil − floor.
inline float Top (float floor, float ceil) noexcept { return 2.0f * ceil - floor; }

// The 256 points x = j/256 of the curve.
std::array<float, kPoints> CurvePoints (float floor, float ceil, float curve) noexcept;

// The handle nearest to (x, y) within kReach: a curve point (by distance), the top line or the
// floor line (by vertical distance); on an exact tie a curve point wins over the lines, the
// first point over later ones, the top over the floor. kNoHandle when none is near.
int HitTest (float x, float y, float floor, float ceil, float curve) noexcept;

// Dragging the top to mouse y (limited to 0..1): the new ceil, the floor staying.
float DragTop (float y, float floor) noexcept;
// Dragging the floor to mouse y (limited to 0..1), the top (limited to 0..1) staying: floor and
// ceil written back.
void DragFloor (float y, float& floor, float& ceil) noexcept;
// One frame of the curve search for point j towards mouse y: at most 8 steps of 0.01, each to
// the strictly nearer neighbour amount, stopping when the current one is at least as near or
// once the amount has passed ±0.9. Answers the new amount.
float SearchCurve (int j, float y, float floor, float ceil, float curve) noexcept;

// Where the editor goes in a view `width` × `height` pixels (y down), with `unit` a centimetre
// in pixels (UI scale × dots per inch ÷ 2.54, not rounded): a square of side 8 units (at most
// the view's height) 8 units from the left, centred vertically, shrunk (top-left kept) when the
// view is narrower than 16 units or when 1.2 sides below its top pass the bottom; the graph is
// the square scaled to 0.8 about its centre; the button strip is as wide as the square, in a
// band one rounded unit high (at least 1 pixel) right under it, 0.8 of the band's height.
struct Area
{
    Rect square;
    Rect graph;
    Rect strip;
};
Area EditorArea (float width, float height, float unit) noexcept;
// Whether a press at (x, y) keeps the view open: false right of 8 units and outside the graph
// enlarged by 1.2 about its centre and then made 1.2 times as high downward (the buttons).
bool PressKeepsOpen (const Area& area, float unit, float x, float y) noexcept;

// The source value a row reads, as the live marker shows it: a CC row's newest history value;
// for the loudest voice, STRIKE its strike ÷ 127, PRESSURE its current pressure ÷ 127 (1 ÷ 127
// at 1 or less), BRIGHTNESS the mean of its last min(age, 19) brightness values; 0 otherwise.
float SourceValue (const ModulationNode& row, const DedoridFrame::Voice& voice) noexcept;

// The live marker's trail: 16 points (x, y), the newest last, and the note it follows.
struct Trail
{
    static constexpr int kLength = 16;
    std::array<float, 2 * kLength> points {};
    std::int32_t noteId = 0;

    // One frame: a CC row always appends (x, y); a note row only while the voice holds a note
    // (note id above 0), after filling every point with (x, y) when the note is new. `y` is the
    // row's value for the voice plus the caller's jitter. True when a point was appended.
    bool Step (const ModulationNode& row, const DedoridFrame::Voice& voice, float y) noexcept;
    void Append (float x, float y) noexcept;
};

// "Invert": the floor becomes the old top (not limited), ceil stays.
void Invert (float& floor, float ceil) noexcept;
// "Reset" of a row: a CC row becomes a new expression CC row for its controller (floor 0,
// ceil 0.5, curve 0); another row keeps its kind with floor 0, ceil 0.5, curve 0.
ModulationNode Reset (const MIDIControlModule& module, const ModulationNode& row) noexcept;
// "Latched"/"Expression" of a CC row: a latched row becomes an expression row and any other CC
// row a latched one, floor 0, ceil 0.5, curve 0.
ModulationNode ToggleLatched (const MIDIControlModule& module, const ModulationNode& row) noexcept;
} // namespace CCRowEditor
