/*
 * Builds the columns of a folder browser by comparing path strings. SetFiles stores the list,
 * works out three levels of parents for every entry, may move the root, and hands the current path
 * to SetCurrent, which refills the panes from those parents. Clicks, selection moves and the trash
 * move also go through SetCurrent, so the panes follow one current path. Drawing, clicking and
 * holding look their entry up in the panes.
 */
#include "ui/FileSelectorView.h"

#include "framework/ModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>

namespace file_selector_detail
{
// Gives GetEntries something to refer to when the pane number is out of range.
const std::vector<std::string> kNoEntries;
}

FileSelectorView::FileSelectorView (ModuleAPI& hostApi, RenderLoop& rootToUse)
    : ListView (hostApi, kPanes, false), root (rootToUse)
{
}

FileSelectorView::FileSelectorView (ModuleAPI& hostApi, RenderLoop& rootToUse, const std::vector<std::string>& files,
                                    const std::string& rootPath, const std::string& currentPath, bool moveRoot)
    : FileSelectorView (hostApi, rootToUse)
{
    SetFiles (files, rootPath, currentPath, moveRoot);
}

FileSelectorView::~FileSelectorView() = default;

// Trailing slashes are dropped first, so "/a/b/" and "/a/b" both give "/a". "/a" gives "/", while
// "/" and a bare name give an empty string, whose own parent is empty too.
std::string FileSelectorView::ParentOf (const std::string& path)
{
    auto end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    const auto slash = path.find_last_of ('/', end == 0 ? 0 : end - 1);
    if (slash == std::string::npos || end <= 1)
        return {};
    return slash == 0 ? std::string ("/") : path.substr (0, slash);
}

bool FileSelectorView::IsBelow (const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.size() <= folder.size() || path.compare (0, folder.size(), folder) != 0)
        return false;
    // The prefix must end at a slash: "/ab" starts with "/a" but does not lie below it.
    return folder.back() == '/' || path[folder.size()] == '/';
}

std::string FileSelectorView::DisplayName (const std::string& path)
{
    // juce::File expects an absolute path, so other entries keep their text unchanged. The slash
    // added for a folder is what DrawItem goes by when it picks the grey.
    const juce::File file (juce::File::isAbsolutePath (path) ? juce::String (path) : juce::String());
    std::string name = juce::File::isAbsolutePath (path) ? file.getFileNameWithoutExtension().toStdString() : path;
    if (juce::File::isAbsolutePath (path) && file.isDirectory())
        name += "/";
    return name;
}

void FileSelectorView::SetFiles (const std::vector<std::string>& files, const std::string& rootPath,
                                 const std::string& currentPath, bool moveRoot)
{
    allFiles = files;
    rootFolder = rootPath;
    for (auto& level : parents)
        level.clear();
    for (const auto& file : allFiles)
    {
        // Each pass climbs one level: "/r/a/b" stores "/r/a", "/r" and "/". The three lists stay
        // index for index in step with allFiles.
        std::string up = file;
        for (auto& level : parents)
        {
            up = ParentOf (up);
            level.push_back (up);
        }
    }

    const bool absolute = juce::File::isAbsolutePath (currentPath);
    const std::string current = absolute ? currentPath : rootFolder;
    const std::string parent = ParentOf (current);
    const std::string grandparent = ParentOf (parent);
    const std::string greatGrandparent = ParentOf (grandparent);
    // The panes reach three levels below the root, so a deeper path needs a new one. With root
    // "/r" and current "/r/a/b/c/d" the root becomes "/r/a/b": pane 0 then lists "c", pane 1 "d"
    // and pane 2 the content of "d".
    if (absolute && parent != rootFolder && grandparent != rootFolder && greatGrandparent != rootFolder)
    {
        if (IsBelow (current, rootFolder))
            rootFolder = grandparent;
        else if (! current.empty() && moveRoot)
            rootFolder = parent;
    }

    SetCurrent (current);
    if (ParentOf (ParentOf (current)) == rootFolder)
        currentPane = 1;
    else if (ParentOf (ParentOf (ParentOf (current))) == rootFolder)
        currentPane = 2;

    int before = 0;
    for (size_t i = 0; i < allFiles.size() && allFiles[i] != current; ++i)
        if (parents[0][i] == ParentOf (current))
            ++before;
    selection = before;
}

