// Text commands: the size rule, the font choice and the fitting cascade, checked on the layout
// the rasteriser reports (glyph pixels differ between font builds) and on ink boxes.

#include "render/DrawList.h"
#include "render/FontCache.h"
#include "render/Rasteriser.h"
#include "tests/RasterFixture.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

namespace raster_text_tests
{
using tonvexa::test::Ink;
using tonvexa::test::InkBox;
using tonvexa::test::Render;
using Fit = TextLayout::Fit;

const ColourRGBA white { 255, 255, 255, 255 };

struct Recorder : TextLayoutObserver
{
    std::vector<TextLayout> layouts;
    void TextLaidOut (const TextLayout& layout) override { layouts.push_back (layout); }
};

float Width (const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

// Draws one text command over the whole w x h cell and returns what it reported.
struct TextRun
{
    FontCache fonts;
    Recorder recorder;
    juce::Image image;

    TextRun() { fonts.SetTextObserver (&recorder); }

    TextLayout Draw (const std::function<void (DrawList&)>& write, int w, int h)
    {
        DrawList commands;
        commands.SetColour (white);
        write (commands);
        recorder.layouts.clear();
        image = Render (commands, juce::Image::ARGB, fonts, w, h);
        EXPECT_EQ (recorder.layouts.size(), 1u);
        return recorder.layouts.empty() ? TextLayout() : recorder.layouts.back();
    }

    // Width of a text in the module font at a size, as the fit test measures it.
    float ModuleWidth (const juce::String& text, float size) { return Width (fonts.IndexedFont (0, 10).withHeight (size), text); }
};

struct FitCase
{
    const char* name;
    const char* text;
    // The cell width that makes the text land in the case's branch, from the text's widths
    // at the full (32), 0.9, 0.8 and 0.5 sizes in a 40-pixel-high box.
    std::function<float (TextRun&)> cellWidth;
    Fit fit;
    const char* upper;
    const char* lower;
};

std::vector<FitCase> FitCases()
{
    const auto between = [] (const char* text, float narrow, float wide) {
        return [=] (TextRun& run) { return (run.ModuleWidth (text, 32.0f * narrow) + run.ModuleWidth (text, 32.0f * wide)) / 2.0f; };
    };
    return {
        { "FitsAtTheBoxSize", "Hi", [] (TextRun&) { return 400.0f; }, Fit::whole, "", "" },
        { "FitsAtNinetyPercent", "Frequency", between ("Frequency", 0.9f, 1.0f), Fit::ninetyPercent, "", "" },
        { "FitsAtEightyPercent", "Frequency", between ("Frequency", 0.8f, 0.9f), Fit::eightyPercent, "", "" },
        { "TrailingNumberUnderItsLabel", "Gain 12.5", between ("Gain 12.5", 0.5f, 0.8f), Fit::halfNumberBelow, "Gain", "12.5" },
        { "TwoWordsStayOnOneLine", "two words", between ("two words", 0.5f, 0.8f), Fit::halfLine, "", "" },
        { "SplitNearTheMiddle", "alpha beta gamma delta",
          [] (TextRun& run) {
              const float halves = std::max (run.ModuleWidth ("alpha beta", 16.0f), run.ModuleWidth ("gamma delta", 16.0f));
              return (halves + run.ModuleWidth ("alpha beta gamma delta", 16.0f)) / 2.0f;
          },
          Fit::halfSplit, "alpha beta", "gamma delta" },
        { "FittedWhenNothingElseFits", "Supercalifragilistic",
          [] (TextRun& run) { return run.ModuleWidth ("Supercalifragilistic", 16.0f) / 2.0f; }, Fit::fitted, "", "" },
    };
}

void PrintTo (const FitCase& c, std::ostream* out) { *out << c.name; }

class TextFitTable : public ::testing::TestWithParam<FitCase>
{
};

TEST_P (TextFitTable, LaysTheTextOutAsTheCascadeSays)
{
    const auto& c = GetParam();
    TextRun run;
    const int w = static_cast<int> (std::ceil (c.cellWidth (run)));
    const auto layout = run.Draw ([&] (DrawList& d) { d.Text (c.text, 0, 0, 1, 1, 2, 0); }, w, 40);
    EXPECT_EQ (layout.size, 32);
    EXPECT_FALSE (layout.vertical);
    EXPECT_EQ (layout.fit, c.fit);
    EXPECT_EQ (layout.upper, c.upper);
    EXPECT_EQ (layout.lower, c.lower);
    EXPECT_EQ (layout.text, c.text);
    EXPECT_FALSE (InkBox (run.image).isEmpty());
    if (c.fit == Fit::halfNumberBelow || c.fit == Fit::halfSplit)
    {
        EXPECT_FLOAT_EQ (layout.height, 16.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (Cascade, TextFitTable, ::testing::ValuesIn (FitCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (RasterText, TallBoxesHoldVerticalTextReadingUpwards)
{
    TextRun run;
    // A box 10 wide and 40 high: rotated, sized from its width.
    auto layout = run.Draw ([] (DrawList& d) { d.Text ("Hi", 0, 0, 1, 1, 1, 0); }, 10, 40);
    EXPECT_TRUE (layout.vertical);
    EXPECT_EQ (layout.size, 8);

    // Reading upwards: the heavy letter first, at the bottom; its ink runs along the height.
    layout = run.Draw ([] (DrawList& d) { d.Text ("M...", 0, 0, 1, 1, 1, 0); }, 30, 120);
    ASSERT_TRUE (layout.vertical);
    const auto box = InkBox (run.image);
    EXPECT_GT (box.getHeight(), box.getWidth());
    int top = 0, bottom = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 30; ++x)
            (y < 60 ? top : bottom) += Ink (run.image, x, y);
    EXPECT_GT (bottom, 2 * top);

    // Vertical text never takes the one-line half size: a word splits at its first space (none
    // here, so itself and an empty line), two words near the middle.
    const float wide = run.ModuleWidth ("Modulationsquelle", 16.0f * 0.8f);
    const float narrow = run.ModuleWidth ("Modulationsquelle", 16.0f * 0.5f);
    const int height = static_cast<int> ((wide + narrow) / 2.0f);
    ASSERT_GT (height, 60);
    layout = run.Draw ([] (DrawList& d) { d.Text ("Modulationsquelle", 0, 0, 1, 1, 2, 0); }, 20, height);
    EXPECT_TRUE (layout.vertical);
    EXPECT_EQ (layout.fit, Fit::halfFirstSpace);
    EXPECT_EQ (layout.upper, "Modulationsquelle");
    EXPECT_EQ (layout.lower, "");
    const float whole = run.ModuleWidth ("Low Cut Filter", 16.0f * 0.8f);
    const float halves = std::max (run.ModuleWidth ("Low Cut", 8.0f), run.ModuleWidth ("Filter", 8.0f));
    const int tall = static_cast<int> (std::max ((whole + halves) / 2.0f, 61.0f));
    ASSERT_GT (whole, static_cast<float> (tall));
    ASSERT_LT (halves, static_cast<float> (tall));
    layout = run.Draw ([] (DrawList& d) { d.Text ("Low Cut Filter", 0, 0, 1, 1, 2, 0); }, 20, tall);
    EXPECT_TRUE (layout.vertical);
    EXPECT_EQ (layout.fit, Fit::halfSplit);
    EXPECT_EQ (layout.upper, "Low Cut");
    EXPECT_EQ (layout.lower, "Filter");
}

TEST (RasterText, FontsByIndexAndByName)
{
    const auto typeface = [] (const juce::String& fallbackName) {
        return juce::Font (fallbackName, 10.0f, juce::Font::plain).getTypefacePtr()->getName().toStdString();
    };
    const std::string sans = typeface (juce::Font::getDefaultSansSerifFontName());

    struct Case
    {
        std::function<void (DrawList&)> write;
        std::string fontName;
    };
    const std::vector<Case> cases {
        { [] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 0); }, "[Module]" },
        { [] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 1); }, "[Default]" },
        { [] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 2); }, "[Logo]" },
        { [] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 3); }, "Courier New" },
        { [] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 7); }, "<Sanf-Serif>" },
        { [] (DrawList& d) { d.TextLeft ("Aa", 0, 0, 1, 1, 1, 4); }, "<Sanf-Serif>" },
        { [] (DrawList& d) { d.TextWithFont ("Aa", 0, 0, 1, 1, 1, "Courier New"); }, "Courier New" },
        { [] (DrawList& d) { d.TextWithFont ("Aa", 0, 0, 1, 1, 1, "No Such Family"); }, "No Such Family" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fontName);
        TextRun run;
        const auto layout = run.Draw (c.write, 64, 32);
        EXPECT_EQ (layout.fontName, c.fontName);
        EXPECT_FALSE (layout.typeface.empty());
        // Without the editor's look-and-feel every name falls back to a font that draws.
        EXPECT_FALSE (InkBox (run.image).isEmpty());
    }

    // The bracketed names and the misspelt sans-serif name fall back to the framework's sans.
    TextRun run;
    EXPECT_EQ (run.Draw ([] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 7); }, 64, 32).typeface, sans);
    EXPECT_EQ (run.Draw ([] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 0); }, 64, 32).typeface, sans);
    EXPECT_EQ (run.Draw ([] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 3); }, 64, 32).typeface,
               ResolveFont ("Courier New", 10.0f).getTypefacePtr()->getName().toStdString());
}

