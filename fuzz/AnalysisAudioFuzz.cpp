// A file of the folder a Small Audio Model's "Instrument" names, read as the model builder reads
// it: sam::ReadAnalysisAudio over the bytes, a WAV file through the checked opener, anything
// else as a ".stereo" file. The buffer is small, so the capacity clamps: nothing may be written
// past it, a refusal comes with a reason and leaves the buffer as it was, and a read never
// reports more samples than the buffer takes.

#include "modules/audio/sam/InstrumentSources.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    constexpr std::int64_t capacity = 4096;
    constexpr float untouched = -9.0f;
    // Two guard samples after the buffer's capacity.
    std::vector<float> samples ((size_t) capacity + 2, untouched);
    std::int64_t count = 0, header = 0;
    double rate = 0.0;
    std::string error;
    const bool read = sam::ReadAnalysisAudio (std::make_unique<juce::MemoryInputStream> (data, size, false), "fuzz.wav",
                                              samples.data(), capacity, count, rate, header, error);
    if (samples[(size_t) capacity] != untouched || samples[(size_t) capacity + 1] != untouched)
        std::abort();
    if (! error.empty())
    {
        if (read || error != "File is damaged: fuzz.wav"
            || ! std::all_of (samples.begin(), samples.end(), [] (float x) { return x == untouched; }))
            std::abort();
    }
    if (read && (count < 0 || count > capacity))
        std::abort();
    return 0;
}
