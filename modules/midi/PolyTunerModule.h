#pragma once

// "Poly Tuner": the tuning of up to six sounding notes at once. Each note is a vertical line at
// its pitch (40 semitones from string 0's note span 0.8 of the width), coloured by its pitch
// class and thicker the further it lies from the nearest equal-tempered note. The note frame
// passes unchanged.
//
// Threads: ProcessAudio (audio) writes meanPitch and then publishes voiceCount; the panel
// overlay (GL) reads voiceCount and then meanPitch, without a lock, so a frame may mix the
// values of two blocks. Nothing else is shared.

#include "framework/DedoridModule.h"

#include <array>
#include <atomic>

class PolyTunerModule : public DedoridModule
{
public:
    static constexpr int kMaxVoices = 6;
    static constexpr const char* kTitle = "Poly Tuner";

    // [message or loader] The background texture with the panel frame and the title.
    PolyTunerModule (ModuleAPI& api, const LoadData& data);

    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override; // [audio]
    void SetupPanel (const std::string& caption) override;                                         // [gl]
    void RenderOverlay (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;  // [gl]
    // [gl] Nothing: the overlay's background is the whole panel, so the default panel drawn
    // after it would hide the lines.
    void Render (const Sprite&, const MouseState&, RenderLoop&) override {}
    void DrawKnob (int index, Texture* texture, bool hovered) override;                            // [gl]
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Where a pitch is drawn, string 0 at `lowNote`: (pitch - lowNote) 0.8 / 40 + 0.1.
    static float LineX (float pitch, int lowNote) noexcept;
    // [any] |d| 5 + 0.05, d the distance to the nearest note in semitones.
    static float LineThickness (float pitch) noexcept;

    int VoiceCount() const noexcept { return voiceCount.load (std::memory_order_acquire); }
    float MeanPitch (int i) const noexcept { return meanPitch[(size_t) i].load (std::memory_order_relaxed); }
    Texture* Background() const noexcept { return background; }

private:
    void DrawBackground();

    std::array<std::atomic<float>, kMaxVoices> meanPitch {};
    std::atomic<int> voiceCount { 0 };
    Texture* background = nullptr;
    // The line sprites point at these until the frame is drawn.
    std::array<std::array<float, 4>, kMaxVoices> linePoints {};
};
