// The grey-level shadings drawn through the graphics context (116 to 121) and the effects that
// compute every pixel and write it straight into the target image (22, 32, 76, 77, 122 to 126).
// They build the relief and level images the lit renderer reads beside each colour image.

#include "render/PixelEffects.h"

#include "render/Colour.h"
#include "render/DrawOpcodes.h"
#include "render/RasterCommand.h"

#include <algorithm>
#include <cmath>

// Turns a rectangle given in fractions of the cell into absolute pixels. Position and size are
// rounded to the nearest pixel independently, so together they can overshoot the cell's far edge
// by one.
void CellPixelRect (int cellX, int cellY, int cellW, int cellH, float fx, float fy, float fw, float fh, int& x, int& y,
                    int& w, int& h) noexcept
{
    const float px = std::floor (fx * static_cast<float> (cellW) + static_cast<float> (cellX) + 0.5f);
    const float py = std::floor (fy * static_cast<float> (cellH) + static_cast<float> (cellY) + 0.5f);
    const float pw = std::floor (fw * static_cast<float> (cellW) + 0.5f);
    const float ph = std::floor (fh * static_cast<float> (cellH) + 0.5f);
    // Tested before the casts below, since converting a float outside int's range is undefined.
    // Rejected values give an empty rectangle at the cell's corner.
    if (! raster::Sane (px, py, pw, ph))
    {
        x = cellX;
        y = cellY;
        w = h = 0;
        return;
    }
    x = static_cast<int> (px);
    y = static_cast<int> (py);
    w = static_cast<int> (pw);
    h = static_cast<int> (ph);
    // In a 5-pixel cell at 0, a start and a width of 0.5 both round to 3 and would end at 6, so
    // the width drops to 2. Just one pixel is taken off; for rectangles reaching farther out the
    // effects below rely on PixelView's clipping.
    if (x + w > cellX + cellW)
        --w;
    if (y + h > cellY + cellH)
        --h;
}

// Appends one closed outline to the path: a blunt tail at the full radius, shoulders at 0.4 of it,
// and a narrow tip at 0.8 on the opposite side. The angle is in radians; 0 points the tip straight
// up and half pi to the right, because y grows downwards.
void AddPointerShape (juce::Path& path, float angle, float radius, float cx, float cy)
{
    const float b = angle - juce::MathConstants<float>::halfPi;
    // The minus signs mirror a point through the centre, so this places the tail while needle()
    // places the tip. For angle 0, b is minus half pi: the tail's middle lies at (cx, cy + radius)
    // and the tip at (cx, cy - 0.8 radius).
    const auto at = [cx, cy] (float theta, float rho) {
        return juce::Point<float> (cx - rho * std::cos (theta), cy - rho * std::sin (theta));
    };
    const auto needle = [cx, cy, radius] (float theta) {
        return juce::Point<float> (cx + 0.8f * radius * std::cos (theta), cy + 0.8f * radius * std::sin (theta));
    };
    path.startNewSubPath (at (b - 1.8f, 0.4f * radius));
    // These five points replace the tail's arc by four chords. The shoulders before and after them
    // sit 1.8 radians from the tail's axis, a little more than a right angle, and so lean towards
    // the tip.
    path.lineTo (at (b - 0.38f, radius));
    path.lineTo (at (b - 0.19f, radius));
    path.lineTo (at (b, radius));
    path.lineTo (at (b + 0.19f, radius));
    path.lineTo (at (b + 0.38f, radius));
    path.lineTo (at (b + 1.8f, 0.4f * radius));
    path.lineTo (needle (b - 0.02f));
    path.lineTo (needle (b + 0.02f));
    path.closeSubPath();
}

namespace pixel_effects_detail
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;

// Spots of a glow; the count is a stream integer and each spot is visited for every pixel.
constexpr int maxGlowSpots = 64;

