/*
 * Fills one pane with tracker set-up files and built-in trackers, or with search results, and
 * turns a chosen row into a queued load command. Populate and Search each rebuild the same entry
 * list, so row indices hold only until the next rebuild. Choose sends folder entries through
 * ChooseFile, which applies the file's input settings first, and the others straight to the name
 * check. Both ways pass IsTrackerModuleName before ReplaceTracker. A true result keeps the list
 * open, and false closes it.
 */
#include "ui/TrackerSelectorView.h"

#include "framework/ModuleAPI.h"
#include "patch/ChainLayout.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"
#include "recognition/TrackerPanel.h"
#include "render/Colour.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <optional>

namespace tracker_selector_detail
{
// Shared by all lists in the process, so reopening the list does not start the discovery again.
std::atomic<bool> discoveryStarted { false };

constexpr const char* kFolder = "Trackers";

// The built-in entries: the shown name and the module loaded. "Tonvexa 3 Hex" is shown as the
// list always showed it; the catalogue knows the hexaphonic tracker as "Tonvexa 3 HEX".
struct BuiltIn
{
    const char* name;
    const char* module;
};
// The second name is the one loaded. Module names are compared with case, so "Tonvexa 3 Hex" would
// not pass as a tracker, while "Tonvexa 3 HEX" does.
constexpr BuiltIn kBuiltIns[] = {
    { "Tonvexa 3", "Tonvexa 3" },   { "Tonvexa 3 Hex", "Tonvexa 3 HEX" }, { "Quellor 3", "Quellor 3" },
    { "Cordaro 3", "Cordaro 3" },   { "Aerivo 3", "Aerivo 3" },           { "External Tracker", "External Tracker" },
};

// Every name under which the catalogue makes a tracker (plug-in kind 6), aliases included.
constexpr const char* kTrackerNames[] = {
    "Tonvexa 3",   "Tonvexa 2",     "Tonvexa 3.1",   "Tonvexa 3 HEX",    "Tonvexa HEX", "Tonvexa 3 ZUV OREDA",
    "Quellor 3",   "Quellor 2",     "Cordaro 3",     "Cordaro",          "Aerivo 3",    "External Tracker",
    "MIDI Instrument", "Tonvexa Network",
};

// The value of a statement holding exactly one whole number (an optional sign and digits only);
// none otherwise.
std::optional<int> ExactInteger (const PatchNode& node)
{
    // The statement must have a single child, and that child none of its own; a list or a second
    // value gives none.
    if (node.ChildCount() != 1 || node.Child (0)->ChildCount() != 0)
        return std::nullopt;
    const std::string& text = node.Child (0)->name;
    // Skips one sign: "-5" is checked from index 1, while "-" alone has no digit left and gives
    // none.
    size_t i = text.size() > 0 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i >= text.size())
        return std::nullopt;
    for (size_t k = i; k < text.size(); ++k)
        if (! std::isdigit ((unsigned char) text[k]))
            return std::nullopt;
    return PatchNode::IntValueIfFits (*node.Child (0));
}

// The six whole numbers of a statement holding exactly one list of six values; an element that
// is no whole number gives `other`. False for anything else.
bool ListOfSix (const PatchNode& node, int (&values)[6], int other)
{
    // The shape is checked before anything is written, so on false `values` is left as the caller
    // set it.
    if (node.ChildCount() != 1 || node.Child (0)->kind != 'a' || node.Child (0)->ChildCount() != 6)
        return false;
    for (int i = 0; i < 6; ++i)
    {
        const PatchNode& element = *node.Child (0)->Child (i);
        // One bad element does not spoil the list: 1, x, 3 becomes 1, `other`, 3. A leading minus
        // is accepted here, but a plus is not.
        bool digits = ! element.name.empty() && element.ChildCount() == 0;
        for (size_t k = 0; k < element.name.size() && digits; ++k)
            digits = std::isdigit ((unsigned char) element.name[k]) || (k == 0 && element.name[k] == '-');
        const auto v = digits ? PatchNode::IntValueIfFits (element) : std::nullopt;
        values[i] = v.value_or (other);
    }
    return true;
}

