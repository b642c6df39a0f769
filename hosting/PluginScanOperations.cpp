#include "hosting/PluginScanOperations.h"

#include "hosting/ExternalVSTProcessor.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "patch/OutsideText.h"

#include <exception>
#include <memory>
#include <set>

namespace plugin_scan_detail
{
// Screening and cache files are written through a buffer of this size.
constexpr size_t kWriteBufferBytes = 16384;

// Writes the text as UTF-8 without byte-order mark; false when anything failed.
bool WriteTextFile (const juce::File& file, const juce::String& text)
{
    juce::FileOutputStream out (file, kWriteBufferBytes);
    if (! out.openedOk())
        return false;
    out.setPosition (0);
    out.truncate();
    const bool written = out.writeText (text, false, false, nullptr);
    out.flush();
    return written && out.getStatus().wasOk();
}

// Whether any folder above the file (within the searched folder) is a ".vst3" bundle: the
// library inside a bundle belongs to the VST3 format and is never a VST plug-in of its own.
bool IsInsideVst3Bundle (const juce::String& identifier)
{
    for (auto parent = juce::File (identifier).getParentDirectory(); ! parent.isRoot();
         parent = parent.getParentDirectory())
        if (parent.getFileName().endsWithIgnoreCase (".vst3"))
            return true;
    return false;
}

// The plug-in files of the folders, as the format's own search finds them (recursively; a
// ".vst3" file or bundle is a VST3 plug-in and is not entered; a ".so" file outside such a
// bundle may be a VST plug-in), through our own folder walk: a name that is not UTF-8 never
// reaches the framework's string operations.
juce::StringArray SearchFolders (const juce::FileSearchPath& path, bool vst)
{
    juce::StringArray found;
    for (int i = 0; i < path.getNumPaths(); ++i)
        WalkFolder (path[i], true, [&found, vst] (const FolderEntry& entry) {
            const bool bundle = entry.name.endsWithIgnoreCase (".vst3");
            if (vst ? ! entry.isFolder && entry.name.endsWithIgnoreCase (".so") : bundle)
                found.addIfNotAlreadyThere (entry.file.getFullPathName());
            return ! bundle;
        });
    return found;
}

juce::FileSearchPath DefaultSearchPath()
{
    juce::String text;
#if JUCE_PLUGINHOST_VST
    text << juce::VSTPluginFormat().getDefaultLocationsToSearch().toString() << ";";
#endif
#if JUCE_PLUGINHOST_VST3
    text << juce::VST3PluginFormat().getDefaultLocationsToSearch().toString() << ";";
#endif
    return juce::FileSearchPath (text);
}
} // namespace plugin_scan_detail

bool isOwnProductPlugin (const juce::String& name)
{
    if (! name.contains (kProductFamilySharedWord))
        return false;
    for (const char* edition : kProductEditionWords)
        if (name.contains (edition))
            return true;
    return false;
}

juce::String FormPluginKey (const juce::String& formatName, const juce::String& identifier)
{
    // The identifier is a path from a folder listing, whose bytes need not be UTF-8.
    const juce::String fileName = juce::File::createFileWithoutCheckingPath (TextFromOutside (identifier)).getFileNameWithoutExtension();
    return (formatName + "_" + fileName).retainCharacters (kPluginKeyAlphabet);
}

juce::StringPairArray MakeScreeningTable()
{
    return juce::StringPairArray (true);
}

void SetScreeningEntry (juce::StringPairArray& table, const juce::String& key, const juce::String& identifier)
{
    table.set (key, identifier);
}

juce::StringPairArray ParseScreeningText (const juce::String& text)
{
    auto table = MakeScreeningTable();
    juce::StringArray lines;
    lines.addTokens (text, "\n", {});
    // The text ends with a line end, which leaves one empty token behind.
    for (int i = 0; i + 1 < lines.size(); i += 2)
        if (lines[i].isNotEmpty())
            SetScreeningEntry (table, lines[i], lines[i + 1]);
    return table;
}

