#pragma once

// What the audio effect tests share: the allocation check across block formats and a mono
// sine run through an effect.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "tests/TestSupport.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace tonvexa::test
{
// Allocations and frees over 100 blocks alternating mono, stereo and eight channels, with a knob
// write per block (knobs 0 to 2) and a rate change half-way.
inline std::size_t AllocationsAcrossFormats (DedoridModule& effect, int secondRate)
{
    effect.Prepare (0, 48000, 128);
    DedoridAudioBlock block (128);
    block.MakeMono();
    block.MakeEightChannel();
    block.MakeStereo();
    AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        if (b == 50)
            effect.Prepare (0, secondRate, 128);
        if (b % 3 == 0)
            block.MakeMono();
        else if (b % 3 == 1)
            block.MakeStereo();
        else
            block.MakeEightChannel();
        effect.SetParameterValue (b % 3, (float) b / 100.0f);
        effect.ProcessAudio (&block, nullptr);
    }
    return counter.count() + counter.frees();
}

// Runs `blocks` mono blocks of a sine (48 kHz) through the effect; answers the samples of the last
// `keep` blocks.
inline std::vector<float> RunMonoSine (DedoridModule& effect, double amplitude, double hz, int blocks, int keep)
{
    constexpr double kTwoPi = 6.283185307179586476925;
    std::vector<float> out;
    DedoridAudioBlock block (128);
    for (int b = 0; b < blocks; ++b)
    {
        MonoBuffer* mono = block.MakeMono();
        for (int k = 0; k < 128; ++k)
            mono->samples[k] = (float) (amplitude * std::sin (kTwoPi * hz * (b * 128 + k) / 48000.0));
        effect.ProcessAudio (&block, nullptr);
        if (b >= blocks - keep)
            out.insert (out.end(), block.mono->samples, block.mono->samples + 128);
    }
    return out;
}
} // namespace tonvexa::test
