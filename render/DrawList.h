#pragma once

#include "patch/ByteBuffer.h"
#include "render/Colour.h"
#include "render/Rect.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace juce
{
class Image;
} // namespace juce

class FontCache;
struct ModuleStyle;

// A cell's pixel rectangle in an atlas, as a cell header gives it.
struct CellRect
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t w = 0;
    std::int32_t h = 0;

    friend bool operator== (const CellRect&, const CellRect&) = default;
};

// Gradient argument of DrawList::SetGradient: 1 to 3 stops from point 1 to point 2 (cell
// fractions), radial when `radial` is not 0; stop positions in percent along the gradient.
struct DrawGradient
{
    std::uint8_t count = 2;
    float x1 = 0.0f, y1 = 0.0f, x2 = 0.0f, y2 = 0.0f;
    std::uint8_t radial = 0;
    ColourRGBA colours[3] {};
    std::uint8_t positions[3] {};
};

// The byte stream of draw commands behind every texture layer and atlas stream. Modules and
// views never paint pixels: they append commands here and the GL thread rasterises the lists of
// changed textures later.
//
// A command is one opcode byte and its arguments packed back to back: floats and 32-bit ints
// little-endian, u16 values high byte first, colours as four bytes r, g, b, a, strings ended by
// a NUL. Positions and sizes are fractions of the texture's cell ((0, 0) top left, (1, 1) bottom
// right), levels fractions 0..1 of full brightness, angles radians.
//
// The list begins with the three fields of ByteBuffer (store, used length, capacity) and grows
// by its rules: 64 bytes at first, doubling whenever a write would reach the capacity; pixel
// image rows grow it by exactly their size. Clear keeps the store, so a list that is cleared and
// redrawn every frame stops allocating once it has its working size.
//
// `changed` is set by Clear and by every command that draws (not by the cell header, colour,
// gradient, rotate and restore), and reset by the atlas when it copies the list. `uniform` holds
// bit 0 "does not vary along x" and bit 1 "does not vary along y": 3 when new or cleared, cleared
// to 0 by every drawing command except Pixel, LevelRect and a filled FillRect; drawing code may
// set it directly after drawing.
//
// No lock: the owner must not let a writer and a reader (the atlas, FindText) work on one list at
// the same time. Writers and widgets run on the thread that owns the list, normally the GL
// thread. [any]
class DrawList : private ByteBuffer
{
public:
    std::uint8_t changed = 0;
    std::int32_t uniform = 3;

    DrawList() = default;
    DrawList (const DrawList&) = delete;
    DrawList& operator= (const DrawList&) = delete;

    // --- the list ---------------------------------------------------------------------------
    void Clear() noexcept;                                // length 0, changed 1, uniform 3
    std::int32_t Length() const noexcept { return used; }
    std::int32_t Capacity() const noexcept { return capacity; }
    const std::uint8_t* Data() const noexcept { return data; }
    // Appends every byte of another list (flags untouched); the atlas copies layers with it.
    void AppendList (const DrawList& other) noexcept { AppendList (other, other.Length()); }
    // Appends the first `count` bytes of another list (limited to its length) under the same
    // growth rule.
    void AppendList (const DrawList& other, std::int32_t count) noexcept;
    // Appends raw stream bytes (a stream built or read elsewhere) under the same growth rule;
    // flags untouched.
    void AppendBytes (const std::uint8_t* bytes, std::int32_t count) noexcept;
    // True when the list holds a Text command whose text equals `text`; meant for label lists
    // holding only cell headers, colours, gradients, rectangles, lines, ellipses and texts.
    // Stops with false at any record that would reach past the used length.
    bool FindText (const char* text) const noexcept;
    // 64-bit hash of the bytes: 0 when empty, else h = length, then h = h * 101 + byte.
    std::uint64_t Hash() const noexcept;

