// Bytes as an impulse-response file through ReadImpulseResponseFile, twice: as a ".wav" and as
// a ".wav.bookmark" (which may hold a zstd frame), with the reverb's 30 s limit. Any bytes must
// read or fail with a text, never crash or ask for more memory than a 30 s, 8-channel,
// 384 kHz response; a read response has the size the reader promised. The files live in a
// temporary folder of this process.
#include "modules/audio/convolution/ImpulseResponseFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace
{
const juce::File& scratchFolder()
{
    struct Scratch
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tonvexa-fuzz-ir-file-" + juce::String ((int) getpid()));
        Scratch() { folder.createDirectory(); }
        ~Scratch() { folder.deleteRecursively(); }
    };
    static Scratch scratch;
    return scratch.folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    for (const char* name : { "ir.wav", "ir.wav.bookmark" })
    {
        const auto file = scratchFolder().getChildFile (name);
        file.deleteFile();
        if (size > 0)
            file.appendData (data, size);
        juce::AudioBuffer<float> ir (1, 1);
        int rate = 0;
        const std::string error =
            ReadImpulseResponseFile (ImpulseResponseFormats(), file.getFullPathName().toStdString(), ir, 30.0, rate);
        if (error.empty()
            && (ir.getNumChannels() < 1 || ir.getNumChannels() > kMaximumImpulseResponseChannels || rate < 8000
                || (double) ir.getNumSamples() > 30.0 * kMaximumImpulseResponseRate + 1.0))
            std::abort();
    }
    return 0;
}
