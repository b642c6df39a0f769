#pragma once

// "Overdrive": one knob of drive (0..40 dB) into a 2× oversampled tanh shaper with first-order
// antiderivative anti-aliasing, then a level compensation that keeps an amplitude of 0.05 at
// 0.05 whatever the drive.
//
// Stages for 1, 2 and 8 channels are built at construction for blocks of up to 256 samples;
// a change of the block's channel count switches stage without allocating and clears the
// shaper state of the stage switched to.

#include "framework/DedoridModule.h"
#include "modules/audio/effects/Waveshapers.h"

#include <memory>
#include <vector>

namespace juce::dsp
{
template <typename>
class Oversampling;
}

// Three oversamplers (2×, 4×, 8×) and, per channel, a tanh shaper of each order; runs the
// selected combination (2×, first order).
class OverdriveStage
{
public:
    static constexpr int kMaxBlock = 256;

    explicit OverdriveStage (int channels);
    ~OverdriveStage();

    // [audio] Stores rate and block size and resets the oversamplers and shapers (no
    // allocation: the oversamplers are sized for 256-sample blocks at construction).
    void Prepare (double sampleRate, int blockSize) noexcept;
    // [audio] Upsamples, shapes and downsamples the channels in place (n ≤ 256).
    void Process (float* const* channels, int n) noexcept;
    // [any] Latency of the current oversampler plus 0.5 × (order mod 3).
    double LatencySamples() const noexcept;
    int GetChannelCount() const noexcept { return channelCount; }

private:
    void ResetShapers() noexcept;

    int channelCount;
    float oversamplingSelector = 0.5f, orderSelector = 1.0f, familySelector = 0.0f;
    // [family][order][channel]
    std::vector<std::vector<std::vector<std::unique_ptr<BaseNL>>>> shapers;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversamplers[3];
    double sampleRate = 44100.0;
    int blockSize = 128;
    int currentOversampler = 0;
};

class OverdriveModule : public DedoridModule
{
public:
    explicit OverdriveModule (ModuleAPI& api);
    ~OverdriveModule() override;

    // [audio] Drive, shape, compensate (mono, stereo, eight channels; others unchanged).
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] Stores the rate and prepares the three stages.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    bool AcceptsHex() override { return true; }
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] 0.05 / tanh(0.05 · drive).
    static double Compensation (double drive) noexcept;
    // [any] "%d" of round(40 · value) then "dB".
    static std::string DriveText (float value);

    double GetSmoothedDrive() const noexcept { return smoothedDrive; }
    const OverdriveStage* GetStage() const noexcept { return current; }

private:
    std::unique_ptr<OverdriveStage> stages[3]; // 1, 2 and 8 channels
    OverdriveStage* current = nullptr;
    double sampleRate = 0.0;
    double smoothedDrive = 0.0;
};