bool ContainsIgnoringCase (const std::string& text, const std::string& part)
{
    return juce::String (text).containsIgnoreCase (juce::String (part));
}

View* MakeTrackerSelector (ModuleAPI& api, RenderLoop& loop)
{
    return new TrackerSelectorView (api, loop);
}
} // namespace tracker_selector_detail

void InstallTrackerSelector() noexcept
{
    SetTrackerSelectorMaker (&tracker_selector_detail::MakeTrackerSelector);
}

void TrackerSelectorView::ResetDiscoveryForTests() noexcept
{
    tracker_selector_detail::discoveryStarted.store (false);
}

TrackerSelectorView::TrackerSelectorView (ModuleAPI& apiToUse, RenderLoop&)
    : ListView (apiToUse, kPanes, false), hostApi (apiToUse)
{
    currentPane = kFilledPane;
    // The exchange tests and sets in one step, so only the first list made sees false and starts
    // the discovery.
    if (! tracker_selector_detail::discoveryStarted.exchange (true))
        hostApi.StartResourceDiscovery();
    Populate();
}

TrackerSelectorView::~TrackerSelectorView() = default;

bool TrackerSelectorView::IsTrackerModuleName (const std::string& name) const
{
    if (name.empty())
        return false;
    // The fixed names are tried first, then the host's current list of kind 6. Both comparisons
    // are exact, including case.
    for (const char* tracker : tracker_selector_detail::kTrackerNames)
        if (name == tracker)
            return true;
    for (const auto& entry : hostApi.GetPluginList (kTrackerKind))
        if (entry.displayName == name)
            return true;
    return false;
}

void TrackerSelectorView::Populate()
{
    using namespace tracker_selector_detail;
    auto& pane = entries[kFilledPane];
    pane.clear();
    // An earlier search's marked row would point into a list that no longer exists.
    markedRow = -1;
    // Listing only: a missing folder is not created here (choosing an entry creates it).
    if (auto tree = openFileTree (kFolder, false, false); tree != nullptr && ! tree->GetPath().empty()
                                                           && juce::File (tree->GetPath()).isDirectory())
    {
        std::vector<std::string> files;
        tree->List (files, true, "*.txt");
        for (const auto& file : files)
        {
            // "Bass/Five.txt" is shown as "Five" but keeps the whole relative path as its target,
            // which ChooseFile needs to find it in its sub-folder.
            const juce::String name = juce::File::createFileWithoutCheckingPath (file).getFileNameWithoutExtension();
            // Tests the last part of the path, or the whole name when it has no slash, so files
            // whose names start with a dot are left out at any depth.
            if (juce::String (file).fromLastOccurrenceOf ("/", false, false).startsWith ("."))
                continue;
            pane.push_back ({ name.toStdString(), file, 1, 1, true });
        }
        // The separator appears only when files were listed. Its empty target fails the tracker
        // name check, so clicking it leaves the list open.
        if (! pane.empty())
            pane.push_back ({ "", "", 1, 0, false });
    }
    for (const auto& builtIn : kBuiltIns)
        pane.push_back ({ builtIn.name, builtIn.module, 1, 0, false });
}

int TrackerSelectorView::ItemCount (int pane)
{
    return pane >= 0 && pane < kPanes ? static_cast<int> (entries[pane].size()) : 0;
}

