/*
 * Four panel modules translate their knob values into fields of the block's deep buffer, and two
 * of them also return a changed copy of the frame. The audio methods read the live nodes through
 * LiveAt, mostly at the time TransportTime gives, while the panel methods read storedParameters at
 * the host's GetTime. Each constructor writes its defaults first and then lets settings text or,
 * without it, a binary state replace them. Harmonics also passes its loudest voice from Process
 * through ObserveFrame to Render, so its faders can follow that voice.
 */
#include "modules/audio/expression/DeepExpressionModules.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/ParameterControls.h"
#include "framework/RecordDefaultParameters.h"
#include "framework/TransportState.h"
#include "modules/audio/PanelWidgets.h"
#include "modules/audio/effects/SettingsLines.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/LevelHelpers.h"
#include "render/ModuleStyle.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace deep_expression_detail
{
// Column i belongs to parameter i + 1 in Render, so the labels must stay in harmonic order.
constexpr const char* kTopLabels[8] = { "H1", "H2", "H3", "H4", "H5", "H6", "H7", "H8+." };
// The interval each harmonic makes with the fundamental, octaves ignored: harmonic 3 lies an
// octave and a fifth up, harmonic 5 two octaves and a third.
constexpr const char* kBottomLabels[8] = { "Root", "Oct", "Fifth", "Oct", "Third", "Fifth", "b7th", "Highs" };

// The first value of a settings line as a decimal integer; anything else gives 0.
int ReadInteger (const PatchNode& child)
{
    const std::string text = child.ChildCount() >= 1 ? child.Child (0)->GetText (true) : std::string();
    if (text.empty())
        return 0;
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE from an
    // earlier call would reject a good number.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol (text.c_str(), &end, 10);
    // The whole text has to be the number: "-12" passes, while "abc", "12.5" and "7 st" give 0.
    // The INT_MIN and INT_MAX tests matter where long is wider than int; ERANGE covers values that
    // do not fit a long.
    if (end == text.c_str() || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return 0;
    return (int) v;
}

} // namespace deep_expression_detail

// Because pressures are raised to 1 before comparing, soft voices tie: 0.2 and 0.7 both count as 1
// and index 0 is returned, whereas 0.5, 3 and 3 return index 1.
int LoudestVoiceIndex (const DedoridFrame& frame) noexcept
{
    int best = -1;
    float bestPressure = 0.0f;
    // The clamp keeps a count outside 0..kMaxVoices from reading past the voice array.
    for (int i = 0; i < std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices); ++i)
    {
        const float p = std::max (frame.voices[i].pressure.Current(), 1.0f);
        if (best < 0 || p > bestPressure)
        {
            best = i;
            bestPressure = p;
        }
    }
    return best;
}

// A knob at 0.75 gives 0.75 · 20 − 10 = 5 dB, a factor of about 1.78; the ends 0 and 1 give about
// 0.316 and 3.16.
float HarmonicKnobGain (float value) noexcept
{
    return DecibelToGain (value * 20.0f - 10.0f, -100.0f);
}

// Only the rate is kept. It stays 0 until this runs, which is why the harmonics panel raises it to
// at least 1 before using it.
void DeepExpressionModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = rate;
}

// Read afresh on each call, so Process and ProcessAudioBlock may evaluate the same knob at
// slightly different times.
float DeepExpressionModule::TransportTime() noexcept
{
    // Relaxed: the beat clock is one value read on its own.
    if (const TransportState* transport = hostApi->GetTransport())
        return (float) transport->beatClock.load (std::memory_order_relaxed);
    return hostApi->GetTime();
}

// A missing block gives 0, which the on/off tests here take as off. Whammy has no such test, so
// there it yields the From end of the range. The index is not checked; callers pass their own
// fixed parameter numbers.
float DeepExpressionModule::LiveAt (int index, float time) noexcept
{
    return liveParameters != nullptr ? (*liveParameters)[index].Evaluate (time) : 0.0f;
}

// --- Harmonics -------------------------------------------------------------------------------

