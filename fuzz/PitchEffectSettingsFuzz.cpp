// A patch's settings block through the Load of "Retuning", "Chord Shifter" and "String
// Retuning" (and "Transpose"), each then written back and run for one block. The first byte
// picks the module kind; the rest is the settings text. The modules live in slot 6 of a host API
// over a real engine, in a data folder of this process.

#include "app/MotherModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/midi/ChordShifterModule.h"
#include "modules/midi/RetuningModule.h"
#include "modules/midi/StringRetuningModule.h"
#include "modules/midi/TransposeModule.h"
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
    Host()
    {
        tonvexa::fuzz::SharedEngineHost().api->SetInstrumentKind (ChordShifterModule::kHexTrackerKind);
        slotApi = std::make_unique<SecretModuleAPI> (*tonvexa::fuzz::SharedEngineHost().api, 6);
    }

    std::unique_ptr<DedoridModule> Make (int kind, const LoadData& data)
    {
        switch (kind % 4)
        {
            case 0: return std::make_unique<RetuningModule> (*slotApi, data);
            case 1: return std::make_unique<ChordShifterModule> (*slotApi, data);
            case 2: return std::make_unique<StringRetuningModule> (*slotApi, data);
            default: return std::make_unique<TransposeModule> (*slotApi, data);
        }
    }

    std::unique_ptr<SecretModuleAPI> slotApi;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Never shut down: at exit the framework's own statics may already be gone.
    static Host* const host = new Host();
    tonvexa::fuzz::LoadKindAndRunOneBlock (data, size, [] (int kind, const LoadData& load) { return host->Make (kind, load); });
    return 0;
}
