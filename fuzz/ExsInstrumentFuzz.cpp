// EXS instrument bytes through the chunk walk, then into bank groups.
#include "modules/sampler/ExsBank.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ExsInstrument instrument;
    if (ReadExsInstrumentFromBytes (instrument, data, size))
    {
        std::vector<SampleGroup> groups;
        AppendExsGroups (instrument, groups);
    }
    return 0;
}
