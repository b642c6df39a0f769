// The preferences file ("Preferences/tonvexa 3.txt") as the controller reads it when it is
// made: parsed, applied to a real controller, and written back.

#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "fuzz/FuzzSupport.h"
#include "patch/PatchParser.h"

#include <cstddef>
#include <cstdint>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int32_t>::max())
        return 0;
    auto& controller = tonvexa::fuzz::SharedProcessor().GetController();
    PatchParser parser (reinterpret_cast<const char*> (data), (int32_t) size);
    if (auto root = parser.ParseNode())
    {
        controller.ApplyPreferences (*root);
        (void) controller.MakePreferencesText();
    }
    return 0;
}
