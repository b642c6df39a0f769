/*
 * Folds an audio block down to its mono buffer and marks the block as mono, so that a repeated
 * call returns the same buffer without mixing again. Source channels are added at full level, with
 * no gain compensation.
 */
#include "framework/DedoridAudioBlock.h"

#include <algorithm>
#include <new>

namespace dedorid_audio_block_mono_detail
{
// The output stage's eight-channel mix: mixLength samples cleared, then both channels of each
// pair added over that pair's own count.
void SumEightChannels (const EightChannelBuffer& data, float* output) noexcept
{
    std::fill_n (output, std::clamp ((int) data.mixLength, 0, MonoBuffer::kCapacity), 0.0f);
    for (const auto& pair : data.pairs)
    {
        const int count = std::clamp ((int) pair.sampleCount, 0, MonoBuffer::kCapacity);
        for (int i = 0; i < count; ++i)
            output[i] += pair.first[i] + pair.second[i];
    }
}
} // namespace dedorid_audio_block_mono_detail

MonoBuffer* DedoridAudioBlock::MakeMono() noexcept
{
    // A buffer that already exists keeps its own sampleCount; only a new one takes the block's
    // count, capped at kCapacity. If the allocation fails, the block's format stays unchanged.
    if (mono == nullptr)
    {
        mono = new (std::nothrow) MonoBuffer();
        if (mono == nullptr)
            return nullptr;
        mono->sampleCount = std::min ((int) sampleCount, MonoBuffer::kCapacity);
    }

    if (format == EightChannel && eightChannel != nullptr)
    {
        dedorid_audio_block_mono_detail::SumEightChannels (*eightChannel, mono->samples);
    }
    else if (format == Stereo && stereo != nullptr)
    {
        const int count = std::clamp ((int) stereo->sampleCount, 0, MonoBuffer::kCapacity);
        for (int i = 0; i < count; ++i)
            mono->samples[i] = stereo->left[i] + stereo->right[i];
    }
    format = Mono;
    return mono;
}
