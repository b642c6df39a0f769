/*
 * Keeps two frames of sustained voices across blocks and returns one of them, depending on the
 * kind. The held frame uses the input's note ids and serves freeze and piano, while the infinite
 * frame gives its voices new ids and links them to the input through idMap. Process advances both
 * in each block, so either is current when the kind changes. A voice of age 1 counts as a new note
 * in both. The panel selector and Load write the kind, and the loudness for the panel goes back
 * through another relaxed atomic.
 */
#include "modules/midi/SustainModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/ParameterControls.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace sustain_detail
{
// Pressure has a floor of 1 here, so a voice that still follows its input cannot drop below the
// level at which a released one ends.
float PressureAtLeastOne (const DedoridFrame::Voice& v) noexcept
{
    const float p = v.pressure.Current();
    return p < 1.0f ? 1.0f : p;
}

int RoundedNote (float pitch) noexcept
{
    // A pitch that is not finite or is too large to convert gives 0, which Admissible then refuses
    // because notes start at 2.
    return std::isfinite (pitch) && std::fabs (pitch) < 1.0e6f ? (int) std::lround (pitch) : 0;
}

int Count (const DedoridFrame& frame) noexcept
{
    // The count is clamped before it bounds a loop, so a bad value cannot index past the voice
    // array.
    return std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
}

// Onset limits shared by both frames: note 2..127, onset pressure in (0, 10000], string -1..5.
bool Admissible (int note, float onsetPressure, int string) noexcept
{
    return note >= 2 && note <= 127 && onsetPressure > 0.0f && onsetPressure <= 10000.0f && string >= -1 && string <= 5;
}

// Index of the quietest voice (pressure below 1 counting as 1; the first of equals).
int Quietest (const DedoridFrame& frame) noexcept
{
    int quietest = 0;
    for (int i = 1; i < Count (frame); ++i)
        if (PressureAtLeastOne (frame.voices[i]) < PressureAtLeastOne (frame.voices[quietest]))
            quietest = i;
    return quietest;
}

// Passes on one block of values but leaves the target's id, note number and harmonics alone, so
// callers that need harmonics set them separately.
void Follow (DedoridFrame::Voice& target, const DedoridFrame::Voice& source) noexcept
{
    target.PushValues (source.inputPitch, source.pitch.Current(), PressureAtLeastOne (source),
                       source.brightness.Current());
}

// Both tables are indexed by Kind, so their order must match the enum.
constexpr const char* kKindLabels[3] { "INFINITE SUSTAIN", "FREEZE CHORD", "PIANO-LIKE SUSTAIN" };
constexpr const char* kKindWords[3] { "infinite", "freeze", "piano" };
} // namespace sustain_detail

SustainModule::SustainModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    selectorTexture = api.NewTexture (1);
    levelTexture = api.NewTexture (1);
    // Both frames carry voices from block to block, so they must be empty before the first
    // Process.
    held.Clear();
    infinite.Clear();
    const int slot = OwnSlot();
    api.SetParameterName (slot, 0, "Enable/Disable Sustainer");
    // The defaults come before the load, so keys absent from the settings keep them.
    api.SetParameterValue (0, 0, 0.0f);
    api.SetParameterName (slot, 3, "Release duration");
    api.SetParameterValue (0, 3, 0.5f);
    if (data.settings != nullptr)
        Load (data);
    else
        LoadState (data.state, data.stateSize);
    api.SetSlotSetting (0, 0, 4);
}

SustainModule::~SustainModule() = default;

std::string SustainModule::Selector::GetItemText (int index)
{
    return index >= 0 && index < 3 ? sustain_detail::kKindLabels[index] : "";
}

