#pragma once

#include "framework/ModuleAPI.h"
#include "patch/RepositoryIndex.h"
#include "ui/View.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class BackgroundJob;
namespace juce
{
class String;
}
class TonvexaInterface;
class Texture;
namespace Keys
{
struct KeyPress;
}

// The patch repositories page: one row per repository of "Preferences/repositories.txt" (name,
// location, Download / "Up to date", "License") and a last row in which a new location is typed.
// A click on Download fetches the repository's index on a background job, so the page keeps
// drawing while a remote server answers; when the index is fetched and its names are safe,
// its patches are queued for download and the list file is rewritten. The row says "Up to date"
// once the queued downloads have finished (none queued or running). A click in the view's lower half
// closes the page. An overlay (layer 1). [gl]
class FactoriesView : public View
{
public:
    static constexpr std::uint32_t kSpriteColour = 0xff60ad60;
    static constexpr int kMaxLocation = 100;
    static constexpr int kPanelRows = 20;
    static constexpr const char* kListFile = "repositories.txt";
    static constexpr const char* kIndexName = "/korvane.txt";
    static constexpr const char* kTitle = "PATCH REPOSITORIES";
    static constexpr const char* kNewRowText = "Add repository, type location";
    // The documentation of repositories ("?"): a setting, with this address when unset.
    static constexpr const char* kHelpSetting = "repositories help";
    static constexpr const char* kHelpAddress = "https://www.example.com/patch-repositories";
    // The program's own repository service: never written to the list.
    static constexpr std::array<const char*, 3> kReservedLocations = {
        "repositories.example.com/tonvexa",
        "https://repositories.example.com/tonvexa",
        "repositories.example.com/tonvexa/factory",
    };
    // The largest index text read.
    static constexpr int kMaxIndexBytes = kMaxRepositoryIndexBytes;

    // What a repository index says, once checked: its name and every (group, address) line.
    using Index = RepositoryIndex;

    // [gl] Reads the list; `job` runs the index fetches (the root's, shared with its own
    // requests); without one the view keeps a job of its own.
    FactoriesView (ModuleAPI& hostApi, TonvexaInterface& controller, BackgroundJob* job = nullptr);
    ~FactoriesView() override;

    bool _Draw (const Sprite& sprite, const MouseState& mouse, const KeyState& keys) override;
    // [gl] One row: its texture, its clicks and the typing into it.
    void DrawRow (int i, const Sprite& row, Texture* texture, const MouseState& mouse, const KeyState& keys);
    // [gl] Redraws row i's texture when its content changed.
    void RefreshRowTexture (int i);

    // The list file's text: every entry with a name and a location, reserved locations left out.
    static std::string ListText (const std::vector<ResourceListEntry>& entries);
    // One safe folder name (IsSafeRepositoryName): letters, digits, blank, "_", ".", "-"; not
    // empty, not "." or "..", not starting with a blank or ending with one.
    static bool IsSafeName (const std::string& name) { return IsSafeRepositoryName (name); }
    // The index address of a typed location: the location + "/korvane.txt", with "https://" in
    // front when no scheme is given; empty when the location's scheme is not https. An
    // absolute path stays a path.
    static std::string IndexAddress (const std::string& location);
    // Checks an index text (ReadRepositoryIndex): the root "<name> : Repository", groups of
    // download addresses; every name a safe folder name and every address https.
    static Index ReadIndex (const std::string& text) { return ReadRepositoryIndex (text); }
    // [any but gl and audio] Reads a location's index (a folder on disk or an https address;
    // blocks up to the fetch's time-out), checks it and queues its patches' downloads; the
    // repository's name as the index gives it. False with the reason in `error` when nothing
    // was queued (the caller logs it and shows it in the row).
    static bool FetchRepository (ModuleAPI& hostApi, const std::string& location, std::string& name, std::string& error);
    // The log line of a failed fetch: "Patch repository <location>: <error>".
    static juce::String FailureLine (const std::string& location, const std::string& error);
    // The text a row shows in place of its location after its download failed (empty while
    // none did).
    const std::string& GetRowError (int i) const noexcept;
    // Applies one key press to a location being typed; the clipboard is read for Ctrl+V.
    static void TypeKey (std::string& location, const Keys::KeyPress& key, const std::function<std::string()>& clipboard);
    // The panel and row i (0 the first row shown) of a view sprite for a row height in pixels.
    static Sprite PanelOf (const Sprite& sprite, int rowPixels, float slide) noexcept;
    static Sprite RowOf (const Sprite& panel, int rowPixels, int i) noexcept;

    // The clipboard reader (tests give their own text).
    std::function<std::string()> readClipboard;

    const std::vector<ResourceListEntry>& GetEntries() const noexcept { return entries; }
    int GetFlag (int i) const noexcept { return i >= 0 && i < (int) flags.size() ? flags[(size_t) i] : 0; }
    bool IsFetching() const noexcept;
    int GetFirstShownRow() const noexcept { return firstRow; }
    int GetShownRows() const noexcept { return shownRows; }
    Texture* GetRowTexture (int i) const noexcept
    {
        return i >= 0 && i < (int) rowTextures.size() ? rowTextures[(size_t) i] : nullptr;
    }

    // Row flags: 0 not downloaded, 1 up to date, 2 index read and downloads queued, 3 fetching.
    enum Flag : std::uint8_t
    {
        notDownloaded = 0,
        upToDate = 1,
        downloading = 2,
        fetching = 3
    };

private:
    struct Fetch;

    void StartDownload (int i);
    void CollectFetches();
    void SaveList();
    void OpenLicences (int i);
    void OpenLocation (int i);
    int RowPixels();

    TonvexaInterface& controller;
    std::vector<ResourceListEntry> entries;
    // What each row's texture shows: name, location and flag (compared part by part, so an
    // unchanged row costs no allocation in a frame).
    struct RowKey
    {
        std::string name;
        std::string location;
        std::string error;
        int flag = -1;
    };
    std::vector<RowKey> rowKeys;
    std::vector<std::uint8_t> flags;
    // The name each repository's downloads were written under (before capitals), by row.
    std::vector<std::string> writtenNames;
    // Why each row's last download failed, shown in its location cell until the next one.
    std::vector<std::string> rowErrors;
    std::vector<Texture*> rowTextures;
    Texture* background = nullptr;
    Texture* title = nullptr;
    Texture* helpButton = nullptr;
    float slide = 1.0f;
    int firstRow = 0;
    int shownRows = 0;
    std::vector<std::shared_ptr<Fetch>> fetches;
    std::unique_ptr<BackgroundJob> ownJob;
    BackgroundJob* job = nullptr;
};
