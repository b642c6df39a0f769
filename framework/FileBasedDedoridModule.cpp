/*
 * Keeps the candidate files and the current file of a module whose content is one chosen file, and
 * carries that file into and out of patches. RefreshFileLists derives the browse root from the
 * current file and fills the two sorted lists; the selector reads one of them and passes a chosen
 * path to the subclass through LoadFile. On saving, SaveFile writes either a path or, through
 * WriteEmbeddedFile, the name of an archive entry. On loading, ResolveFile turns that text back
 * into a path, with RestoreEmbeddedFile unpacking archived bytes to disk first. The list and
 * selector code works on shared members without a lock; just the two flags are atomic.
 */
#include "framework/FileBasedDedoridModule.h"

#include "framework/ModuleAPI.h"
#include "framework/RefusalReport.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"
#include "patch/FolderListing.h"
#include "patch/PatchParser.h"
#include "patch/ResourceLocation.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace file_based_module_detail
{
// Exact, case-sensitive match. "tunings" is not in the table, yet it still works as a kind because
// RefreshFileLists replaces a failed match with that same word.
static bool IsResourceKind (const std::string& kind)
{
    for (const char* known : { "reverbs", "cabinets", "recordings", "samplebanks", "backingtracks", "neuralampmodels" })
        if (kind == known)
            return true;
    return false;
}

// Accepts the Windows and the POSIX forms on either platform, without touching the disk. "C:\a"
// passes through its colon in second place, while "C:" alone is too short and "ir/Hall.wav" is
// relative.
static bool IsAbsoluteReference (const std::string& text)
{
    return ! text.empty() && (text[0] == '\\' || text[0] == '/' || (text.size() >= 3 && text[1] == ':'));
}

// The quotes become part of the value: key "file" and reference Hall.wav give the key text `file :
// ` and the value `"Hall.wav"`. ResolveFile and RestoreEmbeddedFile therefore each strip one
// surrounding pair if it is still there.
static void WriteReference (ByteBuffer& out, const std::string& key, const std::string& reference)
{
    out.AppendKeyString ((key + " : ").c_str(), ("\"" + reference + "\"").c_str(), true);
}

// The files below `root` matching the filter: at any depth, or only directly inside it.
static std::vector<juce::File> FindFiles (const juce::File& root, const std::string& filter, bool recursive)
{
    if (! root.isDirectory())
        return {};
    return ListFolder (root, FolderListing::files, recursive, juce::String (filter), false);
}

// "name.ext" -> "name (n).ext"
static std::string NumberedName (const std::string& name, int n)
{
    // Splits at the last dot, so "amp.v1.nam" with 2 becomes "amp.v1 (2).nam". A name whose only
    // dot comes first counts as having no extension: ".room" becomes ".room (2)".
    const auto dot = name.find_last_of ('.');
    const auto stem = dot == std::string::npos || dot == 0 ? name : name.substr (0, dot);
    const auto extension = dot == std::string::npos || dot == 0 ? std::string() : name.substr (dot);
    return stem + " (" + std::to_string (n) + ")" + extension;
}
} // namespace file_based_module_detail

std::string FileBasedDedoridModule::FileSelector::GetItemText (int index)
{
    if (index < 0 || index >= (int) owner.fileList.size())
        return owner.placeholder;
    auto name = juce::File (juce::String (owner.fileList[(size_t) index])).getFileName();
    // The nine characters of ".bookmark" go first so that the real extension is then the last one:
    // "Room.wav.bookmark" becomes "Room.wav" and is shown as "Room".
    if (name.endsWithIgnoreCase (".bookmark"))
        name = name.dropLastCharacters (9);
    const int dot = name.lastIndexOfChar ('.');
    // A dot at position 0 is kept, otherwise a name such as ".wav" would leave an empty label.
    return (dot > 0 ? name.substring (0, dot) : name).toStdString();
}

