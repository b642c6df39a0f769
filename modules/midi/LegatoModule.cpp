/*
 * Thins and then prolongs the notes of a frame, block by block. Process first updates the legato
 * frame: an onset may push out a sounding voice within range, voices follow their input, and one
 * whose input ended goes, bringing back the note it had replaced if that is still held. Extend
 * then carries the result into a second frame, where ended notes sound on for a counted number of
 * blocks. Both frames and their maps persist between blocks, so the stages run even while
 * parameter 0 passes the input on unchanged.
 */
#include "modules/midi/LegatoModule.h"

#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterCable.h"
#include "framework/RecordDefaultParameters.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cmath>

namespace legato_detail
{
float PressureAtLeastOne (const DedoridFrame::Voice& v) noexcept
{
    // Voices are started, followed and compared with this value, so 0.2 counts as 1 and 40 stays
    // 40. Two voices below 1 therefore tie in the search for the quietest.
    const float p = v.pressure.Current();
    return p < 1.0f ? 1.0f : p;
}

// floor(x + 0.5) for the pitches of notes; 0 for pitches that are no finite number.
int NearestNote (float pitch) noexcept
{
    // The magnitude test keeps the cast to int in range; 59.5 gives 60 and 59.4 gives 59.
    return std::isfinite (pitch) && std::fabs (pitch) < 1.0e6f ? (int) std::floor (pitch + 0.5f) : 0;
}

int Count (const DedoridFrame& frame) noexcept
{
    return std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
}

bool Admissible (int note, float pressure, int string) noexcept
{
    // A NaN pressure fails these comparisons and is refused too. StartFrom passes a pressure
    // already raised to 1, while Extend passes the raw strike, where 0 is refused.
    return note >= 2 && note <= 127 && pressure > 0.0f && pressure <= 10000.0f && string >= -1 && string <= 5;
}

int IndexOf (const DedoridFrame& frame, int nid) noexcept
{
    for (int i = 0; i < Count (frame); ++i)
        if (frame.voices[i].nid == nid)
            return i;
    return -1;
}

// One block of the source's values (the frame carries the block length; voices keep none).
void Follow (DedoridFrame::Voice& target, const DedoridFrame::Voice& source) noexcept
{
    target.PushValues (source.inputPitch, source.pitch.Current(), PressureAtLeastOne (source),
                       source.brightness.Current());
}

// A new voice of the legato frame from an input voice: id, note, pitch = note, pressure,
// brightness 0.5, flag 1, string, one age short of its first push; null when the limits or a
// full frame (more than 7 voices) refuse it.
DedoridFrame::Voice* StartFrom (DedoridFrame& frame, const DedoridFrame::Voice& v) noexcept
{
    const float p = PressureAtLeastOne (v);
    if (Count (frame) > 7 || ! Admissible (v.note, p, v.string))
        return nullptr;
    // The raw count is the index here, so the caller must have clamped it; Process does so before
    // its first call.
    auto& started = frame.voices[frame.voiceCount++];
    started.Start (v.nid, v.note, (float) v.note, p, 0.5f, 1, v.string);
    // The push in Follow brings the age to 1 within the same block, and that is the onset mark
    // Extend looks for.
    started.age -= 1;
    return &started;
}
} // namespace legato_detail

LegatoModule::LegatoModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    legato.Clear();
    extended.Clear();
    for (auto*& t : selectorTextures)
        t = api.NewTexture (1);
    api.SetParameterValue (0, 0, 0.0f);
    api.SetSlotSetting (0, 0, 4);
    RecordDefaultParameters (api, 0);
    // Load answers true whenever settings exist, so the saved state is read only when there are
    // none.
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

LegatoModule::~LegatoModule() = default;

std::string LegatoModule::LegatoRangeSelector::GetItemText (int index)
{
    if (index <= 0)
        return "No note stealing";
    if (index == 1)
        return "Steal notes within 1 semitone";
    return "Steal notes within " + std::to_string (index) + " semitones";
}

