// A popup list drawn by the program's GL sprite server on a real X display (run under Xvfb by
// tests/scripts/screenshot_check.sh, Mesa's software GL): a 1600 x 400 window holding the
// editor's content component, whose base view fills itself with one colour and opens a
// three-pane test list over itself. With rows of 0.5 cm a pane is 4 cm wide at the display's
// density (the server reports the screen's).
//
// Checks: the backdrop is dark behind the list column at the left edge and fades to
// transparent over one more column; the base view shows unshaded beyond; the selected row is
// framed; the type-ahead box stands centred in the column's top band.
//
//   tonvexa_list_screenshot <work folder>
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
#include "ui/ListView.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <string>

namespace list_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 1600;
constexpr int kHeight = 400;
// Grey, so that it reads the same through every program of the server.
constexpr juce::uint32 kBaseColour = 0xff808080;
constexpr float kLineHeight = 0.5f; // centimetres

juce::String Describe (juce::Colour c) { return "#" + c.toDisplayString (false); }
int Brightness (juce::Colour c) { return c.getRed() + c.getGreen() + c.getBlue(); }

// Three panes of 60 items each, item 3 of pane 0 selected, "B" typed.
class TestList final : public ListView
{
public:
    explicit TestList (ModuleAPI& api) : ListView (api, 3, false)
    {
        selection = 3;
        typeAhead = "B";
    }
    bool DrawItem (Texture* texture, int index, int, std::uint32_t) override
    {
        if (texture != nullptr)
            texture->Text (("Item " + std::to_string (index)).c_str(), Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.7f, 1, 1);
        return true;
    }
    bool ItemClicked (int, int, float) override { return true; }
    int ItemCount (int) override { return 60; }
};

using BaseView = OverlayBaseView<TestList>;

int RunCheck (const juce::File& work)
{
    const ProgramLook look;

    BaseView* base = nullptr;
    ViewMakers makers;
    makers.rack = [&base] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        base = new BaseView (hostApi, loop, kBaseColour, [] (ModuleAPI& api, RenderLoop&) { return new TestList (api); });
        return base;
    };
    // The line height is read by the list when it is made (the base view's first frame).
    ContentWindow shown ("List check", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    auto& api = shown.controller.GetModuleAPI();
    api.GetStyle()->lineHeight = kLineHeight;
    auto* root = shown.root;
    Check (root != nullptr, "the content component's root is the MainComponent");
    if (root == nullptr)
        return 1;
    // Until the list has slid in: a second or two of frames on a loaded machine.
    shown.Settle ([&] { return root->GetViewCount() == 2 && root->GetFrameCounter() > 60; }, tonvexa::test::kHangLimitMs);
    shown.Settle (500);
    Check (root->GetViewCount() == 2 && base != nullptr && base->overlay != nullptr,
           "the list is open over the base view (" + juce::String (root->GetViewCount()) + " views)");
    if (base == nullptr || base->overlay == nullptr)
        return 1;
    const float dpi = api.GetPixelsPerInch();
    const int rows = base->overlay->GetRowsPerScreen();
    const float pane = 8.0f * kLineHeight * dpi / 2.54f;
    const int column = (int) (3.0f * pane);
    std::printf ("display: %.1f dpi, %d rows, panes of %.1f pixels\n", dpi, rows, pane);
    Check (rows == ListView::RowsPerScreen (kHeight, dpi, kLineHeight) && 2 * column < kWidth - 40,
           "rows per screen by the display's density, two columns within the view");

    const auto area = shown.content->getScreenBounds();
    const auto shot = TakeShot (work.getChildFile ("list.png"), area);
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;

    // Away from the row texts (the right part of each pane) the column is dark: black under
    // the list's light, with at most 0x22 of the base view through it at the column's edge.
    auto dark = [] (juce::Colour c) { return Brightness (c) < 0x90; };
    int darkPixels = 0, pixels = 0;
    for (int k = 0; k < 3; ++k)
    {
        const juce::Rectangle<int> part ((int) ((float) k * pane + 0.8f * pane), 30, (int) (0.15f * pane), kHeight - 40);
        darkPixels += shot.Count (dark, part);
        pixels += part.getWidth() * part.getHeight();
    }
    Check (darkPixels > pixels * 9 / 10, "the list column over the opaque black backdrop (" + juce::String (darkPixels)
                                             + " of " + juce::String (pixels) + " dark)");
    // Transparent from twice the column's width on.
    auto isBase = [] (juce::Colour c) { return Near (c, kBaseColour, 4); };
    const juce::Rectangle<int> beyond (2 * column + 10, 0, kWidth - 2 * column - 10, kHeight);
    Check (shot.All (isBase, beyond.reduced (2)), "the base view unshaded beyond two columns ("
                                                      + Describe (shot.At (beyond.getCentreX(), 200)) + ")");
    bool fades = true;
    int previous = -1;
    const int step = column / 10;
    for (int x = column + step / 2; x < 2 * column; x += step)
    {
        const int b = Brightness (shot.At (x, kHeight - 5));
        fades = fades && b >= previous - 2;
        previous = b;
    }
    const auto start = shot.At (column + 5, kHeight - 5), end = shot.At (2 * column - 5, kHeight - 5);
    Check (fades && Brightness (start) < 0x90 && Near (end, kBaseColour, 24),
           "the backdrop fades to transparent over the next column (" + Describe (start) + " to " + Describe (end) + ")");

    // Item 3 of pane 0 sits in screen row 3 + min(rows / 3, (rows - 63) / 2 ...) : the pane's
    // position; its frame's lines are brighter than the backdrop along the row's top and
    // bottom, the lines of another row are not.
    const auto& scroll = base->overlay->GetPane (0).scroll;
    const float rowHeight = (float) kHeight / (float) rows;
    const double row = 3.0 + scroll.position;
    auto bright = [] (juce::Colour c) { return Brightness (c) > 0xa0; };
    const int x0 = (int) (0.02f * pane), w = (int) (0.12f * pane);
    const int top = (int) std::ceil (row * rowHeight), bottom = (int) std::floor ((row + 1.0) * rowHeight) - 1;
    const int frame = shot.Count (bright, { x0, top, w, 1 }) + shot.Count (bright, { x0, bottom, w, 1 });
    const int other = shot.Count (bright, { x0, (int) std::ceil ((row + 2.0) * rowHeight), w, 1 });
    Check (frame >= w && other == 0, "the selected row framed (" + juce::String (frame) + " frame pixels, "
                                         + juce::String (other) + " on another row, row " + juce::String (row) + ")");

    // The type-ahead box: the slice 0.33 .. 0.67 of the column over its top 2 / rows, the
    // typed text inside an outline; no such text beside that slice.
    const int boxHeight = (int) (2.0f * rowHeight);
    auto boxed = [] (juce::Colour c) { return Brightness (c) > 0x1a0; }; // the text in grey 0.7
    const int box = shot.Count (boxed, { (int) (0.33f * column), 0, (int) (0.34f * column), boxHeight });
    const int beside = shot.Count (boxed, { 2, 0, (int) (0.3f * column), boxHeight })
                       + shot.Count (boxed, { (int) (0.7f * column), 0, (int) (0.28f * column), boxHeight });
    Check (box > 40 && beside == 0, "the type-ahead box centred in the top band (" + juce::String (box) + " box pixels, "
                                        + juce::String (beside) + " beside it)");
    return Failures() == 0 ? 0 : 1;
}
} // namespace list_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "list screenshot check", list_screenshot_check::RunCheck);
}