bool FileBasedDedoridModule::FileSelector::OnClick (const Sprite&, const MouseState&)
{
    owner.browserRequested = true;
    return true;
}

void FileBasedDedoridModule::FileSelector::Set (int index)
{
    Select (index);
}

bool FileBasedDedoridModule::FileSelector::Select (int index)
{
    // An index outside the list loads nothing, but the flag below is still cleared.
    if (index >= 0 && index < (int) owner.fileList.size())
        owner.LoadFile (owner.fileList[(size_t) index]);
    // The exchange reads and clears in one atomic step, so a flag raised by another thread cannot
    // be lost between the two. It runs after LoadFile, so a flag raised during loading is consumed
    // here as well.
    return synchronised.exchange (false);
}

int FileBasedDedoridModule::FileSelector::Get()
{
    // Compares the full path text exactly. A current file that is not listed, or is spelled
    // differently, gives 0, so a result of 0 does not prove that the first entry is loaded.
    for (size_t i = 0; i < owner.fileList.size(); ++i)
        if (owner.fileList[i] == owner.currentFile)
            return (int) i;
    return 0;
}

// The selector is handed a reference to this object while it is still being built; that works
// because its constructor just stores the reference.
FileBasedDedoridModule::FileBasedDedoridModule (ModuleAPI& api, PluginKind kind, std::string filter, std::string hintText,
                                                int rowsToShow)
    : DedoridModule (api, kind), fileFilter (std::move (filter)), selectorRows (rowsToShow), hint (std::move (hintText)),
      selector (*this)
{
    selector.configuredRows = selector.rows = rowsToShow;
    selectorTexture = api.NewTexture (1);
}

FileBasedDedoridModule::~FileBasedDedoridModule() = default;

void FileBasedDedoridModule::RefreshFileLists (std::string& kind, const std::string& builtInName, bool force)
{
    using namespace file_based_module_detail;
    // `kind` is changed in the caller's variable too, and the new value is what the resource
    // folder is looked up with.
    if (! IsResourceKind (kind))
        kind = "tunings";

    std::string resourceFolder;
    // The location object belongs to this method once returned, hence the delete. Without one the
    // resource folder stays empty and the current file cannot count as lying inside it.
    if (auto* location = hostApi->CreateResourceLocation (kind, 1))
    {
        resourceFolder = location->GetFolderPath();
        delete location;
    }
    const juce::File current = currentFile.empty() ? juce::File() : juce::File (juce::String (currentFile));
    const juce::File resourceRoot = resourceFolder.empty() ? juce::File() : juce::File (juce::String (resourceFolder));
    // True at any depth below the resource folder. It decides both the browse root and whether the
    // searches below descend into subfolders. Without a current file it is false and the browse
    // root becomes empty.
    const bool insideResources = resourceRoot != juce::File() && current != juce::File() && current.isAChildOf (resourceRoot);
    if (insideResources)
        browseRoot = resourceFolder;
    else
        browseRoot = current != juce::File() ? current.getParentDirectory().getFullPathName().toStdString() : std::string();

    if (! listsBuilt || force)
    {
        listsBuilt = true;
        fileList.clear();
        browseList.clear();
        // The built-in name is made absolute so that it has the same form as the other entries,
        // but nothing checks that such a file exists. It goes into the selector's list and not
        // into the browser's.
        if (! builtInName.empty())
            fileList.push_back (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (builtInName))
                                    .getFullPathName().toStdString());
        // Only the resource folder is searched at any depth: a browse root elsewhere (the folder
        // of a file from a patch) may be a whole disk.
        const juce::File root = browseRoot.empty() ? juce::File() : juce::File (juce::String (browseRoot));
        if (root.isDirectory())
            for (const auto& folder : ListFolder (root, FolderListing::folders, insideResources, "*", false))
                if (! folder.getFileName().startsWithChar ('.'))
                    browseList.push_back (folder.getFullPathName().toStdString());
        auto found = FindFiles (root, fileFilter, insideResources);
        if (found.empty() && current != juce::File())
            found = FindFiles (current.getParentDirectory(), fileFilter, false);
        for (const auto& file : found)
            if (! file.getFileName().startsWithChar ('.'))
            {
                fileList.push_back (file.getFullPathName().toStdString());
                browseList.push_back (file.getFullPathName().toStdString());
            }
        // Sorting is by full path text, so the built-in entry does not stay first, and in the
        // browse list folders and files are mixed rather than grouped.
        std::sort (fileList.begin(), fileList.end());
        std::sort (browseList.begin(), browseList.end());
    }
    // Raised even when the lists were kept.
    resyncSelector.store (true);
}

