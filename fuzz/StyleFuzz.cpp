// The style file ("Preferences/style.txt") as the controller reads it when it is made:
// parsed and applied to a real controller's look record.

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "fuzz/FuzzSupport.h"
#include "patch/PatchParser.h"
#include "render/ModuleStyle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& controller = tonvexa::fuzz::SharedProcessor().GetController();
    if (auto root = tonvexa::fuzz::ParseSettingsFile (data, size))
        controller.ApplyStyle (*root);
    // The reader's promise: a line height of 0.5 to 2 and a scale of at least 0.5.
    const auto& style = *controller.GetModuleAPI().GetStyle();
    if (! (style.lineHeight >= 0.5f && style.lineHeight <= 2.0f) || ! (style.reserveScale >= 0.5f))
        std::abort();
    return 0;
}
