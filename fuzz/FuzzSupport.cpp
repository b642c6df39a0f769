#include "fuzz/FuzzSupport.h"

#include "app/ModuleFactory.h"
#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "app/TonvexaInterfacePatch.h"
#include "app/Tv2AudioProcessor.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/ParameterBlock.h"
#include "patch/PatchParser.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <system_error>

#include <unistd.h>

namespace juce
{
// The framework's own step of its Linux message loop (juce_linux_Messaging.cpp): dispatches one
// queued message and returns true, or returns false at once when none is queued. Its public
// loop, runDispatchLoopUntil, sleeps a millisecond whenever the queue is empty.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace tonvexa::fuzz
{
namespace
{
// More queued messages than one patch load posts.
constexpr int kMaxMessagesPerInput = 10000;
} // namespace

void UseScratchDataFolder()
{
    static juce::File folder;
    if (folder != juce::File() || std::getenv ("TONVEXA_DATA_DIR") != nullptr)
        return;
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("tonvexa-fuzz-data-" + juce::String ((int) getpid()), {}, false);
    folder.createDirectory();
    setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
    // Removed with the system's own calls: an input may leave a file whose name is not UTF-8
    // (plugin_descriptions does), and the framework's folder listing overflows its buffer on
    // such a name.
    std::atexit ([] {
        std::error_code ignored;
        std::filesystem::remove_all (folder.getFullPathName().toStdString(), ignored);
    });
}

std::unique_ptr<PatchNode> ParseSettingsFile (const uint8_t* bytes, size_t size)
{
    if (size > (size_t) std::numeric_limits<int32_t>::max())
        return nullptr;
    PatchParser parser (reinterpret_cast<const char*> (bytes), (int32_t) size);
    return parser.ParseNode();
}

void EndPatchInput()
{
    auto& controller = SharedProcessor().GetController();
    // The controller keeps its last kMaxKeptLines log lines and engine messages. Filled to that
    // bound once, a line an input keeps replaces an old one instead of growing the store, which
    // would make each of the first thousand inputs look like a leak.
    static const bool filled = [&controller] {
        for (size_t i = 0; i < TonvexaInterface::kMaxKeptLines; ++i)
        {
            controller.Log ("Fuzzing", true);
            controller.OnEngineMessage (4, "Fuzzing");
        }
        return true;
    }();
    (void) filled;
    if (auto* player = controller.GetPlayer())
    {
        PatchChange change (*player);
        controller.LoadDefaultPatch ("Empty");
        change.End (true);
    }
    // In the program the message thread runs beside the loader: the controller's tick (which
    // releases the processors the loads retired) and what the loads posted run here.
    controller.timerCallback();
    // Only what is already queued: waiting for more would add a millisecond's sleep to every
    // input. The bound keeps a message that posts itself again from holding the run.
    for (int i = 0; i < kMaxMessagesPerInput && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

void ResetSlot (DedoridPlayer& player, int slot)
{
    // A new player's slot settings (DedoridPlayer's constructor).
    constexpr std::int32_t kFirstSlotSetting = 7;
    player.GetStoredBank()[slot] = ParameterBlock {};
    player.GetLiveBank()[slot] = ParameterBlock {};
    player.GetRememberedBank()[slot] = ParameterBlock {};
    for (int i = 0; i < ParameterBlock::kNodeCount; ++i)
        player.SlotSetting (slot, i) = kFirstSlotSetting;
}

void PublishSlot (ParameterBank& live, const ParameterBank& stored, int slot)
{
    live[slot] = stored[slot];
    const auto from = reinterpret_cast<std::uintptr_t> (&stored);
    const auto to = reinterpret_cast<std::uintptr_t> (&live);
    auto rebase = [&] (ModulationNode*& node) {
        if (node != nullptr && stored.Holds (node))
            node = reinterpret_cast<ModulationNode*> (to + (reinterpret_cast<std::uintptr_t> (node) - from));
    };
    for (auto& node : live[slot].nodes)
    {
        rebase (node.linkTarget);
        for (auto*& input : node.inputs)
            rebase (input);
    }
}

EngineHost& SharedEngineHost()
{
    // Never shut down: at exit the framework's own statics may already be gone.
    static EngineHost* host = [] {
        UseScratchDataFolder();
        static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
        (void) juceInitialiser;
        auto* made = new EngineHost();
        made->api = new MotherModuleAPI (nullptr, "Tonvexa 3", (int) juce::AudioProcessor::wrapperType_Standalone);
        made->engine = new DedoridEngine (nullptr);
        made->engine->AddPlayer (std::make_shared<DedoridPlayer> (made->api, made->engine, 0));
        made->api->AttachEngine (made->engine);
        return made;
    }();
    return *host;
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
