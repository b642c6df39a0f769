#pragma once

// "Tube Amp": a guitar preamp, per channel an AmpSetup (high-pass, 2x oversampled triode stage,
// low-pass, decimation, tone stack) between a drive gain and a compensating output gain.
// A mono block runs through the first chain only.
//
// Knobs: 0 "DRIVE", 1 "BASS", 2 "MID", 3 "TREBLE" (0..1, default 0.5). Both chains are built at
// construction; Prepare resets them in place. Tone knob writes land in atomics that the audio
// thread applies to the tone stacks at its next block.

#include "framework/DedoridModule.h"

#include <atomic>
#include <memory>
#include <string>

struct LoadData;
class AmpSetup;

class PreAmpModule : public DedoridModule
{
public:
    // [message or loader] mode 1: triode stage; parameters 0.5, then settings or state block.
    PreAmpModule (ModuleAPI& api, int mode, const LoadData& data);
    ~PreAmpModule() override;

    // [any] Clamps to 0..1 and stores the node; tone values reach the chains at the next block.
    void SetParameterValue (int index, float value) override;
    // [audio] Pre-gain, chains, post-gain.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] Stores the rate, resets both chains and re-applies the tone controls.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [message] "drive", "bass", "mid", "treble" with two decimals.
    bool Save (ByteBuffer& out) override;
    // [message] Unreadable numbers give 0; values clamped to 0..1.
    bool Load (const LoadData& data) override;
    // [message] Exactly 16 bytes: four floats, clamped.
    bool LoadState (const void* data, int size) override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]

    // [any] The gain staging of a mode at drive h.
    static double PreGain (int mode, float h) noexcept;
    static double PostGain (int mode, double preGain) noexcept;

    AmpSetup* Chain1() noexcept { return chain1.get(); }
    AmpSetup* Chain2() noexcept { return chain2.get(); }
    int GetMode() const noexcept { return mode; }

private:
    float Evaluate (int index) noexcept;
    void ApplyTone() noexcept;

    std::unique_ptr<AmpSetup> chain1, chain2;
    int mode;
    int sampleRate = 0;
    std::atomic<float> tone[3] { 0.5f, 0.5f, 0.5f };
    float appliedTone[3] { -1.0f, -1.0f, -1.0f };
    float scratch[256] {};
};
