// The fixed command recipes of the panel controls. Each control writes into the three layers of
// a lit texture: the relief layer (this list: height for the lit renderer's shading), the colour
// layer (brightness and coverage) and the level layer (levels the renderer compares with the
// sprite's threshold, so a knob's value ring shows any value without being redrawn).

#include "render/DrawList.h"
#include "render/ModuleStyle.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace draw_widgets_detail
{
// Added to a start angle to reach the same direction one turn later, so that an arc from there to
// an end angle covers the part outside a range.
constexpr float twoPi = 6.2831855f;
// The knob sweep leaves a 0.4 pi gap at the bottom, between these two angles.
constexpr float gapEnd = 10.053097f;
// These are the two ends of the sweep as KnobAngle gives them, with value 0 moved on by a full
// turn: gapStart is 2.8 pi (value 1) and gapEnd is 1.2 pi + 2 pi = 3.2 pi. A segment between them
// therefore covers just the gap. Change them together with KnobAngle.
constexpr float gapStart = 8.7964592f;

ColourRGBA Grey (float level) noexcept { return GreyColour (level); }

// An empty string counts as no text, so a control with an empty label keeps its full-size layout.
// The null test has to come first because the second test reads the string.
bool HasText (const char* text) noexcept { return text != nullptr && *text != 0; }
} // namespace draw_widgets_detail

float DrawList::KnobAngle (float value) noexcept
{
    // Value 0 gives 1.2 pi (216 degrees, lower left), 0.5 gives 2 pi (the top) and 1 gives 2.8 pi
    // (504 degrees, the same direction as 144, lower right). The value is not clamped, so one
    // outside 0..1 lands in the gap or beyond it.
    return 3.7699113f + 5.0265484f * value;
}

PointF DrawList::KnobPoint (float cx, float cy, float r, float angle) noexcept
{
    // cos and sin count from the positive x axis, so a quarter turn is taken off to make angle 0
    // the top. With y growing downwards, larger angles run clockwise: angle 0 gives (cx, cy - r).
    const float a = angle - 1.5707964f;
    return { cx + r * std::cos (a), cy + r * std::sin (a) };
}

// Draws the body through KnobBody, then the caption and the value text on the colour layer. Like
// the other controls it only appends and never calls Clear, so lists that still hold an older
// drawing have to be cleared by the caller first.
void DrawList::Knob (DrawList& colour, DrawList& level, float value, int steps, bool showValue,
                     const ModuleStyle& style, const char* label, const char* valueText) noexcept
{
    using draw_widgets_detail::Grey;
    const bool flat = style.flat != 0;
    const bool withLabel = draw_widgets_detail::HasText (label);
    // s and t repeat the scale and top offset that KnobBody works out for the same label and
    // style, and must stay equal to them or the value text leaves the middle of the knob.
    const float s = withLabel ? (flat ? 0.6f : 0.8f) : 1.0f;
    const float t = withLabel && flat ? 0.1f : 0.0f;

    // A stepped knob points at its nearest step; the percentage shows the value itself.
    const long stepCount = std::labs (static_cast<long> (steps));
    float bodyValue = value;
    // The sign of `steps` is ignored. Counts of 0 and 1 mean a continuous knob, which also keeps
    // the division below away from zero. With 5 steps there are 4 divisions, so 0.3 becomes
    // round(1.2) / 4 = 0.25.
    if (stepCount >= 2)
    {
        const auto divisions = static_cast<float> (stepCount - 1);
        bodyValue = std::round (divisions * value) / divisions;
    }
    // The body comes before the texts because it fills the whole colour cell with the background,
    // which would cover them.
    KnobBody (colour, level, bodyValue, showValue, style, ! withLabel);

    if (label != nullptr)
    {
        colour.SetColour (Grey (style.captionGrey));
        colour.Text (label, 0.0f, flat ? 0.65f : 0.75f, 1.0f, 0.25f, 1, style.knobFont);
    }

    if (showValue)
    {
        colour.SetColour (Grey (style.foregroundGrey));
        if (valueText != nullptr)
        {
            // The text box is centred on the knob. For a flat knob with a label, s = 0.6 and t =
            // 0.1 give a box from 0.25 to 0.55, whose middle 0.4 is the centre KnobBody uses.
            colour.Text (valueText, 0.1f, 0.25f * s + t, 0.8f, 0.5f * s, 2, style.knobFont);
        }
        else
        {
            // 24 bytes hold the longest 64-bit long, 20 characters with its sign, and the NUL.
            char digits[24];
            std::snprintf (digits, sizeof digits, "%ld", std::lround (value * 100.0f));
            colour.Text (digits, 0.1f, 0.25f * s + t, 0.8f, 0.5f * s, 1, style.knobFont);
        }
    }
}