void SustainModule::Selector::Set (int value)
{
    // The new value is not compared with the current kind, so setting the same kind again switches
    // the module off too.
    if (module->storedParameters != nullptr)
    {
        const auto type = (*module->storedParameters)[0].type;
        if (type != ModulationNode::Controller && type != ModulationNode::Link)
            module->hostApi->SetParameterValue (0, 0, 0.0f);
    }
    // Relaxed: the kind is a single value read once per block.
    module->kind.exchange (value, std::memory_order_relaxed);
}

float SustainModule::ReleaseFactor (float blockMs, float releaseMs) noexcept
{
    // Written as a negated comparison so that NaN is caught along with zero and negative times,
    // before the division.
    if (! (releaseMs > 0.0f))
        return 0.0f;
    // The factors multiply up to 0.001 after releaseMs, whatever the block length. With 2.5 ms
    // blocks and 2500 ms the exponent is −6.908 / 1000, so each block keeps about 0.9931.
    return (float) std::exp (std::log (0.001) * (double) blockMs / (double) releaseMs);
}

// Works in four steps: start voices for new input notes, let mapped voices follow their input,
// hold or remove the rest, then forget the ids of ended inputs.
void SustainModule::InfiniteSustain (const DedoridFrame& in, bool on) noexcept
{
    using namespace sustain_detail;
    DedoridFrame& f = infinite;
    DedoridFrame::CopyEvents (f, in);
    f.reserved = in.reserved;
    f.blockMs = in.blockMs;
    f.voiceCount = Count (f);
    const int inCount = Count (in);

    bool onset = false;
    for (int i = 0; i < inCount; ++i)
    {
        const auto& v = in.voices[i];
        if (v.age != 1)
            continue;
        // Set before the admission test, so even a refused note counts as an onset and ends the
        // ringing ones.
        onset = true;
        const int nid = TakeNoteId(); // used up even when nothing starts
        const int note = RoundedNote (v.pitch.Current());
        if (! Admissible (note, v.strike, v.string) || f.voiceCount > 7)
            continue;
        auto& started = f.voices[f.voiceCount++];
        started.Start (nid, note, (float) note, v.strike, 0.5f, v.legato, v.string);
        // Follow pushes this block's values further down in the same call, so the age is set back
        // by one to keep that push from counting twice.
        started.age -= 1;
        idMap.Set (v.nid, nid);
    }

    // Marks the voices that still have an input note. The unmarked ones are the released notes
    // that the hold branch below works on.
    bool updated[DedoridFrame::kMaxVoices] {};
    for (int i = 0; i < inCount; ++i)
    {
        const auto& v = in.voices[i];
        const std::int32_t* mapped = idMap.Find (v.nid);
        if (mapped == nullptr)
            continue;
        for (int k = 0; k < f.voiceCount; ++k)
            if (f.voices[k].nid == *mapped)
            {
                Follow (f.voices[k], v);
                updated[k] = true;
                break;
            }
    }

    if (on && ! onset)
    {
        // Released notes hold the mean of their last pitches, vibrato and bends flattened.
        for (int k = 0; k < f.voiceCount; ++k)
        {
            if (updated[k])
                continue;
            auto& voice = f.voices[k];
            // A young voice has not filled its history, so the mean covers just the blocks it has
            // lived, and at least one.
            const int n = std::clamp (voice.age, 1, DedoridFrame::kHistoryLength);
            double sum = 0.0;
            for (int b = 0; b < n; ++b)
                sum += voice.pitch.Back (b);
            const float mean = (float) (sum / n);
            voice.PushValues (0.0f, mean, PressureAtLeastOne (voice), voice.brightness.Current());
            // Overwriting the whole history keeps the mean stable: after 60.2 and 59.8 the note
            // rests at 60, and the next block averages nothing but 60.
            for (auto& value : voice.pitch.values)
                value = mean;
        }
    }
    else
    {
        // Off, or a new note struck: only the notes of sounding input notes stay.
        for (int k = f.voiceCount - 1; k >= 0; --k)
        {
            // The walk runs downwards so that a removal does not disturb the indices still to be
            // visited. Voices started above are already in idMap and therefore stay.
            bool mappedFromInput = false;
            for (int i = 0; i < inCount && ! mappedFromInput; ++i)
            {
                const std::int32_t* mapped = idMap.Find (in.voices[i].nid);
                mappedFromInput = mapped != nullptr && *mapped == f.voices[k].nid;
            }
            if (! mappedFromInput)
                f.RemoveVoiceAt (k);
        }
    }

    // Drops the entries of inputs that have ended. The ringing voice stays in the frame, but a
    // later input with the same id can no longer steer it, and the map does not fill up.
    idMap.RetainIf ([&in, inCount] (const FlatIntMap<32>::Entry& e) {
        for (int i = 0; i < inCount; ++i)
            if (in.voices[i].nid == e.key)
                return true;
        return false;
    });
}

