// Bytes as a fingerprint list's text through the importer's line reader: the fingerprint lines
// (ReadFingerprintLines), then the groups built from them with a match for every line's
// fingerprint at a position taken from the text's length, and each text written back and
// read again.
#include "modules/sampler/FingerprintList.h"
#include "modules/sampler/SampleBankFiles.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // As the importer reads a list file: UTF-8 when valid, else one character per byte.
    const auto text = textFromBankBytes (reinterpret_cast<const char*> (data), size);
    const auto lines = ReadFingerprintLines (text);
    FingerprintMatches matches;
    int64_t position = (int64_t) size * 256;
    for (const auto& fingerprint : lines)
    {
        // Read notes and weights have two digits, so the text round trip is exact.
        if (SpectralFingerprint::FromText (fingerprint.ToText()) != fingerprint)
            __builtin_trap();
        matches[position] = fingerprint;
        position += 256;
    }
    std::vector<SampleGroup> groups;
    BuildFingerprintGroups (text, "/nowhere/Violas.caf", matches, groups);
    return 0;
}
