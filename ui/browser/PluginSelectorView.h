#pragma once

#include "ui/ListView.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

class RenderLoop;
struct ChainLayout;
struct PluginListEntry;

// One row of a module browser pane, held by value.
struct ModuleBrowserEntry
{
    std::string name;       // what the row shows (leading '!'s removed) and what the rules test
    std::string value;      // module name, resource text, file path or command word; empty for
                            // categories, headings and blank rows
    std::int32_t textFlags = 1;
    std::int32_t font = 0;  // 1: categories, headings, folders, blank and notice rows

    bool operator== (const ModuleBrowserEntry& other) const = default;
};

// The module browser's state and list operations: the overlay from which a chain position gets
// a module, a plug-in or a resource file, or is emptied. Pane 0 holds the categories (filled by
// HeaderPluginSelectorView), pane 1 the chosen category's entries, pane 2 a folder's, sample
// bank's or plug-in group's entries. Choosing a category or folder fills the next pane and keeps
// the browser open; choosing a module or file hands one text over with the load command for the
// target position and closes it. Typing replaces pane 1 with search results.
//
// The plug-in and resource lists the search walks are copied from the host once, at the first
// keystroke, so a keystroke only walks the copies. Folder listings and bank reads happen only on
// a click. Never stands alone (HeaderPluginSelectorView adds the categories).
//
// Everything runs on the GL thread. [gl]
class PluginSelectorView : public ListView
{
public:
    static constexpr int kPanes = 3;
    static constexpr int kLoadCommand = 6;
    // Names shorter than this are drawn without the black box.
    static constexpr size_t kBoxedNameLength = 3;
    // The plug-in list kinds of the host.
    static constexpr int kMidiEffects = 0;
    static constexpr int kInstruments = 1;
    static constexpr int kAudioEffects = 2;
    static constexpr int kBuiltIn = 3;
    static constexpr int kVelmora = 4;
    static constexpr int kTrackers = 6;
    static constexpr int kHexInstrument = 17;

    ~PluginSelectorView() override;

    // --- the list's slots ---------------------------------------------------------------------
    // Draws the row's name without its leading '!'s, left-aligned in white; names of 3 or more
    // characters on an opaque black box. An index outside the list draws an empty name.
    bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) override;
    // Applies the selection rules; false closes the browser. An index outside the pane's list
    // does nothing and keeps the browser open (a stale selection never empties a position).
    bool ItemClicked (int index, int pane, float x) override;
    // Pane 0: shows the category's entries at once ("Remove module" and the blank row excepted);
    // pane 1: acts on rows of font 1 only; pane 2: nothing. Never closes the browser.
    bool SelectionMoved (int index, int pane) override;
    int ItemCount (int pane) override;
    // Replaces pane 1 with the search results for the text; always -1 (the selection stays).
    int FindItem (int pane, int start, const std::string& text) override;

    // --- fills from the host's module and plug-in lists --------------------------------------
    void FillEssentials();
    void FillHexaphonic();
    void FillPitch();
    void FillNoteFilters();
    void FillSequencers();
    void FillTools();
    void FillTrackers();
    void FillGroupedPlugins (int kind);
    void FillVelmora();
    void ExpandPluginFolder (const std::string& folder);
    void FillSearchResults (const std::string& text);

    // --- fills from resource lists and files -------------------------------------------------
    void FillResources (const std::string& kind, std::vector<ModuleBrowserEntry>& target);
    void FillLuaScripts();
    void FillSampler();
    void FillLoops();
    // Lists a folder's children (every descendant when recursive) into pane 2: folders and
    // sample banks, hidden ones excluded, links followed without cycles.
    void ListFolder (const std::string& folder, bool recursive);
    // The groups of an ".exs" or ".sfz" bank into pane 2. A "Sampler:" prefix is not part of the
    // path read; the rows' values keep it.
    void FillSampleBankGroups (const std::string& bankPath);

    const std::vector<ModuleBrowserEntry>& GetList (int pane) const noexcept;
    int GetListKind() const noexcept { return listKind; }
    int GetPosition() const noexcept { return position; }
    // The node at the target position in the current layout (null when that position has no
    // node yet or the chain changed since the browser opened). Valid only within the call.
    const ChainLayout* GetTarget();
    // Whether the chain was found in the published layout when the browser opened.
    bool TracksPublishedChain() const noexcept { return tracked; }
    bool ShowsExperimental() const noexcept { return showExperimental; }
    bool OnlyCoreModules() const noexcept { return onlyCoreModules; }

    // [gl, for tests] Forgets that the resource discovery was started.
    static void ResetDiscoveryForTests() noexcept;

