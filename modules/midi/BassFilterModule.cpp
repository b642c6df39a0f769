/*
 * Reduces the voices of an incoming frame to a single line, kept in a frame this object owns and
 * returns in place of the incoming one. The voices in that frame outlive the block: Process first
 * updates or ends the held voice against the new input, and after that looks for a voice to take
 * over. That order lets a note that has just ended make room for a successor within the same
 * block. The GL side touches two atomics, the limit it sets and the voice count it shows as a
 * lamp.
 */
#include "modules/midi/BassFilterModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Rect.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace bass_filter_detail
{
// Nearest whole note, halves away from zero; 0 for pitches that are no finite number.
int RoundedNote (float pitch) noexcept
{
    // The magnitude test keeps the result of lround inside the range of int. The 0 for an unusable
    // pitch falls below the lowest note Process accepts (2), so such a voice starts no note.
    return std::isfinite (pitch) && std::fabs (pitch) < 1.0e6f ? (int) std::lround (pitch) : 0;
}

// Raises pressures below 1 to 1. A NaN compares false and comes back unchanged; for a new note
// Process then refuses it through its negated upper bound.
float PressureAtLeastOne (const DedoridFrame::Voice& v) noexcept
{
    const float p = v.pressure.Current();
    return p < 1.0f ? 1.0f : p;
}
} // namespace bass_filter_detail

BassFilterModule::BassFilterModule (ModuleAPI& api, Mode m, const LoadData& data)
    : NoteFilterModule (api, false), mode (m)
{
    output.Clear();
    selectorTexture = api.NewTexture (1);
    captionTexture = api.NewTexture (1);
    Restore (data);
}

BassFilterModule::~BassFilterModule() = default;

std::string BassFilterModule::HighestBassPitchSelector::GetItemText (int index)
{
    // Entries 0 to 63 stand for notes 28 to 91, so the default limit 57 is entry 29.
    return NoteNameWithOctave (index + kLowestLimit, true);
}

const char* BassFilterModule::LimitCaption() const noexcept
{
    return mode == Bass ? "HIGHEST BASS PITCH" : "LOWEST MELODY PITCH";
}

DedoridFrame* BassFilterModule::Process (DedoridFrame* incoming) noexcept
{
    using namespace bass_filter_detail;
    if (incoming == nullptr)
        return incoming;
    DedoridFrame& input = *incoming;
    const bool enabled = IsOn (true);

    DedoridFrame::CopyEvents (output, input);
    output.reserved = input.reserved;
    output.blockMs = input.blockMs;

    // Follow by pitch; a voice without a close, established input note goes.
    output.voiceCount = std::clamp (output.voiceCount, 0, DedoridFrame::kMaxVoices);
    bool ended[DedoridFrame::kMaxVoices] {};
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& out = output.voices[i];
        const DedoridFrame::Voice* source = input.FindNearestVoice (out.pitch.Current());
        // Written as a negated "less than" so that a NaN pitch on either side also ends the voice.
        if (source == nullptr || source->age < 2 || ! (std::fabs (source->pitch.Current() - out.pitch.Current()) < 3.5f))
        {
            ended[i] = true;
            continue;
        }
        out.PushValues (source->inputPitch, (float) RoundedNote (source->pitch.Current()), PressureAtLeastOne (*source),
                        source->brightness.Current());
        out.SetHarmonics (source->harmonics);
    }
    // Runs from the back so that a removal does not move the voices whose ended flags are still to
    // be read.
    for (int i = output.voiceCount - 1; i >= 0; --i)
        if (ended[i])
            output.RemoveVoiceAt (i);

    const int lim = limit.load (std::memory_order_relaxed);
    // Switched off, the loop below has nothing to visit: no new note starts, but a held one goes
    // on following its input until it ends.
    const int count = enabled ? std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices) : 0;
    for (int i = 0; i < count; ++i)
    {
        const auto& v = input.voices[i];
        if (mode == Bass ? v.note > lim : v.note < lim)
            continue;
        const float pitch = v.pitch.Current();
        // With an empty output a voice of whatever age may be taken, so a note already sounding
        // can fill the gap. While a note is held, a challenger must have age 1.
        if (output.voiceCount > 0)
        {
            if (v.age != 1)
                continue;
            if (mode == Melody)
            {
                float highest = 0.0f;
                for (int k = 0; k < output.voiceCount; ++k)
                    highest = std::max (highest, output.voices[k].pitch.Current());
                if (! (pitch > highest))
                    continue;
            }
            else
            {
                float lowest = 127.0f;
                for (int k = 0; k < output.voiceCount; ++k)
                    lowest = std::min (lowest, output.voices[k].pitch.Current());
                // The held pitch is a whole semitone and the challenger's is not rounded yet:
                // against a held 45, a new note at 44.8 wins and one at 45.1 loses. A NaN pitch
                // loses too.
                if (! (pitch < lowest))
                    continue;
            }
        }

        // Take it: the line moves to this note, under an id of its own.
        output.voiceCount = 0;
        const int nid = TakeNoteId(); // used up even when the note is refused
        const int n = RoundedNote (pitch);
        const float p = PressureAtLeastOne (v);
        // The held voice was dropped above, so a refusal leaves the line empty, and a later voice
        // in this loop can then be taken at whatever age.
        if (n < 2 || n > 127 || ! (p <= 10000.0f) || v.string < -1 || v.string > 5)
            continue;
        auto& started = output.voices[output.voiceCount++];
        started.Start (nid, n, (float) n, p, 0.5f, v.legato, v.string);
        started.age -= 1;
        started.PushValues (v.inputPitch, (float) n, p, v.brightness.Current());
        started.SetHarmonics (v.harmonics);
    }

    outputCount.store (output.voiceCount, std::memory_order_relaxed);
    return &output;
}

bool BassFilterModule::Save (ByteBuffer& out)
{
    SaveEnabled (out);
    out.AppendKeyInt ("to : ", limit.load(), true);
    return true;
}

bool BassFilterModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        // A key that is absent leaves its current value in place, so partial settings are
        // accepted.
        if (child->name == "to")
            limit = ReadSettingInt (*child);
        else if (child->name == "enabled")
            LoadSwitch (*child, 0);
    }
    return true;
}

void BassFilterModule::SetupPanel (const std::string& text)
{
    DedoridModule::SetupPanel (text);
    if (captionTexture != nullptr)
    {
        captionTexture->Clear();
        captionTexture->Text (LimitCaption(), Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 1.0f, 1, 0);
    }
}

void BassFilterModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (captionTexture != nullptr)
        hostApi->DrawSprite (panel.Sub (0.05f, 0.15f, 0.9f, 0.06f), captionTexture, 0.0f, 0.0f);
    limitSelector.Draw (*hostApi, panel.Sub (0.05f, 0.22f, 0.9f, 0.11f), selectorTexture, mouse, GetStyle());
    DrawSwitchButton (panel, mouse, OutputCount() > 0);
}

PanelLayout& BassFilterModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    // Must follow the base call, which fills the same layout.
    out.width = 1.5f;
    return out;
}
