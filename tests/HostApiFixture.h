#pragma once

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "app/MotherModuleAPI.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace tonvexa::test
{
// A main host API over a real engine with its player 0, without a controller.
struct HostApiFixture
{
    std::unique_ptr<MotherModuleAPI> api =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);
    DedoridPlayer* player = nullptr;

    HostApiFixture()
    {
        auto shared = std::make_shared<DedoridPlayer> (api.get(), engine.get(), 0);
        player = shared.get();
        engine->AddPlayer (shared);
        api->AttachEngine (engine.get());
    }

    ~HostApiFixture()
    {
        engine.reset(); // the player goes with the engine, before the API it points to
    }

    ParameterBank& Stored() { return player->GetStoredBank(); }
    ParameterBank& Live() { return player->GetLiveBank(); }
    ParameterBank& Remembered() { return player->GetRememberedBank(); }
};
} // namespace tonvexa::test
