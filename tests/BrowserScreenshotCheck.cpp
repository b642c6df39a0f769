// The module browser drawn by the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 1600 x 400 window holding
// the editor's content component, whose base view fills itself with one grey and opens the
// browser over itself. Pane 0 holds the categories of a program without settings; panes 1 and 2
// are given rows of their own (a '!' row, a short "-" row, blank rows and names).
//
// Checks: three columns of rows; names written in white, left-aligned on their row; rows of 3
// or more characters on an opaque black box (one dark colour over the backdrop's gradient);
// blank rows and "-" without a box.
//
//   tonvexa_browser_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TonvexaInterface.h"
#include "framework/ModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "render/Colour.h"
#include "render/Texture.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"
#include "ui/browser/HeaderPluginSelectorView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace browser_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 1600;
constexpr int kHeight = 400;
constexpr juce::uint32 kBaseColour = 0xff808080;
constexpr float kLineHeight = 0.5f; // centimetres

int Brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

// The browser with rows of the test's own in panes 1 and 2.
struct CheckBrowser final : HeaderPluginSelectorView
{
    CheckBrowser (ModuleAPI& api, RenderLoop& loop) : HeaderPluginSelectorView (api, loop, nullptr, 1)
    {
        entries = { { "!!SCAN FOR LOOPS:", "SCAN", 1, 1 }, { "!-", {}, 1, 1 }, { {}, {}, 1, 1 }, { "Loops", "/l", 1, 0 } };
        subEntries = { { "Soft", "/b.sfz/Soft", 1, 0 }, { {}, {}, 1, 1 }, { "Hard", "/b.sfz/Hard", 1, 0 } };
        selection = -1;
        InvalidateRows();
    }
};

using BaseView = OverlayBaseView<CheckBrowser>;

int RunCheck (const juce::File& work)
{
    const ProgramLook look;

    BaseView* base = nullptr;
    ViewMakers makers;
    makers.rack = [&base] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        base = new BaseView (hostApi, loop, kBaseColour,
                             [] (ModuleAPI& api, RenderLoop& root) { return new CheckBrowser (api, root); });
        return base;
    };
    ContentWindow shown ("Browser check", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    auto& api = shown.controller.GetModuleAPI();
    api.GetStyle()->lineHeight = kLineHeight;
    auto* root = shown.root;
    Check (root != nullptr, "the content component's root is the MainComponent");
    if (root == nullptr)
        return 1;
    shown.Settle ([&] { return root->GetViewCount() == 2 && root->GetFrameCounter() > 60; }, tonvexa::test::kHangLimitMs);
    shown.Settle (500);
    Check (root->GetViewCount() == 2 && base != nullptr && base->overlay != nullptr,
           "the browser is open over the base view (" + juce::String (root->GetViewCount()) + " views)");
    if (base == nullptr || base->overlay == nullptr)
        return 1;
    const auto& browser = *base->overlay;
    const float dpi = api.GetPixelsPerInch();
    const int rows = browser.GetRowsPerScreen();
    const float pane = 8.0f * kLineHeight * dpi / 2.54f;
    const float rowHeight = (float) kHeight / (float) rows;
    std::printf ("display: %.1f dpi, %d rows, panes of %.1f pixels\n", dpi, rows, pane);

    const auto area = shown.content->getScreenBounds();
    const auto shot = TakeShot (work.getChildFile ("browser.png"), area);
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;

    // Row `index` of pane `k`, a little inside its edges, between the fractions from and to of
    // the row's width.
    auto rowArea = [&] (int k, int index, float from, float to) {
        const double top = ((double) index + browser.GetPane (k).scroll.position) * rowHeight;
        return juce::Rectangle<int> ((int) ((float) k * pane + from * pane), (int) std::ceil (top + 2.0),
                                     (int) ((to - from) * pane), (int) (rowHeight - 4.0f));
    };
    auto white = [] (juce::Colour c) { return Brightness (c) > 0x2a0; };

    // Three columns: white names in every pane.
    for (int k = 0; k < 3; ++k)
    {
        const int index = k == 0 ? 2 : 0; // "Essentials", "SCAN FOR LOOPS:", "Soft"
        const int text = shot.Count (white, rowArea (k, index, 0.0f, 1.0f));
        Check (text > 20, "pane " + juce::String (k) + " shows its row in white (" + juce::String (text) + " pixels)");
    }

    // Left-aligned: the text begins in the row's first tenth and leaves its right third empty.
    for (const auto& [k, index, name] : { std::tuple<int, int, const char*> { 0, 2, "Essentials" },
                                          { 0, 6, "Pitch" }, { 2, 2, "Hard" } })
    {
        const int left = shot.Count (white, rowArea (k, index, 0.04f, 0.12f));
        const int right = shot.Count (white, rowArea (k, index, 0.67f, 1.0f));
        Check (left > 0 && right == 0, juce::String (name) + " left-aligned (" + juce::String (left) + " pixels at the start, "
                                           + juce::String (right) + " in the right third)");
    }

    // Boxes: the right part of a named row is one dark colour in every pane, although the
    // backdrop behind the panes brightens from left to right (black under the list's light,
    // opaque); a blank row and "-" have no box, so the backdrop shows there, brighter.
    const auto essentials = rowArea (0, 2, 0.7f, 0.97f);
    const auto boxColour = shot.At (essentials.getCentreX(), essentials.getCentreY());
    auto boxed = [boxColour] (juce::Colour c) { return Near (c, boxColour.getARGB(), 3); };
    Check (Brightness (boxColour) < 0x60, "the box is black under the list's light (" + boxColour.toDisplayString (false) + ")");
    for (const auto& [k, index, name] : { std::tuple<int, int, const char*> { 0, 2, "Essentials" },
                                          { 1, 3, "Loops" }, { 2, 0, "Soft" }, { 2, 2, "Hard" } })
    {
        const auto part = rowArea (k, index, 0.7f, 0.97f);
        const int box = shot.Count (boxed, part);
        Check (box == part.getWidth() * part.getHeight(), juce::String (name) + " on the opaque black box ("
                                                              + juce::String (box) + " of "
                                                              + juce::String (part.getWidth() * part.getHeight()) + ")");
    }
    for (const auto& [k, index, name] : { std::tuple<int, int, const char*> { 0, 1, "the blank category" },
                                          { 1, 1, "\"-\"" }, { 1, 2, "a blank row" }, { 2, 1, "a blank sub-row" } })
    {
        const auto part = rowArea (k, index, 0.7f, 0.97f);
        auto backdrop = [boxColour] (juce::Colour c) { return Brightness (c) > Brightness (boxColour) + 9; };
        const int lighter = shot.Count (backdrop, part);
        const int text = shot.Count (white, rowArea (k, index, 0.2f, 1.0f));
        Check (lighter == part.getWidth() * part.getHeight() && text == 0,
               juce::String (name) + " without a box (" + juce::String (lighter) + " of "
                   + juce::String (part.getWidth() * part.getHeight()) + " pixels lighter than the box, "
                   + juce::String (text) + " white)");
    }
    return Failures() == 0 ? 0 : 1;
}
} // namespace browser_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "browser screenshot check", browser_screenshot_check::RunCheck);
}
