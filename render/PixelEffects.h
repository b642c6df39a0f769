#pragma once

namespace juce
{
class Path;
} // namespace juce

// The two operations shared by the grey-level shadings and the pixel effects of the rasteriser
// (the effects themselves are commands of ExecuteDrawCommand). Pure, no allocation beyond the
// path's own. [gl]

// The integer pixel rectangle of a fractional rectangle of the cell:
// x = floor(fx * cellW + cellX + 0.5), w = floor(fw * cellW + 0.5), the same in y; when x + w
// passes cellX + cellW, w is reduced by one, and likewise h. Fractions that are not finite or
// lie millions of pixels away give an empty rectangle at the cell's origin.
void CellPixelRect (int cellX, int cellY, int cellW, int cellH, float fx, float fy, float fw, float fh, int& x, int& y,
                    int& w, int& h) noexcept;

// Appends the closed knob-pointer outline around (cx, cy): a rounded body opposite the
// direction `angle` (radians clockwise from straight up) and a thin needle reaching 0.8 of
// `radius` in that direction.
void AddPointerShape (juce::Path& path, float angle, float radius, float cx, float cy);
