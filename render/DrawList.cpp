/*
 * Records drawing commands as a byte stream: an opcode, then its arguments in a fixed order, with
 * a count or a closing zero where the length varies. The writers append to the shared buffer, and
 * those that draw finish with Drew, which updates `changed` and `uniform`. Colour is a command of
 * its own, so the coloured variants write SetColour ahead of the shape. FindText steps through the
 * stream by command length and Hash reads it as plain bytes, so a change to a command's layout
 * must be matched in FindText.
 */
#include "render/DrawList.h"

#include "render/DrawOpcodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace draw_list_detail
{
using namespace draw_opcode;

// Truncates toward zero and limits to the u16 range (NaN gives 0).
int PixelCoordinate (float v) noexcept
{
    // The negated test also catches NaN, so the cast below only sees values an int can hold.
    if (! (v > 0.0f))
        return 0;
    if (v >= 65535.0f)
        return 65535;
    return static_cast<int> (v);
}

// Keeps a rectangle from reaching past the cell's right or bottom edge.
float ClippedSize (float position, float size) noexcept
{
    // Only the size shrinks, the position stays: position 0.75 with size 0.5 reaches 1.25, so 0.25
    // is taken off and 0.25 remains.
    return size + std::min (0.0f, 1.0f - (position + size));
}
} // namespace draw_list_detail

// --- the list -------------------------------------------------------------------------------

void DrawList::Clear() noexcept
{
    // The qualified name calls the base version; a plain Clear() would call this method again
    // without end.
    ByteBuffer::Clear();
    changed = 1;
    // Both uniform bits start set on an empty list. Drew can only take them away, so within these
    // methods a lost bit comes back only here.
    uniform = 3;
}

void DrawList::AppendList (const DrawList& other, std::int32_t count) noexcept
{
    // Length first: a list appended to itself grows while it is copied.
    const std::int32_t n = std::clamp (count, 0, other.used);
    // other.data is read afresh for each byte, so a list appended to itself keeps reading through
    // the current pointer even if growing moves the storage. The bytes go in without a call to
    // Drew.
    for (std::int32_t i = 0; i < n; ++i)
        WriteByte (other.data[i]);
}

void DrawList::AppendBytes (const std::uint8_t* bytes, std::int32_t count) noexcept
{
    for (std::int32_t i = 0; i < count; ++i)
        WriteByte (bytes[i]);
}

// Compares whole texts, not parts of them, and only at command positions, so bytes of a float or
// colour that happen to spell the text do not match. TextBytes drops tabs and line breaks when
// writing, so a wanted text that contains them is not found in what it wrote.
bool DrawList::FindText (const char* text) const noexcept
{
    if (text == nullptr || used <= 0)
        return false;

    const std::size_t wanted = std::strlen (text);
    const std::int64_t end = used;
    std::int64_t pos = 0;
    while (pos < end)
    {
        // 64-bit positions keep pos + advance from overflowing near the end of a very long list.
        std::int64_t advance = 0;
        switch (data[pos])
        {
            // One opcode byte and four 16-bit numbers.
            case draw_list_detail::cellHeader: advance = 9; break;
            // Four bytes follow the opcode in both: the colour's channels, or two 16-bit
            // coordinates.
            case draw_list_detail::setColour:
            case draw_list_detail::pixel: advance = 5; break;
            case draw_list_detail::setGradient:
                // The count byte is read below, so it must lie inside the list.
                if (pos + 1 >= end)
                    return false;
                // Opcode, count, four floats and the radial byte make 19; a stop adds a position
                // and four colour bytes. Two stops give 29.
                advance = 19 + 5 * static_cast<std::int64_t> (data[pos + 1]);
                break;
            // Opcode and five floats; frameRect below has six, hence 25.
            case draw_list_detail::fillRect:
            case draw_list_detail::line:
            case draw_list_detail::ellipse: advance = 21; break;
            case draw_list_detail::frameRect: advance = 25; break;
            default:
            {
                // Taken for a Text command: the text starts 19 bytes after the opcode. Any
                // other command lands here too, so the text must end inside the list.
                const std::int64_t start = pos + 19;
                // The 19 bytes are the opcode, four floats, the line count and the font, as
                // TextCommand writes them. A command that ends before its text stops the search.
                if (start >= end)
                    return false;
                const auto* first = data + start;
                const auto* nul = static_cast<const std::uint8_t*> (
                    std::memchr (first, 0, static_cast<std::size_t> (end - start)));
                if (nul == nullptr)
                    return false;
                const auto length = static_cast<std::size_t> (nul - first);
                if (length == wanted && std::memcmp (first, text, length) == 0)
                    return true;
                // Header, text and closing zero: "OK" takes 19 + 2 + 1 = 22 bytes.
                advance = static_cast<std::int64_t> (length) + 20;
                break;
            }
        }
        // A command reaching past the end means the rest cannot be stepped through, so the search
        // gives up. Every advance is at least 5, so the loop always moves on.
        if (pos + advance > end)
            return false;
        pos += advance;
    }
    return false;
}