protected:
    // The ListView part with three panes on the host API; the settings, the target and the
    // resource discovery (once per program run).
    PluginSelectorView (ModuleAPI& hostApi, RenderLoop& owner, const ChainLayout* chain, int position);

    // Queues the load command for the target position with the text (empty: the position is
    // emptied); a position past the chain's last child is made by the load command. When the
    // chain changed since the browser opened, nothing is queued and the user is told so.
    void HandOver (const std::string& text);
    // The chain in the current layout: the node at the path it had when the browser opened,
    // provided it still holds the same members; null when it changed. A chain outside the
    // published layout (the opener's own tree) is answered as given. Valid within the call.
    const ChainLayout* CurrentChain();
    // The first child of the player's top-level chain gets the text (the trackers' place).
    void HandOverToHead (const std::string& text);
    // Queues the load into child `index` of `parent`, which the command makes under the player
    // lock when missing (through the UI root's host API; nothing under another root).
    void HandOverToMember (const ChainLayout* parent, int index, const std::string& text);
    // Adds a module row for every list-3 entry whose display name is in `names`.
    void FillFixed (std::initializer_list<const char*> names, std::initializer_list<const char*> extraNames);
    // The category rule table of ItemClicked; true when a row matched (`result` set).
    bool ApplyCategory (const std::string& name, const std::string& value, bool& result);
    // Rule 6 of ItemClicked: modules, plug-ins, resources, files and headings.
    bool ApplyEntry (const std::string& name, const std::string& value);

    ModuleAPI& hostApi;   // the opener's host API; every host call goes through it
    RenderLoop& owner;
    bool showExperimental = false;
    bool onlyCoreModules = false;
    // The chain is remembered by value, never by a pointer into a published layout (every
    // edit replaces the layout and the sweep frees the old one): its path from the root and its
    // members' module ids when the browser opened.
    std::vector<int> chainPath;
    std::vector<int> chainMembers;
    bool tracked = false;
    const ChainLayout* ownChain = nullptr; // a tree of the opener's own, outside the layout
    std::int32_t position = 0;
    std::int32_t listKind = kBuiltIn;
    std::vector<ModuleBrowserEntry> categories;
    std::vector<ModuleBrowserEntry> entries;
    std::vector<ModuleBrowserEntry> subEntries;

private:
    // Copies of the lists the search walks, made at the first keystroke.
    void CopySearchLists();
    bool searchListsCopied = false;
    std::vector<PluginListEntry> searchPlugins[5];     // kinds 4, 1, 0, 3, 2
    std::vector<std::string> searchResources[5];       // "Sampler", "Nam", "Backing", "Cabinet", "Reverb"
};

// Ascending by name in unsigned byte order; a shorter name first when it is the other's start.
// Stable. [any]
void SortBrowserEntriesByName (std::vector<ModuleBrowserEntry>& list);
// Stable partition: rows whose name begins with the text (ASCII case ignored) first. [any]
void PartitionBrowserEntries (std::vector<ModuleBrowserEntry>& list, const std::string& text);
// The topmost folders holding the files that the loop list "Plugins/loops.txt" in the data
// folder names, one absolute path per line (any line ending). A missing file gives none. [any]
std::set<std::string> ReadLoopFolders();
// ReadLoopFolders over a text already read. [any]
std::set<std::string> ReadLoopFoldersFromText (const std::string& text);
// The group labels of a sample bank (".exs" or ".sfz", case ignored); false when the reader
// fails or the extension is neither. [any] Not the audio thread.
bool ReadBankGroupLabels (const std::string& bankPath, std::vector<std::string>& labels);
// Whether `text` holds `part`, ASCII letters compared without case. [any]
bool BrowserTextContains (const std::string& text, const std::string& part) noexcept;
// Whether `text` begins with `part`, ASCII letters compared without case. [any]
bool BrowserTextBeginsWith (const std::string& text, const std::string& part) noexcept;
// The part of a path after its last '/' or '\'. [any]
std::string BrowserFileName (const std::string& path);
