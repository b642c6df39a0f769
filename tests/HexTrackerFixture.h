#pragma once

// What the hexaphonic tracker's tests share: a host API over a real engine with the tracker's
// slot, the guitar's open strings, and eight-channel blocks filled from generated channels.

#include "framework/DedoridAudioBlock.h"
#include "framework/SecretModuleAPI.h"
#include "tests/HostApiFixture.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace hex_tracker_tests
{
inline constexpr int kSlot = 1;
inline constexpr int kOpenNotes[6] = { 40, 45, 50, 55, 59, 64 };

struct Fixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, kSlot };
};

inline std::unique_ptr<DedoridAudioBlock> EightChannelBlock (int count = 256)
{
    auto block = std::make_unique<DedoridAudioBlock> (count);
    block->MakeEightChannel();
    return block;
}

// Copies `size`-sample block b of eight channel signals into the block.
inline void Fill (DedoridAudioBlock& block, const std::vector<std::vector<float>>& channels, int b, int size = 256)
{
    auto* data = block.MakeEightChannel();
    for (int c = 0; c < 8; ++c)
        std::copy_n (channels[(size_t) c].data() + (size_t) b * size, size, EightChannelSamples (*data, c));
}
} // namespace hex_tracker_tests
