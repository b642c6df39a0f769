#pragma once

// The string stretcher as a module: the twin of "Pitch Shifter" on a MonoStretcher, guided by
// the lowest sounding note of the frame (unguided without voices). The block becomes mono (the
// sum of its channels) and is shifted by 24 v - 12 semitones of parameter 1 "PITCH" without
// smoothing; at 0.5 it is a delay of 99 samples. No catalogue row makes it.
//
// Threads as BungeeModule.

#include "framework/DedoridModule.h"
#include "modules/audio/pitch/MonoStretcher.h"

struct LoadData;

class MonoStretcherModule : public DedoridModule
{
public:
    // [message or loader] Parameter 1 = 0.5, then the settings (or the saved state) of `data`.
    MonoStretcherModule (ModuleAPI& api, const LoadData& data);
    ~MonoStretcherModule() override;

    // [audio] See the class note.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [audio] Prepares the stretcher for the rate.
    void Prepare (uint8_t flag, int sampleRate, int blockSize) override;
    // [message] "pitch : <value>" (or its cable); true.
    bool Save (ByteBuffer& out) override;
    // [loader] The "pitch" line when present; true.
    bool Load (const LoadData& data) override;
    // [gl] The base panel and the PITCH knob.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using DedoridModule::Render;
    // [gl] Knob 1's face; the base's for the others.
    void DrawKnob (int index, Texture* texture, bool hovered) override;

    // [any] The guide of a frame: the lowest current pitch of its voices, from 127.
    static float GuideNoteOf (const DedoridFrame* frame) noexcept;
    const MonoStretcher& GetStretcher() const noexcept { return stretcher; }

private:
    MonoStretcher stretcher;
};
