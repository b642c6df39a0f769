#pragma once

#include <cstdint>
#include <string>

namespace juce
{
class Graphics;
class Image;
class String;
} // namespace juce

class FontCache;

// The fill a stream last set in the current cell, kept by the player from command to command:
// the colour of the last colour command (black before any), or no plain colour once a gradient
// took its place. Text on a level image (single-channel) writes this colour's level. [gl]
struct RasterPen
{
    std::uint32_t argb = 0xff000000u;
    bool plain = true;
};

// The interpreter of the draw-command stream (see DrawList for the format). On the GL thread the
// atlas plays the streams of changed textures into images: it walks a stream, handles the cell
// headers itself and hands every other command to ExecuteDrawCommand, which reads the command's
// arguments and draws it into the target image, through the framework's software graphics
// context on that image or, for the pixel effects, by writing the image's bytes itself.
//
// Streams are also written by module libraries and scripts, so nothing here trusts them: no
// command reads past the stream's length, a count asking for more bytes than remain ends the
// playback, pixel writes stay inside the cell and the image, and a command whose positions or
// sizes are not finite or lie hundreds of cell sizes away draws nothing (they could never be
// seen, and the framework's rasteriser works in 24.8 fixed point). Text and path data are taken
// as UTF-8 when well-formed, else byte by byte.

// Draws one command. `position` points just after the opcode byte and is advanced past the
// command's arguments; an opcode that carries no command (or a cell header, which the player
// handles) consumes nothing. Returns false, leaving `position` where it was, when the command's
// arguments, its NUL-ended texts or the bytes its counts name would pass `length`: the player
// stops playing the stream there. The cell rectangle is the cell's pixel rectangle in the target
// (origin 0, 0 when each cell has its own image); only the groove shading reads the inverse
// render scale. The pen, when given, follows the colour and gradient commands; without one, text
// on a level image is composited like any other shape. [gl]
bool ExecuteDrawCommand (int opcode, const std::uint8_t* stream, std::int32_t length, std::int32_t& position,
                         juce::Image& target, juce::Graphics& g, int cellX, int cellY, int cellW, int cellH,
                         float inverseScale, FontCache& fonts, RasterPen* pen = nullptr);

// Bytes of the command whose opcode byte is at `position`, opcode included: 1 for a byte that
// carries no command, 9 for a cell header. -1 when the command would pass `length` (counts that
// overflow included) or `position` is not inside the stream. [any]
std::int64_t DrawCommandSize (const std::uint8_t* stream, std::int32_t length, std::int32_t position) noexcept;

// Length of the longest start of the stream made of whole commands, stopping before the first
// cell header (only the atlas writes those). The atlas copies no more than this of a texture
// layer, so one broken layer cannot swallow the next cell's header or draw into other cells. [any]
std::int32_t WholeCommandsLength (const std::uint8_t* stream, std::int32_t length) noexcept;

// Splits a text for two-line layout at the space nearest to half its length (the first of equal
// candidates); a line feed before that ends the search and is the split point. True, with the
// text before and after the split point, when that point is after the first character. [any]
bool SplitTextInTwo (const juce::String& text, juce::String& first, juce::String& second);

// How a text command was laid out. Glyph pixels differ between font builds; this record is what
// tests check instead.
struct TextLayout
{
    enum class Fit
    {
        whole,          // fits at the size from the box height
        ninetyPercent,  // fits at 0.9 of it
        eightyPercent,  // fits at 0.8 of it
        halfLine,       // half size, one line
        halfNumberBelow, // half size, the trailing number under its label
        halfSplit,      // half size, split near the middle
        halfFirstSpace, // half size, split at the first space
        fitted          // the framework's fitted text in at most `lines` lines
    };

    int opcode = 0;
    std::string text;
    std::string fontName;   // as named by the command or its font index
    std::string typeface;   // the typeface the font resolved to
    int size = 0;           // floor(0.8 * box height + 0.5)
    float height = 0.0f;    // font height the text was drawn at
    int lines = 0;          // the command's line limit
    bool vertical = false;  // drawn rotated, reading upwards
    Fit fit = Fit::whole;
    std::string upper;      // the two lines of the half-size layouts
    std::string lower;
};

// Receives the layout of every text command drawn through a FontCache that holds it. [gl]
class TextLayoutObserver
{
public:
    virtual ~TextLayoutObserver() = default;
    virtual void TextLaidOut (const TextLayout& layout) = 0;
};