// The target's bytes seen through a view rectangle (absolute pixels). Positions handed to the
// effects are relative to the view's top-left pixel; writes are limited to the part of the view
// inside both the cell and the image, whatever a corrupt header or command says.
class PixelView
{
public:
    // Works out the writable range once, as half-open limits. A view wholly outside the cell or
    // image ends up with a limit at or below its start, and the loops do not run. The origin stays
    // unclipped, so relative positions keep their meaning when the left or top of the view is cut
    // off.
    PixelView (const RasterTarget& t, int x, int y, int w, int h)
        : bitmap (t.image, juce::Image::BitmapData::readWrite), originX (x), originY (y), cols (w), rows (h)
    {
        x0 = std::max ({ x, t.cellX, 0 });
        y0 = std::max ({ y, t.cellY, 0 });
        x1 = static_cast<int> (std::min ({ static_cast<long> (x) + w, static_cast<long> (t.cellX) + t.cellW,
                                           static_cast<long> (bitmap.width) }));
        y1 = static_cast<int> (std::min ({ static_cast<long> (y) + h, static_cast<long> (t.cellY) + t.cellH,
                                           static_cast<long> (bitmap.height) }));
    }

    // Calls f(px, py, pixel) for every writable pixel, px and py relative to the view.
    template <typename Function>
    void ForEach (Function&& f)
    {
        for (int ay = y0; ay < y1; ++ay)
            for (int ax = x0; ax < x1; ++ax)
                f (ax - originX, ay - originY, bitmap.getPixelPointer (ax, ay));
    }

    // The same over the view pixels inside [left, right) x [top, bottom) (relative), for effects
    // that touch only part of their view.
    template <typename Function>
    void ForEachIn (float left, float top, float right, float bottom, Function&& f)
    {
        // Bounding before the cast keeps the conversion in int's range; -1 is already left of the
        // view's first pixel, so nothing is lost by stopping there.
        const int ax0 = std::max (x0, originX + static_cast<int> (std::max (std::floor (left), -1.0f)));
        const int ay0 = std::max (y0, originY + static_cast<int> (std::max (std::floor (top), -1.0f)));
        // The extra pixel makes the box slightly generous. It only saves work, and the callers
        // still test each pixel's exact distance.
        const int ax1 = std::min (x1, originX + static_cast<int> (std::min (std::ceil (right) + 1.0f, 2.0f * raster::maxPixel)));
        const int ay1 = std::min (y1, originY + static_cast<int> (std::min (std::ceil (bottom) + 1.0f, 2.0f * raster::maxPixel)));
        for (int ay = ay0; ay < ay1; ++ay)
            for (int ax = ax0; ax < ax1; ++ax)
                f (ax - originX, ay - originY, bitmap.getPixelPointer (ax, ay));
    }

    int Stride() const { return bitmap.pixelStride; }
    bool Argb() const { return bitmap.pixelFormat == juce::Image::ARGB; }
    bool SingleChannel() const { return bitmap.pixelFormat == juce::Image::SingleChannel; }
    int Cols() const { return cols; }
    int Rows() const { return rows; }