std::uint64_t DrawList::Hash() const noexcept
{
    if (used <= 0)
        return 0;
    // Starting from the length separates lists that differ only in leading zero bytes: one zero
    // gives 101, two give 20402. The order of bytes counts as well: 1, 2 gives (2 * 101 + 1) * 101
    // + 2 = 20505. Overflow simply wraps, as the type is unsigned.
    auto h = static_cast<std::uint64_t> (used);
    for (std::int32_t i = 0; i < used; ++i)
        h = h * 101u + data[i];
    return h;
}

// --- helpers --------------------------------------------------------------------------------

void DrawList::Drew (bool keepsUniform) noexcept
{
    // Called by the commands that draw. Cell headers, colours, gradients, Rotate and Restore skip
    // it, so on their own they neither mark the list changed nor touch the uniform bits.
    changed = 1;
    if (! keepsUniform)
        uniform = 0;
}

void DrawList::Floats (std::initializer_list<float> values) noexcept
{
    for (float v : values)
        WriteFloat (v);
}

void DrawList::TextBytes (const char* text) noexcept
{
    // "A\tB" is stored as A, B and the closing zero. The cast keeps bytes above 127 positive where
    // char is signed.
    for (const char* c = text; *c != 0; ++c)
        if (*c != '\t' && *c != '\n' && *c != '\r')
            WriteByte (static_cast<unsigned char> (*c));
    // FindText looks for this zero to learn the text's length, so it is written even for an empty
    // text.
    WriteByte (0);
}

void DrawList::TextCommand (int opcode, const char* text, float x, float y, float w, float h,
                            int lines, int font) noexcept
{
    // Tested before the opcode goes out, so a null text leaves no half-written command behind.
    if (text == nullptr)
        return;
    Opcode (opcode);
    Floats ({ x, y, w, h });
    WriteByte (lines);
    WriteByte (font);
    TextBytes (text);
    Drew (false);
}

// --- writers --------------------------------------------------------------------------------

void DrawList::WriteCellHeader (int x, int y, int w, int h) noexcept
{
    Opcode (draw_list_detail::cellHeader);
    WriteUInt16BE (x);
    WriteUInt16BE (y);
    WriteUInt16BE (w);
    WriteUInt16BE (h);
}

void DrawList::SetColour (ColourRGBA colour) noexcept
{
    Opcode (draw_list_detail::setColour);
    WriteByte (colour.r);
    WriteByte (colour.g);
    WriteByte (colour.b);
    WriteByte (colour.a);
}

void DrawList::SetGradient (const DrawGradient& gradient) noexcept
{
    // The count byte always matches the stops written: a count outside 1..3 is limited.
    const int count = std::clamp (static_cast<int> (gradient.count), 1, 3);
    Opcode (draw_list_detail::setGradient);
    WriteByte (count);
    Floats ({ gradient.x1, gradient.y1, gradient.x2, gradient.y2 });
    WriteByte (gradient.radial);
    // The limited count also bounds the reads from the gradient's arrays. A count of 0 is written
    // as 1, so the first stop must hold usable values even then.
    for (int i = 0; i < count; ++i)
    {
        WriteByte (gradient.positions[i]);
        WriteByte (gradient.colours[i].r);
        WriteByte (gradient.colours[i].g);
        WriteByte (gradient.colours[i].b);
        WriteByte (gradient.colours[i].a);
    }
}

