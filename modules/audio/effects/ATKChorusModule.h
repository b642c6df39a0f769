#pragma once

// "Chorus": three voices (left, centre, right), each the input on a variable delay line whose
// delay is swept by white noise smoothed through a nonlinear ladder low-pass. The left output
// mixes the left and centre voices, the right output the right and centre voices.
//
// Knobs: 0 depth (19x + 1 ms), 1 rate (2.4x + 0.1 Hz), 2 dry/wet. The module keeps its own
// copies of the three values in atomics; the audio thread applies them to the voices at its
// next block. Voices are built once, sized for the largest rate; Prepare resets them in place.

#include "modules/audio/convolution/NonlinearLadder.h"
#include "modules/audio/effects/ATKEffect.h"
#include "modules/audio/effects/dsp/DelayLines.h"

#include <atomic>
#include <string>

// One voice: noise → ladder low-pass (× 80, clamped to ±0.99) → offset + volume · m as the
// delay in samples of the input.
class ATKMonoChorus : public ATKMonoUnit
{
public:
    // [any] Voice kind 0 left, 1 centre, 2 right; cutoff 1 Hz, volume 10, offset 20 until set.
    ATKMonoChorus (int kind, int rate);
    // [audio] Fresh ladder for the rate, cleared line of rate / 16 samples, the noise back to
    // its seed and advanced by trunc(√kind · 100) draws.
    void Prepare (int rate) noexcept override;
    void Run (const float* in, float* out, int n) noexcept override;

    void SetCutoff (float hz) noexcept { cutoff = hz; }
    void SetOffsetVolume (float offsetSamples, float volumeFactor) noexcept
    {
        offset = offsetSamples;
        volume = volumeFactor;
    }
    float GetCutoff() const noexcept { return cutoff; }
    float GetOffset() const noexcept { return offset; }
    float GetVolume() const noexcept { return volume; }
    int GetMaxDelay() const noexcept { return line.GetMaxDelay(); }
    // The delays of the last block run (samples).
    const float* GetDelays() const noexcept { return delays; }

private:
    int kind;
    WhiteNoise noise;
    NonlinearLadder ladder;
    float cutoff = 1.0f;
    float offset = 20.0f;
    float volume = 10.0f;
    VariableDelayLine line;
    float delays[ATKEffect::kMaxBlock] {};
};

class ATKChorusModule : public ATKEffect
{
public:
    explicit ATKChorusModule (ModuleAPI& api);
    ~ATKChorusModule() override;

    // [any] Stores the knob copy (0 depth, 1 rate, 2 dry/wet) and its node.
    void SetParameterValue (int index, float value) override;
    void PrepareUnits (int rate) noexcept override;
    // [audio] Makes the block stereo and mixes the three voices in.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    int GetParameterCount() const noexcept override { return 3; }

    // [any] "Depth", "Rate", "Dry/Wet" ("error" otherwise), their values and display texts.
    static std::string GetParameterName (int index);
    float GetParameterKnobValue (int index) const noexcept;
    std::string GetParameterText (int index) const;
    // [any] The knob faces: "10ms", "1 Hz".
    std::string KnobText (int index) const;

    ATKMonoChorus& Voice (int kind) noexcept { return kind == 0 ? left : kind == 1 ? centre : right; }

private:
    // [audio] The knob copies into the voices.
    void ApplyToVoices() noexcept;

    std::atomic<float> depth { 0.5f }, rate { 0.2f }, dryWet { 0.75f };
    ATKMonoChorus left, centre, right;
};