    // Up to four bytes into one pixel, as many as the pixel has.
    void Write (std::uint8_t* p, std::uint8_t b0, std::uint8_t b1, std::uint8_t b2, std::uint8_t b3) const
    {
        // Bytes beyond the pixel's stride are dropped, so a single-channel pixel receives b0 alone
        // and callers must put the level there.
        const std::uint8_t bytes[4] = { b0, b1, b2, b3 };
        std::copy_n (bytes, std::min (bitmap.pixelStride, 4), p);
    }

private:
    juce::Image::BitmapData bitmap;
    int originX, originY, cols, rows;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The cell's own view.
PixelView CellView (const RasterTarget& t)
{
    return PixelView (t, t.cellX, t.cellY, t.cellW, t.cellH);
}

// --- shadings through the graphics context ---------------------------------------------------

float StepLevel (float from, float step, long i, float up, float down)
{
    // Grey of step i on a curved ramp. A negative step is negated before pow, which would give NaN
    // for a negative base with a fractional exponent. The exponent bends the distance itself, not
    // a 0 to 1 fraction: from 0.2 with x = 0.5 and up = 2 the level is 0.2 + 0.25 = 0.45.
    const float x = step * static_cast<float> (i);
    return step >= 0.0f ? from + std::pow (x, up) : from - std::pow (-x, down);
}

// Paints filled rounded rectangles from the outside inwards, each covering all but a thin rim of
// the one before. The visible rims form the bevel, and the last fill leaves its level across the
// middle.
void BevelFrame (ArgumentReader& a, const RasterTarget& t)
{
    // The arguments are consumed in stream order. Declarators separated by commas are evaluated
    // left to right, which arguments of a single function call would not guarantee.
    const float X = t.PixelX (a.Float()), Y = t.PixelY (a.Float()), W = t.Width (a.Float()), H = t.Height (a.Float());
    const float corner = a.Float(), depthX = a.Float(), depthY = a.Float(), from = a.Float(), to = a.Float();
    const float ax = std::fabs (depthX), ay = std::fabs (depthY);
    const float m = std::min (W, H);
    if (! t.Sane (X, Y, W, H, W * ax, H * ay, corner * m) || ! std::isfinite (from) || ! std::isfinite (to))
        return;
    // The steps are counted along the shorter side, unless that is the width and it has no depth.
    // The sign of the chosen depth picks the curve: positive squares a rising ramp, negative takes
    // its square root, and a falling ramp gets the inverse exponent.
    const bool alongX = W < H && ax > 0.0f;
    const long n = std::lround (alongX ? W * ax : H * ay);
    const float p = alongX ? (depthX < 0.0f ? 0.5f : 2.0f) : (depthY < 0.0f ? 0.5f : 2.0f);
    if (n <= 0)
        return;
    // A single step has no interval to divide by and simply stays at the starting level.
    const float step = n == 1 ? 0.0f : (to - from) / static_cast<float> (n - 1);
    // Scales the inset on the other axis. The divisor cannot be zero here: ax was tested for
    // alongX, and a zero ay would have given n = 0 and returned.
    const float ratio = alongX ? ay / ax : ax / ay;
    // Each step shrinks the rectangle by one pixel, half on either side. With W = 40, H = 100 and
    // depthX = 0.2 there are 8 steps, the last 33 pixels wide and inset by 3.5. The step size
    // comes from n, so a ramp cut off by maxSteps stops early and is not compressed.
    for (long i = 0; i < std::min (n, t.maxSteps); ++i)
    {
        const float fi = static_cast<float> (i);
        const auto rect = alongX ? juce::Rectangle<float> (X + fi / 2.0f, Y + (fi / 2.0f) * ratio, W - fi, H - fi * ratio)
                                 : juce::Rectangle<float> (X + (fi / 2.0f) * ratio, Y + fi / 2.0f, W - fi * ratio, H - fi);
        // Once a step has no area left the rest have none either.
        if (! (rect.getWidth() > 0.0f && rect.getHeight() > 0.0f))
            break;
        t.g.setColour (raster::Grey (StepLevel (from, step, i, p, 1.0f / p)));
        t.g.fillRoundedRectangle (rect, corner * m);
    }
}

// Draws either concentric rings or horizontal lines. Only a style of exactly 0.5 on a rectangle
// more than 2 pixels high gives rings; other styles, and lower rectangles, fall through to the
// lines.
void Grooves (ArgumentReader& a, const RasterTarget& t)
{
    const float X = t.PixelX (a.Float()), Y = t.PixelY (a.Float()), W = t.Width (a.Float()), H = t.Height (a.Float());
    const float style = a.Float(), level = a.Float();
    // Fine grooves disappear when the texture is shown at less than about twice its size.
    if (t.inverseScale >= 0.51f && style <= 0.25f)
        return;
    if (! t.Sane (X, Y, W, H, level))
        return;
    t.g.setColour (raster::Grey (level));
    if (style == 0.5f && H / 2.0f > 1.0f)
    {
        for (long j = 0; j < t.maxSteps; ++j)
        {
            // k is the inset per side and i is twice that, so rings lie 2 pixels apart. For H = 20
            // the insets are 1, 3, 5 and 7; at 9 the height left is 2, which the test below
            // refuses.
            const float k = static_cast<float> (1 + 2 * j), i = static_cast<float> (2 + 4 * j);
            if (k >= H / 2.0f)
                break;
            // The level serves twice, as the grey set above and, plus 0.1, as the line thickness.
            if (H - i > 2.0f)
                t.g.drawEllipse (X + k, Y + k, W - i, H - i, level + 0.1f);
        }
    }
    else if (H > 1.0f)
    {
        for (long j = 0; j < t.maxSteps; ++j)
        {
            // One line in every three rows, starting at the second: H = 10 gives offsets 1, 4 and
            // 7.
            const float k = static_cast<float> (1 + 3 * j);
            if (! (k < H))
                break;
            t.g.drawHorizontalLine (static_cast<int> (std::floor (Y + k)), X, X + W);
        }
    }
}

// Stacks shrinking rounded rectangles as BevelFrame does, but with the same inset on both axes and
// a step count taken from the height alone.
void Dome (ArgumentReader& a, const RasterTarget& t)
{
    const float X = t.PixelX (a.Float()), Y = t.PixelY (a.Float()), W = t.Width (a.Float()), H = t.Height (a.Float());
    const float depth = a.Float(), from = a.Float(), to = a.Float();
    if (! t.Sane (X, Y, W, H, std::fabs (depth) * H) || ! std::isfinite (from) || ! std::isfinite (to))
        return;
    const long n = std::lround (std::fabs (depth) * H);
    if (n <= 0)
        return;
    const float step = n == 1 ? 0.0f : (to - from) / static_cast<float> (n - 1);
    // For a ramp from 0 to 1 in 11 steps, the middle step has x = 0.5. A positive depth raises it
    // to the fourth power, 0.0625, keeping the outer part dark; a negative depth leaves it at 0.5.
    // Falling ramps swap the two exponents.
    const float up = depth < 0.0f ? 1.0f : 4.0f;
    const float down = depth < 0.0f ? 4.0f : 1.0f;
    // Taken from the outermost rectangle and kept for all steps; JUCE limits a corner to half the
    // rectangle's sides, so the smaller ones stay fully rounded too.
    const float corner = 0.5f * std::min (W, H);
    for (long i = 0; i < std::min (n, t.maxSteps); ++i)
    {
        const float fi = static_cast<float> (i);
        const juce::Rectangle<float> rect (X + fi / 2.0f, Y + fi / 2.0f, W - fi, H - fi);
        if (! (rect.getWidth() > 0.0f && rect.getHeight() > 0.0f))
            break;
        t.g.setColour (raster::Grey (StepLevel (from, step, i, up, down)));
        t.g.fillRoundedRectangle (rect, corner);
    }
}

// The radius comes from the width alone; the height only moves the centre.
void Pointers (int opcode, ArgumentReader& a, const RasterTarget& t)
{
    const float X = t.PixelX (a.Float()), Y = t.PixelY (a.Float()), W = t.Width (a.Float()), H = t.Height (a.Float());
    const float angle = a.Float();
    const float cx = X + W / 2.0f, cy = Y + H / 2.0f;
    if (! t.Sane (cx, cy, W) || ! std::isfinite (angle))
        return;
    // The plain pointer sets no colour and so is drawn in whatever colour the graphics context
    // already holds.
    if (opcode != draw_opcode::shadedPointer)
    {
        juce::Path path;
        AddPointerShape (path, angle, W / 2.0f, cx, cy);
        t.g.fillPath (path);
        return;
    }
    // Ten pointers of falling size, from 0.95 to 0.5 of the radius, with greys rising from 0.64 to
    // 1. Largest must come first, or it would hide the others.
    for (int k = 1; k <= 10; ++k)
    {
        juce::Path path;
        AddPointerShape (path, angle, (1.0f - 0.05f * static_cast<float> (k)) * W / 2.0f, cx, cy);
        t.g.setColour (raster::Grey (0.6f + 0.04f * static_cast<float> (k)));
        t.g.fillPath (path);
    }
    // The round cap is filled with the last grey of the loop, which is still the current colour.
    const float cap = 0.175f * W;
    t.g.fillEllipse (cx - cap / 2.0f, cy - cap / 2.0f, cap, cap);
}
} // namespace pixel_effects_detail