// The value moves only the pointer. The level ring is the same for every value, since the
// renderer's threshold decides how much of it shows.
void DrawList::KnobBody (DrawList& colour, DrawList& level, float value, bool showValue,
                         const ModuleStyle& style, bool noLabel) noexcept
{
    using draw_widgets_detail::Grey;
    const bool flat = style.flat != 0;
    const float s = noLabel ? 1.0f : (flat ? 0.6f : 0.8f);
    // A knob with a label shrinks and moves so that its centre stays at x = 0.5 (0.2 + 0.6 / 2 or
    // 0.1 + 0.8 / 2), which the pointer code below relies on. The vertical centre goes from 0.5 to
    // 0.4 in both styles.
    const float x0 = noLabel ? 0.0f : (flat ? 0.2f : 0.1f);
    const float y0 = ! noLabel && flat ? 0.1f : 0.0f;

    if (! flat)
    {
        BevelFrame (x0, 0.0f, s, s, 0.5f, 0.4f, 0.01f, 0.97f);
        BevelFrame (x0 + 0.18f * s, 0.19f * s, 0.64f * s, 0.64f * s, 0.5f, -0.4f, 0.6f, 1.0f);
    }

    colour.SetColour (Grey (style.backgroundGrey));
    colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

    if (! flat)
    {
        colour.SetColour (Grey (style.backgroundGrey));
        colour.Ellipse (x0, y0, s, s, 0.0f);
        // This black disc has radius 0.38 s, and the background disc of radius 0.3 s drawn further
        // down covers its middle. What remains is a dark track just inside the level ring, which
        // starts at 0.4 s.
        colour.SetColour (Grey (0.0f));
        colour.Ellipse (x0 + 0.12f * s, y0 + 0.12f * s, 0.76f * s, 0.76f * s, 0.0f);
    }

    // Sets the whole level cell to 0 before the ring is drawn; after the ring it would wipe it
    // out.
    level.LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    level.LevelRing (x0 + s / 2.0f, y0 + s / 2.0f, (flat ? 0.35f : 0.4f) * s, (flat ? 0.44f : 0.49f) * s, 0);

    if (! flat)
    {
        colour.SetColour (Grey (style.backgroundGrey));
        colour.Ellipse (x0 + 0.2f * s, y0 + 0.2f * s, 0.6f * s, 0.6f * s, 0.0f);
    }
    else
    {
        colour.SetColour (Grey (style.knobGrey));
        colour.Ellipse (x0 + 0.1f * s, y0 + 0.1f * s, 0.8f * s, 0.8f * s, 0.05f * s);
        colour.SetColour (Grey (style.backgroundGrey + 1.0f));
        colour.PieSegment (x0 + 0.06f * s, y0 + 0.06f * s, 0.88f * s, 0.88f * s, draw_widgets_detail::gapEnd,
                           draw_widgets_detail::gapStart, 0.8f);
    }

    const float angle = KnobAngle (value);
    const float cy = y0 + s / 2.0f;
    if (! flat)
    {
        // The pointer crosses the dark track from radius 0.4 s to 0.32 s. Its thickness is not
        // scaled with s, so a smaller labelled knob keeps the same line width.
        const PointF a = KnobPoint (0.5f, cy, 0.4f * s, angle);
        const PointF b = KnobPoint (0.5f, cy, 0.32f * s, angle);
        colour.SetColour (Grey (style.captionGrey));
        colour.Line (a.x, a.y, b.x, b.y, 0.05f);
    }
    else if (showValue)
    {
        const PointF a = KnobPoint (0.5f, cy, 0.525f * s, angle);
        const PointF b = KnobPoint (0.5f, cy, 0.375f * s, angle);
        colour.SetColour (Grey (style.knobGrey));
        colour.Line (a.x, a.y, b.x, b.y, 0.04f);
    }
}

