// The "ZidudIdez" panel through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 360 x 240 window holding the
// editor's content component, whose base view draws the panel of a prepared ZidudIdez module
// over the whole frame. Shots with the mid amount at +20 dB and at -20 dB: the response curve's
// pixels in the display differ from the display's background, and they move between the two.
//
//   tonvexa_zidudidez_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TvLookAndFeel.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/audio/effects/ZidudIdezModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace zidudidez_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 360;
constexpr int kHeight = 240;
constexpr int kSlot = 6;

juce::Rectangle<int> Part (float x, float y, float w, float h)
{
    return { (int) (x * kWidth), (int) (y * kHeight), (int) (w * kWidth), (int) (h * kHeight) };
}
// The display, less a margin that keeps the panel's frame out.
const juce::Rectangle<int> kDisplay = Part (0.05f, 0.13f, 0.9f, 0.29f);

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("ZidudIdez panel check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();
    auto processor = std::make_unique<ModuleHostProcessor> (api, "ZidudIdez", kSlot);
    auto* module = new ZidudIdez::ZidudIdezModule (processor->api, LoadData {});
    processor->AttachModule (module);
    module->Prepare (2, 48000, 128);
    Check (module->storedParameters != nullptr, "the module has its slot's parameters");
    if (module->storedParameters == nullptr)
        return 1;
    processor->SetupPanel();
    window.shownProcessor.store (processor.get());
    const auto shots = window.ShootAtValues ({ 1.0f, 0.0f }, "AMOUNT", "amount", work, [&] (float value) {
        (*module->storedParameters)[3].StoreValue (value);
        module->SetParameterValue (3, value);
        module->UpdateCurve();
    });
    if (shots.size() != 2)
        return 1;
    const int area = kDisplay.getWidth() * kDisplay.getHeight();
    for (size_t i = 0; i < shots.size(); ++i)
    {
        const int curve = PixelsOffBackground (shots[i], kDisplay);
        Check (curve > 100 && curve < area / 2,
               "the response curve stands out from the display (" + juce::String (curve) + " pixels, shot "
                   + juce::String ((int) i) + ")");
    }
    const int moved = DifferingPixels (shots[0], shots[1], kDisplay);
    Check (moved > 800, "the curve moves with the mid amount (" + juce::String (moved) + " pixels differ)");

    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace zidudidez_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "ZidudIdez panel screenshot check",
                                                  zidudidez_screenshot_check::RunCheck);
}
