// The module browser's fills from resource lists, folders, the loop list and sample banks.

#include "framework/ModuleAPI.h"
#include "modules/sampler/ExsBank.h"
#include "modules/sampler/SampleBank.h"
#include "modules/sampler/SfzBank.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/OutsideText.h"
#include "ui/browser/PluginSelectorView.h"

#include <juce_core/juce_core.h>

#include <set>
#include <string>
#include <string_view>

namespace plugin_selector_folders_detail
{
std::string WithoutExtension (const std::string& fileName)
{
    const auto dot = fileName.rfind ('.');
    return dot == std::string::npos || dot == 0 ? fileName : fileName.substr (0, dot);
}

// The bank path of a value: a "Sampler:" resource value names the file after its prefix.
std::string BankPathOf (const std::string& value)
{
    static const std::string kPrefix = "Sampler:";
    return value.rfind (kPrefix, 0) == 0 ? value.substr (kPrefix.size()) : value;
}
} // namespace plugin_selector_folders_detail

void PluginSelectorView::FillResources (const std::string& kind, std::vector<ModuleBrowserEntry>& list)
{
    // A copy: the discovery may hand out a new list while this one is read.
    const std::vector<std::string> resources = hostApi.GetResourceList (kind);
    list.clear();
    if (resources.empty())
        list.push_back ({ "No " + kind + " folder has been set", "SetupFolders", 1, 1 });
    for (const auto& resource : resources)
    {
        const auto fileName = BrowserFileName (resource);
        if (fileName.rfind ('.', 0) == 0)
            continue;
        list.push_back ({ plugin_selector_folders_detail::WithoutExtension (fileName), kind + ":" + resource, 1, 0 });
    }
    SortBrowserEntriesByName (list);
    InvalidateRows();
}

void PluginSelectorView::FillLuaScripts()
{
    entries.clear();
    subEntries.clear();
    entries.push_back ({ "[ Browse ]", "Browse Lua", 1, 1 });
    entries.push_back ({ {}, {}, 1, 1 });
    const std::vector<std::string> scripts = hostApi.GetResourceList ("Lua");
    for (const auto& script : scripts)
    {
        const auto fileName = BrowserFileName (script);
        if (fileName.rfind ('.', 0) == 0)
            continue;
        entries.push_back ({ plugin_selector_folders_detail::WithoutExtension (fileName), script, 1, 0 });
    }
    InvalidateRows();
}

void PluginSelectorView::FillSampler()
{
    // The outside sampler instrument folders of another desktop system do not exist here:
    // only the program's own sample-bank resources are listed.
    FillResources ("Sampler", entries);
}

void PluginSelectorView::FillLoops()
{
    entries.clear();
    subEntries.clear();
    entries.push_back ({ "!!SCAN FOR LOOPS:", "SCAN", 1, 1 });
    entries.push_back ({ "!-", {}, 1, 1 });
    for (const auto& folder : ReadLoopFolders())
        entries.push_back ({ BrowserFileName (folder), folder, 1, 0 });
    SortBrowserEntriesByName (entries);
    InvalidateRows();
}

std::set<std::string> ReadLoopFoldersFromText (const std::string& text)
{
    std::set<std::string> folders;
    size_t start = 0;
    while (start <= text.size())
    {
        size_t end = text.find_first_of ("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        const juce::String line = TextFromOutside (std::string_view (text).substr (start, end - start)).trim();
        // Only absolute paths name a place; anything else in the list is read over.
        if (line.isNotEmpty() && juce::File::isAbsolutePath (line))
            folders.insert (juce::File (line).getParentDirectory().getFullPathName().toStdString());
        start = end + 1;
    }
    std::set<std::string> topmost;
    for (const auto& folder : folders)
    {
        const auto parent = juce::File (folder).getParentDirectory().getFullPathName().toStdString();
        if (parent == folder || folders.count (parent) == 0)
            topmost.insert (folder);
    }
    return topmost;
}

std::set<std::string> ReadLoopFolders()
{
    // The data folder itself is looked up; "Plugins" is not created for reading.
    const juce::File list = juce::File (getAppDataFolder ({})).getChildFile ("Plugins").getChildFile ("loops.txt");
    if (! list.existsAsFile())
        return {};
    juce::MemoryBlock bytes;
    if (! list.loadFileAsData (bytes))
        return {};
    return ReadLoopFoldersFromText (TextFromOutside (bytes.getData(), bytes.getSize()).toStdString());
}

void PluginSelectorView::ListFolder (const std::string& folder, bool recursive)
{
    subEntries.clear();
    const juce::File root (juce::File::isAbsolutePath (folder) ? juce::File (folder) : juce::File());
    if (root != juce::File() && root.isDirectory())
    {
        // Links are followed, but never round a cycle (a link to a parent would never end).
        // Hidden entries are left out and hidden folders not entered.
        WalkFolder (root, recursive, [this] (const FolderEntry& child) {
            if (child.name.startsWithChar ('.'))
                return false;
            if (child.isFolder || hostApi.IsImportableFile (child.file.getFileExtension().toStdString()))
                subEntries.push_back ({ child.name.toStdString(), child.file.getFullPathName().toStdString(), 1, 0 });
            return true;
        });
    }
    InvalidateRows();
}

bool ReadBankGroupLabels (const std::string& bankPath, std::vector<std::string>& labels)
{
    const juce::String path (bankPath);
    if (! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    std::vector<SampleGroup> groups;
    bool read = false;
    if (path.endsWithIgnoreCase (".exs"))
        read = ReadExsBank (file, groups);
    else if (path.endsWithIgnoreCase (".sfz"))
    {
        std::vector<std::string> errors;
        read = ReadSfzBank (file, groups, errors);
    }
    if (! read)
        return false;
    for (const auto& group : groups)
        labels.push_back (group.label.toStdString());
    return true;
}

void PluginSelectorView::FillSampleBankGroups (const std::string& bankPath)
{
    subEntries.clear();
    std::vector<std::string> labels;
    if (ReadBankGroupLabels (plugin_selector_folders_detail::BankPathOf (bankPath), labels))
        for (const auto& label : labels)
            subEntries.push_back ({ label, bankPath + "/" + label, 1, 0 });
    InvalidateRows();
}
