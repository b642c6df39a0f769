/*
 * Keeps a note frame of its own between blocks, so that notes gone from the input can fade or stay
 * held. Process matches kept voices to the input by note id, fades or ends the unmatched ones,
 * then admits voices that have just begun, and hands on its own frame. The constructor sets
 * defaults first, so the Load or LoadState call after them can replace them. The kind and the
 * level are atomics, through which Process and the panel share state without a lock.
 */
#include "hosting/CodeModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace code_module_detail
{
// Pressure 1 is the floor of this stage: Process takes a released voice that has sunk to it as
// finished.
float AtLeastOne (float pressure) noexcept
{
    return pressure < 1.0f ? 1.0f : pressure;
}

// Both the incoming frame and the kept one are counted through this clamp, so a count out of range
// cannot lead a loop past the voices array.
int Count (const DedoridFrame& frame) noexcept
{
    return std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
}

// The voice with the lowest pressure (below 1 counting as 1; the first of equals).
int Weakest (const DedoridFrame& frame) noexcept
{
    // An empty frame gives 0 as well, so the caller must know that there is a voice to remove.
    int weakest = 0;
    for (int i = 1; i < Count (frame); ++i)
        if (AtLeastOne (frame.voices[i].pressure.Current()) < AtLeastOne (frame.voices[weakest].pressure.Current()))
            weakest = i;
    return weakest;
}

// Carries over only what moves during a note; id, note number, strike and string are given once,
// by Start.
void Follow (DedoridFrame::Voice& v, const DedoridFrame::Voice& u) noexcept
{
    v.PushValues (u.inputPitch, u.pitch.Current(), AtLeastOne (u.pressure.Current()), u.brightness.Current());
    v.SetHarmonics (u.harmonics);
}
} // namespace code_module_detail

CodeModule::CodeModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    background = api.NewTexture (1);
    selectorTexture = api.NewTexture (1);
    SetKind (HoldChord);
    // The first Process call reads the voices kept here, so the frame must start empty.
    output.Clear();
    ReadSkin();
    for (int i = 0; i < kGlyphCount; ++i)
        glyphs[(size_t) i] = api.NewTexture (1);
    saveButton = api.NewTexture (1);
    scrollIndicator = api.NewTexture (1);
    if (storedParameters != nullptr)
    {
        (*storedParameters)[kReleaseParameter].StoreValue (0.7f);
        (*storedParameters)[kSwitchParameter].StoreValue (0.0f);
    }
    output.pitchOffset = 0.0f;
    output.expressionCompression = 0.0f;
    output.reservedTail1 = 0;
    // Settings text wins over a binary state when both are given.
    if (data.settings != nullptr)
        Load (data);
    else
        LoadState (data.state, data.stateSize);
    api.SetSlotSetting (0, kSwitchParameter, 4);
}

CodeModule::~CodeModule() = default;

void CodeModule::ReadSkin()
{
    const auto tree = openFileTree (kSkinFolder, false, true);
    if (tree == nullptr)
        return;
    ByteBuffer bytes;
    if (! tree->ReadFile (kSkinPath, bytes).empty())
        return; // no skin: an empty editor; the hold stage works alone
    // The length is passed along with the pointer, and a negative count becomes an empty text.
    editor.LoadText ({ (const char*) bytes.data, (std::size_t) std::max (bytes.used, 0) });
}

float CodeModule::DecayFactor (float blockMs, float release) noexcept
{
    // Written as a negated comparison so that NaN also ends the note. This test comes first, so
    // release 0 gives 0 even for a block of no length.
    if (! (release > 0.0f))
        return 0.0f;
    if (! (blockMs > 0.0f))
        return 1.0f;
    // The constant is ln 1000, as 60 dB is a factor of 1000. Release 0.7 gives 4900 ms, so a 10 ms
    // block gives about 0.986, and 490 such blocks multiply to 0.001.
    return (float) std::exp (-6.907755278982137 * (double) blockMs / (10000.0 * (double) release * (double) release));
}

std::string CodeModule::ReleaseText (float release)
{
    // 10 x 0.7^2 is 4.8999996 in floats: rounded to a millionth first, so it shows as 4.9.
    double seconds = std::round (10.0 * (double) release * (double) release * 1e6) / 1e6;
    if (! std::isfinite (seconds) || seconds < 0.0)
        seconds = 0.0;
    const long whole = (long) std::min (seconds, 1e9);
    // The digit is cut, not rounded: 4.96 shows as 4.9. The small addition saves exact tenths: 2.3
    // - 2 comes out just under 0.3 and would otherwise show as 2.2.
    const int tenth = (int) ((seconds - (double) whole) * 10.0 + 1e-9);
    char text[32];
    std::snprintf (text, sizeof text, "%ld.%ds", whole, std::clamp (tenth, 0, 9));
    return text;
}

