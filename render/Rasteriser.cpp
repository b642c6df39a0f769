#include "render/Rasteriser.h"

#include "render/DrawOpcodes.h"
#include "render/RasterCommand.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <complex>

namespace rasteriser_detail
{
using namespace draw_opcode;

// Bytes from `from` to the first NUL inside [from, length), NUL included; -1 when there is none.
std::int64_t TextBytes (const std::uint8_t* stream, std::int32_t length, std::int64_t from) noexcept
{
    if (from >= length)
        return -1;
    const auto* start = stream + from;
    const auto* nul = static_cast<const std::uint8_t*> (std::memchr (start, 0, static_cast<std::size_t> (length - from)));
    return nul == nullptr ? -1 : static_cast<std::int64_t> (nul - start) + 1;
}

std::int32_t ReadInt32 (const std::uint8_t* p) noexcept
{
    return static_cast<std::int32_t> (static_cast<std::uint32_t> (p[0]) | (static_cast<std::uint32_t> (p[1]) << 8)
                                      | (static_cast<std::uint32_t> (p[2]) << 16)
                                      | (static_cast<std::uint32_t> (p[3]) << 24));
}

// Argument bytes of a command whose arguments start at `at`; -1 when they would pass `length`.
// A byte without a command has none.
std::int64_t ArgumentBytes (int opcode, const std::uint8_t* stream, std::int32_t length, std::int64_t at) noexcept
{
    const std::int64_t rest = length - at;
    if (rest < 0)
        return -1;
    // Fixed head of the command, then whatever its counts or texts add.
    std::int64_t head = 0;
    switch (opcode)
    {
        case cellHeader: head = 8; break;
        case setColour:
        case pixel: head = 4; break;
        case restore: head = 0; break;
        case filterCurve: head = 8; break;
        case rotate:
        case colourWheel: head = 12; break;
        case keyPattern:
        case heatMap: head = 16; break;
        case valueArc:
        case fillRect:
        case line:
        case ellipse:
        case pointer:
        case pointerAlt:
        case levelRect:
        case levelDisc:
        case levelBulge:
        case levelPanel: head = 20; break;
        case levelRing: head = 17; break;
        case frameRect:
        case glow:
        case grooves: head = 24; break;
        case pieSegment:
        case dome:
        case shadedPointer: head = 28; break;
        case bevelFrame: head = 36; break;

        case setGradient:
            if (rest < 1)
                return -1;
            head = 18 + 5 * static_cast<std::int64_t> (stream[at]);
            break;

        case text:
        case textLeft:
        {
            if (rest < 18)
                return -1;
            const auto t = TextBytes (stream, length, at + 18);
            return t < 0 ? -1 : 18 + t;
        }
        case textWithFont:
        {
            if (rest < 17)
                return -1;
            const auto name = TextBytes (stream, length, at + 17);
            if (name < 0)
                return -1;
            const auto t = TextBytes (stream, length, at + 17 + name);
            return t < 0 ? -1 : 17 + name + t;
        }
        case svgPath:
        {
            if (rest < 16)
                return -1;
            const auto t = TextBytes (stream, length, at + 16);
            return t < 0 ? -1 : 16 + t;
        }
        case dotCurve:
        {
            if (rest < 24)
                return -1;
            const std::int64_t n = ReadInt32 (stream + at + 20);
            head = 24 + (n > 0 ? 4 * n : 0);
            break;
        }
        case polygon:
        {
            if (rest < 2)
                return -1;
            const std::int64_t n = (stream[at] << 8) | stream[at + 1];
            head = 6 + 8 * n;
            break;
        }
        case pixelImage:
        {
            if (rest < 8)
                return -1;
            const std::int64_t cols = ReadInt32 (stream + at);
            const std::int64_t rows = ReadInt32 (stream + at + 4);
            if (cols <= 0 || rows <= 0)
                return 8;
            // cols and rows are below 2^31, so neither product step can overflow 64 bits.
            const std::int64_t pixelBytes = 4 * cols;
            if (pixelBytes > rest - 8 || rows > (rest - 8) / pixelBytes)
                return -1;
            head = 8 + pixelBytes * rows;
            break;
        }
        default: return 0;
    }
    return head <= rest ? head : -1;
}

juce::Rectangle<float> PixelRect (const RasterTarget& t, float x, float y, float w, float h)
{
    return { t.PixelX (x), t.PixelY (y), t.Width (w), t.Height (h) };
}

bool Sane (const RasterTarget& t, const juce::Rectangle<float>& r)
{
    return t.Sane (r.getX(), r.getY(), r.getWidth(), r.getHeight());
}

// True when the command replaced the fill.
bool SetGradient (ArgumentReader& a, const RasterTarget& t)
{
    const int n = a.Byte();
    const float x1 = t.PixelX (a.Float()), y1 = t.PixelY (a.Float());
    const float x2 = t.PixelX (a.Float()), y2 = t.PixelY (a.Float());
    const bool radial = a.Byte() != 0;
    // Without stops there is nothing to fill with: the fill stays as it was.
    if (n == 0 || ! t.Sane (x1, y1, x2, y2))
        return false;

    juce::ColourGradient gradient;
    gradient.point1 = { x1, y1 };
    gradient.point2 = { x2, y2 };
    gradient.isRadial = radial;
    for (int k = 0; k < n; ++k)
    {
        const double position = std::min (static_cast<int> (a.Byte()), 100) / 100.0;
        const juce::Colour colour = a.StreamColour();
        // The first stop sits at 0 whatever its byte; a later stop at 0 is placed just after it
        // so that the gradient keeps all n stops (the framework replaces a second stop at 0).
        gradient.addColour (k == 0 ? 0.0 : std::max (position, 1.0e-6), colour);
    }
    t.g.setGradientFill (gradient);
    return true;
}

void FillRect (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), w = a.Float(), h = a.Float(), r = a.Float();
    if (r == 0.0f && t.SingleChannel())
    {
        raster::FillCellWithTwo (t);
        return;
    }
    const auto rect = PixelRect (t, x, y, w, h);
    const float thickness = r * std::min (rect.getWidth(), rect.getHeight());
    if (! Sane (t, rect) || ! t.Sane (thickness))
        return;
    if (r == 0.0f)
        t.g.fillRect (rect);
    else
        t.g.drawRect (rect, thickness);
}

