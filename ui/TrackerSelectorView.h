#pragma once

// The tracker list: the tracker set-up files the user keeps in the data folder's "Trackers"
// folder (and its sub-folders), a separator, then the built-in trackers. Choosing a set-up file
// applies its input settings to the host's shared tracker settings and replaces the patch's
// tracker by the tracker the file names; choosing a built-in entry replaces the tracker by it.
// Typing a text lists the catalogue's modules whose names hold it instead. Tracker panels open
// it from their top strip (OpenTrackerSelector, which the program installs from here).
//
// The list has three panes of which only the middle one (1) is filled; the keyboard starts
// there. Typing (the list's type-ahead) lists the catalogue's matching modules in pane 1.
// Everything runs on the GL thread; the host setters store plain values the trackers read, and
// the replacement is a queued command the message thread carries out later. [gl]

#include "ui/ListView.h"

#include <cstdint>
#include <string>
#include <vector>

class PatchNode;
class RenderLoop;
struct ChainLayout;

class TrackerSelectorView : public ListView
{
public:
    static constexpr int kPanes = 3;
    static constexpr int kFilledPane = 1;
    static constexpr int kTrackerKind = 6;
    static constexpr float kTextGrey = 0.8f;

    struct Entry
    {
        std::string name;           // shown text
        std::string target;         // a set-up file (relative to the "Trackers" folder) or a module name
        int textFlags = 1;
        int font = 1;
        bool fromFolder = false;    // listed from the "Trackers" folder: the only entries read as files
    };

    // [gl] Fills pane 1 and, the first time any tracker list is made in the process, starts the
    // host's resource discovery.
    TrackerSelectorView (ModuleAPI& hostApi, RenderLoop& loop);
    ~TrackerSelectorView() override;

    // The list's slots.
    // [gl] The entry's name without its leading "!"s, centred in grey 0.8 (the list's row
    // colour is not used); an index beyond the list draws an empty text.
    bool DrawItem (Texture* texture, int index, int pane, std::uint32_t colour) override;
    // [gl] A row of pane 1 applies its entry (see the class note); false closes the view.
    bool ItemClicked (int index, int pane, float x) override;
    // [gl] The length of the pane's list.
    int ItemCount (int pane) override;
    // [gl] The type-ahead: pane 1 becomes the search's list (Search) and its marked row, or -1
    // when nothing matches, is the answer.
    int FindItem (int pane, int start, const std::string& text) override;

    // [gl] Applies entry `index` of pane 1 (see the class note); false when it replaced the
    // tracker (the view closes).
    bool Choose (int index);
    // [gl] The catalogue's modules of kinds 4, 1, 0, 3 and 2 whose names hold the text (any
    // case; all for an empty text); the first row becomes the marked row.
    void Search (const std::string& text);

    // [gl] Empties pane 1 and lists the set-up files and the built-in entries.
    void Populate();

    const std::vector<Entry>& GetEntries (int pane) const { return entries[pane]; }
    int GetMarkedRow() const noexcept { return markedRow; }

    // [gl] Whether a module name names a tracker: one of the catalogue's tracker names (aliases
    // included) or an entry of its tracker list (plug-in kind 6). Only such a name may be
    // loaded in the tracker's place.
    bool IsTrackerModuleName (const std::string& name) const;
    // [gl] Applies the settings of a set-up file's top node to the host's tracker settings.
    static void ApplySetup (ModuleAPI& api, const PatchNode& node);
    // [gl, for tests] Forgets that the resource discovery was started.
    static void ResetDiscoveryForTests() noexcept;

private:
    // Reads and applies a listed set-up file; false when it named a tracker (the view closes).
    bool ChooseFile (const Entry& entry);
    void ReplaceTracker (const std::string& name);

    ModuleAPI& hostApi;                  // the opening module's host API; the tracker's place is
                                         // the first module of its layout, looked up when chosen
    std::vector<Entry> entries[kPanes];
    int markedRow = -1;
};

// [message] Installs the tracker list as what OpenTrackerSelector opens.
void InstallTrackerSelector() noexcept;
