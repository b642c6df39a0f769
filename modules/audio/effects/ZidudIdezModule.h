#pragma once

// "ZidudIdez": a guitar channel strip (ZidudIdez::GainProcessor) with seven knobs and a
// frequency-response display. Knob i (0..6) drives processor parameter i: Gain, Noisegate,
// Low, Amount, Mid, High, Overdrive; the eighth, Master, has no knob.
//
// The processor is made with the module and never replaced: Prepare (audio thread) resets it
// in place for the new rate, and knob writes (GL thread) go only to the processor's parameter
// atomics, which the audio thread compares with the values it last applied at each block. So
// no thread ever sees a processor another thread is replacing.

#include "framework/DedoridModule.h"
#include "modules/audio/effects/ZidudIdezGainProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace ZidudIdez
{
class ZidudIdezModule : public DedoridModule
{
public:
    static constexpr int kKnobCount = 7;
    static constexpr int kCurvePoints = 128;
    static constexpr int kCurveNotes = 116; // notes 20..135
    static constexpr int kDrawnPoints = 120;
    static constexpr int kStateSize = 32;

    // [message or loader] Nodes 0..6 at 0.35, 0.5, 0, 0.5, 0.27, 1.0, 0; then the settings or
    // the saved state.
    ZidudIdezModule (ModuleAPI& api, const LoadData& data);
    ~ZidudIdezModule() override;

    // [any] Sets processor parameter `index` (0..7) to the normalised value; others ignored.
    void SetParameterValue (int index, float value) override;
    // [audio] The block made stereo; both sides become the processed left input. Unchanged
    // before the first Prepare.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] Resets the processor for the rate and applies the knobs' node values.
    void Prepare (uint8_t channels, int rate, int blockSize) override;
    bool Save (ByteBuffer& out) override;
    bool Load (const LoadData& data) override;
    // Id float 1 (rounded) required; with 32 bytes the seven floats after it (clamped to 0..1)
    // become the knobs' stored values.
    bool LoadState (const void* data, int size) override;
    void SetupPanel (const std::string& caption) override;                                  // [gl]
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [gl] Recomputes the display curve and its markers from the processor's parameters.
    void UpdateCurve();
    // [any] The knob's value text: "10dB", "-60dB", "330Hz".
    std::string GetValueText (int index) const;

    GainProcessor& GetProcessor() noexcept { return *processor; }
    int GetSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }
    const std::array<float, kCurvePoints>& GetCurve() const noexcept { return curve; }
    float GetLowCutPosition() const noexcept { return lowCutPosition; }
    float GetHighCutPosition() const noexcept { return highCutPosition; }
    float GetMidPosition() const noexcept { return midPosition; }
    float GetMidLevel() const noexcept { return midLevel; }
    Texture* GetMarkerTexture() const noexcept { return markerTexture; }

private:
    std::unique_ptr<GainProcessor> processor;
    // 0 until the first Prepare (relaxed: the panel only asks whether one happened).
    std::atomic<int> sampleRate { 0 };
    std::array<float, kCurvePoints> curve {};
    float lowCutPosition = 0.0f;
    float highCutPosition = 1.0f;
    float midPosition = 0.5f;
    float midLevel = 0.0f;
    std::atomic<bool> curveNeedsUpdate { true };
    Texture* markerTexture = nullptr;
};
} // namespace ZidudIdez
