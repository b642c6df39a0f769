// The host API's resources, repositories, downloads, plug-in lists and queued commands (the
// plug-in scan operations are in MotherModuleAPI.cpp, next to the controller's scan). None of these does slow work on the caller's thread except
// DownloadPatchRepository, which reads a repository index (never call it on the audio thread).

#include "app/MotherModuleAPI.h"
#include "framework/PluginDisplayName.h"
#include "framework/RefusalReport.h"

#include "app/CommandSeams.h"
#include "app/PatchCommands.h"
#include "app/PluginCommands.h"
#include "app/SetupCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "patch/AppDataFolder.h"
#include "app/DownloadCommand.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"
#include "patch/RepositoryIndex.h"
#include "patch/ResourceLocation.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <deque>
#include <map>

// The resource lists, the discovery thread and every list handed out by GetResourceList.
// A handed-out list never changes: a new content gets a new list, and the old ones stay
// alive with the API, because callers keep the reference.
struct MotherModuleAPI::ResourceState
{
    ResourceLists lists;
    std::unique_ptr<DiscoverResourcesThread> discovery;
    std::mutex handedOutLock;
    std::map<std::string, std::deque<std::vector<std::string>>> handedOut;
    const std::vector<std::string> noResources {};

    ~ResourceState() { discovery.reset(); } // stops the thread before the lists go
};

namespace mother_module_api_resources_detail
{
PluginListEntry MakeEntry (const juce::PluginDescription& description)
{
    return { MotherModuleAPI::GetPluginDisplayName (description).toStdString(), description.fileOrIdentifier.toStdString(),
             description.manufacturerName.toStdString(), description.category.toStdString() };
}

// The push of a queued command: the controller owns it from now on. Without a controller
// (tools, tests of the bare API) nothing runs it.
void Post (TonvexaInterface* controller, TonvexaCommand* command)
{
    if (controller != nullptr)
        controller->PushCommand (command);
    else
        delete command;
}

// A text for the user from another thread: the controller shows a command's message as a
// notification on the message thread.
class NotificationCommand final : public TonvexaCommand
{
public:
    explicit NotificationCommand (const std::string& message) : text (juce::String::fromUTF8 (message.c_str())) {}
    juce::String Invoke() override { return text; }

private:
    juce::String text;
};

// A refusal's notification from another thread: already logged, it is only shown, on the
// message thread.
class ShowNotificationCommand final : public TonvexaCommand
{
public:
    ShowNotificationCommand (MotherModuleAPI& apiToUse, std::string message) : api (apiToUse), text (std::move (message)) {}
    juce::String Invoke() override
    {
        api.ShowNotification (text);
        return {};
    }

private:
    MotherModuleAPI& api;
    std::string text;
};

// Whether the calling thread may change what the message thread reads (hint, notifications):
// the message thread itself, or any thread when there is no message loop.
bool MayShowHere()
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    return manager == nullptr || manager->isThisTheMessageThread() || manager->currentThreadHasLockedMessageManager();
}
} // namespace mother_module_api_resources_detail

MotherModuleAPI::ResourceState& MotherModuleAPI::Resources()
{
    const std::lock_guard<std::mutex> lock (resourceStateLock);
    if (resourceState == nullptr)
        resourceState = std::make_shared<ResourceState>();
    return *resourceState;
}

ResourceLists& MotherModuleAPI::GetResourceLists()
{
    return Resources().lists;
}

// --- resources ---------------------------------------------------------------------------------

std::string MotherModuleAPI::GetBookmarkPath (const std::string& name)
{
    return bookmarkFilePath (name);
}

WindowsResourceLocation* MotherModuleAPI::CreateResourceLocation (const std::string& folderName, int)
{
    return new WindowsResourceLocation (folderName);
}

std::string MotherModuleAPI::GetPatchesFolder()
{
    std::unique_ptr<WindowsResourceLocation> location (CreateResourceLocation ("patches", 0));
    auto path = location != nullptr ? location->GetFolderPath() : std::string();
    return path.empty() ? patchesFolderPath() : path;
}

const std::vector<std::string>& MotherModuleAPI::GetResourceList (const std::string& kindName)
{
    auto& state = Resources();
    bool known = false;
    for (const char* name : ResourceLists::names)
        known = known || kindName == name;
    if (! known)
        return state.noResources;
    auto current = state.lists.Get (kindName);
    const std::lock_guard<std::mutex> lock (state.handedOutLock);
    auto& kept = state.handedOut[kindName];
    if (kept.empty() || kept.back() != current)
        kept.push_back (std::move (current));
    return kept.back();
}

