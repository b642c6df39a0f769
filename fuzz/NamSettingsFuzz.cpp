// A patch's settings block of a "Neural Amp" through the module's Load, then written back: the
// module reads what any patch file holds. The module lives in slot 6 of a host API over a
// real engine, in a data folder of this process.

#include "app/MotherModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "framework/LoadData.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/amp/NAMModule.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace
{
// The module in slot 6 of the shared engine host, made once.
struct Host
{
    SecretModuleAPI slotApi { *tonvexa::fuzz::SharedEngineHost().api, 6 };
    NAMModule module { slotApi, std::string(), LoadData {} };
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
    host->module.Load (load);
    ByteBuffer out;
    host->module.SaveWithFiles (out, nullptr, false);
    return 0;
}
