// Module panels laid out by the layouters and drawn by the program's GL sprite server on a real
// X display (run under Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a
// 1600 x 600 window whose base view fills itself with one colour and, like the modules view,
// has a layouter place a patch of three test modules (built-in processors shown by their
// parameter view) in a first row centred in the view, in one row and then in two rows.
//
// Checks, in both modes: the panels are rows of equal height; each panel's rectangle is
// covered by the panel (not the base colour); the view's base colour shows left and right of
// the centred rows and below them.
//
//   tonvexa_panel_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/RenderSwitchComponent.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/ModuleAPI.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "render/Colour.h"
#include "render/Texture.h"
#include "tests/ScreenshotCheck.h"
#include "tests/SlotTestProcessors.h"
#include "ui/Layouter.h"
#include "ui/MainComponent.h"
#include "ui/View.h"
#include "ui/ViewTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace panel_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 1600;
constexpr int kHeight = 600;
// Grey, so that it reads the same through every program of the server.
constexpr juce::uint32 kBaseColour = 0xff808080;
constexpr float kRowHeight = 220.0f;
constexpr float kTop = 40.0f;
constexpr int kModules = 3;

// The overlay that draws the patch as the modules view does, over the base view.
class PanelsView final : public View
{
public:
    PanelsView (ModuleAPI& hostApi, MainComponent& rootToUse)
        : View (hostApi, 1), root (rootToUse), chain (hostApi), twoRows (hostApi)
    {
        slideOffset = 0.0f;
        tree.EnsureChild (1);
        tree.GetChild (0).moduleId = 1;
        tree.GetChild (1).SetChild (0, 2);
        tree.GetChild (1).SetChild (1, 3);
    }

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override
    {
        if (! filled)
            FillSlots();

        const int rows = rowsMode.load();
        Layouter& layouter = rows == 2 ? (Layouter&) twoRows : (Layouter&) chain;
        slots.Fill (*api);
        const float total = layouter.TotalWidth (tree, slots, rows, 0.85f, false) * kRowHeight / 1.167f;
        LayoutFrame frame;
        frame.view = sprite;
        frame.root = &tree;
        frame.firstRow = Sprite::At (sprite, 0.0f, kTop / sprite.h, 1.0f, kRowHeight / sprite.h);
        frame.firstRow.x = 0.5f * (sprite.w - total); // centred while narrower than the view
        frame.slots = &slots;
        frame.loop = &root;
        frame.mouse = &mouse;
        frame.keys = &keys;
        frame.zoom = (float) rows;
        frame.gap = false;
        frame.shrink = 1.0f;
        layouter.GetAPI().ResetDrawList();
        layouter.Draw (frame);
        for (const auto& s : layouter.GetAPI().GetSprites())
            api->AddSpriteAsIs (s);
        ++frames;
        spriteCount = (int) layouter.GetAPI().GetSprites().size();
        viewCount = layouter.GetViewCount();
        return true;
    }

    // Slots 1 to 3 hold the test modules, filled on the GL thread that reads them.
    void FillSlots()
    {
        filled = true;
        auto* player = root.GetController().GetPlayer();
        for (int id = 1; id <= kModules; ++id)
        {
            auto processor = std::make_shared<tonvexa::test::ParameterProcessor> ("Module " + std::to_string (id), 4);
            processor->parameterPrefix = "Knob ";
            for (int k = 0; k < 4; ++k)
                processor->values[(size_t) k] = 0.2 * (k + 1);
            player->GetSlot (id).SetProcessor (processor);
            auto& record = player->GetSlotRecord (id);
            record.slot = id;
            record.loadName = "Module";
            record.panelLayout.width = 2.0f;
            record.moduleId = id;
        }
    }

    MainComponent& root;
    ChainLayouter chain;
    TwoRowsLayouter twoRows;
    ChainLayout tree;
    LayoutSlots slots;
    bool filled = false;
    std::atomic<int> rowsMode { 1 };
    std::atomic<int> frames { 0 };
    std::atomic<int> spriteCount { 0 };
    std::atomic<int> viewCount { 0 };
};

// The base view: its colour over the whole view; on its first frame it opens the panels.
class BaseView final : public View
{
public:
    BaseView (ModuleAPI& hostApi, MainComponent& rootToUse) : View (hostApi, 0), root (rootToUse)
    {
        slideOffset = 0.0f;
        colour = static_cast<SecretTexture*> (api->NewTexture (SecretTexture::plain));
        colour->Colour().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (kBaseColour));
    }
    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState&) override
    {
        if (panels == nullptr)
        {
            panels = new PanelsView (GetAPI(), root);
            root.OpenView (panels);
        }
        api->SetColour (0xffffffff);
        api->DrawTexture (sprite, colour, 0.0f, 0.0f);
        return true;
    }

    MainComponent& root;
    SecretTexture* colour = nullptr;
    PanelsView* panels = nullptr;
};