bool TrackerSelectorView::DrawItem (Texture* texture, int index, int pane, std::uint32_t)
{
    if (texture == nullptr)
        return true;
    auto& layer = texture->GetLayer (0);
    layer.Clear();
    layer.SetColour (GreyColour (kTextGrey));
    if (pane < 0 || pane >= kPanes || index < 0 || index >= static_cast<int> (entries[pane].size()))
    {
        layer.Text ("", 0.0f, 0.0f, 1.0f, 1.0f, 1, 1);
        return true;
    }
    const Entry& entry = entries[pane][(size_t) index];
    // "!!Bass" is drawn as "Bass", and a name of nothing but "!" as an empty text. The stored name
    // keeps its marks.
    const size_t start = entry.name.find_first_not_of ('!');
    const std::string shown = start == std::string::npos ? std::string() : entry.name.substr (start);
    layer.Text (shown.c_str(), 0.0f, 0.0f, 1.0f, 1.0f, entry.textFlags, entry.font);
    return true;
}

bool TrackerSelectorView::ItemClicked (int index, int pane, float)
{
    // A click in another pane does nothing and keeps the list open.
    return pane == kFilledPane ? Choose (index) : true;
}

int TrackerSelectorView::FindItem (int pane, int, const std::string& text)
{
    if (pane != kFilledPane)
        return -1;
    // The start row is ignored, because the search replaces the whole list instead of moving
    // through it.
    Search (text);
    // Every cached row now shows another entry.
    InvalidateRows();
    return markedRow;
}

void TrackerSelectorView::ReplaceTracker (const std::string& name)
{
    const ChainLayout* root = hostApi.GetChainLayout();
    // The tracker's place is the layout's first child. With no layout or no children the command
    // is posted with a null place.
    const ChainLayout* tracker = root != nullptr && root->GetNumChildren() > 0 ? &root->GetChild (0) : nullptr;
    hostApi.PostLoadCommand (tracker, kTrackerKind, name);
}

bool TrackerSelectorView::Choose (int index)
{
    const auto& pane = entries[kFilledPane];
    if (index < 0 || index >= static_cast<int> (pane.size()))
        return true;
    // A copy, so the entry stays intact whatever later happens to the pane's list.
    const Entry entry = pane[(size_t) index];
    if (entry.fromFolder)
        return ChooseFile (entry);
    // The last argument asks for the folder to be made, unlike in Populate. If the tree cannot be
    // opened, the choice ends here even for a built-in tracker.
    if (openFileTree (tracker_selector_detail::kFolder, false, true) == nullptr)
        return true;
    if (! IsTrackerModuleName (entry.target))
        return true; // the separator, or a module that is no tracker
    ReplaceTracker (entry.target);
    return false;
}

bool TrackerSelectorView::ChooseFile (const Entry& entry)
{
    auto tree = openFileTree (tracker_selector_detail::kFolder, false, true);
    if (tree == nullptr)
        return true;
    // Only a file inside the folder: the tree refuses absolute names and ".."; a link that
    // leads out of the folder is refused here.
    std::error_code error;
    // Links are resolved in both paths before they are compared; comparing the written paths would
    // miss a link inside the folder that points elsewhere.
    const auto folder = std::filesystem::weakly_canonical (tree->GetPath(), error);
    const auto file = std::filesystem::weakly_canonical (std::filesystem::path (tree->GetPath()) / entry.target, error);
    if (error)
        return true;
    // For a folder /d/Trackers, the file /d/Trackers/sub/a.txt gives "sub/a.txt" and passes, while
    // /d/other/a.txt gives "../other/a.txt" and is refused.
    const auto relative = file.lexically_relative (folder);
    if (relative.empty() || relative.is_absolute() || *relative.begin() == "..")
        return true;

    const auto node = tree->ReadSettings (entry.target);
    if (node == nullptr)
        return true;
    // The settings are applied before the module name is checked, so a file that names no tracker
    // still changes the inputs, and the list stays open.
    ApplySetup (hostApi, *node);
    std::string module = node->value;
    // The name is compared exactly, so quotes left around it would make every file fail the check.
    stripQuotes (module);
    if (! IsTrackerModuleName (module))
        return true;
    ReplaceTracker (module);
    return false;
}