std::string LegatoModule::DeferredMsSelector::GetItemText (int index)
{
    if (index <= 0 || index > 5)
        return "No note extension";
    return "Extend notes up to " + std::to_string (kExtensionTable[index]) + "ms.";
}

void LegatoModule::DeferredMsSelector::Set (int value)
{
    // An index outside the table stores 0, for which HoldBlocks gives 0 and nothing is held.
    module->extendMs.store (value >= 0 && value < 6 ? kExtensionTable[value] : 0, std::memory_order_relaxed);
}

int LegatoModule::DeferredMsSelector::Get()
{
    // Looks the time up in the table: 25 gives entry 3. A loaded time that is not in the table,
    // such as 30, shows as entry 0, while Extend uses it as given.
    const int ms = module->extendMs.load (std::memory_order_relaxed);
    for (int i = 1; i < 6; ++i)
        if (kExtensionTable[i] == ms)
            return i;
    return 0;
}

float LegatoModule::StageSelector::GetHighlight (const Sprite& sprite, const MouseState& mouse)
{
    // The stages also run while parameter 0 is off, so the active flag alone would light the
    // selector for a result that does not leave the module.
    const bool active = isExtension ? module->ExtendingActive() : module->StealingActive();
    if (active && module->GetParameterValue (0, false) > 0.5f)
        return 1.0f;
    return DarkSlotMachineSelector::GetHighlight (sprite, mouse);
}

int LegatoModule::HoldBlocks (int ms, float block) noexcept
{
    // 13 ms in blocks of 5 ms gives floor(2.6 + 0.5) = 3. The minimum of 0.1 keeps a block length
    // of 0 from dividing by zero, and the clamp comes before the cast so that a huge time still
    // fits an int; a negative time gives 0.
    const double n = std::floor ((double) ms / std::max ((double) block, 0.1) + 0.5);
    return (int) std::clamp (n, 0.0, 1.0e6);
}

void LegatoModule::Release (int x, bool withReturn, const DedoridFrame& input) noexcept
{
    using namespace legato_detail;
    // Forgets x as a note to bring back, so the voice that replaced it no longer restores it. If B
    // replaced A and C then replaces B, the Erase at the end drops B's own entry as well: after C
    // ends B can return, but A cannot.
    stealMap.RetainIf ([x] (const FlatIntMap<32>::Entry& e) { return e.value != x; });
    const int at = IndexOf (legato, x);
    if (at >= 0)
        legato.RemoveVoiceAt (at);
    // The voice of x is already gone, so a full frame has room for the returning one. If the input
    // of the replaced note has ended, FindVoice gives null and nothing comes back.
    if (withReturn)
        if (const std::int32_t* replaced = stealMap.Find (x))
            if (const auto* r = input.FindVoice (*replaced))
                if (auto* back = StartFrom (legato, *r))
                {
                    // It comes back as an onset (age 1), so that the extension stage, which
                    // starts notes only at their onset, takes it up again.
                    Follow (*back, *r);
                    back->SetHarmonics (r->harmonics);
                }
    stealMap.Erase (x);
}

