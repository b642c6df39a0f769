#pragma once

// "String Retuning" / "String Tuning": retunes each of the six strings by its own semitones
// (parameters 8..13, −24..+24) and cents (14..19, −50..+50) while the switch (parameter 0) is
// on: notes on a string move by its shift (note number by the rounded shift at creation), and
// an eight-channel block is asked to shift each string's channel by the same amount.

#include "modules/midi/VoiceTransformerModule.h"

#include <atomic>
#include <cstdint>

struct LoadData;

class StringRetuningModule : public VoiceTransformerModule
{
public:
    // [message or loader] Parameters 8..19 at 0.5, the settings, slot setting 0 := 4.
    StringRetuningModule (ModuleAPI& api, const LoadData& data);

    // [audio] The transformer, then the sounding strings (while on).
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] While on, eight-channel blocks only: each string's shift added, shift flag set.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    void TransformNewVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& copy) noexcept override;
    bool UpdateVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& output,
                      float blockMs) noexcept override;

    // [message] "enable", "semitones : [six]", "cents : [six]".
    bool Save (ByteBuffer& out) override;
    // [message] Lists of exactly six numbers, then "enable"; true with a settings node.
    bool Load (const LoadData& data) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] Semitones −24..24 and cents −50..50 of parameter values.
    static int SemitonesOf (float v) noexcept;
    static int CentsOf (float v) noexcept;
    // [audio or gl] Shift of string s (0..5) in semitones from the live or stored values.
    float Shift (int s, bool live) noexcept;
    // [any] Whether an output voice sounded on string s in the last block.
    bool Sounding (int s) const noexcept { return sounding[s].load (std::memory_order_relaxed) != 0; }

private:
    std::atomic<std::uint8_t> sounding[6] {};
};