    // --- command writers (opcode in brackets) ---------------------------------------------
    void WriteCellHeader (int x, int y, int w, int h) noexcept;                     // [1] atlas only
    void SetColour (ColourRGBA colour) noexcept;                                    // [5]
    void SetGradient (const DrawGradient& gradient) noexcept;                       // [6] count limited to 1..3
    void FillRect (float x, float y, float w, float h, float thickness) noexcept;   // [11] 0: filled
    void Pixel (float x, float y) noexcept;                                         // [12] cell pixels
    void Line (float x1, float y1, float x2, float y2, float thickness) noexcept;   // [13]
    void Ellipse (float x, float y, float w, float h, float thickness) noexcept;    // [14] 0: filled
    // [15] Centred text in at most `lines` lines; font 0 module font, 1 default font,
    // 2 "[Logo]", 3 "Courier New", 4+ "<Sanf-Serif>". Tabs, line feeds and carriage returns are
    // dropped; a null text writes nothing.
    void Text (const char* text, float x, float y, float w, float h, int lines, int font) noexcept;
    void FrameRect (float x, float y, float w, float h, float corner, float thickness) noexcept; // [16]
    void SvgPath (const char* path, float x, float y, float w, float h) noexcept;   // [17] null writes nothing
    // [18] One dot per value; nothing for n < 2.
    void DotCurve (float x, float y, float w, float h, float dotSize, const float* values, int n) noexcept;
    void PieSegment (float x, float y, float w, float h, float from, float to, float inner) noexcept; // [19]
    void TextLeft (const char* text, float x, float y, float w, float h, int lines, int font) noexcept; // [20]
    void Glow (float x, float y, float w, float h, float size, int count) noexcept; // [22]
    void TextWithFont (const char* text, float x, float y, float w, float h, int lines,
                       const char* fontName) noexcept;                              // [29]
    // [30] colour first; count limited to 0..65535 and exactly that many points written;
    // stroked `thickness` pixels wide, filled when 0.
    void Polygon (const PointF* points, int count, float thickness, ColourRGBA colour) noexcept;
    void FilterCurve (float cutoff, float resonance, ColourRGBA colour) noexcept;   // [31] colour first
    void ValueArc (float x, float y, float radius, float position, float level) noexcept; // [32] grey first
    // [43] cols x rows pixels of four bytes, rows `stride` bytes apart in the source.
    void PixelImage (const std::uint8_t* pixels, int stride, int cols, int rows) noexcept;
    void Rotate (float angle, float cx, float cy) noexcept;                         // [70] saves state
    void ColourWheel (float hue, float saturation, float brightness) noexcept;      // [76]
    void KeyPattern (int first, int last, float low, float high) noexcept;          // [77]
    void Restore() noexcept;                                                        // [80]
    void BevelFrame (float x, float y, float w, float h, float corner, float depth, float from,
                     float to) noexcept;                                            // [116]
    void BevelFrameXY (float x, float y, float w, float h, float corner, float depthX, float depthY,
                       float from, float to) noexcept;                              // [116]
    void Grooves (float x, float y, float w, float h, float style, float level) noexcept; // [117]
    void Dome (float x, float y, float w, float h, float depth, float from, float to) noexcept; // [118]
    void ShadedPointer (float x, float y, float w, float h, float angle, float a, float b) noexcept; // [119]
    void Pointer (float x, float y, float w, float h, float angle, float grey) noexcept;    // [120] grey first
    void PointerAlt (float x, float y, float w, float h, float angle, float grey) noexcept; // [121] grey first
    // [122] mode 0 knob-sweep ramp, 4 the same with quarter-turn gaps, 1 flat 0.5 in a level
    // image, others a ramp over the whole turn.
    void LevelRing (float cx, float cy, float inner, float outer, int mode) noexcept;
    void LevelRect (float x, float y, float w, float h, float level) noexcept;      // [123] clipped to the cell
    void LevelDisc (float x, float y, float w, float h, float level) noexcept;      // [124] clipped to the cell
    void LevelBulge (float x, float y, float w, float h, float level) noexcept;     // [125]
    void LevelPanel (float x, float y, float w, float h, float level) noexcept;     // [126]

