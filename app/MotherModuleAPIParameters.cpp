// The host API's parameter, link and slot-record operations over player 0's banks, records and
// slot-setting table. Every write goes to the stored (or remembered) bank; the audio thread
// sees it only after the controller applies the stored bank and the player publishes it.
// Slot and parameter indexes from modules, libraries and scripts are range-checked here.

#include "app/MotherModuleAPI.h"

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "patch/ChainLayout.h"
#include "framework/ParameterBlock.h"

#include <cmath>

namespace mother_module_api_parameters_detail
{
// LocateLinkTarget uses the same bound for targets that FindLinkTo uses for links, so a change
// here moves both searches together.
constexpr int kLinkScanNodes = 20; // links are searched among the first 20 nodes of slots 1..99
// In LinkParameters a second pair naming this slot becomes the link's target instead of the place
// where the link is stored.
constexpr int kMidiControlSlot = 32;
constexpr int kPairSlot = 26;

// The casts turn a negative index into a huge unsigned number (-1 becomes 4294967295), so one
// comparison per index refuses both ends of the range. Callers that only have a slot pass node 0.
bool InRange (int slot, int node) noexcept
{
    return (unsigned) slot < (unsigned) MotherModuleAPI::kSlotCount && (unsigned) node < (unsigned) MotherModuleAPI::kNodeCount;
}

// The node a new link gets: it takes its value from `target` (slot, index) of the stored bank.
ModulationNode MakeLinkNode (ModulationNode* target, int slot, int index) noexcept
{
    ModulationNode node;
    node.type = ModulationNode::Link;
    // The address is what FindLinkTo and LocateLinkTarget compare, so it has to be that of the
    // element inside the stored bank, not of a copy.
    node.linkTarget = target;
    node.linkSlot = slot;
    node.linkParameter = index;
    node.levelA = 1.0f;
    node.time1 = 0.25f;
    node.levelB = 0.5f;
    node.time2 = 0.5f;
    node.levelC = 1.0f;
    node.time3 = 1.0f;
    node.levelD = 0.15f;
    return node;
}

// The first link among the first 20 nodes of slots 1..99 whose target is `node`.
bool FindLinkTo (ParameterBank& stored, const ModulationNode* node, int& slot, int& index) noexcept
{
    // Slot 0 is left out, so a link stored there is not found.
    for (int s = 1; s < MotherModuleAPI::kSlotCount; ++s)
        for (int i = 0; i < kLinkScanNodes; ++i)
        {
            const auto& n = stored[s][i];
            if (n.type == ModulationNode::Link && n.linkTarget == node)
            {
                // The outputs are written only on a hit; otherwise the caller's values stay as
                // they were.
                slot = s;
                index = i;
                return true;
            }
        }
    return false;
}
} // namespace mother_module_api_parameters_detail

namespace mmapi_parameters = mother_module_api_parameters_detail;

// Returns 0 without a player or for an index out of range, which a caller cannot tell from a
// parameter whose value is 0.
float MotherModuleAPI::GetParameterValue (int slot, int parameter) noexcept
{
    auto* player = Player();
    if (player == nullptr || ! mmapi_parameters::InRange (slot, parameter))
        return 0.0f;
    return player->GetLiveBank()[slot][parameter].Evaluate (GetTime());
}

// The unnamed last argument has no effect. The engine supplies the sample rate for the per-voice
// evaluation, so without an engine the result is 0 as well.
float MotherModuleAPI::GetModulatedParameter (int slot, int parameter, const DedoridFrame::Voice* voice, bool) noexcept
{
    auto* player = Player();
    auto* engine = Engine();
    if (player == nullptr || engine == nullptr || ! mmapi_parameters::InRange (slot, parameter))
        return 0.0f;
    return player->GetLiveBank()[slot][parameter].EvaluateForVoice (voice, (float) engine->GetSampleRate(), GetTime());
}

// A returned block does not prove that something was written: for NaN the old value stays and the
// block still comes back. Null means there is no player or an index is out of range.
ParameterBlock* MotherModuleAPI::SetParameterValue (int slot, int parameter, float value)
{
    auto* player = Player();
    if (player == nullptr || ! mmapi_parameters::InRange (slot, parameter))
        return nullptr;
    auto& block = player->GetStoredBank()[slot];
    // A value that is not a number would be stored unclamped and poison every evaluation.
    if (! std::isnan (value))
        block[parameter].StoreValue (value);
    return &block;
}

