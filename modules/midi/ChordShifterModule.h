#pragma once

// "Chord Shifter": shifts each guitar string by its own interval, gliding under the morph knob
// (parameter 0, "SHIFT") between three columns of per-string intervals, HEEL (parameters 2..7),
// MIDDLE (8..13) and TOE (14..19); a column value of −13 mutes the string there. Notes change
// only behind the hexaphonic tracker; an eight-channel block is shifted and faded per string
// whatever the tracker.

#include "modules/midi/VoiceTransformerModule.h"

#include <atomic>
#include <cstdint>
#include <string>

struct LoadData;

class ChordShifterModule : public VoiceTransformerModule
{
public:
    static constexpr int kHexTrackerKind = 17;
    static constexpr int kMuted = -13;

    struct Shift
    {
        float shift = 0.0f; // semitones
        float gain = 1.0f;  // 0..1
    };

    // [message or loader] Defaults (morph 0.5, −8 / 0 / +5), the load data, slot setting 0 := 3.
    ChordShifterModule (ModuleAPI& api, const LoadData& data);

    // [audio] Unchanged input behind another tracker; else the transformer, then the lamps.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] Eight-channel blocks only: per-string shift and gain added, shift flag set.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    void TransformNewVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& copy) noexcept override;
    bool UpdateVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& output,
                      float blockMs) noexcept override;

    // [message] "morph", then "heel", "middle" and "toe" as [six integers].
    bool Save (ByteBuffer& out) override;
    // [message] Columns of exactly six integers, then "morph"; true with a settings node.
    bool Load (const LoadData& data) override;
    // [gl] The base's set-up and the column captions in the label texture.
    void SetupPanel (const std::string& caption) override;
    // [gl] The morph knob, the three columns of six string knobs (string 5 on top), each lit
    // while its lamp is on, and the column captions below them.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    // [gl] Knob 0 "SHIFT" (shown at 0.5 inside the dead zone); knobs 2..19 "SEMITONES" with the
    // column value ("X" when muted, "+5").
    void DrawKnob (int index, Texture* texture, bool hovered) override;
    bool AcceptsHex() override { return true; }
    bool RequiresHex() override { return true; }

    // [audio or gl] The interval and gain of string s at the live morph position.
    Shift StringShift (int s) noexcept;
    // [any] Column value −13..12 of a parameter value.
    static int ColumnValue (float v) noexcept;
    // [any] Morph position t 0..1 of a morph value, with the dead zone 0.4..0.6 at 0.5.
    static float MorphPosition (float a) noexcept;

    // [any] Lamp of string s in column c (0 heel, 1 middle, 2 toe) after the last block.
    bool Lamp (int column, int s) const noexcept { return lamps[column][s].load (std::memory_order_relaxed) != 0; }

private:
    std::atomic<std::uint8_t> lamps[3][6] {};
    Texture* labelTexture = nullptr;
};
