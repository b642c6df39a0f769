// The render switch component's input: mouse events into the root's live pointer record, key
// presses into the root and the editor's shortcuts, dropped files into load commands.
#include "app/RenderSwitchComponent.h"

#include "app/MotherModuleAPI.h"
#include "app/PatchCommands.h"
#include "app/PluginCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ExternalAudioSystem.h"
#include "framework/ChainModule.h"
#include "framework/SlotRecord.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/ChainLayout.h"
#include "ui/KeyCodes.h"
#include "ui/RenderComponent.h"

namespace render_switch_input_detail
{
// Dropped files that go to a chain's first place; other files go to its fifth.
bool IsFirstPlaceKind (const juce::String& lowerExtension)
{
    return lowerExtension == ".lua" || lowerExtension == ".html" || lowerExtension == ".zip";
}

bool IsPatchKind (const juce::String& lowerExtension)
{
    return lowerExtension == ".patch" || lowerExtension == ".opatch";
}
} // namespace render_switch_input_detail

// --- Mouse ----------------------------------------------------------------------------------------

void RenderSwitchComponent::mouseMove (const juce::MouseEvent& event)
{
    const bool wasSaving = root->GetActivityCounter() <= 0;
    root->SetActivityCounter (kActivityOnPointerMove);
    if (wasSaving)
        repaint(); // the notice goes; the next tick brings the renderer back
    if (! root->AcceptMouseEvent (event))
        return;
    const float scale = DisplayScale();
    root->RecordPointerMove ((int) (event.position.x * scale), (int) (event.position.y * scale));
}

void RenderSwitchComponent::mouseDown (const juce::MouseEvent& event)
{
    if (root->AcceptMouseEvent (event))
        root->RecordButtonDown (event.mods.isRightButtonDown());
}

void RenderSwitchComponent::mouseDrag (const juce::MouseEvent& event)
{
    // Only once the framework counts the movement as a drag (past its threshold).
    if (! root->AcceptMouseEvent (event) || ! event.mouseWasDraggedSinceMouseDown())
        return;
    const float scale = DisplayScale();
    const auto distance = event.position - event.mouseDownPosition;
    root->RecordDrag ((int) (distance.x * scale), (int) (distance.y * scale));
}

void RenderSwitchComponent::mouseUp (const juce::MouseEvent& event)
{
    if (root->AcceptMouseEvent (event))
        root->RecordButtonUp (event.mods.isRightButtonDown());
}

void RenderSwitchComponent::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (root->AcceptMouseEvent (event))
        root->RecordWheel (wheel.deltaX, wheel.deltaY);
}

// --- Keys -------------------------------------------------------------------------------------------

bool RenderSwitchComponent::keyPressed (const juce::KeyPress& key)
{
    // Normalised once here: the shortcuts and the views see the same codes on every platform.
    root->KeyPressed (NormaliseKeyPress (key.getKeyCode(), key.getModifiers().getRawFlags(),
                                         (std::uint32_t) key.getTextCharacter()));
    return true;
}

bool RenderSwitchComponent::HandleKey (const Keys::KeyPress& key)
{
    const int modifiers = key.modifiers & juce::ModifierKeys::allKeyboardModifiers;
    if (modifiers == juce::ModifierKeys::ctrlModifier)
    {
        switch (NormaliseKeyCode (key.keyCode))
        {
            case ',':
                root->OpenAudioSettings();
                return true;
            case 'L':
                controller.PushCommand (new TonvexaInterface::LoadPatchCommand (juce::String()));
                return true;
            case 'N':
                controller.PushCommand (new TonvexaInterface::ClearPatchCommand());
                return true;
            case 'Q':
                // Quitting from a plug-in would end the host's message loop: handled, ignored.
                if (IsStandalone())
                    env.quit();
                return true;
            case 'S':
                controller.PushCommand (new TonvexaInterface::SavePatchCommand (juce::String()));
                return true;
            default:
                break;
        }
    }
    if (key.keyCode >= juce::KeyPress::F1Key && key.keyCode <= juce::KeyPress::F12Key)
    {
        PlayRecording (key.keyCode - juce::KeyPress::F1Key);
        return true;
    }
    return false;
}

void RenderSwitchComponent::PlayRecording (int index)
{
    // The recordings in groups by kind, each group in the file system's order.
    const auto folder = appDataFile ("").getChildFile ("Recordings");
    juce::Array<juce::File> recordings;
    for (const char* pattern : { "*.wav", "*.mp3", "*.aif" })
        for (const auto& file : ListFolder (folder, FolderListing::files, false, pattern))
            recordings.add (file);
    if (index < 0 || index >= recordings.size())
        return;

    const auto path = recordings[index].getFullPathName();
    auto* bridge = controller.GetExternalAudioSystem();
    auto* engine = controller.GetEngine();
    if (bridge == nullptr || engine == nullptr || ! bridge->SetInputFile (path))
    {
        // Nothing plays: the transport is left as it was.
        controller.Log ("Could not open " + path);
        return;
    }
    engine->Start();
}

// --- Dropped files ------------------------------------------------------------------------------

bool RenderSwitchComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    using namespace render_switch_input_detail;
    auto& api = controller.GetModuleAPI();
    for (const auto& path : files)
    {
        const auto extension = juce::File::createFileWithoutCheckingPath (path).getFileExtension().toLowerCase();
        if (IsPatchKind (extension) || IsFirstPlaceKind (extension) || api.IsImportableFile (path.toStdString()))
            return true;
    }
    return false;
}

void RenderSwitchComponent::filesDropped (const juce::StringArray& files, int, int)
{
    using namespace render_switch_input_detail;
    for (const auto& path : files)
    {
        const auto file = juce::File::createFileWithoutCheckingPath (path);
        const auto extension = file.getFileExtension().toLowerCase();
        if (IsPatchKind (extension))
            controller.PushCommand (new TonvexaInterface::LoadPatchCommand (file.getFullPathName()));
        else
            LoadIntoChain (file, IsFirstPlaceKind (extension) ? 1 : 4);
    }
}

void RenderSwitchComponent::LoadIntoChain (const juce::File& file, int childIndex)
{
    // The chain that holds the module of slot 5 gets a place at the child index when it lacks
    // one (the layout is immutable once published: a changed copy is published), and the load
    // goes there. Without such a chain the command reports that it found no place.
    LayoutNodeRef target;
    auto& api = controller.GetModuleAPI();
    if (auto* player = controller.GetPlayer())
    {
        const juce::ScopedLock lock (player->GetPlayerLock());
        const auto* record = api.GetSlotRecord (5);
        const int moduleId = record != nullptr ? record->moduleId.load() : 0;
        if (const auto current = player->GetChainLayout())
        {
            ChainLayout copy (*current);
            if (auto* chain = const_cast<ChainLayout*> (FindChainNode (copy, moduleId)))
            {
                const bool grows = chain->GetNumChildren() <= childIndex;
                chain->EnsureChild (childIndex);
                std::vector<int> path;
                copy.FindPath (&chain->GetChild (childIndex), path);
                if (grows)
                    player->SetChainLayout (copy);
                target = LayoutNodeRef (*player, api, std::const_pointer_cast<ChainLayout> (player->GetChainLayout())->AtPath (path));
            }
        }
    }
    controller.PushCommand (new TonvexaInterface::LoadPluginCommand (target, file.getFullPathName()));
}
