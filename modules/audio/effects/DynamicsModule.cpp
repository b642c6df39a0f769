/*
 * Reshapes the strike, pressure and brightness of played notes while keeping its own list of held
 * voices from block to block. Process reads the knobs, copies the block's events, updates each
 * held voice from the input voice with the same nid, drops those whose input has ended, and then
 * adds new onsets. Shape does the gain, tone and compression for strike and pressure alike, and
 * Follow writes the result into a voice. The returned frame is the module's own, so its contents
 * last only until the next Process call.
 */
#include "modules/audio/effects/DynamicsModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/RecordDefaultParameters.h"
#include "modules/audio/effects/SettingsLines.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dynamics_detail
{
constexpr double kLn10 = 2.3025850929940455;

struct Knob
{
    const char* label;
    float initial;
    const char* description;
};
// The position is the parameter index used throughout the module. A null description leaves that
// parameter's name as it is.
constexpr Knob kKnobs[6] = {
    { "STRIKE", 1.0f, nullptr },
    { "PRESSURE", 0.5f, nullptr },
    { "BRIGHTNESS", 0.5f, nullptr },
    { "COMPRESS", 0.0f, "Compress strike and pressure." },
    { "HOLD PRESS", 0.0f, "Hold pressure high. Another type of compression." },
    { "TONE", 0.5f, "Attenuate lower or higher pitched notes, similar to a tone control knob on guitars." },
};

inline int RoundPitch (float pitch) noexcept
{
    return (int) std::floor (pitch + 0.5f);
}

} // namespace dynamics_detail

DynamicsModule::DynamicsModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    using namespace dynamics_detail;
    output.Clear();
    const int slot = OwnSlot();
    for (int i = 0; i < 6; ++i)
    {
        if (kKnobs[i].description != nullptr)
            api.SetParameterName (slot, i, kKnobs[i].description);
        api.SetParameterValue (0, i, kKnobs[i].initial);
    }
    RecordDefaultParameters (api, 0);
    // Settings take precedence; the state block is looked at only when there are none.
    if (data.settings != nullptr)
        Load (data);
    else if (data.state != nullptr)
        LoadState (data.state, data.stateSize);
}

DynamicsModule::~DynamicsModule() = default;

void DynamicsModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = rate;
}

// Weights a note by its height: note 40 gives n = 0, and 76 or above gives n = 1. At t = 0.5 every
// note weighs 1. At t = 0, note 58 (n = 0.5) weighs 0.5 and note 76 weighs 0; at t = 1, note 40
// weighs 0 and note 76 weighs 1. Notes below 40 make n negative, which the final clamp takes care
// of.
float DynamicsModule::NoteWeight (float t, int note) noexcept
{
    const float d = 2.0f * (t - 0.5f);
    const float n = std::min ((float) (note - 40) / 36.0f, 1.0f);
    const float w = d < 0.0f ? 1.0f + n * d : 1.0f - (1.0f - n) * d;
    return std::clamp (w, 0.0f, 1.0f);
}

float DynamicsModule::Shape (float x, float gain, float c, float t, int note) noexcept
{
    // Scaled so that 100 becomes 1, the point the power curve leaves fixed. With weight and gain
    // 1, x = 25 gives 50 at c = 1 (0.25 to the power 0.5), 25 at c = 0 and 6.25 at c = -1.
    float y = NoteWeight (t, note) * x * gain / 100.0f;
    if (c < 0.0f)
        y = std::pow (y, 1.0f - c);
    else if (c > 0.0f)
        y = std::pow (y, 1.0f / (1.0f + c));
    return 100.0f * y;
}

void DynamicsModule::Tilt (DedoridFrame::Voice& voice) const noexcept
{
    const float f0 = (float) MidiToHz (voice.pitch.Current());
    // Brightness 0.5 gives b = 0 and no change. At brightness 0, b is 0.5 and a 400 Hz harmonic is
    // multiplied by 1/√400 = 0.05; at brightness 1, b is -0.5 and the factor is 20.
    const float b = (1.0f - 2.0f * brightness) / 2.0f;
    if (b == 0.0f || ! (f0 > 0.0f))
        return;
    for (int k = 1; k <= DedoridFrame::kHarmonicCount; ++k)
    {
        const float factor = std::pow (1.0f / ((float) k * f0), b);
        // Both amplitudes take the same factor, so their ratio is kept.
        voice.harmonics[k - 1].heldAmplitude *= factor;
        voice.harmonics[k - 1].amplitude *= factor;
    }
}

