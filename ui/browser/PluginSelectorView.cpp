/*
 * Turns selections, clicks and typed text into pane fills or into a load command for one chain
 * position. The constructor reads the settings and notes where the target chain lies. A click
 * passes through ItemClicked, which lists plain folders itself, then tries the category rules and
 * last the entry rules; the bool that comes back tells whether the browser stays open. A choice
 * that loads something ends in HandOver, which looks the chain up again in the current layout
 * before it queues anything, or in HandOverToHead for the names meant for the top-level chain. The
 * text helpers at the top serve both the search and these rules.
 */
#include "ui/browser/PluginSelectorView.h"

#include "app/MotherModuleAPI.h"
#include "app/PluginCommands.h"
#include "framework/ModuleAPI.h"
#include "patch/ChainLayout.h"
#include "render/Rect.h"
#include "render/Texture.h"
#include "ui/RenderComponent.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>

namespace plugin_selector_detail
{
// Shared by all browsers of the process. The constructor uses exchange, which sets the flag and
// returns the old value in one step, so just one caller sees false and starts the discovery.
std::atomic<bool> discoveryStarted { false };

// GetList returns a reference, so a pane number outside 0 to 2 needs an empty list that outlives
// the call.
const std::vector<ModuleBrowserEntry> noEntries;

// Bytes outside 'A' to 'Z' pass unchanged, so the bytes of a non-ASCII UTF-8 letter must match
// exactly, whatever the locale.
char LowerAscii (char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c;
}

// Does no bounds check: the caller must make sure that at + part.size() does not exceed
// text.size(), as both callers below do.
bool EqualsAt (const std::string& text, size_t at, const std::string& part) noexcept
{
    for (size_t k = 0; k < part.size(); ++k)
        if (LowerAscii (text[at + k]) != LowerAscii (part[k]))
            return false;
    return true;
}

bool EndsWithIgnoringCase (const std::string& text, const char* end)
{
    return juce::String (text).endsWithIgnoreCase (end);
}

// Absolute on this system: a path from the root ("/..."); a backslash start or a drive letter
// as the second character is another desktop system's form and counts too.
bool IsAbsolutePath (const std::string& text)
{
    // A resource value such as "Nam:x" has its colon at index 3, so it is not taken for a drive
    // path like "C:\x".
    return ! text.empty() && (text[0] == '/' || text[0] == '\\' || (text.size() > 1 && text[1] == ':'));
}

bool BeginsWith (const std::string& text, const char* start)
{
    // With a start position of 0, rfind tries that one place only and does not search the rest of
    // the text.
    return text.rfind (start, 0) == 0;
}
} // namespace plugin_selector_detail

bool BrowserTextContains (const std::string& text, const std::string& part) noexcept
{
    if (part.size() > text.size())
        return false;
    // An empty part is found at once, even in an empty text: at is 0, 0 + 0 <= 0 holds, and
    // EqualsAt has nothing to compare.
    for (size_t at = 0; at + part.size() <= text.size(); ++at)
        if (plugin_selector_detail::EqualsAt (text, at, part))
            return true;
    return false;
}

bool BrowserTextBeginsWith (const std::string& text, const std::string& part) noexcept
{
    return part.size() <= text.size() && plugin_selector_detail::EqualsAt (text, 0, part);
}

