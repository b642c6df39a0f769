// The processor's editor, the look-and-feel of the framework's windows and the standalone's
// audio settings dialog.
#include "app/AudioSettingsDialog.h"
#include "app/RenderSwitchComponent.h"
#include "app/StandaloneShell.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "app/Tv2AudioProcessorEditor.h"
#include "app/TvLookAndFeel.h"
#include "render/FontCache.h"
#include "tests/ProcessorFactory.h"
#include "tests/RenderSwitchFixture.h"

#include <gtest/gtest.h>

namespace editor_tests
{
using tonvexa::test::CreateProcessor;

// One row of the size table. The display fields count only when withDisplay is true, so the rows
// without a display leave them at zero; name is printed when a row fails.
struct SizeCase
{
    const char* name;
    int width, height;
    bool standalone;
    bool withDisplay;
    int displayWidth, displayHeight;
    int expectedWidth, expectedHeight;
};

// A stored size counts only if its width is 200 to 2999 and its height 200 to 1999; one bad side
// discards both, so 199x900 becomes 800x500. The replacement is 1320x900 for the standalone and
// 800x500 for the plug-in, each side cut to nine tenths of the display: 1280x680 allows 1152x612,
// which shrinks the first and leaves the second whole. An accepted stored size is not cut, even
// when larger than the display.
TEST (EditorSize, StoredSizeOrTheBuildsDefaultWithinTheMainDisplay)
{
    const SizeCase cases[] = {
        { "unset, standalone, small display", 0, 0, true, true, 1280, 680, 1152, 612 },
        { "unset, plug-in, small display", 0, 0, false, true, 1280, 680, 800, 500 },
        { "unset, plug-in, tiny display", 0, 0, false, true, 700, 400, 630, 360 },
        { "unset, standalone, large display", 0, 0, true, true, 1920, 1080, 1320, 900 },
        { "unset, no display", 0, 0, true, false, 0, 0, 1320, 900 },
        { "too wide", 3000, 900, true, false, 0, 0, 1320, 900 },
        { "too narrow", 199, 900, false, false, 0, 0, 800, 500 },
        { "too high", 900, 2000, false, false, 0, 0, 800, 500 },
        { "largest kept", 2999, 1999, true, true, 1280, 680, 2999, 1999 },
        { "smallest kept", 200, 200, false, true, 1280, 680, 200, 200 },
        // floor(0.9 * 1001 + 0.5) = 901
        { "rounding of the display limit", 0, 0, true, true, 1001, 1001, 901, 900 },
    };
    for (const auto& c : cases)
    {
        const juce::Rectangle<int> area (0, 0, c.displayWidth, c.displayHeight);
        // A null area stands for having no display, and the default then stays uncut.
        const auto size = Tv2AudioProcessorEditor::InitialSize (c.width, c.height, c.standalone, c.withDisplay ? &area : nullptr);
        EXPECT_EQ (size, juce::Point<int> (c.expectedWidth, c.expectedHeight)) << c.name;
    }
}

// Gives each test its own processor and a clock that moves only when the test moves it. The clock
// function captures the fixture, so an editor must be gone before the fixture is; the tests keep
// theirs in local variables.
struct EditorFixture : ::testing::Test
{
    std::unique_ptr<Tv2AudioProcessor> processor = CreateProcessor();
    // Milliseconds, read by the editor through the function passed in MakeEditor.
    int64_t now = 0;

    TonvexaInterface& Controller() { return processor->GetController(); }