void DynamicsModule::Follow (DedoridFrame::Voice& out, const DedoridFrame::Voice& in, float pressure) noexcept
{
    // The factor 2 makes a brightness knob of 0.5 neutral, as with the strike and pressure gains.
    out.PushValues (in.inputPitch, in.pitch.Current(), pressure, 2.0f * in.brightness.Current() * brightness);
    out.SetHarmonics (in.harmonics);
    // Has to follow SetHarmonics, because it scales the voice's harmonics in place.
    Tilt (out);
}

DedoridFrame* DynamicsModule::Process (DedoridFrame* incoming) noexcept
{
    using namespace dynamics_detail;
    if (incoming == nullptr || storedParameters == nullptr || liveParameters == nullptr)
        return incoming;
    const DedoridFrame& in = *incoming;
    const float time = hostApi->GetTime();
    const auto& stored = *storedParameters;
    // The first four knobs use stored values; hold and tone are evaluated from the live parameters
    // at the current time. A knob at 0.5 gives a gain of 1.
    strikeGain = 2.0f * stored[0].StoredValue();
    pressureGain = 2.0f * stored[1].StoredValue();
    brightness = stored[2].StoredValue();
    compression = stored[3].StoredValue();
    const float hold = (*liveParameters)[4].Evaluate (time);
    tone = (*liveParameters)[5].Evaluate (time);

    // Per-block decay of the held pressure: 20 dB over h² · 10 s; no hold at h = 0.
    const double holdBlocks = (double) hold * hold * 10000.0 / (double) in.blockMs;
    // With hold 0.5 and 5 ms blocks, holdBlocks is 500 and decay about 0.9954, so the held
    // pressure falls to a tenth in 2.5 s.
    const float decay = hold > 0.0f && holdBlocks > 0.0 ? (float) std::exp (-kLn10 / holdBlocks) : 0.0f;

    DedoridFrame::CopyEvents (output, in);
    output.reserved = in.reserved;
    output.blockMs = in.blockMs;
    output.expressionCompression = compression;

    // Held notes follow their input note while it lasts.
    int gone[DedoridFrame::kMaxVoices];
    // Ended notes are noted by nid and removed after the loop, so the list does not change while
    // it is being walked. Each is then looked up again, since a removal can move the others.
    int goneCount = 0;
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& v = output.voices[i];
        const auto* u = in.FindVoice (v.nid);
        if (u == nullptr)
        {
            gone[goneCount++] = v.nid;
            continue;
        }
        float p = Shape (std::max (u->pressure.Current(), 1.0f), pressureGain, compression, tone, v.note);
        // The hold starts only after the voice's first 20 ms, which leaves the attack free to
        // fall. From then on, an earlier pressure of 80 with decay 0.995 keeps this one at 79.6 or
        // more.
        if ((float) v.age * in.blockMs > 20.0f)
            p = std::max (p, decay * std::max (v.pressure.Back (1), 1.0f));
        Follow (v, *u, std::max (p, 1.0f));
    }
    for (int g = 0; g < goneCount; ++g)
        for (int i = 0; i < output.voiceCount; ++i)
            if (output.voices[i].nid == gone[g])
            {
                output.RemoveVoiceAt (i);
                break;
            }

    // Onsets start new held notes.
    for (int j = 0; j < in.voiceCount; ++j)
    {
        const auto& u = in.voices[j];
        // Only voices at age 1 count as onsets, so a note that was already sounding when it first
        // reached this module stays silent here until it is struck again.
        if (u.age != 1)
            continue;
        // A re-struck pitch replaces its held voice.
        const int pitch = RoundPitch (u.pitch.Current());
        // Runs backwards so that removing a voice does not make the loop skip the next one.
        for (int i = output.voiceCount - 1; i >= 0; --i)
            if (RoundPitch (output.voices[i].pitch.Current()) == pitch)
                output.RemoveVoiceAt (i);
        if (output.voiceCount >= kMaxHeldVoices)
        {
            // When the list is full the voice with the lowest pressure makes room; on a tie the
            // earlier one goes. If nothing could be removed, the new note is dropped.
            int quietest = 0;
            for (int i = 1; i < output.voiceCount; ++i)
                if (std::max (output.voices[i].pressure.Current(), 1.0f)
                    < std::max (output.voices[quietest].pressure.Current(), 1.0f))
                    quietest = i;
            if (output.voices[quietest].nid > 0)
                output.RemoveVoiceAt (quietest);
            if (output.voiceCount >= kMaxHeldVoices)
                continue;
        }
        const float strike = Shape (u.strike, strikeGain, compression, tone, u.note);
        // The negated test also refuses a NaN strike. A strike of 0 is refused too, so a note that
        // the tone knob weights to 0 never starts, for example note 40 at tone 1.
        if (u.note < 2 || u.note > 127 || ! (strike > 0.0f) || strike > 10000.0f || u.string < -1 || u.string > 5)
            continue;
        // The slot is claimed only after the checks, so a refused onset leaves no half-filled
        // voice.
        auto& v = output.voices[output.voiceCount++];
        v.Start (u.nid, u.note, (float) u.note, strike, 0.5f, 0, u.string);
        v.age -= 1; // the push below makes it the onset step again
        const float p = Shape (std::max (u.pressure.Current(), 1.0f), pressureGain, compression, tone, u.note);
        Follow (v, u, std::max (p, 1.0f));
    }
    return &output;
}

