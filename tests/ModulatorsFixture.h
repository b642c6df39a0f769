#pragma once

// A "Modulators" module in player slot 5 of a real engine and player, behind a per-module host
// API. Slot 6 plays a consumer whose parameter 3 is cabled to an output; slot 7 holds plain
// sources for cabled levels.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "modules/midi/ModulatorsModule.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <memory>
#include <string>

namespace tonvexa::test
{
struct ModulatorsFixture
{
    static constexpr int kSlot = 5;
    static constexpr int kConsumer = 6;
    static constexpr int kSources = 7;

    std::unique_ptr<MotherModuleAPI> mother = std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", 0);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;
    std::unique_ptr<SecretModuleAPI> api;
    std::unique_ptr<PatchNode> settings;
    std::unique_ptr<ModulatorsModule> module;

    ModulatorsFixture()
    {
        auto shared = std::make_shared<DedoridPlayer> (mother.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        mother->AttachEngine (engine.get());
        api = std::make_unique<SecretModuleAPI> (*mother, kSlot);
    }

    ~ModulatorsFixture()
    {
        module.reset();
        api.reset();
        engine.reset();
    }

    static std::unique_ptr<PatchNode> ParseSettings (const std::string& lines)
    {
        const std::string text = "settings :\n{\n" + lines + "\n}\n";
        PatchParser parser (text.c_str(), (int32_t) text.size());
        return parser.ParseNode();
    }

    ModulatorsModule& Make (const std::string* lines = nullptr)
    {
        LoadData data;
        if (lines != nullptr)
        {
            settings = ParseSettings (*lines);
            data.settings = settings.get();
        }
        module = std::make_unique<ModulatorsModule> (*api, data);
        module->Prepare (0, 48000, 128);
        Publish();
        return *module;
    }

    void Publish() { CopyParameterBank (player->GetLiveBank(), player->GetStoredBank()); }

    ParameterBlock& Stored (int slot = kSlot) { return player->GetStoredBank()[slot]; }
    ParameterBlock& Live (int slot = kSlot) { return player->GetLiveBank()[slot]; }

    // A plain source in slot 7 (parameter p) with the value v.
    void Source (int p, float v)
    {
        Stored (kSources)[p].Init (ModulationNode::Scalar);
        Stored (kSources)[p].levelA = v;
    }

    bool CableLevel (int sourceParameter, int modulator, int level)
    {
        return mother->LinkParameters (kSources, sourceParameter, kSlot, ModulatorsModule::LevelParameter (modulator, level));
    }

    // Output i as another module's cabled parameter reads it for the voice.
    float Consumer (int output, const DedoridFrame::Voice* voice)
    {
        if (Stored (kConsumer)[3].type != ModulationNode::Link || Stored (kConsumer)[3].linkParameter != output)
            mother->LinkParameters (kSlot, output, kConsumer, 3);
        Publish();
        return mother->GetModulatedParameter (kConsumer, 3, voice, false);
    }

    static std::string WithoutPadding (std::string text)
    {
        for (const char* end : { " \n", " \r" })
            for (auto at = text.find (end); at != std::string::npos; at = text.find (end))
                text.erase (at, 1);
        return text;
    }

    std::string SaveText()
    {
        ByteBuffer out;
        module->Save (out);
        return WithoutPadding (out.ToIndentedString());
    }
};
} // namespace tonvexa::test
