// The UI root on a real X display (run under Xvfb by tests/scripts/screenshot_check.sh): a
// window holding the editor's content component, whose root opens a test base view with a
// warning box over it. The sprite server comes through the content component's server factory:
// until the GL sprite server exists, a preview server stands in for it. It runs the root's
// frame road (RunRootFrame) from a timer and paints each sprite in software: a plain quad in
// its colour, a textured quad as its colour layer played by the program's rasteriser at the
// sprite's size (the lit renderer's relief and level shading is left out). Screenshots of the
// whole screen come from ImageMagick's `import -window root`; the pointer moves and clicks
// through `xdotool`.
//
//   tonvexa_ui_screenshot <work folder>
//
// Checks: the veil (0xee111111 over the base view) outside the box, the box of aspect 2.5
// centred with the message's grey panel and its text in its upper half, the OK button with its
// caption at (0.4, 0.8, 0.2, 0.1) of the box with the veil around it; then a click on OK closes
// the box and the base view shows unveiled. Prints one line per check; exits with 0 when all
// passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TonvexaInterface.h"
#include "patch/AppDataFolder.h"
#include "render/FontCache.h"
#include "render/SpriteServer.h"
#include "tests/ScreenshotCheck.h"
#include "tests/SpritePainting.h"
#include "ui/MainComponent.h"
#include "ui/RootFrame.h"
#include "ui/View.h"
#include "ui/WarningView.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <functional>

namespace ui_screenshot_check
{
constexpr juce::uint32 kBaseColour = 0xff3070c0;
constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr int kFrameIntervalMs = 30;

using namespace tonvexa::screenshot;

// The stand-in sprite server: the root's frame road from a timer on the message thread and a
// flat painting of the sprites, over the content component it is attached to. The pointer
// events go through it to the content component.
class PreviewServer final : public SpriteServer, public juce::Component, private juce::Timer, private RootFrameObserver
{
public:
    PreviewServer (RenderComponent& rootToDrive, HostViewState& displayRecord) : root (rootToDrive), display (displayRecord)
    {
        setInterceptsMouseClicks (false, false);
        setOpaque (true);
    }
    ~PreviewServer() override { Detach(); }

    void Attach (juce::Component& component) override
    {
        host = &component;
        setBounds (component.getLocalBounds());
        component.addAndMakeVisible (this, 0);
        startTimer (kFrameIntervalMs);
    }
    void Detach() override
    {
        stopTimer();
        if (host != nullptr)
            host->removeChildComponent (this);
        host = nullptr;
    }
    void SetBounds (int width, int height, int, int) override { setSize (width, height); }
    float GetDisplayScale() override { return 1.0f; }
    bool IsAtlasFull (int) override { return false; }
    bool WasAtlasUploaded() override { return false; }
    bool GetStatistics (int&, int&, int&) override { return false; }
    bool RequestScreenshot() override { return false; }

    int FramesDrawn() const noexcept { return frames; }

private:
    void timerCallback() override
    {
        const int width = getWidth(), height = getHeight();
        const bool displayChanged = width != lastWidth || height != lastHeight;
        lastWidth = width;
        lastHeight = height;
        display.viewWidth.store (width);
        display.viewHeight.store (height);
        display.uiStep = 1000 / kFrameIntervalMs;
        drawn.clear();
        RunRootFrame (root, width, height, displayChanged, this);
        root.IncrementFrameCounter();
        ++frames;
        repaint();
    }

    void ViewDrawn (View&, int, const std::vector<Sprite>& sprites, bool) override
    {
        // Views arrive top first; each view's sprites are painted base view first.
        const auto patches = PatchesOf (sprites, fonts);
        drawn.insert (drawn.begin(), patches.begin(), patches.end());
    }

    void paint (juce::Graphics& g) override { PaintPatches (g, drawn); }

    RenderComponent& root;
    HostViewState& display;
    juce::Component* host = nullptr;
    FontCache fonts;
    std::vector<Patch> drawn;
    int lastWidth = 0, lastHeight = 0;
    int frames = 0;
};

// The base view of the check: its colour over the whole view; on its first frame it opens the
// warning box over itself.
class BaseView final : public View
{
public:
    BaseView (ModuleAPI& api, RenderLoop& rootToUse) : View (api, 0), root (rootToUse) { slideOffset = 0.0f; }
    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState&) override
    {
        if (! opened)
        {
            root.OpenView (new WarningView (GetAPI(), nullptr, "Screenshot check"));
            opened = true;
        }
        SetSpriteColour (kBaseColour);
        api->AddSprite (sprite);
        return true;
    }

private:
    RenderLoop& root;
    bool opened = false;
};

juce::String Describe (juce::Colour c) { return "#" + c.toDisplayString (false); }

