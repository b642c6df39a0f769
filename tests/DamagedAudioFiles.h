#pragma once

// Sound files that hold less than their headers claim, for the tests of the sound-file
// readers: WAV headers written by hand around a given number of data bytes, and whole files
// cut short.

#include "tests/MediaFixtures.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tonvexa::test
{
inline void appendLittleEndian (std::vector<uint8_t>& bytes, uint32_t value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes.push_back ((uint8_t) (value >> (8 * i)));
}

// A PCM WAV whose "data" chunk claims `claimedBytes` but holds `heldBytes` (a quiet ramp).
inline juce::File writeLyingWav (const juce::File& file, int channels, int bits, int rate, uint32_t claimedBytes,
                                 uint32_t heldBytes)
{
    std::vector<uint8_t> bytes { 'R', 'I', 'F', 'F' };
    appendLittleEndian (bytes, claimedBytes + 36u, 4);
    for (char c : std::string ("WAVEfmt "))
        bytes.push_back ((uint8_t) c);
    appendLittleEndian (bytes, 16, 4);
    appendLittleEndian (bytes, 1, 2);
    appendLittleEndian (bytes, (uint32_t) channels, 2);
    appendLittleEndian (bytes, (uint32_t) rate, 4);
    appendLittleEndian (bytes, (uint32_t) (rate * channels * bits / 8), 4);
    appendLittleEndian (bytes, (uint32_t) (channels * bits / 8), 2);
    appendLittleEndian (bytes, (uint32_t) bits, 2);
    for (char c : std::string ("data"))
        bytes.push_back ((uint8_t) c);
    appendLittleEndian (bytes, claimedBytes, 4);
    for (uint32_t i = 0; i < heldBytes; ++i)
        bytes.push_back ((uint8_t) (i % 2 == 0 ? i / 2 % 64 : 0));
    return writeBytesFile (file, bytes);
}

// The file cut to its first `keep` bytes.
inline juce::File cutFile (const juce::File& file, int64_t keep)
{
    juce::MemoryBlock whole;
    file.loadFileAsData (whole);
    file.replaceWithData (whole.getData(), (size_t) std::min<int64_t> (keep, (int64_t) whole.getSize()));
    return file;
}
} // namespace tonvexa::test
