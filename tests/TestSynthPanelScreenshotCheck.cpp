// The "Test Synth" panel through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a window holding the editor's
// content component, whose base view draws the panel. The module is made through the module
// factory and its panel rendered through its host processor on the GL thread. The screen is
// shot with ImageMagick's `import -window root`.
//
//   tonvexa_test_synth_panel_screenshot <work folder>
//
// Checks: a sprite shows the caption "for testing your setup  " and one the explanations; both
// hold text pixels brighter than the panel around them; the four dimension knobs are drawn on
// their spots in one column. Prints one line per check; exits with 0 when all passed.
#include "app/ModuleFactory.h"
#include "app/TvLookAndFeel.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/synth/StringsModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/HostApiFixture.h"
#include "tests/ScreenshotCheck.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

namespace test_synth_panel_screenshot_check
{
using namespace tonvexa::screenshot;

// The panel of 600 x 200 sits inside a 20 pixel margin, so the window is 640 x 240. Anything
// sampled relative to the panel has to add the margin first.
constexpr int kMargin = 20;
constexpr int kPanelWidth = 600;
constexpr int kPanelHeight = 200;
constexpr int kWidth = kPanelWidth + 2 * kMargin;
constexpr int kHeight = kPanelHeight + 2 * kMargin;

// What one drawn frame put where, in the view's pixels. An empty rectangle means that no sprite
// carried that text.
struct PanelRecord
{
    juce::Rectangle<int> caption;
    juce::Rectangle<int> explanation;
    std::vector<juce::Rectangle<int>> knobs;
};

// Renders the module's panel in place of the rack view and notes where its parts landed. The
// processor and module are only borrowed, so both must outlive the view.
class PanelView final : public View
{
public:
    PanelView (ModuleAPI& hostApi, RenderLoop& rootToUse, ModuleHostProcessor& processorToShow, DedoridModule& shown)
        : View (hostApi, 0), root (rootToUse), processor (processorToShow), module (shown)
    {
        slideOffset = 0.0f;
        sprites.reserve (1024);
    }

    bool _Draw (const Sprite&, const MouseState&, const KeyState& keys) override
    {
        // The pointer is parked far outside the panel, and the real mouse state is ignored, so the
        // picture does not depend on where the display's pointer happens to be.
        MouseState away;
        away.x = -1000;
        away.y = -1000;
        Sprite panel = Sprite::FromSize (kPanelWidth, kPanelHeight);
        panel.x = (float) kMargin;
        panel.y = (float) kMargin;
        processor.Render (panel, panel, away, keys, root);
        // The module's list is copied because GetSprites() of this view returns its own member,
        // which then stays unchanged until the next draw.
        const auto& drawn = module.hostApi->GetSprites();
        sprites.assign (drawn.begin(), drawn.end());
        PanelRecord noted;
        for (const auto& sprite : drawn)
        {
            // The null test has to come first, since FindText is called on the texture below.
            if (sprite.kind != Sprite::quad || sprite.texture == nullptr)
                continue;
            const auto area = juce::Rectangle<float> (sprite.x, sprite.y, sprite.w, sprite.h).toNearestInt();
            // The first sprite with the text wins: once the rectangle is filled, later matches are
            // skipped.
            if (noted.caption.isEmpty() && sprite.texture->FindText (StringsModule::PanelCaption()))
                noted.caption = area;
            if (noted.explanation.isEmpty() && sprite.texture->FindText (StringsModule::PanelText (0)))
                noted.explanation = area;
        }
        // Parameters 2 to 5 are the four dimension knobs that CheckPanel expects, so a full record
        // holds four rectangles.
        for (const auto& spot : module.hostApi->GetParameterSpots())
            if (spot.parameter >= 2 && spot.parameter <= 5)
                noted.knobs.push_back (
                    juce::Rectangle<float> (spot.sprite.x, spot.sprite.y, spot.sprite.w, spot.sprite.h).toNearestInt());
        {
            // The record is built in a local and only copied under the lock, so a reader on
            // another thread never sees a half-filled one.
            const std::lock_guard lock (recordLock);
            record = noted;
        }
        // Counted after the record is stored: whoever sees a count above zero also finds the
        // record of a finished frame.
        frames.fetch_add (1);
        return true;
    }
    const std::vector<Sprite>& GetSprites() override { return sprites; }

    // Returns a copy, so the caller can go on using it while further frames are drawn.
    PanelRecord Record()
    {
        const std::lock_guard lock (recordLock);
        return record;
    }

