// A patch's settings block of a "Neural Amp" through the module's Load, then written back: the
// module reads what any patch file holds. The module lives in slot 6 of a host API over a
// real engine, in a data folder of this process.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/amp/NAMModule.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include <unistd.h>

namespace
{
struct Host
{
    Host()
    {
        // Never the user's own data folder.
        if (std::getenv ("TONVEXA_DATA_DIR") == nullptr)
        {
            const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("tonvexa-fuzz-nam-settings-" + juce::String ((int) getpid()));
            folder.createDirectory();
            setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
        }
        api = std::make_unique<MotherModuleAPI> (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
        engine = std::make_unique<DedoridEngine> (nullptr);
        engine->AddPlayer (std::make_shared<DedoridPlayer> (api.get(), engine.get(), 0));
        api->AttachEngine (engine.get());
        slotApi = std::make_unique<SecretModuleAPI> (*api, 6);
        module = std::make_unique<NAMModule> (*slotApi, std::string(), LoadData {});
    }

    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<MotherModuleAPI> api;
    std::unique_ptr<DedoridEngine> engine;
    std::unique_ptr<SecretModuleAPI> slotApi;
    std::unique_ptr<NAMModule> module;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never shut down: at exit the framework's own statics may already be gone.
    static Host* const host = new Host();
    if (size > (size_t) std::numeric_limits<int32_t>::max())
        return 0;
    PatchNode root ('b');
    PatchParser parser (reinterpret_cast<const char*> (data), (int32_t) size);
    parser.ParseBlock (root);
    LoadData load;
    load.settings = &root;
    host->module->Load (load);
    ByteBuffer out;
    host->module->SaveWithFiles (out, nullptr, false);
    return 0;
}
