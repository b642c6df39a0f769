// The editor family on a real X display (run under Xvfb by
// tests/scripts/screenshot_check.sh): the standalone program's window with its editor,
// a stand-in sprite server that fills the editor area with one colour, the switch to the
// power-saving notice and back on a pointer move, and the audio settings dialog opened with
// Ctrl+, found by its title and closed with Escape. Screenshots are taken of the whole screen
// with ImageMagick's `import -window root`; pointer moves and keys go through `xdotool`.
//
//   tonvexa_editor_screenshot <work folder>
//
// Prints one line per check and exits with 0 when all passed, 1 otherwise.
#include "app/RenderSwitchComponent.h"
#include "app/StandaloneShell.h"
#include "app/Tv2AudioProcessorEditor.h"
#include "render/SpriteServer.h"
#include "tests/ScreenshotCheck.h"
#include "ui/RenderComponent.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace editor_screenshot_check
{
constexpr juce::uint32 kFrameColour = 0xff3070c0;

using namespace tonvexa::screenshot;

// A sprite server that paints its frame with one colour into the component it is attached
// to, as a child covering it: what the GL server's frame will be in this check.
class StandInServer final : public SpriteServer
{
public:
    StandInServer() { frame.setOpaque (true); }
    ~StandInServer() override { Detach(); }

    void Attach (juce::Component& component) override
    {
        host = &component;
        frame.setBounds (component.getLocalBounds());
        component.addAndMakeVisible (frame, 0);
    }
    void Detach() override
    {
        if (host != nullptr)
            host->removeChildComponent (&frame);
        host = nullptr;
    }
    void SetBounds (int width, int height, int, int) override { frame.setSize (width, height); }
    float GetDisplayScale() override { return 1.0f; }
    bool IsAtlasFull (int) override { return false; }
    bool WasAtlasUploaded() override { return false; }
    bool GetStatistics (int&, int&, int&) override { return false; }
    bool RequestScreenshot() override { return false; }

private:
    struct Frame final : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (kFrameColour)); }
    };
    Frame frame;
    juce::Component* host = nullptr;
};

juce::DialogWindow* FindDialog()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* dialog = dynamic_cast<juce::DialogWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            if (dialog->getName() == "Audio Device Settings")
                return dialog;
    return nullptr;
}

