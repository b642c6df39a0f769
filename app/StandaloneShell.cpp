#include "app/StandaloneShell.h"

#include "app/AudioSettingsDialog.h"
#include "app/CommandSeams.h"
#include "app/ConsoleScan.h"
#include "app/RenderSwitchComponent.h"
#include "app/Tv2AudioProcessorEditor.h"
#include "app/WindowPlacement.h"
#include "engine/JuceAudioSystem.h"
#include "patch/AppDataFolder.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

void SetWindowCaptionColours (juce::Component& component, juce::Colour colour)
{
    // The first component up the parent chain that sits on the desktop, then its native
    // window; stop when either is missing.
    auto* top = &component;
    while (top != nullptr && ! top->isOnDesktop())
        top = top->getParentComponent();
    if (top == nullptr || top->getPeer() == nullptr)
        return;
    // Here a desktop window manager would take the caption colour (red in the lowest byte)
    // and white caption text; X11 has no such setting.
    juce::ignoreUnused (colour);
}

namespace standalone_shell_detail
{
// The holder of the running standalone program, registered by HolderMade (message thread).
juce::StandalonePluginHolder* registeredHolder = nullptr;

// The component of the main window that takes the keys (the program's drawn interface), where
// the keyboard focus goes back after the audio settings dialog; set by the main window.
juce::Component::SafePointer<juce::Component> mainFocusTarget;

// The main bus's channel count of the default layout (0 without the bus).
int DefaultChannels (juce::AudioProcessor& processor, bool input)
{
    auto* bus = processor.getBus (input, 0);
    return bus != nullptr ? juce::jmax (0, bus->getDefaultLayout().size()) : 0;
}

// The first text button in the component's tree that reads `text`.
juce::TextButton* FindTextButton (juce::Component& component, const juce::String& text)
{
    for (auto* child : component.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* found = FindTextButton (*child, text))
            return found;
    }
    return nullptr;
}

// The framework's window as the program shows it. Two changes to what the framework does:
// - The yellow warning bar shown while the input is muted ("Audio input is muted to avoid
//   feedback loop") opens the program's audio settings dialog from its "Settings..." button,
//   as the program's own views do, so the keys come back to the editor when it closes (the
//   framework's dialog leaves them nowhere, and no key works until a click). The framework's
//   button is hidden and a button of the program takes its place and size.
// - The saved size and position are kept on the display the window opens on, its native title
//   bar included (WindowPlacement), also once the window manager has said how large that bar is.
class MainWindow final : public juce::StandaloneFilterWindow, private juce::ComponentListener
{
public:
    explicit MainWindow (juce::PropertiesFile& settings)
        : juce::StandaloneFilterWindow (
              StandaloneShell::WindowTitle(),
              juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId), &settings,
              false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false)
    {
    }

    ~MainWindow() override
    {
        if (frameworkButton != nullptr)
            frameworkButton->removeComponentListener (this);
        settingsButton.reset();
    }

    // [message] The program's "Settings..." button in the warning bar; the framework's is hidden.
    void ReplaceWarningBarButton()
    {
        auto* content = getContentComponent();
        auto* original = content != nullptr ? FindTextButton (*content, "Settings...") : nullptr;
        if (original == nullptr || original->getParentComponent() == nullptr)
            return;
        settingsButton = std::make_unique<juce::TextButton> (original->getButtonText());
        // A click leaves the keys where they were; the dialog gives them to the editor after.
        settingsButton->setWantsKeyboardFocus (false);
        settingsButton->onClick = [] { StandaloneShell::ShowAudioSettingsDialog(); };
        original->getParentComponent()->addAndMakeVisible (*settingsButton);
        settingsButton->setBounds (original->getBounds());
        original->setVisible (false);
        original->addComponentListener (this);
        frameworkButton = original;
    }

    // [message] The editor's drawn interface, which takes the keys; the editor itself when it
    // is not the program's.
    juce::Component* FocusTarget()
    {
        auto* processor = getAudioProcessor();
        auto* editor = processor != nullptr ? processor->getActiveEditor() : nullptr;
        if (auto* own = dynamic_cast<Tv2AudioProcessorEditor*> (editor))
            return &own->GetRenderSwitch();
        return editor;
    }

    // [message] Keeps the window on its display with the frame the window manager reports, or
    // the assumed title bar until it has reported one.
    void FitOnDisplay()
    {
        juce::BorderSize<int> frame (WindowPlacement::kAssumedTitleBarHeight, 0, 0, 0);
        if (auto* peer = getPeer())
            if (const auto known = peer->getFrameSizeIfPresent())
            {
                frame = *known;
                frameKnown = true;
            }
        std::vector<juce::Rectangle<int>> workAreas;
        for (const auto& display : juce::Desktop::getInstance().getDisplays().displays)
            workAreas.push_back (display.userArea);
        const auto fitted = WindowPlacement::FitOnDisplay (getBounds(), frame, workAreas);
        if (fitted != getBounds())
            setBounds (fitted);
    }

