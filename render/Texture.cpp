/*
 * Records the look of controls, panels, captions and icons as drawing commands in a texture's
 * three layers: colour, relief and level. Coordinates are fractions of the texture, with 0 to 1
 * spanning a side. A list keeps its current colour or gradient between commands, so SetColour or
 * SetGradient has to come before the shapes and text that use it, and later commands go on top of
 * earlier ones. Some composite methods clear the layers first, some return early when their text
 * is already recorded, and others simply append, leaving it to the caller to clear. The pixel size
 * and grid kept beside the layers serve FitsCell, which tells whether one grid cell of the texture
 * fits the atlas cell size.
 */
#include "render/Texture.h"

#include "render/ModuleStyle.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace texture_detail
{
// Process-wide serial counter. Textures are constructed on loader threads (the module host API's
// pools) and on the GL thread at once, so the counter is atomic; relaxed order is enough because
// the serial only has to be unique, it orders nothing else.
std::atomic<std::int32_t> nextSerial { 1 };

ColourRGBA Grey (float level) noexcept { return GreyColour (level); }

// Stand-in vector drawings of the built-in icons, in a 24-unit box.
constexpr const char* iconSettings =
    "M12 8a4 4 0 1 0 0 8a4 4 0 1 0 0-8z M10.5 1h3l.5 3 2 1 2.5-1.8 2.1 2.1L18.8 8l1 2 3 .5v3l-3 .5-1 2"
    " 1.8 2.5-2.1 2.1L16 18.8l-2 1-.5 3h-3l-.5-3-2-1-2.5 1.8-2.1-2.1L5.2 16l-1-2-3-.5v-3l3-.5 1-2L3.4"
    " 5.5l2.1-2.1L8 5.2l2-1z";
constexpr const char* iconFolder = "M2 5h7l2 2h11v13H2z M2 9h20";
constexpr const char* iconNote = "M9 3h12v4H11v11a3 3 0 1 1-2-2.8z M19 7v9a3 3 0 1 1-2-2.8V7z";
constexpr const char* iconDefault = "M12 2l10 10-10 10L2 12z";

const char* IconPath (int id) noexcept
{
    // An id without a drawing of its own gets the diamond, so the result is never null.
    switch (id)
    {
        case 50: return iconSettings;
        case 1: return iconFolder;
        case 20: return iconNote;
        default: return iconDefault;
    }
}
} // namespace texture_detail

SecretTexture::SecretTexture()
    : serial (texture_detail::nextSerial.fetch_add (1, std::memory_order_relaxed))
{
}

// Each side is set by itself: a value of 0 or less leaves that divisor as it was, so (4, 0)
// changes only the columns.
void SecretTexture::SetGrid (int newColumns, int newRows) noexcept
{
    // Divisors live in a byte; 256 must not wrap to 0 (FitsCell divides by them).
    if (newColumns > 0)
        columns = static_cast<std::uint8_t> (std::min (newColumns, 255));
    if (newRows > 0)
        rows = static_cast<std::uint8_t> (std::min (newRows, 255));
}

void SecretTexture::SetPixelSize (float w, float h) noexcept
{
    // Written as a negated test so that NaN is refused too; a plain w < 1 || h < 1 would let it
    // through to the rounding below. One bad side rejects both.
    if (! (w >= 1.0f && h >= 1.0f))
        return;
    // Textures of other modes take each new size. Here one side already set is enough to refuse,
    // so a half-filled size is not completed by this method; AdoptSize can do that.
    if (mode == plain && (pixelWidth != 0 || pixelHeight != 0))
        return; // a plain texture keeps the first size it was given
    // Sizes beyond the int range are not screen sizes; limit them before rounding.
    pixelWidth = static_cast<std::int32_t> (std::lround (std::min (w, 1.0e9f)));
    pixelHeight = static_cast<std::int32_t> (std::lround (std::min (h, 1.0e9f)));
}

void SecretTexture::Clear() noexcept
{
    // Only the commands go; the pixel size and the grid stay for the next drawing.
    for (auto& layer : layers)
        layer.Clear();
}

bool SecretTexture::IsEmpty() const noexcept
{
    return layers[0].Length() + layers[1].Length() + layers[2].Length() == 0;
}