void Line (ArgumentReader& a, const RasterTarget& t)
{
    const float x1 = t.PixelX (a.Float()), y1 = t.PixelY (a.Float());
    const float x2 = t.PixelX (a.Float()), y2 = t.PixelY (a.Float());
    const float thickness = a.Float() * t.CellMin();
    if (t.Sane (x1, y1, x2, y2, thickness))
        t.g.drawLine (x1, y1, x2, y2, thickness);
}

void Ellipse (ArgumentReader& a, const RasterTarget& t)
{
    float x = a.Float();
    const float y = a.Float();
    float w = a.Float();
    const float h = a.Float(), thickness = a.Float();
    // A width of 0 makes a circle as high as the rectangle; -1 does the same with x as its right
    // edge. A height of 0 takes the height from the width.
    const float circle = h * static_cast<float> (t.cellH) / static_cast<float> (t.cellW);
    if (w == -1.0f)
    {
        w = circle;
        x -= circle;
    }
    else if (w == 0.0f)
    {
        w = circle;
    }
    const float px = t.PixelX (x), py = t.PixelY (y), pw = t.Width (w);
    const float ph = h == 0.0f ? pw : t.Height (h);
    const float line = thickness * static_cast<float> (t.cellW + t.cellH) * 0.5f;
    if (! t.Sane (px, py, pw, ph, line))
        return;
    if (thickness == 0.0f)
        t.g.fillEllipse (px, py, pw, ph);
    else
        t.g.drawEllipse (px, py, pw, ph, line);
}

void FrameRect (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), w = a.Float(), h = a.Float();
    const float corner = a.Float(), thickness = a.Float();
    const auto rect = PixelRect (t, x, y, w, h);
    const float m = std::min (rect.getWidth(), rect.getHeight());
    if (! Sane (t, rect) || ! t.Sane (corner * m, thickness * m))
        return;
    if (thickness == 0.0f)
        t.g.fillRoundedRectangle (rect, corner * m);
    else
        t.g.drawRoundedRectangle (rect, corner * m, thickness * m);
}

void SvgPath (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), w = a.Float(), h = a.Float();
    const char* text = a.Text();
    if (*text == 0)
        return;
    const auto box = PixelRect (t, x, y, std::fabs (w), std::fabs (h));
    if (! Sane (t, box))
        return;
    // The framework's parser steps one character past an H or V that lacks its number, after
    // skipping any white space: a trailing character that is neither white space, a number nor
    // a command keeps that step inside the string, and the parser skips it as it skips any
    // other stray character.
    juce::Path path = juce::Drawable::parseSVGPath (raster::StreamString (text) + "#");
    if (path.isEmpty())
        return;
    if (h < 0.0f)
        path.applyTransform (juce::AffineTransform::verticalFlip (1.0f));
    if (w < 0.0f)
        path.applyTransform (juce::AffineTransform (-1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f));
    // A path without area in either direction fills nothing; one with coordinates beyond any
    // drawing cannot be scaled meaningfully.
    const auto bounds = path.getBounds();
    if (bounds.isEmpty() || ! t.Sane (bounds.getX(), bounds.getY(), bounds.getRight(), bounds.getBottom()))
        return;
    t.g.fillPath (path, path.getTransformToScaleToFit (box, true, juce::Justification::centred));
}

