#include "ui/MainComponent.h"

#include "app/MotherModuleAPI.h"
#include "app/RenderSwitchComponent.h"
#include "app/StandaloneShell.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/ScriptedProcessor.h"
#include "framework/SelectorPopup.h"
#include "hosting/ParameterSelectorView.h"
#include "modules/midi/ParameterSelectorOpener.h"
#include "patch/AppDataFolder.h"
#include "render/ModuleStyle.h"
#include "render/SpriteServer.h"
#include "ui/CCSelectorView.h"
#include "ui/FactoriesView.h"
#include "ui/SlotMachineSelectorView.h"
#include "ui/View.h"

#include <juce_core/juce_core.h>

MainComponent::MainComponent (TonvexaInterface& controllerToUse, RenderSwitchComponent* editorToServe,
                              ViewMakers makers)
    : RenderComponent (controllerToUse), editor (editorToServe), viewMakers (std::move (makers))
{
    for (int i = 0; i < kThemeColourCount; ++i)
        SetThemeColour (i, ColourFromARGB (kTheme[i]));
    // Module panels open their selectors' lists as views of this floor.
    SetSelectorPopupMaker (&SlotMachineSelectorView::Make);
    SetParameterSelectorMaker (&ExternalVSTModule::ParameterSelectorView::Make);
    // The MIDI input modules open their device view and row editor the same way.
    InstallMidiControlViews();
}

MainComponent::~MainComponent() = default;

SpriteServer* MainComponent::Server() const { return editor != nullptr ? editor->GetSpriteServer() : nullptr; }

// --- The sprite server's state ----------------------------------------------------------------

float MainComponent::GetDisplayScale()
{
    auto* server = Server();
    return server != nullptr ? server->GetDisplayScale() : 1.0f;
}

HostViewState& MainComponent::GetRenderStats() { return GetModuleAPI().GetViewState(); }

bool MainComponent::IsAtlasFull (int atlas)
{
    auto* server = Server();
    return server != nullptr && server->IsAtlasFull (atlas);
}

bool MainComponent::WasAtlasUploaded()
{
    auto* server = Server();
    return server != nullptr && server->WasAtlasUploaded();
}

bool MainComponent::GetFrameStatistics (int& renderRate, int& frameRate, int& drawCalls)
{
    auto* server = Server();
    return server != nullptr && server->GetStatistics (renderRate, frameRate, drawCalls);
}

bool MainComponent::RequestScreenshot()
{
    auto* server = Server();
    return server != nullptr && server->RequestScreenshot();
}

// --- The editor's services ------------------------------------------------------------------

void MainComponent::OpenAudioSettings()
{
    // Posted, so that the dialog opens from the message loop whatever thread asks; only the
    // standalone program has the dialog.
    // The editor takes the keyboard focus back when the dialog closes.
    juce::MessageManager::callAsync ([target = juce::Component::SafePointer<juce::Component> (editor)] {
        StandaloneShell::ShowAudioSettingsDialog (target.getComponent());
    });
}

void MainComponent::ShowKeyboard (const std::string& text)
{
    // The editor posts the work when called off the message thread and returns at once: the
    // message thread may be tearing down the drawing context and waiting for this thread.
    if (editor != nullptr)
        editor->ShowKeyboard (text);
}

bool MainComponent::PopTextMessage (std::string& text) { return editor != nullptr && editor->PopTypedText (text); }

bool MainComponent::KeyPressed (const Keys::KeyPress& key)
{
    if (editor != nullptr)
        editor->HandleKey (key);
    PushKey (key);
    rememberedKey = key;
    return true;
}

bool MainComponent::KeyReleased (const Keys::KeyPress& key)
{
    if (! (key == rememberedKey))
        return false;
    rememberedKey = {};
    return true;
}

// --- The frame ----------------------------------------------------------------------------------

void MainComponent::TakePointerSnapshot() noexcept
{
    MouseLock lock (*this);
    auto& live = lock.Live();
    auto& current = lock.Current();
    auto& previous = lock.Previous();

    // Drag steps against the previous frame's record; the wheel of the frame before.
    live.dragStepX = 0;
    live.dragStepY = 0;
    if (live.dragging != 0 && previous.dragging != 0)
    {
        live.dragStepX = live.dragX - previous.dragX;
        live.dragStepY = live.dragY - previous.dragY;
    }
    live.previousWheelY = current.wheelY;

    previous = live;
    current = live;

    // One-shot events are seen in this snapshot only.
    if (current.dragEnded != 0)
    {
        // A finished drag moves the position to where it ended.
        live.dragEnded = 0;
        live.dragging = 0;
        live.x += live.dragX;
        live.y += live.dragY;
        live.dragX = 0;
        live.dragY = 0;
    }
    if (current.clicked != 0)
    {
        live.clicked = 0;
        live.rightClick = 0;
    }
    live.pressed = 0;
    // Subtracted rather than zeroed: wheel movement recorded after the copy stays for the next
    // frame.
    live.wheelX -= current.wheelX;
    live.wheelY -= current.wheelY;

    const bool draggedAway = current.dragging != 0 && (current.dragX != 0 || current.dragY != 0);
    live.holdFrames = (current.buttonDown == 0 || draggedAway) ? 0 : previous.holdFrames + 1;
}