    // Colour-first variants.
    void FillRectColoured (float x, float y, float w, float h, float thickness, ColourRGBA colour) noexcept;
    void FrameRectColoured (float x, float y, float w, float h, float corner, float thickness,
                            ColourRGBA colour) noexcept;
    void EllipseColoured (float x, float y, float w, float h, float thickness, ColourRGBA colour) noexcept;
    void LineColoured (float x1, float y1, float x2, float y2, float thickness, ColourRGBA colour) noexcept;
    // Colour and a one-line text in font 0; nothing at all for a null text.
    void TextColoured (const char* text, float x, float y, float w, float h, ColourRGBA colour) noexcept;
    void TextFill (const char* text, ColourRGBA colour) noexcept;                   // whole cell
    void FillTriangle (float x1, float y1, float x2, float y2, float x3, float y3, ColourRGBA colour) noexcept;

    // --- playback ---------------------------------------------------------------------------
    // A stream of cells (a cell header, then that cell's commands) played into pixels through
    // the rasteriser; commands before the first header belong to no cell and are skipped. The
    // playback stops where a command would pass the end of the list.

    // Plays every cell into one large image: each header clears its rectangle to transparent
    // and clips the drawing to it; the graphics state saved by the previous cell's rotations is
    // restored first. [gl]
    void RenderAll (juce::Image& image, float inverseScale, FontCache& fonts) const;
    // Plays each cell into a new cleared image of its size (single-channel or ARGB), drawn with
    // origin (0, 0); the images and their cell rectangles are handed back in stream order. A
    // header whose cell has no area or does not lie inside the 4096 x 4096 atlas, or that would
    // take the cells' pixels past `maxPixels`, ends the playback. [gl]
    void RenderCells (std::vector<juce::Image>& images, std::vector<CellRect>& cells, bool singleChannel,
                      float inverseScale, FontCache& fonts, std::int64_t maxPixels = 4096 * 4096) const;

    // --- widgets ------------------------------------------------------------------------
    // Called on the relief layer with the colour and level layers of the same texture.
    // The knob value v 0..1 maps to 1.2 pi + 1.6 pi v radians clockwise from the top.
    void Knob (DrawList& colour, DrawList& level, float value, int steps, bool showValue,
               const ModuleStyle& style, const char* label, const char* valueText) noexcept;
    void KnobBody (DrawList& colour, DrawList& level, float value, bool showValue,
                   const ModuleStyle& style, bool noLabel) noexcept;
    void RangeKnob (DrawList& colour, DrawList& level, float start, float end, bool domed,
                    bool noLevelArc) noexcept;
    void LedButton (DrawList& colour, DrawList& level, bool lit, const ModuleStyle& style,
                    const char* text) noexcept;
    void RoundPanel (DrawList& colour, DrawList& level, bool raised, const ModuleStyle& style) noexcept;
    // Any symbol except space and '4' (those are push buttons): '#', '>', 'O', 'S' or a letter.
    void SymbolButton (DrawList& colour, DrawList& level, char symbol, bool pressed,
                       const ModuleStyle& style) noexcept;
    void PushButton (DrawList& colour, DrawList& level, bool pressed, bool marked,
                     const ModuleStyle& style, int ringMode) noexcept;
    void Switch (DrawList& colour, DrawList& level, bool on, const ModuleStyle& style) noexcept;
    void PlainPanel (DrawList& colour, DrawList& level) noexcept;

    // The point at radius r around (cx, cy) at the knob angle `angle` (radians clockwise from
    // the top), and the knob angle of a value 0..1.
    static PointF KnobPoint (float cx, float cy, float r, float angle) noexcept;
    static float KnobAngle (float value) noexcept;

private:
    void Opcode (int opcode) noexcept { WriteByte (opcode); }
    void Drew (bool keepsUniform) noexcept;
    void Floats (std::initializer_list<float> values) noexcept;
    void TextBytes (const char* text) noexcept; // filtered copy and a NUL
    void TextCommand (int opcode, const char* text, float x, float y, float w, float h, int lines,
                      int font) noexcept;
};
