#include "framework/AudioFileReading.h"

#include "framework/Mpg123AudioFormat.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace audio_file_reading_detail
{
// The smallest headers before the sample data: RIFF, "fmt " and "data" chunk headers (WAV);
// FORM, COMM and SSND (AIFF). The claimed frames must fit in the bytes after them.
constexpr juce::int64 kSmallestWavHeader = 12 + 8 + 16 + 8;
constexpr juce::int64 kSmallestAiffHeader = 12 + 8 + 18 + 8 + 8;

// libFLAC's stream callbacks over a JUCE input stream, for the seek that checks a FLAC file
// holds the frame its header claims last. The decoded audio is not kept.
FLAC__StreamDecoderReadStatus FlacRead (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* user)
{
    const auto wanted = (int) std::min<size_t> (*bytes, 1u << 30);
    const int got = wanted > 0 ? static_cast<juce::InputStream*> (user)->read (buffer, wanted) : 0;
    *bytes = got > 0 ? (size_t) got : 0;
    return got > 0 ? FLAC__STREAM_DECODER_READ_STATUS_CONTINUE : FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

FLAC__StreamDecoderSeekStatus FlacSeek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* user)
{
    auto* stream = static_cast<juce::InputStream*> (user);
    return offset <= (FLAC__uint64) stream->getTotalLength() && stream->setPosition ((juce::int64) offset)
               ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
               : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus FlacTell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user)
{
    *offset = (FLAC__uint64) static_cast<juce::InputStream*> (user)->getPosition();
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus FlacLength (const FLAC__StreamDecoder*, FLAC__uint64* length, void* user)
{
    *length = (FLAC__uint64) static_cast<juce::InputStream*> (user)->getTotalLength();
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool FlacEof (const FLAC__StreamDecoder*, void* user)
{
    return static_cast<juce::InputStream*> (user)->isExhausted();
}

FLAC__StreamDecoderWriteStatus FlacWrite (const FLAC__StreamDecoder*, const FLAC__Frame*, const FLAC__int32* const[], void*)
{
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

// True when a seek to the claimed last frame finds it: libFLAC searches by byte position,
// decoding only the frames it lands on. The stream's position is kept.
bool FlacHoldsFrame (juce::InputStream& stream, juce::int64 frame)
{
    const auto start = stream.getPosition();
    FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
        return false;
    bool found = false;
    if (FLAC__stream_decoder_init_stream (decoder, FlacRead, FlacSeek, FlacTell, FlacLength, FlacEof, FlacWrite, nullptr,
                                          FlacError, &stream)
        == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    {
        stream.setPosition (0);
        found = FLAC__stream_decoder_process_until_end_of_metadata (decoder)
                && FLAC__stream_decoder_seek_absolute (decoder, (FLAC__uint64) frame);
        FLAC__stream_decoder_finish (decoder);
    }
    FLAC__stream_decoder_delete (decoder);
    stream.setPosition (start);
    return found;
}

// Whether the reader's claimed length fits what `bytes` of file can hold for its format.
bool HoldsClaimedLength (juce::AudioFormat& format, juce::AudioFormatReader& reader, juce::int64 bytes)
{
    const juce::int64 frames = reader.lengthInSamples;
    if (frames < 0)
        return false;
    if (frames == 0)
        return true;
    if (reader.numChannels == 0)
        return false;
    const bool wav = dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr;
    if (wav || dynamic_cast<juce::AiffAudioFormat*> (&format) != nullptr)
    {
        const auto frameBytes = (juce::int64) reader.numChannels * std::max (1, ((int) reader.bitsPerSample + 7) / 8);
        const auto dataBytes = bytes - (wav ? kSmallestWavHeader : kSmallestAiffHeader);
        return dataBytes > 0 && frames <= dataBytes / frameBytes;
    }
    if (frames / kMostFramesPerCompressedByte > bytes)
        return false;
    if (dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr && reader.input != nullptr)
        return FlacHoldsFrame (*reader.input, frames - 1);
    return true;
}

// The most channels a WAV file may claim: the framework names each channel of a larger file by
// a kind past the last one it has (its layout runs out), which is undefined behaviour.
constexpr int kMostWavChannels = 128;

// Whether a WAV file's chunks (RIFF, RIFX or RF64) are ones the framework's reader can take
// without asking for more than the file holds. The reader walks every chunk: it takes each
// "fmt " it meets (more than kMostWavChannels channels is damaged), reads other chunks into
// memory of their claimed size, and reads a "cue " chunk's points one by one for as many as the
// chunk claims, past the chunk's end (a claim of 0xa8a8a8a8 points asked for gigabytes). So a
// chunk other than "data" must end within the file, and a "cue " chunk must hold the points it
// claims (4 bytes of count and 24 per point). The sample data's own length is checked after the
// reader is made. True when the stream holds no WAV header. The position is kept.
bool WavChunksFitTheFile (juce::InputStream& stream)
{
    const auto start = stream.getPosition();
    bool sound = true;
    char riff[12] = {};
    if (stream.read (riff, 12) == 12 && std::memcmp (riff + 8, "WAVE", 4) == 0
        && (std::memcmp (riff, "RIFF", 4) == 0 || std::memcmp (riff, "RF64", 4) == 0 || std::memcmp (riff, "RIFX", 4) == 0))
    {
        const bool bigEndian = std::memcmp (riff, "RIFX", 4) == 0;
        const auto readInt = [bigEndian] (const uint8_t* b) {
            return bigEndian ? juce::ByteOrder::bigEndianInt (b) : juce::ByteOrder::littleEndianInt (b);
        };
        const auto end = stream.getTotalLength();
        for (auto at = start + 12; sound && at + 8 <= end;)
        {
            uint8_t header[12] = {};
            if (! stream.setPosition (at) || stream.read (header, 12) < 8)
                break;
            const uint32_t size = readInt (header + 4);
            const auto chunkEnd = at + 8 + (juce::int64) size;
            if (std::memcmp (header, "fmt ", 4) == 0 && size >= 4 && at + 12 <= end)
                sound = (bigEndian ? (header[10] << 8) | header[11] : header[10] | (header[11] << 8)) <= kMostWavChannels;
            else if (std::memcmp (header, "data", 4) != 0 && chunkEnd > end)
                sound = false;
            else if (std::memcmp (header, "cue ", 4) == 0)
                sound = size >= 4 && at + 12 <= end && (juce::int64) readInt (header + 8) * 24 <= (juce::int64) size - 4;
            at = chunkEnd + (size & 1);
        }
    }
    stream.setPosition (start);
    return sound;
}

// As the format list itself does: each format in turn (only those claiming the file's
// extension, when a file is given), from the same position. The first that accepts the header
// decides; a damaged file is not offered to the next one.
OpenedAudioFile Open (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream, const juce::String& name,
                      const juce::File* file)
{
    OpenedAudioFile opened;
    if (stream == nullptr)
        return opened;
    const auto bytes = stream->getTotalLength();
    const auto start = stream->getPosition();
    if (bytes <= start)
        return opened;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (file != nullptr && ! format->canHandleFile (*file))
            continue;
        if (dynamic_cast<juce::WavAudioFormat*> (format) != nullptr && ! WavChunksFitTheFile (*stream))
        {
            opened.error = DamagedAudioFileMessage (name);
            return opened;
        }
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.get(), false));
        if (reader == nullptr)
        {
            stream->setPosition (start);
            continue;
        }
        stream.release(); // the reader owns it now
        if (! HoldsClaimedLength (*format, *reader, bytes - start))
            opened.error = DamagedAudioFileMessage (name);
        else
            opened.reader = std::move (reader);
        return opened;
    }
    return opened;
}
} // namespace audio_file_reading_detail

std::string DamagedAudioFileMessage (const juce::String& name)
{
    return "File is damaged: " + name.toStdString();
}

OpenedAudioFile OpenAudioStream (juce::AudioFormatManager& formats, std::unique_ptr<juce::InputStream> stream,
                                 const juce::String& name)
{
    return audio_file_reading_detail::Open (formats, std::move (stream), name, nullptr);
}

OpenedAudioFile OpenAudioFile (juce::AudioFormatManager& formats, const juce::File& file)
{
    // One stat: a regular file (links followed), not a device or pipe.
    struct stat info {};
    const auto path = file.getFullPathName();
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || ! S_ISREG (info.st_mode))
        return {};
    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return {};
    return audio_file_reading_detail::Open (formats, std::move (stream), file.getFileName(), &file);
}

juce::int64 SeekAudioStream (juce::InputStream& stream, juce::int64 offset, int whence)
{
    juce::int64 target = offset;
    if (whence == SEEK_CUR)
        target += stream.getPosition();
    else if (whence == SEEK_END)
        target += stream.getTotalLength();
    if (target < 0)
        return -1;
    stream.setPosition (target);
    return stream.getPosition();
}

void CopyInterleavedFrames (const float* interleaved, int channels, int frames, int* const* destinations,
                            int destinationCount, int offset)
{
    for (int c = 0; c < destinationCount; ++c)
    {
        if (destinations[c] == nullptr)
            continue;
        auto* out = reinterpret_cast<float*> (destinations[c]) + offset;
        if (c >= channels)
        {
            std::fill (out, out + frames, 0.0f);
            continue;
        }
        for (int i = 0; i < frames; ++i)
            out[i] = interleaved[(size_t) i * (size_t) channels + (size_t) c];
    }
}

void RegisterAudioFileFormats (juce::AudioFormatManager& formats)
{
    // WAV first: it is the default format of the list, and the one new recordings are.
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formats.registerFormat (new Mpg123AudioFormat(), false);
}
