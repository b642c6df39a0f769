#pragma once

// "Mixer": mixes the patch's parallel chains into the stereo output. The output processing
// hands it the chains' buses as one eight-channel block (pair p = chain p + 1); it applies a
// volume and an equal-power pan to pairs 0..2, adds pair 3 as it is, applies the master volume
// and returns the block in stereo. Blocks of other formats pass unchanged.
//
// Volume law g(v) = (v / 0.7)^2 (0.7 is unity). Gains ramp linearly over a block from the
// previous block's values. A chain volume linked to another chain volume of this module is
// replaced by a share weight that follows the chains' relative levels.

#include "framework/DedoridModule.h"

#include <atomic>

namespace Mixer
{
class MixerModule : public DedoridModule
{
public:
    static constexpr int kPairs = 4;
    static constexpr float kUnityVolume = 0.7f;

    // [message or loader] Names, initial values and marks of the parameters, then the settings
    // node (or the saved state) of the load data. `slot` is the module's own player slot.
    MixerModule (ModuleAPI& api, int slot, const LoadData& data);
    // [message or loader] The same with the slot read from the host API.
    MixerModule (ModuleAPI& api, const LoadData& data);
    ~MixerModule() override;

    // [audio] Mixes an eight-channel block into stereo; other formats pass.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] Remembers the rate.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [message] The four settings blocks "chainA", "chainB", "chainC" and "output".
    bool Save (ByteBuffer& out) override;
    // [message] Reads the settings blocks; always accepts.
    bool Load (const LoadData& data) override;

    // [any] (v / 0.7)^2.
    static float VolumeGain (float volume) noexcept;

    float GetPeak() const noexcept { return peak.load (std::memory_order_relaxed); }
    float GetShareWeight (int chain) const noexcept { return shareWeights[chain]; }
    int GetSampleRate() const noexcept { return sampleRate; }

private:
    void UpdateShareWeights (const DedoridAudioBlock& block) noexcept;

    int sampleRate = 0;
    int ownSlot = 0;
    float currentLeft[kPairs] {};
    float currentRight[kPairs] {};
    float previousLeft[kPairs] {};
    float previousRight[kPairs] {};
    std::atomic<float> peak { 0.0f };
    float shareWeights[kPairs] { 1.0f, 1.0f, 1.0f, 1.0f };
    float mixLeft[256] {};
    float mixRight[256] {};
};
} // namespace Mixer
