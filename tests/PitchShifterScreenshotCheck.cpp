// The "Pitch Shifter" panel through the program's GL sprite server on a real X display (run
// under Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 320 x 240 window
// holding the editor's content component, whose base view draws the panel of a Pitch Shifter
// module (in its host processor, slot 6 of the controller's host API) over the whole frame. The
// PITCH knob is set to 0, then to 1, with an `import -window root` shot after each; the knob's
// pixels differ between the two, the panel below it does not.
//
//   tonvexa_pitch_shifter_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TvLookAndFeel.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/audio/pitch/BungeeModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace pitch_shifter_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSlot = 6;

// The panel's knob places (fractions of the frame, as the module lays them out).
juce::Rectangle<int> Part (float x, float y, float w, float h)
{
    return { (int) (x * kWidth), (int) (y * kHeight), (int) (w * kWidth), (int) (h * kHeight) };
}
const juce::Rectangle<int> kKnob = Part (0.0f, 0.25f, 1.0f, 0.28f);
const juce::Rectangle<int> kBelow = Part (0.0f, 0.56f, 1.0f, 0.12f);

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Pitch Shifter panel check", kWidth, kHeight);
    auto& shown = window.shown;
    auto& shownProcessor = window.shownProcessor;
    auto& api = shown.controller.GetModuleAPI();
    auto processor = std::make_unique<ModuleHostProcessor> (api, "Pitch Shifter", kSlot);
    auto* module = new BungeeModule (processor->api, LoadData {});
    processor->AttachModule (module);
    Check (module->storedParameters != nullptr, "the module has its slot's parameters");
    if (module->storedParameters == nullptr)
        return 1;
    shownProcessor.store (processor.get());
    const auto shots = window.ShootAtValues ({ 0.0f, 1.0f }, "PITCH", "pitch", work, [&] (float value) {
        (*module->storedParameters)[1].StoreValue (value);
    });
    if (shots.size() != 2)
        return 1;

    const int covered = shots[0].Count ([] (juce::Colour c) { return ! IsClear (c); }, kKnob);
    Check (covered > kKnob.getHeight() * kKnob.getHeight() / 4,
           "the PITCH knob covers its place (" + juce::String (covered) + " pixels)");
    const int knob = DifferingPixels (shots[0], shots[1], kKnob);
    Check (knob > 20, "the PITCH knob's pixels differ between 0 and 1 (" + juce::String (knob) + " pixels)");
    const int below = DifferingPixels (shots[0], shots[1], kBelow);
    Check (below == 0, "the panel below the knob stays (" + juce::String (below) + " pixels differ)");

    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace pitch_shifter_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "pitch shifter panel screenshot check", pitch_shifter_screenshot_check::RunCheck);
}
