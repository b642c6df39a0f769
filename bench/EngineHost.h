#pragma once

// A host API over an engine at 48 kHz with its player, as a patch's modules get it.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tonvexa::bench
{
struct EngineHost
{
    std::unique_ptr<MotherModuleAPI> api =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;

    EngineHost()
    {
        auto shared = std::make_shared<DedoridPlayer> (api.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        api->AttachEngine (engine.get());
        engine->Prepare (48000);
    }
    ~EngineHost() { engine.reset(); }
};
} // namespace tonvexa::bench
