/*
 * Decodes CAF audio from a JUCE stream with libsndfile. Opening wraps the stream in callbacks that
 * get it back as their user pointer, checks the header, and passes stream and handle to a reader.
 * Each read clips the request to the file, seeks, decodes interleaved floats in chunks and spreads
 * them over the destination channels. The handle keeps using the stream, so it must be closed
 * first. Reads on one reader share its position and scratch buffer and must not overlap.
 */
#include "engine/CafAudioFormat.h"

#include "framework/AudioFileReading.h"

#include <sndfile.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace caf_audio_format_detail
{
// libsndfile's virtual I/O over a JUCE input stream (read only).
sf_count_t StreamLength (void* user)
{
    return (sf_count_t) static_cast<juce::InputStream*> (user)->getTotalLength();
}

sf_count_t StreamSeek (sf_count_t offset, int whence, void* user)
{
    return (sf_count_t) SeekAudioStream (*static_cast<juce::InputStream*> (user), offset, whence);
}

sf_count_t StreamRead (void* ptr, sf_count_t count, void* user)
{
    if (count <= 0)
        return 0;
    // InputStream::read counts in int, so a larger request is cut to the int maximum and
    // libsndfile gets a short count.
    const auto wanted = (int) std::min<sf_count_t> (count, 0x7fffffff);
    const int got = static_cast<juce::InputStream*> (user)->read (ptr, wanted);
    return got > 0 ? got : 0;
}

sf_count_t StreamWrite (const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t StreamTell (void* user)
{
    return (sf_count_t) static_cast<juce::InputStream*> (user)->getPosition();
}

SF_VIRTUAL_IO streamIo { StreamLength, StreamSeek, StreamRead, StreamWrite, StreamTell };

class CafReader final : public juce::AudioFormatReader
{
public:
    CafReader (juce::InputStream* stream, SNDFILE* file, const SF_INFO& info)
        : juce::AudioFormatReader (stream, "CAF"), handle (file)
    {
        sampleRate = info.samplerate;
        numChannels = (unsigned int) info.channels;
        lengthInSamples = info.frames;
        bitsPerSample = 32;
        // With this flag JUCE treats the int destination buffers as holding floats, which is what
        // readSamples writes there.
        usesFloatingPointData = true;
    }

    // Runs before the base destructor deletes the stream, which the open handle still refers to.
    ~CafReader() override { sf_close (handle); }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Frames outside the file read as silence, as JUCE's own readers do.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        // The call above has cut numSamples to what the file still holds: 1000 frames asked at
        // 9500 of 10000 leave 500. A start at or past the end leaves none, which counts as
        // success.
        if (numSamples <= 0)
            return true;
        if (sf_seek (handle, startSampleInFile, SEEK_SET) < 0)
            return false;

        const int channels = (int) numChannels;
        constexpr int chunkFrames = 4096;
        interleaved.resize ((size_t) chunkFrames * (size_t) channels);
        int done = 0;
        // 10000 frames take passes of 4096, 4096 and 1808; a shorter decode only advances done by
        // what arrived.
        while (done < numSamples)
        {
            const int frames = std::min (chunkFrames, numSamples - done);
            const auto got = (int) sf_readf_float (handle, interleaved.data(), frames);
            if (got <= 0)
                return false;
            CopyInterleavedFrames (interleaved.data(), channels, got, destChannels, numDestChannels,
                                   startOffsetInDestBuffer + done);
            done += got;
        }
        return true;
    }

private:
    SNDFILE* handle;
    std::vector<float> interleaved;
};
} // namespace caf_audio_format_detail

CafAudioFormat::CafAudioFormat() : juce::AudioFormat ("CAF file", ".caf") {}

CafAudioFormat::~CafAudioFormat() = default;

juce::AudioFormatReader* CafAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                          bool deleteStreamIfOpeningFails)
{
    using namespace caf_audio_format_detail;
    if (sourceStream == nullptr)
        return nullptr;
    SF_INFO info {};
    SNDFILE* file = sf_open_virtual (&streamIo, SFM_READ, &info, sourceStream);
    const bool usable = file != nullptr && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_CAF && info.channels > 0
                        && info.channels <= kMaxChannels && info.samplerate > 0 && info.frames >= 0;
    if (! usable)
    {
        // Close before the delete below, as the handle works on the stream. Without the flag a
        // refused stream stays with the caller.
        if (file != nullptr)
            sf_close (file);
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    return new CafReader (sourceStream, file, info);
}

juce::AudioFormatWriter* CafAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                          const juce::StringPairArray&, int)
{
    return nullptr;
}

void RegisterEngineAudioFormats (juce::AudioFormatManager& formats)
{
    RegisterAudioFileFormats (formats);
    // The manager takes ownership of the format; false keeps it from becoming the default.
    formats.registerFormat (new CafAudioFormat(), false);
}
