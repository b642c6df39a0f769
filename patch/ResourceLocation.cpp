/*
 * Finds resource files by wildcard and keeps them in seven named lists. A location reads its
 * folder from a bookmark file and searches it; DiscoverResourcesThread makes a location for a kind
 * through its factory and puts the results into ResourceLists. Begin empties the lists and starts
 * the thread, then run fills them step by step while the time budget lasts. The mutex is held just
 * to copy, swap or clear lists, and the slow folder walks work on private vectors.
 */
#include "patch/ResourceLocation.h"

#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"

#include <algorithm>

namespace resource_location_detail
{
juce::String utf8 (const std::string& s) { return juce::String::fromUTF8 (s.data(), (int) s.size()); }

// Files under `folder` matching any of the ';'-separated wildcards, in file-system order.
void collect (const juce::File& folder, const std::string& pattern, bool recursive, bool followLinks,
              std::vector<std::string>& into)
{
    if (! folder.isDirectory())
        return;
    juce::StringArray wildcards;
    // "*.lua; *.cpp" becomes two wildcards; without the trim the second would keep its leading
    // blank and match no ordinary name.
    wildcards.addTokens (utf8 (pattern), ";", "");
    wildcards.trim();
    wildcards.removeEmptyStrings();
    if (wildcards.isEmpty())
        return;
    // The folder is listed once with "*" and filtered here, so several wildcards need a single
    // walk.
    for (const auto& file : ListFolder (folder, FolderListing::files, recursive, "*", followLinks))
    {
        const auto name = file.getFileName();
        // Case is ignored, so "A.WAV" matches "*.wav". The break keeps a file that fits two
        // wildcards from being added twice.
        for (const auto& w : wildcards)
            if (name.matchesWildcard (w, true))
            {
                into.push_back (file.getFullPathName().toStdString());
                break;
            }
    }
}
} // namespace resource_location_detail

std::string resourcePatternFor (const std::string& kind)
{
    if (kind == "reverbs" || kind == "cabinets")
        return "*.wav";
    if (kind == "samplebanks")
        return "*.sfz";
    if (kind == "backingtracks")
        return "*.mp3;*.wav";
    if (kind == "neuralampmodels")
        return "*.nam";
    if (kind == "tunings")
        return "*.scl;*.kbm";
    if (kind == "patches")
        return "*.patch";
    return {};
}

juce::File resourceBookmarkFile (const std::string& kind)
{
    return juce::File (resource_location_detail::utf8 (bookmarkFilePath ({}))).getChildFile (resource_location_detail::utf8 (kind));
}

void JuceResourceLocation::FindFiles (std::vector<std::string>& list, const std::string& pattern, bool recursive)
{
    if (folder.empty())
        return;
    // With an empty pattern and a kind that resourcePatternFor does not know, the pattern stays
    // empty and collect adds nothing.
    resource_location_detail::collect (juce::File (resource_location_detail::utf8 (folder)),
                                       pattern.empty() ? resourcePatternFor (kind) : pattern, recursive, false, list);
}

void JuceResourceLocation::Forget()
{
    resourceBookmarkFile (kind).deleteRecursively();
    folder.clear();
}

WindowsResourceLocation::WindowsResourceLocation (const std::string& kindName) : JuceResourceLocation (kindName)
{
    const auto bookmark = resourceBookmarkFile (kind);
    if (bookmark.existsAsFile())
    {
        const auto text = bookmark.loadFileAsString();
        if (text.isNotEmpty())
        {
            // juce::File expects an absolute path, so any other text becomes an empty File, which
            // the next test turns down.
            const juce::File chosen (juce::File::isAbsolutePath (text) ? juce::File (text) : juce::File());
            if (chosen != juce::File() && chosen.isDirectory())
                folder = chosen.getFullPathName().toStdString();
        }
    }
    // Also reached when the bookmarked folder no longer exists: "patches" then gets its default
    // folder, and other kinds stay without one and find nothing.
    if (folder.empty() && kind == "patches")
        folder = patchesFolderPath();
}

void WindowsResourceLocation::ListFiles (std::vector<std::string>& list, const std::string& pattern, bool includeFolders)
{
    if (folder.empty())
        return;
    std::vector<std::string> found;
    FindFiles (found, pattern, true);
    const juce::File base (resource_location_detail::utf8 (folder));
    auto addOnce = [&list] (const std::string& item) {
        // Entries the caller already had in the list count as well, and they are sorted together
        // with the new ones at the end.
        if (std::find (list.begin(), list.end(), item) == list.end())
            list.push_back (item);
    };
    for (const auto& path : found)
    {
        if (includeFolders)
        {
            addOnce (path);
            // Climbs until the base folder, which is not a child of itself and so is not added.
            // With base /r, the file /r/a/b/x.wav adds /r/a/b and /r/a.
            for (auto parent = juce::File (resource_location_detail::utf8 (path)).getParentDirectory();
                 parent.isAChildOf (base); parent = parent.getParentDirectory())
                addOnce (parent.getFullPathName().toStdString());
        }
        addOnce (path);
    }
    std::sort (list.begin(), list.end(), [] (const std::string& a, const std::string& b) {
        return resource_location_detail::utf8 (a).compareIgnoreCase (resource_location_detail::utf8 (b)) < 0;
    });
}

