#pragma once

// What the RevOvovu tests and benchmarks share: a chain slot that registers the module in each
// block's deep buffer, a player chain holding it, and generated audio as the bytes of a mono
// 32-bit WAV file.

#include "engine/DedoridPlayer.h"
#include "modules/audio/sam/RevOvovuModule.h"
#include "tests/SlotTestProcessors.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <string>
#include <vector>

namespace tonvexa::test
{
// Registers the model module in the block's deep buffer, as a chain slot does.
class RevOvovuSlot : public TestProcessor
{
public:
    std::string GetName() override { return "model"; }
    DedoridFrame* ProcessAudio (DedoridAudioBlock& block, DedoridFrame* frame, ChainContext*) noexcept override
    {
        return module->ProcessAudioBlock (&block, frame, reinterpret_cast<ChainContext*> (this));
    }
    RevOvovuModule* module = nullptr;
};

// One chain of one slot (5) holding the module, as the player's only chain.
inline void PlaceRevOvovuChain (DedoridPlayer& player, RevOvovuModule& module)
{
    auto processor = std::make_shared<RevOvovuSlot>();
    processor->module = &module;
    player.GetSlot (5).SetProcessor (processor);
    player.GetSlotRecord (5).moduleId = 4444;
    player.GetSlotRecord (5).slot = 5;
    ChainLayout root;
    root.InsertChild (0).InsertChild (0).moduleId = 4444;
    player.SetChainLayout (root);
}

inline juce::MemoryBlock MonoWavBytes (const std::vector<float>& samples, double rate)
{
    juce::MemoryBlock block;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::MemoryOutputStream (block, false), rate, 1, 32, {}, 0));
    const float* channels[1] = { samples.data() };
    writer->writeFromFloatArrays (channels, 1, (int) samples.size());
    writer.reset();
    return block;
}
} // namespace tonvexa::test
