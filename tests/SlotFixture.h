#pragma once

// A real engine, player and main host API, with a per-module host API for one player slot:
// the ground on which a module kind's tests build it. Publish copies the stored parameter bank
// to the live bank, as the player does after a drawn frame and the next block.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "patch/PatchParser.h"

#include <memory>
#include <string>

namespace tonvexa::test
{
struct SlotFixture
{
    std::unique_ptr<MotherModuleAPI> mother = std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", 0);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;
    std::unique_ptr<SecretModuleAPI> api;
    std::unique_ptr<PatchNode> settings;
    int slot = 0;

    explicit SlotFixture (int moduleSlot) : slot (moduleSlot)
    {
        auto shared = std::make_shared<DedoridPlayer> (mother.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        mother->AttachEngine (engine.get());
        api = std::make_unique<SecretModuleAPI> (*mother, slot);
    }

    // Derived fixtures reset their module first, then this runs.
    ~SlotFixture()
    {
        api.reset();
        engine.reset();
    }

    // Settings lines parsed inside a "settings" block, kept alive by the fixture.
    PatchNode* Settings (const std::string& lines)
    {
        const std::string text = "settings :\n{\n" + lines + "\n}\n";
        PatchParser parser (text.c_str(), (int32_t) text.size());
        settings = parser.ParseNode();
        return settings.get();
    }

    void Publish() { CopyParameterBank (player->GetLiveBank(), player->GetStoredBank()); }
    ParameterBlock& Stored (int s) { return player->GetStoredBank()[s]; }
    ParameterBlock& Live (int s) { return player->GetLiveBank()[s]; }

    // The settings writer pads values with blanks that readers drop: texts compare without them.
    static std::string WithoutPadding (std::string text)
    {
        for (const char* end : { " \n", " \r" })
            for (auto at = text.find (end); at != std::string::npos; at = text.find (end))
                text.erase (at, 1);
        return text;
    }
};
} // namespace tonvexa::test
