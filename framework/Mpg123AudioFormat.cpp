#include "framework/Mpg123AudioFormat.h"

#include "framework/AudioFileReading.h"

#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace mpg123_audio_format_detail
{
// libmpg123's reader callbacks over a JUCE input stream (read only).
ssize_t StreamRead (void* user, void* buffer, size_t bytes)
{
    const auto wanted = (int) std::min<size_t> (bytes, 1u << 30);
    const int got = static_cast<juce::InputStream*> (user)->read (buffer, wanted);
    return got > 0 ? got : 0;
}

off_t StreamSeek (void* user, off_t offset, int whence)
{
    return (off_t) SeekAudioStream (*static_cast<juce::InputStream*> (user), offset, whence);
}

// A handle that decodes to 32-bit float at any rate the stream has, mono or stereo, and says
// nothing on stderr; null when libmpg123 cannot make one.
mpg123_handle* NewHandle()
{
    // Needed once by older library versions; harmless in newer ones.
    [[maybe_unused]] static const int initialised = mpg123_init();
    int error = MPG123_OK;
    mpg123_handle* handle = mpg123_new (nullptr, &error);
    if (handle == nullptr)
        return nullptr;
    mpg123_param (handle, MPG123_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0.0);
    mpg123_format_none (handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates (&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    if (mpg123_replace_reader_handle (handle, StreamRead, StreamSeek, nullptr) != MPG123_OK)
    {
        mpg123_delete (handle);
        return nullptr;
    }
    return handle;
}

class Mpg123Reader final : public juce::AudioFormatReader
{
public:
    Mpg123Reader (juce::InputStream* stream, mpg123_handle* decoder, long rate, int channels, juce::int64 length)
        : juce::AudioFormatReader (stream, "MP3 file"), handle (decoder)
    {
        sampleRate = (double) rate;
        numChannels = (unsigned int) channels;
        lengthInSamples = length;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // The decoder goes before the base class deletes the stream it reads.
    ~Mpg123Reader() override
    {
        mpg123_close (handle);
        mpg123_delete (handle);
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // Frames outside the stream read as silence, as JUCE's own readers do.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;
        if (startSampleInFile != position)
        {
            const off_t reached = mpg123_seek (handle, (off_t) startSampleInFile, SEEK_SET);
            position = reached;
            if (reached != (off_t) startSampleInFile)
                return Silence (destChannels, numDestChannels, startOffsetInDestBuffer, 0, numSamples);
        }

        const int channels = (int) numChannels;
        constexpr int chunkFrames = 4096;
        interleaved.resize ((size_t) chunkFrames * (size_t) channels);
        int done = 0;
        while (done < numSamples)
        {
            const int frames = std::min (chunkFrames, numSamples - done);
            size_t bytes = 0;
            const int result = mpg123_read (handle, interleaved.data(), (size_t) frames * (size_t) channels * sizeof (float),
                                            &bytes);
            const int got = (int) (bytes / (sizeof (float) * (size_t) channels));
            if (got <= 0 || (result != MPG123_OK && result != MPG123_DONE))
            {
                // A frame that does not decode, or a stream changing its rate or channels
                // midway: the rest of the request is silence, and the reader says it failed.
                position = -1;
                return Silence (destChannels, numDestChannels, startOffsetInDestBuffer, done, numSamples);
            }
            CopyInterleavedFrames (interleaved.data(), channels, got, destChannels, numDestChannels,
                                   startOffsetInDestBuffer + done);
            done += got;
            position += got;
        }
        return true;
    }

private:
    bool Silence (int* const* destChannels, int numDestChannels, int startOffset, int from, int to)
    {
        for (int c = 0; c < numDestChannels; ++c)
            if (destChannels[c] != nullptr)
                std::fill (reinterpret_cast<float*> (destChannels[c]) + startOffset + from,
                           reinterpret_cast<float*> (destChannels[c]) + startOffset + to, 0.0f);
        return false;
    }

    mpg123_handle* handle;
    juce::int64 position = 0; // the decoder's next frame; -1 when unknown
    std::vector<float> interleaved;
};
} // namespace mpg123_audio_format_detail

Mpg123AudioFormat::Mpg123AudioFormat() : juce::AudioFormat ("MP3 file", ".mp3") {}

Mpg123AudioFormat::~Mpg123AudioFormat() = default;

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails)
{
    using namespace mpg123_audio_format_detail;
    if (sourceStream == nullptr)
        return nullptr;
    mpg123_handle* handle = NewHandle();
    long rate = 0;
    int channels = 0, encoding = 0;
    off_t length = 0;
    // The scan reads every frame header once, so the length is what the stream holds.
    const bool usable = handle != nullptr && mpg123_open_handle (handle, sourceStream) == MPG123_OK
                        && mpg123_getformat (handle, &rate, &channels, &encoding) == MPG123_OK && rate > 0
                        && (channels == 1 || channels == 2) && encoding == MPG123_ENC_FLOAT_32
                        && mpg123_scan (handle) == MPG123_OK && (length = mpg123_length (handle)) > 0
                        && mpg123_seek (handle, 0, SEEK_SET) == 0;
    if (! usable)
    {
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
        if (deleteStreamIfOpeningFails)
            delete sourceStream;
        return nullptr;
    }
    return new Mpg123Reader (sourceStream, handle, rate, channels, (juce::int64) length);
}

juce::AudioFormatWriter* Mpg123AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}