// Stands in for the editor's look-and-feel: the module font is the framework's monospaced one.
struct MonospacedModuleFont : juce::LookAndFeel_V4
{
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override
    {
        if (font.getTypefaceName() == "[Module]")
            return juce::Font::getDefaultTypefaceForFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 10.0f, 0));
        return LookAndFeel_V4::getTypefaceForFont (font);
    }
};

TEST (RasterText, TheDefaultLookAndFeelChoosesTheTypefaces)
{
    MonospacedModuleFont lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache(); // names looked up before it was installed
    TextRun run;
    const auto module = run.Draw ([] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 0); }, 64, 32);
    const auto other = run.Draw ([] (DrawList& d) { d.Text ("Aa", 0, 0, 1, 1, 1, 1); }, 64, 32);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();

    const auto monospaced = juce::Font::getDefaultTypefaceForFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 10.0f, 0));
    EXPECT_EQ (module.typeface, monospaced->getName().toStdString());
    EXPECT_NE (other.typeface, module.typeface); // "[Default]" still falls back to the sans font
}

TEST (RasterText, FontsAreBuiltOncePerSize)
{
    FontCache fonts;
    EXPECT_EQ (fonts.FontsCreated(), 2); // the module and default fonts at size 30
    DrawList commands;
    commands.SetColour (white);
    commands.Text ("one", 0, 0, 1, 1, 1, 0);       // module font, size 26
    commands.Text ("two", 0, 0, 1, 1, 1, 0);       // the same size again
    commands.Text ("three", 0, 0, 1, 0.25f, 1, 0); // size 6
    commands.Text ("four", 0, 0, 1, 1, 1, 1);      // default font, size 26
    commands.Text ("five", 0, 0, 1, 1, 1, 2);      // "[Logo]" at 26
    commands.Text ("six", 0, 0, 1, 1, 1, 2);
    commands.TextWithFont ("seven", 0, 0, 1, 1, 1, "[Logo]");
    Render (commands, juce::Image::ARGB, fonts, 64, 32);
    EXPECT_EQ (fonts.FontsCreated(), 6);
    Render (commands, juce::Image::ARGB, fonts, 64, 32);
    EXPECT_EQ (fonts.FontsCreated(), 6);
}

