#pragma once

// Sound files that hold less than their headers claim, for the tests of the sound-file
// readers: WAV headers written by hand around a given number of data bytes, and whole files
// cut short.

#include "tests/MediaFixtures.h"
#include "tests/TestPaths.h"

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

// The WAV files whose headers misled readers that opened them without the checked opener, in
// `folder`: the harness input's seeds claiming 63,759 channels (undefined behaviour in the
// framework's channel layout) and a cue chunk of 2 GB, files of 144 and 108 bytes claiming
// 2 GiB and 17 GB of data, and a 73-byte file claiming 47,944 channels (whose reads took over
// ten seconds). Empty when the seeds cannot be found.
inline std::vector<juce::File> writeWavReproducers (const juce::File& folder)
{
    std::vector<juce::File> files;
    const auto seeds = juce::File (sourceDir()).getChildFile ("fuzz/corpus/harness_input");
    for (const char* name : { "wav-claims-2GiB.wav", "wav-8ch-claims-17GB.wav", "reproducer-wav-claims-63759-channels",
                              "reproducer-wav-cue-claims-2GB" })
    {
        const auto copy = folder.getChildFile (juce::String (name).endsWith (".wav") ? juce::String (name) : juce::String (name) + ".wav");
        if (! seeds.getChildFile (name).copyFileTo (copy))
            return {};
        files.push_back (copy);
    }
    files.push_back (writeLyingWav (folder.getChildFile ("wav-47944-channels.wav"), 47944, 8, 44100, 0x7fffffffu, 29));
    return files;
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