// Every shading reads all its arguments before its first early return, so the reader ends at the
// same place whether or not anything is drawn. A new one should keep to this. Opcodes not named in
// the switch are drawn as pointers.
void raster::DrawShading (int opcode, ArgumentReader& args, const RasterTarget& t)
{
    namespace d = pixel_effects_detail;
    switch (opcode)
    {
        case draw_opcode::bevelFrame: d::BevelFrame (args, t); break;
        case draw_opcode::grooves: d::Grooves (args, t); break;
        case draw_opcode::dome: d::Dome (args, t); break;
        default: d::Pointers (opcode, args, t); break;
    }
}

void raster::FillCellWithTwo (const RasterTarget& t)
{
    auto view = pixel_effects_detail::CellView (t);
    view.ForEach ([&view] (int, int, std::uint8_t* p) { view.Write (p, 2, 2, 2, 2); });
}

// --- effects written straight into the pixels ------------------------------------------------

namespace pixel_effects_detail
{
// Raises the first byte of each pixel within a disc, dimmed around a circle of spots. The radius
// is relative to half the cell's shorter side, and the size argument only turns the circle of
// spots.
void Glow (ArgumentReader& a, const RasterTarget& t)
{
    a.Skip (4); // x is carried but not used
    const float y = a.Float(), w = a.Float(), h = a.Float(), size = a.Float();
    const std::int32_t count = a.Int32();
    const float R = static_cast<float> (std::min (t.cellW, t.cellH) / 2) * h;
    const float cx = static_cast<float> (t.cellW) / 2.0f;
    const float cy = y * static_cast<float> (t.cellH) + h * static_cast<float> (t.cellH) / 2.0f;
    if (! (R > 0.0f) || ! t.Sane (R, cy, w) || ! std::isfinite (size))
        return;

    // A count of zero or less leaves the spot loops empty, so the division by n is not reached
    // with 0.
    const int n = std::clamp (count, 0, maxGlowSpots);
    juce::Point<float> spots[maxGlowSpots];
    for (int k = 0; k < n; ++k)
    {
        const float theta = twoPi * (0.8f * size - static_cast<float> (k) / static_cast<float> (n));
        spots[k] = { cx + 0.73f * R * std::cos (theta), cy + 0.73f * R * std::sin (theta) };
    }

    auto view = CellView (t);
    view.ForEach ([&] (int px, int py, std::uint8_t* p) {
        const juce::Point<float> pixel (static_cast<float> (px), static_cast<float> (py));
        const float d = pixel.getDistanceFrom ({ cx, cy }) / R;
        const float tone = std::max (1.0f - 0.99f * d, 0.0f);
        if (tone <= 0.0f || d >= 0.9f * w)
            return;
        // Full strength up to about 0.63 of the radius, then a steep fall to 0 at about 0.73.
        const float v = std::clamp ((tone - 0.2888f) * 10.0f + 0.0834f, 0.0f, 1.0f);
        float g = 1.0f;
        // From 0.9 outwards v is already 0 and wins the minimum below, so looking at the spots
        // there would change nothing.
        if (d < 0.9f)
            for (int k = 0; k < n; ++k)
            {
                const float e = pixel.getDistanceFrom (spots[k]) / R;
                if (e < 0.3f)
                    g = std::min (g, e / 0.3f);
            }
        const float g2 = g * g;
        // A spot's centre keeps 0.2 of the strength, and beyond 0.3 of the radius from every spot
        // it is 1. Levels run from 0 to 127.
        const int level = static_cast<int> (std::floor (std::min (g2 + 0.2f * (1.0f - g2), v) * 127.0f + 0.5f));
        // The larger of old and new value is kept and then raised by one: 0 under a full level
        // becomes 128, and a pixel whose level is 0 still gains one. An old 255 wraps to 0.
        p[0] = static_cast<std::uint8_t> ((std::max (static_cast<int> (p[0]), level) + 1) & 0xff);
    });
}

// Angle of the offset (dx, dy) as a fraction of a turn: 0 straight down, 0.5 straight up,
// growing clockwise from the bottom through the left.
float TurnFraction (float dx, float dy)
{
    // Exactly below the centre, dx = 0 gives 1 and not 0, so both ends of the scale meet there.
    return (std::atan2 (dx, -dy) + pi) / twoPi;
}

// Draws the lit part of a knob's value ring, from 0.78 of the radius to the full radius, and
// leaves the other pixels as they were.
void ValueArc (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), radius = a.Float(), position = a.Float(), level = a.Float();
    const float cx = x * static_cast<float> (t.cellW), cy = y * static_cast<float> (t.cellH);
    const float R = radius * t.CellMin();
    if (! (R > 0.0f) || ! t.Sane (cx, cy, R) || std::isnan (position))
        return;
    const std::uint8_t L = raster::LevelByte (level);
    auto view = CellView (t);
    const bool argb = view.Argb();
    view.ForEachIn (cx - R, cy - R, cx + R, cy + R, [&] (int px, int py, std::uint8_t* p) {
        const float dx = static_cast<float> (px) + 0.5f - cx, dy = static_cast<float> (py) + 0.5f - cy;
        const float r = std::sqrt (dx * dx + dy * dy) / R;
        if (r < 0.78f || r > 1.0f)
            return;
        // Stretches the turn so that 0 to 1 covers its middle and leaves a gap at the bottom. The
        // arc starts at 0.115 of a turn, is at 0.5 straight up and reaches 1 at 0.885. A negative
        // position lights nothing.
        const float along = TurnFraction (dx, dy) * 1.3f - 0.15f;
        if (along >= 0.0f && along <= position)
            view.Write (p, L, L, L, argb ? 255 : L);
    });
}