void MainComponent::BeginFrame (int, int, bool updateInput, bool allowFirstView)
{
    if (updateInput)
        TakePointerSnapshot();
    // A first view already waiting to enter is not made twice.
    if (allowFirstView && GetViewCount() == 0 && GetPendingOpenCount() == 0)
        OpenView (CreateFirstView (true));
}

const std::vector<Sprite>& MainComponent::DrawView (const Sprite& frame, View* view, const KeyState& keys)
{
    GetModuleAPI().SetHover (0, -1);
    SetIdleFlag (false);
    if (view == nullptr)
        return noSprites;
    if (! view->Frame (frame, Sprite(), GetFrameMouse(), keys))
        CloseView (view);
    if (auto* player = GetController().GetPlayer())
        player->ApplyStoredParameters();
    return view->GetSprites();
}

View* MainComponent::CreateView (int kind, int slot)
{
    auto& api = GetModuleAPI();
    switch (kind)
    {
        case kPreferencesView:
            return viewMakers.preferences != nullptr ? viewMakers.preferences (api, *this, GetController()) : nullptr;
        case kPluginView:
            return CreatePluginView (api, slot);
        case kAudioDevicesView:
        {
            if (viewMakers.audioDevices == nullptr)
                return nullptr;
            auto* engine = GetController().GetEngine();
            const bool dedicatedMounted = engine != nullptr && engine->GetDedicatedInputName().isNotEmpty();
            return viewMakers.audioDevices (*this, GetController(), dedicatedMounted);
        }
        default:
            return nullptr;
    }
}

View* MainComponent::CreatePluginView (ModuleAPI& hostApi, int slot)
{
    auto processor = GetController().GetSlotProcessor (slot);
    if (processor == nullptr)
        return nullptr;
    if (auto* scripted = dynamic_cast<ScriptedProcessor*> (processor.get()))
    {
        // Every module host is one; it shows its panel unless its module declines.
        if (! scripted->WantsView (false) || viewMakers.modulePanel == nullptr)
            return nullptr;
        return viewMakers.modulePanel (hostApi, *this, GetController(), std::move (processor), slot);
    }
    return viewMakers.pluginParameters != nullptr ? viewMakers.pluginParameters (hostApi, std::move (processor), slot)
                                                  : nullptr;
}

View* MainComponent::CreateFirstView (bool checkIdle)
{
    auto& controller = GetController();
    if (checkIdle && ! controller.IsIdle())
        return nullptr;

    auto& api = GetModuleAPI();
    const auto* host = api.GetHostInfo();
    const std::string version = host != nullptr ? host->version : std::string();

    const juce::File termsFolder (juce::String (getAppDataFolderFor (std::string (kTermsFolder) + "/" + kProductTitle)));
    const juce::File termsRoot (juce::String (getAppDataFolderFor (kTermsFolder)));
    if (! termsFolder.isDirectory() || ! termsRoot.hasWriteAccess())
    {
        const auto dataFolder = getAppDataFolderFor ("");
        controller.Log (juce::String (kNoDataFolderAccess) + juce::String (dataFolder));
        return viewMakers.writeAccessWarning != nullptr
                   ? viewMakers.writeAccessWarning (controller, api, *this, dataFolder)
                   : nullptr;
    }

    if (termsFolder.getChildFile (juce::String (version) + ".txt").existsAsFile())
        return viewMakers.rack != nullptr ? viewMakers.rack (api, *this, kProductTitle, api.IsStandalone()) : nullptr;

    // Without a terms page there is nothing to show the indexes' fetching behind.
    if (viewMakers.terms == nullptr)
        return nullptr;
    // Each repository's index is fetched while the terms are shown. A remote fetch waits up to
    // its time-out, so the requests run on the background job and the page comes at once.
    auto& owner = GetController();
    backgroundJob.Post ([&api, &owner] {
        std::vector<ResourceListEntry> repositories;
        api.ListRepositories (repositories);
        // Checked as the repositories page checks them: https or a folder on disk, safe names.
        // What fails is logged (the log file too); the page shows it when Download is pressed.
        for (const auto& repository : repositories)
        {
            std::string name, error;
            if (! FactoriesView::FetchRepository (api, repository.texts[2], name, error))
                owner.Log (FactoriesView::FailureLine (repository.texts[2], error), true);
        }
    });
    return viewMakers.terms (api, *this);
}

// --- Look -----------------------------------------------------------------------------------------

ModuleStyle& MainComponent::GetStyle() { return *GetModuleAPI().GetStyle(); }

ModuleStyle& MainComponent::SetStyle (const ModuleStyle& style)
{
    auto& shared = *GetModuleAPI().GetStyle();
    shared = style;
    return shared;
}