ParameterBlock* MotherModuleAPI::GetStoredParameters (int slot) noexcept
{
    auto* player = Player();
    return player != nullptr && mmapi_parameters::InRange (slot, 0) ? &player->GetStoredBank()[slot] : nullptr;
}

ParameterBlock* MotherModuleAPI::GetLiveParameters (int slot) noexcept
{
    auto* player = Player();
    return player != nullptr && mmapi_parameters::InRange (slot, 0) ? &player->GetLiveBank()[slot] : nullptr;
}

// Links are skipped, so the remembered bank keeps what a node held before it was linked.
// RemoveLink copies that back; remembering links too would leave it nothing but the link to
// restore.
void MotherModuleAPI::RememberParameters (int slot) noexcept
{
    auto* player = Player();
    if (player == nullptr || ! mmapi_parameters::InRange (slot, 0))
        return;
    auto& stored = player->GetStoredBank()[slot];
    auto& remembered = player->GetRememberedBank()[slot];
    for (int i = 0; i < kNodeCount; ++i)
        if (stored[i].type != ModulationNode::Link)
            remembered[i] = stored[i];
}

// 0 is also the answer without a player or for a bad index, so it does not show that a setting of
// 0 is stored.
int MotherModuleAPI::GetSlotSetting (int slot, int index) noexcept
{
    auto* player = Player();
    return player != nullptr && mmapi_parameters::InRange (slot, index) ? player->SlotSetting (slot, index) : 0;
}

void MotherModuleAPI::SetSlotSetting (int slot, int index, int value) noexcept
{
    auto* player = Player();
    if (player != nullptr && mmapi_parameters::InRange (slot, index))
        player->SlotSetting (slot, index) = value;
}

// --- slot records and the chain --------------------------------------------------------

SlotRecord* MotherModuleAPI::GetSlotRecord (int slot) noexcept
{
    auto* player = Player();
    return player != nullptr && mmapi_parameters::InRange (slot, 0) ? &player->GetSlotRecord (slot) : nullptr;
}

SlotRecord* MotherModuleAPI::FindSlotRecord (int moduleId) noexcept
{
    auto* player = Player();
    // Id 0 stands for a record without a module, as in ListSlotRecords; searching for it would
    // return the first such record.
    if (player == nullptr || moduleId == 0)
        return nullptr;
    for (int s = 0; s < DedoridPlayer::kSearchedRecords; ++s)
        if (player->GetSlotRecord (s).moduleId.load() == moduleId)
            return &player->GetSlotRecord (s);
    return nullptr;
}

// Adds to the map without clearing it. If two records carry the same id the higher slot wins here,
// whereas FindSlotRecord returns the lower one.
void MotherModuleAPI::ListSlotRecords (std::map<int, SlotRecord*>& out)
{
    auto* player = Player();
    if (player == nullptr)
        return;
    for (int s = 0; s < DedoridPlayer::kSearchedRecords; ++s)
    {
        auto& record = player->GetSlotRecord (s);
        if (const int id = record.moduleId.load(); id != 0)
            out[id] = &record;
    }
}

void MotherModuleAPI::SetSlotColour (int slot, uint32_t argb) noexcept
{
    if (auto* record = GetSlotRecord (slot))
        record->panelLayout.colourWord = argb;
}

// The pointer is good only until the same thread calls this again; code that needs the tree for
// longer should hold the result of ShareChainLayout. Without a player the kept reference is
// dropped and null returned.
const ChainLayout* MotherModuleAPI::GetChainLayout() noexcept
{
    // A replaced tree waits in the player's retire list until nothing shares it, so the
    // reference kept here holds the tree this thread walks until its next call; the sweep
    // then frees it on the message thread as usual. One reference per thread: the GL and the
    // message thread each walk their own snapshot.
    static thread_local std::shared_ptr<const ChainLayout> walked;
    walked = ShareChainLayout();
    return walked.get();
}

std::shared_ptr<const ChainLayout> MotherModuleAPI::ShareChainLayout() const
{
    auto* player = Player();
    return player != nullptr ? player->GetChainLayout() : nullptr;
}

// --- links -------------------------------------------------------------------------------

