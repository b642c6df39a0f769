// A patch's settings block through the Load of every note filter, the sustain and the legato
// module, each then written back and run for one block: the modules read what any patch file
// holds. The first byte picks the module kind; the rest is the settings text. The modules live
// in slot 6 of a host API over a real engine, in a data folder of this process.

#include "app/MotherModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/midi/BassFilterModule.h"
#include "modules/midi/LegatoModule.h"
#include "modules/midi/PitchFilterModule.h"
#include "modules/midi/ScaleFilterModule.h"
#include "modules/midi/StrikeFilterModule.h"
#include "modules/midi/StringFilterModule.h"
#include "modules/midi/SustainModule.h"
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
    SecretModuleAPI& slotApi = tonvexa::fuzz::SlotApiBehindTracker (StringFilterModule::kHexTrackerKind);
    switch (kind % 9)
    {
        case 0: return std::make_unique<StrikeFilterModule> (slotApi, data);
        case 1: return std::make_unique<PitchFilterModule> (slotApi, data);
        case 2: return std::make_unique<ScaleFilterModule> (slotApi, data);
        case 3: return std::make_unique<StringFilterModule> (slotApi, data);
        case 4: return std::make_unique<OpenStringsFilterModule> (slotApi, data);
        case 5: return std::make_unique<BassFilterModule> (slotApi, BassFilterModule::Bass, data);
        case 6: return std::make_unique<BassFilterModule> (slotApi, BassFilterModule::Melody, data);
        case 7: return std::make_unique<SustainModule> (slotApi, data);
        default: return std::make_unique<LegatoModule> (slotApi, data);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::LoadKindAndRunOneBlock (data, size, Make);
    return 0;
}