juce::String screenPluginFolders (bool clean, const juce::String& customFolder, juce::StringPairArray& table,
                                  const std::atomic<uint8_t>* abort)
{
    using namespace plugin_scan_detail;
    const auto aborted = [abort] { return abort != nullptr && abort->load (std::memory_order_acquire) != 0; };
    const juce::File folder = getPluginCacheFolder();

    // The cache may hold names that are not UTF-8 (written by anything): they are deleted as
    // bytes, never listed through the framework's strings.
    if (clean)
        return DeleteFolderTree (folder) ? "Cleaned all plugins. Please scan now."
                                         : "Error: could not delete plugins directory";

    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return "Error creating plugins directory!";
    const juce::File screeningFile = folder.getChildFile ("screening.txt");
    if (screeningFile.exists() && ! screeningFile.deleteFile())
        return "Could not create screening file";

    juce::String report;
    juce::FileSearchPath path;
    if (customFolder.isEmpty())
    {
        path = DefaultSearchPath();
        for (int i = 0; i < path.getNumPaths(); ++i)
            report << "Scanning Folders: " << path[i].getFullPathName() << "\n";
    }
    else
    {
        path = juce::FileSearchPath (customFolder);
        for (int i = 0; i < path.getNumPaths(); ++i)
            report << "Scanning Folder: " << path[i].getFullPathName() << "\n";
    }
    report << "\n";

    juce::OwnedArray<juce::AudioPluginFormat> formats;
#if JUCE_PLUGINHOST_VST
    formats.add (new juce::VSTPluginFormat());
#endif
#if JUCE_PLUGINHOST_VST3
    formats.add (new juce::VST3PluginFormat());
#endif

    juce::String screening;
    for (auto* format : formats)
    {
        if (aborted())
            break;
        const juce::String formatName = format->getName();
        report << "Screening Format: " << formatName << "\n";
        const bool isVst = formatName == "VST";
        for (const auto& identifier : SearchFolders (path, isVst))
        {
            if (aborted())
                break;
            if (isVst && (! identifier.endsWithIgnoreCase (".so") || IsInsideVst3Bundle (identifier)))
                continue;
            // The identifier stays as listed (it opens the file); the texts made from it are mended.
            const auto shownIdentifier = TextFromOutside (identifier);
            if (isOwnProductPlugin (format->getNameOfPluginFromIdentifier (shownIdentifier)))
            {
                report << "  Skipping: " << shownIdentifier << "\n";
                continue;
            }
            report << "  Screening: " << shownIdentifier << "\n";
            const juce::String key = FormPluginKey (formatName, identifier);
            SetScreeningEntry (table, key, identifier);
            screening << key << "\n" << identifier << "\n";
        }
        report << "\n";
    }

    if (WriteTextFile (screeningFile, screening))
        report << screeningFile.getFullPathName() << "\n";
    else
        report << "Error screening for plugins\n";
    return report;
}

std::pair<juce::String, juce::String> nextUnscannedPlugin (const juce::StringPairArray& table,
                                                           const juce::StringArray& skip)
{
    const juce::File folder = getPluginCacheFolder();
    if (! folder.isDirectory())
        return { {}, "Error: plugin directory doesnt exist" };

    // Cache files are opened by their key's exact name, so the names compare exactly too: a
    // key whose file exists is never offered again.
    std::set<juce::String> present;
    for (const auto& file : ListFolder (folder, FolderListing::files, true, "*.txt"))
        present.insert (file.getFileNameWithoutExtension());

    const auto& keys = table.getAllKeys();
    const auto& values = table.getAllValues();
    for (int i = 0; i < keys.size(); ++i)
        if (present.count (keys[i]) == 0 && ! skip.contains (keys[i]))
            return { keys[i], values[i] };
    return {};
}

void describeVST3File (const juce::String& identifier, juce::PluginDescription& description)
{
#if JUCE_PLUGINHOST_VST3
    juce::OwnedArray<juce::PluginDescription> found;
    juce::VST3PluginFormat format;
    try
    {
        format.findAllTypesForFile (found, identifier);
    }
    catch (const std::exception&)
    {
        return;
    }
    if (! found.isEmpty())
        description = *found.getFirst();
#else
    juce::ignoreUnused (identifier, description);
#endif
}

PluginValidation ValidatePluginFile (const juce::String& key, const juce::String& identifier,
                                     const std::function<void (const juce::String&)>& post)
{
    using namespace plugin_scan_detail;
    const juce::File cacheFile = getPluginCacheFolder().getChildFile (key + ".txt");

    // The identifier opens the file as listed; texts shown or stored are made from a mended copy.
    const auto shownIdentifier = TextFromOutside (identifier);
    if (! isOwnProductPlugin (shownIdentifier))
    {
        if (cacheFile.existsAsFile())
        {
            post ((cacheFile.loadFileAsString().length() > 4 ? "Already verified: " : "Already failed: ") + key);
        }
        else
        {
            // The empty file marks the plug-in as tried before its code is loaded: a crash from
            // here on leaves it behind, and no later scan tries the plug-in again.
            juce::FileOutputStream out (cacheFile, kWriteBufferBytes);
            const bool made = out.openedOk();
            if (made)
                out.flush();
            if (! made || ! cacheFile.existsAsFile())
            {
                post ("... Error: the cache file for " + key + " could not be created");
                return PluginValidation::cacheNotMade;
            }
        }
    }

    juce::OwnedArray<juce::PluginDescription> list;
    if (key.startsWithIgnoreCase ("VST_"))
    {
#if JUCE_PLUGINHOST_VST
        try
        {
            juce::VSTPluginFormat().findAllTypesForFile (list, identifier);
        }
        catch (const std::exception&)
        {
        }
#endif
    }
    else if (key.startsWithIgnoreCase ("VST3_"))
    {
        juce::PluginDescription description;
        waitForExecutionOnMainThread ([&] { describeVST3File (identifier, description); });
        if (description.fileOrIdentifier.isNotEmpty())
            list.add (new juce::PluginDescription (description));
    }

    if (list.isEmpty())
    {
        post ("... Error: " + shownIdentifier + " could not be opened. Are you sure it's correctly installed?");
        return PluginValidation::notOpened;
    }

    for (auto* description : list)
    {
        // Names and vendors come from the plug-in's own library.
        for (auto* text : { &description->name, &description->descriptiveName, &description->manufacturerName,
                            &description->category, &description->version, &description->fileOrIdentifier })
            *text = TextFromOutside (*text);
        post ("Found: " + description->name);
        const auto xml = description->createXml();
        const juce::String text = xml != nullptr ? xml->toString() : juce::String();
        if (text.isNotEmpty() && cacheFile.deleteFile())
            WriteTextFile (cacheFile, text);
    }
    return PluginValidation::written;
}
