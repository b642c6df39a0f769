// The resonator tracker's panel through the program's GL sprite server on a real X display (run
// under Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 400 x 300 window whose
// base view draws the panel of a resonator tracker (in its host processor, slot 3 of the
// controller's host API) over the whole frame. The tracker has analysed half a second of two
// plucked notes a fifth apart, so two voices sound. The panel is shot not tracking, then
// tracking: the second shot has the white pitch and band-level curves and the string levels,
// the first has none of them.
//
//   tonvexa_braskel4_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/audio/amp/Braskel4Module.h"
#include "tests/PluckedString.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace braskel4_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 400;
constexpr int kHeight = 300;
constexpr int kSlot = 3;
constexpr int kRate = 48000;

bool IsWhite (juce::Colour c)
{
    return c.getRed() > 235 && c.getGreen() > 235 && c.getBlue() > 235;
}

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Resonator tracker panel check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();
    auto processor = std::make_unique<ModuleHostProcessor> (api, "Resonator Tracker", kSlot);
    auto* module = new Braskel4Module (processor->api, nullptr);
    processor->AttachModule (module);

    // Two voices: A2 and E3 plucked together, analysed block by block on this thread before
    // the panel is shown.
    module->StartTracking (kRate);
    const auto audio = tonvexa::test::RenderPluckedStrings ({ { 0.0, 45.0, 1.0, 0.5f }, { 0.0, 52.0, 1.0, 0.5f } },
                                                            kRate, 0.5);
    DedoridAudioBlock block (128);
    for (size_t from = 0; from + 128 <= audio.size(); from += 128)
    {
        std::copy_n (audio.data() + from, 128, block.MakeMono()->samples);
        module->TrackBlock128 (&block);
    }
    Check (module->displayCount.load() == 2,
           "two voices sound (" + juce::String (module->displayCount.load()) + ")");

    window.shownProcessor.store (processor.get());
    const auto shots = window.ShootAtValues ({ 0.0f, 1.0f }, "tracking", "tracking", work, [&] (float value) {
        module->sampleRate.store (value > 0.5f ? kRate : 0);
    });
    if (shots.size() != 2)
        return 1;

    const juce::Rectangle<int> whole (0, 0, kWidth, kHeight);
    const int idleWhite = shots[0].Count (IsWhite, whole);
    const int trackingWhite = shots[1].Count (IsWhite, whole);
    Check (trackingWhite > idleWhite + 200, "the curves add white pixels (" + juce::String (idleWhite) + " not tracking, "
                                                + juce::String (trackingWhite) + " tracking)");
    // The band-level curve runs over the lower part of the panel.
    const juce::Rectangle<int> lower (0, kHeight / 2, kWidth, kHeight / 2);
    const int lowerWhite = shots[1].Count (IsWhite, lower) - shots[0].Count (IsWhite, lower);
    Check (lowerWhite > 100, "curve pixels in the lower half (" + juce::String (lowerWhite) + ")");
    const juce::Rectangle<int> levels (0, (int) (0.1f * kHeight), kWidth, (int) (0.44f * kHeight));
    const int levelPixels = DifferingPixels (shots[0], shots[1], levels);
    Check (levelPixels > 200, "the string levels and drums are drawn (" + juce::String (levelPixels) + " pixels)");

    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace braskel4_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "resonator tracker panel screenshot check",
                                                  braskel4_screenshot_check::RunCheck);
}