// Paints a hue ring around a disc of brightness (left to right) and saturation (top to bottom),
// with background between them. The current values are marked by gaps in background colour.
void ColourWheel (ArgumentReader& a, const RasterTarget& t)
{
    const float hue = a.Float(), saturation = a.Float(), brightness = a.Float();
    if (! std::isfinite (hue) || ! std::isfinite (saturation) || ! std::isfinite (brightness))
        return;
    // 0xff373737 as one 32-bit value, so in memory: 0x37, 0x37, 0x37, 0xff.
    constexpr std::uint8_t background[4] = { 0x37, 0x37, 0x37, 0xff };
    const int cx = t.cellW / 2, cy = t.cellH / 2;
    const float R = static_cast<float> (std::min (cx, cy));
    const float R2 = R * R;
    const float inner = 0.6f * R;
    auto view = CellView (t);
    const auto put = [&view] (std::uint8_t* p, ColourRGBA c) { view.Write (p, c.b, c.r, c.g, c.a); };
    const auto clear = [&view, &background] (std::uint8_t* p) {
        view.Write (p, background[0], background[1], background[2], background[3]);
    };
    view.ForEach ([&] (int px, int py, std::uint8_t* p) {
        const int dx = px - cx, dy = py - cy;
        // The squares are formed in double so that large offsets cannot overflow an int.
        const auto r2 = static_cast<float> (static_cast<double> (dx) * dx + static_cast<double> (dy) * dy);
        // Squared distances save a root per pixel: 0.5 stands for about 0.71 of the radius. The
        // hue area has no outer limit and runs into the cell's corners, while its marker ends at
        // about 0.87.
        if (r2 > 0.5f * R2)
        {
            // Runs from -0.5 to 0.5 of a turn, with 0 straight down and 0.25 to the right.
            const float h = std::atan2 (static_cast<float> (dx), static_cast<float> (dy)) / twoPi;
            if (std::fabs (h - hue) < 0.01f && r2 < 0.75f * R2)
                clear (p);
            else
                put (p, ColourFromHSV (h, 0.75f, 1.0f, 1.0f));
        }
        else if (r2 >= inner * inner)
        {
            clear (p);
        }
        else
        {
            // Reached only when the distance is below inner, so inner is above 0 and the divisions
            // are sound even for tiny cells.
            const float u = (static_cast<float> (dx) / inner + 1.0f) / 2.0f;
            const float v = (static_cast<float> (dy) / inner + 1.0f) / 2.0f;
            if (std::fabs (u - brightness) < 0.04f && std::fabs (v - saturation) < 0.04f)
                clear (p);
            else
                put (p, ColourFromHSV (hue, v - 0.25f, u, 1.0f));
        }
    });
    // A 5-pixel frame of background along the cell's edges.
    view.ForEach ([&] (int px, int py, std::uint8_t* p) {
        // Must run after the first pass, which paints right up to the edges. A cell at most 10
        // pixels wide or high becomes background entirely.
        if (px < 5 || py < 5 || px >= t.cellW - 5 || py >= t.cellH - 5)
            clear (p);
    });
}

