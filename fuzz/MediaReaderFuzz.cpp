// Bytes as an audio file: through the engine's format registry (CAF reader included, MP3
// through libmpg123) and the checked opening of sound files, from memory, every frame read;
// then as a file through MediaModule::Player::ReadAudio, which the media modules and the
// sampler use, under each of the extensions they meet. A reader never promises more frames
// than the bytes can hold.
#include "engine/CafAudioFormat.h"
#include "framework/AudioFileReading.h"
#include "fuzz/FuzzSupport.h"
#include "modules/sampler/MediaModule.h"
#include "patch/AppDataFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
// The files go to the run's scratch data folder.
juce::File scratchFolder()
{
    tonvexa::fuzz::UseScratchDataFolder();
    return appDataFile ("media-reader");
}

juce::AudioFormatManager& formats()
{
    struct Registry
    {
        juce::AudioFormatManager manager;
        Registry() { RegisterEngineAudioFormats (manager); }
    };
    static Registry registry;
    return registry.manager;
}

// Reads the whole stream in blocks, at most a few seconds' worth of frames.
void ReadAll (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> buffer (2, 4096);
    const auto frames = std::min<juce::int64> (reader.lengthInSamples, 1 << 18);
    for (juce::int64 at = 0; at < frames; at += 4096)
        reader.read (&buffer, 0, 4096, at, true, true);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto stream = std::make_unique<juce::MemoryInputStream> (data, size, true);
    if (auto opened = OpenAudioStream (formats(), std::move (stream), "media"); opened.reader != nullptr)
    {
        if (opened.reader->lengthInSamples / kMostFramesPerCompressedByte > (juce::int64) size)
            std::abort();
        ReadAll (*opened.reader);
    }

    const auto folder = scratchFolder();
    for (const char* name : { "media.caf", "media.wav", "media.mp3" })
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithData (data, size);
        if (auto reader = MediaModule::Player::ReadAudio (formats(), file.getFullPathName()))
            ReadAll (*reader);
    }
    return 0;
}
