/*
 * Runs the stretcher on audio blocks: a block is made mono, the knob value becomes semitones, the
 * frame's voices supply the guide note, and the samples are shifted in place. The frame itself is
 * only read and handed back. Setup, saving, loading and drawing of the knob are passed on to
 * pitch_knob.
 */
#include "modules/audio/pitch/MonoStretcherModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/LoadData.h"
#include "modules/audio/pitch/PitchKnob.h"

#include <algorithm>

MonoStretcherModule::MonoStretcherModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 2)
{
    pitch_knob::SetUp (api);
    // Settings take precedence; a saved state is read only when there are none.
    if (data.settings != nullptr)
        Load (data);
    else if (data.state != nullptr)
        LoadState (data.state, data.stateSize);
}

MonoStretcherModule::~MonoStretcherModule() = default;

void MonoStretcherModule::Prepare (uint8_t, int rate, int)
{
    stretcher.Prepare (MonoStretcher::kReferenceNote, (double) rate);
}

// Starts at 127, which GuidePeriodOf treats as unguided, so a null frame or one without voices
// needs no special case. Pitches 52, 45 and 64 give 45.
float MonoStretcherModule::GuideNoteOf (const DedoridFrame* frame) noexcept
{
    float guide = 127.0f;
    if (frame == nullptr)
        return guide;
    const int count = std::clamp ((int) frame->voiceCount, 0, (int) DedoridFrame::kMaxVoices);
    for (int i = 0; i < count; ++i)
        guide = std::min (guide, frame->voices[i].pitch.Current());
    return guide;
}

DedoridFrame* MonoStretcherModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr)
        return frame;
    MonoBuffer* mono = block->MakeMono();
    if (mono == nullptr)
        return frame;
    const float semitones = pitch_knob::SemitonesOf (GetParameterValue (pitch_knob::kParameter, true));
    // Keeps the stretcher within the buffer's capacity whatever count the block reports.
    const int count = std::clamp ((int) mono->sampleCount, 0, MonoBuffer::kCapacity);
    stretcher.Process (mono->samples, count, GuideNoteOf (frame), semitones);
    return frame;
}

bool MonoStretcherModule::Save (ByteBuffer& out)
{
    pitch_knob::Save (*this, out);
    return true;
}

bool MonoStretcherModule::Load (const LoadData& data)
{
    pitch_knob::Load (*this, data);
    return true;
}

void MonoStretcherModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    pitch_knob::Render (*this, panel, mouse);
}

void MonoStretcherModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // False means the index is not the pitch knob, so the base draws it.
    if (! pitch_knob::DrawKnob (*this, index, texture, hovered))
        DedoridModule::DrawKnob (index, texture, hovered);
}