bool FileBasedDedoridModule::SaveFile (ByteBuffer& out, FileTree* assets, bool embed, const std::string& extension,
                                       int sizeLimit)
{
    using namespace file_based_module_detail;
    if (currentFile.empty())
        return false;
    // Without an archive, with embedding off or with another extension, the path is written as it
    // stands. This branch does not check that the file exists.
    if (assets == nullptr || ! embed || (! extension.empty() && ! endsWith (currentFile, extension, false)))
    {
        WriteReference (out, "file", currentFile);
        return true;
    }
    const juce::File file { juce::String (currentFile) };
    const auto name = file.getFileName().toStdString();
    if (! file.existsAsFile())
    {
        hostApi->Log (name + " doesn't exist.", true);
        return false;
    }
    // A file that exists but cannot travel in the archive stays referenced by its path, so
    // the patch still works on this machine.
    juce::MemoryBlock bytes;
    std::string problem;
    if (! file.loadFileAsData (bytes))
        problem = " could not be read.";
    else if (bytes.getSize() < 100)
        problem = " doesn't exist.";
    else if ((int64_t) bytes.getSize() >= sizeLimit)
        problem = " is too large for the patch archive.";
    if (! problem.empty())
    {
        hostApi->Log (name + problem, true);
        WriteReference (out, "file", currentFile);
        return true;
    }
    WriteEmbeddedFile (out, "file", name, bytes.getData(), (int) bytes.getSize(), assets);
    return true;
}

void FileBasedDedoridModule::WriteEmbeddedFile (ByteBuffer& out, const std::string& key, const std::string& fileName,
                                                const void* data, int size, FileTree* assets)
{
    using namespace file_based_module_detail;
    if (assets == nullptr)
        return;
    // An entry of that name holding other bytes (another module's file) keeps them; this file
    // then travels under the first free numbered name.
    std::string name = fileName;
    // Ends at a free name, at an entry with identical bytes, or at an empty one. If "Hall.wav"
    // holds other bytes, "Hall (2).wav" is tried next, then "Hall (3).wav"; each is built from the
    // original name, so the numbers do not pile up.
    for (int n = 2; assets->Exists (name); ++n)
    {
        ByteBuffer existing;
        if (assets->ReadFile (name, existing).empty() && existing.used == size
            && std::memcmp (existing.data, data, (size_t) size) == 0)
            break;
        if (existing.used == 0)
            break; // an empty entry is filled by this file
        name = NumberedName (fileName, n);
    }
    // The reference follows a successful write and uses the final name, so bytes that were not
    // stored get no line.
    if (assets->WriteFile (name, data, size))
        WriteReference (out, key, name);
}

