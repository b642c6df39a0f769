/*
 * Runs the component by hand: a test decides when a tick happens, what time it is and whether the
 * component is showing. Make builds the controller and the component and stops both timers; the
 * component then reaches the outside through the lambdas of Environment, which read and write the
 * fixture's fields. A test changes those fields, calls Tick or an event method, and reads the
 * outcome from the journal, the command queue or the root. Make has to come first, as both
 * pointers are null until then.
 */
#pragma once

// The render switch component under test: a real controller (its timer stopped, so queued
// commands stay in the queue), a fake sprite server that journals what is done to it, a
// clock, a showing state and a quit request the test sets.

#include "app/MotherModuleAPI.h"
#include "app/PatchCommands.h"
#include "app/PluginCommands.h"
#include "app/RenderSwitchComponent.h"
#include "app/SetupCommands.h"
#include "app/TonvexaInterface.h"
#include "render/SpriteServer.h"
#include "ui/RenderComponent.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
using Journal = std::vector<std::string>;

// Writes to the journal even from its destructor, so the journal must outlive the server.
struct FakeSpriteServer final : SpriteServer
{
    FakeSpriteServer (Journal& j, float s) : journal (j), scale (s) {}
    ~FakeSpriteServer() override { journal.push_back ("delete server"); }
    void Attach (juce::Component& component) override
    {
        journal.push_back ("attach");
        attachedTo = &component;
    }
    void Detach() override { journal.push_back ("detach"); }
    void SetBounds (int w, int h, int pw, int ph) override
    {
        journal.push_back ("bounds " + std::to_string (w) + " " + std::to_string (h) + " " + std::to_string (pw) + " "
                           + std::to_string (ph));
    }
    // The scale is fixed when the server is made, so a test sets serverScale before the tick that
    // makes it.
    float GetDisplayScale() override { return scale; }
    bool IsAtlasFull (int) override { return false; }
    bool WasAtlasUploaded() override { return false; }
    bool GetStatistics (int&, int&, int&) override { return false; }
    bool RequestScreenshot() override { return true; }

    Journal& journal;
    float scale;
    juce::Component* attachedTo = nullptr;
};

// A framework mouse event on the component (positions in component coordinates).
inline juce::MouseEvent MouseEventOn (juce::Component& component, juce::Point<float> position,
                                      juce::ModifierKeys modifiers = {}, juce::Point<float> downPosition = {},
                                      bool dragged = false)
{
    // Both component arguments are the same, so the position needs no conversion. The last two are
    // the click count and the drag flag, which the test sets itself instead of leaving it to the
    // distance moved.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers, 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &component, &component, juce::Time(), downPosition, juce::Time(), 1, dragged);
}

struct RenderSwitchFixture : ::testing::Test
{
    // Milliseconds, on the same scale as the controller's creation time.
    int64_t now = 0;
    bool showing = true;
    int quits = 0;
    float serverScale = 1.0f;
    Journal journal;
    std::unique_ptr<TonvexaInterface> controller;
    // Declared after the controller and the journal, which it uses until its end, and so destroyed
    // before them.
    std::unique_ptr<RenderSwitchComponent> component;

    ~RenderSwitchFixture() override
    {
        component.reset();
        // The flag is static and would otherwise carry over into the next test.
        RenderComponent::SetIdleFlag (false);
    }

    // A component of 640 x 480 for a controller of the wrapper type; the clock starts at the
    // controller's creation.
    void Make (juce::AudioProcessor::WrapperType wrapperType = juce::AudioProcessor::wrapperType_Standalone)
    {
        // The old component refers to the old controller and has to go before the controller is
        // replaced. A repeated Make leaves the journal, quits and the idle flag as they are.
        component.reset();
        controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", (int) wrapperType,
                                                         juce::String(), 0, juce::String());
        controller->stopTimer();
        now = controller->GetCreatedAt();
        component = std::make_unique<RenderSwitchComponent> (*controller, Environment());
        component->stopTimer(); // the test ticks it
        // No server exists yet, so this size leaves no "bounds" entry.
        component->setSize (640, 480);
    }

    RenderSwitchComponent::Environment Environment()
    {
        RenderSwitchComponent::Environment env;
        // The entry is written before the server is constructed, so it precedes everything the
        // server journals itself.
        env.makeServer = [this] (MotherModuleAPI&, RenderComponent&, juce::Component&, HostViewState&) {
            journal.push_back ("make server");
            return std::make_unique<FakeSpriteServer> (journal, serverScale);
        };
        env.now = [this] { return now; };
        env.isShowing = [this] (const juce::Component&) { return showing; };
        env.quit = [this] { ++quits; };
        env.setScreenSaverEnabled = [this] (bool on) { journal.push_back (on ? "screen saver on" : "screen saver off"); };
        return env;
    }

    RenderComponent& Root() { return component->GetRoot(); }
    // The cast holds because makeServer creates no other type. A missing server stays null.
    FakeSpriteServer* Server() { return static_cast<FakeSpriteServer*> (component->GetSpriteServer()); }

    void Tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            // The clock moves after the callback, so the first tick after Make runs at the
            // controller's creation time itself.
            component->timerCallback();
            now += RenderSwitchComponent::kTimerIntervalMs;
        }
    }

    // Takes the queued commands out of the controller and describes them.
    std::vector<std::string> TakeCommands()
    {
        // Popping passes ownership to this method: each command is described, then deleted, and
        // never executed. The queue is empty afterwards.
        std::vector<std::string> described;
        while (auto* command = controller->GetCommandQueue().Pop())
        {
            // Stays for any type not tested below, such as a test's own probe.
            std::string text = "other";
            if (dynamic_cast<TonvexaInterface::SetupDedicatedAudioCommand*> (command) != nullptr)
                text = "setup dedicated audio";
            else if (auto* load = dynamic_cast<TonvexaInterface::LoadPatchCommand*> (command))
                text = "load patch '" + load->name + "'";
            else if (dynamic_cast<TonvexaInterface::ClearPatchCommand*> (command) != nullptr)
                text = "clear patch";
            else if (auto* save = dynamic_cast<TonvexaInterface::SavePatchCommand*> (command))
                text = "save patch '" + save->name.toStdString() + "'";
            else if (auto* plugin = dynamic_cast<TonvexaInterface::LoadPluginCommand*> (command))
                text = "load plugin '" + plugin->moduleName.toStdString() + "'" + (plugin->target.IsValid() ? " into the layout" : "");
            described.push_back (text);
            delete command;
        }
        return described;
    }
};
} // namespace tonvexa::test