void DotCurve (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), w = a.Float(), h = a.Float();
    a.Skip (4); // the dot size is carried but not drawn
    const std::int32_t n = a.Int32();
    const auto rect = PixelRect (t, x, y, w, h);
    for (std::int32_t i = 0; i < n; ++i)
    {
        const float v = a.Float();
        const float px = rect.getX() + static_cast<float> (i) * rect.getWidth() / static_cast<float> (n);
        const float py = rect.getY() + rect.getHeight() / 2.0f - v * rect.getHeight() / 2.0f;
        if (t.Sane (px, py))
            t.g.fillRect (juce::Rectangle<float> (px, py, 1.0f, 1.0f));
    }
}

// Arcs are traced in steps of 0.05 radians, so angles are limited to keep a corrupt one from
// tracing for ever (256 radians are about 40 turns).
bool SaneAngle (float angle)
{
    return std::isfinite (angle) && std::fabs (angle) <= 256.0f;
}

void PieSegment (ArgumentReader& a, const RasterTarget& t)
{
    const float x = a.Float(), y = a.Float(), w = a.Float(), h = a.Float();
    const float from = a.Float(), to = a.Float(), inner = a.Float();
    const auto rect = PixelRect (t, x, y, w, h);
    if (! Sane (t, rect) || ! SaneAngle (from) || ! SaneAngle (to) || ! std::isfinite (inner) || std::fabs (inner) > 1.0e3f)
        return;
    juce::Path path;
    path.addPieSegment (rect, from, to, inner);
    t.g.fillPath (path);
}

void Polygon (ArgumentReader& a, const RasterTarget& t)
{
    const int n = a.UInt16BE();
    const float thickness = a.Float();
    juce::Path path;
    bool sane = t.Sane (thickness);
    for (int i = 0; i < n; ++i)
    {
        const float px = t.PixelX (a.Float());
        const float py = t.PixelY (a.Float());
        sane = sane && t.Sane (px, py);
        if (i == 0)
            path.startNewSubPath (px, py);
        else
            path.lineTo (px, py);
    }
    if (n == 0 || ! sane)
        return;
    if (thickness == 0.0f)
        t.g.fillPath (path);
    else
        t.g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

// |H(f)| of a biquad given as the framework's normalised coefficients b0, b1, b2, a1, a2.
double Magnitude (const juce::IIRCoefficients& c, double frequency, double sampleRate)
{
    const std::complex<double> z1 = std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency / sampleRate);
    const std::complex<double> z2 = z1 * z1;
    const auto numerator = static_cast<double> (c.coefficients[0]) + static_cast<double> (c.coefficients[1]) * z1
                           + static_cast<double> (c.coefficients[2]) * z2;
    const auto denominator = 1.0 + static_cast<double> (c.coefficients[3]) * z1 + static_cast<double> (c.coefficients[4]) * z2;
    return std::abs (numerator / denominator);
}

void FilterCurve (ArgumentReader& a, const RasterTarget& t)
{
    constexpr double sampleRate = 44100.0;
    const float cutoff = a.Float(), resonance = a.Float();
    // Outside these the low-pass design has no meaning (and the curve no finite points).
    if (! (cutoff > 0.0f && cutoff < sampleRate / 2.0 && resonance > 0.0f && std::isfinite (resonance)))
        return;
    const auto coefficients = juce::IIRCoefficients::makeLowPass (sampleRate, cutoff, resonance);
    juce::Path path;
    for (int k = 23; k <= 135; ++k)
    {
        const double f = 6.875 * std::pow (2.0, (k + 3) / 12.0);
        const double fx = (k - 20) / 120.0;
        const double fy = 0.5 - 0.5 * std::log (Magnitude (coefficients, f, sampleRate));
        const float px = t.PixelX (static_cast<float> (fx));
        const float py = t.PixelY (static_cast<float> (fy));
        if (! t.Sane (px, py))
            return;
        if (k == 23)
            path.startNewSubPath (px, py);
        else
            path.lineTo (px, py);
    }
    t.g.strokePath (path, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
}

void PixelImage (ArgumentReader& a, const RasterTarget& t)
{
    const std::int32_t cols = a.Int32(), rows = a.Int32();
    if (cols <= 0 || rows <= 0)
        return;
    // Each pixel is a one-pixel rectangle through the context, so rotation and clipping apply;
    // the current fill is the command stream's again afterwards.
    t.g.saveState();
    for (std::int32_t r = 0; r < rows; ++r)
        for (std::int32_t c = 0; c < cols; ++c)
        {
            const std::uint8_t b0 = a.Byte(), b1 = a.Byte(), b2 = a.Byte(), b3 = a.Byte();
            t.g.setColour (juce::Colour (b1, b2, b0, b3));
            t.g.fillRect (t.cellX + c, t.cellY + r, 1, 1);
        }
    t.g.restoreState();
}

void Rotate (ArgumentReader& a, const RasterTarget& t)
{
    const float angle = a.Float();
    const float cx = t.PixelX (a.Float()), cy = t.PixelY (a.Float());
    // The state is saved even when the rotation is refused, so the matching restore stays paired.
    t.g.saveState();
    if (std::isfinite (angle) && t.Sane (cx, cy))
        t.g.addTransform (juce::AffineTransform::rotation (angle, cx, cy));
}
} // namespace rasteriser_detail

