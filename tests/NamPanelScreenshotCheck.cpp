// The "Neural Amp" panel through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 320 x 240 window holding the
// editor's content component, whose base view draws the panel of a Neural Amp module (in its
// threaded host processor, slot 6 of the controller's host API) over the whole frame. The
// INPUT knob is set to 0.25, then to 0.75, with an `import -window root` shot after each; the
// INPUT knob's pixels differ between the two, the NOISE GATE knob's do not.
//
//   tonvexa_nam_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TvLookAndFeel.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/audio/amp/NAMModule.h"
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

namespace nam_screenshot_check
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
const juce::Rectangle<int> kInputKnob = Part (0.0f, 0.22f, 0.33f, 0.22f);
const juce::Rectangle<int> kGateKnob = Part (0.33f, 0.22f, 0.33f, 0.22f);

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Neural Amp panel check", kWidth, kHeight);
    auto& shown = window.shown;
    auto& shownProcessor = window.shownProcessor;
    auto& api = shown.controller.GetModuleAPI();
    auto processor = std::make_unique<ThreadedModuleHostProcessor> (api, "Neural Amp", kSlot);
    auto* module = new NAMModule (processor->api, {}, LoadData {});
    processor->AttachModule (module);
    Check (module->storedParameters != nullptr, "the module has its slot's parameters");
    if (module->storedParameters == nullptr)
        return 1;
    shownProcessor.store (processor.get());
    const auto shots = window.ShootAtValues ({ 0.25f, 0.75f }, "INPUT", "input", work, [&] (float value) {
        (*module->storedParameters)[NAMModule::kInput].StoreValue (value);
    });
    if (shots.size() != 2)
        return 1;

    const int covered = shots[0].Count ([] (juce::Colour c) { return ! IsClear (c); }, kInputKnob);
    Check (covered > kInputKnob.getWidth() * kInputKnob.getHeight() / 8,
           "the INPUT knob covers its place (" + juce::String (covered) + " pixels)");
    const int input = DifferingPixels (shots[0], shots[1], kInputKnob);
    Check (input > 20, "the INPUT knob's pixels differ between 0.25 and 0.75 (" + juce::String (input) + " pixels)");
    const int gate = DifferingPixels (shots[0], shots[1], kGateKnob);
    Check (gate == 0, "the NOISE GATE knob's pixels stay (" + juce::String (gate) + " pixels differ)");

    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace nam_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "neural amp panel screenshot check", nam_screenshot_check::RunCheck);
}
