// The sound-file opening helper: header lengths checked against what each format's file holds
// (whole, cut short and lying files of every registered format, from memory and from a file),
// and MP3 decoded through libmpg123.
#include "framework/AudioFileReading.h"
#include "tests/DamagedAudioFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace audio_file_reading_tests
{
using namespace tonvexa::test;

struct Formats
{
    juce::AudioFormatManager manager;
    Formats() { RegisterAudioFileFormats (manager); }
};

juce::File writeWith (juce::AudioFormat& format, const juce::File& file, const Channels& channels, double rate)
{
    return writeJuceAudio (format, file, channels, rate, 16);
}

juce::File writeOgg (const juce::File& file, const Channels& channels, double rate)
{
    juce::OggVorbisAudioFormat ogg;
    return writeWith (ogg, file, channels, rate);
}

juce::File writeAiff (const juce::File& file, const Channels& channels, double rate)
{
    juce::AiffAudioFormat aiff;
    return writeWith (aiff, file, channels, rate);
}

int64_t fileSize (const juce::File& file)
{
    return file.getSize();
}

// Little-endian bytes of a value, n of them.
std::string le (uint32_t v, int n)
{
    std::string b;
    for (int k = 0; k < n; ++k)
        b += (char) (v >> (8 * k));
    return b;
}

// An 8-bit PCM format chunk at 44.1 kHz.
std::string wavFormatChunk (int channels)
{
    return "fmt " + le (16, 4) + le (1, 2) + le ((uint32_t) channels, 2) + le (44100, 4) + le (44100u * (uint32_t) channels, 4)
           + le ((uint32_t) channels, 2) + le (8, 2);
}

// A data chunk of silent 8-bit samples.
std::string wavDataChunk (uint32_t bytes)
{
    return "data" + le (bytes, 4) + std::string (bytes, '\x80');
}

std::string wavWithChunks (const std::string& chunks)
{
    const auto body = "WAVE" + chunks;
    return "RIFF" + le ((uint32_t) body.size(), 4) + body;
}

constexpr int64_t kNoReader = -1;
constexpr int64_t kDamaged = -2;

struct Case
{
    const char* name;
    const char* fileName;
    std::function<bool (const juce::File&)> make; // false: the file could not be made here
    int64_t leastFrames;                         // or kNoReader, kDamaged
    int64_t mostFrames;
};

TEST (AudioFileReading, ClaimedLengthsAreCheckedAgainstWhatTheFileHolds)
{
    const auto tone = sineSamples (20000, 440.0, 44100.0);
    // Long enough that half of the compressed file holds more than the codec's headers.
    const auto longTone = sineSamples (200000, 440.0, 44100.0);
    const std::vector<Case> cases {
        { "whole 16-bit WAV", "whole.wav", [] (auto& f) { writeLyingWav (f, 1, 16, 48000, 9600, 9600); return true; },
          4800, 4800 },
        { "float stereo WAV", "float.wav", [&] (auto& f) { writeWav (f, { tone, tone }, 44100.0); return true; }, 20000, 20000 },
        { "WAV one byte short", "short.wav", [] (auto& f) { writeLyingWav (f, 1, 16, 48000, 9600, 9599); return true; },
          kDamaged, 0 },
        { "WAV claiming 10 s, holding 2000 bytes", "ten.wav",
          [] (auto& f) { writeLyingWav (f, 1, 16, 48000, 960000, 2000); return true; }, kDamaged, 0 },
        { "192 kB WAV claiming 0x7ffffff0 bytes", "loop.wav",
          [] (auto& f) { writeLyingWav (f, 2, 16, 48000, 0x7ffffff0u, 192000); return true; }, kDamaged, 0 },
        { "144-byte WAV claiming 0x7fffffff bytes", "tiny.wav",
          [] (auto& f) { writeLyingWav (f, 1, 16, 44100, 0x7fffffffu, 100); return true; }, kDamaged, 0 },
        { "8-channel 108-byte WAV claiming 0xffffffff bytes", "eight.wav",
          [] (auto& f) { writeLyingWav (f, 8, 8, 44100, 0xffffffffu, 64); return true; }, kDamaged, 0 },
        // Past 128 channels the framework's layout runs out of channel kinds.
        { "WAV of 128 channels", "wide.wav", [] (auto& f) { writeLyingWav (f, 128, 8, 44100, 1280, 1280); return true; }, 10, 10 },
        { "WAV claiming 129 channels", "wider.wav",
          [] (auto& f) { writeLyingWav (f, 129, 8, 44100, 1290, 1290); return true; }, kDamaged, 0 },
        { "WAV claiming 65535 channels", "widest.wav",
          [] (auto& f) { writeLyingWav (f, 65535, 8, 44100, 65535, 65535); return true; }, kDamaged, 0 },
        { "WAV whose second format chunk claims 200 channels", "twice.wav",
          [] (auto& f) { writeTextFile (f, wavWithChunks (wavFormatChunk (1) + wavFormatChunk (200) + wavDataChunk (200))); return true; },
          kDamaged, 0 },
        // Chunks the reader takes into memory: a claim past the file's end, and cue points one by
        // one for as many as the chunk claims.
        { "WAV with a cue point", "cue.wav",
          [] (auto& f) {
              const auto cue = "cue " + le (28, 4) + le (1, 4) + le (1, 4) + le (0, 4) + "data" + le (0, 4) + le (0, 4) + le (0, 4);
              writeTextFile (f, wavWithChunks (wavFormatChunk (1) + cue + wavDataChunk (200)));
              return true;
          }, 200, 200 },
        { "WAV whose cue chunk claims 0x10000000 points in 28 bytes", "cues.wav",
          [] (auto& f) {
              const auto cue = "cue " + le (28, 4) + le (0x10000000, 4) + std::string (24, '\0');
              writeTextFile (f, wavWithChunks (wavFormatChunk (1) + cue + wavDataChunk (200)));
              return true;
          }, kDamaged, 0 },
        { "WAV whose list chunk claims 2 GB", "list.wav",
          [] (auto& f) {
              writeTextFile (f, wavWithChunks (wavFormatChunk (1) + wavDataChunk (200) + "LIST" + le (0x80000000u, 4) + "INFO"));
              return true;
          }, kDamaged, 0 },
        { "AIFF", "tone.aiff", [&] (auto& f) { writeAiff (f, { tone }, 44100.0); return true; }, 20000, 20000 },
        { "AIFF cut in half", "cut.aiff",
          [&] (auto& f) { cutFile (writeAiff (f, { tone }, 44100.0), 20000); return true; }, kDamaged, 0 },
        { "FLAC", "tone.flac", [&] (auto& f) { writeFlac (f, { tone }, 44100.0); return true; }, 20000, 20000 },
        { "FLAC cut to a third", "cut.flac",
          [&] (auto& f) { writeFlac (f, { tone }, 44100.0); cutFile (f, fileSize (f) / 3); return true; }, kDamaged, 0 },
        // Ogg's length is the last page's position, read from the end of what the file holds
        // (nothing, for a stream cut before its last page).
        { "Ogg Vorbis", "tone.ogg", [&] (auto& f) { writeOgg (f, { tone }, 44100.0); return true; }, 20000, 20000 },
        { "Ogg Vorbis cut in half", "cut.ogg",
          [&] (auto& f) { writeOgg (f, { longTone }, 44100.0); cutFile (f, fileSize (f) / 2); return true; }, 0, 199999 },
        // MP3's length is counted from the frames the file holds.
        { "MP3", "tone.mp3", [&] (auto& f) { return writeMp3 (f, { tone }, 44100.0); }, 20000, 20000 },
        { "MP3 cut in half", "cut.mp3",
          [&] (auto& f) {
              if (! writeMp3 (f, { longTone }, 44100.0))
                  return false;
              cutFile (f, fileSize (f) / 2);
              return true;
          }, 1, 199999 },
        { "text", "text.wav", [] (auto& f) { writeTextFile (f, std::string (2000, 'x')); return true; }, kNoReader, 0 },
    };

    Formats formats;
    const auto folder = freshFolder ("lengths");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.fileName);
        if (! c.make (file))
        {
            ADD_FAILURE() << "could not make the file (is lame installed?)";
            continue;
        }
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        // The same answer from memory and from the file.
        std::vector<OpenedAudioFile> answers;
        answers.push_back (OpenAudioStream (formats.manager, std::make_unique<juce::MemoryInputStream> (bytes, false),
                                            file.getFileName()));
        answers.push_back (OpenAudioFile (formats.manager, file));
        for (auto& opened : answers)
        {
            SCOPED_TRACE (&opened == &answers.front() ? "from memory" : "from the file");
            if (c.leastFrames == kDamaged)
            {
                EXPECT_EQ (opened.error, "File is damaged: " + file.getFileName().toStdString());
                EXPECT_EQ (opened.reader, nullptr);
                continue;
            }
            EXPECT_EQ (opened.error, "");
            if (c.leastFrames == kNoReader)
            {
                EXPECT_EQ (opened.reader, nullptr);
                continue;
            }
            ASSERT_NE (opened.reader, nullptr);
            EXPECT_GE (opened.reader->lengthInSamples, c.leastFrames);
            EXPECT_LE (opened.reader->lengthInSamples, c.mostFrames);
            // The last frames the reader promises are there to read.
            juce::AudioBuffer<float> end ((int) opened.reader->numChannels, 64);
            EXPECT_TRUE (opened.reader->read (&end, 0, 64, opened.reader->lengthInSamples - 64, true, true));
        }
    }
}