// Appends to what is there. The colour frame is inset by 2% of the panel's own size, not of the
// texture: a panel at x 0.5 with w 0.2 gets a frame from 0.504 to 0.696.
void SecretTexture::InsetPanel (float x, float y, float w, float h) noexcept
{
    Relief().BevelFrameXY (x, y, w, h, 0.05f, 0.01f, 0.4f, 0.2f, 0.0f);
    Colour().SetColour (texture_detail::Grey (0.16f));
    Colour().FrameRect (x + 0.02f * w, y + 0.02f * h, 0.96f * w, 0.96f * h, 0.05f, 0.0f);
}

void SecretTexture::LabelDisc (const char* text, const ModuleStyle& style) noexcept
{
    using texture_detail::Grey;
    Clear();
    Colour().EllipseColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, Grey (0.15f));
    Colour().EllipseColoured (0.03f, 0.03f, 0.94f, 0.94f, 0.03f, Grey (style.captionGrey));
    Level().LevelDisc (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    Colour().SetColour (Grey (style.captionGrey));
    // The caption box is the middle half of the disc's height, 0.25 to 0.75, where the disc is
    // wide enough for text.
    Colour().Text (text, 0.0f, 0.25f, 1.0f, 0.5f, 1, 1);
}

void SecretTexture::TextButton (const char* text, bool selected, const ModuleStyle& style, int lines,
                                int font) noexcept
{
    using texture_detail::Grey;
    Clear();
    // A null and an empty text count alike as no caption and take the branch with the plain
    // relief.
    const bool withText = text != nullptr && *text != 0;
    // The corner shrinks as the button gets more lines: 0.1 for one, 0.05 for two. The lower limit
    // of 1 keeps a count of 0 from dividing by zero.
    const float corner = 0.1f / static_cast<float> (std::max (lines, 1));
    // Only a button that is neither selected nor captioned gets the lower grey. With a caption,
    // selection shows in the text colour instead.
    Colour().SetColour (Grey (style.backgroundGrey - (! selected && ! withText ? 0.04f : 0.0f)));
    Colour().FrameRect (0.0f, 0.0f, 1.0f, 1.0f, corner, 0.0f);
    if (withText)
    {
        Relief().BevelFrameXY (0.0f, 0.0f, 1.0f, 1.0f, corner, 0.2f, 0.1f, 0.0f, 0.2f);
        Level().LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
        // An unselected caption is dimmed by 0.3, so a caption grey of 0.9 becomes 0.6.
        Colour().SetColour (Grey (style.captionGrey - (selected ? 0.0f : 0.3f)));
        Colour().Text (text, 0.0f, 0.0f, 1.0f, 1.0f, lines, font);
    }
    else
    {
        Relief().BevelFrameXY (0.0f, 0.0f, 1.0f, 1.0f, corner, 0.2f, 0.2f, 0.1f, 0.0f);
        Level().LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
    }
}

// Lays a body in the background grey over the whole box, then adds either a thin black outline or
// a raised lighter bar. It appends, so several bars can share one texture.
void SecretTexture::FieldBar (float x, float y, float w, float h, const ModuleStyle& style) noexcept
{
    using texture_detail::Grey;
    Colour().SetColour (Grey (style.backgroundGrey));
    Colour().FrameRect (x, y, w, h, 0.05f, 0.0f);
    if (style.flat != 0)
    {
        Colour().SetColour (Grey (0.0f));
        // The outline is inset by 1% on each side, and the level rectangle below uses the same
        // box, so the two have to be changed together.
        Colour().FrameRect (x + 0.01f * w, y + 0.01f * h, 0.98f * w, 0.98f * h, 0.05f, 0.01f);
        Level().LevelRect (x + 0.01f * w, y + 0.01f * h, 0.98f * w, 0.98f * h, 0.5f);
    }
    else
    {
        // Colour, level and relief share this box, from 5% to 95% of the height, which leaves
        // strips of the background grey above and below the bar.
        Level().LevelRect (x, y + 0.05f * h, w, 0.9f * h, 0.5f);
        Colour().SetColour (Grey (style.backgroundGrey + 0.2f));
        Colour().FrameRect (x, y + 0.05f * h, w, 0.9f * h, 0.05f, 0.0f);
        Relief().LevelBulge (x, y + 0.05f * h, w, 0.9f * h, 0.15f);
    }
}

