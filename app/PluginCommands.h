#pragma once

#include "app/CommandSeams.h"
#include "app/TonvexaInterface.h"

#include <juce_events/juce_events.h>

#include <memory>

namespace juce
{
class Image;
}
class ProcessorSlot;

// Puts a module, hosted plug-in or resource-backed module into a free or chosen slot of
// player 0 and writes its module id into a place of the chain layout. A resource kind
// without a file first asks the user for one. The load runs on the thread "loadpluginthread".
class TonvexaInterface::LoadPluginCommand final : public AsyncCommand, private juce::Thread
{
public:
    // A kind of resource file the command can ask for.
    struct ResourceKind
    {
        const char* prefix;
        const char* folderSetting; // controller setting of the start folder; null: the data folder's "Lua"
        const char* extensions[3];
        const char* title;
    };
    static const ResourceKind resourceKinds[7];
    // What a load into a place that no longer exists answers (the layout was edited or
    // replaced after the place was chosen).
    static constexpr const char* kChainChanged = "The chain has changed, try again";
    // [any] The row of a resource prefix, or null.
    static const ResourceKind* FindResourceKind (const juce::String& prefix);

    // A plain load of `text` (a module or plug-in name, a path, possibly empty), or with
    // `isResourcePrefix` a resource load with an empty module name. With a member index of 0 or
    // more the place is that child of the target node, made when the node has fewer children
    // (a chain position that holds no node yet).
    LoadPluginCommand (LayoutNodeRef target, const juce::String& text, bool isResourcePrefix = false,
                       int memberIndex = -1);
    ~LoadPluginCommand() override;

    // [message] Chooses the slot, then starts the load or the chooser. Finishes with the
    // loader's message.
    juce::String Invoke() override;

    // [message] Opens the resource chooser of a row.
    void InvokeFileBrowserToSetPluginName (const ResourceKind& kind);

    // [message] The slot a load into a node holding `nodeModuleId` uses: the last of records
    // 0..35 with that id (not 0), else the first empty one of 6..31; 0 when there is none.
    static int ChooseSlot (DedoridPlayer& player, int nodeModuleId);

    const LayoutNodeRef target;
    const int memberIndex;
    int slot = 0;
    juce::String moduleName;
    juce::String resourcePrefix;

private:
    void run() override;

    std::unique_ptr<CommandChooser::Handle> chooser;
};

// Gives a module another place of the chain layout, or removes it from the layout. With a
// member index of 0 or more the place is that child of the target node, made when the node has
// fewer children (a drop on a chain's member position that holds no node yet).
class TonvexaInterface::MovePluginCommand final : public TonvexaCommand
{
public:
    MovePluginCommand (int moduleId, LayoutNodeRef target, int memberIndex = -1);
    juce::String Invoke() override;

    const int moduleId;
    const LayoutNodeRef target;
    const int memberIndex;
};

// Closes every hosted plug-in editor window of player 0.
class TonvexaInterface::CloseAllExternalVSTWindowsCommand final : public TonvexaCommand
{
public:
    juce::String Invoke() override;
};

// Opens a hosted plug-in's editor; with the style's "thumbs" on and no thumbnail yet, saves
// a picture of it one second later.
class TonvexaInterface::ShowExternalPluginWindowCommand final : public AsyncCommand, private juce::Timer
{
public:
    explicit ShowExternalPluginWindowCommand (int slotIndex);
    ~ShowExternalPluginWindowCommand() override;
    juce::String Invoke() override;

    bool IsWaitingForThumbnail() const { return isTimerRunning(); }

    const int slotIndex;
    const float editorScale = 0.0f;
    const bool optionA = true;
    const bool optionB = false;
    juce::File thumbnailPath;

private:
    void timerCallback() override;
};

// [message] Saves a picture of a slot's editor window as a thumbnail; false when the slot
// has no visible window, the picture is empty or the file could not be written.
bool SaveEditorThumbnail (ProcessorSlot& slot, const juce::File& path);
// [message] Scales the image so that its longer side is 256 pixels and writes it as PNG,
// replacing the file; false (and no file left) when that fails.
bool WriteThumbnail (const juce::Image& image, const juce::File& path);
