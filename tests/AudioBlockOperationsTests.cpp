/*
 * Checks what Clear, FadeIn, CopyTo and SumToMono do to a DedoridAudioBlock, mostly through tables
 * of cases keyed by the block's format. FilledBlock builds the starting block with known non-zero
 * samples, so a buffer that was touched, skipped or swapped shows up in the numbers. Each table
 * row carries its own check as a function; the loop below the table builds a fresh block for the
 * row, runs the operation and hands the result to that check. Sum and Total reduce buffers to one
 * number, to compare with zero or with the untouched state.
 */
#include "framework/DedoridAudioBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace audio_block_operations_tests
{
// A block with every buffer present and filled with the value 1 + channel (mono 1, stereo
// 1 / 2, eight channels 1 .. 8), a deep buffer, and per-string requests away from defaults.
std::unique_ptr<DedoridAudioBlock> FilledBlock (std::uint32_t format, int count = 128)
{
    auto block = std::make_unique<DedoridAudioBlock> (count);
    auto* eight = block->MakeEightChannel();
    for (int p = 0; p < 4; ++p)
    {
        // The fills run to the end of each array, past count, so a test can tell whether an
        // operation stops at the count or covers the whole buffer. Pair 2, for example, holds 5
        // and 6.
        std::fill (std::begin (eight->pairs[p].first), std::end (eight->pairs[p].first), 2.0f * p + 1.0f);
        std::fill (std::begin (eight->pairs[p].second), std::end (eight->pairs[p].second), 2.0f * p + 2.0f);
    }
    // These values differ from what Clear leaves behind (pitch 0, gain 1, shift 0), so both a
    // reset and an unwanted copy are visible.
    std::fill (std::begin (eight->stringPitch), std::end (eight->stringPitch), 60.0f);
    std::fill (std::begin (eight->stringGain), std::end (eight->stringGain), 0.5f);
    std::fill (std::begin (eight->stringShift), std::end (eight->stringShift), 2.0f);
    eight->commonGain = 0.7f;
    eight->transpose = 3.0f;
    eight->shiftActive = 1;
    eight->synthesized = 1;
    auto* stereo = block->MakeStereo();
    std::fill (std::begin (stereo->left), std::end (stereo->left), 1.0f);
    std::fill (std::begin (stereo->right), std::end (stereo->right), 2.0f);
    block->mono = new MonoBuffer();
    block->mono->sampleCount = count;
    std::fill (std::begin (block->mono->samples), std::end (block->mono->samples), 1.0f);
    // Set after the Make calls, so the block ends in the requested format whichever buffer was
    // made last. The mono, stereo and eight-channel buffers stay present even for None and Deep.
    block->format = format;
    return block;
}

// Adds absolute values, so samples of opposite sign cannot cancel and a result of zero means that
// all n samples are zero.
float Sum (const float* samples, int n = 256)
{
    float s = 0.0f;
    for (int i = 0; i < n; ++i)
        s += std::fabs (samples[i]);
    return s;
}

// Needs the mono, stereo and eight-channel buffers to be present, as none is tested for null. A
// fresh FilledBlock gives 256 * (1 + 3 + 36) = 10240, built from whole numbers that a float holds
// exactly, so results can be compared for equality.
float Total (const DedoridAudioBlock& b)
{
    float t = Sum (b.mono->samples) + Sum (b.stereo->left) + Sum (b.stereo->right);
    for (const auto& pair : b.eightChannel->pairs)
        t += Sum (pair.first) + Sum (pair.second);
    return t;
}

TEST (AudioBlockClear, ZeroesOnlyTheCurrentFormat)
{
    struct Case
    {
        const char* name;
        std::uint32_t format;
        std::function<void (const DedoridAudioBlock&)> check;
    };
    // Total does not look at the format, so this Mono block also serves as the reference for the
    // None and Deep rows.
    const float untouched = Total (*FilledBlock (DedoridAudioBlock::Mono));
    const Case cases[] = {
        { "Mono", DedoridAudioBlock::Mono, [&] (const DedoridAudioBlock& b) {
             // Sum reads 256 samples while the block's count is 128, so the part of the buffer
             // beyond the count must be zeroed too.
             EXPECT_EQ (Sum (b.mono->samples), 0.0f);
             EXPECT_GT (Sum (b.stereo->left), 0.0f);
         } },
        { "Stereo", DedoridAudioBlock::Stereo, [&] (const DedoridAudioBlock& b) {
             EXPECT_EQ (Sum (b.stereo->left) + Sum (b.stereo->right), 0.0f);
             EXPECT_GT (Sum (b.mono->samples), 0.0f);
         } },
        { "EightChannel", DedoridAudioBlock::EightChannel, [&] (const DedoridAudioBlock& b) {
             const auto& e = *b.eightChannel;
             for (const auto& pair : e.pairs)
                 EXPECT_EQ (Sum (pair.first) + Sum (pair.second), 0.0f);
             EXPECT_EQ (e.stringPitch[3], 0.0f);
             // Gains return to 1, which leaves a signal unchanged, while pitch, transpose and
             // shift return to 0.
             EXPECT_EQ (e.commonGain, 1.0f);
             EXPECT_EQ (e.transpose, 0.0f);
             EXPECT_EQ (e.stringGain[7], 1.0f);
             EXPECT_EQ (e.stringShift[0], 0.0f);
             EXPECT_EQ (e.shiftActive, 1) << "the switches keep their values";
             EXPECT_EQ (e.synthesized, 1);
             EXPECT_GT (Sum (b.stereo->left), 0.0f);
         } },
        { "NoAudio", DedoridAudioBlock::None, [&] (const DedoridAudioBlock& b) { EXPECT_EQ (Total (b), untouched); } },
        { "Deep", DedoridAudioBlock::Deep, [&] (const DedoridAudioBlock& b) { EXPECT_EQ (Total (b), untouched); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto block = FilledBlock (c.format);
        block->Clear();
        EXPECT_EQ (block->format, c.format);
        c.check (*block);
    }
}

TEST (AudioBlockFadeIn, RampsFromATenThousandthOverEachBuffersCount)
{
    // The expected gain at sample i of n is 10^(-4 + 4 * i / n). It starts at 0.0001, and the last
    // sample, i = n - 1, gets 10^(-4 / n): about 0.931 for 128 samples and 0.866 for 64. Full
    // level would be reached one sample after the end.
    const double last128 = std::pow (10.0, -4.0 / 128.0);
    const double last64 = std::pow (10.0, -4.0 / 64.0);
    struct Case
    {
        const char* name;
        std::uint32_t format;
        std::function<void (DedoridAudioBlock&)> prepare;
        std::function<void (const DedoridAudioBlock&)> check;
    };
    const Case cases[] = {
        { "Mono", DedoridAudioBlock::Mono, {}, [&] (const DedoridAudioBlock& b) {
             EXPECT_NEAR (b.mono->samples[0], 0.0001, 1e-9);
             EXPECT_NEAR (b.mono->samples[127], last128, 1e-5);
             EXPECT_EQ (b.mono->samples[128], 1.0f) << "beyond the count nothing changes";
         } },
        { "StereoBothSidesAlike", DedoridAudioBlock::Stereo, {}, [&] (const DedoridAudioBlock& b) {
             EXPECT_NEAR (b.stereo->left[0], 0.0001, 1e-9);
             EXPECT_NEAR (b.stereo->right[0], 0.0002, 1e-9);
             EXPECT_NEAR (b.stereo->left[127], last128, 1e-5);
             EXPECT_NEAR (b.stereo->right[127], 2.0 * last128, 2e-5);
             EXPECT_NEAR (b.stereo->left[127], 0.93, 0.005);
         } },
        { "EightChannelPairsOwnCounts", DedoridAudioBlock::EightChannel,
          [] (DedoridAudioBlock& b) { b.eightChannel->pairs[1].sampleCount = 64; },
          [&] (const DedoridAudioBlock& b) {
              EXPECT_NEAR (b.eightChannel->pairs[0].first[127], last128, 1e-5);
              // Pair 1 fades over its own 64 samples while pair 0 takes 128. Its first channel
              // holds 3, so sample 63 is expected near 3 * 0.866 = 2.6 and sample 64 keeps its 3.
              EXPECT_NEAR (b.eightChannel->pairs[1].first[0], 3.0 * 0.0001, 1e-8);
              EXPECT_NEAR (b.eightChannel->pairs[1].first[63], 3.0 * last64, 3e-5);
              EXPECT_EQ (b.eightChannel->pairs[1].first[64], 3.0f);
              EXPECT_NEAR (b.eightChannel->pairs[3].second[0], 8.0 * 0.0001, 1e-8);
          } },
        { "DeepUntouched", DedoridAudioBlock::Deep, {}, [&] (const DedoridAudioBlock& b) {
             EXPECT_EQ (b.mono->samples[0], 1.0f);
             EXPECT_EQ (b.stereo->left[0], 1.0f);
         } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto block = FilledBlock (c.format);
        // Rows without a prepare step hold an empty std::function, and calling one would throw
        // std::bad_function_call.
        if (c.prepare)
            c.prepare (*block);
        block->FadeIn();
        c.check (*block);
    }
}

TEST (AudioBlockCopyTo, CopiesInTheSourceFormat)
{
    struct Case
    {
        const char* name;
        std::uint32_t sourceFormat;
        int sourceCount;
        std::function<void (const DedoridAudioBlock&)> check;
    };
    const Case cases[] = {
        { "DeepCopiesNothing", DedoridAudioBlock::Deep, 128, [] (const DedoridAudioBlock& d) {
             EXPECT_EQ (d.format, DedoridAudioBlock::None);
             EXPECT_EQ (d.mono, nullptr);
             EXPECT_EQ (d.stereo, nullptr);
         } },
        { "EightChannel", DedoridAudioBlock::EightChannel, 128, [] (const DedoridAudioBlock& d) {
             // On a wrong format the assertion leaves this check before the eight-channel pointer
             // is dereferenced.
             ASSERT_EQ (d.format, DedoridAudioBlock::EightChannel);
             const auto& e = *d.eightChannel;
             EXPECT_EQ (e.pairs[2].second[255], 6.0f) << "all 256 samples of every channel";
             EXPECT_EQ (e.stringPitch[5], 60.0f) << "played notes copied";
             EXPECT_EQ (e.commonGain, 1.0f) << "the destination keeps its gains and shifts";
             EXPECT_EQ (e.stringShift[1], 0.0f);
             EXPECT_EQ (e.shiftActive, 0);
             EXPECT_EQ (e.pairs[0].sampleCount, 128);
         } },
        { "Stereo", DedoridAudioBlock::Stereo, 128, [] (const DedoridAudioBlock& d) {
             ASSERT_EQ (d.format, DedoridAudioBlock::Stereo);
             EXPECT_EQ (d.stereo->left[127], 1.0f);
             EXPECT_EQ (d.stereo->right[127], 2.0f);
             EXPECT_EQ (d.stereo->left[128], 0.0f) << "the destination's count of samples";
         } },
        { "MonoShorterThanDestination", DedoridAudioBlock::Mono, 64, [] (const DedoridAudioBlock& d) {
             ASSERT_EQ (d.format, DedoridAudioBlock::Mono);
             EXPECT_EQ (d.mono->sampleCount, 128);
             // The source array holds 1 throughout but counts 64 samples, so the zero at index 64
             // shows that the copy ends at the source's count although the destination's is 128.
             EXPECT_EQ (d.mono->samples[63], 1.0f);
             EXPECT_EQ (d.mono->samples[64], 0.0f);
         } },
        { "NoAudioGivesSilentMono", DedoridAudioBlock::None, 128, [] (const DedoridAudioBlock& d) {
             ASSERT_EQ (d.format, DedoridAudioBlock::Mono);
             EXPECT_EQ (Sum (d.mono->samples), 0.0f);
         } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto source = FilledBlock (c.sourceFormat, c.sourceCount);
        DedoridAudioBlock destination (128);
        source->CopyTo (destination);
        c.check (destination);
    }

    // A destination that already holds stale stereo samples is cleared before the copy.
    auto source = FilledBlock (DedoridAudioBlock::Stereo, 128);
    // Here the destination is the shorter one, 100 samples against 128. Index 100 would read 1 if
    // the copy followed the source's count, and 9 if the stale samples were not cleared.
    DedoridAudioBlock destination (100);
    auto* stale = destination.MakeStereo();
    std::fill (std::begin (stale->left), std::end (stale->left), 9.0f);
    source->CopyTo (destination);
    EXPECT_EQ (destination.stereo->left[99], 1.0f);
    EXPECT_EQ (destination.stereo->left[100], 0.0f);
}
TEST (AudioBlockSumToMono, EightChannelsUseTheBlocksCountForEveryPair)
{
    auto block = FilledBlock (DedoridAudioBlock::EightChannel, 128);
    // The pair counts are set to either side of the block's 128 to show that they have no say. If
    // pair 1 stopped at 64, mix[127] would lack its 3 + 4 and be 29; if pair 3 ran on to 200,
    // mix[128] would be 7 + 8 = 15 instead of 0.
    block->eightChannel->pairs[1].sampleCount = 64;
    block->eightChannel->pairs[3].sampleCount = 200;
    float mix[256] {};
    block->SumToMono (mix);
    EXPECT_EQ (mix[0], 36.0f);   // 1 + 2 + ... + 8
    EXPECT_EQ (mix[127], 36.0f);
    EXPECT_EQ (mix[128], 0.0f);
}
} // namespace audio_block_operations_tests
