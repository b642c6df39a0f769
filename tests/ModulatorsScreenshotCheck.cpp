// The "Modulators" panel through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 480 x 360 window whose base
// view draws the module's panel over the whole frame, shot three times:
// - A: all four modulators OFF (no curves, no handles);
// - B: all four ADSR with level A of each cabled from another slot (0.2, 0.35, 0.5, 0.65), so
//   each row plots its envelope and shows the A handle's badge;
// - C: row 0's cabled level raised to 0.8.
// Checked: in every row the curve's pixels at 3/4 of the plot (value 0.575) and the A handle's
// badge at its computed place appear from A to B; from B to C row 0's badge moves to its new
// place while rows 1..3 stay as they were.
//
//   tonvexa_modulators_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/midi/ModulatorsModule.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace modulators_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr int kSlot = 6;
constexpr int kSources = 7;
constexpr float kLevels[4] { 0.2f, 0.35f, 0.5f, 0.65f };

juce::Rectangle<int> Around (float x, float y, int halfWidth, int halfHeight)
{
    return { (int) std::lround (x) - halfWidth, (int) std::lround (y) - halfHeight, 2 * halfWidth + 1, 2 * halfHeight + 1 };
}

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Modulators panel check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();

    auto processor = std::make_unique<ModuleHostProcessor> (api, "Modulators", kSlot);
    auto* module = new ModulatorsModule (processor->api, LoadData {});
    processor->AttachModule (module);
    Check (module->storedParameters != nullptr, "the module has its slot's parameters");
    if (module->storedParameters == nullptr)
        return 1;
    ParameterBlock* sources = api.GetStoredParameters (kSources);
    for (int i = 0; i < 4; ++i)
    {
        (*sources)[i].Init (ModulationNode::Scalar);
        (*sources)[i].StoreValue (kLevels[i]);
    }
    processor->SetupPanel();
    window.shownProcessor.store (processor.get());

    const Sprite panel = Sprite::FromSize (kWidth, kHeight);
    auto shoot = [&] (const char* name, const std::function<void()>& change) {
        {
            const juce::ScopedLock guard (processor->GetLock());
            change();
        }
        return window.ShootNext (juce::String ("panel drawn: ") + name, work.getChildFile (juce::String (name) + ".png"));
    };

    const Shot off = shoot ("off", [&] {
        for (int i = 0; i < 4; ++i)
            module->SelectKind (i, 0);
    });
    const Shot plotted = shoot ("plotted", [&] {
        for (int i = 0; i < 4; ++i)
        {
            module->SelectKind (i, ModulatorsModule::ItemOfType (ModulationNode::ADSR));
            api.LinkParameters (kSources, i, kSlot, ModulatorsModule::LevelParameter (i, 1));
        }
    });
    const Shot raised = shoot ("raised", [&] { (*sources)[0].StoreValue (0.8f); });
    if (! off.image.isValid() || ! plotted.image.isValid() || ! raised.image.isValid())
    {
        Check (false, "import -window root took the screen");
        window.LetGo (processor);
        return 1;
    }

    for (int row = 0; row < 4; ++row)
    {
        const Sprite plot = module->PlotOf (panel, row);
        const auto curve = Around (plot.x + 0.75f * plot.w, plot.y + (1.0f - 0.575f) * plot.h, 3, 3);
        const int curvePixels = DifferingPixels (off, plotted, curve);
        Check (curvePixels > 3, "row " + juce::String (row) + ": the envelope passes its computed place ("
                                    + juce::String (curvePixels) + " pixels)");
        // The A handle's badge (its letter) around its computed centre.
        const float cx = plot.x + 0.25f * plot.w;
        const float cy = plot.y + (1.0f - kLevels[row]) * plot.h;
        const auto badge = Around (cx, cy, 3, 3);
        const int badgePixels = DifferingPixels (off, plotted, badge);
        Check (badgePixels > 3, "row " + juce::String (row) + ": the A handle's badge at its computed place ("
                                    + juce::String (badgePixels) + " pixels)");
        const auto rowArea = Around (plot.x + plot.w / 2.0f, plot.y + plot.h / 2.0f, (int) (plot.w * 0.55f), (int) (plot.h * 0.6f));
        const int moved = DifferingPixels (plotted, raised, rowArea);
        if (row == 0)
        {
            const auto raisedBadge = Around (cx, plot.y + 0.2f * plot.h, 3, 3);
            const int newPlace = DifferingPixels (plotted, raised, raisedBadge);
            Check (newPlace > 3, "row 0: the raised badge at its new place (" + juce::String (newPlace) + " pixels)");
        }
        else
        {
            Check (moved == 0, "row " + juce::String (row) + ": unchanged (" + juce::String (moved) + " pixels differ)");
        }
    }
    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace modulators_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "Modulators panel screenshot check",
                                                  modulators_screenshot_check::RunCheck);
}