int RunCheck (const juce::File& work)
{
    auto environment = RenderSwitchComponent::Environment::Default();
    PreviewServer* preview = nullptr;
    environment.makeServer = [&preview] (MotherModuleAPI&, RenderComponent& root, juce::Component&, HostViewState& display) {
        auto server = std::make_unique<PreviewServer> (root, display);
        preview = server.get();
        return std::unique_ptr<SpriteServer> (std::move (server));
    };
    // The rack is the check's base view.
    ViewMakers makers;
    makers.rack = [] (ModuleAPI& api, RenderLoop& loop, const std::string&, bool) -> View* { return new BaseView (api, loop); };
    ContentWindow shown ("UI root check", kWidth, kHeight, environment, makers);
    auto* root = shown.root;
    auto& content = shown.content;
    Check (root != nullptr, "the content component's root is the MainComponent");
    if (root == nullptr)
        return 1;
    shown.Settle (1500);
    Check (preview != nullptr && content->GetSpriteServer() != nullptr, "the server factory made the preview server");
    Check (preview != nullptr && preview->FramesDrawn() > 10, "frames were drawn");
    Check (root->GetViewCount() == 2, "a base view and the warning box over it (" + juce::String (root->GetViewCount()) + " views)");

    const auto area = content->getScreenBounds();
    auto shot = TakeShot (work.getChildFile ("1-warning.png"), area);
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;

    // The veil: 0xee111111 over the base colour.
    const double alpha = 0xee / 255.0;
    auto blend = [alpha] (int under) { return (int) std::lround (under * (1.0 - alpha) + 0x11 * alpha); };
    const int veilR = blend (0x30), veilG = blend (0x70), veilB = blend (0xc0);
    const auto veil = (juce::uint32) (0xff000000 | veilR << 16 | veilG << 8 | veilB);
    auto isVeil = [veil] (juce::Colour c) { return Near (c, veil, 3); };
    // The box: the largest square (400 x 400 at x 120), then aspect 2.5 in it: (120, 120, 400, 160).
    const juce::Rectangle<int> box (120, 120, 400, 160);
    const juce::Rectangle<int> message (box.getX(), box.getY() + 16, box.getWidth(), 80);
    const juce::Rectangle<int> ok (box.getX() + 160, box.getY() + 128, 80, 16);

    Check (isVeil (shot.At (10, 10)) && isVeil (shot.At (kWidth - 10, kHeight - 10)),
           "the veil over the base view outside the box (" + Describe (shot.At (10, 10)) + ")");
    Check (shot.All (isVeil, juce::Rectangle<int> (0, 0, kWidth, box.getY() - 2)), "veil above the box");
    Check (shot.All (isVeil, juce::Rectangle<int> (0, box.getY(), box.getX() - 2, box.getHeight())), "veil left of the box");
    // The message panel is grey 0.1 with its text in grey 0.8 in the middle.
    auto isPanel = [] (juce::Colour c) { return Near (c, 0xff1a1a1a); };
    auto isNeutral = [] (juce::Colour c) {
        return std::abs (c.getRed() - c.getGreen()) <= 1 && std::abs (c.getGreen() - c.getBlue()) <= 1;
    };
    const int panelPixels = shot.Count (isPanel, message.reduced (2));
    const int textPixels = shot.Count ([] (juce::Colour c) { return c.getRed() > 0x80; }, message.reduced (2));
    const int messageArea = message.reduced (2).getWidth() * message.reduced (2).getHeight();
    Check (shot.All (isNeutral, message.reduced (2)) && panelPixels > messageArea / 2 && textPixels > 50,
           "the message's grey panel at (0, 0.1, 1, 0.5) of the box with its text (" + juce::String (panelPixels)
               + " panel and " + juce::String (textPixels) + " text pixels of " + juce::String (messageArea) + ")");
    Check (shot.All (isPanel, message.withHeight (10).reduced (2, 0).translated (0, 2)),
           "the panel's top rows are plain grey 0.1");
    Check (isVeil (shot.At (box.getX() + 20, box.getY() + 8)) && isVeil (shot.At (box.getX() + 20, message.getBottom() + 10)),
           "the box's own area beside the message shows the veil");
    const int light = shot.Count ([] (juce::Colour c) { return c.getRed() >= 0x80; }, ok.reduced (2));
    const int dark = shot.Count ([] (juce::Colour c) { return c.getRed() < 0x60; }, ok.reduced (2));
    Check (shot.All (isNeutral, ok.reduced (2)) && light > dark && dark > 0,
           "the OK button's grey face and its darker caption at (0.4, 0.8, 0.2, 0.1) of the box ("
               + juce::String (light) + " light, " + juce::String (dark) + " dark pixels)");
    Check (isVeil (shot.At (ok.getX() - 4, ok.getCentreY())) && isVeil (shot.At (ok.getRight() + 4, ok.getCentreY()))
               && isVeil (shot.At (ok.getCentreX(), ok.getY() - 4)) && isVeil (shot.At (ok.getCentreX(), ok.getBottom() + 4)),
           "veil around the button");

    // A click on OK through the display closes the box: the base view shows unveiled.
    Run ({ "xdotool", "mousemove", juce::String (area.getX() + ok.getCentreX()), juce::String (area.getY() + ok.getCentreY()) });
    Pump (200);
    Run ({ "xdotool", "click", "1" });
    Pump (500);
    Check (root->GetViewCount() == 1, "the click on OK closed the box (" + juce::String (root->GetViewCount()) + " views)");
    shot = TakeShot (work.getChildFile ("2-closed.png"), area);
    auto isBase = [] (juce::Colour c) { return Near (c, kBaseColour); };
    Check (shot.All (isBase, juce::Rectangle<int> (kWidth, kHeight).reduced (4)),
           "the base view unveiled (" + Describe (shot.At (kWidth / 2, kHeight / 2)) + ")");

    return Failures() == 0 ? 0 : 1;
}
} // namespace ui_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "ui screenshot check", ui_screenshot_check::RunCheck);
}
