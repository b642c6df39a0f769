// The first-run terms page, the preferences menu and the graphics page drawn by the program's GL
// sprite server on a real X display (run under Xvfb by tests/scripts/screenshot_check.sh,
// Mesa's software GL), each in a 1320 x 900 window.
//
// Checks:
// - terms page, nothing chosen: the icon strip, 6 : 1, lit in each of its six cells in the
//   upper part, dark beside it; the lower half dark (no terms before a choice);
// - terms page, an instrument chosen: glyphs in the lower half's text grid down to its 13th row
//   and none below it; the wide accept button under the grid, dark beside it; every glyph
//   cell of the shown rows whole: its ink keeps off the cell's left and right pixel columns,
//   a letter has ink and a blank none (so the grid is where the check looks), capitals stand
//   over a third of a row high; the shown rows hold "TERMS", "program", "MIDI", "What" and "may";
// - preferences menu over a blank base view: six lit bands in the centre half, the surroundings
//   darkened below the server's clear grey;
// - graphics page: the three left drums inside the centred square and the two font blocks on
//   its right lit, the veil beside the square dark.
//
//   tonvexa_settings_pages_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "render/ModuleStyle.h"
#include "tests/ScreenshotCheck.h"
#include "ui/FirstRunViews.h"
#include "ui/GraphicsSettingsView.h"
#include "ui/PreferencesView.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace settings_pages_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 1320;
constexpr int kHeight = 900;

// A base view that draws nothing (the server's clear grey shows where no overlay draws) and,
// on its tenth frame, opens the overlay its maker makes, on the GL thread as the program does.
struct BlankView final : View
{
    BlankView (ModuleAPI& api, RenderLoop& rootToUse, std::function<View* (ModuleAPI&, RenderLoop&)> maker)
        : View (api, 0), root (rootToUse), overlay (std::move (maker))
    {
        slideOffset = 0.0f;
    }
    bool _Draw (const Sprite&, const MouseState&, const KeyState&) override
    {
        if (++frames == 10 && overlay)
            root.OpenView (overlay (*api, root));
        return true;
    }
    RenderLoop& root;
    std::function<View* (ModuleAPI&, RenderLoop&)> overlay;
    int frames = 0;
};

bool IsDark (juce::Colour c) { return std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) < kClearGrey - 6; }
bool IsLit (juce::Colour c) { return std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) > kClearGrey + 20; }
// Text and faces, brighter than the pointer's light ever lifts the background.
bool IsBright (juce::Colour c) { return std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) > 160; }

juce::Rectangle<int> Box (float x, float y, float w, float h)
{
    return { (int) std::ceil (x), (int) std::ceil (y), (int) std::floor (w) - 1, (int) std::floor (h) - 1 };
}

