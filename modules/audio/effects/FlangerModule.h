#pragma once

// "Flanger": a stereo flanger core with a parabolic sweep over two 2048-sample delay lines with
// feedback; the delayed signal is subtracted from the dry one. The core's five values (rate,
// depth, mix, feedback, delay) live in program 0 of a four-program table; only rate, depth and
// mix are knobs.
//
// Knob writes store the core values in atomics; the audio thread recomputes the derived values
// at its next block, so a write never tears values the audio thread is using.

#include "modules/audio/effects/ATKEffect.h"

#include <atomic>
#include <string>

class FlangerModule : public ATKEffect
{
public:
    static constexpr int kLineLength = 2048;

    struct Program
    {
        float rate, depth, mix, feedback, delay;
        char name[32];
    };

    // The values the audio thread computes from the core values and the rate.
    struct Derived
    {
        float increment = 0.0f;   // sweep phase per sample
        float sweepDepth = 0.0f;  // samples
        float wet = 0.0f, dry = 0.0f;
        float feedbackGain = 0.0f;
        float offset = 0.0f;      // samples
    };

    // [message or loader] Program 0's values at 44100 Hz.
    explicit FlangerModule (ModuleAPI& api);
    ~FlangerModule() override;

    // [any] 0 rate 0.6x, 1 depth 0.5x, 2 mix x, 3 feedback 0.334x + 0.1 (restarts the sweep),
    // 4 delay x; knobs 0..2 also reach their nodes.
    void SetParameterValue (int index, float value) override;
    // [audio] Recomputes the derived values for the rate (rates ≤ 0 change nothing).
    void PrepareUnits (int rate) noexcept override;
    // [audio] Makes the block stereo and runs the core over it.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    int GetParameterCount() const noexcept override { return 3; }

    // [any] The parameter queries: "Rate", "Depth", "Mix", "Feedback", "Delay" ("error"
    // otherwise), the knob-scale values and their display texts.
    static std::string GetParameterName (int index);
    float GetParameterKnobValue (int index) const noexcept;
    std::string GetParameterText (int index) const;

    static const Program& GetProgram (int index) noexcept;
    // [audio] Derived values and sweep phase as the audio thread last used them.
    const Derived& GetDerived() const noexcept { return derived; }
    float GetPhase() const noexcept { return phase; }

private:
    void Recompute (int rate) noexcept;

    std::atomic<float> rate, depth, mix, feedback, delay;
    std::atomic<unsigned> version { 0 };
    std::atomic<bool> restartSweep { false };
    unsigned appliedVersion = 0;
    Derived derived;
    float phase = 0.0f;
    float memoryLeft = 0.0f, memoryRight = 0.0f;
    std::unique_ptr<float[]> lineLeft, lineRight;
    int writePosition = 0;
};
