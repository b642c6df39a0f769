#include "fuzz/FuzzSupport.h"

#include "app/ModuleFactory.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "engine/ProcessorSlot.h"
#include "framework/SecretModuleAPI.h"
#include "tests/HostApiFixture.h"
#include "patch/PatchParser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdlib>
#include <limits>
#include <memory>

#include <unistd.h>

namespace tonvexa::fuzz
{
void UseScratchDataFolder()
{
    static juce::File folder;
    if (folder != juce::File() || std::getenv ("TONVEXA_DATA_DIR") != nullptr)
        return;
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("tonvexa-fuzz-data-" + juce::String ((int) getpid()), {}, false);
    folder.createDirectory();
    setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
    std::atexit ([] { folder.deleteRecursively(); });
}

std::unique_ptr<PatchNode> ParseSettingsFile (const uint8_t* bytes, size_t size)
{
    if (size > (size_t) std::numeric_limits<int32_t>::max())
        return nullptr;
    PatchParser parser (reinterpret_cast<const char*> (bytes), (int32_t) size);
    return parser.ParseNode();
}

namespace
{
tonvexa::test::HostApiFixture& SharedHost()
{
    UseScratchDataFolder();
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    (void) juce;
    static auto* host = new tonvexa::test::HostApiFixture();
    return *host;
}
} // namespace

SecretModuleAPI& SharedModuleApi()
{
    static auto* api = new SecretModuleAPI (*SharedHost().api, 0);
    return *api;
}

DedoridEngine& SharedModuleEngine()
{
    return *SharedHost().engine;
}

Tv2AudioProcessor& SharedProcessor()
{
    // Built once and kept to the end of the process: tearing the engine down between inputs
    // would cost more than the inputs themselves, and at exit nothing needs it gone.
    static Tv2AudioProcessor* processor = [] {
        UseScratchDataFolder();
        static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
        (void) juceInitialiser;
        ProcessorSlot::SetFactory (&CreateVST);
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_VST3;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
        auto* made = dynamic_cast<Tv2AudioProcessor*> (createPluginFilter());
        if (made == nullptr)
            std::abort();
        made->GetController().stopTimer();
        return made;
    }();
    return *processor;
}
} // namespace tonvexa::fuzz