// One mode: the expected panel rectangles (x, y in rows of kRowHeight from kTop) checked in
// the shot.
void CheckMode (const Shot& shot, const char* mode, const std::vector<juce::Rectangle<int>>& panels, int rows)
{
    auto isBase = [] (juce::Colour c) { return Near (c, kBaseColour, 6); };
    auto notBase = [&isBase] (juce::Colour c) { return ! isBase (c); };
    int left = kWidth, right = 0;
    for (size_t i = 0; i < panels.size(); ++i)
    {
        const auto inner = panels[i].reduced (panels[i].getWidth() / 10, panels[i].getHeight() / 10);
        const int covered = shot.Count (notBase, inner);
        const int pixels = inner.getWidth() * inner.getHeight();
        Check (covered > pixels * 9 / 10, juce::String (mode) + ": panel " + juce::String ((int) i + 1) + " covers "
                                              + panels[i].toString() + " (" + juce::String (covered) + " of "
                                              + juce::String (pixels) + ")");
        Check (panels[i].getHeight() == panels[0].getHeight(), juce::String (mode) + ": equal row heights");
        left = std::min (left, panels[i].getX());
        right = std::max (right, panels[i].getRight());
    }
    Check (std::abs (left - (kWidth - right)) <= 2, juce::String (mode) + ": the rows centred (" + juce::String (left)
                                                        + " left, " + juce::String (kWidth - right) + " right)");
    Check (shot.All (isBase, { 4, 4, left - 8, kHeight - 8 }) && shot.All (isBase, { right + 4, 4, kWidth - right - 8, kHeight - 8 }),
           juce::String (mode) + ": the base colour beside the rows");
    const int below = (int) (kTop + (float) rows * kRowHeight) + 4;
    Check (shot.All (isBase, { 4, below, kWidth - 8, kHeight - below - 4 }),
           juce::String (mode) + ": the base colour below the rows");
}

int RunCheck (const juce::File& work)
{
    const ProgramLook look;

    BaseView* base = nullptr;
    ViewMakers makers;
    makers.rack = [&base] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        base = new BaseView (hostApi, static_cast<MainComponent&> (loop));
        return base;
    };
    makers.pluginParameters = ProgramViewMakers().pluginParameters;
    ContentWindow shown ("Panel check", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    auto* root = shown.root;
    Check (root != nullptr, "the content component's root is the MainComponent");
    if (root == nullptr)
        return 1;

    const float panel = 2.0f / 3.0f * 0.85f * kRowHeight / 1.167f;
    const auto rect = [&] (float x, int row, float left) {
        return juce::Rectangle<int> ((int) std::ceil (left + x), (int) std::ceil (kTop + (float) row * kRowHeight),
                                     (int) std::floor (panel) - 1, (int) kRowHeight - 1);
    };
    struct Mode
    {
        const char* name;
        int rows;
        std::vector<std::pair<float, int>> places; // x in panels, row
        float width;                               // in panels
    } modes[] = {
        { "one row", 1, { { 0.0f, 0 }, { 1.0f, 0 }, { 2.0f, 0 } }, 3.0f },
        { "two rows", 2, { { 0.0f, 0 }, { 1.0f, 0 }, { 0.0f, 1 } }, 2.0f },
    };
    for (const auto& mode : modes)
    {
        // Until the panels' views have slid in: a second or two of frames on a loaded machine.
        shown.Settle ([&] { return base != nullptr && base->panels != nullptr; }, tonvexa::test::kHangLimitMs);
        auto* view = base != nullptr ? base->panels : nullptr;
        Check (view != nullptr, juce::String (mode.name) + ": the panels are open over the base view");
        if (view == nullptr)
            return 1;
        const int start = view->frames.load();
        view->rowsMode = mode.rows;
        shown.Settle ([&] { return view->frames.load() > start + 90; }, tonvexa::test::kHangLimitMs);
        shown.Settle (500);
        Check (view->frames.load() > start + 90, juce::String (mode.name) + ": frames drawn");
        std::printf ("%d sprites of %d panel views\n", view->spriteCount.load(), view->viewCount.load());

        const auto shot = TakeShot (work.getChildFile (juce::String ("panels-") + juce::String (mode.rows) + ".png"),
                                    shown.content->getScreenBounds());
        Check (shot.image.isValid(), "import -window root took the screen");
        if (! shot.image.isValid())
            return 1;
        const float left = 0.5f * ((float) kWidth - mode.width * panel);
        std::vector<juce::Rectangle<int>> panels;
        for (const auto& [x, row] : mode.places)
            panels.push_back (rect (x * panel, row, left));
        CheckMode (shot, mode.name, panels, mode.rows);
    }
    return Failures() == 0 ? 0 : 1;
}
} // namespace panel_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "panel screenshot check", panel_screenshot_check::RunCheck);
}
