/*
 * Two filters that work on notes and on sound separately. In both, Process decides per voice which
 * notes the frame keeps, using the voice's string number, and ProcessAudio zeroes whole string
 * channels in the eight-channel block. The first filter takes both decisions from its six switch
 * parameters; the second compares pitches with the open notes and then mutes by the voices found
 * in the frame it is handed. The string buttons are redrawn from the stored parameters, and their
 * lamps from flags that Process sets.
 */
#include "modules/midi/StringFilterModule.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/MusicHelpers.h"
#include "framework/ParameterBlock.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cmath>

namespace string_filter_detail
{
// Channel s (0..7) of an eight-channel block.
float* Channel (EightChannelBuffer& buffer, int s) noexcept
{
    // Channels lie in pairs, so string 5 is the second half of pair 2. The index is not checked;
    // callers must keep it within 0..7.
    ChannelPair& pair = buffer.pairs[s / 2];
    return (s % 2) == 0 ? pair.first : pair.second;
}

// The block's sample count, at most 256; 0 unless the block is an eight-channel one.
int EightChannelCount (const DedoridAudioBlock* block) noexcept
{
    // The format is tested along with the pointer, so blocks of another layout are left untouched
    // by both filters.
    if (block == nullptr || block->format != DedoridAudioBlock::EightChannel || block->eightChannel == nullptr)
        return 0;
    // The upper limit keeps Silence from writing past the end of a channel buffer.
    return std::clamp ((int) block->sampleCount, 0, MonoBuffer::kCapacity);
}

void Silence (EightChannelBuffer& buffer, int s, int count) noexcept
{
    std::fill_n (Channel (buffer, s), count, 0.0f);
}

// Nearest whole note, halves away from zero; 0 for pitches that are no finite number.
int RoundedNote (float pitch) noexcept
{
    // Finite pitches of a million or more give 0 as well, which keeps the conversion within int.
    return std::isfinite (pitch) && std::fabs (pitch) < 1.0e6f ? (int) std::lround (pitch) : 0;
}
} // namespace string_filter_detail

// --- String Filter ------------------------------------------------------------------------

StringFilterModule::StringFilterModule (ModuleAPI& api, const LoadData& data) : NoteFilterModule (api, true)
{
    // String s belongs to parameter s + 1, because parameter 0 is the module's own switch. The
    // defaults must precede Restore, or they would undo loaded switches.
    for (int s = 0; s < kStrings; ++s)
        api.SetParameterValue (0, s + 1, 1.0f);
    for (auto*& t : buttonTextures)
        t = api.NewTexture (1);
    Restore (data);
}

StringFilterModule::~StringFilterModule() = default;

DedoridFrame* StringFilterModule::Process (DedoridFrame* incoming) noexcept
{
    // Leaves before the frames and the lamp flags are touched, so both keep their last state
    // behind another tracker.
    if (incoming == nullptr || hostApi->GetInstrumentKind() != kHexTrackerKind)
        return incoming;
    const DedoridFrame& input = *incoming;

    // Collected locally and published afterwards, so the panel never sees a lamp drop to 0 halfway
    // through a block. The input is scanned, so strings that are switched off count too.
    bool present[kStrings] {};
    const int count = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int i = 0; i < count; ++i)
        if (input.voices[i].string >= 0 && input.voices[i].string < kStrings)
            present[input.voices[i].string] = true;
    for (int s = 0; s < kStrings; ++s)
        stringPresent[s].store (present[s] ? 1 : 0, std::memory_order_relaxed);

    // Read once, so all voices of the block meet the same switches.
    bool on[kStrings];
    for (int s = 0; s < kStrings; ++s)
        on[s] = GetParameterValue (s + 1, true) > 0.5f;
    // The predicate refers to the local array, so it must not be kept after this call.
    return frames.Process (input, IsOn (true), [&on] (const DedoridFrame::Voice& v) {
        // Voices without a string in 0..5 pass; the range tests also guard the array index and
        // must come first.
        return v.string < 0 || v.string >= kStrings || on[v.string];
    });
}

DedoridFrame* StringFilterModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    using namespace string_filter_detail;
    const int count = EightChannelCount (block);
    if (count == 0)
        return frame;
    // Reads the switches itself and does not look at the frame. Only channels 0..5 are affected; 6
    // and 7 keep their content. A value of exactly 0.5 counts as off, as in Process.
    for (int s = 0; s < kStrings; ++s)
        if (! (GetParameterValue (s + 1, true) > 0.5f))
            Silence (*block->eightChannel, s, count);
    return frame;
}

bool StringFilterModule::Save (ByteBuffer& out)
{
    SaveEnabled (out);
    // Builds one bracketed list, lowest string first, such as [on,off,on,on,on,on], which Load
    // expects to find as an array of six.
    std::string list = "[";
    for (int s = 0; s < kStrings; ++s)
    {
        list += GetParameterValue (s + 1, false) > 0.5f ? "on" : "off";
        list += s + 1 < kStrings ? "," : "]";
    }
    out.AppendKeyString ("strings : ", list, true);
    return true;
}

