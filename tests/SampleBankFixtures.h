#pragma once

// Files for the sample-bank tests, all made in the test's data folder: texts, pipes, sparse
// oversized files, FLAC recordings of exact lengths, and a cap on the size of written files
// that makes a write fail part-way, as a full disk would.

#include "modules/sampler/SampleBank.h"
#include "tests/TestSupport.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tonvexa::test
{
// A new empty folder in the data folder.
inline juce::File freshFolder (const juce::String& name)
{
    auto folder = dataFolder().getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

inline juce::File writeTextFile (const juce::File& file, const std::string& text)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData (text.data(), text.size());
    return file;
}

inline juce::File writeBytesFile (const juce::File& file, const std::vector<uint8_t>& bytes)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    if (! bytes.empty())
        file.appendData (bytes.data(), bytes.size());
    else
        file.create();
    return file;
}

// A named pipe nobody writes to: opening it for reading the usual way would wait forever.
inline juce::File makeFifo (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    ::mkfifo (file.getFullPathName().toRawUTF8(), 0600);
    return file;
}

// A sparse file of `size` bytes: large on paper, nothing on disk.
inline juce::File makeSparseFile (const juce::File& file, int64_t size)
{
    file.getParentDirectory().createDirectory();
    file.create();
    [[maybe_unused]] const int result = ::truncate (file.getFullPathName().toRawUTF8(), size);
    return file;
}

// A 16-bit FLAC file of `frames` frames: a quiet sine on every channel.
inline juce::File writeFlacFile (const juce::File& file, int64_t frames, double rate, int channels = 1)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), rate, (unsigned) channels, 16, {}, 0));
    if (writer == nullptr)
        return file;
    stream.release();
    juce::AudioBuffer<float> block (channels, 4096);
    for (int64_t done = 0; done < frames;)
    {
        const int n = (int) std::min<int64_t> (4096, frames - done);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                block.setSample (c, i, 0.25f * (float) std::sin (0.05 * (double) (done + i)));
        writer->writeFromAudioSampleBuffer (block, 0, n);
        done += n;
    }
    return file;
}

// A FLAC file of nothing but its stream header, which claims `totalFrames` frames (0: unknown).
inline juce::File writeFlacHeaderOnly (const juce::File& file, uint32_t rate, uint64_t totalFrames)
{
    std::vector<uint8_t> bytes = { 'f', 'L', 'a', 'C', 0x80, 0, 0, 34 };
    const uint8_t sizes[] = { 0x10, 0x00, 0x10, 0x00, 0, 0, 0, 0, 0, 0 }; // block sizes 4096, frame sizes unknown
    bytes.insert (bytes.end(), std::begin (sizes), std::end (sizes));
    // 20 bits rate, 3 bits channels - 1 (mono), 5 bits bits per sample - 1 (16), 36 bits frames.
    const uint64_t packed = (uint64_t) rate << 44 | (uint64_t) 0 << 41 | (uint64_t) 15 << 36 | (totalFrames & 0xFFFFFFFFFull);
    for (int k = 7; k >= 0; --k)
        bytes.push_back ((uint8_t) (packed >> (8 * k)));
    bytes.resize (bytes.size() + 16, 0); // the audio's checksum, unknown
    file.deleteFile();
    file.appendData (bytes.data(), bytes.size());
    return file;
}

// While alive, files this process writes cannot grow beyond `bytes` (writes past it fail
// instead of raising SIGXFSZ).
struct FileSizeLimit
{
    explicit FileSizeLimit (rlim_t bytes)
    {
        previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        ::getrlimit (RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        ::setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);
    }
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

    rlimit previous {};
    void (*previousHandler) (int) = nullptr;
};

// A blank region with the fields the bank texts carry.
inline SampleRegion bankRegion (const juce::String& sample, int key, int lovel, int hivel, int offset = 0, int end = 0,
                                float rate = 0.0f)
{
    SampleRegion r;
    r.sample = sample;
    r.pitch_keycenter = key;
    r.lovel = lovel;
    r.hivel = hivel;
    r.offset = offset;
    r.end = end;
    r.sampleRate = rate;
    return r;
}

// The text with every line feed preceded by a carriage return, as the bank writers store it.
inline std::string withCrLf (const std::string& text)
{
    std::string out;
    for (const char c : text)
    {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The file's bytes as a string.
inline std::string fileBytes (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}
} // namespace tonvexa::test
