// The hexaphonic tracker's panel through the program's GL sprite server on a real X display (run
// under Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 400 x 300 window holding
// the editor's content component, whose base view draws the panel of a "Tonvexa 3 HEX" module
// (in its threaded host processor, slot 1 of the controller's host API) over the whole frame.
// The DYNAMICS knob is set to 0.25, then to 0.75, with an `import -window root` shot after each.
// Checks: the top strip's "Korvane" caption stands out of its face; the DYNAMICS knob covers its
// place and its pixels differ between the shots; the GATE knob's pixels do not.
//
//   tonvexa_hex_panel_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/RenderSwitchComponent.h"
#include "app/TvLookAndFeel.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "recognition/HexTrackerModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "render/Texture.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace hex_panel_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr int kSlot = 1;
constexpr int kDynamics = 9;
constexpr int kGate = 1;

// Where the last frame drew the caption strip and the two knobs (window coordinates).
struct Places
{
    juce::Rectangle<int> caption, dynamics, gate;
};

// The base view: the module's panel over the whole frame; its sprites are the module's. After
// each frame it notes where the sprites of the caption strip and the two knobs went.
class PanelView final : public View
{
public:
    PanelView (ModuleAPI& hostApi, RenderLoop& rootToUse, std::atomic<ModuleHostProcessor*>& shownProcessor,
               std::atomic<HexTrackerModule*>& shownModule)
        : View (hostApi, 0), root (rootToUse), processor (shownProcessor), module (shownModule)
    {
        slideOffset = 0.0f;
    }
    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState& keys) override
    {
        drawing = processor.load();
        HexTrackerModule* const hex = module.load();
        if (drawing == nullptr || hex == nullptr)
            return true;
        MouseState away;
        away.x = -1000;
        away.y = -1000;
        drawing->Render (sprite, sprite, away, keys, root);
        Places noted;
        for (const auto& drawn : drawing->api.GetSprites())
        {
            const auto area = juce::Rectangle<float> (drawn.x, drawn.y, drawn.w, drawn.h).toNearestInt();
            if (drawn.texture == nullptr)
                continue;
            if (drawn.texture == hex->upperPanel && noted.caption.isEmpty())
                noted.caption = area;
            else if (drawn.texture == hex->knobTextures[kDynamics])
                noted.dynamics = area;
            else if (drawn.texture == hex->knobTextures[kGate])
                noted.gate = area;
        }
        {
            const std::lock_guard lock (placesLock);
            places = noted;
        }
        frames.fetch_add (1);
        return true;
    }
    const std::vector<Sprite>& GetSprites() override
    {
        return drawing != nullptr ? drawing->api.GetSprites() : View::GetSprites();
    }

    // [message] The places of the last frame.
    Places LastPlaces()
    {
        const std::lock_guard lock (placesLock);
        return places;
    }

    std::atomic<int> frames { 0 };

private:
    RenderLoop& root;
    std::atomic<ModuleHostProcessor*>& processor;
    std::atomic<HexTrackerModule*>& module;
    ModuleHostProcessor* drawing = nullptr; // [gl] the processor of this frame
    std::mutex placesLock;
    Places places;
};

int Brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

