#pragma once

// "Strike Filter": passes only the notes struck at least as hard as a threshold (parameter 2
// × 128 strike units); softer notes are held back for their whole life. Works behind any
// tracker. The panel's knob flashes with the strongest strike of the last block.

#include "modules/midi/NoteFilterModule.h"

#include <atomic>

class StrikeFilterModule : public NoteFilterModule
{
public:
    // [message or loader] Parameter 2 stored as 0.5 (64), then the load data.
    StrikeFilterModule (ModuleAPI& api, const LoadData& data);

    // [audio] The held-frame pattern with the live switch; records the strike level.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [message] "enabled", then "from : " and the threshold in strike units.
    bool Save (ByteBuffer& out) override;
    // [message] "from" (clamped to 0..128 units) and "enabled"; true.
    bool Load (const LoadData& data) override;
    // [gl] The threshold knob and the on/off button.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] Knob 2 captioned "THRESHOLD"; knob 0 the switch.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] The largest strike of the last block's input / 128; 0 without voices. Relaxed: a
    // stale value only dims the knob for one frame.
    float StrikeLevel() const noexcept { return strikeLevel.load (std::memory_order_relaxed); }

private:
    std::atomic<float> strikeLevel { 0.0f };
};