int RunCheck (const juce::File& work)
{
    auto settings = StandaloneShell::OpenSettings();
    auto window = StandaloneShell::MakeMainWindow (*settings);
    window->setVisible (true);
    auto* holder = StandaloneShell::GetHolder();
    auto* editor = holder != nullptr && holder->processor != nullptr
                       ? dynamic_cast<Tv2AudioProcessorEditor*> (holder->processor->getActiveEditor())
                       : nullptr;
    Check (editor != nullptr, "the standalone window shows the editor");
    if (editor == nullptr)
        return 1;
    Check (editor->getWidth() == 1320 && editor->getHeight() == 900,
           "the editor opens at 1320x900 on a 1920x1080 screen (" + juce::String (editor->getWidth()) + "x"
               + juce::String (editor->getHeight()) + ")");

    auto& content = editor->GetRenderSwitch();
    auto environment = RenderSwitchComponent::Environment::Default();
    environment.makeServer = [] (MotherModuleAPI&, RenderComponent&, juce::Component&, HostViewState&) {
        return std::unique_ptr<SpriteServer> (new StandInServer());
    };
    content.SetEnvironment (environment);
    Pump (1500);

    const auto area = content.getScreenBounds();
    Check (area.getWidth() == 1320 && area.getHeight() == 900, "the content got the editor's whole area after the resize settled");
    Check (content.GetSpriteServer() != nullptr, "the timer made the sprite server after the first show");

    // 1. The server's frame fills the editor area.
    auto shot = TakeShot (work.getChildFile ("1-frame.png"), area);
    Check (shot.image.isValid(), "import -window root took the screen");
    const auto inner = juce::Rectangle<int> (area.getWidth(), area.getHeight()).reduced (20);
    Check (shot.Count ([] (juce::Colour c) { return Near (c, kFrameColour); }, inner) == inner.getWidth() * inner.getHeight(),
           "the server's frame fills the editor area");

    // 2. Power saving: with the idle flag set the counter runs out, the server goes and the
    // notice is painted, grey on black in the middle. The pointer rests off the editor (the
    // stand-in's frame is a child component, whose removal the framework reports to the
    // component under the pointer as a move).
    Run ({ "xdotool", "mousemove", "0", "0" });
    Pump (200);
    auto& root = content.GetRoot();
    RenderComponent::SetIdleFlag (true);
    root.SetActivityCounter (2);
    Pump (600);
    Check (root.GetActivityCounter() <= 0 && content.GetSpriteServer() == nullptr, "the server is deleted when the counter runs out");
    shot = TakeShot (work.getChildFile ("2-power-saving.png"), area);
    const int w = area.getWidth(), h = area.getHeight();
    const auto middle = juce::Rectangle<int> (w / 4, h / 2 - 20, w / 2, 40);
    auto isGrey = [] (juce::Colour c) { return c.getRed() > 0x30 && c.getRed() == c.getGreen() && c.getGreen() == c.getBlue(); };
    auto isBlack = [] (juce::Colour c) { return Near (c, 0xff000000); };
    const int notice = shot.Count (isGrey, middle);
    Check (notice > 30 && shot.Count ([] (juce::Colour c) { return Near (c, 0xff808080); }, middle) > 0,
           "grey notice pixels in the middle (" + juce::String (notice) + ")");
    const auto top = juce::Rectangle<int> (0, 0, w, h / 3);
    Check (shot.Count (isBlack, top) == top.getWidth() * top.getHeight(), "black around the notice");

    // 3. A pointer move over the editor brings the frame back on the next tick.
    Run ({ "xdotool", "mousemove", juce::String (area.getCentreX()), juce::String (area.getY() + 40) });
    Pump (500);
    Check (root.GetActivityCounter() > 0 && content.GetSpriteServer() != nullptr, "a pointer move made a new server");
    shot = TakeShot (work.getChildFile ("3-frame-again.png"), area);
    Check (Near (shot.At (w / 2, h / 2), kFrameColour) && Near (shot.At (10, h - 10), kFrameColour), "the frame is back");
    RenderComponent::SetIdleFlag (false);

    // 4. Ctrl+, over the editor opens the audio settings dialog (through the root, posted to
    // the message thread); it is found by its title on the display.
    Run ({ "xdotool", "key", "ctrl+comma" });
    Pump (1000);
    auto* dialog = FindDialog();
    Check (dialog != nullptr, "Ctrl+, opened the \"Audio Device Settings\" dialog");
    if (dialog != nullptr)
    {
        Check (dialog->isUsingNativeTitleBar() && ! dialog->isResizable(), "native title bar, fixed size");
        Check (dialog->getContentComponent() != nullptr && dialog->getContentComponent()->getWidth() == 500,
               "content 500 wide (" + dialog->getContentComponent()->getBounds().toString() + " in " + dialog->getBounds().toString() + ")");
    }
    juce::String found;
    const int searched = Run ({ "xdotool", "search", "--name", "Audio Device Settings" }, &found);
    Check (searched == 0 && found.trim().isNotEmpty(), "xdotool finds the dialog window by its title");
    TakeShot (work.getChildFile ("4-dialog.png"), area);
    Run ({ "xdotool", "windowfocus", "--sync", found.trim().upToFirstOccurrenceOf ("\n", false, false) });
    Run ({ "xdotool", "key", "Escape" });
    Pump (800);
    Check (FindDialog() == nullptr, "Escape closed the dialog");
    Check (Run ({ "xdotool", "search", "--name", "Audio Device Settings" }) != 0, "the dialog window is gone from the display");

    StandaloneShell::HolderGone();
    window = nullptr;
    settings = nullptr;
    return Failures() == 0 ? 0 : 1;
}
} // namespace editor_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "editor screenshot check", editor_screenshot_check::RunCheck);
}
