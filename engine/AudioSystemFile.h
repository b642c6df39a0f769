#pragma once

#include "framework/WorkerWake.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// An audio file played in a loop instead of the instrument input, with the regions of its
// optional ".sfz" sidecar (take1.sfz beside take1.wav) telling which note sounds where.
//
// The audio thread never reads the file: a reader thread of the file's own reads it ahead into
// a ring of kReadAheadFrames stereo frames (filled once before the constructor returns), and
// the audio thread takes its blocks from the ring and wakes the reader. Frames the reader has
// not delivered in time play as silence and are counted.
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

    // Stereo frames read ahead (about 0.37 s at 44.1 kHz), and what the reader reads at once.
    static constexpr int kReadAheadFrames = 16384;
    static constexpr int kReadChunk = 1024;

    // [message] Opens the file in any format of `formats` (the engine's: WAV, AIFF, FLAC, Ogg,
    // MP3), or as WAV without them, through the checked opener (OpenAudioFile), as a looping
    // source prepared for kReadChunk-sample reads at `sampleRate`, reads its region file, fills
    // the read-ahead ring and starts the reader. A missing, unreadable or damaged file, or one
    // of no frames, plays silence (no reader then), and GetOpenError says why.
    AudioSystemFile (const juce::String& path, double sampleRate, juce::AudioFormatManager* formats = nullptr);
    // [message] Stops and joins the reader (the bridge frees replaced files on the message
    // thread, through its retire list).
    ~AudioSystemFile();

    AudioSystemFile (const AudioSystemFile&) = delete;
    AudioSystemFile& operator= (const AudioSystemFile&) = delete;

    bool HasSource() const noexcept { return source != nullptr; }
    // [any] Why the file has no source, naming it ("File is damaged: <name>" for a header that
    // claims more than the file holds); empty when it has one.
    const std::string& GetOpenError() const noexcept { return openError; }
    // [audio] Fills `numSamples` samples of the block's first two channels from sample 0 with
    // the file's next frames (it loops at its end); frames not read ahead yet are silence.
    void Read (juce::AudioBuffer<float>& block, int numSamples) noexcept;
    // [audio] Advances the played position.
    int64_t Advance (int numSamples) noexcept
    {
        // Relaxed: a counter read for display and tests; the audio thread is its only writer.
        return position.fetch_add (numSamples, std::memory_order_relaxed) + numSamples;
    }
    int64_t GetPosition() const noexcept { return position.load (std::memory_order_relaxed); }
    // [any] Frames the audio thread wanted before the reader had delivered them.
    int64_t GetMissedFrames() const noexcept { return missedFrames.load (std::memory_order_relaxed); }
    // [any] Frames waiting in the read-ahead ring.
    int GetFramesReady() const noexcept { return ring.getNumReady(); }
    // The file's length in samples, 0 without a source.
    int64_t GetTotalLength() const noexcept;
    // The note of the first region with start <= position < end, else -1.
    int FindRegionNote (int64_t samplePosition) const noexcept;

    const std::vector<Region>& GetRegions() const noexcept { return regions; }
    const std::vector<RegionRecord>& GetRegionRecords() const noexcept { return records; }

    // [any] Parses region-file text into the table and records (exposed for tests).
    static void ParseRegions (const juce::String& text, std::vector<Region>& regions, std::vector<RegionRecord>& records);

private:
    // [reader, or the constructor before the reader starts] Reads chunks from the source into
    // the ring while a whole chunk fits.
    void FillRing();
    // [reader] Fills the ring whenever the audio thread has made room, until stopped.
    void RunReader();

    std::atomic<int64_t> position { 0 };
    std::atomic<int64_t> missedFrames { 0 };
    int64_t totalLength = 0; // set before the reader starts, never changed
    juce::String path;
    std::string openError;
    std::unique_ptr<juce::AudioFormatReaderSource> source; // the reader's alone once it runs
    std::vector<Region> regions;
    std::vector<RegionRecord> records;

    // The read-ahead: one position pair over two channel arrays (the ring holds one frame
    // less than its size), written by the reader, read by the audio thread.
    juce::AbstractFifo ring { kReadAheadFrames + 1 };
    std::vector<float> ringLeft, ringRight;
    juce::AudioBuffer<float> chunk; // the reader's scratch
    WorkerWake wake;
    std::atomic<bool> stopReader { false };
    std::thread reader; // declared last: started when everything above exists
};
