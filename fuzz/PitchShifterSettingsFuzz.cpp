// Patch text as the settings block of a "Pitch Shifter" and of its string-stretcher twin (their
// Load and then their settings line written again), and the same bytes as a saved state. No
// audio runs. Any text must load, or be refused, without crashing.
#include "app/MotherModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "modules/audio/pitch/BungeeModule.h"
#include "modules/audio/pitch/MonoStretcherModule.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SecretModuleAPI slotApi (*tonvexa::fuzz::SharedEngineHost().api, 5);
    tonvexa::fuzz::LoadAsSettingsAndState<BungeeModule, MonoStretcherModule> (
        slotApi, data, size, [] (auto& module, ByteBuffer& out) { module.Save (out); });
    return 0;
}
