#pragma once

#include "patch/PatchWriter.h"

class DedoridPlayer;

// The patch writer's view of a player: shared references to the slot processors, the slot
// records' module ids and the player's layout snapshot. Takes no player lock; the saving
// command and the host-state request decide which locks they hold. [command or host-state thread]
class PlayerPatchSource final : public PatchWriterSource
{
public:
    explicit PlayerPatchSource (DedoridPlayer& player) : player (player) {}

    bool HasProcessor (int slot) override;
    std::string GetName (int slot) override;
    bool SaveSettings (int slot, ByteBuffer& out, FileTree* assets, bool deep) override;
    int GetModuleId (int record) override;
    std::shared_ptr<const ChainLayout> GetChainLayout() override;

private:
    DedoridPlayer& player;
};

// writePatchToTree over a player.
void writePatchToTree (FileTree& tree, const std::string& patchName, DedoridPlayer& player, bool deep);
