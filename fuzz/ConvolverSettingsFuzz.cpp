// Patch text as the settings block of a reverb and of a cabinet (their Load and then their
// settings lines written again), and the same bytes as a saved state block of both. No audio
// runs, so no processor is built; files the text names are read as impulse responses. Any text
// must load, or be refused, without crashing.
#include "app/MotherModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModuleLoadFuzz.h"
#include "modules/audio/convolution/ConvolverModule.h"
#include "modules/audio/convolution/ReverbModule.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    SecretModuleAPI slotApi (*tonvexa::fuzz::SharedEngineHost().api, 5);
    tonvexa::fuzz::LoadAsSettingsAndState<ReverbModule, ConvolverModule> (
        slotApi, data, size, [] (auto& module, ByteBuffer& out) { module.SaveWithFiles (out, nullptr, false); });
    return 0;
}