TEST (AudioFileReading, Mp3DecodesThroughLibmpg123WithSeeking)
{
    const auto tone = sineSamples (44100, 441.0, 44100.0, 0.5f);
    const auto file = freshFolder ("mp3").getChildFile ("tone.mp3");
    ASSERT_TRUE (writeMp3 (file, { tone, tone }, 44100.0)) << "Debian's lame is needed";

    Formats formats;
    auto opened = OpenAudioFile (formats.manager, file);
    ASSERT_NE (opened.reader, nullptr);
    auto& reader = *opened.reader;
    EXPECT_EQ (reader.getFormatName(), "MP3 file");
    EXPECT_EQ (reader.numChannels, 2u);
    EXPECT_EQ (reader.sampleRate, 44100.0);
    // The encoder's delay and padding are taken off: the length is the tone's.
    EXPECT_EQ (reader.lengthInSamples, 44100);

    juce::AudioBuffer<float> whole (2, 44100);
    ASSERT_TRUE (reader.read (&whole, 0, 44100, 0, true, true));
    EXPECT_NEAR (whole.getMagnitude (0, 1000, 42000), 0.5f, 0.05f);
    // In step with the tone (the delay is gone): the decoded sine matches the source.
    double error = 0.0;
    for (int i = 1000; i < 43000; ++i)
        error = std::max (error, (double) std::abs (whole.getSample (0, i) - tone[(size_t) i]));
    EXPECT_LT (error, 0.05);

    // A read after a seek gives what the whole read gave there.
    juce::AudioBuffer<float> part (2, 1000);
    ASSERT_TRUE (reader.read (&part, 0, 1000, 30000, true, true));
    for (int i = 0; i < 1000; i += 97)
        EXPECT_NEAR (part.getSample (1, i), whole.getSample (1, 30000 + i), 1e-4f) << i;
}
} // namespace audio_file_reading_tests