// ---------------------------------------------------------------------------------------------

int ResourceLists::IndexOf (const std::string& name)
{
    for (int i = 0; i < 7; ++i)
        if (name == names[i])
            return i;
    return -1;
}

std::vector<std::string> ResourceLists::Get (const std::string& name) const
{
    const int i = IndexOf (name);
    if (i < 0)
        return {};
    const std::lock_guard<std::mutex> guard (lock);
    // The copy for the caller is made before the guard lets go of the lock.
    return lists[i];
}

void ResourceLists::Set (const std::string& name, std::vector<std::string> list)
{
    const int i = IndexOf (name);
    if (i < 0)
        return;
    const std::lock_guard<std::mutex> guard (lock);
    // The old list ends up in the parameter, which is destroyed after the guard, so its strings
    // are freed outside the lock.
    lists[i].swap (list);
}

void ResourceLists::Clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    for (auto& l : lists)
        l.clear();
}

DiscoverResourcesThread::DiscoverResourcesThread (ResourceLists& resourceLists, LocationFactory factory)
    : juce::Thread ("scanforresources"), lists (resourceLists), makeLocation (std::move (factory))
{
    if (! makeLocation)
        makeLocation = [] (const std::string& kind) { return std::make_unique<WindowsResourceLocation> (kind); };
}

// run looks at the exit flag only between steps, through WithinBudget, so a folder walk under way
// has to finish first. The wait gives it time, because the thread uses members of this object.
DiscoverResourcesThread::~DiscoverResourcesThread() { stopThread (10000); }

void DiscoverResourcesThread::Begin()
{
    lists.Clear();
    // Flag and start time are set before the thread starts. Set afterwards, the flag could stay on
    // for good if run had already cleared it.
    running.store (true);
    startTime.store (juce::Time::currentTimeMillis());
    startThread();
}

bool DiscoverResourcesThread::WithinBudget()
{
    // Exactly 4000 ms still counts as in time, 4001 ms does not.
    return ! threadShouldExit() && (double) (juce::Time::currentTimeMillis() - startTime.load()) / 1000.0 <= budgetSeconds;
}

void DiscoverResourcesThread::ScanKind (const std::string& kind, const std::string& pattern, std::vector<std::string>& into)
{
    // A factory may return null for a kind, which then adds no files.
    if (auto location = makeLocation (kind))
        location->FindFiles (into, pattern, true);
}

void DiscoverResourcesThread::run()
{
    std::vector<std::string> found;
    // This scan is not tested against the budget, but the time it takes is counted for the steps
    // below.
    resource_location_detail::collect (appDataFile ("Lua"), "*.lua; *.cpp; *.zip", true, true, found);
    lists.Set ("Lua", std::move (found));

    // Once a step is skipped for time, every later step is skipped too.
    bool inTime = true;
    auto step = [this, &inTime] (const char* listName, const std::function<void (std::vector<std::string>&)>& scan) {
        inTime = inTime && WithinBudget();
        if (! inTime)
            return;
        // Starts from the stored list, so the second "Sampler" step adds to the files of the first
        // instead of replacing them.
        auto list = lists.Get (listName);
        scan (list);
        lists.Set (listName, std::move (list));
    };
    step ("Sampler", [this] (auto& l) { ScanKind ("samplebanks", "*.sfz", l); });
    step ("Sampler", [this] (auto& l) {
        resource_location_detail::collect (appDataFile ("SampleBanks"), "*.opensampler;*.flac", true, true, l);
        ScanKind ("samplebanks", "*.opensampler", l);
    });
    step ("Nam", [this] (auto& l) { ScanKind ("neuralampmodels", "*.nam", l); });
    step ("Cabinet", [this] (auto& l) { ScanKind ("cabinets", "*.wav", l); });
    step ("Reverb", [this] (auto& l) { ScanKind ("reverbs", "*.wav", l); });
    step ("Backing", [this] (auto& l) { ScanKind ("backingtracks", "*.mp3;*.wav", l); });
    step ("Tuning", [this] (auto& l) { ScanKind ("tunings", "*.scl;*.kbm", l); });
    // Cleared when steps were skipped too, so a false flag does not mean that every list was
    // scanned.
    running.store (false);
}