DedoridFrame* LegatoModule::Process (DedoridFrame* incoming) noexcept
{
    using namespace legato_detail;
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& input = *incoming;

    DedoridFrame::CopyEvents (legato, input);
    legato.reserved = input.reserved;
    legato.blockMs = input.blockMs;
    blockMs = input.blockMs;
    legato.voiceCount = Count (legato);
    const int inCount = Count (input);
    // Loaded values are used as given; only a negative range is read as 0.
    const int range = std::max (0, stealRange.load (std::memory_order_relaxed));

    // Stealing and admission of this block's onsets.
    for (int i = 0; i < inCount; ++i)
    {
        const auto& v = input.voices[i];
        if (v.age != 1)
            continue;
        // Voices started earlier in this loop are candidates as well, so of two onsets in one
        // block the later can replace the earlier.
        if (legato.voiceCount > 0)
        {
            const int p = NearestNote (v.pitch.Current());
            int chosen = -1;
            for (int g = 0; g < legato.voiceCount; ++g)
            {
                const auto& candidate = legato.voices[g];
                // Range 5 lets a new note 60 reach 55 and 65, but not 54 or 66.
                if (std::abs ((long long) NearestNote (candidate.pitch.Current()) - p) > range)
                    continue;
                // Strictly less, so among equally quiet candidates the first stays chosen.
                if (chosen < 0 || PressureAtLeastOne (candidate) < PressureAtLeastOne (legato.voices[chosen]))
                    chosen = g;
            }
            if (chosen >= 0 && legato.voices[chosen].nid >= 1)
            {
                const int c = legato.voices[chosen].nid;
                // Release has to come before Set, because it drops every entry that names c as the
                // replaced note and would take the new one too. It also frees a place for the
                // onset in a full frame.
                Release (c, false, input);
                stealMap.Set (v.nid, c);
            }
        }
        StartFrom (legato, v);
    }

    // Update from the input; notes whose input ended are released with return.
    std::int32_t ended[DedoridFrame::kMaxVoices];
    // The ids are collected first and released after the loop, since Release removes and adds
    // voices and would upset the indexes in use here. A returning voice gets its push in Release,
    // so it is not updated twice.
    int endedCount = 0;
    for (int g = 0; g < legato.voiceCount; ++g)
    {
        auto& voice = legato.voices[g];
        if (const auto* source = input.FindVoice (voice.nid))
        {
            Follow (voice, *source);
            voice.SetHarmonics (source->harmonics);
        }
        else
            ended[endedCount++] = voice.nid;
    }
    for (int k = 0; k < endedCount; ++k)
        Release (ended[k], true, input);

    // A refused onset lowers the count just as a stolen note does, so either can set the flag.
    stealingActive.store (legato.voiceCount < inCount ? 1 : 0, std::memory_order_relaxed);

    Extend();
    extendingActive.store (legato.voiceCount < extended.voiceCount ? 1 : 0, std::memory_order_relaxed);

    // Read only after both stages have run, so that switching on finds up-to-date frames. Without
    // live parameters the input passes through. The returned frame is a member that the next call
    // overwrites.
    const bool on = liveParameters != nullptr && (*liveParameters)[0].Evaluate (hostApi->GetTime()) >= 0.5f;
    return on ? &extended : incoming;
}

