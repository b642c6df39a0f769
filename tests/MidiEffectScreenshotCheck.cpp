// Two MIDI effect panels through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 320 x 240 window holding the
// editor's content component, whose base view draws one module's panel (slot 6 of the
// controller's host API) over the whole frame, with an `import -window root` shot after each
// change:
// - "Strike Filter": the THRESHOLD knob at 0.25, then 0.75: the knob's pixels differ, the
//   on/off switch's do not;
// - "Legato": the stealing drum at 5, then 0 semitones: the stealing drum's pixels differ, the
//   extension drum's do not;
// - "Retuning": degree 3 at 0.5, then 1.0: its dot moves round the wheel, the import button
//   stays;
// - "Transpose": the SEMITONES knob at 0.5, then 0.9: that knob's pixels differ, the OCTAVES
//   knob's do not.
//
//   tonvexa_midi_effect_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TvLookAndFeel.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/ParameterBlock.h"
#include "modules/midi/LegatoModule.h"
#include "modules/midi/RetuningModule.h"
#include "modules/midi/StrikeFilterModule.h"
#include "modules/midi/TransposeModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace midi_effect_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kSlot = 6;

juce::Rectangle<int> Part (float x, float y, float w, float h)
{
    return { (int) (x * kWidth), (int) (y * kHeight), (int) (w * kWidth), (int) (h * kHeight) };
}

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("MIDI effect panel check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();

    // Each stage: both controls cover their places in the first shot; the changed one's pixels
    // differ, the other's stay.
    auto runStage = [&] (ModuleHostProcessor& processor, PanelStage stage) {
        stage.changedSays = "the changed control's pixels differ";
        stage.stayedSays = "the other control's pixels stay";
        const auto shots = window.ShootSteps (processor, stage.name, stage.change, work);
        if (shots.size() != 2)
            return;
        const int covered = shots[0].Count ([] (juce::Colour c) { return ! IsClear (c); }, stage.changing);
        Check (covered > stage.changing.getWidth() * stage.changing.getHeight() / 8,
               stage.name + ": the changing control covers its place (" + juce::String (covered) + " pixels)");
        const int otherCovered = shots[0].Count ([] (juce::Colour c) { return ! IsClear (c); }, stage.staying);
        Check (otherCovered > stage.staying.getWidth() * stage.staying.getHeight() / 8,
               stage.name + ": the other control covers its place (" + juce::String (otherCovered) + " pixels)");
        CheckStage (shots, stage);
    };

    std::unique_ptr<ModuleHostProcessor> processor;
    // A processor showing the module `make` makes, in place of the one before.
    auto show = [&] (const char* name, auto make) {
        if (processor != nullptr)
            processor->Release();
        processor = std::make_unique<ModuleHostProcessor> (api, name, kSlot);
        auto* module = make (processor->api);
        processor->AttachModule (module);
        Check (module->storedParameters != nullptr, juce::String (name) + " has its slot's parameters");
        return module->storedParameters != nullptr ? module : nullptr;
    };
    // A knob's or dot's stored value, changed between the two shots.
    auto storedValue = [] (DedoridModule* module, int parameter, float first, float second) {
        return [=] (int step) { (*module->storedParameters)[parameter].StoreValue (step == 0 ? first : second); };
    };

    if (auto* module = show ("Strike Filter", [] (ModuleAPI& a) { return new StrikeFilterModule (a, LoadData {}); }))
        runStage (*processor, { "strike-filter", storedValue (module, 2, 0.25f, 0.75f),
                                        Part (0.3f, 0.2f, 0.4f, 0.45f), Part (0.3f, 0.75f, 0.4f, 0.25f) });
    if (auto* module = show ("Legato", [] (ModuleAPI& a) { return new LegatoModule (a, LoadData {}); }))
        runStage (*processor, { "legato",
                                        [module] (int step) {
                                            module->stealRange = step == 0 ? 5 : 0;
                                            module->rangeSelector.Invalidate();
                                        },
                                        Part (0.03f, 0.22f, 0.94f, 0.11f), Part (0.03f, 0.44f, 0.94f, 0.11f) });
    if (auto* module = show ("Retuning", [] (ModuleAPI& a) { return new RetuningModule (a, LoadData {}); }))
        runStage (*processor, { "retuning", storedValue (module, 3, 0.5f, 1.0f),
                                        Part (0.07f, 0.28f, 0.86f, 0.62f), Part (0.62f, 0.13f, 0.36f, 0.08f) });
    if (auto* module = show ("Transpose", [] (ModuleAPI& a) { return new TransposeModule (a, LoadData {}); }))
        runStage (*processor, { "transpose", storedValue (module, 1, 0.5f, 0.9f),
                                        Part (0.04f, 0.25f, 0.28f, 0.28f), Part (0.68f, 0.25f, 0.28f, 0.28f) });
    if (processor != nullptr)
        processor->Release();
    return Failures() == 0 ? 0 : 1;
}
} // namespace midi_effect_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "MIDI effect panel screenshot check",
                                                  midi_effect_screenshot_check::RunCheck);
}
