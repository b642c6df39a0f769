/*
 * Walks folders with the system's own directory calls and hands each usable entry to a callback.
 * ListFolder is one such callback, collecting the entries that match a kind and a set of
 * wildcards. The set of folder identities passed down the recursion holds the folders currently
 * being walked, which stops links from leading round in circles. DeleteFolderTree stands apart and
 * works on raw path bytes, so it also removes names the walk skips.
 */
#include "patch/FolderListing.h"

#include "patch/OutsideText.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace folder_listing_detail
{
using FolderId = std::pair<dev_t, ino_t>;

// A folder's entries; `inside` holds the folders of the walk above it (the cycle guard).
int Walk (const std::string& path, bool recursive, const std::function<bool (const FolderEntry&)>& visit,
          bool followLinks, std::set<FolderId>& inside)
{
    // stat follows links, so a link and its target give the same identity below. It also means a
    // starting folder that is itself a link is walked even without `followLinks`.
    struct stat own {};
    if (::stat (path.c_str(), &own) != 0 || ! S_ISDIR (own.st_mode))
        return 0;
    const FolderId id { own.st_dev, own.st_ino };
    // With "/a/b/up" linking to "/a", the link itself is visited, but walking it finds the
    // identity of "/a" already in the set and ends with 0.
    if (! inside.insert (id).second)
        return 0;

    int skipped = 0;
    if (DIR* dir = ::opendir (path.c_str()))
    {
        // Avoids a doubled separator when the path already ends in one, as "/" does.
        const std::string prefix = path.empty() || path.back() != '/' ? path + "/" : path;
        while (const dirent* entry = ::readdir (dir))
        {
            const std::string_view name (entry->d_name);
            if (name == "." || name == "..")
                continue;
            if (! IsValidUtf8 (name))
            {
                ++skipped;
                juce::Logger::writeToLog ("Skipped a file name that is not UTF-8 in "
                                          + TextFromOutside (path));
                continue;
            }
            const std::string full = prefix + std::string (name);
            bool isFolder = entry->d_type == DT_DIR;
            bool isLink = entry->d_type == DT_LNK;
            // Some file systems do not report a type, and a link's type says nothing about its
            // target, so both cases ask again: lstat for the entry itself, stat for what it leads
            // to. A broken link counts as a non-folder and is still visited.
            if (entry->d_type == DT_UNKNOWN || isLink)
            {
                struct stat target {};
                struct stat self {};
                if (::lstat (full.c_str(), &self) == 0)
                    isLink = S_ISLNK (self.st_mode);
                isFolder = ::stat (full.c_str(), &target) == 0 && S_ISDIR (target.st_mode);
            }
            FolderEntry found;
            found.name = juce::String::fromUTF8 (name.data(), (int) name.size());
            found.file = juce::File (juce::String::fromUTF8 (full.data(), (int) full.size()));
            found.isFolder = isFolder;
            const bool enter = visit (found);
            // The directory stays open during the recursion, so each nested level holds one open
            // handle.
            if (recursive && enter && isFolder && (followLinks || ! isLink))
                skipped += Walk (full, true, visit, followLinks, inside);
        }
        ::closedir (dir);
    }
    // Only folders above the current one block a walk; a folder reached by two separate paths is
    // therefore walked twice.
    inside.erase (id);
    return skipped;
}
} // namespace folder_listing_detail

int WalkFolder (const juce::File& folder, bool recursive, const std::function<bool (const FolderEntry&)>& visit,
                bool followLinks)
{
    // Starts empty for each walk. A missing folder, or a path that is no folder, gives no visits
    // and 0.
    std::set<folder_listing_detail::FolderId> inside;
    return folder_listing_detail::Walk (folder.getFullPathName().toStdString(), recursive, visit, followLinks, inside);
}

std::vector<juce::File> ListFolder (const juce::File& folder, FolderListing what, bool recursive,
                                    const juce::String& wildcards, bool followLinks)
{
    juce::StringArray patterns;
    patterns.addTokens (wildcards, ";", "");
    patterns.trim();
    patterns.removeEmptyStrings();
    // An empty or blank wildcard text lists everything; "*.wav; *.aif" becomes two trimmed
    // patterns.
    if (patterns.isEmpty())
        patterns.add ("*");
    const bool files = what != FolderListing::folders;
    const bool folders = what != FolderListing::files;

    std::vector<juce::File> listed;
    WalkFolder (
        folder, recursive,
        [&] (const FolderEntry& entry) {
            if (entry.isFolder ? folders : files)
                for (const auto& pattern : patterns)
                    if (entry.name.matchesWildcard (pattern, false))
                    {
                        listed.push_back (entry.file);
                        // An entry matching several patterns is listed once.
                        break;
                    }
            // Folders are entered even when their own name matches no pattern or only files were
            // asked for, so matches deeper down are found.
            return true;
        },
        followLinks);
    return listed;
}

bool DeleteFolderTree (const juce::File& folder)
{
    // The standard library works on the names' bytes and removes links without following them.
    const std::filesystem::path path (folder.getFullPathName().toStdString());
    if (path.empty())
        return false;
    // Passing error codes selects the overloads that report failures instead of throwing.
    std::error_code removing, looking;
    std::filesystem::remove_all (path, removing);
    // Looks at the path itself without following a link, so a link left behind counts as still
    // there even when its target is gone.
    return ! removing && ! std::filesystem::exists (std::filesystem::symlink_status (path, looking));
}
