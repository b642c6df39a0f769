// The module browser's fills from the host's module and plug-in lists, and the search.

#include "framework/ModuleAPI.h"
#include "ui/browser/PluginSelectorView.h"

#include <algorithm>
#include <set>

namespace plugin_selector_lists_detail
{
// The value carries the host's identifier, which ApplyEntry later tests and hands over. Font 0
// marks the row as loadable: SelectionMoved acts on font 1 rows in pane 1, so a module is loaded
// by a click and not by moving the selection over it.
ModuleBrowserEntry ModuleRow (const PluginListEntry& entry)
{
    return { entry.displayName, entry.fileOrIdentifier, 1, 0 };
}

// The comparison is exact, case included, so a fixed name that differs by one letter from the
// host's display name gives no row and no error.
bool InNames (const std::string& name, std::initializer_list<const char*> names)
{
    return std::any_of (names.begin(), names.end(), [&name] (const char* n) { return name == n; });
}
} // namespace plugin_selector_lists_detail

// Walks the host's list and not the names, so the rows keep the host's order and a name the host
// does not list is left out. A name present in both name lists still gives one row per host entry.
void PluginSelectorView::FillFixed (std::initializer_list<const char*> names, std::initializer_list<const char*> extraNames)
{
    using plugin_selector_lists_detail::InNames;
    entries.clear();
    for (const auto& entry : hostApi.GetPluginList (kBuiltIn))
        if (InNames (entry.displayName, names) || InNames (entry.displayName, extraNames))
            entries.push_back (plugin_selector_lists_detail::ModuleRow (entry));
    InvalidateRows();
}

void PluginSelectorView::FillEssentials()
{
    // The constructor clears onlyCoreModules when experimental modules are shown, so that setting
    // also brings the four extra names back.
    if (onlyCoreModules)
        FillFixed ({ "MIDI Output", "Dynamics", "Gain", "Legato", "Sustainer", "Modulators", "Poly Tuner" }, {});
    else
        FillFixed ({ "MIDI Output", "Dynamics", "Gain", "Legato", "Sustainer", "Modulators", "Poly Tuner" },
                   { "MIDI Device", "Recorder", "Audio Device", "Backing Track" });
}

void PluginSelectorView::FillHexaphonic()
{
    FillFixed ({ "String Gain", "Temperament", "Chord Shifter", "String Filter", "String Retuning", "Mute Open Strings" },
               {});
}

void PluginSelectorView::FillPitch()
{
    // The additional names are hexaphonic modules that FillHexaphonic lists too; they join the
    // pitch modules only while the host reports instrument kind 17.
    if (hostApi.GetInstrumentKind() == kHexInstrument)
        FillFixed ({ "Whammy", "Vibrato", "Retuning", "Chromatic", "Transposer" },
                   { "String Retuning", "Chord Shifter", "Temperament" });
    else
        FillFixed ({ "Whammy", "Vibrato", "Retuning", "Chromatic", "Transposer" }, {});
}

void PluginSelectorView::FillNoteFilters()
{
    if (hostApi.GetInstrumentKind() == kHexInstrument)
        FillFixed ({ "Auto Melody", "Auto Bassist", "Pitch Filter", "Scale Filter", "Strike Filter" }, { "String Filter" });
    else
        FillFixed ({ "Auto Melody", "Auto Bassist", "Pitch Filter", "Scale Filter", "Strike Filter" }, {});
}

void PluginSelectorView::FillSequencers()
{
    FillFixed ({ "Looper", "Shredder", "Sequencer", "Arpeggiator" }, {});
}

void PluginSelectorView::FillTools()
{
    FillFixed ({ "Latency Measure", "Plenwire", "Poly Tuner" }, {});
}

void PluginSelectorView::FillTrackers()
{
    entries.clear();
    for (const auto& entry : hostApi.GetPluginList (kTrackers))
        entries.push_back (plugin_selector_lists_detail::ModuleRow (entry));
    // A blank row with font 1. Its value is empty, so ApplyEntry ends on it without handing
    // anything over.
    entries.push_back ({ {}, {}, 1, 1 });
    InvalidateRows();
}

// Splits the list by the first '/' in the category. Categories "A/Delay" and "A/Reverb" give one
// folder row "A", while an entry with category "Delay" gets its own module row below the folders.
void PluginSelectorView::FillGroupedPlugins (int kind)
{
    entries.clear();
    const auto list = hostApi.GetPluginList (kind);
    // std::string orders by unsigned bytes: "B" before "b".
    std::set<std::string> folders;
    for (const auto& entry : list)
        if (const auto slash = entry.category.find ('/'); slash != std::string::npos)
            folders.insert (entry.category.substr (0, slash));
    // The folder's name is also its value, because ApplyEntry stops at an empty value before it
    // reaches ExpandPluginFolder. Font 1 lets a mere selection open the folder.
    for (const auto& folder : folders)
        entries.push_back ({ folder, folder, 1, 1 });
    for (const auto& entry : list)
        if (entry.category.find ('/') == std::string::npos)
            entries.push_back (plugin_selector_lists_detail::ModuleRow (entry));
    InvalidateRows();
}

