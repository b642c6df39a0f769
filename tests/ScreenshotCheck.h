#pragma once

// What the screenshot checks share (programs run under Xvfb by
// tests/scripts/screenshot_check.sh): a line per check, the message loop pumped by hand,
// command lines run to their end, whole-screen shots with ImageMagick's `import -window root`,
// and the application object the check runs in. [message]

#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/TonvexaInterface.h"
#include "app/TvLookAndFeel.h"
#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "render/Colour.h"
#include "render/Texture.h"
#include "ui/MainComponent.h"
#include "ui/View.h"
#include "ui/ViewTable.h"
#include "tests/Waits.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace tonvexa::screenshot
{
// Checks failed so far.
inline int& Failures()
{
    static int failures = 0;
    return failures;
}

// Prints one line for the check and counts a failure.
inline void Check (bool ok, const juce::String& what)
{
    std::printf ("%s: %s\n", ok ? "ok" : "FAIL", what.toRawUTF8());
    std::fflush (stdout);
    Failures() += ok ? 0 : 1;
}

inline void Pump (int milliseconds) { juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds); }

// Runs the message loop in 50 ms steps until `done` answers true, at most `milliseconds`;
// answers whether it did. Software GL on a loaded machine draws slowly: checks wait for what
// they look at instead of a fixed time.
inline bool PumpUntil (const std::function<bool()>& done, int milliseconds)
{
    for (int elapsed = 0; ! done(); elapsed += 50)
    {
        if (elapsed >= milliseconds)
            return false;
        Pump (50);
    }
    return true;
}

// Runs a command line to its end; its exit code, -1 when it could not start.
inline int Run (const juce::StringArray& arguments, juce::String* output = nullptr)
{
    juce::ChildProcess process;
    if (! process.start (arguments))
        return -1;
    const auto text = process.readAllProcessOutput();
    process.waitForProcessToFinish (tonvexa::test::kHangLimitMs);
    if (output != nullptr)
        *output = text;
    return (int) process.getExitCode();
}

// A shot of the whole screen and the area of it a check looks at.
// The base view of the overlay checks: one colour over the whole view, shown at once (no
// slide-in); on its first frame it opens the overlay that `makeOverlay` builds on the view's own
// host API. [gl]
template <typename Overlay>
class OverlayBaseView final : public View
{
public:
    using Maker = std::function<Overlay* (ModuleAPI& api, RenderLoop& root)>;

    OverlayBaseView (ModuleAPI& hostApi, RenderLoop& rootToUse, juce::uint32 argb, Maker makeOverlay)
        : View (hostApi, 0), root (rootToUse), maker (std::move (makeOverlay))
    {
        slideOffset = 0.0f;
        // A plain (unlit) texture of one colour over the whole view.
        colour = static_cast<SecretTexture*> (api->NewTexture (SecretTexture::plain));
        colour->Colour().FillRectColoured (0.0f, 0.0f, 1.0f, 1.0f, 0.0f, ColourFromARGB (argb));
    }
    bool _Draw (const Sprite& sprite, const MouseState&, const KeyState&) override
    {
        if (overlay == nullptr)
        {
            overlay = maker (GetAPI(), root);
            root.OpenView (overlay);
        }
        api->SetColour (0xffffffff);
        api->DrawTexture (sprite, colour, 0.0f, 0.0f);
        return true;
    }

    RenderLoop& root;
    SecretTexture* colour = nullptr;
    Overlay* overlay = nullptr;

private:
    Maker maker;
};

struct Shot
{
    juce::Image image;
    juce::Rectangle<int> area;

    // A pixel in area coordinates.
    juce::Colour At (int x, int y) const { return image.getPixelAt (area.getX() + x, area.getY() + y); }

    // Pixels of the part (area coordinates) that match.
    int Count (const std::function<bool (juce::Colour)>& matches, juce::Rectangle<int> part) const
    {
        int n = 0;
        for (int y = part.getY(); y < part.getBottom(); ++y)
            for (int x = part.getX(); x < part.getRight(); ++x)
                n += matches (At (x, y)) ? 1 : 0;
        return n;
    }
    bool All (const std::function<bool (juce::Colour)>& matches, juce::Rectangle<int> part) const
    {
        return Count (matches, part) == part.getWidth() * part.getHeight();
    }
};

// Lets pending painting happen, then shoots the screen into the file.
// The program's fonts, as the processor installs them with its editor, for the check's life.
struct ProgramLook
{
    TvLookAndFeel look;
    ProgramLook()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        juce::Typeface::clearTypefaceCache();
    }
    ~ProgramLook() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }
};

inline Shot TakeShot (const juce::File& file, juce::Rectangle<int> area)
{
    file.deleteFile();
    Pump (300);
    Run ({ "import", "-window", "root", file.getFullPathName() });
    return { juce::ImageFileFormat::loadFrom (file), area };
}

