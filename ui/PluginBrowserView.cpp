/*
 * Lists the engine's plug-ins under group headers and lets the user walk from a plug-in to its
 * details and their choices. The constructor flattens the engine's lists into one vector in which
 * headers are ordinary entries, told apart by the colon at the end of their name. A click or a
 * moved selection stores the picked entry or detail row and invalidates the rows; ItemCount and
 * DrawItem then derive panes 1 and 2 from that state.
 */
#include "ui/PluginBrowserView.h"

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridEngine.h"
#include "framework/ModuleAPI.h"
#include "framework/PluginDisplayName.h"
#include "render/RenderLoop.h"
#include "render/Texture.h"

namespace plugin_browser_detail
{
// The position in the group table ties a header to its list: the constructor fills the lists in
// this order, and BuildEntries pairs them again by index.
struct Group
{
    const char* header;
    int kind; // the engine list's kind
};
// Hosted MIDI effects (kind 0) are not listed.
constexpr Group kGroups[4] = { { "TRACKERS:", 6 }, { "MIDI MACHINES:", 3 }, { "SYNTHS:", 1 }, { "AUDIO FX:", 2 } };

// All three fields must agree. Names are not compared, so two descriptions of one plug-in count as
// the same even if their names differ.
bool SamePlugin (const juce::PluginDescription& a, const juce::PluginDescription& b)
{
    return a.fileOrIdentifier == b.fileOrIdentifier && a.uniqueId == b.uniqueId && a.deprecatedUid == b.deprecatedUid;
}
} // namespace plugin_browser_detail

const std::array<const char*, 11> PluginBrowserView::kAspectLabels = {
    "1:1", "4:3", "3:2", "5:3", "2:1", "7:3", "5:2", "8:3 (default)", "17:6", "3:1", "19:6",
};

std::vector<juce::PluginDescription>
    PluginBrowserView::BuildEntries (const std::array<const juce::KnownPluginList*, 4>& lists)
{
    using namespace plugin_browser_detail;
    std::vector<juce::PluginDescription> out;
    // Overwriting keeps the row's position but takes the newer data: a plug-in held by both the
    // synth and the effect list stays under "SYNTHS:" with the description from the effect list.
    // Each call scans all entries so far, so the cost grows with the square of the plug-in count.
    auto add = [&out] (const juce::PluginDescription& d) {
        for (auto& held : out)
            if (SamePlugin (held, d))
            {
                held = d; // listed once, under the first group that holds it
                return;
            }
        out.push_back (d);
    };
    for (size_t g = 0; g < lists.size(); ++g)
    {
        juce::PluginDescription header;
        header.name = kGroups[g].header;
        // The header text also serves as identifier, which keeps the headers from counting as
        // duplicates of each other.
        header.fileOrIdentifier = kGroups[g].header;
        add (header);
        // A missing list leaves its header standing alone; the group is not dropped.
        if (lists[g] == nullptr)
            continue;
        // getTypes copies under the list's own lock.
        for (const auto& d : lists[g]->getTypes())
            add (d);
    }
    return out;
}

PluginBrowserView::PluginBrowserView (RenderLoop& rootToUse, TonvexaInterface& controllerToUse)
    : ListView (controllerToUse.GetModuleAPI(), 3, false), root (rootToUse), controller (controllerToUse)
{
    using namespace plugin_browser_detail;
    // Starts with null pointers, so without an engine BuildEntries yields the four headers and
    // nothing else.
    std::array<const juce::KnownPluginList*, 4> lists {};
    if (auto* engine = controller.GetEngine())
        for (size_t g = 0; g < lists.size(); ++g)
            lists[g] = &engine->GetPluginList (kGroups[g].kind);
    entries = BuildEntries (lists);
}

bool PluginBrowserView::DrawItem (Texture* texture, int index, int pane, std::uint32_t)
{
    if (texture == nullptr)
        return true;
    // Starts just right of the box drawn for plug-in rows, which ends at 0.14.
    const Rect nameRect { 0.15f, 0.0f, 0.85f, 1.0f };
    const Rect whole { 0.0f, 0.0f, 1.0f, 1.0f };
    if (pane == 0)
    {
        if (index < 0 || index >= (int) entries.size())
        {
            texture->Text ("...", nameRect, 0.9f, 1, 0);
            return true;
        }
        const auto& entry = entries[(size_t) index];
        const auto name = GetPluginDisplayName (entry).toStdString();
        // A texture that already holds this name is left as it is, which avoids drawing the text
        // again.
        if (texture->FindText (name.c_str()))
            return true;
        if (IsHeader (entry))
        {
            texture->TextString (name, nameRect, 1.0f, 1, 1);
        }
        else
        {
            texture->TextString (name, nameRect, 0.9f, 1, 0);
            texture->DrawRect (Rect { 0.0f, 0.2f, 0.14f, 0.6f }, 0.0f, 0.1f, 0.5f);
        }
        return true;
    }
    if (pane == 1)
    {
        if (picked.name.isEmpty() || IsHeader (picked))
            return true;
        // Cases 3 and 4 are the rows kEnabledRow and kAspectRow, by which ItemCount chooses the
        // contents of pane 2, so the numbers must change together.
        switch (index)
        {
            case 0: texture->TextString (GetPluginDisplayName (picked).toStdString(), whole, 0.9f, 3, 1); break;
            case 1: texture->TextString (picked.descriptiveName.toStdString(), whole, 0.9f, 3, 1); break;
            case 3: texture->Text ("ENABLED", whole, 0.9f, 1, 1); break;
            case 4: texture->TextString (std::string ("ASPECT ") + kAspectLabels[9], whole, 0.9f, 1, 1); break;
            default: texture->Text ("_", whole, 0.9f, 1, 1); break;
        }
        return true;
    }
    if (pane == 2 && detailRow == kAspectRow && index >= 0 && index < (int) kAspectLabels.size())
        texture->Text (kAspectLabels[(size_t) index], whole, 0.9f, 3, 1);
    return true;
}

bool PluginBrowserView::ItemClicked (int index, int pane, float)
{
    if (pane == 0)
    {
        if (index >= 0 && index < (int) entries.size() && ! IsHeader (entries[(size_t) index]))
            picked = entries[(size_t) index];
        else
            picked = juce::PluginDescription();
        InvalidateRows();
    }
    else if (pane == 1)
    {
        detailRow = index;
        InvalidateRows();
    }
    else if (pane == 2)
    {
        // Choices change no setting; panes 0 and 1 are drawn again.
        InvalidateRows();
    }
    return true;
}

// Moving the selection picks just as a click does, so the detail panes follow the keys. The
// horizontal position is not used by ItemClicked.
bool PluginBrowserView::SelectionMoved (int index, int pane) { return ItemClicked (index, pane, 0.0f); }

int PluginBrowserView::ItemCount (int pane)
{
    switch (pane)
    {
        case 0: return (int) entries.size();
        case 1: return picked.name.isNotEmpty() ? kDetailRows : 0;
        // The aspect row offers one choice per label, eleven in all, the enabled row two, and
        // other rows none.
        case 2: return detailRow == kAspectRow ? (int) kAspectLabels.size() : detailRow == kEnabledRow ? 2 : 0;
        default: return 0;
    }
}

int PluginBrowserView::FindItem (int, int, const std::string&) { return -1; }