// The path is read again after the panes are cleared, so it must not refer to a string inside
// paneEntries; EntryAt returns copies. An empty path, or the root itself, fills pane 0 alone.
void FileSelectorView::SetCurrent (const std::string& path)
{
    currentFile = path;
    for (auto& entries : paneEntries)
        entries.clear();
    const std::string parent = ParentOf (path);
    const std::string grandparent = ParentOf (parent);
    const std::string greatGrandparent = ParentOf (grandparent);
    // Entries whose parent is `folder`, in list order.
    const auto childrenOf = [this] (const std::string& folder, std::vector<std::string>& into) {
        for (size_t i = 0; i < allFiles.size(); ++i)
            if (parents[0][i] == folder)
                into.push_back (allFiles[i]);
    };

    childrenOf (rootFolder, paneEntries[0]);
    if (path.empty())
        return;
    if (parent == rootFolder)
    {
        childrenOf (path, paneEntries[1]);
    }
    else if (grandparent == rootFolder)
    {
        childrenOf (parent, paneEntries[1]);
        childrenOf (path, paneEntries[2]);
    }
    else if (greatGrandparent == rootFolder)
    {
        childrenOf (grandparent, paneEntries[1]);
        childrenOf (parent, paneEntries[2]);
    }
}

const std::vector<std::string>& FileSelectorView::GetEntries (int pane) const
{
    return pane >= 0 && pane < kPanes ? paneEntries[pane] : file_selector_detail::kNoEntries;
}

std::string FileSelectorView::EntryAt (int pane, int index) const
{
    const auto& entries = GetEntries (pane);
    return index >= 0 && (size_t) index < entries.size() ? entries[(size_t) index] : std::string();
}

int FileSelectorView::ItemCount (int pane) { return (int) GetEntries (pane).size(); }

bool FileSelectorView::DrawItem (Texture* texture, int index, int pane, std::uint32_t)
{
    if (texture == nullptr || pane < 0 || pane >= kPanes || index < 0 || index >= ItemCount (pane))
        return false;
    const std::string name = DisplayName (paneEntries[pane][(size_t) index]);
    const bool folder = ! name.empty() && name.back() == '/';
    if (name.size() >= kFilledNameLength)
        texture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.0f);
    texture->TextLeft (name.c_str(), Rect { 0.05f, 0.0f, 0.9f, 1.0f }, folder ? kFolderGrey : kFileGrey, kTextFlags,
                       kTextFont);
    return true;
}

bool FileSelectorView::ItemClicked (int index, int pane, float)
{
    if (pane >= 0 && pane < kPanes)
    {
        if (! Choose (EntryAt (pane, index)))
            return false;
    }
    // SelectionMoved looks the row up again, so after a Choose that sets a new list the index
    // refers to that list.
    SelectionMoved (index, pane);
    return true;
}

bool FileSelectorView::SelectionMoved (int index, int pane)
{
    if (pane >= 0 && pane < kPanes)
    {
        SetCurrent (EntryAt (pane, index));
        InvalidateRows();
    }
    return false;
}

bool FileSelectorView::ItemHeld (int index, int pane, float, float seconds)
{
    const std::string entry = EntryAt (pane, index);
    // The entry under the pointer becomes the candidate during the first second of a press.
    // Sliding to another entry drops it, and after that second no new one is taken up.
    if (seconds < 1.0f && heldFile.empty())
        heldFile = entry;
    else if (heldFile == entry)
        holdTime = seconds;
    else
        heldFile.clear();

    if (holdTime > kHoldSeconds && ! heldFile.empty())
    {
        // Only what the program keeps in its own data folder may go, and only to the trash:
        // a long press in a folder of the user's own files must never destroy them.
        const juce::File target (juce::File::isAbsolutePath (heldFile) ? juce::String (heldFile) : juce::String());
        const juce::File dataFolder (juce::String (getAppDataFolder ("")));
        // isAChildOf is strict, so the data folder itself is refused, as is a relative entry,
        // which became an empty File above.
        if (target != juce::File() && target.isAChildOf (dataFolder) && target.exists())
        {
            if (target.moveToTrash())
                api->Log ("Moved to trash: " + heldFile, true);
            else
                api->Log ("Could not move to trash: " + heldFile, true);
            // Runs whether or not the move succeeded. For a pane 0 entry the parent is the root,
            // which leaves the other panes empty.
            SetCurrent (ParentOf (heldFile));
            InvalidateRows();
        }
        heldFile.clear();
        holdTime = 0.0f;
    }
    return true;
}

int FileSelectorView::FindItem (int pane, int, const std::string& text)
{
    if (pane < 0 || pane >= kPanes)
        return -1;
    int index = 0;
    for (size_t i = 0; i < allFiles.size(); ++i)
    {
        if (parents[pane][i] != rootFolder)
            continue;
        std::string name = juce::File::isAbsolutePath (allFiles[i])
                               ? juce::File (juce::String (allFiles[i])).getFileName().toStdString()
                               : allFiles[i];
        // Names are raised to upper case but text is compared as it comes: "WAR" finds "Warm.txt",
        // "war" does not. The unsigned char keeps bytes above 127 within the range toupper
        // accepts.
        std::transform (name.begin(), name.end(), name.begin(), [] (unsigned char c) { return (char) std::toupper (c); });
        if (! name.empty() && (text.empty() || name.compare (0, text.size(), text) == 0))
            return index;
        ++index;
    }
    return -1;
}