// Draws one octave of piano keys as soft humps, computing white and black keys separately and
// keeping the brighter. The result is scaled to low..high and only ever lightens the colour bytes
// already there.
void KeyPattern (ArgumentReader& a, const RasterTarget& t)
{
    a.Skip (8); // the first and last keys are carried but not used
    const float low = a.Float(), high = a.Float();
    if (! std::isfinite (low) || ! std::isfinite (high))
        return;
    const float cw = static_cast<float> (t.cellW), ch = static_cast<float> (t.cellH);
    auto view = CellView (t);
    view.ForEach ([&] (int px, int py, std::uint8_t* p) {
        const float fx = (static_cast<float> (px) + 0.5f) / cw;
        const float fy = (static_cast<float> (py) + 0.5f) / ch;
        // The cosine has seven periods across the cell, so this is 0 at each boundary between
        // white keys and flat at 0.7 around their middles.
        const float across = std::min ((1.0f - std::cos (14.0f * pi * fx)) / 2.0f, 0.7f);
        const float down = std::min ((std::cos (twoPi * (fy - 0.5f)) + 1.0f) / 2.0f, 0.7f);
        const float white = std::max (std::sqrt (across * across * down), 0.1f);
        float black = 0.0f;
        if (fy <= 0.65f)
        {
            // Largest, 2, exactly on the white keys' boundaries, where black keys sit. Lengthwise
            // the key is centred at 0.33 of the height and fades out near the top and near 0.66.
            const float k = std::cos (14.0f * pi * fx) + 1.0f;
            const float e = (std::cos (3.0f * pi * (fy - 0.33f)) + 1.0f) / 2.0f;
            const float e2 = e < 0.5f ? 2.0f * e : 1.0f;
            const float key = std::min (0.7f * k, 1.0f);
            black = key * key * e2;
            // A narrow ridge along the black key's middle rises to 1.1 and so lies above the high
            // level.
            if (k > 1.95f && black > 0.98f)
                black += 0.1f;
        }
        // Seven keys across the cell: no black key between the third and fourth white key,
        // nor at the cell's left and right edges.
        const int n = static_cast<int> (std::floor ((fx - 1.0f / 7.0f) * 7.0f + 7.5f));
        // n is the nearest boundary's number plus 6: boundary 3 gives 9, remainder 2, while the
        // edges 0 and 7 give 6 and 13, both remainder 6.
        if (n % 7 == 2 || n % 7 == 6)
            black = 0.0f;
        const std::uint8_t L = raster::LevelByte (std::max (white, black) * (high - low) + low);
        if (view.Stride() >= 4)
            view.Write (p, std::max (p[0], L), std::max (p[1], L), std::max (p[2], L), 255);
        else
            view.Write (p, std::max (p[0], L), 0, 0, 0);
    });
}

