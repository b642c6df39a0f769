// The panels of the two core-driven synth modules through the program's GL sprite server on a
// real X display (run under Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a
// window holding the editor's content component, whose base view draws both panels one above
// the other. Each module is made through the module factory and its panel rendered through its
// host processor on the GL thread; the view hands the server both processors' sprites. The
// screen is shot with ImageMagick's `import -window root`.
//
//   tonvexa_synth_panel_screenshot <work folder>
//
// Checks, on each panel: the program drum shows the program's name (caption pixels brighter
// than its face, at least 8 for each letter of the name); every knob spot
// holds a drawn knob (pixels apart from the panel around it); the knobs stand in rows. Prints
// one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/TvLookAndFeel.h"
#include "modules/synth/SynthCore.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/ScreenshotCheck.h"
#include "tests/SynthModuleFixture.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <vector>

namespace synth_panel_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kMargin = 20;
constexpr int kPanelHeight = 150;
constexpr int kJxWidth = 900;
constexpr int kDxWidth = 750;
constexpr int kWidth = kJxWidth + 2 * kMargin;
constexpr int kHeight = 2 * kPanelHeight + 3 * kMargin;

// What one panel left on the screen and where its parts are (window coordinates).
struct PanelRecord
{
    const char* name = "";
    juce::Rectangle<int> area;
    juce::Rectangle<int> programDrum;
    std::vector<juce::Rectangle<int>> knobs;
    juce::String programName;
};

// One module's panel and the place it is drawn at.
struct ShownPanel
{
    SynthCoreModule* module = nullptr;
    ModuleHostProcessor* processor = nullptr;
    const char* name = "";
    int width = 0;
    int top = 0;
};

// The base view: both panels at their places, as a full redraw draws them; its sprites are the
// two modules' sprites together. After each frame it notes where each panel's program drum and
// knob spots are, for the check to read.
class PanelsView final : public View
{
public:
    PanelsView (ModuleAPI& hostApi, RenderLoop& rootToUse, std::array<ShownPanel, 2> toShow)
        : View (hostApi, 0), root (rootToUse), panels (toShow)
    {
        slideOffset = 0.0f;
        sprites.reserve (4096);
    }

    bool _Draw (const Sprite&, const MouseState&, const KeyState& keys) override
    {
        MouseState away;
        away.x = -1000;
        away.y = -1000;
        sprites.clear();
        std::array<PanelRecord, 2> noted;
        for (size_t i = 0; i < panels.size(); ++i)
        {
            const auto& shown = panels[i];
            Sprite panel = Sprite::FromSize (shown.width, kPanelHeight);
            panel.x = (float) kMargin;
            panel.y = (float) shown.top;
            shown.processor->Render (panel, panel, away, keys, root);
            const auto& drawn = shown.module->hostApi->GetSprites();
            sprites.insert (sprites.end(), drawn.begin(), drawn.end());
            noted[i] = Note (shown, drawn);
        }
        {
            const std::lock_guard lock (recordsLock);
            records = std::move (noted);
        }
        frames.fetch_add (1);
        return true;
    }
    const std::vector<Sprite>& GetSprites() override { return sprites; }

    // [message] The places noted in the last frame.
    std::array<PanelRecord, 2> Records()
    {
        const std::lock_guard lock (recordsLock);
        return records;
    }

    std::atomic<int> frames { 0 };

private:
    // [gl] Where the panel's program drum and knob spots are.
    static PanelRecord Note (const ShownPanel& shown, const std::vector<Sprite>& drawn)
    {
        PanelRecord record;
        record.name = shown.name;
        record.area = { kMargin, shown.top, shown.width, kPanelHeight };
        SynthCore::Text programName;
        shown.module->GetCore().ProgramName (programName);
        record.programName = programName;
        for (const auto& sprite : drawn)
            if (record.programDrum.isEmpty() && sprite.kind == Sprite::quad && sprite.texture != nullptr
                && sprite.texture->FindText (programName))
                record.programDrum = juce::Rectangle<float> (sprite.x, sprite.y, sprite.w, sprite.h).toNearestInt();
        for (const auto& spot : shown.module->hostApi->GetParameterSpots())
            record.knobs.push_back (juce::Rectangle<float> (spot.sprite.x, spot.sprite.y, spot.sprite.w, spot.sprite.h)
                                        .toNearestInt());
        return record;
    }

