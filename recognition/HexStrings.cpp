/*
 * Backs the panel selectors for a string's input channel and open note, and the one that swaps the
 * tracking model. Choices go out through the owning module's host interface. The channel is also
 * kept in an atomic that the selector reads back, while the open note is read from the host. A
 * model swap is only flagged and posted here; the replacement happens later.
 */
#include "recognition/HexStrings.h"

#include "framework/ModuleAPI.h"
#include "patch/ChainLayout.h"
#include "recognition/StringSelectorTables.h"

namespace hex_strings_detail
{
constexpr int kTrackerKind = 6;
} // namespace hex_strings_detail

// --- String selectors --------------------------------------------------------------------------------

float HexStringSelector::GetHighlight (const Sprite& sprite, const MouseState& mouse)
{
    // Relaxed order is enough, as the value only lights the drum and guards no other data.
    if (sounding != nullptr && sounding->load (std::memory_order_relaxed) != 0.0f)
        return 1.0f;
    return SlotMachineSelector::GetHighlight (sprite, mouse);
}

int HexStringChannelSelector::GetCount() { return string_selector_tables::kChannelItems; }

std::string HexStringChannelSelector::GetItemText (int index)
{
    return string_selector_tables::ChannelItemText (index);
}

void HexStringChannelSelector::Set (int index)
{
    // Checked before anything is written, so a bad index changes neither the host's map nor the
    // module's channel.
    if (index < 0 || index >= string_selector_tables::kChannelItems)
        return;
    owner.hostApi->SetStringChannel (string, index);
    channel.store (index);
}

int HexStringChannelSelector::Get() { return channel.load(); }

int HexStringTuningSelector::GetCount() { return string_selector_tables::kTuningItems; }

std::string HexStringTuningSelector::GetItemText (int index)
{
    return string_selector_tables::TuningItemText (index);
}

void HexStringTuningSelector::Set (int index)
{
    // Items are semitones above the first note: item 5 sets note 28.
    if (index >= 0 && index < string_selector_tables::kTuningItems)
        owner.hostApi->SetStringNote (string, index + string_selector_tables::kTuningFirstNote);
}

int HexStringTuningSelector::Get()
{
    return string_selector_tables::TuningItemOf (owner.hostApi->GetStringNote (string));
}

// --- Tracking-model selector ---------------------------------------------------------------------------

std::string HexTrackingModelSelector::GetItemText (int index)
{
    switch (index)
    {
        case 0: return "Expressive";
        case 1: return "Flash";
        default: return "-";
    }
}

void HexTrackingModelSelector::Set (int index)
{
    // The models are 0 and 1, so 1 − model is the other one.
    if (index != 1 - model)
        return;
    // Raised before the command is posted, so the flag is already set when the replacement runs.
    swapRequested.store (1);
    // The tracker is the first module of the patch's layout; the host's queued command replaces
    // (and destroys) this module later on the message thread.
    ModuleAPI& api = *owner.hostApi;
    const ChainLayout* root = api.GetChainLayout();
    const ChainLayout* tracker = root != nullptr && root->GetNumChildren() > 0 ? &root->GetChild (0) : nullptr;
    api.PostLoadCommand (tracker, hex_strings_detail::kTrackerKind, other);
}

// --- Panel -----------------------------------------------------------------------------------------------

float HexStringRow (int s) noexcept { return 0.193f + 0.07f * static_cast<float> (6 - 1 - s); }
