#pragma once

// "Latency Measure": plots, per audio block, the power of the incoming audio (white curve)
// against the pressure of the notes the tracker reports (the second curve) over the last 128
// blocks, freezes the picture 78 blocks after a note starts and measures a dragged distance
// in milliseconds. Audio and notes pass unchanged; nothing is saved.

#include "framework/DedoridModule.h"

#include <atomic>

class LatencyMeasureModule : public DedoridModule
{
public:
    static constexpr int kHistory = 128;
    static constexpr int kFreezeCountdown = 80;

    // [message or loader] Only the host API: there are no settings.
    explicit LatencyMeasureModule (ModuleAPI& api);
    ~LatencyMeasureModule() override;

    // [audio] One history step of note level and audio level; the block and frame pass.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override; // [audio]
    void SetupPanel (const std::string& caption) override;                // [gl]
    using DedoridModule::Render;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override; // [gl]
    void DrawKnob (int index, Texture* texture, bool hovered) override;                     // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] The drag distance `fraction` of the panel's width as ms, limited to 5..40, for the
    // given rate (0 before Prepare gives 25).
    static float MeasureFraction (float fraction, int sampleRate) noexcept;

    const float* GetAudioHistory() const noexcept { return histories; }
    const float* GetMidiHistory() const noexcept { return histories + kHistory; }
    const float* GetSnapshot() const noexcept { return snapshot; }
    bool IsFrozen() const noexcept { return frozen.load (std::memory_order_acquire) != 0; }
    float GetMeasuredLatency() const noexcept { return measured; }
    Texture* GetMarkerTexture() const noexcept { return marker; }
    Texture* GetLabelTexture() const noexcept { return label; }

private:
    int sampleRate = 0;
    // Audio history then MIDI history, oldest first: one copy takes both into the snapshot.
    float histories[2 * kHistory] {};
    float snapshot[2 * kHistory] {};
    float mono[256] {};
    std::atomic<int> countdown { 0 };
    // Release/acquire: the snapshot is written before the flag rises and read after.
    std::atomic<std::uint8_t> frozen { 0 };
    Texture* marker = nullptr;
    Texture* label = nullptr;
    float measured = 25.0f;
    float shown = 0.0f;
};
