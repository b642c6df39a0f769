// The modules view drawn by the program's GL sprite server on a real X display (run under Xvfb
// by tests/scripts/screenshot_check.sh, Mesa's software GL): a 960 x 640 window (narrow) whose
// base view draws a modules view as the rack does, over a patch of three test modules in one
// row with one link from a knob of the second to a knob of the third, the MIDI control and
// keyboard header modules, and a hint.
//
// Checks: a thin grey cable between the two knobs, hanging below their straight line (its
// middle is off the line, its quarter points lie on cable pixels); the hint strip at the bottom
// (dark, with the hint's light text); the header modules' colours in the strip 0.3 rows high
// under the rows.
//
//   tonvexa_modules_view_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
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
#include "ui/MainComponent.h"
#include "ui/ModulesView.h"
#include "ui/View.h"
#include "ui/ViewTable.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

namespace modules_view_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 960;
constexpr int kHeight = 640;
// Greys, so that they read the same through every program of the server.
constexpr juce::uint32 kMidiColour = 0xffc8c8c8;
constexpr juce::uint32 kKeyboardColour = 0xff989898;
const char* const kHint = "HINT LINE";

// A module's panel: a plain rectangle in the colour the layouter gives it (header panels in
// their own colour), and one round knob in its middle registered as the slot's parameter.
class TestPanel final : public View
{
public:
    TestPanel (ModuleAPI& hostApi, int slotIndex) : View (hostApi, 1), slot (slotIndex)
    {
        slideOffset = 0.0f;
        knob = static_cast<SecretTexture*> (api->NewTexture (SecretTexture::plain));
        knob->Colour().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (0xffe0e0e0));
        const juce::uint32 colour = slot == 32 ? kMidiColour : slot == 33 ? kKeyboardColour : 0xff000000;
        face = static_cast<SecretTexture*> (api->NewTexture (SecretTexture::plain));
        face->Colour().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (colour));
    }
    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState&) override
    {
        api->SetColour (0xffffffff);
        api->DrawTexture (sprite, face, 0.0f, 0.0f);
        if (slot == 32 || slot == 33)
            return true;
        const Sprite place = Sprite::At (sprite, 0.4f, 0.35f, 0.2f, 0.2f).FitAspect (1.0f);
        api->DrawTexture (place, knob, 0.0f, 0.0f);
        api->AddParameterSpot (slot, slot == 3 ? 0 : 1, place);
        return true;
    }

private:
    int slot;
    SecretTexture* knob = nullptr;
    SecretTexture* face = nullptr;
};

// The rack's stand-in: fills the patch on its first frame (on the GL thread that reads it),
// then draws a modules view over the whole frame, as the rack does, every frame.
class RackView final : public View
{
public:
    RackView (ModuleAPI& hostApi, MainComponent& rootToUse) : View (hostApi, 0), root (rootToUse)
    {
        slideOffset = 0.0f;
    }
    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override
    {
        if (modules == nullptr)
        {
            FillPatch();
            modules = std::make_unique<ModulesView> (*api, root, 0, 0.85f);
        }
        // Panels set the hint while hovered; the root clears it before every view's frame.
        root.GetModuleAPI().SetHintText (kHint, 1);
        static const Sprite zeroed {};
        const bool kept = modules->Frame (sprite, zeroed, mouse, keys);
        for (const auto& s : modules->GetAPI().GetSprites())
            api->AddSpriteAsIs (s);
        if (kept)
        {
            reference = modules->GetReferenceRow();
            if (const auto* cable = modules->GetCables().At (4, 1))
            {
                for (int i = 0; i < Cable::kPoints; ++i)
                    points[i] = cable->points[i];
                cableSeen = true;
            }
            ++frames;
        }
        return true;
    }

    void FillPatch()
    {
        auto& controller = root.GetController();
        auto* player = controller.GetPlayer();
        auto& mother = root.GetModuleAPI();
        ChainLayout tree;
        int index = 0;
        for (int id : { 1, 3, 4, 32, 33 })
        {
            player->GetSlot (id).SetProcessor (std::make_shared<tonvexa::test::TestProcessor>());
            auto& record = player->GetSlotRecord (id);
            record.slot = id;
            record.loadName = id == 1 ? "Tracker" : "Module";
            record.panelLayout.width = 2.0f;
            record.moduleId = id;
            if (id < 32)
                tree.SetChild (index++, id);
        }
        player->SetChainLayout (tree);
        mother.SetSlotSetting (3, 0, 0);
        mother.SetSlotSetting (4, 1, 1);
        mother.LinkParameters (3, 0, 4, 1);
        mother.GetPatchInfo()->name = "Screenshot";
        mother.GetPatchInfo()->rows = 1;
    }

    MainComponent& root;
    std::unique_ptr<ModulesView> modules;
    std::atomic<int> frames { 0 };
    // [gl] written each frame; read by the check after the frames settled.
    Sprite reference;
    PointF points[Cable::kPoints];
    bool cableSeen = false;
};

bool IsCable (juce::Colour c)
{
    // Half-transparent light grey over the black panels: a mid grey.
    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    return std::abs (r - g) <= 6 && std::abs (g - b) <= 6 && r >= 0x38 && r <= 0x90;
}

