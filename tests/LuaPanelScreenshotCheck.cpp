// The "Lua" panel through the program's GL sprite server on a real X display (run under Xvfb by
// tests/scripts/screenshot_check.sh, Mesa's software GL): a 400 x 200 window whose base view
// draws the panel of a Lua module running a script the check writes. Its Render draws a
// canvas texture painted red by a Rect with a white text over it, a knob, and a canvas drawn
// by the script's own shader (pure green). A thread of the check's own stands in for the
// audio thread: it runs the module's blocks, which call the script's Render when the panel
// asks; the script's clock stands still, so a busy machine cannot stop it for its time. One
// shot; the pixels of each at its place.
//
//   tonvexa_lua_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/script/LuaModule.h"
#include "render/KeyState.h"
#include "render/MouseState.h"
#include "tests/ProcessorPanelView.h"
#include "tests/ScreenshotCheck.h"
#include "tests/ScriptTestClock.h"
#include "ui/MainComponent.h"
#include "ui/View.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace lua_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 400;
constexpr int kHeight = 200;
constexpr int kSlot = 6;

const char* kScript = R"lua(
function Initialize ()
    canvas = Texture (0, "canvas")
    knob = Texture (knobShader, "LEVEL")
    green = Shader ("void main () { o = vec4 (0.0, 1.0, 0.0, 1.0); }")
    glow = Texture (green)
end
function Process (time, beat, notes) return notes end
function Render (time, beat, window, mouse, keys, notes)
    Color (1, 0, 0, 1)
    Rect (canvas, 0, 0, 1, 1)
    Color (1, 1, 1, 1)
    Text (canvas, 0, 0.6, 1, 0.4, "LUA")
    Draw (canvas, 0.0, 0.1, 0.3, 0.8)
    Draw (knob, 0.35, 0.1, 0.25, 0.8)
    Draw (glow, 0.65, 0.1, 0.3, 0.8)
end
)lua";

juce::Rectangle<int> Part (float x, float y, float w, float h)
{
    return { (int) (x * kWidth), (int) (y * kHeight), (int) (w * kWidth), (int) (h * kHeight) };
}

// Stands in for the audio thread: one block every 3 ms on a thread of its own, as the panel
// expects (it draws what the blocks queued since its last frame).
struct Blocks
{
    explicit Blocks (LuaModule& m) : module (m)
    {
        frame.Clear();
        block.MakeMono();
        thread = std::thread ([this] {
            while (! stop.load())
            {
                module.ProcessAudio (&block, module.Process (&frame));
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
            }
        });
    }
    ~Blocks() { Stop(); }
    void Stop()
    {
        stop.store (true);
        if (thread.joinable())
            thread.join();
    }
    LuaModule& module;
    DedoridFrame frame;
    DedoridAudioBlock block { 128 };
    std::atomic<bool> stop { false };
    std::thread thread;
};

int RunCheck (const juce::File& work)
{
    PanelCheckWindow window ("Lua panel check", kWidth, kHeight);
    auto& api = window.shown.controller.GetModuleAPI();
    const auto script = work.getChildFile ("panel.lua");
    script.replaceWithText (kScript);
    auto processor = std::make_unique<ModuleHostProcessor> (api, "Lua", kSlot);
    static tonvexa::test::ScriptTestClock clock;
    auto* module = new LuaModule (processor->api, script.getFullPathName().toStdString(), LoadData {}, 0, clock);
    processor->AttachModule (module);
    Check (! module->HasFailed(), "the script loaded (" + juce::String (module->StatusText()) + ")");
    Blocks blocks (*module);
    window.shownProcessor.store (processor.get());
    const auto shots = window.ShootAtValues ({ 1.0f }, "LUA", "lua", work, [] (float) {});
    if (shots.size() != 1)
        return 1;
    const auto& shot = shots[0];
    const auto canvas = Part (0.02f, 0.15f, 0.26f, 0.3f);
    const auto text = Part (0.0f, 0.58f, 0.3f, 0.3f);
    const auto knob = Part (0.35f, 0.1f, 0.25f, 0.8f);
    const auto glow = Part (0.67f, 0.15f, 0.26f, 0.7f);
    const int red = shot.Count ([] (juce::Colour c) { return c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60; }, canvas);
    Check (red > canvas.getWidth() * canvas.getHeight() / 2, "the Rect painted the canvas red (" + juce::String (red) + " pixels)");
    const int light = shot.Count ([] (juce::Colour c) { return c.getGreen() > 150 && c.getBlue() > 150; }, text);
    Check (light > 20, "the Text wrote light pixels on the canvas (" + juce::String (light) + " pixels)");
    const int knobPixels = shot.Count ([] (juce::Colour c) { return ! IsClear (c); }, knob);
    Check (knobPixels > knob.getWidth() * knob.getHeight() / 8, "the knob covers its place (" + juce::String (knobPixels) + " pixels)");
    const int green = shot.Count ([] (juce::Colour c) { return c.getGreen() > 200 && c.getRed() < 60 && c.getBlue() < 60; }, glow);
    Check (green > glow.getWidth() * glow.getHeight() / 2, "the shader drew its canvas green (" + juce::String (green) + " pixels)");

    blocks.Stop();
    window.LetGo (processor);
    return Failures() == 0 ? 0 : 1;
}
} // namespace lua_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "lua panel screenshot check", lua_screenshot_check::RunCheck);
}
