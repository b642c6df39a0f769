// Text commands 15, 20 and 29: the size rule, the font choice and the cascade that fits a text
// into its box (smaller sizes, a trailing number under its label, two lines, fitted text).

#include "render/FontCache.h"
#include "render/RasterCommand.h"
#include "render/Rasteriser.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <limits>

bool SplitTextInTwo (const juce::String& text, juce::String& first, juce::String& second)
{
    const int length = text.length();
    const double half = length / 2.0;
    double best = std::numeric_limits<double>::infinity();
    int split = 0;
    for (int i = 0; i < length; ++i)
    {
        const auto c = text[i];
        if (c == '\n')
        {
            split = i;
            break;
        }
        if (c == ' ' && std::fabs (i - half) < best)
        {
            best = std::fabs (i - half);
            split = i;
        }
    }
    if (split <= 0)
        return false;
    first = text.substring (0, split);
    second = text.substring (split + 1);
    return true;
}

namespace raster_text_detail
{
// Whether a NUL-ended byte string is well-formed UTF-8: no stray continuation bytes, no
// overlong forms, no surrogates, nothing beyond U+10FFFF.
bool WellFormedUtf8 (const unsigned char* p)
{
    while (*p != 0)
    {
        const unsigned lead = *p++;
        if (lead < 0x80)
            continue;
        int extra = 0;
        std::uint32_t code = 0;
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1, code = lead & 0x1f;
        else if (lead >= 0xe0 && lead <= 0xef)
            extra = 2, code = lead & 0x0f;
        else if (lead >= 0xf0 && lead <= 0xf4)
            extra = 3, code = lead & 0x07;
        else
            return false;
        for (int k = 0; k < extra; ++k, ++p)
        {
            if ((*p & 0xc0) != 0x80) // a NUL ends the loop here too
                return false;
            code = (code << 6) | (*p & 0x3fu);
        }
        const std::uint32_t smallest[] = { 0, 0x80, 0x800, 0x10000 };
        if (code < smallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
    }
    return true;
}

// The largest integer size a text is laid out at: the framework limits font heights to this.
constexpr float maxFontSize = 10000.0f;

float TextWidth (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

bool Fits (const juce::Font& font, const juce::String& text, float width)
{
    return TextWidth (font, text) < width;
}

// A text whose part after its last space is a number ("Gain 12.5", or a label ending in a space).
bool EndsWithNumber (const juce::String& text)
{
    const int space = text.lastIndexOfChar (' ');
    return space >= 0 && text.substring (space + 1).containsOnly ("0123456789.");
}

class TextDrawing
{
public:
    TextDrawing (const RasterTarget& target, juce::Rectangle<float> area, juce::Justification how, TextLayout* report)
        : t (target), box (area), justification (how), layout (report)
    {
    }

    void Whole (const juce::Font& font, const juce::String& text, TextLayout::Fit fit)
    {
        t.g.setFont (font);
        t.g.drawText (text, box, justification, true);
        Report (font, fit, {}, {});
    }

    // The upper line in the top 60 % of the box, the lower one in the bottom 60 %.
    void TwoLines (const juce::Font& font, const juce::String& upper, const juce::String& lower, TextLayout::Fit fit)
    {
        const float lineHeight = std::max (box.getHeight() - 0.4f * box.getHeight(), 0.0f);
        t.g.setFont (font);
        t.g.drawText (upper, box.withHeight (lineHeight), justification, true);
        t.g.drawText (lower, juce::Rectangle<float> (box.getX(), box.getY() + 0.4f * box.getHeight(), box.getWidth(), lineHeight),
                      justification, true);
        Report (font, fit, upper, lower);
    }

    void Fitted (const juce::Font& font, const juce::String& text, int lines)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addFittedText (font, text, box.getX(), box.getY(), box.getWidth(), box.getHeight(), justification, lines, 1.0f);
        glyphs.draw (t.g);
        Report (font, TextLayout::Fit::fitted, {}, {});
    }

private:
    void Report (const juce::Font& font, TextLayout::Fit fit, const juce::String& upper, const juce::String& lower)
    {
        if (layout == nullptr)
            return;
        layout->height = font.getHeight();
        layout->typeface = font.getTypefacePtr() != nullptr ? font.getTypefacePtr()->getName().toStdString() : std::string();
        layout->fit = fit;
        layout->upper = upper.toStdString();
        layout->lower = lower.toStdString();
    }

    const RasterTarget& t;
    juce::Rectangle<float> box;
    juce::Justification justification;
    TextLayout* layout;
};

void LayOut (TextDrawing& draw, const juce::Font& font, const juce::String& text, float width, bool vertical, int lines)
{
    const float size = font.getHeight();
    if (Fits (font, text, width))
        return draw.Whole (font, text, TextLayout::Fit::whole);
    const auto ninety = font.withHeight (size * 0.9f);
    if (Fits (ninety, text, width))
        return draw.Whole (ninety, text, TextLayout::Fit::ninetyPercent);
    const auto eighty = font.withHeight (size * 0.8f);
    if (Fits (eighty, text, width))
        return draw.Whole (eighty, text, TextLayout::Fit::eightyPercent);

    const auto half = font.withHeight (size * 0.5f);
    if (! vertical && Fits (half, text, width))
    {
        if (EndsWithNumber (text))
        {
            const int space = text.lastIndexOfChar (' ');
            return draw.TwoLines (half, text.substring (0, space), text.substring (space + 1), TextLayout::Fit::halfNumberBelow);
        }
        return draw.Whole (half, text, TextLayout::Fit::halfLine);
    }

    juce::String upper, lower;
    if (SplitTextInTwo (text, upper, lower) && Fits (half, upper, width) && Fits (half, lower, width))
        return draw.TwoLines (half, upper, lower, TextLayout::Fit::halfSplit);

    const int space = text.indexOfChar (' ');
    upper = space >= 0 ? text.substring (0, space) : text;
    lower = space >= 0 ? text.substring (space + 1) : juce::String();
    if (Fits (half, upper, width) && Fits (half, lower, width))
        return draw.TwoLines (half, upper, lower, TextLayout::Fit::halfFirstSpace);

    draw.Fitted (half, text, lines);
}
// Text on a level image with a plain pen: each pixel under the ink moves from its level towards
// the pen's level by the ink's coverage, level + (pen - level) x coverage, where the pen's level
// is its grey (the mean of its three channels) times its alpha. A full-level pen gives what
// drawing over the image gives; a black pen lowers the level under the ink, so ink drawn in the
// colour layer over a lit level area keeps its own grey instead of taking the sprite's colour.
// The ink's coverage is drawn into the cell's own pixels (cleared first) and merged with the
// levels saved before.
class LevelInk
{
public:
    explicit LevelInk (const RasterTarget& target) : t (target)
    {
        const juce::Rectangle<int> cell (t.cellX, t.cellY, t.cellW, t.cellH);
        area = cell.getIntersection (t.image.getBounds()); // the playback clips every command to its cell
        if (area.isEmpty())
            return;
        saved = juce::Image (juce::Image::SingleChannel, area.getWidth(), area.getHeight(), false, juce::SoftwareImageType());
        const juce::Image::BitmapData from (t.image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                            juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData into (saved, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            std::memcpy (into.getLinePointer (y), from.getLinePointer (y), static_cast<std::size_t> (area.getWidth()));
        t.image.clear (area);
        t.g.saveState();
        t.g.setColour (juce::Colours::black);
    }

    ~LevelInk()
    {
        if (area.isEmpty())
            return;
        t.g.restoreState();
        const juce::Colour colour (t.pen->argb);
        const int grey = (colour.getRed() + colour.getGreen() + colour.getBlue() + 1) / 3;
        const int level = (grey * colour.getAlpha() + 127) / 255;
        const juce::Image::BitmapData before (saved, juce::Image::BitmapData::readOnly);
        juce::Image::BitmapData pixels (t.image, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                                        juce::Image::BitmapData::readWrite);
        for (int y = 0; y < area.getHeight(); ++y)
        {
            std::uint8_t* p = pixels.getLinePointer (y);
            const std::uint8_t* old = before.getLinePointer (y);
            for (int x = 0; x < area.getWidth(); ++x)
            {
                const int start = old[x], ink = p[x];
                p[x] = static_cast<std::uint8_t> (start + ((level - start) * ink + (level >= start ? 127 : -127)) / 255);
            }
        }
    }

    LevelInk (const LevelInk&) = delete;
    LevelInk& operator= (const LevelInk&) = delete;

private:
    const RasterTarget& t;
    juce::Rectangle<int> area;
    juce::Image saved;
};
} // namespace raster_text_detail

juce::String raster::StreamString (const char* text)
{
    if (raster_text_detail::WellFormedUtf8 (reinterpret_cast<const unsigned char*> (text)))
        return juce::String::fromUTF8 (text);
    return juce::String (juce::CharPointer_ASCII (text)); // each byte as its own code point
}

void raster::DrawText (int opcode, ArgumentReader& args, const RasterTarget& t)
{
    namespace d = raster_text_detail;
    const float x = t.PixelX (args.Float()), y = t.PixelY (args.Float());
    const float w = t.Width (args.Float()), h = t.Height (args.Float());
    const int lines = args.Byte();
    int fontIndex = -1;
    juce::String fontName;
    if (opcode == 29)
        fontName = StreamString (args.Text());
    else
        fontIndex = args.Byte();
    const auto text = StreamString (args.Text());
    if (! t.Sane (x, y, w, h))
        return;
    std::optional<d::LevelInk> levelInk;
    if (t.SingleChannel() && t.pen != nullptr && t.pen->plain)
        levelInk.emplace (t);

    // A box more than three times as high as wide holds vertical text reading upwards, laid out
    // in the box turned on its side and centred on the command's rectangle.
    juce::Rectangle<float> box (x, y, w, h);
    const bool vertical = h > 3.0f * w;
    if (vertical)
    {
        t.g.saveState();
        t.g.addTransform (juce::AffineTransform::translation (w / 2.0f, h / 2.0f));
        t.g.addTransform (juce::AffineTransform::translation (x, y));
        t.g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi));
        t.g.addTransform (juce::AffineTransform::translation (-h / 2.0f, -w / 2.0f));
        box = { 0.0f, 0.0f, h, w };
    }

    const float sizeValue = std::floor (0.8f * box.getHeight() + 0.5f);
    const int size = static_cast<int> (std::clamp (sizeValue, 0.0f, d::maxFontSize));
    const juce::Font& font = opcode == 29 ? t.fonts.NamedFont (fontName, size) : t.fonts.IndexedFont (fontIndex, size);

    TextLayout report;
    TextLayoutObserver* observer = t.fonts.TextObserver();
    if (observer != nullptr)
    {
        report.opcode = opcode;
        report.text = text.toStdString();
        report.fontName = (opcode == 29 ? fontName : t.fonts.IndexedFontName (fontIndex)).toStdString();
        report.size = static_cast<int> (sizeValue);
        report.lines = lines;
        report.vertical = vertical;
    }

    const auto justification = opcode == 20 ? juce::Justification (juce::Justification::left)
                                            : juce::Justification (juce::Justification::centred);
    d::TextDrawing draw (t, box, justification, observer != nullptr ? &report : nullptr);
    d::LayOut (draw, font, text, box.getWidth(), vertical, lines);

    if (vertical)
        t.g.restoreState();
    levelInk.reset();
    if (observer != nullptr)
        observer->TextLaidOut (report);
}
