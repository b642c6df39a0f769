#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>


// The file pattern of a resource kind ("reverbs" -> "*.wav", "tunings" -> "*.scl;*.kbm", ...);
// empty for any other name (names are compared exactly). [any]
std::string resourcePatternFor (const std::string& kind);

// The folder the user chose for one kind of resource files, and its files.
class ResourceLocation
{
public:
    ResourceLocation() = default;
    ResourceLocation (const ResourceLocation&) = delete;
    ResourceLocation& operator= (const ResourceLocation&) = delete;
    virtual ~ResourceLocation() = default;

    virtual std::string GetFolderPath() const = 0;
    // Appends the full path of every file under the folder matching the pattern (the kind's
    // pattern when empty; several wildcards separated by ';'), in file-system order, not
    // following links. Nothing without a folder. [any]
    virtual void FindFiles (std::vector<std::string>& list, const std::string& pattern, bool recursive) = 0;
    // Deletes the kind's bookmark file and forgets the folder. [message]
    virtual void Forget() = 0;
};

class JuceResourceLocation : public ResourceLocation
{
public:
    explicit JuceResourceLocation (std::string kindName) : kind (std::move (kindName)) {}

    std::string GetFolderPath() const override { return folder; }
    void FindFiles (std::vector<std::string>& list, const std::string& pattern, bool recursive) override;
    void Forget() override;

    const std::string& GetKind() const { return kind; }

protected:
    std::string kind;
    std::string folder;
};

// A location whose folder is read from the kind's bookmark file
// ("Bookmarks/<product>/<wrapper type>/<kind>" in the data folder) once, at construction;
// "patches" falls back to the patch folder.
class WindowsResourceLocation final : public JuceResourceLocation
{
public:
    explicit WindowsResourceLocation (const std::string& kind);

    // FindFiles (recursive), adding each file (and with `includeFolders` first the folders
    // between it and the location's folder) once; then the whole list is sorted by full path,
    // ignoring case. [any]
    void ListFiles (std::vector<std::string>& list, const std::string& pattern, bool includeFolders);
};

// The bookmark file of a kind. [any]
juce::File resourceBookmarkFile (const std::string& kind);

// The seven resource lists the controller keeps: "Lua", "Sampler", "Nam", "Cabinet",
// "Reverb", "Backing" and "Tuning". A discovery fills a private list and swaps each finished
// list in under a short lock that readers take as well, so nobody walks a growing list. [any]
class ResourceLists
{
public:
    static constexpr const char* names[7] = { "Lua", "Sampler", "Nam", "Cabinet", "Reverb", "Backing", "Tuning" };

    // A copy of the named list; empty for another name.
    std::vector<std::string> Get (const std::string& name) const;
    void Set (const std::string& name, std::vector<std::string> list);
    void Clear();

private:
    mutable std::mutex lock;
    std::vector<std::string> lists[7];
    static int IndexOf (const std::string& name);
};

// Fills the resource lists on the thread "scanforresources": the data folder's Lua scripts
// always, then the kinds' folders while no more than 4 s have passed since the start.
class DiscoverResourcesThread final : public juce::Thread
{
public:
    static constexpr double budgetSeconds = 4.0;
    // Makes a kind's location (the module API's CreateResourceLocation in the program).
    using LocationFactory = std::function<std::unique_ptr<ResourceLocation> (const std::string& kind)>;

    DiscoverResourcesThread (ResourceLists& lists, LocationFactory factory = {});
    // Asks the thread to stop and waits up to 10 s.
    ~DiscoverResourcesThread() override;

    // Clears the lists, sets the running flag, takes the start time and starts. [message]
    void Begin();
    bool IsRunning() const { return running.load(); }
    // For tests: moves the start time (milliseconds of the system clock).
    void SetStartTime (juce::int64 ms) { startTime.store (ms); }

    void run() override;

private:
    ResourceLists& lists;
    LocationFactory makeLocation;
    std::atomic<bool> running { false };
    std::atomic<juce::int64> startTime { 0 };

    bool WithinBudget();
    void ScanKind (const std::string& kind, const std::string& pattern, std::vector<std::string>& into);
};