// Shows a range between two knob values instead of one pointer. With `noLevelArc` the ticks are
// all that goes to the level layer.
void DrawList::RangeKnob (DrawList& colour, DrawList& level, float start, float end, bool domed,
                          bool noLevelArc) noexcept
{
    using draw_widgets_detail::Grey;
    const float startAngle = KnobAngle (start);
    const float endAngle = KnobAngle (end);

    BevelFrame (0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.3f, 0.0f, 1.0f);
    if (domed)
        Dome (0.15f, 0.15f, 0.7f, 0.7f, 0.2f, 0.0f, 1.0f);
    else
        BevelFrame (0.15f, 0.15f, 0.7f, 0.7f, 0.5f, 0.2f, 0.0f, 1.0f);
    Grooves (0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.85f);
    BevelFrame (0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 1.0f, 0.0f);

    colour.SetColour (ColourFromARGB (0xFF808080));
    colour.Ellipse (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

    if (! noLevelArc)
    {
        level.SetColour (ColourFromARGB (0xFFFFFFFF));
        // Starting one turn after `start` and going to `end` covers the part outside the range.
        // For 0.25 to 0.75 the angles are 3.6 pi and 2.4 pi, so 1.2 pi is covered and the range
        // itself takes the other 0.8 pi.
        level.PieSegment (0.0f, 0.0f, 1.0f, 1.0f, startAngle + draw_widgets_detail::twoPi, endAngle, 0.75f);
    }

    colour.SetColour (Grey (0.33f));
    colour.PieSegment (0.0f, 0.0f, 1.0f, 1.0f, startAngle + draw_widgets_detail::twoPi, endAngle, 0.75f);
    colour.SetColour (Grey (0.5f));
    // The same ring without the added turn is the range itself, in a lighter grey than the rest.
    colour.PieSegment (0.0f, 0.0f, 1.0f, 1.0f, startAngle, endAngle, 0.75f);

    // 42 ticks over the range, their level colour fading in green from the start.
    for (int i = 0; i < 42; ++i)
    {
        // Dividing by 41 puts tick 0 exactly on the start and tick 41 exactly on the end.
        // 5.0265484 is the sweep factor of KnobAngle and has to match it. Over the full range the
        // ticks are about 7 degrees apart.
        const float angle = startAngle + static_cast<float> (i) * (end - start) * 5.0265484f / 41.0f;
        // Green runs from 255 at tick 0 through 131 at tick 20 to 0 at tick 41, while red stays at
        // 128.
        const long green = std::min (std::lround ((1.0f - static_cast<float> (i) / 41.0f) * 255.0f), 255L);
        level.SetColour ({ 128, static_cast<std::uint8_t> (green), 0, 255 });
        const PointF a = KnobPoint (0.5f, 0.5f, 0.39f, angle);
        const PointF b = KnobPoint (0.5f, 0.5f, 0.505f, angle);
        level.Line (a.x, a.y, b.x, b.y, 0.06385351f);
    }

    colour.SetColour (Grey (0.25f));
    colour.Ellipse (0.4f, 0.4f, 0.2f, 0.2f, 0.0f);
}

// `lit` only adds a full-level disc to the level layer; the colour and relief commands are the
// same either way.
void DrawList::LedButton (DrawList& colour, DrawList& level, bool lit, const ModuleStyle& style,
                          const char* text) noexcept
{
    using draw_widgets_detail::Grey;
    const bool flat = style.flat != 0;
    const bool withText = draw_widgets_detail::HasText (text);

    colour.SetColour (Grey (style.backgroundGrey));
    colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

    if (! flat)
    {
        // Disc geometry: outer disc, grooved face, centre and the lit spot.
        const float outer = withText ? 0.3f : 0.15f, outerSize = withText ? 0.4f : 0.7f;
        // Each offset plus half its size is 0.5, so all the discs share the cell's centre, for
        // example 0.34 + 0.16 and 0.2 + 0.3. Change an offset and its size together.
        const float face = withText ? 0.34f : 0.2f, faceSize = withText ? 0.32f : 0.6f;
        const float groove = withText ? 0.356f : 0.2f, grooveSize = withText ? 0.288f : 0.6f;
        const float centre = withText ? 0.42f : 0.35f, centreSize = withText ? 0.16f : 0.3f;
        const float spot = withText ? 0.436f : 0.37f, spotSize = withText ? 0.128f : 0.26f;
        if (withText)
            level.LevelRing (0.5f, 0.5f, 0.2112f, 0.288f, 0);
        else
            level.LevelRing (0.5f, 0.5f, 0.36f, 0.48f, 0);
        SetColour (Grey (0.2f));
        Ellipse (outer, outer, outerSize, outerSize, 0.0f);
        Grooves (groove, groove, grooveSize, grooveSize, 0.5f, 0.0f);
        // The discs are written from large to small, because a later command paints over an
        // earlier one.
        SetColour (Grey (0.1f));
        Ellipse (centre, centre, centreSize, centreSize, 0.0f);
        colour.SetColour (Grey (style.knobGrey - 0.05f));
        colour.Ellipse (outer, outer, outerSize, outerSize, 0.0f);
        colour.SetColour (Grey (style.knobGrey + 0.05f));
        colour.Ellipse (face, face, faceSize, faceSize, 0.0f);
        colour.SetColour (Grey (0.2f));
        colour.Ellipse (centre, centre, centreSize, centreSize, 0.0f);
        if (lit)
            level.LevelDisc (spot, spot, spotSize, spotSize, 1.0f);
    }
    else if (withText)
    {
        colour.SetColour (Grey (style.knobGrey));
        colour.Ellipse (0.26f, 0.16f, 0.48f, 0.48f, 0.03f);
        // The flat button with text sits around (0.5, 0.4), leaving room for the caption that
        // starts at 0.75. Outline, ring, lit disc and gap segment share that centre.
        level.LevelRing (0.5f, 0.4f, 0.21f, 0.264f, 0);
        if (lit)
            level.LevelDisc (0.404f, 0.304f, 0.192f, 0.192f, 1.0f);
        // Painting the gap in the background colour cuts the bottom out of the outline, leaving
        // the same open arc as a knob's sweep. It has to follow the outline.
        colour.SetColour (Grey (style.backgroundGrey));
        colour.PieSegment (0.236f, 0.136f, 0.528f, 0.528f, draw_widgets_detail::gapEnd,
                           draw_widgets_detail::gapStart, 0.5f);
    }
    else
    {
        colour.SetColour (Grey (style.knobGrey));
        colour.Ellipse (0.15f, 0.15f, 0.7f, 0.7f, 0.045f);
        level.LevelRing (0.5f, 0.5f, 0.315f, 0.375f, 0);
        if (lit)
            level.LevelDisc (0.29f, 0.29f, 0.42f, 0.42f, 1.0f);
        colour.SetColour (Grey (style.backgroundGrey));
        colour.PieSegment (0.06f, 0.06f, 0.88f, 0.88f, draw_widgets_detail::gapEnd,
                           draw_widgets_detail::gapStart, 0.7f);
    }

    if (withText)
    {
        colour.SetColour (Grey (style.captionGrey));
        colour.Text (text, 0.0f, 0.75f, 1.0f, 0.25f, 1, 1);
    }
}

// `raised` affects the relief layer alone; the colour disc and the level ring do not depend on it.
void DrawList::RoundPanel (DrawList& colour, DrawList& level, bool raised, const ModuleStyle& style) noexcept
{
    using draw_widgets_detail::Grey;
    level.LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    colour.SetColour (Grey (0.35f));
    colour.Ellipse (0.05f, 0.05f, 0.9f, 0.9f, 0.0f);
    if (raised && style.flat == 0)
    {
        BevelFrame (0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.5f);
        SetColour (Grey (0.2f));
        Ellipse (0.2f, 0.2f, 0.6f, 0.6f, 0.0f);
    }
    SetColour (Grey (0.1f));
    FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    level.LevelRing (0.5f, 0.5f, 0.15f, 0.35f, 0);
}

// The symbol '#' writes nothing to the relief layer and ignores `pressed`. In the flat style
// `pressed` changes only the relief grey of '>' and 'O'.
void DrawList::SymbolButton (DrawList& colour, DrawList& level, char symbol, bool pressed,
                             const ModuleStyle& style) noexcept
{
    using draw_widgets_detail::Grey;
    const bool flat = style.flat != 0;
    const bool hash = symbol == '#';

    if (! hash)
    {
        level.LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
        if (! flat)
        {
            colour.SetColour (Grey (style.backgroundGrey));
            colour.Ellipse (0.1f, 0.1f, 0.8f, 0.8f, 0.0f);
            float grooveLevel = 0.65f;
            if (! pressed)
            {
                BevelFrame (0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.7f);
            }
            else
            {
                // A pressed button gets no raised bevel: its face is set to height 0 and the
                // grooves are drawn at 0.2 instead of 0.65.
                SetColour (Grey (0.0f));
                Ellipse (0.22f, 0.22f, 0.56f, 0.56f, 0.0f);
                grooveLevel = 0.2f;
            }
            Grooves (0.22f, 0.22f, 0.56f, 0.56f, 0.5f, grooveLevel);
            colour.SetColour (Grey (0.3f));
            colour.Ellipse (0.19f, 0.19f, 0.62f, 0.62f, 0.0f);
        }
    }

    if (! hash && ! flat)
    {
        // The black frame goes first so that the grey face, drawn next on the same rectangle, lies
        // over it.
        colour.SetColour (ColourFromARGB (0xFF000000));
        colour.FrameRect (0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.05f);
    }

    colour.SetColour (Grey (0.3f));
    colour.FrameRect (0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.0f);

    if (flat && ! hash)
    {
        colour.SetColour (Grey (0.2f));
        colour.Ellipse (0.2f, 0.2f, 0.6f, 0.6f, 0.01f);
    }

    const float reliefGrey = pressed ? 0.0f : 0.5f;
    switch (symbol)
    {
        case '#':
            colour.SetColour (Grey (style.backgroundGrey + 0.05f));
            colour.FrameRect (0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.0f);
            level.SetColour (Grey (0.5f));
            level.Ellipse (0.2f, 0.2f, 0.6f, 0.6f, 0.0f);
            break;
        case '>':
        {
            // The first point is repeated as the fourth to close the outline. All three layers use
            // the same points, so colour, level and relief of the symbol line up.
            const PointF triangle[4] = { { 0.41f, 0.33f }, { 0.41f, 0.68f }, { 0.69f, 0.5f }, { 0.41f, 0.33f } };
            level.Polygon (triangle, 4, 0.0f, Grey (0.5f));
            colour.Polygon (triangle, 4, 0.0f, Grey (0.2f));
            Polygon (triangle, 4, 0.0f, Grey (reliefGrey));
            break;
        }
        case 'O':
            level.SetColour (Grey (0.5f));
            level.Ellipse (0.35f, 0.35f, 0.3f, 0.3f, 0.0f);
            colour.SetColour (Grey (0.2f));
            colour.Ellipse (0.35f, 0.35f, 0.3f, 0.3f, 0.0f);
            SetColour (Grey (reliefGrey));
            Ellipse (0.35f, 0.35f, 0.3f, 0.3f, 0.0f);
            break;
        // 'S' adds no symbol and leaves the bare button; without this case it would be drawn as a
        // letter.
        case 'S':
            break;
        default:
        {
            // The second element is the NUL that Text needs to find the end. A letter appears on
            // the colour layer only.
            const char text[2] = { symbol, 0 };
            colour.SetColour (Grey (0.0f));
            colour.Text (text, 0.25f, 0.25f, 0.5f, 0.5f, 1, 1);
            break;
        }
    }
}

// `marked` has an effect only in the flat style with `ringMode` 0, where it sets the level of the
// middle square.
void DrawList::PushButton (DrawList& colour, DrawList& level, bool pressed, bool marked,
                           const ModuleStyle& style, int ringMode) noexcept
{
    using draw_widgets_detail::Grey;
    const bool flat = style.flat != 0;

    BevelFrame (0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.8f, 0.0f, 1.0f);
    colour.SetColour (Grey (style.backgroundGrey));
    colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    level.LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);

    float grooveLevel = 1.0f;
    if (! pressed)
    {
        BevelFrame (0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.3f, 0.2f, 1.0f);
    }
    else
    {
        // Pressed, the inner bevel ends at 0.5 instead of 1.0 and the grooves drop from 1.0 to
        // 0.2, so the cap lies lower.
        BevelFrame (0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.3f, 0.2f, 0.5f);
        SetColour (Grey (0.4f));
        FrameRect (0.28f, 0.28f, 0.44f, 0.44f, 0.5f, 0.0f);
        grooveLevel = 0.2f;
    }
    Grooves (0.28f, 0.28f, 0.44f, 0.44f, 0.5f, grooveLevel);

    if (! flat)
    {
        colour.SetColour (Grey (0.0f));
        colour.FrameRect (0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.05f);
        colour.SetColour (Grey (0.15f));
        colour.FrameRect (0.24f, 0.24f, 0.52f, 0.52f, 0.5f, 0.0f);
        colour.SetColour (Grey (style.knobGrey));
        colour.FrameRect (0.28f, 0.28f, 0.44f, 0.44f, 0.5f, 0.0f);
    }
    else
    {
        colour.SetColour (Grey (style.knobGrey));
        colour.Ellipse (0.15f, 0.15f, 0.7f, 0.7f, 0.03f);
        colour.SetColour (Grey (style.backgroundGrey + 0.1f));
        colour.FrameRect (0.33f, 0.33f, 0.34f, 0.34f, 0.1f, 0.0f);
    }

    // A non-zero `ringMode` goes straight to LevelRing as its mode, with a wider ring. 0 selects
    // the plain ring of mode 1 below, so the knob-sweep ramp, mode 0, cannot be asked for here.
    if (ringMode != 0)
    {
        level.LevelRing (0.5f, 0.5f, 0.375f, 0.5f, ringMode);
    }
    else if (flat)
    {
        level.LevelRing (0.5f, 0.5f, 0.32f, 0.375f, 1);
        // The level square lies 0.01 inside the colour square drawn above (0.34 against 0.33), on
        // the same centre.
        level.LevelRect (0.34f, 0.34f, 0.32f, 0.32f, marked ? 1.0f : 0.0f);
    }
    else
    {
        level.LevelRing (0.5f, 0.5f, 0.31f, 0.385f, 1);
    }
}

