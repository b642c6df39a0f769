#pragma once

// "Vibrato": adds a sine vibrato to the pitch of every sounding note, starting ONSET
// (parameter 1, v × 1000 ms, counted in whole blocks) after the note's onset, at SPEED
// (parameter 2, v × 10 + 1 Hz) and AMOUNT (parameter 3, ±v semitones). Output notes keep the
// input's ids. While the switch (parameter 0) is on, an eight-channel block is asked to apply
// the same vibrato to each string's audio.

#include "framework/DedoridModule.h"

#include <atomic>

struct LoadData;

class VibratoModule : public DedoridModule
{
public:
    // [message or loader] Knobs 1..3 at 0.5 with slot setting 3, then the load data.
    VibratoModule (ModuleAPI& api, const LoadData& data);

    // [audio] Display voice := the loudest voice; time := the host's time.
    void ObserveFrame (const DedoridFrame* frame) noexcept override;
    // [audio] Follows the input ids, adding each note's vibrato offset.
    DedoridFrame* Process (DedoridFrame* incoming) noexcept override;
    // [audio] While on, eight-channel blocks only: each string's first voice's offset added.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] Stores the rate.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] Block length in ms of the current rate: 128 / rate × 1000 in single precision.
    float BlockMs() const noexcept;
    // [audio or gl] The vibrato offset (semitones) of a voice from the live or stored knobs.
    float Offset (const DedoridFrame::Voice& voice, bool live) noexcept;
    // [any] The offset of given knob quantities at an age, for a block length L ms.
    static float OffsetOf (float onset, float speed, float amount, int age, float blockMs) noexcept;

    const DedoridFrame& OutputFrame() const noexcept { return output; }

private:
    float Knob (int index, const DedoridFrame::Voice& voice, bool live) noexcept;
    void Push (DedoridFrame::Voice& out, const DedoridFrame::Voice& in, float offset, float blockMs) noexcept;

    // 44100 until Prepare: a block length from a rate of 0 would be infinite.
    int sampleRate = 44100;
    DedoridFrame output;
    DedoridFrame::Voice displayVoice;
    std::atomic<double> transportTime { 0.0 };
};