std::string BrowserFileName (const std::string& path)
{
    const auto slash = path.find_last_of ("/\\");
    // A path that ends in a separator gives an empty name; one without a separator is returned
    // whole.
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

void SortBrowserEntriesByName (std::vector<ModuleBrowserEntry>& list)
{
    // std::string compares as unsigned bytes, the shorter name first on a common start.
    std::stable_sort (list.begin(), list.end(),
                      [] (const ModuleBrowserEntry& a, const ModuleBrowserEntry& b) { return a.name < b.name; });
}

void PartitionBrowserEntries (std::vector<ModuleBrowserEntry>& list, const std::string& text)
{
    std::stable_partition (list.begin(), list.end(),
                           [&text] (const ModuleBrowserEntry& e) { return BrowserTextBeginsWith (e.name, text); });
}

void PluginSelectorView::ResetDiscoveryForTests() noexcept
{
    plugin_selector_detail::discoveryStarted.store (false);
}

PluginSelectorView::PluginSelectorView (ModuleAPI& api, RenderLoop& ownerToUse, const ChainLayout* chainToUse,
                                        int positionToUse)
    : ListView (api, kPanes, false), hostApi (api), owner (ownerToUse), position (positionToUse)
{
    // The experimental setting is read second and overrides this one, so the two flags are never
    // both true.
    onlyCoreModules = hostApi.LookupString ("only core modules") == "enabled";
    if (hostApi.LookupString ("show experimental") == "enabled")
    {
        showExperimental = true;
        onlyCoreModules = false;
    }
    // The chain node is valid during this call only: its members are read first, then its
    // place in the published layout. A position past the chain's last child has no node yet;
    // a hand-over has the load command make it.
    if (chainToUse != nullptr)
    {
        // The member ids serve CurrentChain later as the mark by which it tells whether the chain
        // is still the same.
        for (int i = 0; i < chainToUse->GetNumChildren(); ++i)
            chainMembers.push_back (chainToUse->GetChild (i).moduleId);
        const ChainLayout* root = hostApi.GetChainLayout();
        tracked = root != nullptr && root->FindPath (chainToUse, chainPath);
        // Here the pointer itself is kept, so the opener's tree must outlive every use of this
        // browser.
        if (! tracked)
            ownChain = chainToUse;
    }
    if (! plugin_selector_detail::discoveryStarted.exchange (true))
        hostApi.StartResourceDiscovery();
    // Needs the flags above to be final, since FillEssentials picks its names by onlyCoreModules.
    if (onlyCoreModules)
    {
        selection = 2;
        FillEssentials();
    }
}

PluginSelectorView::~PluginSelectorView() = default;

const std::vector<ModuleBrowserEntry>& PluginSelectorView::GetList (int pane) const noexcept
{
    switch (pane)
    {
        case 0: return categories;
        case 1: return entries;
        case 2: return subEntries;
        default: return plugin_selector_detail::noEntries;
    }
}

int PluginSelectorView::ItemCount (int pane)
{
    if (pane == 0)
        return static_cast<int> (categories.size());
    if (pane == 1)
        return static_cast<int> (entries.size());
    return static_cast<int> (subEntries.size());
}

bool PluginSelectorView::DrawItem (Texture* texture, int index, int pane, std::uint32_t)
{
    if (texture == nullptr)
        return true;
    const auto& list = GetList (pane);
    ModuleBrowserEntry entry { {}, {}, 1, 1 };
    if (index >= 0 && index < static_cast<int> (list.size()))
        entry = list[(size_t) index];
    // A leading '!' only sorts a row first; it is never shown.
    const size_t start = entry.name.find_first_not_of ('!');
    // "!!Tools" is shown as "Tools"; a name made up of '!' alone becomes empty.
    const std::string shown = start == std::string::npos ? std::string() : entry.name.substr (start);
    // The length counts bytes after the '!'s are gone: "EQ" gets no box, "Amp" does. The box is
    // drawn before the text, which it would otherwise cover.
    if (shown.size() >= kBoxedNameLength)
        texture->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 0.0f, 0.0f);
    texture->TextLeft (shown.c_str(), Rect { 0.05f, 0.0f, 0.9f, 1.0f }, 1.0f, entry.textFlags, entry.font);
    return true;
}

int PluginSelectorView::FindItem (int, int, const std::string& text)
{
    FillSearchResults (text);
    return -1;
}

const ChainLayout* PluginSelectorView::CurrentChain()
{
    // Null here means that the browser was opened without a chain, not that the chain changed;
    // HandOver tells the two apart by tracked.
    if (! tracked)
        return ownChain;
    auto* root = const_cast<ChainLayout*> (hostApi.GetChainLayout());
    const ChainLayout* node = root != nullptr ? root->AtPath (chainPath) : nullptr;
    // The path alone is not enough, as after an edit it can lead to another node. Equal counts are
    // checked first, which also keeps the index into chainMembers in range below. Ids 3, 7 at
    // opening against 3, 9 now give null.
    if (node == nullptr || node->GetNumChildren() != (int) chainMembers.size())
        return nullptr;
    for (int i = 0; i < node->GetNumChildren(); ++i)
        if (node->GetChild (i).moduleId != chainMembers[(size_t) i])
            return nullptr;
    return node;
}

const ChainLayout* PluginSelectorView::GetTarget()
{
    const ChainLayout* chain = CurrentChain();
    return chain != nullptr && position >= 0 && position < chain->GetNumChildren() ? &chain->GetChild (position) : nullptr;
}

// With three children, position 1 posts to the existing child and position 3 goes to
// HandOverToMember, which asks for a new place. An untracked browser without a chain also ends
// there and is dropped for its null parent.
void PluginSelectorView::HandOver (const std::string& text)
{
    const ChainLayout* chain = CurrentChain();
    if (chain == nullptr && tracked)
    {
        hostApi.Notify (TonvexaInterface::LoadPluginCommand::kChainChanged);
        return;
    }
    if (chain != nullptr && position >= 0 && position < chain->GetNumChildren())
        hostApi.PostLoadCommand (&chain->GetChild (position), kLoadCommand, text);
    else
        HandOverToMember (chain, position, text);
}