// `on` changes only the line across the middle of the colour layer. The flat style writes no
// relief.
void DrawList::Switch (DrawList& colour, DrawList& level, bool on, const ModuleStyle& style) noexcept
{
    using draw_widgets_detail::Grey;
    if (style.flat == 0)
    {
        BevelFrameXY (0.0f, 0.0f, 1.0f, 1.0f, 0.1f, 0.0f, 0.3f, 0.0f, 1.0f);
        BevelFrameXY (0.0f, 0.0625f, 1.0f, 0.875f, 0.1f, 0.0f, 0.7f, 1.0f, 0.0f);
        Grooves (0.0f, 0.33333334f, 1.0f, 0.33333334f, 0.0f, 0.2f);
        colour.SetColour (Grey (style.backgroundGrey + 0.1f));
        colour.FrameRect (0.02f, 0.0f, 0.96f, 1.0f, 0.1f, 0.0f);
        colour.SetColour (Grey (style.backgroundGrey));
        // Paints the bottom tenth of the body back to the background, so it has to follow the
        // body's frame.
        colour.FillRect (0.02f, 0.9f, 0.96f, 0.1f, 0.0f);
        level.LevelRect (0.02f, 0.05f, 0.96f, 0.88f, 1.0f);
        colour.SetColour (Grey (on ? 1.0f : 0.05f));
        colour.FillRect (0.0f, 0.47f, 1.0f, 0.06f, 0.0f);
    }
    else
    {
        colour.SetColour (Grey (style.backgroundGrey + 0.15f));
        colour.FrameRect (0.02f, 0.05f, 0.96f, 0.9f, 0.1f, 0.0f);
        colour.SetColour (Grey (0.1f));
        colour.FrameRect (0.02f, 0.05f, 0.96f, 0.9f, 0.1f, 0.05f);
        level.LevelRect (0.02f, 0.05f, 0.96f, 0.9f, 0.0f);
        // The strip comes after the zeroed body so that it keeps level 1. It has the rectangle of
        // the white line drawn when the switch is on, centred at 0.473 + 0.027 = 0.5.
        level.LevelRect (0.02f, 0.473f, 0.96f, 0.054f, 1.0f);
        if (on)
        {
            colour.SetColour (Grey (1.0f));
            colour.FillRect (0.02f, 0.473f, 0.96f, 0.054f, 0.0f);
        }
    }
}

// Nothing is added to the relief list it is called on. A filled FillRect and a LevelRect both keep
// `uniform`, so freshly cleared colour and level layers still count as constant along both axes.
void DrawList::PlainPanel (DrawList& colour, DrawList& level) noexcept
{
    colour.SetColour (GreyColour (0.4f));
    colour.FillRect (0.0f, 0.0f, 1.0f, 1.0f, 0.0f);
    level.LevelRect (0.0f, 0.0f, 1.0f, 1.0f, 0.5f);
}