    std::unique_ptr<Tv2AudioProcessorEditor> MakeEditor()
    {
        return std::make_unique<Tv2AudioProcessorEditor> (*processor, [this] { return now; });
    }
};

TEST_F (EditorFixture, OpensAtTheStoredSizeAndKeepsItInTheController)
{
    Controller().SetWindowSize (640, 480);
    auto editor = MakeEditor();
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 640, 480));
    EXPECT_TRUE (editor->isOpaque());
    EXPECT_TRUE (editor->isResizable());
    // The new size must reach the controller within this call, as no timer tick runs before the
    // checks.
    editor->setSize (700, 520);
    EXPECT_EQ (Controller().GetWindowWidth(), 700);
    EXPECT_EQ (Controller().GetWindowHeight(), 520);

    // An unusable stored size is replaced, and the replacement written back.
    editor.reset();
    // Set after the first editor is gone, so that only the new editor's constructor can replace
    // the zeros.
    Controller().SetWindowSize (0, 0);
    editor = MakeEditor();
    EXPECT_EQ (Controller().GetWindowWidth(), editor->getWidth());
    EXPECT_EQ (Controller().GetWindowHeight(), editor->getHeight());
    // Upper bounds instead of exact values, because a small display may cut the plug-in default:
    // 700x400 would give 630x360.
    EXPECT_LE (editor->getWidth(), 800);
    EXPECT_LE (editor->getHeight(), 500);
}

// Counts the size changes of a component.
struct ResizeCounter final : juce::ComponentListener
{
    // The framework also calls this for plain moves, which add nothing.
    void componentMovedOrResized (juce::Component&, bool, bool wasResized) override { resizes += wasResized ? 1 : 0; }
    int resizes = 0;
};

TEST_F (EditorFixture, TheContentFollowsOnceTheUserStoppedResizing)
{
    Controller().SetWindowSize (600, 400);
    auto editor = MakeEditor();
    auto& content = editor->GetRenderSwitch();
    EXPECT_TRUE (content.getBounds().isEmpty()) << "not sized before the first settle";
    ResizeCounter counter;
    content.addComponentListener (&counter);

    // Resizing every 10 ms for a second, with the 30 ms timer running.
    for (int t = 10; t <= 1000; t += 10)
    {
        // The clock moves before the resize, so the change counts as made at time t. The width
        // grows by one pixel per step, from 601 to 700, which makes every step a real size change.
        now = t;
        editor->setSize (600 + t / 10, 400);
        // Ticks are called by hand at 30, 60 and so on up to 990 ms. Each comes right after a
        // resize at the same time, so the quiet period is zero and the content must stay as it is.
        if (t % 30 == 0)
            editor->timerCallback();
    }
    EXPECT_EQ (counter.resizes, 0);
    EXPECT_TRUE (editor->isTimerRunning());
    // The last resize was at 1000 ms, so this tick sees a quiet period of exactly 200 ms; the one
    // at 1201 sees 201 and settles.
    now = 1200;
    editor->timerCallback();
    EXPECT_EQ (counter.resizes, 0) << "0.2 s after the last change is not yet more than 0.2 s";
    now = 1201;
    editor->timerCallback();
    EXPECT_EQ (counter.resizes, 1);
    // The content goes straight to the final size, 600 + 1000 / 10 = 700 wide, without passing
    // through the sizes in between.
    EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 700, 400));
    EXPECT_FALSE (editor->isTimerRunning());
    // A late tick after the timer has stopped must not lay the content out again.
    now = 2000;
    editor->timerCallback();
    EXPECT_EQ (counter.resizes, 1);
    // The counter is declared after the editor and so destroyed before it; left registered, it
    // would be a dangling listener when the content is deleted.
    content.removeComponentListener (&counter);
}

TEST_F (EditorFixture, ProcessorMakesTheEditorWithTheLookAndFeelAndForgetsItAfterwards)
{
    EXPECT_TRUE (processor->hasEditor());
    // The caller owns the editor this returns, while the controller holds a plain pointer that
    // must be null again once the editor is deleted.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<Tv2AudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_EQ (Controller().GetEditor(), editor.get());
    // The framework supplies a look of its own when none is installed, so the test is for the
    // type, not for null.
    auto* lookAndFeel = dynamic_cast<TvLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (lookAndFeel, nullptr) << "installed as the framework's default";

    // The editor area before the content has its size: the window background.
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), false, 1.0f);
    EXPECT_EQ (image.getPixelAt (5, 5).getARGB(), 0xff202020u);

    // The editor goes first because it refers to the processor. The default look is checked only
    // after the processor has gone too.
    editor.reset();
    EXPECT_EQ (Controller().GetEditor(), nullptr);
    processor.reset();
    EXPECT_EQ (dynamic_cast<TvLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr)
        << "the framework's own look is back";
}

