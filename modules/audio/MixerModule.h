#pragma once

// "Mixer": mixes the patch's parallel chains into the stereo output. The output processing
// hands it the chains' buses as one eight-channel block (pair p = chain p + 1); it applies a
// volume and an equal-power pan to pairs 0..2, adds pair 3 as it is, applies the master volume
// and returns the block in stereo. Blocks of other formats pass unchanged.
//
// Volume law g(v) = (v / 0.7)^2 (0.7 is unity). Gains ramp linearly over a block from the
// previous block's values. A chain volume linked to another chain volume of this module is
// replaced by a share weight that follows the chains' relative levels.
//
// The waveform view: each of pairs 0..2 keeps its newest 2048 summed samples; a read position
// that steps back by whole periods of the frame's first voice picks four 64-point windows (the
// three chains and their master-scaled sum) with their RMS values. The audio thread hands the
// windows to the panel in ObserveFrame under the slot's try-lock; the GL thread reads them
// under the slot's lock, so a drawn window is never torn.

#include "framework/DedoridModule.h"

#include <atomic>
#include <cstdint>
#include <string>

class Texture;

namespace Mixer
{
class MixerModule : public DedoridModule
{
public:
    static constexpr int kPairs = 4;
    static constexpr float kUnityVolume = 0.7f;
    static constexpr int kHistoryLength = 2048;
    static constexpr int kWindowPoints = 64;
    static constexpr int kWindowStride = 16;
    static constexpr int kLastWindowStart = 1023;
    static constexpr int kFirstChainSlot = 5;
    static constexpr int kLastChainSlot = 31;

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

    // [audio, under the slot's try-lock] Hands the windows and RMS values to the panel.
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    // [gl] Frame, meter bar and meter scale textures; the list of chains (slots 5..31).
    void SetupPanel (const std::string& caption) override;
    // [gl] Meter columns 3..0 with volume handles and pan controls, then the waveform lines.
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] Knobs 0..3 fader bodies, 4..9 tick strips, the rest the base's.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] (v / 0.7)^2.
    static float VolumeGain (float volume) noexcept;
    // [any] Height of a meter-scale tick: (1 - 0.7 sqrt(10^(dB/20))) * 0.8 + 0.1.
    static float ScaleHeight (float decibels) noexcept;

    float GetPeak() const noexcept { return peak.load (std::memory_order_relaxed); }
    float GetShareWeight (int chain) const noexcept { return shareWeights[chain]; }
    int GetSampleRate() const noexcept { return sampleRate; }
    // [audio] The waveform state as the audio thread keeps it.
    float GetReadPosition() const noexcept { return readPosition; }
    const float* GetHistory (int pair) const noexcept { return histories[pair]; }
    const float* GetWindow (int window) const noexcept { return windows[window]; }
    float GetWindowRms (int window) const noexcept { return windowRms[window]; }
    // [gl, under the slot's lock] What the panel draws.
    const float* GetShownWindow (int window) const noexcept { return shownWindows[window]; }
    float GetShownRms (int window) const noexcept { return shownRms[window]; }
    int GetChainCount() const noexcept { return chainCount; }
    Texture* GetMeterBarTexture() const noexcept { return meterBar; }
    Texture* GetMeterScaleTexture() const noexcept { return meterScale; }
    Texture* GetFrameTexture() const noexcept { return frameTexture; }
    int GetChainSlot (int index) const noexcept { return chainSlots[index]; }

private:
    void UpdateShareWeights (const DedoridAudioBlock& block) noexcept;
    // [audio] Moves the read position by whole periods and fills the windows.
    void CaptureWaveform (const DedoridFrame* frame, int count) noexcept;
    // [gl] Chain i's colour, grey 0.1 when it is switched off; grey 0.7 without chain i.
    uint32_t ChainColour (int index) const noexcept;
    bool ChainSwitchedOn (int index) const noexcept;
    void DrawMeterScale() noexcept;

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

    float histories[3][kHistoryLength] {};
    float readPosition = 0.0f;
    float windows[4][kWindowPoints] {};
    float windowRms[4] {};
    float shownWindows[4][kWindowPoints] {};
    float shownRms[4] {};
    float lines[3][kWindowPoints] {};
    int chainSlots[kLastChainSlot - kFirstChainSlot + 1] {};
    int chainCount = 0;
    Texture* meterBar = nullptr;
    Texture* meterScale = nullptr;
    Texture* frameTexture = nullptr;
};
} // namespace Mixer
