// Bytes as a bank file through LoadSampleBank, four times: as a ".flac" note series (through
// the audio-format registry, as the sampler reads it), as a ".specarchive" spectral archive, and
// as the bank texts ".sfz" and ".opensampler" (the file read and turned into text, byte-order
// marks and all, then parsed). The files live in a temporary folder of this process.
#include "framework/AudioFileReading.h"
#include "modules/sampler/SampleBank.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

namespace
{
// A folder of this process, removed when the process ends.
const juce::File& scratchFolder()
{
    struct Scratch
    {
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tonvexa-fuzz-bank-file-" + juce::String ((int) getpid()));
        Scratch() { folder.createDirectory(); }
        ~Scratch() { folder.deleteRecursively(); }
    };
    static Scratch scratch;
    return scratch.folder;
}

juce::AudioFormatManager& formats()
{
    struct Registry
    {
        juce::AudioFormatManager manager;
        Registry() { RegisterAudioFileFormats (manager); }
    };
    static Registry registry;
    return registry.manager;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    for (const char* name : { "bank.flac", "bank.specarchive", "bank.sfz", "bank.opensampler" })
    {
        const auto file = scratchFolder().getChildFile (name);
        file.deleteFile();
        if (size > 0)
            file.appendData (data, size);
        else
            file.create();
        std::vector<SampleGroup> groups;
        std::vector<std::string> errors;
        LoadSampleBank (file, groups, errors, &formats());
    }
    return 0;
}
