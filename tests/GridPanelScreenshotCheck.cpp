// The sequencer's panel through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 320 x 320 window holding the
// editor's content component, whose base view draws the module's panel (slot 6 of the
// controller's host API) over the whole frame, with an `import -window root` shot after each
// change:
// - an empty grid, then soft and loud cells set in steps 1 to 6 of rows 3 to 11: the grid picture
//   covers the grid area, the changed cells' pixels differ, the grid's right half (steps 8 to
//   15) and the page buttons stay.
//
//   tonvexa_grid_panel_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TvLookAndFeel.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/midi/SequencerModule.h"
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

namespace grid_panel_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 320;
constexpr int kHeight = 320;
constexpr int kSlot = 6;

juce::Rectangle<int> Part (float x, float y, float w, float h)
{
    return { (int) (x * kWidth), (int) (y * kHeight), (int) (w * kWidth), (int) (h * kHeight) };
}

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Sequencer panel check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();

    auto processor = std::make_unique<ModuleHostProcessor> (api, "Sequencer", kSlot);
    auto* module = new SequencerModule (processor->api, LoadData {});
    processor->AttachModule (module);

    // The grid area: y from 0.11, height 0.66 of the panel; 16 columns and 15 rows.
    const auto grid = Part (0.0f, 0.11f, 1.0f, 0.66f);
    const auto changing = Part (1.0f / 16.0f, 0.11f + 0.66f * 4.0f / 15.0f, 6.0f / 16.0f, 0.66f * 8.0f / 15.0f);
    const auto rightHalf = Part (0.5f + 0.01f, 0.11f, 0.49f, 0.66f);
    const auto pageButtons = Part (0.02f, 0.8f, 0.2f, 0.18f);

    // As the rack does when it shows a module, the panel is set up anew.
    const auto shots = window.ShootSteps (*processor, "sequencer", [&] (int step) {
        if (step == 1)
            for (int row = 3; row <= 11; ++row)
                for (int s = 1; s <= 6; ++s)
                    module->SetEditedCell (0, row, s, (row + s) % 2 == 0 ? 2 : 1);
    }, work);
    if (shots.size() != 2)
    {
        processor->Release();
        return 1;
    }

    auto notClear = [] (juce::Colour c) { return ! IsClear (c); };
    const int gridCovered = shots[0].Count (notClear, grid);
    Check (gridCovered > grid.getWidth() * grid.getHeight() / 4,
           "the grid picture covers the grid area (" + juce::String (gridCovered) + " pixels)");
    const int buttonsCovered = shots[0].Count (notClear, pageButtons);
    Check (buttonsCovered > pageButtons.getWidth() * pageButtons.getHeight() / 8,
           "the page buttons cover their place (" + juce::String (buttonsCovered) + " pixels)");
    const int changed = DifferingPixels (shots[0], shots[1], changing);
    Check (changed > changing.getWidth() * changing.getHeight() / 4,
           "the set cells' pixels differ (" + juce::String (changed) + " pixels)");
    const int stayed = DifferingPixels (shots[0], shots[1], rightHalf);
    Check (stayed == 0, "the grid's right half stays (" + juce::String (stayed) + " pixels differ)");
    const int buttonsStayed = DifferingPixels (shots[0], shots[1], pageButtons);
    Check (buttonsStayed == 0, "the page buttons stay (" + juce::String (buttonsStayed) + " pixels differ)");

    // Soft and loud cells are drawn apart: two neighbouring cells of row 7 differ in colour.
    const auto loud = Part (1.0f / 16.0f + 0.01f, 0.11f + 0.66f * 7.0f / 15.0f + 0.01f, 0.04f, 0.02f);
    const auto soft = Part (2.0f / 16.0f + 0.01f, 0.11f + 0.66f * 7.0f / 15.0f + 0.01f, 0.04f, 0.02f);
    const auto softCentre = shots[1].At (soft.getCentreX(), soft.getCentreY());
    const auto loudCentre = shots[1].At (loud.getCentreX(), loud.getCentreY());
    Check (softCentre != loudCentre, "a soft and a loud cell differ (" + softCentre.toDisplayString (false) + " and "
                                         + loudCentre.toDisplayString (false) + ")");

    // The view let go of the processor after the shots.
    processor->Release();
    return Failures() == 0 ? 0 : 1;
}
} // namespace grid_panel_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "Sequencer panel screenshot check",
                                                  grid_panel_screenshot_check::RunCheck);
}
