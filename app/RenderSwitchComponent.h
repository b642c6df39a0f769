#pragma once

#include "app/MessageFifo.h"
#include "render/KeyState.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class MotherModuleAPI;
class RenderComponent;
class SpriteServer;
class TonvexaInterface;
struct HostViewState;

// The content of the editor window. It owns the UI root and switches the program's renderer
// (the sprite server) on and off from a 100 ms timer: the server exists while the root's
// activity counter is positive, and the component paints a power-saving notice instead once it
// has run out. On the first show it queues the start-up commands. It turns the framework's
// input into the root's input: mouse events into the live pointer record, key presses into the
// root's key handling plus a few shortcuts, typed text into a line queue and dropped files into
// load commands.
//
// Everything here runs on the message thread; the root reads the typed-text queue on the GL
// thread (one writer, one reader).
class RenderSwitchComponent final : public juce::Component,
                                    public juce::Timer,
                                    public juce::FileDragAndDropTarget,
                                    public juce::TextEditor::Listener,
                                    private juce::FocusChangeListener
{
public:
    static constexpr int kTimerIntervalMs = 100;
    static constexpr int kPluginStartDelayMs = 1000;
    static constexpr int kActivityOnPointerMove = 600;
    static constexpr int kTypedTextCells = 10;
    static constexpr juce::uint32 kBackgroundColour = 0xFF000000;
    static constexpr juce::uint32 kNoticeColour = 0xFF808080;
    static constexpr const char* kPowerSavingNotice = "Power saving... PLENWIRE sending notes...";

    // What the component needs of the world beyond the controller, replaceable by tests.
    struct Environment
    {
        // Makes the sprite server for the root, drawing into the component and writing the
        // display record; null when none can be made.
        std::function<std::unique_ptr<SpriteServer> (MotherModuleAPI&, RenderComponent&, juce::Component&, HostViewState&)>
            makeServer;
        // Milliseconds on the controller's creation clock (juce::Time::currentTimeMillis).
        std::function<int64_t()> now;
        std::function<bool (const juce::Component&)> isShowing;
        // Asks the standalone application to quit.
        std::function<void()> quit;
        std::function<void (bool enabled)> setScreenSaverEnabled;

        // The program's own: the renderer the program is built with, the system clock, the
        // component's own showing state, the application's quit request and the desktop's
        // screen saver switch.
        static Environment Default();
    };

    // [message] Builds the text field, the typed-text queue and the root; starts the timer.
    explicit RenderSwitchComponent (TonvexaInterface& controller, Environment environment = Environment::Default());
    // [message] Detaches the sprite server, deletes the root, then the server.
    ~RenderSwitchComponent() override;

    // [message] The editor's shortcuts, asked by the root before it queues a key: with exactly
    // Ctrl, "," opens the audio settings, "L" loads, "N" clears, "S" saves a patch and "Q"
    // quits the standalone program (handled and ignored in the plug-ins); F1 to F12 play the
    // matching recording of the "Recordings" folder as the test input. True when handled.
    bool HandleKey (const Keys::KeyPress& key);
    // [any] Puts the text into the text field on the message thread (posted when called on
    // another thread, which does not wait), gives the field the focus and makes the text the
    // only line of the typed-text queue.
    void ShowKeyboard (const std::string& text);
    // [the root's reader thread] Takes the oldest typed line; false when none waits. The
    // queue holds 9 lines; a line typed while it is full is dropped.
    bool PopTypedText (std::string& text);

    // [message] Deletes the sprite server, if any, and lets the screen saver run again. The
    // timer makes a new one on its next tick when the activity counter is positive.
    void DeleteServer();
    SpriteServer* GetSpriteServer() const noexcept { return server.get(); }
    RenderComponent& GetRoot() const noexcept { return *root; }
    juce::TextEditor& GetTextField() noexcept { return textField; }
    // [message] Replaces the environment (tests, the screenshot check).
    void SetEnvironment (Environment environment) { env = std::move (environment); }

    // The framework's overrides. [message]
    void paint (juce::Graphics& g) override;
    void resized() override;
    void mouseMove (const juce::MouseEvent& event) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void timerCallback() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void textEditorTextChanged (juce::TextEditor& editor) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

private:
    // The framework hands the keys to the bare window when it gains the focus with nothing inside
    // to give them back to (after a dialog or chooser of its own closed, or at the start); the
    // window handles no keys, so this component takes them.
    void globalFocusChanged (juce::Component* focused) override;
    bool IsStandalone() const;
    // Takes one typed line under the reading lock; false when none waits.
    bool PopTypedLine (std::string& text);
    void CreateServer();
    // The physical size of the native window's client area; 0 x 0 without a native window.
    juce::Point<int> PhysicalClientSize() const;
    float DisplayScale() const;
    void PlayRecording (int index);
    void LoadIntoChain (const juce::File& file, int childIndex);

    Environment env;
    juce::TextEditor textField;
    // Written on the message thread; read by the root (GL thread) and emptied by ShowKeyboard
    // on the message thread, so its reading side is taken under a short spin lock. A full
    // queue drops the new line.
    MessageFifo typedText { kTypedTextCells };
    std::atomic_flag typedTextReading = ATOMIC_FLAG_INIT;
    bool firstShowPending = true;
    bool startupPending = true;
    std::unique_ptr<RenderComponent> root;
    std::unique_ptr<SpriteServer> server;
    TonvexaInterface& controller;
    juce::Component::SafePointer<RenderSwitchComponent> selfReference;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RenderSwitchComponent)
};
