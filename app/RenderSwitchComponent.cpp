#include "app/RenderSwitchComponent.h"

#include "app/MotherModuleAPI.h"
#include "app/PatchCommands.h"
#include "app/SetupCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "render/SpriteServer.h"
#include "ui/GLServer.h"
#include "ui/RenderComponent.h"
#include "ui/UIRoot.h"

#include <thread>

RenderSwitchComponent::Environment RenderSwitchComponent::Environment::Default()
{
    Environment environment;
    // The program's renderer, the GL sprite server.
    environment.makeServer = [] (MotherModuleAPI& api, RenderComponent& root, juce::Component& host,
                                 HostViewState& display) -> std::unique_ptr<SpriteServer> {
        return std::make_unique<GLServer> (api, root, host, display);
    };
    environment.now = [] { return (int64_t) juce::Time::currentTimeMillis(); };
    environment.isShowing = [] (const juce::Component& component) { return component.isShowing(); };
    // The application's own quit request, which saves the standalone's state as closing the
    // window does. Plug-ins have no application object, so nothing happens there.
    environment.quit = [] {
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
    };
    environment.setScreenSaverEnabled = [] (bool enabled) { juce::Desktop::setScreenSaverEnabled (enabled); };
    return environment;
}

RenderSwitchComponent::RenderSwitchComponent (TonvexaInterface& controllerToUse, Environment environment)
    : env (std::move (environment)), textField (juce::String(), 0), controller (controllerToUse)
{
    // The text field is a visible child of no size: it only takes the keyboard focus while a
    // view asks for text (ShowKeyboard).
    addAndMakeVisible (textField);
    textField.setMultiLine (false);
    textField.addListener (this);
    setOpaque (true);
    setWantsKeyboardFocus (true);
    selfReference = this;
    root = MakeUIRoot (controller, this);
    juce::Desktop::getInstance().addFocusChangeListener (this);
    startTimer (kTimerIntervalMs);
}

RenderSwitchComponent::~RenderSwitchComponent()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    stopTimer();
    // The server stops drawing before the root it draws goes, and is deleted after it.
    auto detached = std::move (server);
    if (detached != nullptr)
        detached->Detach();
    root.reset();
    if (detached != nullptr)
    {
        detached.reset();
        env.setScreenSaverEnabled (true);
    }
    textField.removeListener (this);
}

void RenderSwitchComponent::globalFocusChanged (juce::Component* focused)
{
    // Called on the message thread after the change; only the window that holds this
    // component, itself focused, passes the keys on.
    if (focused != nullptr && focused != this && focused == getTopLevelComponent() && isShowing())
        grabKeyboardFocus();
}

bool RenderSwitchComponent::IsStandalone() const
{
    const auto* info = controller.GetModuleAPI().GetHostInfo();
    return info != nullptr && info->hostKind == 1;
}

// --- Switching the renderer ---------------------------------------------------------------------

void RenderSwitchComponent::timerCallback()
{
    // Plug-ins: the host gets a second after the controller was made to restore its state
    // before the start-up patch is considered.
    if (firstShowPending && ! IsStandalone() && env.now() - controller.GetCreatedAt() < kPluginStartDelayMs)
        return;

    if (RenderComponent::IsIdleFlagSet())
        root->DecrementActivityCounter();

    if (firstShowPending)
    {
        if (env.isShowing (*this))
        {
            firstShowPending = false;
            // Only when nothing is loaded and nothing is queued: a host that restored the state
            // has queued its own load.
            if (startupPending && controller.GetCurrentPatchName().isEmpty() && controller.IsIdle())
            {
                auto* engine = controller.GetEngine();
                if (engine == nullptr || engine->GetDedicatedInputName().isEmpty())
                    controller.PushCommand (new TonvexaInterface::SetupDedicatedAudioCommand());
                controller.PushCommand (new TonvexaInterface::LoadPatchCommand ("STARTUP"));
                startupPending = false;
            }
            return;
        }
        if (root->GetActivityCounter() >= 1)
            return;
        DeleteServer();
        return;
    }

    const int counter = root->GetActivityCounter();
    if (counter <= 0 || server != nullptr)
    {
        if (counter < 1 && server != nullptr)
            DeleteServer();
        return;
    }
    CreateServer();
}

void RenderSwitchComponent::CreateServer()
{
    auto& api = controller.GetModuleAPI();
    server = env.makeServer (api, *root, *this, api.GetViewState());
    if (server == nullptr)
        return;
    server->SetBounds (getWidth(), getHeight(), getWidth(), getHeight());
    server->Attach (*this);
    env.setScreenSaverEnabled (false);
    grabKeyboardFocus();
    repaint();
}

void RenderSwitchComponent::DeleteServer()
{
    if (server == nullptr)
        return;
    server.reset();
    // The screen saver was switched off for drawing; nothing is drawn any more.
    env.setScreenSaverEnabled (true);
    repaint();
}

// --- Painting and size --------------------------------------------------------------------------

void RenderSwitchComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kBackgroundColour));
    if (root != nullptr && root->GetActivityCounter() <= 0)
    {
        g.setColour (juce::Colour (kNoticeColour));
        g.drawText (kPowerSavingNotice, getLocalBounds(), juce::Justification::centred, true);
    }
}

void RenderSwitchComponent::resized()
{
    if (server == nullptr)
        return;
    const auto physical = PhysicalClientSize();
    server->SetBounds (getWidth(), getHeight(), physical.x, physical.y);
}

juce::Point<int> RenderSwitchComponent::PhysicalClientSize() const
{
    // Peer bounds are logical pixels; the platform scale makes them device pixels.
    const auto* peer = getPeer();
    if (peer == nullptr)
        return {};
    const auto bounds = peer->getBounds();
    const double scale = peer->getPlatformScaleFactor();
    return { juce::roundToInt (bounds.getWidth() * scale), juce::roundToInt (bounds.getHeight() * scale) };
}

float RenderSwitchComponent::DisplayScale() const
{
    return root != nullptr ? root->GetDisplayScale() : 1.0f;
}

// --- Typed text -----------------------------------------------------------------------------------

void RenderSwitchComponent::textEditorTextChanged (juce::TextEditor& editor)
{
    typedText.Push (editor.getText().toStdString());
}

void RenderSwitchComponent::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    typedText.Push (editor.getText().toStdString() + "\n");
    editor.clear();
    grabKeyboardFocus();
}

void RenderSwitchComponent::ShowKeyboard (const std::string& text)
{
    // A copy of the reference made on the message thread; the GL thread has stopped before the
    // component goes.
    auto show = [self = selfReference, text] {
        if (self == nullptr)
            return;
        self->textField.setText (text, false);
        self->textField.grabKeyboardFocus();
        std::string old;
        while (self->PopTypedLine (old))
        {
        }
        self->typedText.Push (text);
    };
    // Another thread (the GL thread) does not wait: the message thread may be tearing down the
    // drawing context at this moment, and views read the text in later frames anyway.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        show();
    else
        juce::MessageManager::callAsync (std::move (show));
}

bool RenderSwitchComponent::PopTypedText (std::string& text)
{
    return PopTypedLine (text);
}

bool RenderSwitchComponent::PopTypedLine (std::string& text)
{
    // Acquire/release: the reading side's index and the moved-out cell pass between the two
    // readers with the lock. Held for one move of a line.
    while (typedTextReading.test_and_set (std::memory_order_acquire))
        std::this_thread::yield();
    const bool taken = typedText.Pop (&text, 1) == 1;
    typedTextReading.clear (std::memory_order_release);
    return taken;
}
