// Text as a synth module's settings block: parsed by the patch parser inside braces and handed
// to both synth modules' Load, then saved again; after each, one block must render finite
// audio.
#include "fuzz/SynthFuzzModules.h"
#include "framework/LoadData.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto made = synth_fuzz::Make();
    auto& modules = *made;
    const std::string text = "{\n" + std::string (reinterpret_cast<const char*> (data), size) + "\n}";
    PatchNode root ('b');
    PatchParser parser (text.data(), (int32_t) text.size());
    parser.ParseBlock (root);
    LoadData load;
    load.settings = &root;
    for (auto* f : { &modules.jx10, &modules.dx10 })
    {
        f->module->Load (load);
        ByteBuffer saved;
        f->module->Save (saved);
        f->PlayBlock();
    }
    return 0;
}