DedoridFrame* CodeModule::Process (DedoridFrame* incoming) noexcept
{
    using namespace code_module_detail;
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& in = *incoming;
    DedoridFrame& out = output;
    const float time = hostApi->GetTime();
    const float switchValue = liveParameters != nullptr ? (*liveParameters)[kSwitchParameter].Evaluate (time) : 0.0f;
    const float release = liveParameters != nullptr ? (*liveParameters)[kReleaseParameter].Evaluate (time) : 0.7f;
    const int k = GetKind();
    const bool on = switchValue > 0.5f;
    const float decay = k == HoldChord ? 1.0f : DecayFactor (in.blockMs, release);
    // With the switch off the factor is 0, which drops an unmatched voice to the floor and ends it
    // in this same block.
    const float hold = on ? decay : 0.0f;

    DedoridFrame::CopyEvents (out, in);
    out.reserved = in.reserved;
    out.blockMs = in.blockMs;
    out.voiceCount = Count (out);

    bool ended[DedoridFrame::kMaxVoices] {};
    for (int i = 0; i < out.voiceCount; ++i)
    {
        auto& v = out.voices[i];
        if (const auto* u = in.FindVoice (v.nid))
        {
            Follow (v, *u);
            continue;
        }
        // A released voice settles on the nearest whole note, 60.3 becoming 60. At a factor of
        // 0.986 pressure 100 goes to 98.6, while 1.01 would fall below 1 and is raised to the
        // floor.
        v.PushValues (0.0f, std::floor (v.pitch.Current() + 0.5f), std::max (AtLeastOne (v.pressure.Current()) * hold, 1.0f),
                      v.brightness.Current() * hold);
        for (auto& harmonic : v.harmonics)
        {
            harmonic.heldAmplitude *= hold;
            harmonic.amplitude *= hold;
        }
        // The negated test also ends a voice whose pressure is NaN. A voice already at the floor
        // ends even when the chord is held.
        ended[i] = ! (v.pressure.Current() > 1.0f);
    }
    // Going down from the top keeps the flags of the voices still to be checked in step with their
    // indices.
    for (int i = out.voiceCount - 1; i >= 0; --i)
        if (ended[i])
            out.RemoveVoiceAt (i);

    if (! (on && k == HoldChord))
        for (int i = 0; i < Count (in); ++i)
        {
            const auto& u = in.voices[i];
            // A voice is let in only at age 1, so a note that is past that age when a held chord
            // is let go does not enter late.
            if (u.age != 1)
                continue;
            while (out.voiceCount >= DedoridFrame::kMaxAddedVoices)
                out.RemoveVoiceAt (Weakest (out));
            // The strike test is negated so that NaN is refused along with values out of range.
            if (u.note < 2 || u.note > 127 || ! (u.strike > 0.0f && u.strike <= 10000.0f) || u.string < -1 || u.string > 5)
                continue;
            auto& started = out.voices[out.voiceCount++];
            // The input's note id is kept, so that FindVoice can match this voice in the next
            // block.
            started.Start (u.nid, u.note, (float) u.note, u.strike, 0.5f, u.legato, u.string);
            started.age -= 1;
            Follow (started, u);
        }

    float shown = 0.0f;
    if (out.voiceCount > 0)
    {
        // The last voice sets the display: pressure 100 gives about 0.79, and the least is 1/127,
        // so a sounding voice never reads as 0, the value for no voices.
        const float p = out.voices[out.voiceCount - 1].pressure.Current();
        shown = p > 1.0f ? p / 127.0f : 1.0f / 127.0f;
    }
    level.store (shown, std::memory_order_relaxed);
    return &out;
}

bool CodeModule::Save (ByteBuffer& out)
{
    out.AppendKeyInt ("kind : ", GetKind(), true);
    SaveParameterCable (out, "release", kReleaseParameter);
    SaveParameterCable (out, "switch", kSwitchParameter);
    return true;
}

bool CodeModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        if (child->name == "release" || child->name == "switch")
        {
            ModulationNode plain;
            plain.Init (ModulationNode::Scalar);
            LoadParameterCable (*this, *child, child->name == "release" ? kReleaseParameter : kSwitchParameter, plain);
        }
        else if (child->name == "kind")
        {
            // A kind line without a value selects PIANO-TYPE, as does 0 or a negative number.
            SetKind (child->ChildCount() > 0 && PatchNode::IntValue (*child->Child (0)) > 0 ? HoldChord : PianoType);
        }
    }
    return true;
}

void CodeModule::Prepare (uint8_t, int, int)
{
    output.pitchOffset = 0.0f;
    output.expressionCompression = 0.0f;
    output.reservedTail1 = 0;
}

// The indices are the Kind values themselves, since Set and Get pass them on unchanged; keep the
// two orders the same.
std::string CodeModule::Selector::GetItemText (int index)
{
    return index == 0 ? "PIANO-TYPE" : index == 1 ? "HOLD CHORD" : "";
}
