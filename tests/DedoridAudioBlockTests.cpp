/*
 * Checks a block of audio that can hold its sound as mono, stereo, four channel pairs or a deep
 * buffer, and the conversions between these layouts. Helpers fill the block with constant values,
 * so that a mix has one exact result. GetDeepBuffer mixes a 128-sample block down, switches its
 * format and hands the same buffer with its request values to later callers, while SumToMono and
 * ScaleEightChannelAudio are tested for which samples they touch. The owner resets format and
 * count between steps and keeps the buffers for reuse.
 */
#include "framework/DedoridAudioBlock.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace dedorid_audio_block_tests
{
// Any non-null pointer stands for the chain context a module receives.
int chainStatus = 0;
const void* const context = &chainStatus;

// Fills the whole capacity and not just sampleCount samples, so code that reads past the count
// produces visible values instead of silence.
void makeStereo (DedoridAudioBlock& block, float left, float right)
{
    if (block.stereo == nullptr)
        block.stereo = new StereoBuffer();
    // The buffer carries a count of its own beside the block's; both are kept equal here.
    block.stereo->sampleCount = block.sampleCount;
    for (int i = 0; i < MonoBuffer::kCapacity; ++i)
    {
        block.stereo->left[i] = left;
        block.stereo->right[i] = right;
    }
    block.format = DedoridAudioBlock::Stereo;
}

// Eight channels where channel c carries the value c + 1 everywhere.
void makeEight (DedoridAudioBlock& block)
{
    if (block.eightChannel == nullptr)
        block.eightChannel = new EightChannelBuffer();
    for (int k = 0; k < 4; ++k)
    {
        auto& pair = block.eightChannel->pairs[k];
        pair.sampleCount = block.sampleCount;
        for (int i = 0; i < MonoBuffer::kCapacity; ++i)
        {
            // Pair 0 holds 1 and 2, pair 3 holds 7 and 8.
            pair.first[i] = static_cast<float> (2 * k + 1);
            pair.second[i] = static_cast<float> (2 * k + 2);
        }
    }
    block.format = DedoridAudioBlock::EightChannel;
}

TEST (DeepBuffer, GetDeepBufferMixesOnceAndSharesIt)
{
    DedoridAudioBlock block (128);
    makeStereo (block, 0.25f, 0.5f);

    DeepBuffer* deep = block.GetDeepBuffer (context);
    ASSERT_NE (deep, nullptr);
    EXPECT_EQ (block.format, DedoridAudioBlock::Deep);
    EXPECT_EQ (block.sampleCount, 128);
    EXPECT_EQ (block.deep, deep);
    EXPECT_EQ (deep->audio.sampleCount, 128);
    // The channels are added, not averaged: 0.25 + 0.5 = 0.75.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (deep->audio.samples[i], 0.75f) << i;
    // The stereo source has 0.25 and 0.5 here too, so the zeros show that the mix stops at the
    // count and the rest is silence.
    for (int i = 128; i < MonoBuffer::kCapacity; ++i)
        ASSERT_EQ (deep->audio.samples[i], 0.0f) << i;

    // Initial request values.
    EXPECT_EQ (deep->reserved, 13);
    EXPECT_EQ (deep->shiftActive, 0);
    EXPECT_EQ (deep->transpose, 0.0f);
    for (int s = 0; s < 6; ++s)
    {
        EXPECT_EQ (deep->stringShift[s], 0.0f);
        EXPECT_EQ (deep->stringGain[s], 1.0f);
    }
    EXPECT_EQ (deep->shapingParameter, 0.5f);
    EXPECT_EQ (deep->swell, 0.0f);
    EXPECT_EQ (deep->unusedParameter, 0.1f);
    EXPECT_EQ (deep->variantParameter, 0.1f);
    EXPECT_TRUE (deep->modelModules.empty());
    EXPECT_EQ (deep->defaultDetune, 0.12f);
    EXPECT_EQ (deep->unisonDetune, 0.0f);
    EXPECT_EQ (deep->unisonMix, 0.5f);
    for (float g : deep->harmonicGain)
        EXPECT_EQ (g, 1.0f);
    EXPECT_EQ (deep->deepMask, 255);
    EXPECT_EQ (deep->nodes[0].type, 1u);
    EXPECT_EQ (deep->nodes[1].type, 2u);
    EXPECT_EQ (deep->resynthesisLevel, 0.5);
    EXPECT_EQ (deep->chromaticActive, 0);

    // A later module of the same block shares it, with the requests written so far.
    deep->transpose += 3.0f;
    // The block is already Deep, so the call neither mixes again nor resets the requests; a reset
    // would put transpose back to 0.
    EXPECT_EQ (block.GetDeepBuffer (context), deep);
    EXPECT_EQ (deep->transpose, 3.0f);
}

TEST (DeepBuffer, GetDeepBufferRefusesWithoutChangingTheBlock)
{
    struct Case
    {
        const char* name;
        int sampleCount;
        bool eight;
        bool none;
        bool nullContext;
    };
    // Only exactly 128 samples are accepted, so both 64 and 256 are refused.
    const Case cases[] = {
        { "eightChannels", 128, true, false, false },
        { "sixtyFourSamples", 64, false, false, false },
        { "nullContext", 128, false, false, true },
        { "noAudio", 128, false, true, false },
        { "moreThan128", 256, false, false, false },
    };
    for (const auto& c : cases)
    {
        DedoridAudioBlock block (c.sampleCount);
        if (c.eight)
            makeEight (block);
        else
            makeStereo (block, 0.1f, 0.2f);
        // The stereo buffer stays allocated and filled, so the refusal must follow from the format
        // and not from a missing buffer.
        if (c.none)
            block.format = DedoridAudioBlock::None;
        const auto format = block.format;

        EXPECT_EQ (block.GetDeepBuffer (c.nullContext ? nullptr : context), nullptr) << c.name;
        EXPECT_EQ (block.format, format) << c.name;
        EXPECT_EQ (block.sampleCount, c.sampleCount) << c.name;
        EXPECT_EQ (block.deep, nullptr) << c.name;
    }
}

TEST (DeepBuffer, BlockKeptAcrossStepsReusesItsDeepBuffer)
{
    DedoridAudioBlock block (128);
    block.mono = new MonoBuffer();
    block.mono->sampleCount = 128;
    block.mono->samples[5] = 0.5f;
    block.format = DedoridAudioBlock::Mono;
    DeepBuffer* first = block.GetDeepBuffer (context);
    ASSERT_NE (first, nullptr);
    first->transpose = 7.0f;
    first->shiftActive = 1;
    first->harmonicGain[3] = 0.0f;
    // A null entry is enough, as only the emptying of the list is checked.
    first->modelModules.push_back (nullptr);

    // Next step: the owner resets format and count and keeps the buffers.
    block.format = DedoridAudioBlock::Mono;
    block.sampleCount = 128;
    block.mono->samples[5] = 0.25f;
    // Starts after the first call, which had to allocate the buffer; from then on a step must
    // allocate nothing.
    tonvexa::test::AllocationCounter counter;
    DeepBuffer* second = block.GetDeepBuffer (context);
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (second, first);
    // Unlike a second call within one step, this one starts from Mono, so the requests return to
    // their initial values although the buffer is the same.
    EXPECT_EQ (second->transpose, 0.0f);
    EXPECT_EQ (second->shiftActive, 0);
    EXPECT_EQ (second->harmonicGain[3], 1.0f);
    EXPECT_TRUE (second->modelModules.empty());
    EXPECT_EQ (second->audio.samples[5], 0.25f);
}

TEST (DedoridAudioBlock, SumToMonoPerFormat)
{
    float out[MonoBuffer::kCapacity];

    DedoridAudioBlock stereo (100);
    makeStereo (stereo, 0.25f, -1.0f);
    // The value 9 marks samples that were not written.
    std::fill (std::begin (out), std::end (out), 9.0f);
    stereo.SumToMono (out);
    EXPECT_EQ (out[0], -0.75f);
    EXPECT_EQ (out[99], -0.75f);
    EXPECT_EQ (out[100], 9.0f); // only the block's count is written

    DedoridAudioBlock mono (128);
    mono.mono = new MonoBuffer();
    for (int i = 0; i < 128; ++i)
        mono.mono->samples[i] = static_cast<float> (i);
    mono.format = DedoridAudioBlock::Mono;
    mono.SumToMono (out);
    EXPECT_EQ (out[0], 0.0f);
    EXPECT_EQ (out[127], 127.0f);

    // Eight channels: every pair over the block's count, whatever its own count says.
    DedoridAudioBlock eight (128);
    makeEight (eight);
    eight.eightChannel->pairs[1].sampleCount = 64;
    eight.eightChannel->pairs[3].sampleCount = 0;
    eight.SumToMono (out);
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (out[i], 36.0f) << i; // 1 + 2 + … + 8

    // Neither format is mixed: the result is silence over the block's 128 samples, even though the
    // eight-channel buffer is still filled. Sample 128 keeps its 9.
    for (auto format : { DedoridAudioBlock::None, DedoridAudioBlock::Deep })
    {
        eight.format = format;
        std::fill (std::begin (out), std::end (out), 9.0f);
        eight.SumToMono (out);
        EXPECT_EQ (out[0], 0.0f);
        EXPECT_EQ (out[127], 0.0f);
        EXPECT_EQ (out[128], 9.0f);
    }
}

TEST (DedoridAudioBlock, ScaleEightChannelAudioUsesEachPairsCount)
{
    DedoridAudioBlock block (128);
    makeEight (block);
    auto& data = *block.eightChannel;
    // Here each pair's own count decides, whereas SumToMono goes by the block's. In pair 2,
    // samples 0 to 31 drop from 5 and 6 to 2.5 and 3, and the rest stay as they were.
    data.pairs[2].sampleCount = 32;

    tonvexa::test::AllocationCounter counter;
    ScaleEightChannelAudio (data, 0.5f);
    EXPECT_EQ (counter.count(), 0u);

    for (int k = 0; k < 4; ++k)
    {
        const int n = data.pairs[k].sampleCount;
        for (int i = 0; i < MonoBuffer::kCapacity; ++i)
        {
            const float scale = i < n ? 0.5f : 1.0f;
            // Exact comparison works because halving these small whole numbers loses nothing in a
            // float.
            ASSERT_EQ (data.pairs[k].first[i], scale * (2 * k + 1)) << k << " " << i;
            ASSERT_EQ (data.pairs[k].second[i], scale * (2 * k + 2)) << k << " " << i;
        }
    }
}

TEST (DedoridAudioBlock, NewBuffersStartAtTheirDefaults)
{
    EightChannelBuffer e;
    EXPECT_EQ (e.commonGain, 1.0f);
    EXPECT_EQ (e.transpose, 0.0f);
    // Eight entries for each request here, against six strings in the deep buffer.
    for (int s = 0; s < 8; ++s)
    {
        EXPECT_EQ (e.stringGain[s], 1.0f);
        EXPECT_EQ (e.stringShift[s], 0.0f);
        EXPECT_EQ (e.stringPitch[s], 0.0f);
    }
    EXPECT_EQ (e.shiftActive, 0);
    EXPECT_EQ (e.synthesized, 0);

    // A block made without arguments counts 128 samples but has no sound yet; buffers are attached
    // only when needed.
    DedoridAudioBlock block;
    EXPECT_EQ (block.format, DedoridAudioBlock::None);
    EXPECT_EQ (block.sampleCount, 128);
    EXPECT_EQ (block.mono, nullptr);
    EXPECT_EQ (block.deep, nullptr);
}
} // namespace dedorid_audio_block_tests