// Writes a ring whose level follows the angle, into all bytes of the pixel. Mode 0 falls from 1 to
// 0 clockwise and leaves a gap at the bottom; the other modes go all the way round.
void LevelRing (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), inner = a.Float(), outer = a.Float();
    const int mode = a.Byte();
    const float cx = x * static_cast<float> (t.cellW), cy = y * static_cast<float> (t.cellH);
    const float r0 = inner * t.CellMin(), r1 = outer * t.CellMin();
    if (! t.Sane (cx, cy, r0, r1))
        return;
    auto view = CellView (t);
    const bool single = view.SingleChannel();
    view.ForEachIn (cx - r1, cy - r1, cx + r1, cy + r1, [&] (int px, int py, std::uint8_t* p) {
        const float dx = static_cast<float> (px) + 0.5f - cx, dy = static_cast<float> (py) + 0.5f - cy;
        const float r = std::sqrt (dx * dx + dy * dy);
        if (r < r0 || r > r1)
            return;
        float along = TurnFraction (dx, dy);
        // Single-channel images use a slightly wider sweep, from about 0.107 to 0.901 of a turn,
        // against 0.115 to 0.885 for the others.
        if (mode == 0)
            along = 1.0f - (single ? along * 1.26f - 0.135f : along * 1.3f - 0.15f);
        else if (mode == 4)
            for (const float quarter : { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f }) // 1 is 0 a turn later
                if (std::fabs (along - quarter) < 0.005f)
                    return;
        if (along < 0.0f || along > 1.0f)
            return;
        // Mode 1 is a flat 128 in a single-channel image but the angle's level in any other
        // format.
        const std::uint8_t L = single && mode == 1 ? 128 : raster::LevelByte (along);
        view.Write (p, L, L, L, L);
    });
}

void LevelRect (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), w = a.Float(), h = a.Float(), level = a.Float();
    const float pw = w * static_cast<float> (t.cellW), ph = h * static_cast<float> (t.cellH);
    // Tests the size before rounding: 0.9 of a pixel is dropped here, though CellPixelRect would
    // have made it 1.
    if (! t.Sane (pw, ph) || std::trunc (pw) < 1.0f || std::trunc (ph) < 1.0f)
        return;
    int vx, vy, vw, vh;
    CellPixelRect (t.cellX, t.cellY, t.cellW, t.cellH, x, y, w, h, vx, vy, vw, vh);
    PixelView view (t, std::max (vx, 0), std::max (vy, 0), vw, vh);
    if (! view.Argb() && ! view.SingleChannel())
        return;
    const std::uint8_t L = raster::LevelByte (level);
    // Alpha receives the level too, which in JUCE's premultiplied ARGB means white at that
    // opacity.
    view.ForEach ([&] (int, int, std::uint8_t* p) { view.Write (p, L, L, L, L); });
}

