// RevOvovu's panel through the program's GL sprite server on a real X display (run under Xvfb
// by tests/scripts/screenshot_check.sh, Mesa's software GL): a 900 x 300 window whose base view
// draws the panel of a RevOvovu module with a ready, hand-filled model and a selected note. The
// level grid shows the selected note's frames: its pixels take more than one grey level.
//
//   tonvexa_rev_ovovu_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "framework/BuiltInModuleProcessor.h"
#include "modules/audio/sam/RevOvovuModule.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <set>

namespace rev_ovovu_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 900;
constexpr int kHeight = 300;
constexpr int kSlot = 7;

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("RevOvovu panel check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();
    auto processor = std::make_unique<BuiltInModuleProcessor> ("RevOvovuProcessor", ProcessorNaming::Two, api, "Cello",
                                                               "Mods", kSlot);
    auto* module = new RevOvovuModule (processor->api, nullptr, 6.0f, false);
    processor->AttachModule (module);

    // Harmonic h of frame f falls with h and rises and falls with f: a grid of many greys.
    auto& m = module->model;
    m.frameNotes.assign (600, 55);
    for (int f = 0; f < 600; ++f)
        for (int h = 1; h < 100; ++h)
            m.HarmonicRow (f)[m.harmonicBands[h]] =
                (std::uint8_t) std::max (0, 250 - 6 * m.harmonicBands[h] - std::abs (f - 150) / 2);
    m.noteStartFrames[55] = 100;
    m.noteStartFrames[62] = 300;
    module->selectedNote = 55;
    m.MarkReady();

    processor->SetupPanel(); // as the rack does when it places the module: the level textures
    window.shownProcessor.store (processor.get());
    const auto shots = window.ShootAtValues ({ 1.0f }, "selected note", "grid", work, [] (float) {});
    if (shots.size() != 1)
        return 1;
    const juce::Rectangle<int> grid { 0, (int) (0.22f * kHeight), kWidth, (int) (0.66f * kHeight) };
    std::set<int> greys;
    for (int y = grid.getY(); y < grid.getBottom(); y += 3)
        for (int x = grid.getX(); x < grid.getRight(); x += 3)
        {
            const auto c = shots[0].At (x, y);
            greys.insert ((c.getRed() + c.getGreen() + c.getBlue()) / 24);
        }
    Check (greys.size() > 1, "the level grid shows more than one grey level (" + juce::String ((int) greys.size()) + ")");

    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace rev_ovovu_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "RevOvovu panel screenshot check",
                                                  rev_ovovu_screenshot_check::RunCheck);
}
