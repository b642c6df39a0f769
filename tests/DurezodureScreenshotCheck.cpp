// The "Durezodure" panel through the program's GL sprite server on a real X display (run under
// Xvfb by tests/scripts/screenshot_check.sh, Mesa's software GL): a 640 x 240 window holding the
// editor's content component, whose base view draws the panel over the whole frame. Puck 0 has
// a recorded trail of 61 points (dragged right and up across the stage) and the transport stands
// at block 30, so puck 0 sits on trail point 30 and the first 30 points of the trail are drawn.
// One shot with a module in the chain's first slot (pucks and trail drawn) and one without
// (neither drawn): the three puck squares and the drawn part of the trail differ between the two,
// the undrawn rest of the trail and an empty corner of the stage do not; the yellow caption is
// in both.
//
//   tonvexa_durezodure_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/SlotRecord.h"
#include "modules/audio/expression/DurezodureModule.h"
#include "render/MouseState.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "tests/TestRenderLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <memory>

namespace durezodure_screenshot_check
{
using namespace tonvexa::screenshot;
using Durezodure::DurezodureModule;

constexpr int kWidth = 640;
constexpr int kHeight = 240;
constexpr int kSlot = 40;
constexpr int kPhase = 30;
constexpr int kDragFrames = 60;

// The trail's points: from puck 0's start (0.3, 0.5) right and up to (0.9, 0.8), y up.
PointF TrailPoint (int i)
{
    const float t = (float) i / (float) kDragFrames;
    return { 0.3f + 0.6f * t, 0.5f + 0.3f * t };
}

// A stage position (y up) in window pixels.
juce::Point<int> Pixel (const Sprite& stage, PointF p)
{
    return { (int) std::lround (stage.x + p.x * stage.w), (int) std::lround (stage.y + (1.0f - p.y) * stage.h) };
}

// Records the trail by driving the panel with a scripted drag (before the panel is shown).
void RecordTrail (DurezodureModule& module, const Sprite& panel)
{
    tonvexa::test::TestRenderLoop loop;
    const Sprite stage = DurezodureModule::StageOf (panel);
    MouseState mouse;
    for (int i = 0; i <= kDragFrames; ++i)
    {
        const auto at = Pixel (stage, TrailPoint (i));
        mouse.x = at.x;
        mouse.y = at.y;
        mouse.buttonDown = 1;
        mouse.pressed = i == 0 ? 1 : 0;
        module.Render (panel, mouse, loop);
    }
    mouse = MouseState {};
    mouse.x = mouse.y = -100;
    module.Render (panel, mouse, loop);
}

bool IsYellow (juce::Colour c) { return c.getRed() > 120 && c.getGreen() > 120 && c.getBlue() < 90; }

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Durezodure panel check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();
    DedoridEngine* engine = window.shown.controller.GetEngine();
    Check (engine != nullptr, "the controller has its engine");
    SlotRecord* first = api.GetSlotRecord (0);
    SlotRecord* chain = api.GetSlotRecord (5);
    Check (first != nullptr && chain != nullptr, "player 0 has slot records");
    if (engine == nullptr || first == nullptr || chain == nullptr)
        return 1;
    first->moduleId = 9100;
    chain->moduleId = 9105;
    engine->GetTransport().blockIndex = kPhase;

    auto processor = std::make_unique<ModuleHostProcessor> (api, "Durezodure", "", kSlot);
    auto* module = new DurezodureModule (processor->api, *engine);
    processor->AttachModule (module);
    processor->SetupPanel(); // as the rack does for a panel it shows
    const Sprite panel = Sprite::FromSize (kWidth, kHeight);
    RecordTrail (*module, panel);
    const auto& trail = module->GetPuck (0).trail;
    Check (trail.Count() == kDragFrames + 1, "the drag recorded 61 points (" + juce::String (trail.Count()) + ")");
    Check (module->GetPrivateNode (0).type == ModulationNode::TablePairFirst, "the trail went to the private nodes");

    window.shownProcessor.store (processor.get());
    const auto shots = window.ShootAtValues ({ 1.0f, 0.0f }, "first slot filled", "stage", work,
                                             [&] (float filled) { first->moduleId = filled > 0.5f ? 9100 : 0; });
    if (shots.size() != 2)
        return 1;
    const auto& with = shots[0];
    const auto& without = shots[1];

    const Sprite stage = DurezodureModule::StageOf (panel);
    auto box = [&] (PointF centre, int half) {
        const auto p = Pixel (stage, centre);
        return juce::Rectangle<int> (p.x - half, p.y - half, 2 * half, 2 * half);
    };
    const PointF puckPlaces[3] = { DurezodureModule::AnimatedPosition (trail, kPhase), { 0.5f, 0.5f }, { 0.7f, 0.5f } };
    for (int k = 0; k < 3; ++k)
    {
        const int differ = DifferingPixels (with, without, box (puckPlaces[k], 6));
        Check (differ > 40, "puck " + juce::String (k) + " is drawn at its place (" + juce::String (differ) + " pixels)");
    }
    Check (std::abs (puckPlaces[0].x - TrailPoint (kPhase).x) < 0.02f, "puck 0 stands on trail point 30");
    const int drawnTrail = DifferingPixels (with, without, box (TrailPoint (8), 3));
    Check (drawnTrail > 4, "the first part of the trail is drawn (" + juce::String (drawnTrail) + " pixels)");
    const int laterTrail = DifferingPixels (with, without, box (TrailPoint (55), 3));
    Check (laterTrail == 0, "the trail is not drawn past its replayed part (" + juce::String (laterTrail) + " pixels)");
    const int corner = DifferingPixels (with, without, box ({ 0.05f, 0.1f }, 4));
    Check (corner == 0, "an empty corner of the stage stays (" + juce::String (corner) + " pixels)");
    const juce::Rectangle<int> caption ((int) (0.25f * kWidth), (int) (0.14f * kHeight), (int) (0.5f * kWidth),
                                        (int) (0.15f * kHeight));
    const int yellow = with.Count (IsYellow, caption);
    Check (yellow > 30, "the caption is drawn in yellow (" + juce::String (yellow) + " pixels)");
    Check (without.Count (IsYellow, caption) > 30, "the caption shows without pucks too");

    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace durezodure_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "durezodure panel screenshot check",
                                                   durezodure_screenshot_check::RunCheck);
}
