// A patch's settings block through the grid Load of the sequencer, the arpeggiator and the
// shredder, each then written back and played for a bar of blocks against a running transport
// with a held chord: the grid modules read what any patch file holds, and play whatever cell
// values it loaded. The first byte picks the module; the rest is the settings text. The modules
// live in slot 6 of the fuzz targets' shared engine host.

#include "app/MotherModuleAPI.h"
#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/ParameterBlock.h"
#include "framework/SecretModuleAPI.h"
#include "framework/TransportState.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "modules/midi/ArpeggiatorModule.h"
#include "modules/midi/SequencerModule.h"
#include "modules/midi/ShredderModule.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace
{
struct Host
{
    Host() : engine (*tonvexa::fuzz::SharedEngineHost().engine), slotApi (*tonvexa::fuzz::SharedEngineHost().api, kSlot) {}

    std::unique_ptr<DedoridModule> Make (int kind, const LoadData& data)
    {
        switch (kind % 3)
        {
            case 0: return std::make_unique<SequencerModule> (slotApi, data);
            case 1: return std::make_unique<ArpeggiatorModule> (slotApi, data);
            default: return std::make_unique<ShredderModule> (slotApi, data);
        }
    }

    static constexpr int kSlot = 6;
    DedoridEngine& engine;
    SecretModuleAPI slotApi;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never shut down: at exit the framework's own statics may already be gone.
    static Host* const host = new Host();
    PatchNode root ('b');
    const int kind = tonvexa::fuzz::ParseKindAndSettings (data, size, root);
    if (kind < 0)
        return 0;
    LoadData load;
    load.settings = &root;
    auto module = host->Make (kind, load);
    module->Load (load); // once more over the loaded grid
    ByteBuffer out;
    module->SaveWithFiles (out, nullptr, false);

    // On, and a bar and a step of blocks with a held chord: every loaded cell value is played.
    DedoridPlayer& player = *host->engine.GetPlayer (0);
    player.GetStoredBank()[Host::kSlot][0].StoreValue (1.0f);
    CopyParameterBank (player.GetLiveBank(), player.GetStoredBank());
    auto& transport = host->engine.GetTransport();
    DedoridFrame frame = tonvexa::fuzz::ThreeVoiceFrame (3000);
    for (int step = 0; step <= 17; ++step)
    {
        transport.ppqPosition.store (step * 0.25);
        transport.playing.store (1);
        DedoridFrame input = frame;
        module->Process (&input);
        module->ObserveFrame (nullptr);
        for (int i = 0; i < frame.voiceCount; ++i)
            frame.voices[i].PushValues (frame.voices[i].inputPitch, frame.voices[i].pitch.Current() + 0.3f, 100.0f, 0.5f);
    }
    transport.playing.store (0);
    transport.ppqPosition.store (0.0);
    return 0;
}
