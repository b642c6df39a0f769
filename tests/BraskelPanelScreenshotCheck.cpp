// The "Braskel" panel through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 320 x 240 window whose base
// view draws the panel of a deep saw module (in its host processor, slot 6 of the controller's
// host API) over the whole frame. FILTER is set to 0, then to 1, with an `import -window root`
// shot after each: the FILTER row's pixels differ between the two, the ATTACK row's do not, and
// the rows are drawn.
//
//   tonvexa_braskel_panel_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/synth/DeepSawModule.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace braskel_panel_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSlot = 6;

// A row's place (fractions of the frame, as the panel lays the rows out).
juce::Rectangle<int> Row (float y)
{
    return { (int) (0.2f * kWidth), (int) (y * kHeight), (int) (0.75f * kWidth), (int) (0.2f * kHeight) };
}

// The part of a row its value bar may cover.
juce::Rectangle<int> Bar (float y)
{
    return { (int) (DeepPanel::kBarX * kWidth), (int) ((y + 0.06f) * kHeight), (int) (DeepPanel::kBarWidth * kWidth),
             (int) (0.08f * kHeight) };
}

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Braskel panel check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();
    auto processor = std::make_unique<ModuleHostProcessor> (api, "Braskel", kSlot);
    auto* module = new DeepSawModule (processor->api, LoadData {});
    processor->AttachModule (module);
    Check (module->storedParameters != nullptr, "the module has its slot's parameters");
    if (module->storedParameters == nullptr)
        return 1;
    window.shownProcessor.store (processor.get());
    const auto shots = window.ShootAtValues ({ 0.0f, 1.0f }, "FILTER", "braskel-filter", work, [&] (float value) {
        (*module->storedParameters)[DeepSplitterModule::kBrightness].StoreValue (value);
    });
    if (shots.size() != 2)
        return 1;

    const auto filter = Row (0.55f);
    const auto attack = Row (0.11f);
    const int covered = shots[1].Count ([] (juce::Colour c) { return ! IsClear (c); }, filter);
    Check (covered > filter.getWidth() * filter.getHeight() / 8,
           "the FILTER row is drawn (" + juce::String (covered) + " pixels)");
    const auto bar = Bar (0.55f);
    const int changed = DifferingPixels (shots[0], shots[1], bar);
    Check (changed > bar.getWidth() * bar.getHeight() / 2,
           "the FILTER bar follows its value (" + juce::String (changed) + " pixels differ)");
    const int still = DifferingPixels (shots[0], shots[1], attack);
    Check (still == 0, "the ATTACK row stays (" + juce::String (still) + " pixels differ)");

    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace braskel_panel_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "braskel panel screenshot check",
                                                   braskel_panel_screenshot_check::RunCheck);
}