void MotherModuleAPI::StartResourceDiscovery()
{
    auto& state = Resources();
    auto thread = std::make_unique<DiscoverResourcesThread> (state.lists, [this] (const std::string& kind) {
        return std::unique_ptr<ResourceLocation> (CreateResourceLocation (kind, 0));
    });
    state.discovery = std::move (thread); // the previous thread is stopped and deleted here
    state.discovery->Begin();             // clears the lists, stamps the time, starts
}

void MotherModuleAPI::ListRepositories (std::vector<ResourceListEntry>& appendTo)
{
    auto tree = openFileTree ("Preferences", false, false);
    if (tree == nullptr)
        return;
    auto root = readSettingsFromTree (*tree, "repositories.txt");
    // Names written in double quotes (names with blanks) are taken without them.
    if (root == nullptr || root->GetText (true).empty() || root->value != "Repositories")
        return;
    for (const auto& child : root->children)
    {
        ResourceListEntry entry;
        entry.texts[0] = child->GetText (true);
        if (child->ChildCount() == 1)
            entry.texts[2] = child->Child (0)->GetText (true);
        appendTo.push_back (std::move (entry));
    }
}

bool MotherModuleAPI::DownloadPatchRepository (const std::string& location, ResourceListEntry& repository)
{
    const juce::String where (location);
    std::string text;
    const juce::File local = juce::File::isAbsolutePath (where) ? juce::File (where) : juce::File();
    if (local.existsAsFile())
    {
        // Beyond the largest index the file is not read (it is refused below as no index).
        if (local.getSize() <= kMaxRepositoryIndexBytes)
            text = local.loadFileAsString().toStdString();
    }
    else
    {
        // Remote indexes come over https only: another scheme is refused (it used to become
        // "https://http://..."), a location without one is taken as https.
        if (where.contains ("://") && ! where.startsWithIgnoreCase ("https://"))
            return false;
        const auto address = where.startsWithIgnoreCase ("https://") ? where : "https://" + where;
        text = SystemShell::Get().fetchText (juce::URL (address), 10000).toStdString();
        if (text.size() > (size_t) kMaxRepositoryIndexBytes)
            text.clear();
    }
    // The index is checked whole, as the repositories page checks it, before anything is
    // queued: its names become folders of the data folder and its addresses are fetched.
    std::string refusal;
    const auto downloads = PlanRepositoryDownloads (text, hostInfo.productName, refusal);
    if (! refusal.empty())
    {
        Log ("Patch repository " + location + ": " + refusal, true);
        return false;
    }
    for (const auto& download : downloads)
    {
        Log ("Downloading patches: " + download.address, true);
        QueueDownload (download.address, download.folder, 1);
        repository.texts[0] = download.repository;
        repository.texts[1] = download.group;
    }
    return ! repository.texts[0].empty();
}

// --- downloads and the browser -------------------------------------------------------------

void MotherModuleAPI::QueueDownload (const std::string& address, const std::string& target, int flag)
{
    if (controller == nullptr)
        return;
    auto command = std::make_unique<DownloadCommand> (address, target, flag != 0);
    command->controller = controller;
    // A full queue refuses the download; the command then goes here.
    if (controller->GetDownloadQueue().Push (command.get()))
        command.release();
}

void MotherModuleAPI::OpenInBrowser (const std::string& address)
{
    // Only web pages: a module or script must not make the system open files or programs.
    const juce::String text (address);
    if (text.startsWithIgnoreCase ("https://") || text.startsWithIgnoreCase ("http://"))
        SystemShell::Get().openUrl (juce::URL (text));
}

// --- plug-in lists and the scan ----------------------------------------------------------------

juce::String MotherModuleAPI::GetPluginDisplayName (const juce::PluginDescription& description)
{
    return ::GetPluginDisplayName (description);
}

std::vector<PluginListEntry> MotherModuleAPI::GetPluginList (int kind)
{
    std::vector<PluginListEntry> entries;
    auto* engine = Engine();
    if (engine == nullptr || kind < 0 || kind >= DedoridEngine::numPluginKinds)
        return entries;
    for (const auto& description : engine->GetPluginList (kind).getTypes())
        if (description.name.isNotEmpty())
            entries.push_back (mother_module_api_resources_detail::MakeEntry (description));
    return entries;
}

bool MotherModuleAPI::FindPlugin (const std::string& displayName, PluginListEntry& out)
{
    auto* engine = Engine();
    if (engine == nullptr)
        return false;
    const juce::String wanted (displayName);
    for (int kind : { 3, 1, 2, 0, 4 })
        for (const auto& description : engine->GetPluginList (kind).getTypes())
            if (description.name.isNotEmpty() && GetPluginDisplayName (description) == wanted)
            {
                out = mother_module_api_resources_detail::MakeEntry (description);
                return true;
            }
    return false;
}