bool StringFilterModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        // The tests run from the outside in, so Child (0) is reached only when it exists. A list
        // of any other shape or length is ignored as a whole and the switches stay as they are.
        if (child->name == "enabled")
            LoadSwitch (*child, 0);
        else if (child->name == "strings" && child->ChildCount() == 1 && child->Child (0)->kind == 'a'
                 && child->Child (0)->ChildCount() == kStrings)
        {
            const PatchNode& array = *child->Child (0);
            // Anything but the exact word on switches the string off.
            for (int s = 0; s < kStrings; ++s)
                hostApi->SetParameterValue (0, s + 1, array.Child (s)->GetText (true) == "on" ? 1.0f : 0.0f);
        }
    }
    return true;
}

void StringFilterModule::DrawStringButton (int s, bool on)
{
    Texture* texture = buttonTextures[s];
    // Noted before the texture check, so RenderOverlay does not try again in every frame when
    // there is no texture.
    drawnState[s] = on ? 1 : 0;
    if (texture == nullptr)
        return;
    texture->Clear();
    // The label names the standard open note, whatever the instrument's tuning.
    const std::string label = NoteNameWithOctave (OpenStringsFilterModule::kOpenNotes[s], false);
    texture->TextButton (label.c_str(), on, GetStyle(), 1, 0);
}

void StringFilterModule::SetupPanel (const std::string& text)
{
    DedoridModule::SetupPanel (text);
    // Draws all six buttons once, which also brings drawnState in line with the parameters before
    // RenderOverlay compares them.
    for (int s = 0; s < kStrings; ++s)
        DrawStringButton (s, GetParameterValue (s + 1, false) > 0.5f);
}

void StringFilterModule::RenderOverlay (const Sprite& panel, const MouseState& mouse, RenderLoop&)
{
    if (storedParameters == nullptr)
        return;
    for (int s = 0; s < kStrings; ++s)
    {
        // Each string gets a sixth of the panel's width, so string 3 starts at 0.5.
        Rect column { (float) s / kStrings, 0.0f, 1.0f / kStrings, 1.0f };
        Sprite button;
        hostApi->PlaceSprite (&button, panel, column, 1.0f);
        const bool over = mouse.IsOver (button);
        ModulationNode& node = (*storedParameters)[s + 1];
        if (over && mouse.clicked > 0 && mouse.consumed == 0)
            node.StoreValue (node.StoredValue() < 0.5f ? 1.0f : 0.0f);
        // Read after the click is handled, so a toggled button shows its new look in the same
        // frame.
        const bool on = node.StoredValue() > 0.5f;
        // The texture is redrawn only on a change, which also catches switches changed elsewhere,
        // for instance by Load.
        if ((drawnState[s] != 0) != on)
            DrawStringButton (s, on);
        // A switched-off string lights up only under the mouse, even while notes arrive on it.
        const bool lit = (on && StringPresent (s)) || over;
        if (buttonTextures[s] != nullptr)
            hostApi->DrawSprite (button, buttonTextures[s], 1.0f, lit ? 1.0f : 0.0f);
    }
}

PanelLayout& StringFilterModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 0.0f;
    return out;
}

// --- Mute Open Strings ----------------------------------------------------------------------

OpenStringsFilterModule::OpenStringsFilterModule (ModuleAPI& api, const LoadData& data) : NoteFilterModule (api, true)
{
    Restore (data);
}

DedoridFrame* OpenStringsFilterModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr || hostApi->GetInstrumentKind() != StringFilterModule::kHexTrackerKind)
        return incoming;
    return frames.Process (*incoming, IsOn (true), [] (const DedoridFrame::Voice& v) {
        if (v.string < 0 || v.string > 5)
            return true;
        // The pitch must round to more than the open note: on string 0, 40.4 becomes 40 and is
        // held back, while 40.6 becomes 41 and passes. A pitch that is not a number rounds to 0
        // and is held back.
        return string_filter_detail::RoundedNote (v.pitch.Current()) > kOpenNotes[v.string];
    });
}

DedoridFrame* OpenStringsFilterModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    using namespace string_filter_detail;
    const int count = EightChannelCount (block);
    if (count == 0)
        return frame;
    for (int s = 0; s < 6; ++s)
    {
        bool carried = false;
        // Judged by the frame handed in, so it has to be the filtered one for muted open notes to
        // fall silent. Without a frame no string counts as carried, and all six channels are
        // zeroed.
        if (frame != nullptr)
            carried = frame->FindVoiceOnString (s) != nullptr;
        if (! carried)
            Silence (*block->eightChannel, s, count);
    }
    return frame;
}

PanelLayout& OpenStringsFilterModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 0.01f;
    return out;
}
