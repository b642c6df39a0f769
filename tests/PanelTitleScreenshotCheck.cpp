// A rack row of module panels with the default header, laid out by the chain layouter and drawn
// by the program's GL sprite server on a real X display (run under Xvfb by
// tests/scripts/screenshot_check.sh, Mesa's software GL): a tracker-like module in grey 0.5, then
// a chain node whose header module carries a chain colour that its members take on.
//
// Checks, for each panel: the caption strip is the panel's own face in the node's tint (not the
// frame's clear grey showing through), and the caption's ink stands out of the strip by the WCAG
// contrast ratio of its row in the table below (relative luminance of the sRGB pixels).
//
//   tonvexa_panel_title_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/RenderSwitchComponent.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/DedoridModule.h"
#include "framework/ModuleAPI.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/PanelLayout.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "render/Colour.h"
#include "tests/ScreenshotCheck.h"
#include "ui/Layouter.h"
#include "ui/MainComponent.h"
#include "ui/View.h"
#include "ui/ViewTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace panel_title_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 1200;
constexpr int kHeight = 400;
constexpr float kRowHeight = 260.0f;
constexpr float kTop = 40.0f;

struct Entry
{
    const char* caption;
    std::uint32_t colour; // the panel colour (ARGB); 0xff000000 is none
    double contrast;      // the least contrast of the caption's ink against the strip
};
// Module ids 1 to 4 in slots 1 to 4: the first stands alone, the others form one chain node in
// the chain's default colour (hue 0, saturation and value 0.375). The caption's ink lies at
// level 0 in the header's level layer, so the lit shader leaves it its own dark grey while the
// strip around it takes the tint: every caption reaches the 4.5 : 1 of text.
const Entry kEntries[] = {
    { "TONVEXA 3", 0xff808080, 4.5 },
    { "CHAIN 1", 0xff603c3c, 4.5 },
    { "JX10 AM SYNTH", 0xff000000, 4.5 },
    { "MIDI OUTPUT", 0xff000000, 4.5 },
};
constexpr int kModules = (int) std::size (kEntries);

// A module with the default panel whose layout carries a panel colour.
struct TitleModule final : DedoridModule
{
    TitleModule (ModuleAPI& api, std::uint32_t colourWord) : DedoridModule (api, 2), colour (colourWord) {}
    PanelLayout& GetPanelLayout (PanelLayout& out) override
    {
        DedoridModule::GetPanelLayout (out);
        out.colourWord = colour;
        return out;
    }
    std::uint32_t colour;
};

// The overlay that lays the row out as the modules view does, over the base view.
class RowView final : public View
{
public:
    RowView (ModuleAPI& hostApi, MainComponent& rootToUse) : View (hostApi, 1), root (rootToUse), chain (hostApi)
    {
        slideOffset = 0.0f;
        tree.EnsureChild (1);
        tree.GetChild (0).moduleId = 1;
        for (int id = 2; id <= kModules; ++id)
            tree.GetChild (1).SetChild (id - 2, id);
    }

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override
    {
        if (! filled)
            FillSlots();
        slots.Fill (*api);
        const float total = chain.TotalWidth (tree, slots, 1, 0.85f, false) * kRowHeight / 1.167f;
        LayoutFrame frame;
        frame.view = sprite;
        frame.root = &tree;
        frame.firstRow = Sprite::At (sprite, 0.0f, kTop / sprite.h, 1.0f, kRowHeight / sprite.h);
        frame.firstRow.x = 0.5f * (sprite.w - total);
        frame.slots = &slots;
        frame.loop = &root;
        frame.mouse = &mouse;
        frame.keys = &keys;
        frame.zoom = 1.0f;
        frame.gap = false;
        frame.shrink = 1.0f;
        // The modules view's light over the first row (its second light: centred, 0.7 rows above
        // the row, distance 0.075), which the panels drawn after it are lit by.
        Sprite light = Sprite::FromSize (10, 10);
        light.kind = Sprite::light;
        light.x = 0.5f;
        light.y = (frame.firstRow.y - 0.7f * frame.firstRow.h) / sprite.h;
        light.w = 1.0f;
        light.h = 0.075f;
        api->AddSprite (light);
        chain.GetAPI().ResetDrawList();
        chain.Draw (frame);
        for (const auto& s : chain.GetAPI().GetSprites())
            api->AddSpriteAsIs (s);
        ++frames;
        return true;
    }

    // The modules go into slots 1 to 4 on the GL thread that reads them; each is prepared, so its
    // panel view draws it.
    void FillSlots()
    {
        filled = true;
        auto* player = root.GetController().GetPlayer();
        for (int id = 1; id <= kModules; ++id)
        {
            const Entry& entry = kEntries[id - 1];
            auto processor = std::make_shared<ModuleHostProcessor> (*api, entry.caption, id);
            processor->AttachModule (new TitleModule (processor->api, entry.colour));
            processor->PrepareToRun (44100, 256);
            player->GetSlot (id).SetProcessor (processor);
            auto& record = player->GetSlotRecord (id);
            record.slot = id;
            record.loadName = entry.caption;
            record.panelLayout.width = 2.0f;
            record.panelLayout.colourWord = entry.colour;
            record.moduleId = id;
        }
    }

