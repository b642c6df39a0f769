// Bytes as the binary state of both synth modules, as a host restores states into a module
// that is playing: first the whole input through LoadState as it comes, then the input cut
// into pieces of each module's exact state size (the last padded with zeros), loaded one after
// another with a block played after each, so that the accepting path is reached and the
// voices of one state sound on into the next. Every block must render finite audio, and an
// accepted state must read back as a state of the same size.
#include "fuzz/SynthFuzzModules.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto made = synth_fuzz::Make();
    auto& modules = *made;
    for (auto* f : { &modules.jx10, &modules.dx10 })
    {
        f->module->LoadState (data, (int) std::min<size_t> (size, 1 << 20));
        const size_t stateSize = (size_t) f->module->StateSize();
        std::vector<uint8_t> exact (stateSize, 0);
        for (size_t start = 0; start == 0 || start < std::min<size_t> (size, 16 * stateSize); start += stateSize)
        {
            std::fill (exact.begin(), exact.end(), 0);
            if (start < size)
                std::copy_n (data + start, std::min (size - start, stateSize), exact.begin());
            if (f->module->LoadState (exact.data(), (int) exact.size()) && f->module->GetState().size() != stateSize)
                std::abort();
            f->PlayBlock();
        }
    }
    return 0;
}
