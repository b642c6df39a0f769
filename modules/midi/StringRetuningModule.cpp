/*
 * Turns twelve knob values into one shift per string and applies it twice: to the voices of the
 * note frame and to the string channels of an eight-channel audio block. The static converters map
 * a 0..1 parameter to whole semitones or cents, and Shift joins the two for both paths, so notes
 * and audio move by the same amount. Process also publishes which strings sound, through atomics
 * that Render reads to shade the knobs. Save writes whole numbers rather than parameter values,
 * and Load maps them back.
 */
#include "modules/midi/StringRetuningModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/ParameterControls.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

StringRetuningModule::StringRetuningModule (ModuleAPI& api, const LoadData& data) : VoiceTransformerModule (api)
{
    // 0.5 is the centre of both ranges, 0 semitones and 0 cents. It is set before Load, so a list
    // that is absent or has the wrong length leaves its strings untuned.
    for (int p = 8; p < 20; ++p)
        api.SetParameterValue (0, p, 0.5f);
    if (data.settings != nullptr)
        Load (data);
    api.SetSlotSetting (OwnSlot(), 0, 4);
}

int StringRetuningModule::SemitonesOf (float v) noexcept
{
    // Adding 0.5 before the floor rounds to the nearest step, also below zero: 0.75 gives 36 − 24
    // + 0.5 = 12.5, so 12, and 0 gives −23.5, so −24.
    return (int) std::floor (48.0 * (double) v - 24.0 + 0.5);
}

int StringRetuningModule::CentsOf (float v) noexcept
{
    return (int) std::floor (100.0 * (double) v - 50.0 + 0.5);
}

float StringRetuningModule::Shift (int s, bool live) noexcept
{
    // A voice without a string from 0 to 5 gets no shift, which lets UpdateVoice pass input.string
    // unchecked.
    if (s < 0 || s > 5)
        return 0.0f;
    return (float) SemitonesOf (GetParameterValue (8 + s, live)) + (float) CentsOf (GetParameterValue (14 + s, live)) / 100.0f;
}

void StringRetuningModule::TransformNewVoice (bool enabled, const DedoridFrame::Voice& input,
                                              DedoridFrame::Voice& copy) noexcept
{
    // The note number takes the rounded shift while the pitch takes the exact one: 2 semitones and
    // −50 cents make 1.5, so the note moves by 2 and the pitch by 1.5.
    if (enabled && input.string >= 0 && input.string <= 5)
        copy.note += (int) std::floor (Shift (input.string, true) + 0.5f);
}

bool StringRetuningModule::UpdateVoice (bool enabled, const DedoridFrame::Voice& input, DedoridFrame::Voice& out,
                                        float) noexcept
{
    const float shift = enabled ? Shift (input.string, true) : 0.0f;
    out.PushValues (input.inputPitch, input.pitch.Current() + shift, std::max (input.pressure.Current(), 1.0f),
                    input.brightness.Current());
    out.SetHarmonics (input.harmonics);
    // Unlike in TransposeModule, a changed knob does not reject the voice: a sounding note glides
    // to the new pitch and keeps its note number.
    return true;
}

DedoridFrame* StringRetuningModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    DedoridFrame* out = VoiceTransformerModule::Process (incoming);
    for (auto& s : sounding)
        s.store (0, std::memory_order_relaxed);
    if (GetParameterValue (0, true) > 0.5f)
        for (int i = 0; i < out->voiceCount; ++i)
            if (out->voices[i].string >= 0 && out->voices[i].string <= 5)
                sounding[out->voices[i].string].store (1, std::memory_order_relaxed);
    return out;
}

DedoridFrame* StringRetuningModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr || ! (GetParameterValue (0, true) > 0.5f) || block->format != DedoridAudioBlock::EightChannel
        || block->eightChannel == nullptr)
        return frame;
    block->eightChannel->shiftActive = 1;
    // The shifts are added, not assigned, so an amount already requested for a string stays in
    // force.
    for (int s = 0; s < 6; ++s)
        block->eightChannel->stringShift[s] += Shift (s, true);
    return frame;
}

bool StringRetuningModule::Save (ByteBuffer& out)
{
    SaveParameterCable (out, "enable", 0);
    for (int list = 0; list < 2; ++list)
    {
        std::string line = list == 0 ? "semitones : [" : "cents : [";
        for (int s = 0; s < 6; ++s)
        {
            if (s > 0)
                line += ",";
            // The stored value is saved, not the live one, so modulation does not leak into the
            // patch.
            const float v = GetParameterValue ((list == 0 ? 8 : 14) + s, false);
            line += std::to_string (list == 0 ? SemitonesOf (v) : CentsOf (v));
        }
        line += "]\n";
        out.AppendText (line.c_str());
    }
    return true;
}

bool StringRetuningModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    std::vector<int> values;
    // Inverse of SemitonesOf: 12 gives 36 / 48 = 0.75, which reads back as 12. Numbers outside the
    // range are clamped to its ends.
    if (data.settings->ReadIntArray ("semitones", values) && values.size() == 6)
        for (int s = 0; s < 6; ++s)
            hostApi->SetParameterValue (0, 8 + s, std::clamp ((float) (values[(size_t) s] + 24) / 48.0f, 0.0f, 1.0f));
    // The vector is reused, so it is emptied to keep semitone numbers from counting towards the
    // six cents.
    values.clear();
    if (data.settings->ReadIntArray ("cents", values) && values.size() == 6)
        for (int s = 0; s < 6; ++s)
            hostApi->SetParameterValue (0, 14 + s, std::clamp ((float) (values[(size_t) s] + 50) / 100.0f, 0.0f, 1.0f));
    for (const auto& child : data.settings->children)
        if (child->name == "enable")
        {
            ModulationNode fresh;
            fresh.Init (ModulationNode::Scalar);
            LoadParameterCable (*this, *child, 0, fresh);
        }
    return true;
}

void StringRetuningModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    DrawPanelLayout (panel, mouse, false, 0);
    for (int s = 0; s < 6; ++s)
    {
        // The rows run against the string index: string 5 gets y = 0.19 and string 0 gets 0.64.
        const float y = 0.19f + 0.09f * (float) (5 - s);
        const float shade = Sounding (s) ? 1.0f : 0.0f;
        DrawParameterSprite (panel, mouse, 8 + s, 0.1f, y, 0.4f, 0.08f, shade);
        DrawParameterSprite (panel, mouse, 14 + s, 0.5f, y, 0.4f, 0.08f, shade);
    }
}

void StringRetuningModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    const float v = GetParameterValue (index, false);
    if (index >= 8 && index <= 13)
        DrawKnobWithText (index, texture, hovered, "SEMITONES", SignedNumberText (SemitonesOf (v)), v, 49);
    else if (index >= 14 && index <= 19)
        DrawKnobWithText (index, texture, hovered, "CENTS", SignedNumberText (CentsOf (v)), v, 101);
    else if (index == 0)
        DedoridModule::DrawKnob (index, texture, hovered);
}