    MainComponent& root;
    ChainLayouter chain;
    ChainLayout tree;
    LayoutSlots slots;
    bool filled = false;
    std::atomic<int> frames { 0 };
};

// The base view: near-white over the whole view; on its first frame it opens the row.
class BaseView final : public View
{
public:
    BaseView (ModuleAPI& hostApi, MainComponent& rootToUse) : View (hostApi, 0), root (rootToUse) { slideOffset = 0.0f; }
    bool _Draw (const Sprite&, const MouseState&, const KeyState&) override
    {
        if (row == nullptr)
        {
            row = new RowView (GetAPI(), root);
            root.OpenView (row);
        }
        return true;
    }

    MainComponent& root;
    RowView* row = nullptr;
};

// WCAG relative luminance of an sRGB pixel.
double Luminance (juce::Colour c)
{
    auto linear = [] (int byte) {
        const double v = byte / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow ((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear (c.getRed()) + 0.7152 * linear (c.getGreen()) + 0.0722 * linear (c.getBlue());
}

double Contrast (double a, double b) { return (std::max (a, b) + 0.05) / (std::min (a, b) + 0.05); }

// One panel's caption strip (area coordinates): its face is the commonest colour of the strip;
// the caption's ink the pixels that differ from the face by the text contrast.
void CheckTitle (const Shot& shot, const Entry& entry, bool inChain, juce::Rectangle<int> strip)
{
    std::vector<std::pair<juce::uint32, int>> counts;
    for (int y = strip.getY(); y < strip.getBottom(); ++y)
        for (int x = strip.getX(); x < strip.getRight(); ++x)
        {
            const juce::uint32 argb = shot.At (x, y).getARGB();
            auto it = std::find_if (counts.begin(), counts.end(), [argb] (const auto& c) { return c.first == argb; });
            if (it == counts.end())
                counts.push_back ({ argb, 1 });
            else
                ++it->second;
        }
    const juce::Colour face (std::max_element (counts.begin(), counts.end(), [] (const auto& a, const auto& b) {
                                 return a.second < b.second;
                             })->first);
    const double faceLuminance = Luminance (face);
    double best = 1.0;
    const int ink = shot.Count (
        [&] (juce::Colour c) {
            const double ratio = Contrast (Luminance (c), faceLuminance);
            best = std::max (best, ratio);
            return ratio >= entry.contrast;
        },
        strip);
    const juce::String name (entry.caption);
    Check (! IsClear (face), name + ": the caption strip is the panel's face (" + face.toDisplayString (false) + ")");
    if (inChain)
        Check (face.getRed() > face.getGreen() + 8,
               name + ": the strip takes the chain's tint (" + face.toDisplayString (false) + ")");
    Check (ink > 80, name + ": the caption's ink stands out of the strip by " + juce::String (entry.contrast, 1)
                         + " : 1 (" + juce::String (ink)
                         + " pixels, best " + juce::String (best, 2) + " : 1)");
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
    makers.modulePanel = ProgramViewMakers().modulePanel;
    ContentWindow shown ("Panel title check", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    if (shown.root == nullptr)
    {
        Check (false, "the content component's root is the MainComponent");
        return 1;
    }

    shown.Settle ([&] { return base != nullptr && base->row != nullptr; }, tonvexa::test::kHangLimitMs);
    auto* row = base != nullptr ? base->row : nullptr;
    Check (row != nullptr, "the row is open over the base view");
    if (row == nullptr)
        return 1;
    shown.Settle ([&] { return row->frames.load() > 90; }, tonvexa::test::kHangLimitMs);
    shown.Settle (500);
    Check (row->frames.load() > 90, "frames drawn");

    const auto shot = TakeShot (work.getChildFile ("titles.png"), shown.content->getScreenBounds());
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;

    // One row: the panels side by side, centred; each header is the panel's top 0.22, its
    // caption strip the header's top 0.38.
    const float panel = 2.0f / 3.0f * 0.85f * kRowHeight / 1.167f;
    const float left = 0.5f * ((float) kWidth - (float) kModules * panel);
    const int header = (int) (0.22f * kRowHeight);
    for (int i = 0; i < kModules; ++i)
    {
        const int x = (int) std::ceil (left + (float) i * panel);
        const juce::Rectangle<int> strip (x + (int) (0.05f * panel), (int) kTop + 2, (int) (0.9f * panel),
                                          (int) (0.38f * (float) header) - 3);
        CheckTitle (shot, kEntries[i], i > 0, strip);
    }
    return Failures() == 0 ? 0 : 1;
}
} // namespace panel_title_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "panel title screenshot check",
                                                  panel_title_screenshot_check::RunCheck);
}
