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
std::unique_ptr<DedoridModule> Make (int kind, const LoadData& data)
{
    SecretModuleAPI& slotApi = tonvexa::fuzz::SlotApiBehindTracker (ChordShifterModule::kHexTrackerKind);
    switch (kind % 4)
    {
        case 0: return std::make_unique<RetuningModule> (slotApi, data);
        case 1: return std::make_unique<ChordShifterModule> (slotApi, data);
        case 2: return std::make_unique<StringRetuningModule> (slotApi, data);
        default: return std::make_unique<TransposeModule> (slotApi, data);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::LoadKindAndRunOneBlock (data, size, Make);
    return 0;
}
