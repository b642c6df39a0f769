// The live take's sound recorder: the count-in write position, the feed from the audio thread,
// the WAV written into memory and read back, the swap without a recording, a second start and
// the drop rule of the full feed.

#include "livetracks/LiveAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace live_audio_tests
{
constexpr int kBlock = 128;

// Pushes n blocks of a 440 Hz sine (left) and its negation (right), starting at sample `from`.
void Feed(LiveAudio& audio, int blocks, int rate, int from = 0)
{
    float left[kBlock];
    float right[kBlock];
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const double t = static_cast<double>(from + b * kBlock + i) / rate;
            left[i] = static_cast<float>(0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * t));
            right[i] = -left[i];
        }
        ASSERT_TRUE(audio.PushFeed(left, right, kBlock));
    }
}

TEST(LiveAudio, WritesTheFedSineAsA16BitStereoWavAndReadsItBack)
{
    LiveAudio audio(44100);
    audio.Start(2400); // one bar at 100 bpm
    EXPECT_TRUE(audio.IsRecording());
    EXPECT_EQ(audio.GetWritePosition(), -105840);
    Feed(audio, 60, 44100);
    audio.DrainFeed();
    Feed(audio, 40, 44100, 60 * kBlock);
    audio.SwapReader(); // writes what is still queued first
    EXPECT_FALSE(audio.IsRecording());
    EXPECT_EQ(audio.GetWritePosition(), -105840 + 100 * kBlock);

    juce::AudioFormatReader* reader = audio.GetReader();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->numChannels, 2u);
    EXPECT_EQ(reader->bitsPerSample, 16u);
    EXPECT_EQ(reader->lengthInSamples, 100 * kBlock);
    juce::AudioBuffer<float> read(2, 100 * kBlock);
    ASSERT_TRUE(reader->read(&read, 0, 100 * kBlock, 0, true, true));
    for (int i = 0; i < 100 * kBlock; i += 97)
    {
        const double expected = 0.5 * std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * i / 44100.0);
        ASSERT_NEAR(read.getSample(0, i), expected, 1e-3) << i;
        ASSERT_NEAR(read.getSample(1, i), -expected, 1e-3) << i;
    }
}

TEST(LiveAudio, SwapWithoutStartOnlyClearsRecordingAndASecondStartReplacesTheBytes)
{
    LiveAudio audio(48000);
    audio.SwapReader();
    EXPECT_EQ(audio.GetReader(), nullptr);
    EXPECT_FALSE(audio.IsRecording());
    EXPECT_FALSE(audio.PushFeed(nullptr, nullptr, kBlock));

    audio.Start(1000);
    EXPECT_EQ(audio.GetWritePosition(), -48000);
    Feed(audio, 10, 48000);
    audio.DrainFeed();
    const auto firstSize = audio.CopyMemory().getSize();
    audio.Start(500); // closes the first take into a reader
    ASSERT_NE(audio.GetReader(), nullptr);
    EXPECT_EQ(audio.GetReader()->lengthInSamples, 10 * kBlock);
    EXPECT_EQ(audio.GetWritePosition(), -24000);
    Feed(audio, 2, 48000);
    audio.SwapReader();
    EXPECT_LT(audio.CopyMemory().getSize(), firstSize) << "the second file replaced the first";
    EXPECT_EQ(audio.GetReader()->lengthInSamples, 2 * kBlock);
    audio.SetReadPosition(4800);
    EXPECT_EQ(audio.GetReadPosition(), 4800);
}

TEST(LiveAudio, AFullFeedDropsTheNewBlock)
{
    LiveAudio audio(44100);
    audio.Start(0);
    std::vector<float> silence(kBlock, 0.25f);
    for (int i = 0; i < LiveAudio::kFeedBlocks; ++i)
        ASSERT_TRUE(audio.PushFeed(silence.data(), silence.data(), kBlock));
    EXPECT_FALSE(audio.PushFeed(silence.data(), silence.data(), kBlock));
    EXPECT_EQ(audio.TakeDroppedBlocks(), 1u);
    audio.SwapReader();
    ASSERT_NE(audio.GetReader(), nullptr);
    EXPECT_EQ(audio.GetReader()->lengthInSamples, LiveAudio::kFeedBlocks * kBlock);
}
} // namespace live_audio_tests