void TrackerSelectorView::ApplySetup (ModuleAPI& api, const PatchNode& top)
{
    using namespace tracker_selector_detail;
    // Statements take effect in file order, so a later one overrides an earlier one for the same
    // setting; "lowest pitch" and "string tuning" both set string 0.
    for (const auto& child : top.children)
    {
        const PatchNode& node = *child;
        const std::string& key = node.name;
        const auto whole = ExactInteger (node);
        // Gives a fraction from 0 to 1: 35 becomes 0.35, 150 becomes 1, and a value that is no
        // whole number becomes 0.
        auto percent = [&whole] { return static_cast<float> (std::clamp (whole.value_or (0), 0, 100)) / 100.0f; };
        int list[6] {};
        // A single-number setting with an unreadable value is still set, to 0 or, for the lowest
        // pitch, to 28. A list setting without exactly six elements is skipped and leaves the
        // host's values alone. Unknown keys are ignored.
        if (key == "input gain")
            api.SetInputGain (static_cast<float> (std::clamp (whole.value_or (0), -20, 20)));
        else if (key == "input gate")
            api.SetInputGate (percent());
        else if (key == "input dynamics")
            api.SetInputDynamics (percent());
        else if (key == "input sensitivity")
            api.SetInputSensitivity (percent());
        else if (key == "input brightness")
            api.SetInputBrightness (percent());
        else if (key == "lowest pitch")
            api.SetStringNote (0, std::clamp (whole.value_or (28), 28, 64));
        else if (key == "string tuning" && ListOfSix (node, list, 0))
        {
            // Each note is passed on as read; an element that is no whole number arrives as 0.
            for (int i = 0; i < 6; ++i)
                api.SetStringNote (i, list[i]);
        }
        else if (key == "string audio channels" && ListOfSix (node, list, 0))
        {
            // The file counts channels from 1 and the host from 0, so 3 becomes channel 2. A value
            // outside 1 to 8, including the 0 that stands for an unreadable element, leaves that
            // string's channel unchanged.
            for (int i = 0; i < 6; ++i)
                if (list[i] >= 1 && list[i] <= 8)
                    api.SetStringChannel (i, list[i] - 1);
        }
        else if (key == "string gates" && ListOfSix (node, list, 0))
        {
            // Percent to fraction: 50 becomes 0.5.
            for (int i = 0; i < 6; ++i)
                api.SetStringGate (i, static_cast<float> (list[i]) / 100.0f);
        }
    }
}

void TrackerSelectorView::Search (const std::string& text)
{
    using tracker_selector_detail::ContainsIgnoringCase;
    auto& pane = entries[kFilledPane];
    pane.clear();
    // The order of the kinds is the order of the rows, so matches of kind 4 come first and the
    // first of them gets the mark.
    for (const int kind : { 4, 1, 0, 3, 2 })
        for (const auto& item : hostApi.GetPluginList (kind))
        {
            if (! text.empty() && ! ContainsIgnoringCase (item.displayName, text))
                continue;
            // A kind 3 item is dropped when a row of the same name is already listed, be it from
            // kinds 4, 1 and 0 or an earlier kind 3 item. Kind 2 comes afterwards and is not
            // checked for duplicates.
            if (kind == 3 && std::any_of (pane.begin(), pane.end(), [&item] (const Entry& e) {
                    return e.name == item.displayName;
                }))
                continue;
            // Prefers the file or identifier and falls back to the shown name. The row is not
            // marked as coming from the folder, so Choose treats this target as a module name and
            // does not read it as a set-up file.
            const std::string target = item.fileOrIdentifier.empty() ? item.displayName : item.fileOrIdentifier;
            pane.push_back ({ item.displayName, target, 1, 0, false });
        }
    // FindItem returns this value as its answer, so an empty result must give -1 and not row 0.
    markedRow = pane.empty() ? -1 : 0;
}
