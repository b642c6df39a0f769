#include "livetracks/LiveAudio.h"

#include <algorithm>
#include <cmath>

LiveAudio::LiveAudio(int rate) : sampleRate(rate) {}

LiveAudio::~LiveAudio()
{
    const std::lock_guard<std::mutex> guard(lock);
    SwapReaderLocked();
    reader.reset();
    writer.reset();
}

void LiveAudio::Start(int countInMs)
{
    const std::lock_guard<std::mutex> guard(lock);
    SwapReaderLocked();
    // The stream replaces the memory's content; the writer owns the stream.
    auto* stream = new juce::MemoryOutputStream(memory, false);
    std::unique_ptr<juce::AudioFormatWriter> next(writerFormat.createWriterFor(
        stream, static_cast<double>(sampleRate), 2, 16, juce::StringPairArray(), 5));
    if (next == nullptr)
    {
        delete stream; // not taken over when the writer cannot be made
        juce::Logger::writeToLog("Live audio: no WAV writer at " + juce::String(sampleRate) + " Hz");
    }
    writer = std::move(next);
    recording.store(true, std::memory_order_relaxed);
    const float countIn = static_cast<float>(sampleRate) * (static_cast<float>(countInMs) / 1000.0f);
    writePosition.store(-static_cast<int>(std::floor(countIn + 0.5f)), std::memory_order_relaxed);
}

void LiveAudio::SwapReader()
{
    const std::lock_guard<std::mutex> guard(lock);
    SwapReaderLocked();
}

void LiveAudio::SwapReaderLocked()
{
    recording.store(false, std::memory_order_relaxed);
    if (writer == nullptr)
        return;
    DrainLocked(); // what the audio thread queued before the stop belongs to the take
    writer.reset(); // completes the WAV data in `memory`
    auto* stream = new juce::MemoryInputStream(memory, true); // a private copy of the bytes
    reader.reset(readerFormat.createReaderFor(stream, true));  // deletes the stream on failure
    if (reader == nullptr)
        juce::Logger::writeToLog("Live audio: the recorded take could not be read back");
}

bool LiveAudio::PushFeed(const float* left, const float* right, int count) noexcept
{
    if (count < 1 || count > kMaxBlock || left == nullptr || right == nullptr)
        return false;
    // A 2 KB block is built on the stack and copied into the cell: no allocation, no lock.
    FeedBlock block;
    block.count = count;
    std::copy_n(left, count, block.left);
    std::copy_n(right, count, block.right);
    if (feed.TryPush(block))
        return true;
    // Relaxed: a statistic the worker reads for its log line.
    dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
}

void LiveAudio::DrainFeed()
{
    const std::lock_guard<std::mutex> guard(lock);
    DrainLocked();
}

void LiveAudio::DrainLocked()
{
    while (feed.TryPop(scratch))
    {
        if (writer == nullptr)
            continue; // not recording: the block has nowhere to go
        const float* channels[2] = {scratch.left, scratch.right};
        writer->writeFromFloatArrays(channels, 2, scratch.count);
        writePosition.fetch_add(scratch.count, std::memory_order_relaxed);
    }
}

juce::MemoryBlock LiveAudio::CopyMemory() const
{
    const std::lock_guard<std::mutex> guard(lock);
    return memory;
}