void SecretTexture::PanelBackground (const ModuleStyle& style, bool highlighted) noexcept
{
    Clear();
    float grey = style.backgroundGrey;
    // The highlight goes opposite ways: a background of 0.5 becomes 0.475 in the flat style and
    // 0.55 in the other.
    if (highlighted)
        grey += style.flat != 0 ? -0.025f : 0.05f;
    Colour().SetColour (texture_detail::Grey (grey));
    Colour().FrameRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    Level().LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
}

void SecretTexture::LabelButton (const char* text, float grey, int lines, const ModuleStyle& style,
                                 bool pressed, float shift) noexcept
{
    using texture_detail::Grey;
    // The text alone decides whether the button is drawn again. A different grey, pressed state or
    // shift with the same text changes nothing until the layers have been cleared.
    if (Colour().FindText (text))
        return;
    Clear();
    if (style.flat == 0)
        Relief().BevelFrame (0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.3f, 0.0f, 0.35f);
    if (pressed)
    {
        Colour().FrameRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f, Grey (0.5f));
        Level().LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.02f);
    }
    else
    {
        Colour().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, Grey (grey));
    }
    Colour().SetColour (Grey (1.0f));
    // The shift narrows the text box about a fixed centre instead of moving it: top and half
    // height add up to 0.52 for any shift. With 0.2 the box runs from 0.12 to 0.92.
    Colour().Text (text, 0.05f, 0.5f * shift + 0.02f, 0.9f, 1.0f - shift, lines, 0);
    // FitsCell reads this field of the colour layer as bits that waive its size tests; 0 waives
    // none, so both width and height count.
    Colour().uniform = 0;
}

// Draws the label into the left third of the texture, which is why the widths are multiples of
// 0.33. The text box, for instance, is LabelButton's 0.05 and 0.9 scaled to 0.0165 and 0.297.
void SecretTexture::TabLabel (const char* text, float grey, int lines, const ModuleStyle& style,
                              bool selected, bool highlighted, bool lit, float shift) noexcept
{
    using texture_detail::Grey;
    // As in LabelButton, the same text keeps the old drawing, so a tab that becomes selected, lit
    // or highlighted has to be cleared before this call.
    if (Colour().FindText (text))
        return;
    Clear();
    // Two lines give 0.05; the bevel at the end then gets 0.1 and 0.15, so its shape follows the
    // line count as well.
    const float corner = 0.1f / static_cast<float> (lines);
    ColourRGBA textColour;
    if (selected)
    {
        Colour().FrameRectColoured (0.0f, 0.0f, 0.33f, 1.0f, 0.0f, 0.0f, Grey (grey));
        if (lit)
        {
            // A lit tab sets the low level over the whole third; otherwise only a rounded box
            // inset within it gets that level.
            Level().FrameRectColoured (0.0f, 0.0f, 0.33f, 1.0f, 0.0f, 0.0f, Grey (0.1f));
        }
        else
        {
            Level().SetColour (Grey (0.1f));
            Level().FrameRect (0.0066f, 0.1f, 0.3168f, 0.8f, 0.2f, 0.0f);
        }
        if (highlighted)
        {
            // Uses the same inset box as the unlit case and has to follow it, so that the white
            // lands on top of the low level.
            Level().SetColour (ColourFromARGB (0xFFFFFFFF));
            Level().FrameRect (0.0066f, 0.1f, 0.3168f, 0.8f, 0.2f, 0.0f);
        }
        textColour = ColourFromARGB (lit ? 0xFF808080 : 0xFF303030);
    }
    else
    {
        // The highlighted and lit flags have no effect on this branch; an unselected tab looks the
        // same with either.
        Colour().FillRectColoured (0.0f, 0.0f, 0.33f, 1.0f, 0.0f, Grey (grey));
        textColour = Grey (0.9f);
    }
    Colour().SetColour (textColour);
    Colour().Text (text, 0.0165f, 0.5f * shift + 0.02f, 0.297f, 1.0f - shift, lines, 0);
    if (style.flat != 0)
        Colour().FrameRectColoured (0.02f, 0.02f, 0.29f, 0.96f, corner, 0.04f, Grey (0.5f));
    else
        Relief().BevelFrame (0.0f, 0.0f, 0.33f, 1.0f, 2.0f * corner, 3.0f * corner, 0.0f, 0.5f);
    Colour().uniform = 0;
}