DeepHarmonicsModule::DeepHarmonicsModule (ModuleAPI& api, const LoadData& data) : DeepExpressionModule (api)
{
    // Cleared up front because the panel may ask for the shown voice before a first frame has been
    // processed.
    output.Clear();
    loudest.Clear();
    shownVoice.Clear();
    outline = api.NewTexture (1);
    // A reset slot's nodes hold 0: the switch starts on explicitly.
    api.SetParameterValue (0, 0, 1.0f);
    // 0.5 is 0 dB, a gain of 1, so a new module leaves the balance unchanged. Nodes 9 to 11 have
    // no fader on this panel but feed gains as well; left at 0 they would cut their harmonics by
    // 10 dB.
    for (int i = 1; i <= kGainCount; ++i)
        api.SetParameterValue (0, i, 0.5f);
    // This must follow the defaults, or they would overwrite what was loaded. Load returns true
    // here without reading anything, so the state block is used only when there are no settings.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

DeepHarmonicsModule::~DeepHarmonicsModule() = default;

// The changes go into the member copy and leave the caller's frame as it was. The returned pointer
// refers to that member, so the next call overwrites its contents.
DedoridFrame* DeepHarmonicsModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    output = *incoming;
    const float time = TransportTime();
    // When off, the gains that arrived with the frame stay in the copy. When on, entries 1 to 11
    // are replaced, not multiplied, and entry 0 is left alone.
    if (LiveAt (0, time) != 0.0f)
        for (int k = 1; k <= kGainCount; ++k)
            output.reservedGains[k] = HarmonicKnobGain (LiveAt (k, time));
    // Done whether the switch is on or off, so the panel keeps following the playing voice; a
    // frame without voices clears it.
    const int best = LoudestVoiceIndex (output);
    if (best >= 0)
        loudest = output.voices[best];
    else
        loudest.Clear();
    return &output;
}

// The argument is ignored: the voice was already chosen in Process. Going through a second copy
// means the panel does not read `loudest` while Process is writing it.
void DeepHarmonicsModule::ObserveFrame (const DedoridFrame*) noexcept
{
    shownVoice = loudest;
}

// Uses the same knob-to-gain mapping as Process, but for the deep buffer. When off it returns
// before asking for that buffer, so gains already in it remain.
DedoridFrame* DeepHarmonicsModule::ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame,
                                                      ChainContext* context) noexcept
{
    if (block == nullptr)
        return frame;
    const float time = TransportTime();
    if (LiveAt (0, time) == 0.0f)
        return frame;
    if (DeepBuffer* deep = block->GetDeepBuffer (context))
        for (int k = 1; k <= kGainCount; ++k)
            deep->harmonicGain[k] = HarmonicKnobGain (LiveAt (k, time));
    return frame;
}

void DeepHarmonicsModule::SetupPanel (const std::string& caption)
{
    using namespace deep_expression_detail;
    DedoridModule::SetupPanel (caption);
    const float grey = GetStyle().foregroundGrey;
    if (lowerPanel != nullptr)
        for (int i = 0; i < 8; ++i)
        {
            const float x = (float) i * 0.125f;
            lowerPanel->Text (kTopLabels[i], Rect { x, 0.43f, 0.125f, 0.27f }, grey, 1, 0);
            const bool seventh = i == 6;
            lowerPanel->Text (kBottomLabels[i], Rect { x, 0.64f, 0.125f, seventh ? 0.25f : 0.27f }, grey, 1,
                              seventh ? 1 : 0);
        }
    // Drawn once here and reused by Render behind all eight faders. Clearing first keeps a
    // repeated call from drawing over the previous outline.
    if (outline != nullptr)
    {
        outline->Clear();
        outline->DrawRect (Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.0f, 1.0f, 0.1f);
    }
}

void DeepHarmonicsModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    const Sprite area = Sprite::At (panel, 0.0f, 0.2f, 1.0f, 0.44f).SliceX (0.02f, 0.96f);
    for (int i = 0; i < 8; ++i)
    {
        const int parameter = i + 1;
        // Columns start every 1/8 but are only 1/9 wide, which leaves a gap of 1/72 of the area
        // between neighbours.
        const Sprite column = area.SliceX ((float) i / 8.0f, 1.0f / 9.0f);
        const Sprite slot = column.SliceX (0.335f, 0.33f);
        if (outline != nullptr)
            hostApi->DrawSprite (slot, outline, 0.0f, 0.0f);
        // Evaluated for the loudest voice, so a fader modulated per note moves with what is being
        // played. The rate is raised to at least 1 because it is 0 before Prepare.
        const float e = (*storedParameters)[parameter].EvaluateForNote (&shownVoice, 0, (float) std::max (sampleRate, 1.0),
                                                                        hostApi->GetTime());
        // The handle is 0.4 of the slot high and its centre lies at 1 − e: value 0 puts the centre
        // on the slot's lower edge, 0.5 in the middle (0.3 to 0.7) and 1 on the upper edge, with
        // half the handle outside.
        const Sprite handle = Sprite::At (slot, 0.0f, 0.8f - e, 1.0f, 0.4f).FitAspect (0.5f);
        DragParameterVertical (*hostApi, handle, parameter, (*storedParameters)[parameter], mouse);
        if (knobTextures[parameter] != nullptr)
            hostApi->DrawSprite (handle, knobTextures[parameter], 0.0f, 0.0f);
        hostApi->AddParameterSpot (0, parameter, handle);
    }
    DrawPanelLayout (panel, mouse, false, ' ');
}

void DeepHarmonicsModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (texture == nullptr || storedParameters == nullptr)
        return;
    // Faders carry no text of their own, since SetupPanel has already labelled the columns; other
    // indices go to the base class.
    if (index >= 1 && index <= 8)
        DrawFaderBody (*texture, hovered, GetStyle());
    else
        DedoridModule::DrawKnob (index, texture, hovered);
}

// The width is set after the base call so that the base cannot replace it.
PanelLayout& DeepHarmonicsModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 3.0f;
    return out;
}

// --- Swell -----------------------------------------------------------------------------------

DeepSwellModule::DeepSwellModule (ModuleAPI& api, const LoadData& data) : DeepExpressionModule (api)
{
    // Starts switched on with a swell of 0.1.
    api.SetParameterValue (0, 0, 1.0f);
    api.SetParameterValue (0, 1, 0.1f);
    // As Load here accepts any settings without reading them, a module given settings keeps the
    // two defaults above.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
    api.SetSlotSetting (0, 1, 3);
}

// Unlike Harmonics, being off writes 0 instead of leaving the buffer alone, which removes a swell
// set earlier in the chain.
DedoridFrame* DeepSwellModule::ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame, ChainContext* context) noexcept
{
    if (block == nullptr)
        return frame;
    // The switch is evaluated at the host time, the amount below at the transport position.
    const bool on = LiveAt (0, hostApi->GetTime()) > 0.5f;
    if (DeepBuffer* deep = block->GetDeepBuffer (context))
        deep->swell = on ? LiveAt (1, TransportTime()) : 0.0f;
    return frame;
}

void DeepSwellModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const float time = hostApi->GetTime();
    // `on` can only be true when storedParameters exists; the next line relies on this when it
    // dereferences the pointer.
    const bool on = storedParameters != nullptr && (*storedParameters)[0].Evaluate (time) > 0.5f;
    const float shown = on ? (*storedParameters)[1].Evaluate (time) : 0.0f;
    DrawParameterSprite (panel, mouse, 1, 0.0f, 0.34f, 1.0f, 0.28f, shown);
    DrawPanelLayout (panel, mouse, false, ' ');
}

void DeepSwellModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index == 1 && texture != nullptr && storedParameters != nullptr)
    {
        const float time = hostApi->GetTime();
        const bool on = (*storedParameters)[0].Evaluate (time) > 0.5f;
        // Rounded to whole hundredths so that the knob position and the number agree: 0.376
        // becomes 0.38 and reads "38". The second rounding below absorbs float error, which could
        // otherwise turn 29 into 28.
        const float v = on ? std::floor ((*storedParameters)[1].Evaluate (time) * 100.0f + 0.5f) / 100.0f : 0.0f;
        const std::string percent = std::to_string ((int) std::floor (v * 100.0f + 0.5f));
        texture->Knob (v, hovered, GetStyle(), "SWELL", percent.c_str(), 101);
    }
    else
        DedoridModule::DrawKnob (index, texture, hovered);
}