void DrawList::FillRect (float x, float y, float w, float h, float thickness) noexcept
{
    Opcode (draw_list_detail::fillRect);
    Floats ({ x, y, w, h, thickness });
    // The negated test counts a NaN thickness as filled, just like 0 or a negative one.
    Drew (! (thickness > 0.0f)); // a filled rectangle keeps the uniformity bits
}

void DrawList::Pixel (float x, float y) noexcept
{
    Opcode (draw_list_detail::pixel);
    // Whole numbers here, unlike the floats of the other shapes: 12.9 is stored as 12 and -3 as 0.
    WriteUInt16BE (draw_list_detail::PixelCoordinate (x));
    WriteUInt16BE (draw_list_detail::PixelCoordinate (y));
    Drew (true);
}

void DrawList::Line (float x1, float y1, float x2, float y2, float thickness) noexcept
{
    Opcode (draw_list_detail::line);
    Floats ({ x1, y1, x2, y2, thickness });
    Drew (false);
}

void DrawList::Ellipse (float x, float y, float w, float h, float thickness) noexcept
{
    Opcode (draw_list_detail::ellipse);
    Floats ({ x, y, w, h, thickness });
    Drew (false);
}

void DrawList::Text (const char* text, float x, float y, float w, float h, int lines, int font) noexcept
{
    TextCommand (draw_list_detail::text, text, x, y, w, h, lines, font);
}

void DrawList::FrameRect (float x, float y, float w, float h, float corner, float thickness) noexcept
{
    Opcode (draw_list_detail::frameRect);
    Floats ({ x, y, w, h, corner, thickness });
    Drew (false);
}

void DrawList::SvgPath (const char* path, float x, float y, float w, float h) noexcept
{
    if (path == nullptr)
        return;
    Opcode (draw_list_detail::svgPath);
    Floats ({ x, y, w, h });
    // Unlike TextBytes, this keeps tabs and line breaks: they separate numbers in path data, and
    // dropping one would join "10" and "20" into "1020".
    for (const char* c = path; *c != 0; ++c)
        WriteByte (static_cast<unsigned char> (*c));
    WriteByte (0);
    Drew (false);
}

void DrawList::DotCurve (float x, float y, float w, float h, float dotSize, const float* values, int n) noexcept
{
    // Fewer than two values make no curve, so nothing is written and the flags stay as they are.
    if (n < 2 || values == nullptr)
        return;
    Opcode (draw_list_detail::dotCurve);
    Floats ({ x, y, w, h, dotSize });
    // The count goes ahead of the values because the command's length depends on it: three values
    // take 1 + 20 + 4 + 12 = 37 bytes.
    WriteInt32 (n);
    for (int i = 0; i < n; ++i)
        WriteFloat (values[i]);
    Drew (false);
}

void DrawList::PieSegment (float x, float y, float w, float h, float from, float to, float inner) noexcept
{
    Opcode (draw_list_detail::pieSegment);
    Floats ({ x, y, w, h, from, to, inner });
    Drew (false);
}

void DrawList::TextLeft (const char* text, float x, float y, float w, float h, int lines, int font) noexcept
{
    TextCommand (draw_list_detail::textLeft, text, x, y, w, h, lines, font);
}

void DrawList::Glow (float x, float y, float w, float h, float size, int count) noexcept
{
    Opcode (draw_list_detail::glow);
    Floats ({ x, y, w, h, size });
    WriteInt32 (count);
    Drew (false);
}

void DrawList::TextWithFont (const char* text, float x, float y, float w, float h, int lines,
                             const char* fontName) noexcept
{
    if (text == nullptr)
        return;
    Opcode (draw_list_detail::textWithFont);
    Floats ({ x, y, w, h });
    WriteByte (lines);
    // The font name takes the place of the font byte in the other text commands and comes before
    // the text. A null name is replaced so that the field is still written.
    AppendString (fontName != nullptr ? fontName : "");
    TextBytes (text);
    Drew (false);
}

