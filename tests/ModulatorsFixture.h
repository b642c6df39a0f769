#pragma once

// A "Modulators" module in player slot 5 of a real engine and player, behind a per-module host
// API. Slot 6 plays a consumer whose parameter 3 is cabled to an output; slot 7 holds plain
// sources for cabled levels.

#include "framework/LoadData.h"
#include "modules/midi/ModulatorsModule.h"
#include "patch/ByteBuffer.h"
#include "tests/SlotFixture.h"

#include <memory>
#include <string>

namespace tonvexa::test
{
struct ModulatorsFixture : SlotFixture
{
    static constexpr int kSlot = 5;
    static constexpr int kConsumer = 6;
    static constexpr int kSources = 7;

    std::unique_ptr<ModulatorsModule> module;

    ModulatorsFixture() : SlotFixture (kSlot) {}
    ~ModulatorsFixture() { module.reset(); }

    ModulatorsModule& Make (const std::string* lines = nullptr)
    {
        LoadData data;
        if (lines != nullptr)
            data.settings = Settings (*lines);
        module = std::make_unique<ModulatorsModule> (*api, data);
        module->Prepare (0, 48000, 128);
        Publish();
        return *module;
    }

    ParameterBlock& Stored (int s = kSlot) { return SlotFixture::Stored (s); }
    ParameterBlock& Live (int s = kSlot) { return SlotFixture::Live (s); }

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

    std::string SaveText()
    {
        ByteBuffer out;
        module->Save (out);
        return WithoutPadding (out.ToIndentedString());
    }
};
} // namespace tonvexa::test