void SecretTexture::LabelPanel (const char* text) noexcept
{
    if (Colour().FindText (text))
        return;
    // Clears two layers instead of calling Clear, so level commands recorded earlier survive a
    // change of text.
    Colour().Clear();
    Relief().Clear();
    Colour().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (0xFF606060));
    Colour().TextColoured (text, 0.0f, 0.0f, 1.0f, 1.0f, ColourFromARGB (0xFF222222));
}

// Stacks a dark frame, an upper and a lower gradient and then the caption, without clearing first.
// The order matters, since each step covers part of the one before.
void SecretTexture::TitleBar (const char* text) noexcept
{
    using texture_detail::Grey;
    Level().LevelRect (0.01f, 0.01f, 0.98f, 0.98f, 0.5f);
    Colour().SetColour (Grey (0.1f));
    Colour().FrameRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);

    DrawGradient upper;
    upper.count = 3;
    // The gradient runs straight down, its x being equal at both ends. It ends at y 0.5 in grey
    // 93, where the lower one starts in the same grey, so no step shows in the middle.
    upper.x1 = 0.5f, upper.y1 = 0.0f, upper.x2 = 0.5f, upper.y2 = 0.5f;
    upper.colours[0] = { 170, 170, 170, 255 };
    upper.colours[1] = { 112, 112, 112, 255 };
    upper.colours[2] = { 93, 93, 93, 255 };
    upper.positions[0] = 0, upper.positions[1] = 10, upper.positions[2] = 100;
    Colour().SetGradient (upper);
    Colour().FrameRect (0.01f, 0.01f, 0.98f, 0.52f, 0.1f, 0.0f);

    DrawGradient lower;
    lower.count = 3;
    lower.x1 = 0.5f, lower.y1 = 0.5f, lower.x2 = 0.5f, lower.y2 = 1.0f;
    lower.colours[0] = { 93, 93, 93, 255 };
    lower.colours[1] = { 86, 86, 86, 255 };
    lower.colours[2] = { 56, 56, 56, 255 };
    lower.positions[0] = 0, lower.positions[1] = 90, lower.positions[2] = 100;
    Colour().SetGradient (lower);
    // Starts at 0.5 while the upper part reaches 0.53, so the overlap leaves no gap. It ends at
    // 0.98, and the dark frame shows below it.
    Colour().FrameRect (0.01f, 0.5f, 0.98f, 0.48f, 0.1f, 0.0f);

    if (text != nullptr)
    {
        // The last paint set was a gradient, so a plain colour has to be set again before the
        // caption.
        Colour().SetColour (Grey (0.05f));
        Colour().Text (text, 0.05f, 0.0f, 0.9f, 1.0f, 1, 1);
    }
}

void SecretTexture::LedButton (bool lit, const ModuleStyle& style, const char* text) noexcept
{
    // One call serves all three layers: the relief list is the object called, and the colour and
    // level lists are passed in. RangeKnob, Knob, RoundPanel, SymbolButton, Switch and PlainPanel
    // work the same way.
    Relief().LedButton (Colour(), Level(), lit, style, text);
}

void SecretTexture::RangeKnob (float start, float end, bool domed, bool noLevelArc) noexcept
{
    Relief().RangeKnob (Colour(), Level(), start, end, domed, noLevelArc);
}

void SecretTexture::LevelStrip (float position, bool withTextB, const ModuleStyle& style, const char* textA,
                                const char* textB, bool marker) noexcept
{
    using texture_detail::Grey;
    // The level part below is a staircase of 30 equal cells falling from left to right, from 1 in
    // the first to 1/30 in the last.
    Colour().SetColour (Grey (0.1f));
    Colour().FrameRect (0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.0f);
    Colour().SetColour (Grey (style.captionGrey));
    Colour().Text (withTextB ? textB : textA, 0.0f, 0.1f, 1.0f, 0.8f, 1, 1);
    for (int i = 0; i < 30; ++i)
        Level().LevelRect (static_cast<float> (i) / 30.0f, 0.0f, 1.0f / 30.0f, 1.0f, 1.0f - static_cast<float> (i) / 30.0f);
    // The marker is centred on the position: 0.5 gives a bar from 0.49 to 0.51. It comes after the
    // caption, so it lies over it. Corner 0 makes DrawRect take its FillRect path.
    if (marker)
        DrawRect ({ position - 0.01f, 0.0f, 0.02f, 1.0f }, 0.0f, 1.0f, 1.0f);
}