// Shows one window whose base view is made by `base`, lets it draw a while and answers the
// shot, or an invalid one.
Shot ShowAndShoot (const juce::File& file, const juce::String& title, std::function<View* (ModuleAPI&, RenderLoop&)> base)
{
    View* shownBase = nullptr;
    ViewMakers makers;
    makers.rack = [&] (ModuleAPI& api, RenderLoop& loop, const std::string&, bool) -> View* {
        shownBase = base (api, loop);
        return shownBase;
    };
    ContentWindow shown (title, kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    auto* root = shown.root;
    Check (root != nullptr, title + ": the content component's root is the MainComponent");
    if (root == nullptr)
        return {};
    shown.Settle ([&] { return shownBase != nullptr && root->GetFrameCounter() > 30; }, tonvexa::test::kHangLimitMs);
    Check (shownBase != nullptr, title + ": the base view is shown");
    const auto from = root->GetFrameCounter();
    shown.Settle ([&] { return root->GetFrameCounter() > from + 90; }, tonvexa::test::kHangLimitMs);
    auto shot = TakeShot (file, shown.content->getScreenBounds());
    Check (shot.image.isValid(), title + ": import -window root took the screen");
    return shot;
}

// A character of the terms and the grid cell the view draws it in at scroll 0.
struct GlyphCell
{
    char character;
    int line;
    int column;
};

// The terms text laid out as the view lays it out from scroll 0: skipped bytes take no column,
// a line feed or a blank at the wrap column starts the next line.
std::vector<GlyphCell> TermsCells (int rows)
{
    std::vector<GlyphCell> cells;
    int line = 0, column = 0;
    for (const char* p = EULAView::kTermsText; *p != 0 && line < rows; ++p)
    {
        const int byte = (unsigned char) *p;
        if (byte != '\n' && (byte < EULAView::kFirstGlyph || byte > EULAView::kLastDrawnByte))
            continue;
        if (byte == '\n' || (byte == ' ' && column >= EULAView::kWrapColumn))
        {
            ++line;
            column = 0;
            continue;
        }
        cells.push_back ({ *p, line, column++ });
    }
    return cells;
}

int RoundPixel (float v) { return (int) std::lround (v); }

// Every glyph cell of the shown rows: a letter cut at its cell's side would read as another
// ("M" as "N", "W" as "V"), so no ink may lie in the cell's first or last pixel column. Ink is a
// pixel well above the cell's darkest (the pointer's light lifts the black around the glyphs).
// Only the part of a cell that the next row does not cover is looked at.
void CheckGlyphCells (const Shot& shot, const Sprite& text, int rows, float b, float c)
{
    const auto cells = TermsCells (rows);
    std::string shown;
    int lastLine = 0;
    for (const auto& cell : cells)
    {
        if (cell.line != lastLine)
            shown += '\n';
        lastLine = cell.line;
        shown += cell.character;
    }
    for (const char* word : { "TERMS", "program", "MIDI", "What", "may" })
        Check (shown.find (word) != std::string::npos, juce::String ("\"") + word + "\" lies in the shown rows");

    int cut = 0, empty = 0, strayInBlank = 0, capitals = 0;
    double capitalHeights = 0.0; // ink rows of the capitals, in row heights
    juce::String firstCut;
    for (const auto& cell : cells)
    {
        const Sprite sprite = text.Sub ((float) cell.column * c, (float) cell.line * b * 0.9f, c, b);
        const int left = RoundPixel (sprite.x), right = left + RoundPixel (sprite.w);
        const int top = RoundPixel (sprite.y), bottom = top + RoundPixel (0.9f * sprite.h);
        int darkest = 255;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
            {
                const auto colour = shot.At (x, y);
                darkest = std::min (darkest, (int) std::max ({ colour.getRed(), colour.getGreen(), colour.getBlue() }));
            }
        const auto isInk = [darkest] (juce::Colour colour) {
            return std::max ({ colour.getRed(), colour.getGreen(), colour.getBlue() }) > darkest + 90;
        };
        const int ink = shot.Count (isInk, { left, top, right - left, bottom - top });
        const int atSides = shot.Count (isInk, { left, top, 1, bottom - top })
                            + shot.Count (isInk, { right - 1, top, 1, bottom - top });
        if (cell.character == ' ')
        {
            strayInBlank += ink > 0 ? 1 : 0;
            continue;
        }
        empty += ink == 0 ? 1 : 0;
        if (cell.character >= 'A' && cell.character <= 'Z')
        {
            int inkRows = 0;
            for (int y = top; y < bottom; ++y)
                inkRows += shot.Count (isInk, { left, y, right - left, 1 }) > 0 ? 1 : 0;
            capitalHeights += (double) inkRows / sprite.h;
            ++capitals;
        }
        if (atSides > 0 && cut++ == 0)
            firstCut = juce::String::charToString (cell.character) + " in row " + juce::String (cell.line + 1)
                       + ", column " + juce::String (cell.column + 1);
    }
    Check (cells.size() > 300, "glyph cells in the shown rows (" + juce::String ((int) cells.size()) + ")");
    Check (empty == 0 && strayInBlank == 0, "ink in every letter's cell and in no blank's (" + juce::String (empty)
                                                + " letters without, " + juce::String (strayInBlank) + " blanks with)");
    const double capitalHeight = capitals > 0 ? capitalHeights / capitals : 0.0;
    Check (capitalHeight > 0.33, "capitals stand over a third of a row high (" + juce::String (capitalHeight, 2) + ")");
    Check (cut == 0, "no glyph cut at its cell's sides (" + juce::String (cut) + " cut"
                         + (cut > 0 ? ", the first " + firstCut : juce::String()) + ")");
}

void CheckTerms (const juce::File& work)
{
    // Nothing chosen: only the instrument row.
    {
        const auto shot = ShowAndShoot (
            work.getChildFile ("terms-row.png"), "terms page",
            [] (ModuleAPI& api, RenderLoop& loop) -> View* {
                api.SetInstrumentKind (0);
                return new EULAView (api, loop);
            });
        if (! shot.image.isValid())
            return;
        // The row's area: the 2 : 1 rectangle in the slice from 0.05 of height 0.4; the strip
        // its 6 : 1 rectangle in the slice from 0.15 of height 0.55.
        const Sprite area = Sprite::FromSize (kWidth, kHeight).SliceY (0.05f, 0.4f).FitAspect (2.0f);
        const Sprite strip = ProductSelectorView::StripOf (area, 6);
        Check (std::abs (strip.w / strip.h - 6.0f) < 0.01f && strip.y + strip.h < kHeight * 0.5f,
               "the icon strip is 6 : 1 in the upper part");
        for (int i = 0; i < 6; ++i)
        {
            const auto cell = ProductSelectorView::CellOf (strip, i, 6);
            const auto box = Box (cell.x, cell.y, cell.w, cell.h);
            const int lit = shot.Count (IsLit, box);
            Check (lit > box.getWidth() * box.getHeight() / 20,
                   "icon cell " + juce::String (i) + " is drawn (" + juce::String (lit) + " lit pixels)");
        }
        const auto beside = Box (20.0f, strip.y, strip.x - 40.0f, strip.h);
        Check (shot.All (IsDark, beside), "dark beside the strip");
        const auto lower = Box (20.0f, kHeight * 0.55f, kWidth - 40.0f, kHeight * 0.4f);
        const int litBelow = shot.Count (IsBright, lower);
        Check (litBelow == 0, "no terms before a choice (" + juce::String (litBelow) + " bright pixels in the lower half)");
    }
    // A reported kind is preselected: the terms show.
    {
        const auto shot = ShowAndShoot (
            work.getChildFile ("terms-text.png"), "terms page with a choice",
            [] (ModuleAPI& api, RenderLoop& loop) -> View* {
                api.SetInstrumentKind (20);
                return new EULAView (api, loop);
            });
        if (! shot.image.isValid())
            return;
        const Sprite area = EULAView::TermsAreaOf (Sprite::FromSize (kWidth, kHeight));
        const Sprite text = area.TopPartOf (0.9f);
        int rows = 0;
        float b = 0.0f, c = 0.0f;
        EULAView::GridOf (text.Aspect(), rows, b, c);
        Check (rows == 13, "the text grid has 13 rows (" + juce::String (rows) + ")");
        Check (area.y >= kHeight * 0.5f - 1.0f, "the terms are in the lower half");
        const float rowStep = b * 0.9f * text.h;
        // The first row (the title line) and the 13th row hold glyphs.
        const auto first = Box (text.x, text.y, text.w * 0.5f, b * text.h);
        Check (shot.Count (IsBright, first) > 50, "glyphs in the first row");
        const auto last = Box (text.x, text.y + 12.0f * rowStep, text.w, b * text.h);
        Check (shot.Count (IsBright, last) > 50, "glyphs in the 13th row");
        const float below = text.y + 12.0f * rowStep + b * text.h + 2.0f;
        const auto under = Box (text.x, below, text.w * 0.85f, text.y + text.h - below);
        const int stray = shot.Count (IsBright, under);
        Check (stray == 0, "no glyphs below the 13th row (" + juce::String (stray) + " bright pixels)");
        const Sprite accept = EULAView::AcceptRectOf (area);
        Check (accept.w / accept.h > 10.0f, "the accept button is wide");
        const auto button = Box (accept.x, accept.y, accept.w, accept.h);
        const int face = shot.Count ([] (juce::Colour col) { return ! IsDark (col); }, button);
        Check (face > button.getWidth() * button.getHeight() / 2,
               "the accept button is drawn (" + juce::String (face) + " pixels)");
        const auto left = Box (area.x, accept.y + 2.0f, accept.x - area.x - 4.0f, accept.h - 4.0f);
        Check (shot.All (IsDark, left), "dark beside the accept button");
        CheckGlyphCells (shot, text, rows, b, c);
    }
}

void CheckMenu (const juce::File& work)
{
    const auto shot = ShowAndShoot (
        work.getChildFile ("menu.png"), "preferences menu",
        [&] (ModuleAPI& api, RenderLoop& loop) -> View* {
            return new BlankView (api, loop, [] (ModuleAPI& hostApi, RenderLoop& root) -> View* {
                return new PreferencesView (hostApi, root, dynamic_cast<RenderComponent&> (root).GetController());
            });
        });
    if (! shot.image.isValid())
        return;
    const Sprite frame = Sprite::FromSize (kWidth, kHeight);
    const Sprite menu = PreferencesView::MenuOf (frame);
    Check (std::abs (menu.w - kWidth * 0.5f) < 1.0f && std::abs (menu.h - kHeight * 0.5f) < 1.0f,
           "the menu is the centre half");
    for (int row = 0; row < 6; ++row)
    {
        const auto button = PreferencesView::ButtonOf (frame, row);
        const auto box = Box (button.x, button.y, button.w, button.h);
        const int lit = shot.Count ([] (juce::Colour c) { return ! IsDark (c); }, box);
        Check (lit > box.getWidth() * box.getHeight() * 8 / 10,
               "band " + juce::String (row) + " is drawn (" + juce::String (lit) + " pixels)");
    }
    for (const auto& outside : { Box (10.0f, 10.0f, menu.x - 20.0f, kHeight - 20.0f),
                                 Box (menu.x + menu.w + 10.0f, 10.0f, kWidth - menu.x - menu.w - 20.0f, kHeight - 20.0f),
                                 Box (menu.x, 10.0f, menu.w, menu.y - 20.0f) })
    {
        const int dark = shot.Count (IsDark, outside);
        Check (dark > outside.getWidth() * outside.getHeight() * 95 / 100,
               "darkened outside the menu (" + juce::String (dark) + " of "
                   + juce::String (outside.getWidth() * outside.getHeight()) + ")");
    }
}

void CheckGraphics (const juce::File& work)
{
    float dpi = 96.0f;
    float centimetres = 1.0f;
    const auto shot = ShowAndShoot (
        work.getChildFile ("graphics.png"), "graphics page",
        [&] (ModuleAPI& api, RenderLoop& loop) -> View* {
            return new BlankView (api, loop, [&] (ModuleAPI& hostApi, RenderLoop& root) -> View* {
                dpi = hostApi.GetPixelsPerInch();
                centimetres = hostApi.GetStyle()->lineHeight;
                return new GraphicsSettingsView (hostApi, root, dynamic_cast<RenderComponent&> (root).GetController(),
                                                 std::vector<std::string> { "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono" });
            });
        });
    if (! shot.image.isValid())
        return;
    // The page's rows, as it lays them out: the line height's pixels of the centred square.
    const Sprite square = Sprite::FromSize (kWidth, kHeight).FitAspect (1.0f);
    const int lineHeightItem = centimetres < 0.9f ? 0 : centimetres > 1.3f ? 2 : 1;
    const float heights[] = { 0.7f, 1.0f, 1.5f };
    const float k = (float) GraphicsSettingsView::RowPixels (dpi, heights[lineHeightItem]) / square.h;
    for (int i = 0; i < 3; ++i)
    {
        const Sprite drum = square.SubF (0.05f, (2.0f + 2.0f * (float) i) * k, 0.4f, k);
        const auto box = Box (drum.x, drum.y, drum.w, drum.h);
        const int lit = shot.Count ([] (juce::Colour c) { return ! IsDark (c); }, box);
        Check (lit > box.getWidth() * box.getHeight() / 2,
               "left drum " + juce::String (i) + " inside the square (" + juce::String (lit) + " pixels)");
    }
    for (const float top : { 2.0f, 7.0f })
    {
        const Sprite block = square.SubF (0.55f, top * k, 0.4f, 4.0f * k);
        const auto box = Box (block.x, block.y, block.w, block.h);
        const int lit = shot.Count ([] (juce::Colour c) { return ! IsDark (c); }, box);
        Check (lit > box.getWidth() * box.getHeight() / 2,
               "font block at row " + juce::String (top, 0) + " on the right (" + juce::String (lit) + " pixels)");
    }
    const auto beside = Box (10.0f, 10.0f, square.x - 20.0f, kHeight - 20.0f);
    const int drawn = shot.Count ([] (juce::Colour c) { return std::max ({ c.getRed(), c.getGreen(), c.getBlue() }) > 60; }, beside);
    Check (drawn == 0, "nothing but the veil beside the square (" + juce::String (drawn) + " pixels)");
}

int RunCheck (const juce::File& work)
{
    const ProgramLook look;
    CheckTerms (work);
    CheckMenu (work);
    CheckGraphics (work);
    return Failures() == 0 ? 0 : 1;
}
} // namespace settings_pages_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "settings pages screenshot check",
                                                  settings_pages_screenshot_check::RunCheck);
}