void DrawList::Polygon (const PointF* points, int count, float thickness, ColourRGBA colour) noexcept
{
    // The count is stored in 16 bits, so it is limited to what fits and the loop below writes
    // exactly that many points. Null points still give a complete command, with a count of 0.
    const int n = points == nullptr ? 0 : std::clamp (count, 0, 65535);
    SetColour (colour);
    Opcode (draw_list_detail::polygon);
    WriteUInt16BE (n);
    WriteFloat (thickness);
    for (int i = 0; i < n; ++i)
        Floats ({ points[i].x, points[i].y });
    Drew (false);
}

void DrawList::FilterCurve (float cutoff, float resonance, ColourRGBA colour) noexcept
{
    SetColour (colour);
    Opcode (draw_list_detail::filterCurve);
    Floats ({ cutoff, resonance });
    Drew (false);
}

void DrawList::ValueArc (float x, float y, float radius, float position, float level) noexcept
{
    // The level is used twice: limited to 0..1 as the grey, and unlimited as the last argument.
    // Level 1.5 gives grey 255 but is stored as 1.5.
    SetColour (GreyColour (level));
    Opcode (draw_list_detail::valueArc);
    Floats ({ x, y, radius, position, level });
    Drew (false);
}

void DrawList::PixelImage (const std::uint8_t* pixels, int stride, int cols, int rows) noexcept
{
    // Negative sizes are written as 0 so the stream always holds exactly rows * cols pixels.
    if (pixels == nullptr)
        cols = rows = 0;
    cols = std::max (cols, 0);
    rows = std::max (rows, 0);
    Opcode (draw_list_detail::pixelImage);
    WriteInt32 (cols);
    WriteInt32 (rows);
    // `stride` is the distance in bytes between source rows; the stream packs the rows without
    // gaps. The offset is computed in ptrdiff_t so that a large image does not overflow int. An
    // image of 3 columns and 2 rows takes 1 + 8 + 24 = 33 bytes.
    for (int r = 0; r < rows; ++r)
        WriteBytes (pixels + static_cast<std::ptrdiff_t> (r) * stride, cols * 4); // grows by exactly one row
    Drew (false);
}

void DrawList::Rotate (float angle, float cx, float cy) noexcept
{
    // No Drew here: the command only carries an angle and a centre and marks nothing as drawn.
    Opcode (draw_list_detail::rotate);
    Floats ({ angle, cx, cy });
}

void DrawList::ColourWheel (float hue, float saturation, float brightness) noexcept
{
    Opcode (draw_list_detail::colourWheel);
    Floats ({ hue, saturation, brightness });
    Drew (false);
}

void DrawList::KeyPattern (int first, int last, float low, float high) noexcept
{
    Opcode (draw_list_detail::keyPattern);
    WriteInt32 (first);
    WriteInt32 (last);
    Floats ({ low, high });
    Drew (false);
}

void DrawList::Restore() noexcept
{
    Opcode (draw_list_detail::restore);
}

void DrawList::BevelFrame (float x, float y, float w, float h, float corner, float depth, float from,
                           float to) noexcept
{
    // The stream has one bevel command, with a depth for either axis; equal depths go through it
    // too, so there is only one layout to read back.
    BevelFrameXY (x, y, w, h, corner, depth, depth, from, to);
}

void DrawList::BevelFrameXY (float x, float y, float w, float h, float corner, float depthX, float depthY,
                             float from, float to) noexcept
{
    Opcode (draw_list_detail::bevelFrame);
    Floats ({ x, y, w, h, corner, depthX, depthY, from, to });
    Drew (false);
}

void DrawList::Grooves (float x, float y, float w, float h, float style, float level) noexcept
{
    Opcode (draw_list_detail::grooves);
    Floats ({ x, y, w, h, style, level });
    Drew (false);
}

void DrawList::Dome (float x, float y, float w, float h, float depth, float from, float to) noexcept
{
    Opcode (draw_list_detail::dome);
    Floats ({ x, y, w, h, depth, from, to });
    Drew (false);
}

void DrawList::ShadedPointer (float x, float y, float w, float h, float angle, float a, float b) noexcept
{
    Opcode (draw_list_detail::shadedPointer);
    Floats ({ x, y, w, h, angle, a, b });
    Drew (false);
}