private:
    void moved() override
    {
        juce::StandaloneFilterWindow::moved();
        // The window manager tells the frame's size once the window is on screen: fitted again
        // then, once.
        if (! frameKnown && ! fitting && isShowing())
            if (auto* peer = getPeer(); peer != nullptr && peer->getFrameSizeIfPresent())
            {
                const juce::ScopedValueSetter<bool> guard (fitting, true);
                FitOnDisplay();
            }
    }

    void componentMovedOrResized (juce::Component& component, bool, bool) override
    {
        if (settingsButton != nullptr)
            settingsButton->setBounds (component.getBounds());
    }

    std::unique_ptr<juce::TextButton> settingsButton;
    juce::Component::SafePointer<juce::Component> frameworkButton;
    bool frameKnown = false;
    bool fitting = false;
};
} // namespace standalone_shell_detail

namespace StandaloneShell
{
juce::String WindowTitle()
{
    return juce::String (kApplicationName).toUpperCase() + "  by " + kMaker + " (" + kVersion + ").    BETA Testing version.";
}

juce::File SettingsFile()
{
    return appDataFile ("").getChildFile (juce::String (kApplicationName) + ".settings");
}

std::unique_ptr<juce::PropertiesFile> OpenSettings()
{
    juce::PropertiesFile::Options options;
    options.applicationName = kApplicationName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = kMaker;
    return std::make_unique<juce::PropertiesFile> (SettingsFile(), options);
}

void HolderMade (juce::StandalonePluginHolder& holder, juce::PropertiesFile& settings)
{
    // JUCE's holder presets 44100 Hz and 512 samples before it opens the devices; an open
    // device then prepares the processor at its own rate and block size, which stay.
    if (holder.processor != nullptr && holder.deviceManager.getCurrentAudioDevice() == nullptr)
        holder.processor->setRateAndBufferSizeDetails (44100.0, 256);

    // The controller's device audio system works over this manager; the audio settings
    // dialog opens over it.
    JuceAudioSystem::SetStandaloneDeviceManager (&holder.deviceManager);
    standalone_shell_detail::registeredHolder = &holder;

    // The saved state has been restored: blank it, so it is restored only once.
    settings.setValue ("filterState", juce::String());
    settings.saveIfNeeded();
}

juce::StandalonePluginHolder* GetHolder()
{
    return standalone_shell_detail::registeredHolder;
}

void HolderGone()
{
    JuceAudioSystem::SetStandaloneDeviceManager (nullptr);
    standalone_shell_detail::registeredHolder = nullptr;
}

bool ShowAudioSettingsDialog (juce::Component* returnFocusTo)
{
    // JUCE's own dialog is titled otherwise and keeps its content private, so the program
    // builds the same dialog over the holder's device manager and mute value.
    auto* holder = standalone_shell_detail::registeredHolder;
    if (holder == nullptr || holder->processor == nullptr)
        return false;
    // However it was opened, the keys go back to the main window's editor when it closes.
    if (returnFocusTo == nullptr)
        returnFocusTo = standalone_shell_detail::mainFocusTarget.getComponent();
    auto& processor = *holder->processor;
    using standalone_shell_detail::DefaultChannels;
    juce::DialogWindow::LaunchOptions options;
    AudioSettingsDialog::MakeOptions (options, holder->deviceManager, holder->getMuteInputValue(),
                                      DefaultChannels (processor, true), DefaultChannels (processor, false),
                                      processor.producesMidi(), holder->getProcessorHasPotentialFeedbackLoop(),
                                      KeyFocusReturner (returnFocusTo));
    // The framework switches to the native title bar after fitting the window to the content,
    // which then grows by the framework's own border; it gets its recommended size back.
    const auto size = options.content->getLocalBounds();
    if (auto* dialog = options.launchAsync())
        dialog->setContentComponentSize (size.getWidth(), size.getHeight());
    return true;
}

std::unique_ptr<juce::DocumentWindow> MakeMainWindow (juce::PropertiesFile& settings)
{
    auto window = std::make_unique<standalone_shell_detail::MainWindow> (settings);
    HolderMade (*window->getPluginHolder(), settings);
    // The window keeps its outer size when the framework's own title bar and border go; the
    // content would grow by them, and with it the editor, whose size is stored and restored,
    // so every start would open larger. The content keeps its size instead.
    auto* content = window->getContentComponent();
    const auto contentSize = content != nullptr ? content->getLocalBounds().getBottomRight() : juce::Point<int>();
    window->setUsingNativeTitleBar (true);
    window->setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
    if (content != nullptr)
        window->setContentComponentSize (contentSize.x, contentSize.y);
    window->FitOnDisplay();
    window->ReplaceWarningBarButton();
    standalone_shell_detail::mainFocusTarget = window->FocusTarget();
    return window;
}
} // namespace StandaloneShell

