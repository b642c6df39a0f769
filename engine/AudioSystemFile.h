#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <vector>

// An audio file played in a loop instead of the instrument input, with the regions of its
// optional ".sfz" sidecar (take1.sfz beside take1.wav) telling which note sounds where.
class AudioSystemFile
{
public:
    struct Region
    {
        int start = 0;
        int end = 0;
        int note = 0;
    };

    struct RegionRecord
    {
        juce::String sample;
        int pitchKeycenter = 0;
        int offset = 0;
        int end = 0;
        int lokey = 0;
        int hikey = 0;
        int loopStart = 0;
        int loopEnd = 0;
    };

    // [message] Opens the file in any format of `formats` (the engine's: WAV, AIFF, FLAC, Ogg,
    // MP3), or as WAV without them, as a looping source prepared for 256-sample blocks at
    // `sampleRate`, and reads its region file. A missing or unreadable file plays silence.
    AudioSystemFile (const juce::String& path, double sampleRate, juce::AudioFormatManager* formats = nullptr);
    ~AudioSystemFile();

    AudioSystemFile (const AudioSystemFile&) = delete;
    AudioSystemFile& operator= (const AudioSystemFile&) = delete;

    bool HasSource() const noexcept { return source != nullptr; }
    // [audio] Fills `numSamples` samples of `block` from sample 0, looping at the end.
    void Read (juce::AudioBuffer<float>& block, int numSamples) noexcept;
    // [audio] Advances the played position.
    int64_t Advance (int numSamples) noexcept { return position += numSamples; }
    int64_t GetPosition() const noexcept { return position; }
    // The file's length in samples, 0 without a source.
    int64_t GetTotalLength() const noexcept;
    // The note of the first region with start <= position < end, else -1.
    int FindRegionNote (int64_t samplePosition) const noexcept;

    const std::vector<Region>& GetRegions() const noexcept { return regions; }
    const std::vector<RegionRecord>& GetRegionRecords() const noexcept { return records; }

    // [any] Parses region-file text into the table and records (exposed for tests).
    static void ParseRegions (const juce::String& text, std::vector<Region>& regions, std::vector<RegionRecord>& records);

private:
    int64_t position = 0;
    juce::String path;
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReaderSource> source;
    std::vector<Region> regions;
    std::vector<RegionRecord> records;
};
