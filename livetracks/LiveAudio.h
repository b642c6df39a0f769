#pragma once

#include "framework/BoundedMpscQueue.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The sound of a live take as a WAV file in memory (16-bit stereo at the player's rate): while
// the take records, a WAV writer fills the memory block; when the take stops, the written bytes
// become a WAV reader.
//
// Feed: the audio thread pushes each block's input (stereo) into a lock-free FIFO of blocks
// (PushFeed; a full FIFO drops the new block and counts it); the live track's worker writes
// them to the writer (DrainFeed), advancing the write position from minus the count-in. The
// writer, the reader and the memory block are guarded by one lock that the controlling thread
// (Start, SwapReader) and the worker share; the audio thread never takes it.
// Playing the recording back is not built: the reader and the read position are kept for it.
class LiveAudio
{
public:
    static constexpr int kFeedBlocks = 127;
    static constexpr int kMaxBlock = 256;

    // [message] Nothing recorded yet.
    explicit LiveAudio(int sampleRate);
    // [message] Closes the recording into a reader (SwapReader), then frees everything. Never
    // throws; a reader that cannot be made is logged.
    virtual ~LiveAudio();
    LiveAudio(const LiveAudio&) = delete;
    LiveAudio& operator= (const LiveAudio&) = delete;

    // [message] Closes an earlier recording into a reader, then opens a new writer that
    // replaces the memory's content; the write position starts at minus the count-in in samples.
    void Start(int countInMs);
    // [message] Stops recording; when a writer is open, writes what is still queued, closes the
    // writer (completing the WAV data) and opens a reader on a private copy of the bytes.
    void SwapReader();

    // [audio] Queues one block of input; false (counted as dropped) when the feed is full or
    // count lies outside 1..256.
    bool PushFeed(const float* left, const float* right, int count) noexcept;
    // [worker] Writes the queued blocks to the open writer (discarded while none is open).
    void DrainFeed();

    int GetSampleRate() const noexcept { return sampleRate; }
    bool IsRecording() const noexcept { return recording.load(std::memory_order_relaxed); }
    int GetWritePosition() const noexcept { return writePosition.load(std::memory_order_relaxed); }
    int GetReadPosition() const noexcept { return readPosition.load(std::memory_order_relaxed); }
    // [any] The playback position in samples (the player sets it when the take is sought).
    void SetReadPosition(int samples) noexcept { readPosition.store(samples, std::memory_order_relaxed); }
    // [message] The reader of the last finished recording, or null; valid until the next Start
    // or SwapReader.
    juce::AudioFormatReader* GetReader() const noexcept { return reader.get(); }
    // [any but audio] A copy of the WAV bytes written so far.
    juce::MemoryBlock CopyMemory() const;
    // [worker] Blocks dropped at a full feed since the last call, and resets the count.
    std::uint32_t TakeDroppedBlocks() noexcept { return dropped.exchange(0, std::memory_order_relaxed); }

private:
    struct FeedBlock
    {
        std::int32_t count = 0;
        float left[kMaxBlock] {};
        float right[kMaxBlock] {};
    };

    // With the lock held.
    void DrainLocked();
    void SwapReaderLocked();

    const int sampleRate;
    std::atomic<bool> recording {false};
    std::atomic<int> writePosition {0};
    std::atomic<int> readPosition {0};
    std::atomic<std::uint32_t> dropped {0};

    mutable std::mutex lock;
    juce::WavAudioFormat writerFormat;
    juce::WavAudioFormat readerFormat;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::MemoryBlock memory;

    BoundedMpscQueue<FeedBlock, kFeedBlocks> feed;
    FeedBlock scratch; // the worker's copy of one block (under the lock)
};