int RunCheck (const juce::File& work)
{
    const ProgramLook look;
    RackView* rack = nullptr;
    ViewMakers makers;
    makers.rack = [&rack] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        rack = new RackView (hostApi, static_cast<MainComponent&> (loop));
        return rack;
    };
    makers.pluginParameters = [] (ModuleAPI& hostApi, std::shared_ptr<VSTHostProcessor>, int slot) -> View* {
        return new TestPanel (hostApi, slot);
    };
    ContentWindow shown ("Modules view check", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    Check (shown.root != nullptr, "the content component's root is the MainComponent");
    if (shown.root == nullptr)
        return 1;
    // The cable falls into shape over a few dozen frames.
    const bool drawn = shown.Settle ([&] { return rack != nullptr && rack->frames.load() > 120; }, tonvexa::test::kHangLimitMs);
    shown.Settle (300);
    Check (drawn, "the modules view drew its frames");
    if (! drawn || rack == nullptr || ! rack->cableSeen)
    {
        Check (false, "the link has its cable");
        return 1;
    }

    const auto shot = TakeShot (work.getChildFile ("modules-view.png"), shown.content->getScreenBounds());
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;

    // Cable points in window pixels.
    const Sprite R0 = rack->reference;
    auto toPixels = [&] (PointF p) { return juce::Point<int> ((int) std::lround (R0.x + p.x * R0.w), (int) std::lround (R0.y + p.y * R0.h)); };
    const auto a = toPixels (rack->points[0]), b = toPixels (rack->points[29]);
    std::printf ("cable from (%d, %d) to (%d, %d), middle (%d, %d)\n", a.x, a.y, b.x, b.y, toPixels (rack->points[15]).x,
                 toPixels (rack->points[15]).y);
    for (int i : { 7, 15, 22 })
    {
        const auto p = toPixels (rack->points[i]);
        const int around = shot.Count (IsCable, { p.x - 3, p.y - 3, 7, 7 });
        Check (around > 0, "grey cable pixels at point " + juce::String (i) + " (" + juce::String (around) + ")");
    }
    // The middle hangs well below the straight line, where nothing of the cable is; a vertical
    // run through the middle crosses only a few cable pixels (it is thin).
    {
        const auto p = toPixels (rack->points[15]);
        const float chordY = (float) a.y + (float) (b.y - a.y) * (float) (p.x - a.x) / (float) (b.x - a.x);
        Check ((float) p.y > chordY + 10.0f, "the middle hangs below the straight line (" + juce::String (p.y)
                                                 + " below " + juce::String (chordY, 1) + ")");
        Check (shot.Count (IsCable, { p.x - 2, (int) chordY - 2, 5, 5 }) == 0, "no cable on the straight line");
        const int thickness = shot.Count (IsCable, { p.x, p.y - 15, 1, 30 });
        Check (thickness > 0 && thickness <= 8, "the cable is thin (" + juce::String (thickness) + " pixels)");
    }

    // The hint strip: 0.07 of the height at the bottom, dark with light text.
    const int hintTop = (int) std::ceil ((float) kHeight * (1.0f - 0.07f)) + 1;
    const juce::Rectangle<int> hint { 0, hintTop, kWidth, kHeight - hintTop - 1 };
    const int light = shot.Count ([] (juce::Colour c) { return c.getBrightness() > 0.6f; }, hint);
    Check (light > 20, "the hint's text in the strip (" + juce::String (light) + " light pixels)");
    // Beside the text the strip darkens towards the bottom edge (transparent to black).
    const float top = shot.At (40, hint.getY() + 1).getBrightness(), bottom = shot.At (40, hint.getBottom() - 1).getBrightness();
    Check (bottom < 0.15f && top > bottom + 0.2f, "the strip darkens to black at the bottom (" + juce::String (top, 2)
                                                       + " to " + juce::String (bottom, 2) + ")");

    // The header strip: 0.3 rows under the one row, MIDI control at the left (a 4:1 box), the
    // keyboard right of it.
    const float rowTop = R0.y, rowHeight = R0.h;
    const int stripTop = (int) std::ceil (rowTop + rowHeight) + 4;
    const int stripBottom = hintTop - 4;
    const int boxWidth = (int) (0.3f * rowHeight * 4.0f);
    const juce::Rectangle<int> midi { 8, stripTop, boxWidth - 16, stripBottom - stripTop };
    const juce::Rectangle<int> keyboard { boxWidth + 16, stripTop, kWidth - boxWidth - 32, stripBottom - stripTop };
    auto near = [] (juce::uint32 colour) { return [colour] (juce::Colour c) { return Near (c, colour, 12); }; };
    const int midiPixels = shot.Count (near (kMidiColour), midi);
    const int keyboardPixels = shot.Count (near (kKeyboardColour), keyboard);
    Check (midiPixels > midi.getWidth() * midi.getHeight() / 2,
           "the MIDI control module in the strip under the rows (" + juce::String (midiPixels) + " pixels)");
    Check (keyboardPixels > keyboard.getWidth() * keyboard.getHeight() / 2,
           "the keyboard right of it (" + juce::String (keyboardPixels) + " pixels)");
    Check (shot.Count (near (kMidiColour), { 8, (int) rowTop + 10, kWidth - 16, (int) rowHeight - 20 }) == 0,
           "the header modules are not in the rows");
    return Failures() == 0 ? 0 : 1;
}
} // namespace modules_view_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "modules view screenshot check",
                                                 modules_view_screenshot_check::RunCheck);
}