    std::atomic<int> frames { 0 };

private:
    RenderLoop& root;
    ModuleHostProcessor& processor;
    DedoridModule& module;
    std::vector<Sprite> sprites;
    std::mutex recordLock;
    PanelRecord record;
};

// The mean of the three channels, 0 to 255, rounded down: (30, 40, 51) gives 121 / 3 = 40.
int Brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

int CheckPanel (const juce::File& work)
{
    tonvexa::test::HostApiFixture host;
    juce::PluginDescription d;
    d.fileOrIdentifier = "Test Synth";
    d.name = "Test Synth";
    juce::String error;
    std::unique_ptr<VSTHostProcessor> made (CreateVST (*host.api, *host.engine, d, LoadData {}, 5, error));
    // Both pointers are borrowed from `made`, which keeps ownership. A failed creation or an
    // unexpected type ends as a null module, which the check below reports.
    auto* processor = dynamic_cast<ModuleHostProcessor*> (made.get());
    auto* module = processor != nullptr ? dynamic_cast<StringsModule*> (processor->GetModule()) : nullptr;
    Check (module != nullptr, "the factory made the Test Synth");
    if (module == nullptr)
        return 1;
    processor->SetupPanel();

    std::atomic<PanelView*> view { nullptr };
    ViewMakers makers;
    // The lambda captures locals by reference. They are declared before the window, so they are
    // destroyed after it and stay valid for as long as it can draw.
    makers.rack = [&] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        auto* v = new PanelView (hostApi, loop, *processor, *module);
        view.store (v);
        return v;
    };
    ContentWindow shown ("Test Synth panel", kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    // Reads as 0 until the maker has run, so the wait can start before a view exists.
    auto framesDrawn = [&] { return view.load() != nullptr ? view.load()->frames.load() : 0; };
    const bool drawn = shown.Settle ([&] { return framesDrawn() >= 10; }, tonvexa::test::kHangLimitMs);
    Check (drawn, "the panel was drawn (" + juce::String (framesDrawn()) + " frames)");
    if (! drawn)
        return 1;
    const auto record = view.load()->Record();
    const auto shot = TakeShot (work.getChildFile ("test-synth-panel.png"), shown.content->getScreenBounds());
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;

    // Three pixels in from the panel's lower right corner, at (617, 217), taken as the plain panel
    // face that text and knobs are compared with.
    const auto background = shot.At (kMargin + kPanelWidth - 3, kMargin + kPanelHeight - 3);
    auto textPixels = [&] (juce::Rectangle<int> area) {
        // Text counts only when clearly lighter than the face: with a face of 50, a pixel needs
        // more than 90.
        const int face = Brightness (background);
        return shot.Count ([face] (juce::Colour c) { return Brightness (c) > face + 40; }, area);
    };
    Check (! record.caption.isEmpty(), "a sprite shows the caption");
    Check (! record.explanation.isEmpty(), "a sprite shows the explanations");
    if (! record.caption.isEmpty())
        Check (textPixels (record.caption) > 100,
               "caption text pixels (" + juce::String (textPixels (record.caption)) + ")");
    if (! record.explanation.isEmpty())
        Check (textPixels (record.explanation) > 400,
               "explanation text pixels (" + juce::String (textPixels (record.explanation)) + ")");

    auto differs = [background] (juce::Colour c) { return ! Near (c, background.getARGB(), 6); };
    int knobs = 0;
    std::set<int> columns;
    for (const auto& knob : record.knobs)
    {
        // A fifth of the width is cut from each side to leave out the surroundings. A 50 x 50 knob
        // leaves 30 x 30, so more than 225 of its 900 pixels must differ from the face.
        const auto inner = knob.reduced (knob.getWidth() / 5);
        const int area = inner.getWidth() * inner.getHeight();
        if (area > 0 && shot.Count (differs, inner) > area / 4)
            ++knobs;
        // Centres are grouped in steps of 10 pixels: 42 and 47 fall together, while 49 and 51
        // would count as two columns.
        columns.insert (knob.getCentreX() / 10);
    }
    Check (record.knobs.size() == 4 && knobs == 4,
           "the four dimension knobs drawn (" + juce::String (knobs) + " of " + juce::String ((int) record.knobs.size())
               + ")");
    Check (columns.size() == 1, "the knobs stand in one column");
    return Failures() == 0 ? 0 : 1;
}

int RunCheck (const juce::File& work)
{
    // The program's fonts, as the processor installs them with its editor, for the check's life.
    const ProgramLook look;
    return CheckPanel (work);
}
} // namespace test_synth_panel_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "test synth panel screenshot check",
                                                   test_synth_panel_screenshot_check::RunCheck);
}