// Writes compression, hold and tone only, as stored values and not as evaluated ones. Strike,
// pressure and brightness are not part of these lines.
bool DynamicsModule::Save (ByteBuffer& out)
{
    if (storedParameters == nullptr)
        return true;
    out.AppendKeyFloat ("compression : ", (*storedParameters)[3].StoredValue(), true);
    out.AppendKeyFloat ("hold : ", (*storedParameters)[4].StoredValue(), true);
    out.AppendKeyFloat ("tone : ", (*storedParameters)[5].StoredValue(), true);
    return true;
}

bool DynamicsModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        const int index = child->name == "compression" ? 3 : child->name == "hold" ? 4 : child->name == "tone" ? 5 : -1;
        // Names that match none of the three are skipped, and a missing line leaves its parameter
        // at the value it already has.
        if (index >= 0)
            hostApi->SetParameterValue (0, index, ReadUnitSetting (*child));
    }
    return true;
}

void DynamicsModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    const float ys[3] = { 0.11f, 0.33f, 0.55f };
    const float time = hostApi->GetTime();
    // These rows are parameters 3 to 5, hence the offset of 3.
    for (int i = 0; i < 3; ++i)
        DrawParameterSprite (panel, mouse, 3 + i, 0.0f, ys[i], 1.0f, 0.22f, (*storedParameters)[3 + i].Evaluate (time));
}

void DynamicsModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    if (index >= 0 && index <= 5)
    {
        const auto& node = (*storedParameters)[index];
        // The first three knobs show their stored value, the same one Process works from.
        const float value = index <= 2 ? node.StoredValue() : node.Evaluate (hostApi->GetTime());
        texture->Knob (value, hovered, GetStyle(), dynamics_detail::kKnobs[index].label, nullptr, 0);
    }
    else if (index == 7)
        texture->SymbolButton ((char) 65, false, hovered, GetStyle());
    else if (index >= 8)
        DedoridModule::DrawKnob (index, texture, hovered);
}

PanelLayout& DynamicsModule::GetPanelLayout (PanelLayout& out)
{
    // The base fills the layout first; the width set afterwards would otherwise be at risk of
    // being overwritten.
    DedoridModule::GetPanelLayout (out);
    out.width = 1.5f;
    return out;
}
