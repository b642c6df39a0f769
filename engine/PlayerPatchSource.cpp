/*
 * Answers the patch writer's questions by asking the player afresh on each call. Nothing is
 * cached, so a slot can change between two calls, and each method handles an empty slot itself.
 */
#include "engine/PlayerPatchSource.h"

#include "engine/DedoridPlayer.h"
#include "framework/ScriptedProcessor.h"

bool PlayerPatchSource::HasProcessor (int slot)
{
    // The range check comes first, so the player is never asked here for a slot it lacks.
    return slot >= 0 && slot < slotCount && player.GetSlotProcessor (slot) != nullptr;
}

std::string PlayerPatchSource::GetName (int slot)
{
    // A shared reference keeps the processor alive while it is asked, even if the slot is
    // emptied meanwhile.
    const auto processor = player.GetSlotProcessor (slot);
    return processor != nullptr ? processor->GetName() : std::string ("None");
}

bool PlayerPatchSource::SaveSettings (int slot, ByteBuffer& out, FileTree* assets, bool deep)
{
    const auto processor = player.GetSlotProcessor (slot);
    // An empty slot and a failed save both answer false.
    return processor != nullptr && processor->Save (out, assets, deep);
}

int PlayerPatchSource::GetModuleId (int record)
{
    return record >= 0 && record < slotCount ? player.GetSlotRecord (record).moduleId.load() : 0;
}

std::shared_ptr<const ChainLayout> PlayerPatchSource::GetChainLayout() { return player.GetChainLayout(); }

void writePatchToTree (FileTree& tree, const std::string& patchName, DedoridPlayer& player, bool deep)
{
    // The adapter lives only for this call; passing it selects the overload that takes a source.
    PlayerPatchSource source (player);
    writePatchToTree (tree, patchName, source, deep);
}