void MotherModuleAPI::LocateLinkTarget (int* slot, int* parameter, const ModulationNode* node) noexcept
{
    // Both stay -1 when the node is no link, or when its target lies outside the scanned nodes,
    // for example in slot 0.
    int s = -1, p = -1;
    auto* player = Player();
    if (player != nullptr && node != nullptr && node->type == ModulationNode::Link)
    {
        auto& stored = player->GetStoredBank();
        // The inner break leaves only the node loop; the test of s ends the slot loop after a hit.
        for (int i = 1; i < kSlotCount && s < 0; ++i)
            for (int j = 0; j < mmapi_parameters::kLinkScanNodes; ++j)
                if (&stored[i][j] == node->linkTarget)
                {
                    s = i;
                    p = j;
                    break;
                }
    }
    if (slot != nullptr)
        *slot = s;
    if (parameter != nullptr)
        *parameter = p;
}

// Pass the node's address in the stored bank: links made by LinkParameters point there, and the
// search compares addresses, not contents.
bool MotherModuleAPI::IsLinkTarget (const ModulationNode* node) noexcept
{
    auto* player = Player();
    int s = 0, i = 0;
    return player != nullptr && node != nullptr && mmapi_parameters::FindLinkTo (player->GetStoredBank(), node, s, i);
}

// Normally the second pair receives a link to the first: (5, 3, 8, 1) makes node 1 of slot 8
// follow node 3 of slot 5. With slot 32 second the roles swap: (5, 3, 32, 7) makes node 3 of slot
// 5 follow node 7 of slot 32.
bool MotherModuleAPI::LinkParameters (int sa, int pa, int sb, int pb)
{
    auto* player = Player();
    if (player == nullptr)
        return false;
    int targetSlot = sa, targetIndex = pa, placeSlot = sb, placeIndex = pb;
    if (sb == mmapi_parameters::kMidiControlSlot)
    {
        targetSlot = mmapi_parameters::kMidiControlSlot, targetIndex = pb;
        placeSlot = sa, placeIndex = pa;
    }
    else if (sa == mmapi_parameters::kPairSlot && sb == mmapi_parameters::kPairSlot)
    {
        // Within slot 26 only nodes 0 to 2 may be linked to each other. Negative indexes pass this
        // test and are refused by the range check below.
        if (pa > 2 || pb > 2)
            return false;
        targetSlot = mmapi_parameters::kPairSlot, targetIndex = pa;
        placeSlot = mmapi_parameters::kPairSlot, placeIndex = pb;
    }
    // Has to come before the stored bank is indexed, as the address of the target element is taken
    // next.
    if (! mmapi_parameters::InRange (targetSlot, targetIndex) || ! mmapi_parameters::InRange (placeSlot, placeIndex))
        return false;
    auto& stored = player->GetStoredBank();
    const auto node = mmapi_parameters::MakeLinkNode (&stored[targetSlot][targetIndex], targetSlot, targetIndex);
    return ReplaceStoredNode (*player, placeSlot, placeIndex, node);
}

// Accepts either end of a link. If node 1 of slot 8 links to node 3 of slot 5, both (8, 1) and (5,
// 3) restore node 1 of slot 8. A target with several links loses only the first one found per
// call.
void MotherModuleAPI::RemoveLink (int slot, int parameter)
{
    auto* player = Player();
    if (player == nullptr || slot == 0 || ! mmapi_parameters::InRange (slot, parameter))
        return;
    auto& stored = player->GetStoredBank();
    const auto& node = stored[slot][parameter];
    // These defaults also hold when the node is neither a link nor a target; it then goes back to
    // its own remembered content.
    int restoreSlot = slot, restoreIndex = parameter;
    if (node.type != ModulationNode::Link)
    {
        int s = 0, i = 0;
        if (mmapi_parameters::FindLinkTo (stored, &node, s, i))
            restoreSlot = s, restoreIndex = i;
    }
    const ModulationNode copy = player->GetRememberedBank()[restoreSlot][restoreIndex];
    ReplaceStoredNode (*player, restoreSlot, restoreIndex, copy);
}

// Starts one walk from each stored node and stops at the first that reports a cycle. Without a
// player there is nothing to check and the answer is true.
bool MotherModuleAPI::CheckParameterGraph()
{
    auto* player = Player();
    if (player == nullptr)
        return true;
    auto& stored = player->GetStoredBank();
    std::vector<const ModulationNode*> visited;
    visited.reserve (64);
    for (int s = 0; s < kSlotCount; ++s)
        for (int i = 0; i < kNodeCount; ++i)
        {
            // Each walk needs an empty list, or nodes met from an earlier start would count
            // against this one. Clearing keeps the reserved memory for reuse.
            visited.clear();
            if (! NodeGraphIsAcyclic (&stored[s][i], visited))
                return false;
        }
    return true;
}
