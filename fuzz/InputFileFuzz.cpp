// A sound file played as the instrument input (the engine bridge's test input, the function
// keys' recordings): the bytes as a file in the scratch data folder (named by their signature:
// ".wav", ".aiff", ".flac", ".ogg", else ".mp3"), opened by AudioSystemFile with the engine's
// formats and again as WAV alone, then a few blocks taken from its read-ahead ring. A file
// either has a source whose length the file can hold, or none and a reason.

#include "engine/AudioSystemFile.h"
#include "framework/AudioFileReading.h"
#include "fuzz/FuzzSupport.h"
#include "patch/AppDataFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
juce::AudioFormatManager& Formats()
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
    tonvexa::fuzz::UseScratchDataFolder();
    // The extension the bytes' signature suggests, so that each of the engine's formats (which
    // take only files of their extensions) meets the inputs that look like its own.
    const auto startsWith = [data, size] (const char* magic) { return size >= 4 && std::memcmp (data, magic, 4) == 0; };
    const char* extension = startsWith ("RIFF") || startsWith ("RF64") || startsWith ("RIFX") ? ".wav"
                            : startsWith ("FORM")                                            ? ".aiff"
                            : startsWith ("fLaC")                                            ? ".flac"
                            : startsWith ("OggS")                                            ? ".ogg"
                                                                                             : ".mp3";
    const auto file = appDataFile (std::string ("input-file") + extension);
    file.replaceWithData (data, size);
    // No region file beside it (the region text has a target of its own).
    file.withFileExtension (".sfz").deleteFile();
    juce::AudioBuffer<float> block (2, 128);
    for (auto* formats : { &Formats(), (juce::AudioFormatManager*) nullptr })
    {
        AudioSystemFile input (file.getFullPathName(), 44100.0, formats);
        if (input.HasSource() == ! input.GetOpenError().empty())
            std::abort();
        // A compressed format may hold up to 8192 frames a byte; nothing holds more.
        if (input.GetTotalLength() < 0 || input.GetTotalLength() > (int64_t) size * kMostFramesPerCompressedByte)
            std::abort();
        for (int i = 0; i < 4; ++i)
        {
            input.Read (block, 128);
            input.Advance (128);
        }
    }
    return 0;
}