int CheckShots (const juce::File& work, ContentWindow& shown, HexTrackerModule& module, std::atomic<PanelView*>& view)
{
    auto framesDrawn = [&] { return view.load() != nullptr ? view.load()->frames.load() : 0; };

    const auto area = shown.content->getScreenBounds();
    std::vector<Shot> shots;
    Places places;
    for (const float dynamics : { 0.25f, 0.75f })
    {
        (*module.storedParameters)[kDynamics].StoreValue (dynamics);
        // Frames drawn with the new value: the knob is redrawn, packed, then shown.
        const int from = framesDrawn();
        const bool drawn = shown.Settle ([&] { return framesDrawn() >= from + 10; }, tonvexa::test::kHangLimitMs);
        Check (drawn, "the panel was drawn at DYNAMICS " + juce::String (dynamics, 2));
        if (! drawn)
            return 1;
        places = view.load()->LastPlaces();
        shots.push_back (TakeShot (work.getChildFile ("dynamics-" + juce::String (dynamics, 2) + ".png"), area));
        Check (shots.back().image.isValid(), "import -window root took the screen");
        if (! shots.back().image.isValid())
            return 1;
    }
    Check (! places.caption.isEmpty(), "the frame drew the caption strip");
    Check (! places.dynamics.isEmpty() && ! places.gate.isEmpty(), "the frame drew both knobs");
    if (places.caption.isEmpty() || places.dynamics.isEmpty() || places.gate.isEmpty())
        return 1;

    // The caption: text in another grey than the strip's face, in the lower half of the strip,
    // where the panel writes "Korvane".
    const auto strip = places.caption.getIntersection ({ 0, 0, kWidth, kHeight });
    const auto captionRow = strip.withTrimmedTop (strip.getHeight() / 2).withHeight (strip.getHeight() * 3 / 10);
    const int face = Brightness (shots[0].At (captionRow.getX() + 2, captionRow.getBottom() - 1));
    const int text = shots[0].Count ([face] (juce::Colour c) { return std::abs (Brightness (c) - face) > 16; }, captionRow);
    Check (text > 8 * 7, "the caption's text pixels stand out of the strip (" + juce::String (text) + " pixels)");

    const auto knob = places.dynamics.getIntersection ({ 0, 0, kWidth, kHeight });
    const int covered = shots[0].Count ([] (juce::Colour c) { return ! IsClear (c); }, knob);
    Check (covered > knob.getWidth() * knob.getHeight() / 8,
           "the DYNAMICS knob covers its place (" + juce::String (covered) + " pixels)");
    const int dynamicsPixels = DifferingPixels (shots[0], shots[1], knob);
    Check (dynamicsPixels > 20,
           "the DYNAMICS knob's pixels differ between 0.25 and 0.75 (" + juce::String (dynamicsPixels) + " pixels)");
    const int gatePixels = DifferingPixels (shots[0], shots[1], places.gate.getIntersection ({ 0, 0, kWidth, kHeight }));
    Check (gatePixels == 0, "the GATE knob's pixels stay (" + juce::String (gatePixels) + " pixels differ)");

    return Failures() == 0 ? 0 : 1;
}

int CheckPanel (const juce::File& work)
{
    // The processor is handed to the base view once it exists (the view may be made first) and
    // taken back before it goes.
    std::atomic<ModuleHostProcessor*> shownProcessor { nullptr };
    std::atomic<HexTrackerModule*> shownModule { nullptr };
    std::atomic<PanelView*> view { nullptr };
    ViewMakers makers;
    makers.rack = [&] (ModuleAPI& hostApi, RenderLoop& loop, const std::string&, bool) -> View* {
        auto* made = new PanelView (hostApi, loop, shownProcessor, shownModule);
        view.store (made);
        return made;
    };
    auto shown = std::make_unique<ContentWindow> ("Hexaphonic tracker panel check", kWidth, kHeight,
                                                  RenderSwitchComponent::Environment::Default(), makers);
    auto& api = shown->controller.GetModuleAPI();
    auto processor = std::make_unique<ThreadedModuleHostProcessor> (api, "Tonvexa 3 HEX", kSlot);
    auto* module = new HexTrackerModule (processor->api, nullptr, false);
    processor->AttachModule (module);
    processor->SetupPanel();
    Check (module->storedParameters != nullptr, "the module has its slot's parameters");
    if (module->storedParameters == nullptr)
        return 1;
    // A rate and one tracked block of silence: the panel draws its knobs, selectors and
    // statistics once the tracking runs at a rate.
    module->StartTracking (44100);
    DedoridAudioBlock silence (256);
    silence.MakeEightChannel();
    module->TrackBlock256 (&silence);
    shownModule.store (module);
    shownProcessor.store (processor.get());
    const int result = CheckShots (work, *shown, *module, view);

    // The view lets go of the processor before it goes (a frame or two on the GL thread).
    shownProcessor.store (nullptr);
    shown->Settle (500);
    shown.reset();
    processor->Release();
    processor.reset();
    return result;
}

int RunCheck (const juce::File& work)
{
    // The program's fonts, as the processor installs them with its editor, for the check's life.
    const ProgramLook look;
    return CheckPanel (work);
}
} // namespace hex_panel_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "hexaphonic tracker panel screenshot check",
                                                   hex_panel_screenshot_check::RunCheck);
}