void LegatoModule::Extend() noexcept
{
    using namespace legato_detail;
    const int n = HoldBlocks (extendMs.load (std::memory_order_relaxed), blockMs);
    DedoridFrame& e = extended;
    DedoridFrame::CopyEvents (e, legato);
    e.reserved = legato.reserved;
    e.blockMs = legato.blockMs;
    e.voiceCount = Count (e);

    bool anyOnset = false;
    for (int g = 0; g < legato.voiceCount; ++g)
    {
        const auto& v = legato.voices[g];
        if (v.age != 1)
            continue;
        // Set before the checks below, so an onset that is refused still cuts the held notes.
        anyOnset = true;
        const int note = NearestNote (v.pitch.Current());
        // An id still present here, such as one being held after its end, is not started a second
        // time but picks up its values in the update below.
        if (! Admissible (note, v.strike, v.string) || e.voiceCount > 7 || e.FindVoice (v.nid) != nullptr)
            continue;
        auto& started = e.voices[e.voiceCount++];
        started.Start (v.nid, note, (float) note, v.strike, 0.5f, v.legato, v.string);
        started.age -= 1;
    }

    if (anyOnset)
        for (int k = e.voiceCount - 1; k >= 0; --k)
            if (legato.FindVoice (e.voices[k].nid) == nullptr)
                e.RemoveVoiceAt (k);

    bool alive[DedoridFrame::kMaxVoices] {};
    for (int k = 0; k < e.voiceCount; ++k)
        if (const auto* source = legato.FindVoice (e.voices[k].nid))
        {
            Follow (e.voices[k], *source);
            alive[k] = true;
        }

    // The hold map, rebuilt: alive notes get N; a released note counts down while no note
    // starts, and keeps an entry only while it has at least one more block.
    FlatIntMap<32> next;
    // With n = 3 the entry stays 3 while the note is alive, then goes 2, 1 and away, so the note
    // is held for two blocks; with n of 0 or 1 it is not held. A changed setting reaches notes
    // still alive, not a countdown already running.
    for (int k = 0; k < e.voiceCount; ++k)
    {
        const int nid = e.voices[k].nid;
        if (alive[k])
            next.Set (nid, n);
        else if (! anyOnset)
            if (const std::int32_t* old = holdMap.Find (nid); old != nullptr && *old >= 2)
                next.Set (nid, *old - 1);
    }
    // Replacing the whole map also drops the ids that have left the frame.
    holdMap = next;

    for (int k = 0; k < e.voiceCount; ++k)
    {
        if (alive[k] || ! holdMap.Contains (e.voices[k].nid))
            continue;
        auto& voice = e.voices[k];
        // A voice younger than the history has only as many pitches of its own as its age, so at
        // age 3 three are averaged.
        const int count = std::clamp (voice.age, 1, DedoridFrame::kHistoryLength);
        double sum = 0.0;
        for (int b = 0; b < count; ++b)
            sum += voice.pitch.Back (b);
        const float mean = (float) (sum / count);
        voice.PushValues (0.0f, mean, PressureAtLeastOne (voice), voice.brightness.Current());
        // With the whole history set to the mean, the next held block computes the same mean and
        // the pitch stands still.
        for (auto& value : voice.pitch.values)
            value = mean;
        alive[k] = true;
    }

    // alive is matched to voices by index, so removal waits until here and runs downwards, leaving
    // the lower indexes valid.
    for (int k = e.voiceCount - 1; k >= 0; --k)
        if (! alive[k])
            e.RemoveVoiceAt (k);
}

bool LegatoModule::Save (ByteBuffer& out)
{
    SaveParameterCable (out, "enable", 0);
    out.AppendKeyInt ("stealing : ", stealRange.load(), true);
    out.AppendKeyInt ("extending : ", extendMs.load(), true);
    return true;
}

bool LegatoModule::Load (const LoadData& data)
{
    if (data.settings == nullptr)
        return false;
    // A setting whose key is absent keeps its present value.
    for (const auto& child : data.settings->children)
    {
        // Anything but a single child that fits an int reads as 0, meaning no extension, or
        // stealing on the same note only. The enable branch does not use this value.
        const int value = child->ChildCount() == 1 ? PatchNode::IntValueIfFits (*child->Child (0)).value_or (0) : 0;
        if (child->name == "extending")
            extendMs = value;
        else if (child->name == "stealing")
            stealRange = value;
        else if (child->name == "enable")
        {
            ModulationNode fresh;
            fresh.Init (ModulationNode::Scalar);
            LoadParameterCable (*this, *child, 0, fresh);
        }
    }
    return true;
}

void LegatoModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    const ModuleStyle& style = GetStyle();
    rangeSelector.Draw (*hostApi, panel.Sub (0.03f, 0.22f, 0.94f, 0.11f), selectorTextures[0], mouse, style);
    extensionSelector.Draw (*hostApi, panel.Sub (0.03f, 0.44f, 0.94f, 0.11f), selectorTextures[1], mouse, style);
    DrawPanelLayout (panel, mouse, false, '#');
}

PanelLayout& LegatoModule::GetPanelLayout (PanelLayout& out)
{
    // The base class fills the layout first; the width and colour below replace its values.
    DedoridModule::GetPanelLayout (out);
    out.width = 1.5f;
    out.colourWord = 0xFF000000u; // colour bytes 0, kind 255
    return out;
}
