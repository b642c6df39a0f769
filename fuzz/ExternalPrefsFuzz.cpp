// The external tracker's preferences file ("Preferences/externaltracker.txt") as bytes: parsed
// as the preferences reader parses it and applied by the tracker, whose settings stay in range
// for its own blocks; a block of MIDI then runs with them.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "patch/PatchParser.h"
#include "recognition/ExternalTrackerModule.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::UseScratchDataFolder();
    auto& host = tonvexa::fuzz::SharedEngineHost();
    static auto* api = new SecretModuleAPI (*host.api, 0);
    ExternalTrackerModule tracker (*api, *host.engine, LoadData {}, false);
    tracker.StartTracking (44100);
    PatchParser parser (reinterpret_cast<const char*> (data), (int32_t) size);
    if (auto root = parser.ParseNode())
        tracker.LoadPreferencesFrom (*root);
    const std::uint8_t on[3] = { 0x91, 60, 100 };
    tracker.HandleIncomingMidi ("Keys", juce::MidiMessage (on, 3));
    DedoridAudioBlock block (128);
    block.MakeMono();
    const DedoridFrame* frame = tracker.TrackBlock128 (&block);
    if (frame == nullptr || frame->voiceCount < 0 || frame->voiceCount > DedoridFrame::kMaxAddedVoices)
        std::abort();
    // What is read back is written again in the same order.
    if (tracker.MakePreferencesText().rfind ("external tracker : External Tracker", 0) != 0)
        std::abort();
    return 0;
}
