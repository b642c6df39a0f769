/*
 * Scales an instrument block in place according to its format, then measures the scaled result.
 * The level function goes through the gain function first, so both the mono mix and the returned
 * level already include the gain.
 */
#include "recognition/TrackerInput.h"

#include "framework/DedoridAudioBlock.h"

#include <cmath>

void ApplyTrackerInputGain (DedoridAudioBlock& block, float gain) noexcept
{
    // Format and pointer are tested together, so a block whose format names an absent buffer
    // passes through unchanged.
    if (block.format == DedoridAudioBlock::EightChannel && block.eightChannel != nullptr)
        ScaleEightChannelAudio (*block.eightChannel, gain);
    else if (block.format == DedoridAudioBlock::Stereo && block.stereo != nullptr)
        for (int i = 0; i < MonoBuffer::kCapacity; ++i)
        {
            block.stereo->left[i] *= gain;
            block.stereo->right[i] *= gain;
        }
    else if (block.format == DedoridAudioBlock::Mono && block.mono != nullptr && gain != 1.0f)
        for (auto& s : block.mono->samples)
            s *= gain;
}

float GainedInputLevel (DedoridAudioBlock& block, float gain, float* mono, int count) noexcept
{
    ApplyTrackerInputGain (block, gain);
    block.SumToMono (mono);
    // Squares are accumulated in double, which limits rounding loss over long blocks.
    double sum = 0.0;
    for (int i = 0; i < count; ++i)
        sum += static_cast<double> (mono[i]) * mono[i];
    return static_cast<float> (std::sqrt (sum / count));
}
