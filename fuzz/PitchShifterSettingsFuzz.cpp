// Patch text as the settings block of a "Pitch Shifter" and of its string-stretcher twin (their
// Load and then their settings line written again), and the same bytes as a saved state. No
// audio runs. Any text must load, or be refused, without crashing.
#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/pitch/BungeeModule.h"
#include "modules/audio/pitch/MonoStretcherModule.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
// A main host API over an engine with its player 0, made once.
struct Host
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<MotherModuleAPI> api =
        std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
    std::unique_ptr<DedoridEngine> engine = std::make_unique<DedoridEngine> (nullptr);

    Host()
    {
        engine->AddPlayer (std::make_shared<DedoridPlayer> (api.get(), engine.get(), 0));
        api->AttachEngine (engine.get());
    }
};

Host& host()
{
    static Host instance;
    return instance;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = host();
    SecretModuleAPI slotApi (*h.api, 5);
    PatchNode root ('b');
    PatchParser parser (reinterpret_cast<const char*> (data), (int32_t) size);
    parser.ParseBlock (root);

    LoadData settings;
    settings.settings = &root;
    {
        BungeeModule shifter (slotApi, settings);
        ByteBuffer out;
        shifter.Save (out);
    }
    {
        MonoStretcherModule stretcher (slotApi, settings);
        ByteBuffer out;
        stretcher.Save (out);
    }

    LoadData state;
    state.state = data;
    state.stateSize = (int) size;
    BungeeModule shifterFromState (slotApi, state);
    MonoStretcherModule stretcherFromState (slotApi, state);
    return 0;
}