void LevelDisc (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), w = a.Float(), h = a.Float(), level = a.Float();
    if (! t.SingleChannel())
        return;
    int vx, vy, vw, vh;
    CellPixelRect (t.cellX, t.cellY, t.cellW, t.cellH, x, y, w, h, vx, vy, vw, vh);
    // A disc needs two pixels in each direction to have a centre between them.
    if (vw < 2 || vh < 2)
        return;
    PixelView view (t, vx, vy, vw, vh);
    const std::uint8_t L = raster::LevelByte (level);
    const float cols1 = static_cast<float> (vw - 1), rows1 = static_cast<float> (vh - 1);
    view.ForEach ([&] (int i, int j, std::uint8_t* p) {
        // Both offsets run from -0.5 to 0.5, so unequal sides give an ellipse. The strict
        // comparison leaves out the outermost columns and rows: in a 5 by 5 view the middle row
        // sets pixels 1 to 3.
        const float u = static_cast<float> (i) / cols1 - 0.5f, v = static_cast<float> (j) / rows1 - 0.5f;
        if (u * u + v * v < 0.25f)
            p[0] = L;
    });
}

// Writes a profile that varies only from top to bottom, into the first byte of each pixel.
void LevelBulge (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), w = a.Float(), h = a.Float();
    a.Skip (4); // the level is carried but not used
    int vx, vy, vw, vh;
    CellPixelRect (t.cellX, t.cellY, t.cellW, t.cellH, x, y, w, h, vx, vy, vw, vh);
    PixelView view (t, vx, vy, vw, vh);
    const float rows1 = static_cast<float> (vh - 1);
    view.ForEach ([&] (int, int j, std::uint8_t* p) {
        // A single row has no profile to follow; it stays at the bottom of the scale.
        const float s = rows1 > 0.0f ? std::max (std::sin (pi * static_cast<float> (j) / rows1), 0.0f) : 0.0f;
        // Above 0.8 the curve continues at two thirds of its slope, which flattens the crest. At s
        // = 1 the sum is 0.933, stored as 9, so the bytes run from 0 to 9.
        const float low = std::min (s, 0.8f), rise = std::max ((s - 0.8f) / 1.5f, 0.0f);
        p[0] = static_cast<std::uint8_t> (std::floor ((low + rise) * 10.0f + 0.5f));
    });
}

// Overwrites the rectangle without blending, so the border also erases what was drawn there
// before.
void LevelPanel (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), w = a.Float(), h = a.Float(), level = a.Float();
    int vx, vy, vw, vh;
    CellPixelRect (t.cellX, t.cellY, t.cellW, t.cellH, x, y, w, h, vx, vy, vw, vh);
    PixelView view (t, vx, vy, vw, vh);
    const std::uint8_t L = raster::LevelByte (level);
    view.ForEach ([&] (int i, int j, std::uint8_t* p) {
        // Two columns at each side but a single row at top and bottom. A view at most 4 wide or 2
        // high is all border.
        const bool border = i < 2 || i >= vw - 2 || j == 0 || j == vh - 1;
        if (border)
            view.Write (p, 0, 0, 0, 0);
        else
            view.Write (p, L, L, L, 255);
    });
}
} // namespace pixel_effects_detail

// As with the shadings, each effect reads its full argument list before it can return early. An
// unknown opcode draws nothing and reads nothing, leaving the reader where it was.
void raster::DrawPixelEffect (int opcode, ArgumentReader& args, const RasterTarget& t)
{
    namespace d = pixel_effects_detail;
    switch (opcode)
    {
        case draw_opcode::glow: d::Glow (args, t); break;
        case draw_opcode::valueArc: d::ValueArc (args, t); break;
        case draw_opcode::colourWheel: d::ColourWheel (args, t); break;
        case draw_opcode::keyPattern: d::KeyPattern (args, t); break;
        case draw_opcode::levelRing: d::LevelRing (args, t); break;
        case draw_opcode::levelRect: d::LevelRect (args, t); break;
        case draw_opcode::levelDisc: d::LevelDisc (args, t); break;
        case draw_opcode::levelBulge: d::LevelBulge (args, t); break;
        case draw_opcode::levelPanel: d::LevelPanel (args, t); break;
        default: break;
    }
}
