// The MIDI control module's row editor drawn by the program's GL sprite server on a real X
// display (run under Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a
// 1000 x 500 window whose base view draws the module's wide panel; the panel's click request for
// row 0 opens the editor over it. Row 0 maps CC 64 with floor 0.2, ceil 0.3 and curve 0.3.
//
// Checks: the editor is open over the panel and shows its graph; the graph's fill is grey 0.3
// with the grid's middle bars (grey 0.4) at x = 0.5 and y = 0.5 and a weak bar (grey 0.2) at
// x = 0.1; the curve is the brightest thing of its columns, where its formula puts it.
//
//   tonvexa_midi_control_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/midi/CCRowEditor.h"
#include "modules/midi/MIDIControlModule.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/CCSelectorView.h"
#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>

namespace midi_control_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 1000;
constexpr int kHeight = 500;
constexpr int kSlot = 32;
constexpr float kFloor = 0.2f, kCeil = 0.3f, kCurve = 0.3f;

int Grey (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3; }

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("MIDI control check", kWidth, kHeight);
    auto& shown = window.shown;
    auto& api = shown.controller.GetModuleAPI();
    auto* engine = shown.controller.GetEngine();
    auto* root = shown.root;
    Check (engine != nullptr && root != nullptr, "the controller has its engine and the window its root");
    if (engine == nullptr || root == nullptr)
        return 1;
    auto processor = std::make_unique<ThreadedModuleHostProcessor> (api, "MIDI Control", kSlot);
    auto* module = new MIDIControlModule (processor->api, *engine, LoadData {});
    processor->AttachModule (module);
    module->SetupPanel ("");
    module->SetRow (0, module->MakeCCRow (64, MIDIControlModule::kModeExpression, kFloor, kCeil, kCurve));
    module->editorRequest.store (2); // as a click on row 0's selector does
    window.shownProcessor.store (processor.get());

    // The editor opens on the panel's first frame and slides in over a few more.
    auto editor = [&]() -> MIDIControlModule::CCSelectorView* {
        return root->GetViewCount() == 2 ? dynamic_cast<MIDIControlModule::CCSelectorView*> (root->GetView (1)) : nullptr;
    };
    shown.Settle ([&] { return editor() != nullptr && editor()->GetSlideOffset() == 0.0f && root->GetFrameCounter() > 60; },
                  tonvexa::test::kHangLimitMs);
    shown.Settle (500);
    auto* view = editor();
    Check (view != nullptr && view->EditorShown(), "the row editor is open over the panel with its graph");
    if (view == nullptr)
        return 1;
    const Rect g = view->GetArea().graph;
    std::printf ("graph at %.1f, %.1f, %.1f x %.1f pixels\n", g.x, g.y, g.w, g.h);
    Check (g.w > 100.0f && g.x + g.w < (float) kWidth && g.y > 0.0f && g.y + g.h < (float) kHeight,
           "the graph fits the view");

    const auto area = shown.content->getScreenBounds();
    const auto shot = TakeShot (work.getChildFile ("editor.png"), area);
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;
    const auto px = [&] (float x, float y) { return shot.At ((int) std::lround (g.x + x * g.w), (int) std::lround (g.y + (1.0f - y) * g.h)); };

    // The fill between grid bars, away from the curve (above it) and the trail (at the left).
    const int fill = Grey (px (0.45f, 0.85f));
    Check (std::abs (fill - 77) <= 6, "the graph's fill is grey 0.3 (" + juce::String (fill) + ")");
    // The bars: within two pixels of x = 0.5 (and of y = 0.5) the brightest pixel is lighter
    // than the fill (a strong bar, grey 0.4), within two of x = 0.1 the darkest is darker (a
    // weak bar, grey 0.2), on every sampled line; at x = 0.45 there is neither.
    const auto acrossBar = [&] (float x, float y, bool vertical, bool brightest) {
        int found = brightest ? 0 : 255;
        for (int d = -2; d <= 2; ++d)
        {
            const int sx = (int) std::lround (g.x + x * g.w) + (vertical ? d : 0);
            const int sy = (int) std::lround (g.y + (1.0f - y) * g.h) + (vertical ? 0 : d);
            const int grey = Grey (shot.At (sx, sy));
            found = brightest ? std::max (found, grey) : std::min (found, grey);
        }
        return found;
    };
    int barHits = 0, misses = 0, samples = 0;
    // Sampled away from the crossing bars (0.04 of the graph from each).
    for (const float t : { 0.64f, 0.66f, 0.74f, 0.76f, 0.84f, 0.86f, 0.94f, 0.96f })
    {
        samples += 3;
        barHits += acrossBar (0.5f, t, true, true) >= fill + 12 ? 1 : 0;          // strong, vertical, x 0.5
        barHits += acrossBar (t - 0.5f, 0.5f, false, true) >= fill + 12 ? 1 : 0;  // strong, horizontal, y 0.5
        barHits += acrossBar (0.1f, t, true, false) <= fill - 12 ? 1 : 0;         // weak, vertical, x 0.1
        misses += std::abs (acrossBar (0.45f, t, true, true) - fill) > 4 || std::abs (acrossBar (0.45f, t, true, false) - fill) > 4 ? 1 : 0;
    }
    Check (barHits == samples && misses == 0,
           "the grid's bars where the geometry puts them (" + juce::String (barHits) + " of " + juce::String (samples)
               + " samples, " + juce::String (misses) + " samples off the fill between bars)");

    // The curve: in each sampled column the brightest pixel lies within a few pixels of the
    // formula's height, and it is brighter than the grid.
    int onCurve = 0;
    const float xs[] = { 0.3f, 0.55f, 0.7f, 0.85f, 0.95f };
    for (const float x : xs)
    {
        const int column = (int) std::lround (g.x + x * g.w);
        int bestY = -1, best = -1;
        for (int y = (int) g.y + 2; y < (int) (g.y + g.h) - 2; ++y)
            if (const int grey = Grey (shot.At (column, y)); grey > best)
            {
                best = grey;
                bestY = y;
            }
        const float expected = g.y + (1.0f - CCRowEditor::CurveY (x, kFloor, kCeil, kCurve)) * g.h;
        const bool near = std::fabs ((float) bestY - expected) <= 4.0f && best > 140;
        onCurve += near ? 1 : 0;
        std::printf ("x %.2f: brightest %d at %d, the curve at %.1f\n", x, best, bestY, expected);
    }
    Check (onCurve == 5, "the curve where its formula puts it (" + juce::String (onCurve) + " of 5 columns)");

    // Escape closes the editor (it reads the module) before the module goes.
    root->GetKeyRing().Push ({ View::kEscapeKey, 0, (std::uint16_t) View::kEscapeKey });
    Check (shown.Settle ([&] { return root->GetViewCount() == 1; }, tonvexa::test::kHangLimitMs), "Escape closes the editor");
    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace midi_control_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "midi control screenshot check",
                                                  midi_control_screenshot_check::RunCheck);
}