// --- queued commands -----------------------------------------------------------------------------

void MotherModuleAPI::PostNotification (const std::string& text)
{
    const auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager != nullptr && (manager->isThisTheMessageThread() || manager->currentThreadHasLockedMessageManager()))
    {
        Notify (text);
        return;
    }
    if (controller == nullptr)
    {
        Log (text, true);
        return;
    }
    mother_module_api_resources_detail::Post (controller,
                                              new mother_module_api_resources_detail::NotificationCommand (text));
}

void MotherModuleAPI::ReportRefusalLine (std::string_view text)
{
    using namespace mother_module_api_resources_detail;
    try
    {
        const std::string shown (text);
        const std::string line = refusal_report::kLogLevel + shown;
        if (controller != nullptr)
            controller->Log (juce::String::fromUTF8 (line.data(), (int) line.size())); // console and log file
        else
            logRing.Push (line.data(), line.size(), true);
        if (controller == nullptr || MayShowHere())
            ShowNotification (shown);
        else
            Post (controller, new ShowNotificationCommand (*this, shown));
    }
    catch (const std::bad_alloc&)
    {
        // Out of memory: the refusal stays unreported rather than ending the program here.
    }
}

void MotherModuleAPI::PostPatchCommand (int slot, int kind, const std::string& text)
{
    using mother_module_api_resources_detail::Post;
    const juce::String argument (text);
    switch (kind)
    {
        case 0:
            // Slots outside the player's table are not shown.
            if (slot >= 0 && slot < kSlotCount)
                Post (controller, new TonvexaInterface::ShowExternalPluginWindowCommand (slot));
            break;
        case 1: Post (controller, new TonvexaInterface::CloseAllExternalVSTWindowsCommand()); break;
        case 2: Post (controller, new TonvexaInterface::ClearPatchCommand()); break;
        case 3: Post (controller, new TonvexaInterface::LoadPatchCommand (argument)); break;
        case 4: Post (controller, new TonvexaInterface::SavePatchCommand (argument)); break;
        case 5: Post (controller, new TonvexaInterface::DeepSavePatchCommand()); break;
        // An out-of-range slot ends the command with "Loading resource to noone".
        case 8: Post (controller, new TonvexaInterface::BrowseResourceCommand (slot, argument)); break;
        case 9: Post (controller, new TonvexaInterface::SelectWavCommand (argument)); break;
        default: break;
    }
}

namespace mother_module_api_resources_detail
{
// The load of `text` into `node`, or into its member `memberIndex` when that is 0 or more; a
// resource prefix alone asks for a file first.
TonvexaInterface::LoadPluginCommand* MakeLoad (DedoridPlayer& player, MotherModuleAPI& api, const ChainLayout* node,
                                               const std::string& text, int memberIndex)
{
    const juce::String argument (text);
    const bool isPrefix = TonvexaInterface::LoadPluginCommand::FindResourceKind (argument) != nullptr;
    return new TonvexaInterface::LoadPluginCommand (LayoutNodeRef (player, api, node), argument, isPrefix, memberIndex);
}
} // namespace mother_module_api_resources_detail

void MotherModuleAPI::PostLoadCommand (const ChainLayout* node, int kind, const std::string& text)
{
    auto* player = Player();
    if (kind != 6 || player == nullptr)
        return;
    mother_module_api_resources_detail::Post (controller,
                                              mother_module_api_resources_detail::MakeLoad (*player, *this, node, text, -1));
}

void MotherModuleAPI::PostLoadIntoMember (const ChainLayout* chain, int memberIndex, const std::string& text)
{
    auto* player = Player();
    if (player == nullptr || chain == nullptr || memberIndex < 0)
        return;
    mother_module_api_resources_detail::Post (
        controller, mother_module_api_resources_detail::MakeLoad (*player, *this, chain, text, memberIndex));
}

void MotherModuleAPI::PostMoveCommand (int position, const ChainLayout* node, int kind)
{
    auto* player = Player();
    if (kind != 7 || player == nullptr)
        return;
    mother_module_api_resources_detail::Post (
        controller, new TonvexaInterface::MovePluginCommand (position, LayoutNodeRef (*player, *this, node)));
}

void MotherModuleAPI::PostMoveToMember (int moduleId, const ChainLayout* chain, int memberIndex)
{
    auto* player = Player();
    if (player == nullptr || chain == nullptr || memberIndex < 0)
        return;
    mother_module_api_resources_detail::Post (
        controller, new TonvexaInterface::MovePluginCommand (moduleId, LayoutNodeRef (*player, *this, chain), memberIndex));
}
