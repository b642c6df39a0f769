// Bytes as a spectral-archive entry through DecodeSpectralEntry: the first two bytes choose
// the key and one of the rates a region can carry, the rest is the entry.
#include "modules/sampler/SampleGroupLoader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const float rates[] = { 44100.0f, 48000.0f, 8000.0f, 0.0f, 192000.0f, -1.0f, 1.0f, 96000.0f };
    SampleRegion region;
    region.pitch_keycenter = (int) data[0] - 64;
    region.sampleRate = rates[data[1] & 7];
    DecodeSpectralEntry (region, data + 2, size - 2);
    if (region.left.size() != (size_t) region.end && ! region.left.empty())
        __builtin_trap();
    return 0;
}
