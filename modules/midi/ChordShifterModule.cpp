/*
 * Shifts each of six strings by an interval that a morph control blends between three columns:
 * heel, middle and toe. StringShift is the core: it turns the morph and a string's three stored
 * values into a shift in semitones and a gain. The note path applies the result to new and
 * sounding voices, and the audio path adds it to the per-string shift and gain of an eight-channel
 * block. Parameter 0 is the morph and 2 to 19 are the columns, six strings each, stored as 0 to 1
 * and read as whole semitones or a mute.
 */
#include "modules/midi/ChordShifterModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/ParameterControls.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/ModuleStyle.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
const char* const kShifterColumnKeys[3] = { "heel", "middle", "toe" };
// Through ColumnValue these are -8, 0 and 5 semitones.
constexpr float kShifterColumnDefaults[3] = { 0.2f, 0.5f, 0.72f };
// StringShift writes the same starts as literals and DrawKnob relies on the range 2 to 19, so the
// three places must change together.
constexpr int kShifterFirstParameter[3] = { 2, 8, 14 };
} // namespace

ChordShifterModule::ChordShifterModule (ModuleAPI& api, const LoadData& data) : VoiceTransformerModule (api)
{
    api.SetParameterValue (0, 0, 0.5f);
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < 6; ++s)
            api.SetParameterValue (0, kShifterFirstParameter[c] + s, kShifterColumnDefaults[c]);
    labelTexture = api.NewTexture (1);
    // The defaults are already set, so columns the settings leave out keep them. Load fails just
    // when there are no settings, and then the binary state is used if there is one.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
    api.SetSlotSetting (OwnSlot(), 0, 3);
}

// Maps 0 to 1 onto the 26 whole numbers from -13 to 12, the lowest meaning muted. Halves round up:
// 0.5 gives -0.5 and so 0.
int ChordShifterModule::ColumnValue (float v) noexcept
{
    const float n = (float) ((double) v * 25.0 - 13.0);
    return (int) std::floor (n + 0.5f);
}

// Everything from 0.4 to 0.6 is the middle position, and the outer parts are stretched to meet it
// without a jump: 0.2 gives 0.25 and 0.8 gives 0.75.
float ChordShifterModule::MorphPosition (float a) noexcept
{
    double t = 0.5;
    if (a < 0.4f)
        t = (double) a / 0.4 * 0.5;
    else if (a > 0.6f)
        t = ((double) a - 0.6) / 0.4 * 0.5 + 0.5;
    return (float) t;
}

ChordShifterModule::Shift ChordShifterModule::StringShift (int s) noexcept
{
    const float t = MorphPosition (GetParameterValue (0, true));
    if (s < 0 || s > 5)
        return {};
    const int h = ColumnValue (GetParameterValue (2 + s, true));
    const int m = ColumnValue (GetParameterValue (8 + s, true));
    const int to = ColumnValue (GetParameterValue (14 + s, true));
    const float gH = h == kMuted ? 0.0f : 1.0f;
    const float gM = m == kMuted ? 0.0f : 1.0f;
    const float gT = to == kMuted ? 0.0f : 1.0f;
    // A muted column takes a neighbour's interval so that a fade does not glide through −13.
    int m2 = m;
    if (m == kMuted)
        m2 = (h == kMuted && to != kMuted && t <= 0.5f) ? to : 0;
    // A muted outer column borrows the middle's interval, so the fade changes the gain and not the
    // pitch. With middle 3, toe muted and morph 0.8, t is 0.75 and u is 0.5: the shift stays 3 and
    // the gain is 0.5.
    const float hv = (float) (h == kMuted ? m2 : h);
    const float mv = (float) m2;
    const float tv = (float) (to == kMuted ? m2 : to);
    // Both halves meet in the middle column: at t = 0.5 the second one runs with u = 0 and returns
    // exactly its values.
    if (t < 0.5f)
    {
        const float u = 2.0f * t;
        return { (1.0f - u) * hv + u * mv, (1.0f - u) * gH + u * gM };
    }
    const float u = (t - 0.5f) * 2.0f;
    return { (1.0f - u) * mv + u * tv, (1.0f - u) * gM + u * gT };
}

void ChordShifterModule::TransformNewVoice (bool, const DedoridFrame::Voice& input, DedoridFrame::Voice& copy) noexcept
{
    const Shift sh = StringShift (input.string);
    copy.note += (int) std::floor (sh.shift + 0.5f);
    // The square root softens the fade: gain 0.25 turns strike 100 into 50. The lower bound 1
    // means that a muted string still starts its voice, at the weakest strike.
    copy.strike = std::max (std::sqrt (sh.gain) * copy.strike, 1.0f);
}

bool ChordShifterModule::UpdateVoice (bool, const DedoridFrame::Voice& input, DedoridFrame::Voice& out, float) noexcept
{
    const Shift sh = StringShift (input.string);
    // The shift is recomputed for each update and added to the input's pitch, not to the output's,
    // so it does not accumulate, and moving the morph bends a sounding note. Unlike the note
    // number at the start, it is not rounded here.
    out.PushValues (input.inputPitch, input.pitch.Current() + sh.shift,
                    std::max (std::max (input.pressure.Current(), 1.0f) * std::sqrt (sh.gain), 1.0f),
                    input.brightness.Current());
    out.SetHarmonics (input.harmonics);
    return true;
}

