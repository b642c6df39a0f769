#pragma once

// Allocation check shared by the audio effect tests.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridModule.h"
#include "tests/TestSupport.h"

#include <cstddef>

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
} // namespace tonvexa::test
