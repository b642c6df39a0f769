/*
 * Runs each audio block through a mono pitch shifter whose shift follows one knob. The order
 * within a block matters: feed the mono samples, read the shifted ones back into the same buffer,
 * then advance the window start. Knob set-up, storage and drawing go through the pitch_knob
 * helpers.
 */
#include "modules/audio/pitch/BungeeModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "modules/audio/pitch/BungeeShifter.h"
#include "modules/audio/pitch/PitchKnob.h"

BungeeModule::BungeeModule (ModuleAPI& api, const LoadData& data)
    : DedoridModule (api, 2), shifter (std::make_unique<BungeeShifter> (1, 0))
{
    pitch_knob::SetUp (api);
    if (data.settings != nullptr)
        Load (data);
    else if (data.state != nullptr)
        LoadState (data.state, data.stateSize);
}

BungeeModule::~BungeeModule() = default;

void BungeeModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = rate;
    shifter->Reset (rate);
}

DedoridFrame* BungeeModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr || block->sampleCount > BungeeShifter::kBlock)
        return frame;
    const float target = pitch_knob::SemitonesOf (GetParameterValue (pitch_knob::kParameter, true));
    // One step of a one-pole smoother: from 0 towards a target of 12 it gives 0.6, then 1.17, so a
    // knob jump becomes a glide.
    smoothedShift = (float) (0.95 * (double) smoothedShift + 0.05 * (double) target);
    MonoBuffer* mono = block->MakeMono();
    if (mono == nullptr || sampleRate <= 0)
        return frame; // not prepared: the mono mix passes
    shifter->FeedBlock (*mono, smoothedShift);
    shifter->ReadFrames (mono->samples, BungeeShifter::kBlock);
    // FeedBlock slid the window by one block, so its start must move equally, or later grains
    // would be taken from the wrong input frames.
    shifter->AdvanceWindowStart (BungeeShifter::kBlock);
    return frame;
}

bool BungeeModule::Save (ByteBuffer& out)
{
    pitch_knob::Save (*this, out);
    return true;
}

bool BungeeModule::Load (const LoadData& data)
{
    pitch_knob::Load (*this, data);
    return true;
}

void BungeeModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    pitch_knob::Render (*this, panel, mouse);
}

void BungeeModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (! pitch_knob::DrawKnob (*this, index, texture, hovered))
        DedoridModule::DrawKnob (index, texture, hovered);
}
