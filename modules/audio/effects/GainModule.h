#pragma once

// "Gain" and "String Gain": loudness changes applied to both halves of what a chain slot
// carries, the notes of the frame (strike, pressure, harmonic amplitudes) and the audio of the
// block. Gains in dB are v · 50 − 40 for a knob value v (−40 dB .. +10 dB, 0 dB at 0.8), glided
// once per frame by a 0.98 one-pole step. Each shows a meter on its knobs: (dB + 90) / 90 of
// the block's level, falling by 10 % per block.

#include "framework/DedoridModule.h"

#include <atomic>
#include <string>

struct LoadData;

// [any] v · 50 − 40 with v clamped to 0..1, and its linear gain (0 at or below −100 dB).
float GainKnobDecibels (float value) noexcept;
float GainKnobGain (float value) noexcept;
// [any] "%idB" of floor(dB + 0.5).
std::string GainKnobText (float value);

class GainModule : public DedoridModule
{
public:
    // [message or loader] Defaults, then the settings of the load data.
    GainModule (ModuleAPI& api, const LoadData& data);
    ~GainModule() override;

    // [audio] Glides the gain and scales every voice.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] Scales the block's audio by the glided gain and updates the meter.
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override;
    bool AcceptsHex() override { return true; }
    bool WantsDeepAudio() override { return true; }
    // [message] "enable", "gain".
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    double GetSmoothedGain() const noexcept { return smoothed; }
    // [any] Relaxed: a display value, read alone.
    float GetLevel() const noexcept { return level.load (std::memory_order_relaxed); }

private:
    DedoridFrame output;
    double smoothed = 1.0;
    std::atomic<float> level { 0.0f };
};

class StringGainModule : public DedoridModule
{
public:
    static constexpr int kFirstStringParameter = 10;

    StringGainModule (ModuleAPI& api, const LoadData& data);
    ~StringGainModule() override;

    // [audio] Glides the six string gains and scales each voice by its string's gain.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] Scales the string channels of an eight-channel block and meters them.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    bool AcceptsHex() override { return true; }
    bool RequiresHex() override { return true; }
    // [message] "enable", "gain0" .. "gain5".
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]

    float GetStringGain (int channel) const noexcept { return gains[channel]; }
    float GetLevel (int string) const noexcept { return levels[string].load (std::memory_order_relaxed); }

private:
    DedoridFrame output;
    std::atomic<float> levels[6] {};
    float gains[8] { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
};