void DrawList::Pointer (float x, float y, float w, float h, float angle, float grey) noexcept
{
    // The grey travels as a colour command, limited to 0..1 by GreyColour, and is not among the
    // pointer's own arguments. The same holds for PointerAlt.
    SetColour (GreyColour (grey));
    Opcode (draw_list_detail::pointer);
    Floats ({ x, y, w, h, angle });
    Drew (false);
}

void DrawList::PointerAlt (float x, float y, float w, float h, float angle, float grey) noexcept
{
    SetColour (GreyColour (grey));
    Opcode (draw_list_detail::pointerAlt);
    Floats ({ x, y, w, h, angle });
    Drew (false);
}

void DrawList::LevelRing (float cx, float cy, float inner, float outer, int mode) noexcept
{
    Opcode (draw_list_detail::levelRing);
    Floats ({ cx, cy, inner, outer });
    WriteByte (mode);
    Drew (false);
}

void DrawList::LevelRect (float x, float y, float w, float h, float level) noexcept
{
    Opcode (draw_list_detail::levelRect);
    // Sizes are cut at the cell's edge here and in LevelDisc, while LevelBulge and LevelPanel
    // store theirs as given.
    Floats ({ x, y, draw_list_detail::ClippedSize (x, w), draw_list_detail::ClippedSize (y, h), level });
    // Keeps the uniform bits, as a filled rectangle does; the other level shapes clear them.
    Drew (true);
}

void DrawList::LevelDisc (float x, float y, float w, float h, float level) noexcept
{
    Opcode (draw_list_detail::levelDisc);
    Floats ({ x, y, draw_list_detail::ClippedSize (x, w), draw_list_detail::ClippedSize (y, h), level });
    Drew (false);
}

void DrawList::LevelBulge (float x, float y, float w, float h, float level) noexcept
{
    Opcode (draw_list_detail::levelBulge);
    Floats ({ x, y, w, h, level });
    Drew (false);
}

void DrawList::LevelPanel (float x, float y, float w, float h, float level) noexcept
{
    Opcode (draw_list_detail::levelPanel);
    Floats ({ x, y, w, h, level });
    Drew (false);
}

// --- colour-first variants ------------------------------------------------------------------

void DrawList::FillRectColoured (float x, float y, float w, float h, float thickness, ColourRGBA colour) noexcept
{
    // The colour must come first in the stream, since FillRect's command has no colour field.
    SetColour (colour);
    FillRect (x, y, w, h, thickness);
}

void DrawList::FrameRectColoured (float x, float y, float w, float h, float corner, float thickness,
                                  ColourRGBA colour) noexcept
{
    SetColour (colour);
    FrameRect (x, y, w, h, corner, thickness);
}

void DrawList::EllipseColoured (float x, float y, float w, float h, float thickness, ColourRGBA colour) noexcept
{
    SetColour (colour);
    Ellipse (x, y, w, h, thickness);
}

void DrawList::LineColoured (float x1, float y1, float x2, float y2, float thickness, ColourRGBA colour) noexcept
{
    SetColour (colour);
    Line (x1, y1, x2, y2, thickness);
}

void DrawList::TextColoured (const char* text, float x, float y, float w, float h, ColourRGBA colour) noexcept
{
    // Text makes the same test, but only after SetColour would have left a colour command without
    // its text.
    if (text == nullptr)
        return;
    SetColour (colour);
    Text (text, x, y, w, h, 1, 0);
}

void DrawList::TextFill (const char* text, ColourRGBA colour) noexcept
{
    SetColour (colour);
    // Position 0 and size 1 span the whole cell, with one line and font 0.
    Text (text, 0.0f, 0.0f, 1.0f, 1.0f, 1, 0);
}

void DrawList::FillTriangle (float x1, float y1, float x2, float y2, float x3, float y3, ColourRGBA colour) noexcept
{
    // Polygon stores the points as given and adds none, so the first corner is repeated to close
    // the outline.
    const PointF points[4] = { { x1, y1 }, { x2, y2 }, { x3, y3 }, { x1, y1 } };
    Polygon (points, 4, 0.0f, colour);
}