DedoridFrame* ChordShifterModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr || hostApi->GetInstrumentKind() != kHexTrackerKind)
        return incoming;
    DedoridFrame* out = VoiceTransformerModule::Process (incoming);
    // Lamps are rebuilt from the voices of this block, so a string that has stopped goes dark.
    for (auto& column : lamps)
        for (auto& lamp : column)
            lamp.store (0, std::memory_order_relaxed);
    const float a = GetParameterValue (0, true);
    for (int i = 0; i < out->voiceCount; ++i)
    {
        const int s = out->voices[i].string;
        if (s < 0 || s > 5)
            continue;
        if (a <= 0.4f)
            lamps[0][s].store (1, std::memory_order_relaxed);
        if (a >= 0.6f)
            lamps[2][s].store (1, std::memory_order_relaxed);
        // The middle column takes part from 0.1 to 0.9 and so overlaps its neighbours: at 0.3 heel
        // and middle are lit, at 0.5 the middle alone.
        if (std::fabs (a - 0.5f) <= 0.4f)
            lamps[1][s].store (1, std::memory_order_relaxed);
    }
    return out;
}

DedoridFrame* ChordShifterModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr || block->format != DedoridAudioBlock::EightChannel || block->eightChannel == nullptr)
        return frame;
    auto& eight = *block->eightChannel;
    eight.shiftActive = 1;
    for (int s = 0; s < 6; ++s)
    {
        const Shift sh = StringShift (s);
        // Adding and multiplying keeps what is already in the block, so contributions combine. The
        // gain is applied in full here, not as the square root used for strike and pressure.
        eight.stringShift[s] += sh.shift;
        eight.stringGain[s] *= sh.gain;
    }
    return frame;
}

bool ChordShifterModule::Save (ByteBuffer& out)
{
    SaveParameterCable (out, "morph", 0);
    for (int c = 0; c < 3; ++c)
    {
        std::string line = std::string (kShifterColumnKeys[c]) + " : [";
        for (int s = 0; s < 6; ++s)
        {
            if (s > 0)
                line += ",";
            // Columns are saved as semitones, so the exact knob position within a step is lost:
            // 0.5 is saved as 0 and loads as 0.52, which reads as 0 again.
            line += std::to_string (ColumnValue (GetParameterValue (kShifterFirstParameter[c] + s, false)));
        }
        line += "]\n";
        out.AppendText (line.c_str());
    }
    return true;
}

bool ChordShifterModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (int c = 0; c < 3; ++c)
    {
        std::vector<int> values;
        // A column that is absent or does not have exactly six numbers is skipped and keeps its
        // current values.
        if (! data.settings->ReadIntArray (kShifterColumnKeys[c], values) || values.size() != 6)
            continue;
        for (int s = 0; s < 6; ++s)
            hostApi->SetParameterValue (0, kShifterFirstParameter[c] + s,
                                        std::clamp ((float) (values[(size_t) s] + 13) / 25.0f, 0.0f, 1.0f));
    }
    for (const auto& child : data.settings->children)
        if (child->name == "morph")
        {
            ModulationNode fresh;
            fresh.Init (ModulationNode::Scalar);
            LoadParameterCable (*this, *child, 0, fresh);
        }
    return true;
}

void ChordShifterModule::SetupPanel (const std::string& text)
{
    DedoridModule::SetupPanel (text);
    if (labelTexture == nullptr)
        return;
    labelTexture->Clear();
    labelTexture->Text ("HEEL    MIDDLE    TOE", Rect { 0.0f, 0.0f, 1.0f, 1.0f }, GetStyle().captionGrey, 1, 0);
}

void ChordShifterModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    DrawParameterSprite (panel, mouse, 0, 0.35f, 0.02f, 0.3f, 0.15f, 0.0f);
    for (int c = 0; c < 3; ++c)
        for (int s = 0; s < 6; ++s)
            DrawParameterSprite (panel, mouse, kShifterFirstParameter[c] + s, 0.08f + 0.3f * (float) c,
                                 0.19f + 0.09f * (float) (5 - s), 0.24f, 0.09f, Lamp (c, s) ? 1.0f : 0.0f);
    if (labelTexture != nullptr)
        hostApi->DrawSprite (panel.Sub (0.08f, 0.74f, 0.84f, 0.06f), labelTexture, 0.0f, 0.0f);
}

void ChordShifterModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index == 0)
    {
        // Inside the dead zone every string sits on its MIDDLE interval: the knob says so.
        const float v = GetParameterValue (0, false);
        const float shown = std::abs (v - 0.5f) <= 0.1f ? 0.5f : v;
        DrawKnobWithText (0, texture, hovered, "SHIFT", std::to_string (std::lround (shown * 100.0f)), shown, 0);
    }
    else if (index >= 2 && index <= 19)
    {
        const float v = GetParameterValue (index, false);
        const int n = ColumnValue (v);
        // The 26 matches the number of values ColumnValue can give, the mute included.
        DrawKnobWithText (index, texture, hovered, "SEMITONES", n == kMuted ? std::string ("X") : SignedNumberText (n),
                          v, 26);
    }
    else
        DedoridModule::DrawKnob (index, texture, hovered);
}
