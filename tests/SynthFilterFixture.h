#pragma once

// A module built directly in player slot 5 of a real engine behind its per-module host API,
// with a block and a scripted note frame, for the generator and filter modules of synth/.

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "app/MotherModuleAPI.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "tests/MidiEffectFixture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tonvexa::test
{
struct SynthFilterFixture
{
    static constexpr int kSlot = 5;

    std::unique_ptr<MotherModuleAPI> mother =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;
    std::unique_ptr<SecretModuleAPI> api;
    std::unique_ptr<DedoridModule> module;
    DedoridAudioBlock block { 128 };
    NoteScript script;
    DedoridFrame input;

    SynthFilterFixture()
    {
        auto shared = std::make_shared<DedoridPlayer> (mother.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        mother->AttachEngine (engine.get());
        api = std::make_unique<SecretModuleAPI> (*mother, kSlot);
    }

    ~SynthFilterFixture()
    {
        module.reset();
        api.reset();
        engine.reset();
    }

    template <class M, class... Args>
    M& Make (Args&&... args)
    {
        module.reset();
        auto made = std::make_unique<M> (*api, std::forward<Args> (args)...);
        M& m = *made;
        module = std::move (made);
        Publish();
        return m;
    }

    void Publish() { CopyParameterBank (player->GetLiveBank(), player->GetStoredBank()); }
    ParameterBlock& Stored() { return player->GetStoredBank()[kSlot]; }

    // A plain value into stored node i, published.
    void SetNode (int index, float value)
    {
        Stored()[index].Init (ModulationNode::Scalar);
        Stored()[index].StoreValue (value);
        Publish();
    }

    StereoBuffer& Stereo (int count = 128)
    {
        block.sampleCount = count;
        auto* s = block.MakeStereo();
        s->sampleCount = count;
        return *s;
    }

    MonoBuffer& Mono (int count = 128)
    {
        block.sampleCount = count;
        auto* m = block.MakeMono();
        m->sampleCount = count;
        return *m;
    }

    // One block of the script through the module's audio call.
    DedoridFrame* Run()
    {
        input = script.frame;
        return module->ProcessAudio (&block, &input);
    }
};
} // namespace tonvexa::test