std::int64_t DrawCommandSize (const std::uint8_t* stream, std::int32_t length, std::int32_t position) noexcept
{
    if (stream == nullptr || position < 0 || position >= length)
        return -1;
    const auto args = rasteriser_detail::ArgumentBytes (stream[position], stream, length, static_cast<std::int64_t> (position) + 1);
    return args < 0 ? -1 : args + 1;
}

std::int32_t WholeCommandsLength (const std::uint8_t* stream, std::int32_t length) noexcept
{
    std::int32_t pos = 0;
    while (pos < length && stream[pos] != draw_opcode::cellHeader)
    {
        const auto size = DrawCommandSize (stream, length, pos);
        if (size < 0)
            break;
        pos += static_cast<std::int32_t> (size);
    }
    return pos;
}

bool ExecuteDrawCommand (int opcode, const std::uint8_t* stream, std::int32_t length, std::int32_t& position,
                         juce::Image& target, juce::Graphics& g, int cellX, int cellY, int cellW, int cellH,
                         float inverseScale, FontCache& fonts, RasterPen* pen)
{
    using namespace draw_opcode;
    namespace d = rasteriser_detail;

    if (opcode == cellHeader || stream == nullptr || position < 0)
        return true; // the player handles cell headers; nothing to read
    const auto bytes = d::ArgumentBytes (opcode, stream, length, position);
    if (bytes < 0)
        return false;
    const auto end = static_cast<std::int32_t> (position + bytes);

    RasterTarget t { target, g, cellX, cellY, cellW, cellH, inverseScale, fonts };
    t.Limits();
    t.pen = pen;
    ArgumentReader args (stream, end, position);
    switch (opcode)
    {
        case setColour:
        {
            const juce::Colour colour = args.StreamColour();
            g.setColour (colour);
            if (pen != nullptr)
                *pen = { colour.getARGB(), true };
            break;
        }
        case setGradient:
            if (d::SetGradient (args, t) && pen != nullptr)
                pen->plain = false;
            break;
        case fillRect: d::FillRect (args, t); break;
        case pixel:
        {
            const int x = args.UInt16BE(), y = args.UInt16BE();
            g.fillRect (cellX + x, cellY + y, 1, 1);
            break;
        }
        case line: d::Line (args, t); break;
        case ellipse: d::Ellipse (args, t); break;
        case text:
        case textLeft:
        case textWithFont: raster::DrawText (opcode, args, t); break;
        case frameRect: d::FrameRect (args, t); break;
        case svgPath: d::SvgPath (args, t); break;
        case dotCurve: d::DotCurve (args, t); break;
        case pieSegment: d::PieSegment (args, t); break;
        case polygon: d::Polygon (args, t); break;
        case filterCurve: d::FilterCurve (args, t); break;
        // The grid's values would be read through an address stored in the stream; an address
        // from a stream is never followed, so the grid draws nothing.
        case heatMap: break;
        case pixelImage: d::PixelImage (args, t); break;
        case rotate: d::Rotate (args, t); break;
        case restore: g.restoreState(); break;
        case bevelFrame:
        case grooves:
        case dome:
        case shadedPointer:
        case pointer:
        case pointerAlt: raster::DrawShading (opcode, args, t); break;
        case glow:
        case valueArc:
        case colourWheel:
        case keyPattern:
        case levelRing:
        case levelRect:
        case levelDisc:
        case levelBulge:
        case levelPanel: raster::DrawPixelEffect (opcode, args, t); break;
        default: break;
    }
    position = end;
    return true;
}
