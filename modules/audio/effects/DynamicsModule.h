#pragma once

// "Dynamics": a compressor for note expression. Every note of the frame is re-voiced into the
// module's own frame: its strike and pressure go through a gain, a pitch-dependent tone weight
// and a power-law compression, the pressure can be held up with a slow release, and the
// harmonic amplitudes are tilted by the brightness knob. Audio passes unchanged.
//
// Parameters: 0 strike gain, 1 pressure gain, 2 brightness (stored values, not modulated);
// 3 compression (stored), 4 hold time and 5 tone (evaluated each block).

#include "framework/DedoridModule.h"

struct LoadData;

class DynamicsModule : public DedoridModule
{
public:
    static constexpr int kMaxHeldVoices = 8;

    // [message or loader] Defaults and description texts, then the settings of the load data.
    DynamicsModule (ModuleAPI& api, const LoadData& data);
    ~DynamicsModule() override;

    // [audio] Re-voices the incoming notes into the held frame and answers it.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] Remembers the rate (not used by the processing).
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [message] "compression", "hold" and "tone" with two decimals.
    bool Save (ByteBuffer& out) override;
    // [message] Reads the three keys (unreadable text gives 0, values clamped to 0..1).
    bool Load (const LoadData& data) override;
    using DedoridModule::Render;
    // [gl] Three knobs for parameters 3, 4 and 5.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] Knob widgets with the labels of the six parameters.
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Tone weight 0..1 of note `note` for tone t.
    static float NoteWeight (float tone, int note) noexcept;
    // [any] 100 · (w · x · gain / 100) ^ exponent, the exponent set by compression c.
    static float Shape (float x, float gain, float compression, float tone, int note) noexcept;

    const DedoridFrame& GetOutput() const noexcept { return output; }

private:
    // [audio] Pushes the next step from input voice `in` into held voice `out`.
    void Follow (DedoridFrame::Voice& out, const DedoridFrame::Voice& in, float pressure) noexcept;
    // [audio] Harmonic tilt by the brightness knob.
    void Tilt (DedoridFrame::Voice& voice) const noexcept;

    DedoridFrame output;
    float strikeGain = 1.0f;
    float pressureGain = 1.0f;
    float compression = 0.0f;
    float brightness = 0.5f;
    float tone = 0.5f;
    double sampleRate = 0.0;
};