TEST (RasterText, LeftTextStartsAtTheLeftAndCentredTextIsCentred)
{
    TextRun run;
    run.Draw ([] (DrawList& d) { d.TextLeft ("Hi", 0, 0, 1, 1, 1, 0); }, 128, 32);
    const auto left = InkBox (run.image);
    run.Draw ([] (DrawList& d) { d.Text ("Hi", 0, 0, 1, 1, 1, 0); }, 128, 32);
    const auto centred = InkBox (run.image);
    EXPECT_LT (left.getX(), 8);
    EXPECT_NEAR (centred.getCentreX(), 64, 4);
    EXPECT_NEAR (left.getWidth(), centred.getWidth(), 1); // sub-pixel placement
}

TEST (RasterText, LineFeedsInAStreamSplitTheText)
{
    // The writers drop line feeds; a stream written otherwise may hold them.
    juce::String first, second;
    EXPECT_TRUE (SplitTextInTwo ("ab\ncd ef", first, second));
    EXPECT_EQ (first, "ab");
    EXPECT_EQ (second, "cd ef");
}

TEST (RasterText, MalformedUtf8IsReadByteByByte)
{
    // Stray continuation bytes and bytes that start no UTF-8 sequence: the framework's strings
    // would walk such text past its end, so it is read as Latin-1 instead.
    const unsigned char stream[] = { 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0x80, 0x3f, 2, 0,
                                     0xa1, 0xff, ' ', 0xfe, 'a', 0xc3, 0 };
    FontCache fonts;
    Recorder recorder;
    fonts.SetTextObserver (&recorder);
    juce::Image image (juce::Image::ARGB, 8, 8, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    std::int32_t pos = 1;
    ASSERT_TRUE (ExecuteDrawCommand (15, stream, static_cast<std::int32_t> (sizeof stream), pos, image, g, 0, 0, 8, 8, 1, fonts));
    EXPECT_EQ (pos, static_cast<std::int32_t> (sizeof stream));
    ASSERT_EQ (recorder.layouts.size(), 1u);
    EXPECT_EQ (juce::String::fromUTF8 (recorder.layouts[0].text.c_str()),
               juce::String (L"\u00a1\u00ff \u00fea\u00c3"));

    // Well-formed UTF-8 stays as it is.
    DrawList commands;
    commands.Text ("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac", 0, 0, 1, 1, 1, 0);
    recorder.layouts.clear();
    tonvexa::test::Render (commands, juce::Image::ARGB, fonts);
    ASSERT_EQ (recorder.layouts.size(), 1u);
    EXPECT_EQ (recorder.layouts[0].text, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac");
}

TEST (RasterText, SplitTextInTwo)
{
    struct Case
    {
        const char* text;
        bool splits;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        { "alpha beta gamma delta", true, "alpha beta", "gamma delta" },
        { "a b c", true, "a b", "c" },     // nearest to 2.5 is the space at 3
        { "ab cd ef gh", true, "ab cd", "ef gh" },
        { "abc def", true, "abc", "def" },
        { "word", false, "", "" },
        { " word", false, "", "" },        // a split at the very start is none
        { "\nab cd", false, "", "" },
        { "x y\nzzzzzzzzzzzzzz", true, "x y", "zzzzzzzzzzzzzz" }, // a line feed splits at once
        { "", false, "", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        juce::String first, second;
        EXPECT_EQ (SplitTextInTwo (c.text, first, second), c.splits);
        if (c.splits)
        {
            EXPECT_EQ (first, c.first);
            EXPECT_EQ (second, c.second);
        }
    }
}
// Text on a level image moves each pixel under the ink from its level towards the pen's level by
// the ink's coverage; the coverage is the ink a full pen draws over level 0. Both playbacks (the
// whole atlas and one image per cell) keep the pen across commands and through rotations.
TEST (RasterText, TextOnALevelImageWritesThePensLevelUnderItsInk)
{
    constexpr int w = 64, h = 24;
    FontCache fonts;
    const auto level = [] (const DrawList& layer, bool perCell, FontCache& cache) {
        DrawList stream;
        stream.WriteCellHeader (0, 0, w, h);
        stream.AppendList (layer);
        if (! perCell)
        {
            juce::Image image (juce::Image::SingleChannel, w, h, true, juce::SoftwareImageType());
            stream.RenderAll (image, 1.0f, cache);
            return image;
        }
        std::vector<juce::Image> images;
        std::vector<CellRect> cells;
        stream.RenderCells (images, cells, true, 1.0f, cache);
        return images.empty() ? juce::Image() : images.front();
    };
    DrawList full;
    full.SetColour (white);
    full.Text ("HAM", 0.0f, 0.0f, 1.0f, 1.0f, 1, 0);
    const juce::Image coverage = level (full, false, fonts);
    ASSERT_GT (InkBox (coverage, 250).getWidth(), 20) << "the text has solid ink";

    DrawGradient gradient;
    gradient.count = 2, gradient.x2 = 1.0f;
    gradient.colours[0] = { 0, 0, 0, 255 }, gradient.colours[1] = { 40, 40, 40, 255 };
    gradient.positions[1] = 100;
    struct Case
    {
        const char* name;
        float start;                          // the level under the text
        std::function<void (DrawList&)> pen; // the commands before the text
        int penLevel;
    };
    const Case cases[] = {
        { "a black pen lowers a lit level to 0", 0.5f, [] (DrawList& d) { d.SetColour ({ 0, 0, 0, 255 }); }, 0 },
        { "a mid grey pen over level 0", 0.0f, [] (DrawList& d) { d.SetColour ({ 128, 128, 128, 255 }); }, 128 },
        { "a white pen raises the level as drawing over it does", 0.5f, [] (DrawList& d) { d.SetColour (white); }, 255 },
        { "a half transparent white pen", 0.0f, [] (DrawList& d) { d.SetColour ({ 255, 255, 255, 128 }); }, 128 },
        { "the pen before a rotation comes back with its restore", 0.5f,
          [] (DrawList& d) {
              d.SetColour ({ 0, 0, 0, 255 });
              d.Rotate (0.0f, 0.5f, 0.5f);
              d.SetColour (white);
              d.Restore();
          },
          0 },
        { "a gradient fill draws over the level like any shape", 0.5f,
          [&gradient] (DrawList& d) {
              d.SetColour ({ 0, 0, 0, 255 });
              d.SetGradient (gradient);
          },
          255 },
    };
    for (const auto& c : cases)
        for (const bool perCell : { false, true })
        {
            SCOPED_TRACE (juce::String (c.name) + (perCell ? ", one image per cell" : ", whole atlas"));
            DrawList layer;
            layer.LevelRect (0.0f, 0.0f, 1.0f, 1.0f, c.start);
            c.pen (layer);
            layer.Text ("HAM", 0.0f, 0.0f, 1.0f, 1.0f, 1, 0);
            const juce::Image image = level (layer, perCell, fonts);
            ASSERT_TRUE (image.isValid());
            const int start = (int) std::floor (c.start * 255.0f + 0.5f);
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                {
                    const int expected = start + (int) std::lround ((c.penLevel - start) * Ink (coverage, x, y) / 255.0);
                    worst = std::max (worst, std::abs (Ink (image, x, y) - expected));
                }
            EXPECT_LE (worst, 2);
        }
}
} // namespace raster_text_tests