std::string FileBasedDedoridModule::ResolveFile (const PatchNode* node, FileTree* assets, const std::string& restoreFolder,
                                                 const std::string& extension, const std::vector<std::string>& searchFolders)
{
    if (node == nullptr)
        return {};
    const std::string text = node->ChildCount() == 1 ? node->Child (0)->GetText (true) : std::string();
    // An absolute path is returned without checking that it exists, so the caller must cope with a
    // missing file.
    if (file_based_module_detail::IsAbsoluteReference (text))
        return text;
    // The archive comes before the search folders, so an embedded copy wins over a file of the
    // same name lying in one of them.
    if (auto restored = RestoreEmbeddedFile (restoreFolder, text, extension, assets); ! restored.empty())
        return restored;
    std::string reference = text;
    if (reference.size() >= 2 && reference.front() == '"' && reference.back() == '"')
        reference = reference.substr (1, reference.size() - 2);
    // Nothing was named, so this ends without a refusal report.
    if (reference.empty() || reference == "\"")
        return {};

    // A relative path in the folders given: read where it lies, never copied. The patch
    // names the file, as it may name any file by an absolute path.
    std::string looked;
    const auto relative = juce::String::fromUTF8 (reference.c_str());
    // The conversion from c_str() stops at a zero character, so a reference containing one would
    // be looked up under a shortened name; it is not searched for at all.
    const bool searchable = ! juce::File::isAbsolutePath (relative) && ! relative.startsWithChar ('~')
                            && reference.find ('\0') == std::string::npos;
    for (const auto& folder : searchFolders)
    {
        // Empty folders are skipped, so the empty result PatchFolder gives for a built-in patch
        // can be passed in as it is.
        if (! searchable || folder.empty() || ! juce::File::isAbsolutePath (juce::String::fromUTF8 (folder.c_str())))
            continue;
        const auto candidate = juce::File (juce::String::fromUTF8 (folder.c_str())).getChildFile (relative);
        if (candidate.existsAsFile())
            return candidate.getFullPathName().toStdString();
        looked += (looked.empty() ? "" : ", ") + candidate.getFullPathName().toStdString();
    }
    // For example, "ir/Hall.wav" missing from the single folder "/p" ends in "not found (looked in
    // /p/ir/Hall.wav)". The archive is mentioned just when no folder was searched.
    std::string message = restoreFolder + " file " + reference + ": not found";
    if (! looked.empty())
        message += " (looked in " + looked + ")";
    else if (assets != nullptr)
        message += " in the patch's files";
    ReportRefusal (*hostApi, message);
    return {};
}

std::string FileBasedDedoridModule::PatchFolder()
{
    const PatchInfo* patch = hostApi->GetPatchInfo();
    if (patch == nullptr || patch->name.empty())
        return {};
    const auto name = juce::String::fromUTF8 (patch->name.c_str());
    // JUCE counts a leading '~' as absolute on some platforms, so it is excluded separately.
    if (! juce::File::isAbsolutePath (name) || name.startsWithChar ('~'))
        return {};
    return juce::File (name).getParentDirectory().getFullPathName().toStdString();
}

std::string RestoreEmbeddedFile (const std::string& folder, const std::string& reference, const std::string& extension,
                                 FileTree* assets)
{
    std::string name = reference;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        name = name.substr (1, name.size() - 2);
    // A reference of one character, such as a lone quote, counts as no name and fails the test
    // below.
    if (reference.size() <= 1)
        name.clear();
    // Only a plain file name: the name comes from the patch, which must not write elsewhere.
    if (name.empty() || name == "." || name == ".." || name.find_first_of ("/\\:") != std::string::npos
        || name.find ('\0') != std::string::npos)
        return {};
    if (assets == nullptr || ! endsWith (name, extension, true))
        return {};
    ByteBuffer bytes;
    // ReadFile answers with an error text, so an empty answer means success.
    if (! assets->ReadFile (name, bytes).empty() || bytes.used <= 0)
        return {};
    const juce::File restoreFolder { juce::String (getAppDataFolderFor ("Temp/" + folder)) };
    const auto target = restoreFolder.getChildFile (juce::String::fromUTF8 (name.c_str()));
    // Outside Windows JUCE takes a child name starting with '~' as an absolute path, which the
    // character test above lets through; this check refuses it before anything is written.
    if (! target.isAChildOf (restoreFolder))
        return {};
    const auto path = target.getFullPathName().toStdString();
    if (! installAppDataFile (path, bytes, true).empty())
        return {};
    return path;
}