void SecretTexture::MeterBar (bool reversed, const ModuleStyle& style, const char* text) noexcept
{
    using texture_detail::Grey;
    Colour().SetColour (Grey (style.backgroundGrey - 0.1f));
    Colour().FrameRect (0.0f, 0.02f, 1.0f, 0.96f, 0.0f, 0.0f);
    Colour().SetColour (Grey (style.captionGrey)); // replaced at once by the gradient

    // Horizontal gradient from k to a third of k (reversed: the other way), k the body grey
    // lifted by 0.2; colour channels scaled and rounded, alpha kept.
    const ColourRGBA k = Grey (style.backgroundGrey + 0.2f);
    auto scaled = [k] (float factor) {
        const auto channel = [factor] (std::uint8_t c) {
            return static_cast<std::uint8_t> (std::lround (static_cast<float> (c) * factor));
        };
        return ColourRGBA { channel (k.r), channel (k.g), channel (k.b), k.a };
    };
    DrawGradient gradient;
    gradient.count = 3;
    gradient.x1 = 0.0f, gradient.y1 = 0.5f, gradient.x2 = 1.0f, gradient.y2 = 0.5f;
    // The middle stop is mirrored along with the colours. For a body channel of 180 the stops are
    // 180, 100, 60 at 0, 40, 100, and reversed 60, 100, 180 at 0, 60, 100.
    gradient.positions[0] = 0, gradient.positions[1] = reversed ? 60 : 40, gradient.positions[2] = 100;
    gradient.colours[0] = reversed ? scaled (1.0f / 3.0f) : k;
    gradient.colours[1] = scaled (5.0f / 9.0f);
    gradient.colours[2] = reversed ? k : scaled (1.0f / 3.0f);
    Colour().SetGradient (gradient);
    Colour().FrameRect (0.0f, 0.1f, 1.0f, 0.8f, 0.1f, 0.0f);

    if (reversed)
    {
        // Each cell is 1/15 wide but the step is 1/30, so a cell covers half of the one before and
        // no gaps appear. Levels climb from about 0.53 at i = 2 to about 0.98 at i = 29.
        for (int i = 2; i <= 29; ++i)
            Level().LevelRect (static_cast<float> (i) / 30.0f - 1.0f / 60.0f, 0.05f, 1.0f / 15.0f, 0.86f,
                               static_cast<float> (i) / 60.0f + 0.5f);
        // The bright end gets a cap at full level, recorded last so that it overrides the cells
        // beneath it.
        Level().LevelRect (0.92f, 0.05f, 0.08f, 0.86f, 1.0f);
    }
    else
    {
        // The mirror of the loop above: levels fall from 1 at i = 0 to 0.55 at i = 27, and the cap
        // sits at the left end.
        for (int i = 0; i <= 27; ++i)
            Level().LevelRect (static_cast<float> (i) / 30.0f - 1.0f / 60.0f, 0.05f, 1.0f / 15.0f, 0.86f,
                               1.0f - static_cast<float> (i) / 60.0f);
        Level().LevelRect (0.0f, 0.05f, 0.08f, 0.86f, 1.0f);
    }

    Relief().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, Grey (0.1f));
    // The second fill covers all but the outer 4% at top and bottom, so the 0.1 from the first
    // remains only in those two strips.
    Relief().FillRectColoured (0.0f, 0.04f, 1.0f, 0.92f, 0.0f, Grey (0.0f));
    if (text != nullptr)
    {
        Colour().SetColour (Grey (style.backgroundGrey));
        Colour().Text (text, 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
    }
}

void SecretTexture::Knob (float value, bool showValue, const ModuleStyle& style, const char* label,
                          const char* valueText, int steps) noexcept
{
    Relief().Knob (Colour(), Level(), value, steps, showValue, style, label, valueText);
}

