// Bytes as the binary state of both synth modules: through LoadState as they come, and cut or
// padded with zeros to each module's exact state size so the accepting path is reached too.
// After each, one block must render finite audio, and an accepted state must read back as a
// state of the same size.
#include "fuzz/SynthFuzzModules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& modules = synth_fuzz::Get();
    for (auto* f : { &modules.jx10, &modules.dx10 })
    {
        f->module->LoadState (data, (int) std::min<size_t> (size, 1 << 20));
        std::vector<uint8_t> exact ((size_t) f->module->StateSize(), 0);
        std::copy_n (data, std::min (size, exact.size()), exact.begin());
        if (f->module->LoadState (exact.data(), (int) exact.size())
            && f->module->GetState().size() != exact.size())
            std::abort();
        synth_fuzz::PlayBlock (*f);
    }
    return 0;
}