// Each channel within the tolerance of the packed colour's.
inline bool Near (juce::Colour a, juce::uint32 b, int tolerance = 2)
{
    const juce::Colour c (b);
    return std::abs (a.getRed() - c.getRed()) <= tolerance && std::abs (a.getGreen() - c.getGreen()) <= tolerance
           && std::abs (a.getBlue() - c.getBlue()) <= tolerance;
}

// The GL sprite server clears its frame to 0.1 of full scale grey.
constexpr int kClearGrey = 26;

// [any] A pixel of the server's clear grey (one step either way).
inline bool IsClear (juce::Colour c)
{
    return std::abs (c.getRed() - kClearGrey) <= 1 && std::abs (c.getGreen() - kClearGrey) <= 1
           && std::abs (c.getBlue() - kClearGrey) <= 1;
}

// The lines written to the host API's log ring since the last call (the ring is read empty).
inline juce::StringArray TakeLogLines (MotherModuleAPI& api)
{
    std::string text;
    char c = 0;
    while (api.ReadLogByte (&c))
        text += c;
    return juce::StringArray::fromLines (juce::String (text));
}

// The editor's content component alone in a window without a title bar at (60, 40) of the
// screen, over a controller (VST3 wrapper) whose timer is stopped. This version's terms are
// accepted, so the root's first view is the rack row of the view makers. The content component
// queues its start-up commands on its first show; Settle drops them, so the controller stays
// idle and no patch runs. The window, the content and the terms go with the object.
struct ContentWindow
{
    juce::File terms;
    TonvexaInterface controller { "Tonvexa", "Tonvexa", "3.0.75", (int) juce::AudioProcessor::wrapperType_VST3,
                                  juce::String(), 0, juce::String() };
    std::unique_ptr<RenderSwitchComponent> content;
    MainComponent* root = nullptr;
    juce::DocumentWindow window;

    // `environment`'s clock is moved past the plug-ins' start delay.
    ContentWindow (const juce::String& title, int width, int height, RenderSwitchComponent::Environment environment,
                   ViewMakers makers)
        : terms (AcceptTerms()), window (title, juce::Colours::black, 0)
    {
        controller.stopTimer();
        environment.now = [] { return (int64_t) juce::Time::currentTimeMillis() + 100000; };
        content = std::make_unique<RenderSwitchComponent> (controller, environment);
        root = dynamic_cast<MainComponent*> (&content->GetRoot());
        if (root != nullptr)
            root->SetViewMakers (std::move (makers));
        window.setUsingNativeTitleBar (false);
        window.setTitleBarHeight (0);
        content->setSize (width, height);
        window.setContentNonOwned (content.get(), true);
        window.setTopLeftPosition (60, 40);
        window.setVisible (true);
    }
    ~ContentWindow()
    {
        window.clearContentComponent();
        content = nullptr;
        terms.getParentDirectory().deleteRecursively();
    }

    // Runs the message loop for about `milliseconds`, dropping queued commands every 50 ms.
    void Settle (int milliseconds)
    {
        Settle ([] { return false; }, milliseconds);
    }
    // The same until `done` answers true (at most `milliseconds`); answers whether it did.
    bool Settle (const std::function<bool()>& done, int milliseconds)
    {
        return PumpUntil (
            [&] {
                while (auto* command = controller.GetCommandQueue().Pop())
                    delete command;
                return done();
            },
            milliseconds);
    }

    static juce::File AcceptTerms()
    {
        const auto folder = appDataFile ("EULA").getChildFile (MainComponent::kProductTitle);
        folder.createDirectory();
        folder.getChildFile ("3.0.75.txt").replaceWithText ("accepted");
        return folder;
    }
};

// Runs `check` (work folder -> exit code) inside an application object, as the program runs:
// JUCE installs its X error handlers only for applications. `name` names the program in its
// usage line and its closing line.
inline int RunInApplication (int argc, char** argv, const char* name, std::function<int (const juce::File&)> check)
{
    struct App final : juce::JUCEApplication
    {
        const juce::String getApplicationName() override { return "Tonvexa 3"; }
        const juce::String getApplicationVersion() override { return "3.0.75"; }
        bool moreThanOneInstanceAllowed() override { return true; }
        void initialise (const juce::String&) override
        {
            const auto arguments = getCommandLineParameterArray();
            if (arguments.isEmpty())
            {
                std::printf ("usage: %s <work folder>\n", Name());
                setApplicationReturnValue (2);
                quit();
                return;
            }
            const auto work = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[0]);
            work.createDirectory();
            // Run here, before the application's own loop starts: the check pumps messages itself.
            const int result = Check() (work);
            std::printf ("%s %s\n", Name(), result == 0 ? "passed" : "FAILED");
            std::fflush (stdout);
            setApplicationReturnValue (result);
            quit();
        }
        void shutdown() override {}

        static const char*& Name()
        {
            static const char* name = "";
            return name;
        }
        static std::function<int (const juce::File&)>& Check()
        {
            static std::function<int (const juce::File&)> function;
            return function;
        }
    };
    App::Name() = name;
    App::Check() = std::move (check);
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return new App(); };
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
} // namespace tonvexa::screenshot