// The standalone application: JUCE's holder and window, set up as described in the header.
class TonvexaStandaloneApp : public juce::JUCEApplication
{
public:
    TonvexaStandaloneApp() = default;

    const juce::String getApplicationName() override { return StandaloneShell::kApplicationName; }
    const juce::String getApplicationVersion() override { return StandaloneShell::kVersion; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    // [message]
    void initialise (const juce::String&) override
    {
        auto arguments = getCommandLineParameterArray();
        arguments.removeEmptyStrings();
        if (! arguments.isEmpty() && handleCommandLine (arguments))
        {
            systemRequestedQuit();
            return;
        }

        settings = StandaloneShell::OpenSettings();
        if (juce::Desktop::getInstance().getDisplays().displays.size() > 0)
        {
            window = StandaloneShell::MakeMainWindow (*settings);
            window->setVisible (true);
            SetWindowCaptionColours (*window, juce::Colour (58, 58, 58));
        }
        else
        {
            holder = std::make_unique<juce::StandalonePluginHolder> (settings.get(), false, juce::String(), nullptr,
                                                                     juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
            StandaloneShell::HolderMade (*holder, *settings);
        }
    }

    // [message]
    void shutdown() override
    {
        StandaloneShell::HolderGone();
        window = nullptr;
        holder = nullptr;
        if (settings != nullptr)
            settings->saveIfNeeded();
        settings = nullptr;
    }

    // [message] Saves the processor's state into the settings, then quits.
    void systemRequestedQuit() override
    {
        if (auto* current = Holder())
            current->savePluginState();
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
            return;
        }
        quit();
    }

private:
    juce::StandalonePluginHolder* Holder() const noexcept
    {
        if (auto* filterWindow = dynamic_cast<juce::StandaloneFilterWindow*> (window.get()))
            return filterWindow->getPluginHolder();
        return holder.get();
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::DocumentWindow> window;
    std::unique_ptr<juce::StandalonePluginHolder> holder;
};

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TonvexaStandaloneApp();
}