DedoridFrame* SustainModule::Process (DedoridFrame* incoming) noexcept
{
    using namespace sustain_detail;
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& in = *incoming;
    const float time = hostApi->GetTime();
    // Without live parameters the module counts as off.
    const bool on = liveParameters != nullptr && (*liveParameters)[0].Evaluate (time) > 0.5f;
    const int k = GetKind();
    const bool frozen = on && k == Freeze;
    float g = 0.0f;
    if (liveParameters != nullptr)
    {
        const float v = (*liveParameters)[3].Evaluate (time);
        // Squaring gives fine control over short times: 0.5 means 2500 ms and 0.1 means 100 ms.
        g = ReleaseFactor (in.blockMs, 10000.0f * v * v);
    }
    // With a factor of 0 the released notes fall to pressure 0 and end in the very block that sees
    // the switch off.
    if (! on)
        g = 0.0f;
    else if (frozen)
        g = 1.0f;

    DedoridFrame::CopyEvents (held, in);
    held.reserved = in.reserved;
    held.blockMs = in.blockMs;

    InfiniteSustain (in, on);

    held.voiceCount = Count (held);
    bool ended[DedoridFrame::kMaxVoices] {};
    for (int i = 0; i < held.voiceCount; ++i)
    {
        auto& h = held.voices[i];
        // Frozen voices repeat their own last values and do not look at the input, so releasing
        // the keys has no effect on them.
        if (frozen)
        {
            h.PushValues (0.0f, h.pitch.Current(), PressureAtLeastOne (h), h.brightness.Current());
            continue;
        }
        if (const auto* source = in.FindVoice (h.nid))
        {
            Follow (h, *source);
            h.SetHarmonics (source->harmonics);
            continue;
        }
        // Released: fades by g per block and ends when its pressure is down to 1.
        h.PushValues (0.0f, h.pitch.Current(), PressureAtLeastOne (h) * g, h.brightness.Current() * g);
        // The harmonics carry their own amplitudes, so they fade by the same factor as pressure
        // and brightness.
        for (auto& harmonic : h.harmonics)
        {
            harmonic.heldAmplitude *= g;
            harmonic.amplitude *= g;
        }
        // From pressure 100 the note has to fall to 0.01 of its start, which takes two thirds of
        // the release time, about 1667 ms of 2500.
        ended[i] = ! (h.pressure.Current() > 1.0f);
    }
    // Removal waits until the loop above is done and runs from the end, so the indices in ended
    // still match the voices.
    for (int i = held.voiceCount - 1; i >= 0; --i)
        if (ended[i])
            held.RemoveVoiceAt (i);

    // A note struck during a freeze is past age 1 when the freeze ends, so it is not picked up
    // afterwards and has to be struck again.
    if (! frozen)
    {
        const int inCount = Count (in);
        for (int i = 0; i < inCount; ++i)
        {
            const auto& v = in.voices[i];
            if (v.age != 1)
                continue;
            // Makes room by giving up the quietest voices, so a new note takes precedence over
            // faded ones.
            while (held.voiceCount >= DedoridFrame::kMaxAddedVoices)
                held.RemoveVoiceAt (Quietest (held));
            if (held.FindVoice (v.nid) != nullptr)
                continue;
            if (! Admissible (v.note, v.strike, v.string) || held.voiceCount > 7)
                continue;
            auto& started = held.voices[held.voiceCount++];
            started.Start (v.nid, v.note, (float) v.note, v.strike, 0.5f, v.legato, v.string);
            started.age -= 1;
            // The update loop has already run, so the new voice needs its first values here. The
            // age was set back by one for this push.
            Follow (started, v);
            started.SetHarmonics (v.harmonics);
        }
    }

    // A kind outside 0..2 falls through to the infinite frame, as GetKind promises.
    DedoridFrame& output = (k == Freeze || k == Piano) ? held : infinite;
    float level = 0.0f;
    // The last voice in the list sets the level, so pressure 63.5 shows as 0.5.
    if (output.voiceCount > 0)
        level = PressureAtLeastOne (output.voices[output.voiceCount - 1]) / 127.0f;
    displayLevel.store (level, std::memory_order_relaxed);
    return &output;
}

