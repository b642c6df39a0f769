// Bytes as the harness's input file through ReadHarnessInput, as the harness reads it: any
// bytes must read or fail with a text, never ask for more memory than the file can hold
// (a read input has no more frames per channel than the file has bytes). The file lives in a
// temporary folder of this process.
#include "tools/harness/HarnessInput.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
const juce::File& scratchFolder()
{
    struct Scratch
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tonvexa-fuzz-harness-input-" + juce::String ((int) getpid()));
        Scratch() { folder.createDirectory(); }
        ~Scratch() { folder.deleteRecursively(); }
    };
    static Scratch scratch;
    return scratch.folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto file = scratchFolder().getChildFile ("input.wav");
    file.deleteFile();
    if (size > 0)
        file.appendData (data, size);
    else
        file.create();
    std::vector<std::vector<float>> channels;
    double rate = 0.0;
    const std::string error = tonvexa::harness::ReadHarnessInput (file, channels, rate);
    if (error.empty() && (channels.empty() || channels.size() > 8 || channels.front().size() > size))
        std::abort();
    return 0;
}
