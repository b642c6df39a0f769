// The rack drawn by the program's GL sprite server on a real X display (run under Xvfb by
// tests/scripts/screenshot_check.sh, Mesa's software GL): the editor's content component in a
// 1320 x 900 window whose root opens the rack as its first view, once over the plug-in
// controller and once with the host API answering as the standalone program.
//
// The rack is made without content views, so nothing covers its own drawing.
//
// Checks: the rack's background fills the view in grey 0.05 (near black: lifted a little by the
// rack's light, but darker than the server's clear grey); in the plug-in the resize grip's lines show in a square at the right end of the
// bottom 5 % band, while the rest of the band is background; in the standalone program that
// square is background too.
//
//   tonvexa_rack_screenshot <work folder>
//
// Prints one line per check; exits with 0 when all passed, 1 otherwise.
#include "tests/ForwardingHostApi.h"
#include "tests/ScreenshotCheck.h"
#include "ui/Rack.h"

#include <memory>

namespace rack_screenshot_check
{
using namespace tonvexa::screenshot;

constexpr int kWidth = 1320;
constexpr int kHeight = 900;
// Grey 0.05 in bytes: the background's level before the rack's light lifts it.
constexpr int kBackgroundGrey = 13;

// The controller's host API answering as the standalone program.
struct StandaloneHost final : tonvexa::test::ForwardingHostApi
{
    using ForwardingHostApi::ForwardingHostApi;
    bool IsStandalone() override { return true; }
    const HostInfo* GetHostInfo() noexcept override
    {
        host = *target.GetHostInfo();
        host.hostKind = 1;
        return &host;
    }
    HostInfo host;
};

// The rack's background as the lit renderer shows it: a neutral grey from its own level up to
// just below the server's clear grey (what shows where nothing is drawn).
bool IsBackground (juce::Colour c)
{
    const int r = c.getRed();
    return r == c.getGreen() && r == c.getBlue() && r >= kBackgroundGrey && r < kClearGrey;
}

int CheckMode (const juce::File& work, bool standalone)
{
    const juce::String mode = standalone ? "standalone" : "plug-in";
    Rack* rack = nullptr;
    std::unique_ptr<StandaloneHost> host;
    ViewMakers makers;
    makers.rack = [&] (ModuleAPI& hostApi, RenderLoop& loop, const std::string& title, bool) -> View* {
        ModuleAPI* api = &hostApi;
        if (standalone)
        {
            host = std::make_unique<StandaloneHost> (hostApi);
            api = host.get();
        }
        // No content view: the check looks at the rack's own drawing (the modules view over it has
        // a check of its own).
        rack = new Rack (*api, static_cast<MainComponent&> (loop), title, standalone, RackContentMakers {});
        return rack;
    };
    ContentWindow shown ("Rack check " + mode, kWidth, kHeight, RenderSwitchComponent::Environment::Default(), makers);
    auto* root = shown.root;
    Check (root != nullptr, mode + ": the content component's root is the MainComponent");
    if (root == nullptr)
        return 1;
    // Until the rack has slid in and drawn a while: seconds of frames on a loaded machine.
    shown.Settle ([&] { return rack != nullptr && root->GetFrameCounter() > 120; }, tonvexa::test::kHangLimitMs);
    Check (rack != nullptr, mode + ": the root opened the rack");
    if (rack == nullptr)
        return 1;
    Check (rack->HasResizeGrip() != standalone, mode + (standalone ? ": no resize grip" : ": a resize grip"));
    shown.Settle (500);

    const auto shot = TakeShot (work.getChildFile ("rack-" + mode + ".png"), shown.content->getScreenBounds());
    Check (shot.image.isValid(), "import -window root took the screen");
    if (! shot.image.isValid())
        return 1;

    const juce::Rectangle<int> middle (kWidth / 4, kHeight / 4, kWidth / 2, kHeight / 2);
    const int background = shot.Count (IsBackground, middle);
    // Where the light is weakest the background is clearly darker than the clear grey.
    const int dark = shot.Count ([] (juce::Colour c) { return IsBackground (c) && c.getRed() < kClearGrey - 2; }, middle);
    Check (dark > middle.getWidth() * middle.getHeight() / 2, mode + ": most of the middle well below the clear grey");
    Check (background > middle.getWidth() * middle.getHeight() * 95 / 100,
           mode + ": the background in grey 0.05 (" + juce::String (background) + " pixels of "
               + juce::String (middle.getWidth() * middle.getHeight()) + ", centre "
               + shot.At (kWidth / 2, kHeight / 2).toDisplayString (false) + ")");

    const int band = (int) std::round (kHeight * Rack::kGripHeight);
    const juce::Rectangle<int> grip (kWidth - band + 2, kHeight - band + 2, band - 4, band - 4);
    const int lit = shot.Count ([] (juce::Colour c) { return c.getBrightness() > 0.25f; }, grip);
    if (standalone)
        Check (lit == 0, mode + ": no grip lines in the bottom-right square");
    else
        Check (lit > grip.getWidth() * grip.getHeight() / 10,
               mode + ": the grip's lines in the bottom-right square (" + juce::String (lit) + " bright pixels)");
    const juce::Rectangle<int> bandLeft (kWidth / 2, kHeight - band + 2, kWidth / 4, band - 4);
    Check (shot.All (IsBackground, bandLeft), mode + ": background in the rest of the bottom band");
    return 0;
}

int RunCheck (const juce::File& work)
{
    const ProgramLook look;
    (void) CheckMode (work, false);
    (void) CheckMode (work, true);
    return Failures() == 0 ? 0 : 1;
}
} // namespace rack_screenshot_check

int main (int argc, char** argv)
{
    return tonvexa::screenshot::RunInApplication (argc, argv, "rack screenshot check", rack_screenshot_check::RunCheck);
}
