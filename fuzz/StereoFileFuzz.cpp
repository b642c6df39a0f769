// ".stereo" sample files are read from any folder an Instrument names. This target reads
// arbitrary bytes as one into a small buffer, so both the stated count and the capacity clamp.

#include "modules/audio/sam/InstrumentSources.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    std::vector<float> samples (4096);
    std::int64_t count = 0, header = 0;
    if (sam::ReadStereoBytes (data, size, samples.data(), (std::int64_t) samples.size(), count, header))
        if (count < 0 || count > (std::int64_t) samples.size())
            __builtin_trap();
    return 0;
}
