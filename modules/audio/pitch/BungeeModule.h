#pragma once

// "Pitch Shifter": turns the block into mono (the sum of its channels) and transposes it by
// 24 v - 12 semitones (parameter 1 "PITCH", 0.5 new), smoothed by 5 % of the remaining gap per
// 128-sample block, through a BungeeShifter, the same way the output stage shifts its mono mix.
// Blocks above 128 samples pass unchanged. Latency: see BungeeShifter.h (measured 2083 samples
// at 48 kHz).
//
// The shifter is made with the module; Prepare resets it in place for the rate (the output
// restarts from silence, the smoothed shift stays). Threads: construction and Load on the
// loader, Save on the message thread, Prepare and ProcessAudio on the audio thread, the panel
// on the GL thread.

#include "framework/DedoridModule.h"

#include <memory>

class BungeeShifter;
struct LoadData;

class BungeeModule : public DedoridModule
{
public:
    // [message or loader] Parameter 1 = 0.5, then the settings (or the saved state) of `data`.
    BungeeModule (ModuleAPI& api, const LoadData& data);
    ~BungeeModule() override;

    // [audio] See the class note.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] Stores the rate and resets the shifter for it.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [message] "pitch : <value>" (or its cable); true.
    bool Save (ByteBuffer& out) override;
    // [loader] The "pitch" line when present; true.
    bool Load (const LoadData& data) override;
    // [gl] The base panel and the PITCH knob.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DedoridModule::Render;
    // [gl] Knob 1's face; the base's for the others.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    int GetSampleRate() const noexcept { return sampleRate; }
    float GetSmoothedShift() const noexcept { return smoothedShift; }
    const BungeeShifter& GetShifter() const noexcept { return *shifter; }

private:
    int sampleRate = 0;
    std::unique_ptr<BungeeShifter> shifter;
    float smoothedShift = 0.0f;
};
