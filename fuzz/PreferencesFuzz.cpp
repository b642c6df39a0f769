// The preferences file ("Preferences/tonvexa 3.txt") as the controller reads it when it is
// made: parsed, applied to a real controller, and written back.

#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "fuzz/FuzzSupport.h"
#include "patch/PatchParser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& controller = tonvexa::fuzz::SharedProcessor().GetController();
    if (auto root = tonvexa::fuzz::ParseSettingsFile (data, size))
    {
        controller.ApplyPreferences (*root);
        (void) controller.MakePreferencesText();
    }
    return 0;
}
