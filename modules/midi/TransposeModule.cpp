/*
 * Shifts all notes by one common amount, computed by TransposeAmount::FromValues from three knob
 * values. The voice hooks apply it to the note frame, and ProcessAudioBlock requests the same
 * shift for the audio, both from the live values, while DrawKnob shows the stored ones. The amount
 * is worked out anew at each use, so there is no cached copy to keep in step.
 */
#include "modules/midi/TransposeModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/ParameterControls.h"
#include "framework/RecordDefaultParameters.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cmath>
#include <string>

TransposeAmount TransposeAmount::FromValues (float s, float c, float o) noexcept
{
    TransposeAmount a;
    // Each knob is rounded to its nearest step, with halves going up: 0.75 gives 18 − 12 + 0.5 =
    // 6.5, so 6 semitones.
    a.semitones = (int) std::floor ((double) s * 24.0 - 12.0 + 0.5);
    a.cents = (int) std::floor ((double) c * 100.0 - 50.0 + 0.5);
    a.octaves = (int) std::floor ((double) o * 4.0 - 2.0 + 0.5);
    a.shift = (float) (a.octaves * 12 + a.semitones) + (float) a.cents / 100.0f;
    // The note offset is rounded from the total and not from the single knobs: −1 octave, 6
    // semitones and −50 cents make −6.5, and floor(−6.0) gives −6.
    a.noteOffset = (int) (float) std::floor (a.shift + 0.5f);
    return a;
}

TransposeModule::TransposeModule (ModuleAPI& api, const LoadData& data) : VoiceTransformerModule (api)
{
    api.SetParameterValue (0, 0, 0.0f);
    api.SetParameterValue (0, 1, 0.5f);
    api.SetParameterValue (0, 2, 0.5f);
    // 0.25 × 4 − 2 = −1, so a fresh module is set one octave down.
    api.SetParameterValue (0, 3, 0.25f);
    int slot = 0;
    api.GetSlotIndex (&slot);
    // Must run after the defaults are set and before anything is loaded, or the patch's values
    // would be recorded as the defaults.
    RecordDefaultParameters (api, slot);
    // Load succeeds whenever there is a settings node, so the saved state is a fallback for data
    // without one.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
    api.SetSlotSetting (OwnSlot(), 0, 4);
}

TransposeAmount TransposeModule::Amount (bool live) noexcept
{
    return TransposeAmount::FromValues (GetParameterValue (1, live), GetParameterValue (2, live),
                                        GetParameterValue (3, live));
}

void TransposeModule::TransformNewVoice (bool enabled, const DedoridFrame::Voice&, DedoridFrame::Voice& copy) noexcept
{
    if (enabled)
        copy.note += Amount (true).noteOffset;
}

bool TransposeModule::UpdateVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& out,
                                   float) noexcept
{
    const TransposeAmount a = Amount (true);
    // The note number this voice would get if it started now. Going from 40 to 60 cents moves the
    // offset from 0 to 1, so a voice made from note 60 is expected at 61 and no longer fits.
    const int expected = input.note + (enabled ? a.noteOffset : 0);
    // Returning false gives the voice up instead of bending it to another note number. Changes
    // that leave the rounded offset alone fall through and just move the pitch.
    if (expected != out.note)
        return false;
    out.PushValues (input.inputPitch, input.pitch.Current() + (enabled ? a.shift : 0.0f),
                    std::max (input.pressure.Current(), 1.0f), input.brightness.Current());
    out.SetHarmonics (input.harmonics);
    return true;
}

DedoridFrame* TransposeModule::ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame,
                                                  ChainContext* context) noexcept
{
    // The negated comparison also treats a NaN switch value as off.
    if (block == nullptr || ! (GetParameterValue (0, true) > 0.5f))
        return frame;
    block->RequestWholeBlockShift (Amount (true).shift, context);
    return frame;
}

bool TransposeModule::Save (ByteBuffer& out)
{
    // The parameter cables are saved, not the rounded numbers, and the keys must match the names
    // that Load looks for.
    SaveParameterCable (out, "enable", 0);
    SaveParameterCable (out, "semitones", 1);
    SaveParameterCable (out, "cents", 2);
    SaveParameterCable (out, "octaves", 3);
    return true;
}

bool TransposeModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        int index = -1;
        if (child->name == "cents")
            index = 2;
        else if (child->name == "enable")
            index = 0;
        else if (child->name == "octaves")
            index = 3;
        else if (child->name == "semitones")
            index = 1;
        // Unknown keys are skipped, and parameters without a key keep the value they had.
        if (index < 0)
            continue;
        ModulationNode fresh;
        fresh.Init (ModulationNode::Scalar);
        LoadParameterCable (*this, *child, index, fresh);
    }
    return true;
}

void TransposeModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    DrawPanelLayout (panel, mouse, false, 0);
    // Knob k + 1 sits in column k, at x = 0.04, 0.36 and 0.68. With a width of 0.28 the last one
    // ends at 0.96.
    for (int k = 0; k < 3; ++k)
        DrawParameterSprite (panel, mouse, k + 1, 0.04f + 0.32f * (float) k, 0.25f, 0.28f, 0.28f, 0.0f);
}

void TransposeModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // The tables below hold three entries and are read at index − 1, so other indices must leave
    // here.
    if (index < 1 || index > 3)
    {
        DedoridModule::DrawKnob (index, texture, hovered);
        return;
    }
    static const char* const captions[] = { "SEMITONES", "CENTS", "OCTAVES" };
    // One step for each whole value the knob can show: −12..12, −50..50 and −2..2.
    static const int steps[] = { 25, 101, 5 };
    const TransposeAmount a = Amount (false);
    const int shown[] = { a.semitones, a.cents, a.octaves };
    const float value = GetParameterValue (index, false);
    DrawKnobWithText (index, texture, hovered, captions[index - 1], SignedNumberText (shown[index - 1]), value,
                      steps[index - 1]);
}