PanelLayout& DeepSwellModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 1.5f;
    return out;
}

// --- Whammy ----------------------------------------------------------------------------------

std::string DeepWhammyModule::FromSelector::GetItemText (int index)
{
    // Get negates `from`, so a loaded From of 5 corresponds to index −5, which is outside the list
    // and has no text.
    if (index < 0 || index >= kItems)
        return "?";
    // The index is the number of semitones down: item 12 reads "FROM -12" and Set stores −12. Item
    // 0 is handled apart to avoid "FROM -0".
    return index == 0 ? "FROM 0" : "FROM -" + std::to_string (index);
}

std::string DeepWhammyModule::ToSelector::GetItemText (int index)
{
    // Here the index equals the semitones up, so only To values of 0 to 12 have a text.
    if (index < 0 || index >= kItems)
        return "?";
    return index == 0 ? "TO 0" : "TO +" + std::to_string (index);
}

DeepWhammyModule::DeepWhammyModule (ModuleAPI& api, const LoadData& data) : DeepExpressionModule (api)
{
    output.Clear();
    fromTexture = api.NewTexture (1);
    toTexture = api.NewTexture (1);
    // With From at −12 and To at 12, the middle of the knob gives a shift of 0, so a new module
    // does not bend.
    api.SetParameterValue (0, 1, 0.5f);
    // Called before any loading, while the parameters still hold their defaults.
    RecordDefaultParameters (api, 0);
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
    api.SetSlotSetting (0, 1, 3);
}

DeepWhammyModule::~DeepWhammyModule() = default;

DedoridFrame* DeepWhammyModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    // With From −12, To 12 and the knob at 0.75, the shift is −12 + 24 · 0.75 = 6 semitones.
    const float shift = Shift (LiveAt (1, TransportTime()));
    output = *incoming;
    output.pitchOffset = shift;
    // Saturated before the conversion: a shift far outside the note range (a loaded From or To
    // of millions) must not overflow the note number.
    const double rounded = std::floor ((double) shift + 0.5);
    const int noteShift = std::isfinite (rounded) ? (int) std::clamp (rounded, -1.0e6, 1.0e6) : 0;
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& v = output.voices[i];
        // Every stored pitch value moves by the same amount, so a glide within the block keeps its
        // shape.
        for (auto& p : v.pitch.values)
            p += shift;
        // The note number moves only in the block where the voice's age is 1. After that the pitch
        // values alone carry the bend, so turning the knob does not renumber a held note.
        if (v.age == 1)
            v.note += noteShift;
    }
    return &output;
}

// The shift is worked out again from the knob instead of being taken from `output`, so this also
// works when Process received no frame.
DedoridFrame* DeepWhammyModule::ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame,
                                                   ChainContext* context) noexcept
{
    if (block == nullptr)
        return frame;
    block->RequestWholeBlockShift (Shift (LiveAt (1, TransportTime())), context);
    return frame;
}

// Load finds these lines by name, so a key changed here must be changed there too.
bool DeepWhammyModule::Save (ByteBuffer& out)
{
    out.AppendKeyInt ("from : ", from, true);
    out.AppendKeyInt ("to : ", to, true);
    SaveParameterCable (out, "whammy", 1);
    return true;
}

// False without settings sends the constructor to the binary state. Otherwise the result is true
// even if no line is recognised; absent lines keep the current values, and a malformed "from" or
// "to" becomes 0. The integers are not limited to the selector range.
bool DeepWhammyModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
    {
        if (child->name == "from")
            from = deep_expression_detail::ReadInteger (*child);
        else if (child->name == "to")
            to = deep_expression_detail::ReadInteger (*child);
        else if (child->name == "whammy")
            LoadPlainParameter (*this, *child, 1);
    }
    // `from` and `to` were written directly, not through the selectors, so these are told that
    // what they show is out of date.
    fromSelector.Invalidate();
    toSelector.Invalidate();
    return true;
}

void DeepWhammyModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const ModuleStyle& style = GetStyle();
    fromSelector.Draw (*hostApi, Sprite::At (panel, 0.0f, 0.21f, 1.0f, 0.11f), fromTexture, mouse, style);
    toSelector.Draw (*hostApi, Sprite::At (panel, 0.0f, 0.32f, 1.0f, 0.11f), toTexture, mouse, style);
    const float shown = storedParameters != nullptr ? (*storedParameters)[1].Evaluate (hostApi->GetTime()) : 0.0f;
    DrawParameterSprite (panel, mouse, 1, 0.0f, 0.5f, 1.0f, 0.3f, shown);
}

void DeepWhammyModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    if (index == 1 && texture != nullptr && storedParameters != nullptr)
    {
        const float v = (*storedParameters)[1].Evaluate (hostApi->GetTime());
        const std::string percent = std::to_string ((int) std::floor (v * 100.0f + 0.5f));
        texture->Knob (v, hovered, GetStyle(), "WHAMMY", percent.c_str(), 0);
    }
    else
        DedoridModule::DrawKnob (index, texture, hovered);
}

// --- Unison ----------------------------------------------------------------------------------

DeepUnisonModule::DeepUnisonModule (ModuleAPI& api, const LoadData& data) : DeepExpressionModule (api)
{
    const int slot = OwnSlot();
    api.SetParameterValue (0, 0, 1.0f);
    api.SetParameterName (slot, 1, "Solo or orchestral unison. For orchestral use lower attack, add a Reverb and Sustainer");
    api.SetParameterName (slot, 2, "Stereo depth");
    // Both depths start halfway, and the switch was set on above; a loaded value replaces them
    // below.
    api.SetParameterValue (0, 1, 0.5f);
    api.SetParameterValue (0, 2, 0.5f);
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
    api.SetSlotSetting (0, 1, 3);
    api.SetSlotSetting (0, 2, 3);
}

DedoridFrame* DeepUnisonModule::ProcessAudioBlock (DedoridAudioBlock* block, DedoridFrame* frame,
                                                   ChainContext* context) noexcept
{
    if (block == nullptr)
        return frame;
    DeepBuffer* deep = block->GetDeepBuffer (context);
    if (deep == nullptr)
        return frame;
    const bool on = LiveAt (0, hostApi->GetTime()) > 0.5f;
    if (on)
    {
        const float time = TransportTime();
        // A zero knob must stay distinct from "not set" (0), which selects the default depth.
        deep->unisonDetune = std::max (LiveAt (1, time), 0.001f);
        deep->unisonMix = LiveAt (2, time);
    }
    else
    {
        // Zeros are written explicitly so that depths left by an earlier module do not remain in
        // the buffer.
        deep->unisonDetune = 0.0f;
        deep->unisonMix = 0.0f;
    }
    return frame;
}

// The key is "diffusion" although the knob is drawn as UNISON. Load matches the same word, so
// renaming only one side would lose saved values.
bool DeepUnisonModule::Save (ByteBuffer& out)
{
    SaveParameterCable (out, "diffusion", 1);
    return true;
}

bool DeepUnisonModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    for (const auto& child : data.settings->children)
        if (child->name == "diffusion")
            LoadPlainParameter (*this, *child, 1);
    // True even without a "diffusion" line: the knob then keeps its default and the constructor
    // does not turn to the binary state.
    return true;
}

void DeepUnisonModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    const float time = hostApi->GetTime();
    DrawParameterSprite (panel, mouse, 1, 0.0f, 0.33f, 1.0f, 0.22f, (*storedParameters)[1].Evaluate (time));
    DrawParameterSprite (panel, mouse, 2, 0.0f, 0.55f, 1.0f, 0.22f, (*storedParameters)[2].Evaluate (time));
}

void DeepUnisonModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    // Other indices draw nothing here; they are not passed on to the base class as in the other
    // modules.
    if ((index != 1 && index != 2) || texture == nullptr || storedParameters == nullptr)
        return;
    const float v = (*storedParameters)[index].Evaluate (hostApi->GetTime());
    const std::string percent = std::to_string ((int) std::floor (v * 100.0f + 0.5f));
    texture->Knob (v, hovered, GetStyle(), index == 1 ? "UNISON" : "DUREZODURE", percent.c_str(), 0);
}

PanelLayout& DeepUnisonModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 1.5f;
    return out;
}