TEST_F (EditorFixture, FontNamesLookedUpBeforeTheEditorFindTheBuiltInTypefacesAfterIt)
{
    // Headless, before any editor: the program's names find no typeface, and the framework
    // keeps the fallback it found.
    ASSERT_EQ (dynamic_cast<TvLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
    // Drops faces that earlier tests may have resolved, so the next lookup really runs without the
    // program's look and caches its fallback.
    juce::Typeface::clearTypefaceCache();
    EXPECT_NE (ResolveFont ("[Module]", 30.0f).getTypefacePtr()->getName(), "Bebas Neue");
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    // The same name, height and style as before: a cache kept across the installation would answer
    // with the fallback again.
    EXPECT_EQ (ResolveFont ("[Module]", 30.0f).getTypefacePtr()->getName(), "Bebas Neue")
        << "the typefaces found before the look was installed are forgotten";
    editor.reset();
}

TEST_F (EditorFixture, ShowingOrHidingDropsTheRenderer)
{
    // Declared before the editor, so it outlives any fake server that was given it.
    tonvexa::test::Journal journal;
    auto editor = MakeEditor();
    auto& content = editor->GetRenderSwitch();
    // From here ticks come only from the direct calls below, which makes the number of ticks
    // before each check exact.
    content.stopTimer();
    RenderSwitchComponent::Environment env;
    env.makeServer = [&journal] (MotherModuleAPI&, RenderComponent&, juce::Component&, HostViewState&) {
        return std::make_unique<tonvexa::test::FakeSpriteServer> (journal, 1.0f);
    };
    env.now = [] { return (int64_t) juce::Time::currentTimeMillis() + 5000; };
    // The editor is never put on the desktop here, so the framework's own answer would be false.
    env.isShowing = [] (const juce::Component&) { return true; };
    env.quit = [] {};
    env.setScreenSaverEnabled = [] (bool) {};
    content.SetEnvironment (env);
    content.timerCallback(); // first show
    // The first tick only takes note of the show, and the second makes the server. After a drop a
    // single tick is enough.
    content.timerCallback();
    ASSERT_NE (content.GetSpriteServer(), nullptr);
    // The server must be gone when setVisible returns, without waiting for a tick; the same holds
    // for hiding below.
    editor->setVisible (true);
    EXPECT_EQ (content.GetSpriteServer(), nullptr);
    content.timerCallback();
    ASSERT_NE (content.GetSpriteServer(), nullptr);
    editor->setVisible (false);
    EXPECT_EQ (content.GetSpriteServer(), nullptr);
}

// Text drawn in a font, as pixels.
juce::Image Draw (const juce::Font& font)
{
    // Cleared to transparent, so two drawings can differ only in their text.
    juce::Image image (juce::Image::ARGB, 160, 60, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    g.setFont (font);
    g.drawText ("Tonvexa 3", image.getBounds(), juce::Justification::centred);
    return image;
}

// Expects images of equal size, as Draw makes them; the sizes themselves are not compared.
bool SamePixels (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

TEST (TvLookAndFeel, ItsFontNamesGiveTheBuiltInTypefacesAndOthersTheDefaultLookup)
{
    TvLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId).getARGB(), 0xff202020u);
    // Asks the look directly, so the framework's typeface cache has no part in the result.
    auto typefaceOf = [&] (const char* name) { return lookAndFeel.getTypefaceForFont (juce::Font (name, 20.0f, juce::Font::plain)); };
    const auto module = typefaceOf ("[Module]");
    const auto standard = typefaceOf ("[Default]");
    const auto logo = typefaceOf ("[Logo]");
    ASSERT_NE (module, nullptr);
    ASSERT_NE (standard, nullptr);
    ASSERT_NE (logo, nullptr);
    EXPECT_EQ (module->getName(), "Bebas Neue");
    EXPECT_EQ (standard->getName(), "DejaVu Serif");
    EXPECT_EQ (logo->getName(), "DejaVu Sans");
    EXPECT_EQ (typefaceOf ("[Logo]").get(), logo.get()) << "loaded once";
    // Compared by object and not by name, since the system's default sans serif may itself be
    // called "DejaVu Sans".
    const auto other = typefaceOf (juce::Font::getDefaultSansSerifFontName().toRawUTF8());
    EXPECT_NE (other.get(), logo.get());
    EXPECT_NE (other.get(), standard.get());
    EXPECT_NE (other.get(), module.get());

    // Installed as the default, the name alone draws with the built-in face.
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::Typeface::clearTypefaceCache();
    const auto byName = Draw (juce::Font ("[Logo]", 30.0f, juce::Font::plain));
    const auto byFace = Draw (juce::Font (logo).withHeight (30.0f));
    const auto moduleText = Draw (juce::Font ("[Module]", 30.0f, juce::Font::plain));
    // The look is a local object, so it is uninstalled before it is destroyed. Clearing the cache
    // as well keeps its faces out of later tests, one of which asserts that the framework's own
    // look is in place.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    juce::Typeface::clearTypefaceCache();
    EXPECT_TRUE (SamePixels (byName, byFace));
    // Guards the check above, which would also pass if every name fell back to one face.
    EXPECT_FALSE (SamePixels (byName, moduleText));
}

// Inspects the launch options and the content in them without opening a window. The look is
// installed first because the background colour is expected to be its 0xff202020.
TEST (AudioSettingsDialog, TitledFixedClosedByEscapeOverTheDeviceManager)
{
    TvLookAndFeel lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    juce::AudioDeviceManager devices;
    juce::Value muteInput (true);
    for (const bool offerMute : { true, false })
    {
        SCOPED_TRACE (offerMute ? "with the mute toggle" : "without");
        juce::DialogWindow::LaunchOptions options;
        AudioSettingsDialog::MakeOptions (options, devices, muteInput, 1, 2, true, offerMute);
        EXPECT_EQ (options.dialogTitle, "Audio Device Settings");
        EXPECT_TRUE (options.escapeKeyTriggersCloseButton);
        EXPECT_TRUE (options.useNativeTitleBar);
        EXPECT_FALSE (options.resizable);
        EXPECT_EQ (options.dialogBackgroundColour.getARGB(), 0xff202020u);
        auto* content = dynamic_cast<AudioSettingsComponent*> (options.content.get());
        ASSERT_NE (content, nullptr);
        EXPECT_EQ (content->getWidth(), AudioSettingsComponent::kFirstWidth);
        const int selector = content->GetDeviceSelector().getHeight();
        const int item = content->GetDeviceSelector().getItemHeight();
        // The toggle adds one and a half item heights, the half rounded down: an item height of 25
        // would add 25 + 12 = 37.
        EXPECT_EQ (content->getHeight(), selector + (offerMute ? item + item / 2 : 0)) << "the recommended size";
        EXPECT_EQ (content->GetMuteToggle().isVisible(), offerMute);
        if (offerMute)
        {
            EXPECT_TRUE (content->GetMuteToggle().getToggleState());
            content->GetMuteToggle().setToggleState (false, juce::sendNotificationSync);
            EXPECT_FALSE ((bool) muteInput.getValue()) << "bound to the holder's mute value";
        }
    }
    // Closing the dialog deletes its content, which runs the closing action once (the program's
    // gives the editor the keyboard focus back).
    {
        int closed = 0;
        juce::DialogWindow::LaunchOptions options;
        AudioSettingsDialog::MakeOptions (options, devices, muteInput, 1, 2, true, false, [&closed] { ++closed; });
        EXPECT_EQ (closed, 0);
        // Stands in for the dialog deleting its content. Building the options alone must not run
        // the action, as the check before this shows.
        options.content.reset();
        EXPECT_EQ (closed, 1);
    }
    // Uninstalled while the local look still exists.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    // The plug-ins have no holder: nothing opens.
    EXPECT_EQ (StandaloneShell::GetHolder(), nullptr);
    EXPECT_FALSE (StandaloneShell::ShowAudioSettingsDialog());
}
} // namespace editor_tests
