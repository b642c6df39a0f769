#pragma once

// "Transpose" / "Transposer": shifts every note by octaves (parameter 3), semitones (1) and
// cents (2) while the switch (parameter 0) is on. Note numbers move by the rounded shift and
// restart with new ids when the rounded shift changes; pitches move by the exact shift; the
// audio is asked to shift by the same amount (whole eight-channel block, or the deep buffer).

#include "modules/midi/VoiceTransformerModule.h"

struct LoadData;

// The knob values of the transpose: O, S and C from parameter values 0..1, the shift in
// semitones and the rounded note offset.
struct TransposeAmount
{
    int octaves = 0;
    int semitones = 0;
    int cents = 0;
    float shift = 0.0f;
    int noteOffset = 0;

    // [any] O = floor(o × 4 − 2 + ½), S = floor(s × 24 − 12 + ½), C = floor(c × 100 − 50 + ½)
    // in double; shift = O × 12 + S + C / 100; offset = floor(shift + ½).
    static TransposeAmount FromValues (float semitoneValue, float centValue, float octaveValue) noexcept;
};

class TransposeModule : public VoiceTransformerModule
{
public:
    // [message or loader] Defaults (off, 0 semitones, 0 cents, −1 octave) recorded as the
    // slot's defaults, then the load data, then slot setting 0 := 4.
    TransposeModule (ModuleAPI& api, const LoadData& data);

    void TransformNewVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& copy) noexcept override;
    bool UpdateVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& output,
                      float blockMs) noexcept override;
    // [audio] While on: adds the shift to the eight-channel block's transpose, or else to the
    // deep buffer's, and sets its shift flag. The frame passes unchanged.
    DedoridFrame* ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept override;

    // [message] "enable", "semitones", "cents", "octaves".
    bool Save (ByteBuffer& out) override;
    // [message] Those keys through the parameter cables; true with a settings node.
    bool Load (const LoadData& data) override;
    // [gl] The switch and the three knobs.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] Knobs 1..3 captioned "SEMITONES", "CENTS", "OCTAVES"; knob 0 the switch.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    bool AcceptsHex() override { return true; }
    bool WantsDeepAudio() override { return true; }

    // [audio or gl] The amount of the live or stored knob values.
    TransposeAmount Amount (bool live) noexcept;
};
