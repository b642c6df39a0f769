// The panels of the two core-driven synth modules on a real X display (run under Xvfb by
// tests/scripts/screenshot_check.sh). Each module is made through the module factory and its
// panel rendered through its host processor (knob textures drawn as a full redraw draws
// them); the sprites it hands to the host API are painted flat in a window
// (tests/SpritePainting.h), which stands in for the GL sprite server until it exists. The
// screen is shot with ImageMagick's `import -window root`.
//
//   tonvexa_synth_panel_screenshot <work folder>
//
// Checks, on each panel: the program drum shows the program's name (caption pixels brighter
// than its face, at least 8 for each letter of the name); every knob spot
// holds a drawn knob (pixels apart from the panel around it); the knobs stand in rows. Prints
// one line per check; exits with 0 when all passed, 1 otherwise.
#include "modules/synth/SynthCore.h"
#include "render/FontCache.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/ScreenshotCheck.h"
#include "tests/SpritePainting.h"
#include "tests/SynthModuleFixture.h"
#include "tests/TestRenderLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace synth_panel_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kMargin = 20;
constexpr int kPanelHeight = 150;

// What one panel left on the screen and where its parts are (window coordinates).
struct PanelRecord
{
    const char* name = "";
    juce::Rectangle<int> area;
    juce::Rectangle<int> programDrum;
    std::vector<juce::Rectangle<int>> knobs;
    juce::String programName;
};

// Renders one module's panel at the given place, as a full redraw does, and appends its
// sprites to the patches.
PanelRecord RenderPanel (tonvexa::test::SynthModuleFixture& f, const char* name, int width, int top,
                         std::vector<Patch>& patches, FontCache& fonts)
{
    PanelRecord record;
    record.name = name;
    f.Host().SetupPanel();
    tonvexa::test::TestRenderLoop loop;
    loop.mode = 1;
    MouseState mouse;
    KeyState keys;
    Sprite panel = Sprite::FromSize (width, kPanelHeight);
    panel.x = (float) kMargin;
    panel.y = (float) top;
    record.area = { kMargin, top, width, kPanelHeight };
    f.Host().Render (panel, panel, mouse, keys, loop);
    // The knob textures are drawn after the panel's sprites; render again so every sprite
    // shows its finished texture.
    f.Host().Render (panel, panel, mouse, keys, loop);

    SynthCore::Text programName;
    f.module->GetCore().ProgramName (programName);
    record.programName = programName;
    const auto& sprites = f.module->hostApi->GetSprites();
    const auto panelPatches = PatchesOf (sprites, fonts);
    patches.insert (patches.end(), panelPatches.begin(), panelPatches.end());
    for (const auto& sprite : sprites)
        if (record.programDrum.isEmpty() && sprite.kind == Sprite::quad && sprite.texture != nullptr
            && sprite.texture->FindText (programName))
            record.programDrum = juce::Rectangle<float> (sprite.x, sprite.y, sprite.w, sprite.h).toNearestInt();
    for (const auto& spot : f.module->hostApi->GetParameterSpots())
        record.knobs.push_back (juce::Rectangle<float> (spot.sprite.x, spot.sprite.y, spot.sprite.w, spot.sprite.h)
                                    .toNearestInt());
    return record;
}

class PanelWindowContent final : public juce::Component
{
public:
    explicit PanelWindowContent (std::vector<Patch> toPaint) : patches (std::move (toPaint)) { setOpaque (true); }

    void paint (juce::Graphics& g) override { PaintPatches (g, patches); }

private:
    std::vector<Patch> patches;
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

int RunCheck (const juce::File& work)
{
    tonvexa::test::SynthModuleFixture jx10, dx10;
    jx10.Make ("JX10 AM Synth");
    dx10.Make ("DX10 FM Synth");
    Check (jx10.module != nullptr && dx10.module != nullptr, "the factory made both modules");
    if (jx10.module == nullptr || dx10.module == nullptr)
        return 1;

    FontCache fonts;
    std::vector<Patch> patches;
    const int jxWidth = 900, dxWidth = 750;
    const PanelRecord records[] = {
        RenderPanel (jx10, "JX10 AM Synth", jxWidth, kMargin, patches, fonts),
        RenderPanel (dx10, "DX10 FM Synth", dxWidth, 2 * kMargin + kPanelHeight, patches, fonts),
    };

    const int width = jxWidth + 2 * kMargin, height = 2 * kPanelHeight + 3 * kMargin;
    PanelWindowContent content (std::move (patches));
    content.setSize (width, height);
    juce::DocumentWindow window ("Synth panels", juce::Colours::black, 0);
    window.setUsingNativeTitleBar (false);
    window.setTitleBarHeight (0);
    window.setContentNonOwned (&content, true);
    window.setTopLeftPosition (60, 40);
    window.setVisible (true);
    Pump (500);

    const auto shot = TakeShot (work.getChildFile ("synth-panels.png"), content.getScreenBounds());
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;
    Check (shot.All ([] (juce::Colour c) { return Near (c, 0xff000000); }, { 0, 0, width, kMargin - 2 }),
           "the window's black margin above the panels");
    for (const auto& record : records)
        CheckPanel (shot, record);

    window.clearContentComponent();
    return Failures() == 0 ? 0 : 1;
}
} // namespace synth_panel_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "synth panel screenshot check",
                                                   synth_panel_screenshot_check::RunCheck);
}