void SecretTexture::RoundPanel (bool raised, const ModuleStyle& style) noexcept
{
    Relief().RoundPanel (Colour(), Level(), raised, style);
}

void SecretTexture::SymbolButton (char symbol, bool pressed, bool marked, const ModuleStyle& style) noexcept
{
    // A space and '4' are push buttons, handed on as 0 and 4. The marked flag reaches only these;
    // for other symbols it is dropped.
    if (symbol == ' ' || symbol == '4')
        Relief().PushButton (Colour(), Level(), pressed, marked, style, symbol == '4' ? 4 : 0);
    else
        Relief().SymbolButton (Colour(), Level(), symbol, pressed, style);
}

void SecretTexture::Switch (bool on, const ModuleStyle& style) noexcept
{
    Relief().Switch (Colour(), Level(), on, style);
}

void SecretTexture::PlainPanel() noexcept
{
    Relief().PlainPanel (Colour(), Level());
}

void SecretTexture::SvgPath (const char* path, float x, float y, float w, float h) noexcept
{
    Colour().SvgPath (path, x, y, w, h);
}

void SecretTexture::Icon (int id, float x, float y, float w, float h, float grey) noexcept
{
    Colour().SetColour (texture_detail::Grey (grey));
    Colour().SvgPath (texture_detail::IconPath (id), x, y, w, h);
}

void SecretTexture::TriangleButton (float x, float y, float w, float h, float spread, float apex,
                                    bool plainLook) noexcept
{
    using texture_detail::Grey;
    if (plainLook)
        Colour().FrameRectColoured (x, y + 0.02f * h, w, h, 0.05f, 0.0f, Grey (0.55f));
    else
        Relief().BevelFrameXY (x, y + 0.02f * h, w, h, 0.05f, 0.9f, 0.9f, 1.0f, 0.0f);
    // The first point is repeated at the end to close the outline. In a unit box, spread 0.2 and
    // apex 0.3 put the tip at (0.5, 0.3) and the base at y 0.7 from x 0.2 to 0.8. An apex above
    // 0.5 turns the triangle upside down.
    const PointF points[4] = { { x + w / 2.0f, y + apex * h },
                               { x + (1.0f - spread) * w, y + (1.0f - apex) * h },
                               { x + spread * w, y + (1.0f - apex) * h },
                               { x + w / 2.0f, y + apex * h } };
    Colour().Polygon (points, 4, 0.0f, Grey (0.25f));
}

void SecretTexture::TextBox (const char* text) noexcept
{
    using texture_detail::Grey;
    Colour().SetColour (Grey (0.35f));
    Colour().FrameRect (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f);
    Colour().SetColour (Grey (0.1f));
    Colour().Text (text, 0.0f, 0.0f, 1.0f, 1.0f, 2, 1);
}

void SecretTexture::ColourWheel (float hue, float saturation, float brightness) noexcept
{
    // Cleared on each call, so a change of hue, saturation or brightness replaces the wheel
    // instead of piling up another.
    Clear();
    Colour().ColourWheel (hue, saturation, brightness);
}

void SecretTexture::DrawRect (const Rect& rect, float corner, float thickness, float grey) noexcept
{
    Colour().SetColour (texture_detail::Grey (grey));
    // A corner of 0 or less selects the square shape; the thickness is passed on either way. The
    // grey set above stays the colour layer's current colour afterwards.
    if (corner > 0.0f)
        Colour().FrameRect (rect.x, rect.y, rect.w, rect.h, corner, thickness);
    else
        Colour().FillRect (rect.x, rect.y, rect.w, rect.h, thickness);
}

void SecretTexture::LevelRect (const Rect& rect, float level) noexcept
{
    Level().LevelRect (rect.x, rect.y, rect.w, rect.h, level);
}

void SecretTexture::DrawEllipse (const Rect& rect, float thickness, float grey, bool alsoLevel) noexcept
{
    Colour().SetColour (texture_detail::Grey (grey));
    Colour().Ellipse (rect.x, rect.y, rect.w, rect.h, thickness);
    if (alsoLevel)
    {
        // The level copy has the same shape but always grey 1; the grey argument affects the
        // colour layer only.
        Level().SetColour (texture_detail::Grey (1.0f));
        Level().Ellipse (rect.x, rect.y, rect.w, rect.h, thickness);
    }
}