// Ignores the remembered chain and position, so it works even when that chain has changed since
// the browser opened.
void PluginSelectorView::HandOverToHead (const std::string& text)
{
    // The head of the patch in the published layout; an empty top level gets its first child
    // from the load command.
    const ChainLayout* root = hostApi.GetChainLayout();
    if (root != nullptr && root->GetNumChildren() > 0)
        hostApi.PostLoadCommand (&root->GetChild (0), kLoadCommand, text);
    else
        HandOverToMember (root, 0, text);
}

void PluginSelectorView::HandOverToMember (const ChainLayout* parent, int index, const std::string& text)
{
    // The published layout is never grown from the GL thread: the load command makes the place
    // under the player lock. Its host API is reached through the UI root; under any other
    // root nothing is queued.
    if (parent == nullptr || index < 0)
        return;
    if (auto* component = dynamic_cast<RenderComponent*> (&owner))
        component->GetModuleAPI().PostLoadIntoMember (parent, index, text);
}

// Drops the result of ItemClicked, so a rule that would close the browser on a click does not
// close it on a mere selection.
bool PluginSelectorView::SelectionMoved (int index, int pane)
{
    if (pane == 0)
    {
        // Cleared before the tests, so moving to a blank row or to "Remove module" leaves both
        // panes empty instead of showing the previous category's rows.
        entries.clear();
        subEntries.clear();
        InvalidateRows();
        if (index >= 0 && index < static_cast<int> (categories.size()))
        {
            const auto& name = categories[(size_t) index].name;
            // "Remove module" must be kept out: its rule hands over an empty text, and passing
            // over the row would empty the position.
            if (name != "Remove module" && ! name.empty())
                ItemClicked (index, 0, 0.0f);
        }
    }
    else if (pane == 1)
    {
        // Rows of font 0 are modules and files, which ItemClicked would load at once.
        if (index >= 0 && index < static_cast<int> (entries.size()) && entries[(size_t) index].font == 1)
            ItemClicked (index, 1, 0.0f);
    }
    return true;
}

bool PluginSelectorView::ItemClicked (int index, int pane, float)
{
    if (pane == 0)
    {
        // The panes to the right of the clicked one are emptied first, so that a rule which fills
        // only one of them leaves no stale rows. The clicked pane's own list stays, as the row is
        // still to be read from it.
        entries.clear();
        subEntries.clear();
        InvalidateRows();
    }
    else if (pane == 1)
    {
        subEntries.clear();
        InvalidateRows();
    }
    const auto& list = GetList (pane);
    // An index outside the list (a selection left behind by a shrinking search) does nothing:
    // only "Remove module" empties a position.
    if (index < 0 || index >= static_cast<int> (list.size()))
        return true;
    // Has to be a copy: the fills clear the very list the row came from, as when the "Velmora" row
    // in pane 1 leads to FillVelmora, and name and value refer into this entry until the end.
    const ModuleBrowserEntry entry = list[(size_t) index];
    const std::string& name = entry.name;
    const std::string& value = entry.value;

    if ((pane == 1 || pane == 2) && plugin_selector_detail::IsAbsolutePath (value))
    {
        // The check above also accepts path forms of another system, which JUCE may not regard as
        // absolute; juce::File expects an absolute path, so those become an empty File and skip
        // the listing.
        const juce::File folder (juce::File::isAbsolutePath (value) ? juce::File (value) : juce::File());
        // A VST3 plug-in can be a folder on disk; it is kept out here so that ApplyEntry loads it
        // instead of its contents being listed.
        if (folder != juce::File() && folder.isDirectory() && ! folder.hasFileExtension (".vst3"))
        {
            // A folder clicked in pane 1 shows its direct children, one clicked in pane 2 all its
            // descendants, because no further pane exists to go deeper.
            ListFolder (value, pane == 2);
            return true;
        }
    }
    bool result = true;
    if (ApplyCategory (name, value, result))
        return result;
    return ApplyEntry (name, value);
}

