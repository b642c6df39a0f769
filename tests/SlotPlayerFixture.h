#pragma once

// A real engine with one player, and a per-module host API for one player slot behind it: the
// ground a module test stands on. The build (standalone or plug-in) follows the wrapper type.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "patch/PatchParser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>

namespace tonvexa::test
{
struct SlotPlayerFixture
{
    using Wrapper = juce::AudioProcessor::WrapperType;

    std::unique_ptr<MotherModuleAPI> mother;
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;
    std::unique_ptr<SecretModuleAPI> api;
    std::unique_ptr<PatchNode> settings;
    DedoridAudioBlock block { 128 }; // mono, 128 samples

    SlotPlayerFixture (Wrapper wrapper, int slotIndex)
        : mother (std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) wrapper)), slot (slotIndex)
    {
        auto shared = std::make_shared<DedoridPlayer> (mother.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        mother->AttachEngine (engine.get());
        api = std::make_unique<SecretModuleAPI> (*mother, slot);
        block.format = DedoridAudioBlock::Mono;
        block.mono = new MonoBuffer;
        block.mono->sampleCount = 128;
    }

    // A derived fixture's module is gone by now (its members go before this runs).
    ~SlotPlayerFixture()
    {
        api.reset();
        engine.reset();
    }

    // Parses settings lines (the inside of a module's block) into a settings node.
    static std::unique_ptr<PatchNode> ParseSettings (const std::string& lines)
    {
        const std::string text = "settings :\n{\n" + lines + "\n}\n";
        PatchParser parser (text.c_str(), (int32_t) text.size());
        return parser.ParseNode();
    }

    // The player's copy: stored to live (rows written since are seen from the next block).
    void Publish() { CopyParameterBank (player->GetLiveBank(), player->GetStoredBank()); }

    ParameterBlock& Stored() { return player->GetStoredBank()[slot]; }
    ParameterBlock& Live() { return player->GetLiveBank()[slot]; }

    const int slot;
};
} // namespace tonvexa::test