void SecretTexture::TextWithFont (const char* text, const Rect& rect, float grey, int lines,
                                  const char* fontName) noexcept
{
    Colour().SetColour (texture_detail::Grey (grey));
    Colour().TextWithFont (text, rect.x, rect.y, rect.w, rect.h, lines, fontName);
}

void SecretTexture::Text (const char* text, const Rect& rect, float grey, int lines, int font) noexcept
{
    Colour().SetColour (texture_detail::Grey (grey));
    Colour().Text (text, rect.x, rect.y, rect.w, rect.h, lines, font);
}

void SecretTexture::TextString (const std::string& text, const Rect& rect, float grey, int lines, int font) noexcept
{
    // The length is lost here, so text after an embedded zero character is not drawn.
    Text (text.c_str(), rect, grey, lines, font);
}

void SecretTexture::TextLeft (const char* text, const Rect& rect, float grey, int lines, int font) noexcept
{
    Colour().SetColour (texture_detail::Grey (grey));
    Colour().TextLeft (text, rect.x, rect.y, rect.w, rect.h, lines, font);
}

void SecretTexture::LevelText (const char* text, const Rect& rect, float grey, int lines, int font) noexcept
{
    Level().SetColour (texture_detail::Grey (grey));
    Level().Text (text, rect.x, rect.y, rect.w, rect.h, lines, font);
}

void SecretTexture::DrawLine (float x1, float y1, float x2, float y2, float thickness, float grey) noexcept
{
    Colour().SetColour (texture_detail::Grey (grey));
    Colour().Line (x1, y1, x2, y2, thickness);
}

void SecretTexture::DrawPolygon (const PointF* points, int count, float thickness, float grey) noexcept
{
    // The colour goes along with the call, unlike in DrawLine and DrawRect, which set it first.
    Colour().Polygon (points, count, thickness, texture_detail::Grey (grey));
}

void SecretTexture::BevelFrameXY (const Rect& rect, float corner, float depthX, float depthY, float from,
                                  float to) noexcept
{
    Relief().BevelFrameXY (rect.x, rect.y, rect.w, rect.h, corner, depthX, depthY, from, to);
}

void SecretTexture::Grooves (const Rect& rect, float style, float level) noexcept
{
    Relief().Grooves (rect.x, rect.y, rect.w, rect.h, style, level);
}

void SecretTexture::AdoptSize (const Texture& other) noexcept
{
    // A texture of another type has no size to give, and this one is then left unchanged.
    const auto* source = dynamic_cast<const SecretTexture*> (&other);
    if (source == nullptr)
        return;
    // Each side is filled only while it is 0: a 0 x 40 texture adopting from 100 x 50 becomes 100
    // x 40. The fields are written directly, so the rules of SetPixelSize do not apply.
    if (pixelWidth == 0)
        pixelWidth = source->pixelWidth;
    if (pixelHeight == 0)
        pixelHeight = source->pixelHeight;
}

bool SecretTexture::FitsCell() const noexcept
{
    // Bit 1 waives the width test and bit 2 the height test, so 3 fits whatever the size.
    const std::int32_t u = layers[0].uniform;
    if (u == 3)
        return true;
    // Whole-number division drops the remainder: 1000 pixels in 3 rows count as 333 and fit a cell
    // of 333. SetGrid never stores 0, which this division relies on.
    if ((u & 2) == 0 && pixelHeight / rows > cellHeight)
        return false;
    // A cell that is too wide still fits when bit 1 is set: 600 pixels in 4 columns are 150, over
    // a cell width of 128, yet a uniform of 1 gives true.
    if (pixelWidth / columns > cellWidth)
        return (u & 1) != 0;
    return true;
}

DrawList& SecretTexture::GetLayer (int index) noexcept
{
    // An index other than 1 or 2, even a negative one, gives layer 0, so the array is never read
    // out of range.
    return layers[index == 2 ? 2 : (index == 1 ? 1 : 0)];
}

const DrawList& SecretTexture::GetLayer (int index) const noexcept
{
    return layers[index == 2 ? 2 : (index == 1 ? 1 : 0)];
}
