// The editor family on a real X display (run under Xvfb by
// tests/scripts/screenshot_check.sh): the standalone program's window with its editor and the
// program's GL sprite server (Mesa's software GL under Xvfb), whose frame fills the editor area
// with its clear grey while no view is shown; the server's log lines; the switch to the
// power-saving notice and back on a pointer move, and the audio settings dialog opened with
// Ctrl+, found by its title and closed with Escape. Screenshots are taken of the whole screen
// with ImageMagick's `import -window root`; pointer moves and keys go through `xdotool`.
//
//   tonvexa_editor_screenshot <work folder>
//
// Prints one line per check and exits with 0 when all passed, 1 otherwise.
#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/StandaloneShell.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "app/Tv2AudioProcessorEditor.h"
#include "render/SpriteServer.h"
#include "tests/ScreenshotCheck.h"
#include "ui/MainComponent.h"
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
// The GL server's clear colour, 0.1 of full scale.
constexpr juce::uint32 kFrameColour = 0xff1a1a1a;

using namespace tonvexa::screenshot;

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
    // This check looks at the server's own frame: the root shows no view over it (the first-run
    // pages have a screenshot check of their own). Set before the server draws its first frame.
    if (auto* main = dynamic_cast<MainComponent*> (&content.GetRoot()))
        main->SetViewMakers ({});
    auto& api = dynamic_cast<Tv2AudioProcessor&> (*holder->processor).GetController().GetModuleAPI();
    // Until the server's first frame at the settled size (software GL can be slow to start).
    juce::StringArray log;
    PumpUntil (
        [&] {
            log.addArray (TakeLogLines (api));
            return log.joinIntoString ("\n").contains ("Display change: 1320x900");
        },
        tonvexa::test::kHangLimitMs);
    Pump (300);

    const auto area = content.getScreenBounds();
    Check (area.getWidth() == 1320 && area.getHeight() == 900, "the content got the editor's whole area after the resize settled");
    Check (content.GetSpriteServer() != nullptr, "the timer made the sprite server after the first show");
    const int begin = log.indexOf ("Begin initialising OPENGL");
    const int end = log.indexOf ("End initialising OPENGL");
    const int created = log.indexOf ("Created OPENGL context");
    int sized = -1;
    for (int i = std::max (created, 0); i < log.size() && sized < 0; ++i)
        if (log[i].startsWith ("Display change: 1320x900, scale "))
            sized = i;
    Check (begin >= 0 && begin < end && end < created,
           "the server logged \"Begin initialising OPENGL\", \"End initialising OPENGL\" and \"Created OPENGL context\" in order ("
               + log.joinIntoString (" | ") + ")");
    Check (created >= 0 && sized > created, "then \"Display change: 1320x900, scale ...\" ("
                                                + (sized >= 0 ? log[sized] : log.joinIntoString (" | ")) + ")");

    // 1. The server's GL frame fills the editor area with its clear grey.
    auto shot = TakeShot (work.getChildFile ("1-frame.png"), area);
    Check (shot.image.isValid(), "import -window root took the screen");
    const auto inner = juce::Rectangle<int> (area.getWidth(), area.getHeight()).reduced (20);
    Check (shot.Count ([] (juce::Colour c) { return Near (c, kFrameColour); }, inner) == inner.getWidth() * inner.getHeight(),
           "the server's GL frame fills the editor area (" + shot.At (area.getWidth() / 2, area.getHeight() / 2).toDisplayString (false) + ")");

    // 2. Power saving: with the idle flag set the counter runs out, the server goes and the
    // notice is painted, grey on black in the middle. The pointer rests off the editor (the
    // GL frame is a window of its own over the editor, whose removal the system reports to the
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
    juce::StringArray again;
    PumpUntil (
        [&] {
            again.addArray (TakeLogLines (api));
            return again.joinIntoString ("\n").contains ("Display change: 1320x900");
        },
        tonvexa::test::kHangLimitMs);
    Check (root.GetActivityCounter() > 0 && content.GetSpriteServer() != nullptr, "a pointer move made a new server");
    shot = TakeShot (work.getChildFile ("3-frame-again.png"), area);
    Check (Near (shot.At (w / 2, h / 2), kFrameColour) && Near (shot.At (10, h - 10), kFrameColour), "the GL frame is back");
    Check (again.contains ("Created OPENGL context"), "the new server made its context and drew its first frame");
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