    RenderLoop& root;
    std::array<ShownPanel, 2> panels;
    std::vector<Sprite> sprites; // [gl] both panels' sprites of this frame
    std::mutex recordsLock;
    std::array<PanelRecord, 2> records;
};

int Brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

void CheckPanel (const Shot& shot, const PanelRecord& record)
{
    const juce::String name (record.name);
    Check (! record.programDrum.isEmpty(), name + ": a sprite shows the program name \"" + record.programName + "\"");
    if (! record.programDrum.isEmpty())
    {
        // The drum's face and its caption: a light text over a darker face, centred in the row.
        const auto drum = record.programDrum.reduced (2);
        const int face = Brightness (shot.At (drum.getX() + 1, drum.getCentreY()));
        const int light = shot.Count ([face] (juce::Colour c) { return Brightness (c) > face + 40; }, drum);
        Check (light > 8 * record.programName.length(),
               name + ": the program drum's caption pixels (" + juce::String (light) + " brighter than its face)");
    }

    // The panel's own colour: what most of its top rows show.
    const auto background = shot.At (record.area.getX() + 3, record.area.getY() + 3);
    auto differs = [background] (juce::Colour c) { return ! Near (c, background.getARGB(), 6); };
    int drawn = 0;
    std::set<int> rows;
    for (const auto& knob : record.knobs)
    {
        const auto inner = knob.reduced (knob.getWidth() / 5);
        const int area = inner.getWidth() * inner.getHeight();
        if (area > 0 && shot.Count (differs, inner) > area / 4)
            ++drawn;
        rows.insert (knob.getCentreY() / 10);
    }
    Check (! record.knobs.empty() && drawn == (int) record.knobs.size(),
           name + ": a knob drawn on every knob spot (" + juce::String (drawn) + " of "
               + juce::String ((int) record.knobs.size()) + ")");
    Check (record.knobs.size() > rows.size() && ! rows.empty(),
           name + ": the knobs stand in rows (" + juce::String ((int) rows.size()) + " rows of "
               + juce::String ((int) record.knobs.size()) + " knobs)");
}

int CheckPanels (const juce::File& work)
{
    tonvexa::test::SynthModuleFixture jx10, dx10;
    jx10.Make ("JX10 AM Synth");
    dx10.Make ("DX10 FM Synth");
    Check (jx10.module != nullptr && dx10.module != nullptr, "the factory made both modules");
    if (jx10.module == nullptr || dx10.module == nullptr)
        return 1;
    jx10.Host().SetupPanel();
    dx10.Host().SetupPanel();
    const std::array<ShownPanel, 2> panels { {
        { jx10.module, &jx10.Host(), "JX10 AM Synth", kJxWidth, kMargin },
        { dx10.module, &dx10.Host(), "DX10 FM Synth", kDxWidth, 2 * kMargin + kPanelHeight },
    } };

    // Made on the GL thread, looked at by the check.
    std::atomic<PanelsView*> view { nullptr };
    ViewMakers makers;
    makers.rack = [&] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        auto* made = new PanelsView (hostApi, loop, panels);
        view.store (made);
        return made;
    };
    ContentWindow shown ("Synth panels", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    auto framesDrawn = [&] { return view.load() != nullptr ? view.load()->frames.load() : 0; };

    // The knob textures are drawn after the panel's sprites and packed after the frame that
    // drew them: shoot once a few frames have shown the finished textures (at most 30 s on a
    // loaded machine's software GL).
    const bool drawn = shown.Settle ([&] { return framesDrawn() >= 10; }, tonvexa::test::kHangLimitMs);
    Check (drawn, "the panels were drawn (" + juce::String (framesDrawn()) + " frames)");
    Check (shown.content->GetSpriteServer() != nullptr, "the content component's default factory made the sprite server");
    if (! drawn)
        return 1;
    const auto records = view.load()->Records();
    const auto shot = TakeShot (work.getChildFile ("synth-panels.png"), shown.content->getScreenBounds());
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;
    Check (shot.All (IsClear, { 0, 0, kWidth, kMargin - 2 }), "the server's clear grey in the margin above the panels");
    for (const auto& record : records)
        CheckPanel (shot, record);
    return Failures() == 0 ? 0 : 1;
}

int RunCheck (const juce::File& work)
{
    // The program's fonts, as the processor installs them with its editor, for the check's life.
    const ProgramLook look;
    return CheckPanels (work);
}
} // namespace synth_panel_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "synth panel screenshot check",
                                                   synth_panel_screenshot_check::RunCheck);
}
