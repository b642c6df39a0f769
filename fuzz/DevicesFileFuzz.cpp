// The devices file ("Preferences/devices.txt") as the controller reads it at start: parsed and
// its dedicated input read. Mounting the device it names is left out: that opens real audio
// hardware, which a fuzz run must not do.

#include "app/TonvexaInterface.h"
#include "fuzz/FuzzSupport.h"
#include "patch/PatchParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (auto root = tonvexa::fuzz::ParseSettingsFile (data, size))
    {
        TonvexaInterface::DedicatedInputSetting setting;
        (void) TonvexaInterface::ReadDedicatedInputSetting (*root, setting);
    }
    return 0;
}