// Reads the list of kind listKind, so the group fill that made the folder row must have set it
// first; ApplyCategory does this. Deeper categories such as "A/B/C" land flat under "A".
void PluginSelectorView::ExpandPluginFolder (const std::string& folder)
{
    subEntries.clear();
    // The slash keeps folder "EQ" from also taking in a category such as "EQs/Wide".
    const std::string start = folder + "/";
    for (const auto& entry : hostApi.GetPluginList (listKind))
        if (entry.category.rfind (start, 0) == 0 && entry.displayName != "Velmora")
            subEntries.push_back (plugin_selector_lists_detail::ModuleRow (entry));
    InvalidateRows();
}

// Fills panes 1 and 2 in one go, each with its heading and a blank row first. Clicking the
// "Velmora" heading matches the category rule again and refills both.
void PluginSelectorView::FillVelmora()
{
    entries.clear();
    subEntries.clear();
    entries.push_back ({ "Velmora", {}, 1, 1 });
    entries.push_back ({ {}, {}, 1, 1 });
    subEntries.push_back ({ "Mod FX", {}, 1, 1 });
    subEntries.push_back ({ {}, {}, 1, 1 });
    static const std::string kModEnd = " MOD";
    for (const auto& entry : hostApi.GetPluginList (kVelmora))
    {
        const auto& id = entry.fileOrIdentifier;
        // The size test must come first: for an identifier of three characters the unsigned
        // subtraction would wrap round. "X MOD" has five, so the compare starts at index 1 and
        // matches, and the row goes to pane 1.
        const bool instrumentMod = id.size() >= kModEnd.size() && id.compare (id.size() - kModEnd.size(), kModEnd.size(), kModEnd) == 0;
        (instrumentMod ? entries : subEntries).push_back (plugin_selector_lists_detail::ModuleRow (entry));
    }
    InvalidateRows();
}

void PluginSelectorView::CopySearchLists()
{
    // Once per browser: the host hands out copies, and a keystroke walks only these.
    const int kinds[5] = { kVelmora, kInstruments, kMidiEffects, kBuiltIn, kAudioEffects };
    // The slot order is the order in which FillSearchResults reads the lists, and slot 3 must stay
    // the built-in modules because they get extra rules there.
    for (int i = 0; i < 5; ++i)
        searchPlugins[i] = hostApi.GetPluginList (kinds[i]);
    const char* resourceKinds[5] = { "Sampler", "Nam", "Backing", "Cabinet", "Reverb" };
    for (int i = 0; i < 5; ++i)
        searchResources[i] = hostApi.GetResourceList (resourceKinds[i]);
    searchListsCopied = true;
}

// An empty text matches every name. Pane 2 is not touched, so it keeps the rows it had before the
// typing.
void PluginSelectorView::FillSearchResults (const std::string& text)
{
    if (! searchListsCopied)
        CopySearchLists();
    entries.clear();
    auto addMatches = [this, &text] (const std::vector<PluginListEntry>& list) {
        for (const auto& entry : list)
            if (BrowserTextContains (entry.displayName, text))
                entries.push_back (plugin_selector_lists_detail::ModuleRow (entry));
    };
    addMatches (searchPlugins[0]);
    addMatches (searchPlugins[1]);
    addMatches (searchPlugins[2]);
    for (const auto& entry : searchPlugins[3])
    {
        if (! BrowserTextContains (entry.displayName, text))
            continue;
        if (! showExperimental
            && plugin_selector_lists_detail::InNames (entry.displayName,
                                                      { "Retuning", "Looper", "Sequencer", "Arpeggiator", "Shredder" }))
            continue;
        // Compares with the rows gathered so far, so a built-in module is dropped when an entry of
        // the first three lists has the same name. The audio effects follow afterwards without
        // this test.
        if (std::any_of (entries.begin(), entries.end(), [&entry] (const ModuleBrowserEntry& e) { return e.name == entry.displayName; }))
            continue;
        entries.push_back (plugin_selector_lists_detail::ModuleRow (entry));
    }
    addMatches (searchPlugins[4]);
    // Must keep the order used in CopySearchLists, since the index picks both the list and the
    // prefix of the value.
    const char* resourceKinds[5] = { "Sampler", "Nam", "Backing", "Cabinet", "Reverb" };
    for (int i = 0; i < 5; ++i)
    {
        if (i == 0 && ! showExperimental)
            continue;
        for (const auto& resource : searchResources[i])
        {
            // The row shows and searches only the file name, while the value keeps the whole
            // resource. From slot 3, "a/b.wav" gives the name "b.wav" and the value
            // "Cabinet:a/b.wav", whose prefix ApplyEntry recognises.
            auto fileName = BrowserFileName (resource);
            if (BrowserTextContains (fileName, text))
                entries.push_back ({ std::move (fileName), std::string (resourceKinds[i]) + ":" + resource, 1, 0 });
        }
    }
    if (! entries.empty())
        PartitionBrowserEntries (entries, text);
    InvalidateRows();
}
