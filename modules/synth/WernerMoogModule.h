#pragma once

// "RADU Rizoro": a four-pole resonant ladder low-pass modelled as a continuous-time system of
// four states (two resonant second-order sections in series with negative feedback 4 k a²),
// discretised each block by the prewarped trapezoidal rule and run at twice the sample rate
// with tanh saturation on states 1, 3 and 4. Nodes: 0 cutoff (20 Hz .. 20 kHz), 2 resonance,
// 4 pole damping (0.25 .. 1.25), 6 drive (0.1 .. 10). Stereo blocks are filtered from the left
// channel into both, mono in place, other formats pass untouched. The oversampling latency is
// not compensated.
//
// Threads: construction on the message thread; Prepare and ProcessAudio on the audio thread
// (no allocation there); Render and DrawKnob on the GL thread.

#include "framework/DedoridModule.h"

#include <memory>

class WernerMoogModule final : public DedoridModule
{
public:
    // The node values of one block, mapped.
    struct Settings
    {
        float cutoffHz = 20.0f;
        float resonance = 0.0f;
        float damping = 0.25f;
        float drive = 0.1f;
        float outputGain = 1.0f;
    };

    // The discretised model, its four states and the five oversamplers (Eigen inside).
    struct FilterState;

    explicit WernerMoogModule (ModuleAPI& api);
    ~WernerMoogModule() override;

    // [any] The mapping of the four node values (clamped as the module clamps them).
    static Settings Map (float cutoff, float resonance, float damping, float drive) noexcept;

    // [audio] Nodes, model update, then the block as above; the frame passes unchanged.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] The rate into all five oversamplers; the four states cleared.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    void SetupPanel (const std::string&) override {}
    // [gl] No base panel: knobs for drive (6), cutoff (0) and pole damping (4); resonance (2)
    // is set through its node only.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DedoridModule::Render;
    // [gl] Node i's value at the host's time with the caption "..." and no value text.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] The direct term Dd and the prewarped frequency g of the current model, for tests.
    float DirectTerm() const noexcept;
    float Warp() const noexcept;
    // [audio, tests] The settings of the last block.
    const Settings& LastSettings() const noexcept { return last; }

private:
    double sampleRate = 0.0;
    std::unique_ptr<FilterState> state;
    Settings last;
};