bool SustainModule::Save (ByteBuffer& out)
{
    const int k = GetKind();
    out.AppendKeyString ("kind : ", sustain_detail::kKindWords[k == Freeze || k == Piano ? k : 0], true);
    SaveParameterCable (out, "enabled", 0);
    // The release time is written for the piano kind alone. The other kinds load with the
    // constructor's 0.5.
    if (k == Piano)
        SaveParameterCable (out, "release", 3);
    return true;
}

bool SustainModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        if (child->name == "enabled" || child->name == "release")
        {
            ModulationNode fresh;
            fresh.Init (ModulationNode::Scalar);
            LoadParameterCable (*this, *child, child->name == "enabled" ? 0 : 3, fresh);
        }
        else if (child->name == "kind")
        {
            const std::string word = child->ChildCount() == 1 ? child->Child (0)->GetText (true) : std::string();
            // Stored directly and not through Selector::Set, which would switch the module off and
            // could undo an "enabled" key read before. An unknown word means infinite.
            kind.store (word == "freeze" ? Freeze : word == "piano" ? Piano : Infinite, std::memory_order_relaxed);
        }
    }
    return true;
}

void SustainModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    if (GetKind() == Piano)
    {
        Sprite knob;
        Rect area { 0.0f, 0.38f, 1.0f, 0.27f };
        hostApi->PlaceSprite (&knob, panel, area, 1.0f);
        DragParameter (*hostApi, knob, 3, (*storedParameters)[3], mouse);
        if (knobTextures[3] != nullptr)
            hostApi->DrawSprite (knob, knobTextures[3], 0.0f, 0.0f);
        if (levelTexture != nullptr)
        {
            // The level picture: a lit disc over the knob, as opaque as the notes are loud.
            if (levelTexture->IsEmpty())
                levelTexture->LabelDisc ("", GetStyle());
            hostApi->DrawTexture (knob, levelTexture, 0.0f, DisplayLevel());
        }
        hostApi->AddParameterSpot (0, 3, knob);
    }
    selector.Draw (*hostApi, panel.Sub (0.05f, 0.13f, 0.9f, 0.2f), selectorTexture, mouse, GetStyle());
    const Sprite button = panel.Sub (0.2f, 0.72f, 0.6f, 0.28f);
    const bool lit = (*storedParameters)[0].Evaluate (hostApi->GetTime()) > 0.5f;
    DrawParameterButton (button, knobTextures[0], 0, lit ? 1.0f : 0.0f, '#', mouse);
    hostApi->AddParameterSpot (0, 0, button);
}

void SustainModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index == 3)
        DrawKnobValue (3, texture, hovered, "RELEASE TIME", 0);
    else
        DedoridModule::DrawKnob (index, texture, hovered);
}
