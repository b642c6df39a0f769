#pragma once

// Audio files for the media, group-loading and fingerprint tests, made in the test's data
// folder: WAV, FLAC and CAF of exact lengths from given samples, MP3 through Debian's lame, and
// the engine's format registry (with the CAF reader).

#include "engine/CafAudioFormat.h"
#include "tests/SampleBankFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace tonvexa::test
{
using Channels = std::vector<std::vector<float>>;

// The registry the engine builds.
struct EngineFormats
{
    juce::AudioFormatManager manager;
    EngineFormats() { RegisterEngineAudioFormats (manager); }
};

inline std::vector<float> sineSamples (int64_t frames, double hz, double rate, float amplitude = 0.5f)
{
    std::vector<float> out ((size_t) frames);
    for (int64_t i = 0; i < frames; ++i)
        out[(size_t) i] = amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * hz * (double) i / rate);
    return out;
}

// A WAV (32-bit float) or FLAC (24-bit) file of the given channels.
inline juce::File writeJuceAudio (juce::AudioFormat& format, const juce::File& file, const Channels& channels,
                                  double rate, int bits)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) channels.size(), bits, {}, 0));
    if (writer == nullptr)
        return file;
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back (c.data());
    writer->writeFromFloatArrays (pointers.data(), (int) pointers.size(), (int) channels[0].size());
    return file;
}

inline juce::File writeWav (const juce::File& file, const Channels& channels, double rate)
{
    juce::WavAudioFormat wav;
    return writeJuceAudio (wav, file, channels, rate, 32);
}

inline juce::File writeFlac (const juce::File& file, const Channels& channels, double rate)
{
    juce::FlacAudioFormat flac;
    return writeJuceAudio (flac, file, channels, rate, 24);
}

// A CAF file (32-bit float) written by libsndfile.
inline juce::File writeCaf (const juce::File& file, const Channels& channels, double rate)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = (int) channels.size();
    info.format = SF_FORMAT_CAF | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    if (out == nullptr)
        return file;
    const size_t frames = channels[0].size();
    std::vector<float> interleaved (frames * channels.size());
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    sf_writef_float (out, interleaved.data(), (sf_count_t) frames);
    sf_close (out);
    return file;
}

// An MP3 made by lame from a 16-bit WAV of the channels; false when lame failed.
inline bool writeMp3 (const juce::File& file, const Channels& channels, double rate)
{
    const auto wav = file.withFileExtension (".source.wav");
    juce::WavAudioFormat format;
    writeJuceAudio (format, wav, channels, rate, 16);
    file.deleteFile();
    const auto command = "lame --quiet -b 128 \"" + wav.getFullPathName() + "\" \"" + file.getFullPathName() + "\"";
    const bool made = std::system (command.toRawUTF8()) == 0 && file.existsAsFile();
    wav.deleteFile();
    return made;
}

// A WAV format that counts the readers it makes (to see how often a file is opened).
struct CountingWavFormat : juce::WavAudioFormat
{
    std::atomic<int>* readers;
    explicit CountingWavFormat (std::atomic<int>& counter) : readers (&counter) {}
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteOnFailure) override
    {
        auto* reader = juce::WavAudioFormat::createReaderFor (stream, deleteOnFailure);
        if (reader != nullptr)
            ++*readers;
        return reader;
    }
};
} // namespace tonvexa::test
