// The region file beside a WAV played as the input (take1.sfz beside take1.wav), read as the
// file player reads it: the bytes made text by the framework's file reading, then parsed.

#include "engine/AudioSystemFile.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // What juce::File::loadFileAsString does with the file's bytes.
    juce::MemoryInputStream stream (data, size, false);
    const auto text = stream.readEntireStreamAsString();

    std::vector<AudioSystemFile::Region> regions;
    std::vector<AudioSystemFile::RegionRecord> records;
    AudioSystemFile::ParseRegions (text, regions, records);
    if (regions.size() < records.size())
        std::abort();  // every record opens a region of the table
    return 0;
}