// Has two answers: the return value says whether a rule matched, result whether the browser stays
// open. Rows of all panes pass through here, and the name or value decides, not the pane.
bool PluginSelectorView::ApplyCategory (const std::string& name, const std::string& value, bool& result)
{
    result = true;
    // Records the list kind along with the fill, since ExpandPluginFolder later reads the list of
    // that kind.
    auto fill = [this] (int kind, void (PluginSelectorView::*fillWith)()) {
        listKind = kind;
        (this->*fillWith)();
    };
    if (name == "Essentials")
        fill (kBuiltIn, &PluginSelectorView::FillEssentials);
    else if (name == "Hexaphonic")
        fill (kBuiltIn, &PluginSelectorView::FillHexaphonic);
    else if (name == "Trackers")
        fill (kTrackers, &PluginSelectorView::FillTrackers);
    else if (name == "Pitch")
        fill (kBuiltIn, &PluginSelectorView::FillPitch);
    else if (name == "Note Filters")
        fill (kBuiltIn, &PluginSelectorView::FillNoteFilters);
    else if (name == "Sequencers")
        fill (kBuiltIn, &PluginSelectorView::FillSequencers);
    else if (name == "Tools")
        fill (kBuiltIn, &PluginSelectorView::FillTools);
    else if (name == "Lua Scripts")
        FillLuaScripts();
    else if (name == "Velmora")
        fill (kVelmora, &PluginSelectorView::FillVelmora);
    else if (value == "SCAN")
        result = false;
    else if (name == "Neural Amps")
    {
        subEntries.clear();
        FillResources ("Nam", entries);
    }
    else if (value == "SetupFolders")
        result = false;
    else if (value == "Browse Lua")
    {
        HandOver ("Lua:");
        result = false;
    }
    else if (name == "Sampler")
    {
        subEntries.clear();
        FillSampler();
    }
    else if (name == "Loops")
    {
        entries.clear();
        subEntries.clear();
        FillLoops();
    }
    else if (name == "Cabinet IR" || name == "Reverb IR" || name == "Backing Tracks" || name == "Tunings")
    {
        const char* kind = name == "Cabinet IR" ? "Cabinet"
                           : name == "Reverb IR" ? "Reverb"
                           : name == "Backing Tracks" ? "Backing"
                                                      : "Tuning";
        subEntries.clear();
        FillResources (kind, entries);
    }
    else if (name == "Instruments" || name == "MIDI FX" || name == "Audio FX")
    {
        // The kind must be stored and not just passed on: a folder row of this fill is opened by a
        // later click, which knows only the folder's name.
        listKind = name == "Instruments" ? kInstruments : name == "MIDI FX" ? kMidiEffects : kAudioEffects;
        FillGroupedPlugins (listKind);
    }
    else if (name == "Remove module")
    {
        HandOver ({});
        result = false;
    }
    else
        return false;
    InvalidateRows();
    return true;
}

// The order of the tests matters. Bank files come first because a value such as "Sampler:kit.sfz"
// also carries a resource prefix and would otherwise be loaded whole instead of showing its
// groups.
bool PluginSelectorView::ApplyEntry (const std::string& name, const std::string& value)
{
    using namespace plugin_selector_detail;
    if (EndsWithIgnoringCase (value, ".exs") || EndsWithIgnoringCase (value, ".sfz"))
    {
        FillSampleBankGroups (value);
        return true;
    }
    // Headings and blank rows end here with nothing queued.
    if (value.empty())
        return false;
    if (value == "Tonvexa 3" || value == "Tonvexa 3 HEX" || value == "Quellor 3" || value == "Cordaro 3")
    {
        HandOverToHead (value);
        return false;
    }
    PluginListEntry found;
    // Looks up by the shown name but hands over the identifier the host returns, so the row's own
    // value is not used for a known plug-in.
    if (hostApi.FindPlugin (name, found))
    {
        const std::string& module = found.fileOrIdentifier;
        // Position 1 counts as the first slot. At any other position the user gets the message,
        // nothing is loaded and the browser still closes.
        if ((module == "Diza Ruvidarav" || module == "Zadi Voruredi RE") && position != 1)
            hostApi.Notify (module + " can only be loaded in the first slot of a chain");
        else
            HandOver (module);
        return false;
    }
    for (const char* prefix : { "Mods/", "Sampler:", "Cabinet:", "Reverb:", "Backing:", "Tuning:", "Nam:" })
        if (BeginsWith (value, prefix))
        {
            // The prefix stays in the text, so the load command receives the resource kind
            // together with the path.
            HandOver (value);
            return false;
        }
    // Plain folders were already listed by ItemClicked, so what arrives here is a file, a ".vst3"
    // folder or a path that is not a folder on this system.
    if (IsAbsolutePath (value))
    {
        HandOver (value);
        return false;
    }
    // What is left is taken for a folder row of FillGroupedPlugins, whose value is its name and
    // fits none of the tests above.
    ExpandPluginFolder (name);
    return true;
}
