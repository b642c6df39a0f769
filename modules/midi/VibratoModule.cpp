/*
 * Adds a sine to the pitch of each voice once the voice has sounded for an onset delay. OffsetOf
 * holds the formula, and Offset feeds it with knob values evaluated for that particular voice.
 * Process keeps its own output frame across blocks and applies the offset to the voices, while
 * ProcessAudio adds it to the string shifts of an eight-channel block. ObserveFrame stores the
 * transport time and a copy of the loudest voice, from which Render computes the knob shades.
 */
#include "modules/midi/VibratoModule.h"

#include "framework/FlatIntMap.h"
#include "modules/midi/OutputVoices.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleAPI.h"
#include "framework/ParameterBlock.h"
#include "framework/ParameterControls.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cmath>

VibratoModule::VibratoModule (ModuleAPI& api, const LoadData& data) : DedoridModule (api, 3)
{
    // Process continues the voices it finds in the output frame, so that frame must start empty.
    output.Clear();
    displayVoice.Clear();
    const int slot = OwnSlot();
    for (int p = 1; p <= 3; ++p)
    {
        api.SetSlotSetting (slot, p, 3);
        api.SetParameterValue (0, p, 0.5f);
    }
    if (data.settings == nullptr || ! Load (data))
        if (data.state != nullptr)
            LoadState (data.state, data.stateSize);
}

void VibratoModule::Prepare (uint8_t, int rate, int)
{
    // BlockMs divides by the rate, so a zero or negative one is ignored and the former rate stays.
    if (rate > 0)
        sampleRate = rate;
}

float VibratoModule::BlockMs() const noexcept
{
    // One block is 128 samples, which at 48000 Hz lasts about 2.667 ms.
    return 128.0f / (float) sampleRate * 1000.0f;
}

float VibratoModule::OffsetOf (float onset, float speed, float amount, int age, float blockMs) noexcept
{
    // The onset knob is read as seconds and turned into whole blocks: 0.4 with 2.667 ms blocks
    // gives 150, so the voice stays straight until age 150.
    const int d = (int) std::floor (onset * 1000.0f / blockMs + 0.5f);
    if (age < d)
        return 0.0f;
    const float x = (float) (age - d) * blockMs / 1000.0f * 2.0f;
    // Since x is twice the elapsed seconds, the rate is speed × 10 + 1 cycles per second: 0.5
    // gives 6 Hz. The sine starts at phase zero when the delay ends, so the pitch does not jump,
    // and amount is its peak in semitones.
    return (float) ((double) amount * std::sin ((double) x * M_PI * ((double) speed * 10.0 + 1.0)));
}

float VibratoModule::Knob (int index, const DedoridFrame::Voice& voice, bool live) noexcept
{
    const ParameterBlock* block = live ? liveParameters : storedParameters;
    // Without a parameter block the amount is 0 as well, so no vibrato results.
    if (block == nullptr)
        return 0.0f;
    // The position inside the note is counted in samples from its first block: age 1 gives 0 and
    // age 3 gives 256.
    return (*block)[index].EvaluateForNote (&voice, voice.age * 128 - 128, (float) sampleRate,
                                            (float) transportTime.load (std::memory_order_relaxed));
}

float VibratoModule::Offset (const DedoridFrame::Voice& voice, bool live) noexcept
{
    return OffsetOf (Knob (1, voice, live), Knob (2, voice, live), Knob (3, voice, live), voice.age, BlockMs());
}

void VibratoModule::ObserveFrame (const DedoridFrame* frame) noexcept
{
    transportTime.store (hostApi->GetTime(), std::memory_order_relaxed);
    const DedoridFrame::Voice* loudest = nullptr;
    float most = 0.0f;
    if (frame != nullptr)
        for (int i = 0; i < std::clamp (frame->voiceCount, 0, DedoridFrame::kMaxVoices); ++i)
        {
            // The same floor of 1 as in Push, so voices below it count as equally loud and the
            // first of them is shown.
            const float p = std::max (frame->voices[i].pressure.Current(), 1.0f);
            if (loudest == nullptr || p > most)
            {
                loudest = &frame->voices[i];
                most = p;
            }
        }
    if (loudest != nullptr)
        displayVoice = *loudest;
    else
        displayVoice.Clear();
}

void VibratoModule::Push (DedoridFrame::Voice& out, const DedoridFrame::Voice& in, float offset, float) noexcept
{
    out.PushValues (in.inputPitch, in.pitch.Current() + offset, std::max (in.pressure.Current(), 1.0f),
                    in.brightness.Current());
    out.SetHarmonics (in.harmonics);
}

DedoridFrame* VibratoModule::Process (DedoridFrame* incoming) noexcept
{
    if (incoming == nullptr)
        return incoming;
    const DedoridFrame& input = *incoming;
    BeginOutputFrame (output, input);

    int removeIds[DedoridFrame::kMaxVoices];
    int removeCount = 0;
    for (int i = 0; i < output.voiceCount; ++i)
    {
        auto& out = output.voices[i];
        const auto* in = input.FindVoice (out.nid);
        // Ended voices are collected first and removed after the loop, so the indices do not shift
        // while it runs.
        if (in == nullptr)
            removeIds[removeCount++] = out.nid;
        else
            Push (out, *in, Offset (out, true), input.blockMs); // the age before this block's push
    }
    // Output voices carry the ids of their input notes, so there is no id map to clean up.
    RemoveOutputVoices (output, removeIds, removeCount, (FlatIntMap<1>*) nullptr);

    const int inCount = std::clamp (input.voiceCount, 0, DedoridFrame::kMaxVoices);
    for (int k = 0; k < inCount; ++k)
    {
        const auto& in = input.voices[k];
        if (in.age != 1)
            continue;
        // A new note replaces output voices whose current pitch, vibrato included, rounds to the
        // same semitone, so one pitch is not doubled.
        const long rounded = std::lround (in.pitch.Current());
        for (int i = output.voiceCount - 1; i >= 0; --i)
            if (std::lround (output.voices[i].pitch.Current()) == rounded)
                output.RemoveVoiceAt (i);
        if (output.voiceCount >= 8 || in.note < 2 || in.note > 127 || ! (in.strike > 0.0f) || in.strike > 10000.0f
            || in.string < -1 || in.string > 5)
            continue;
        auto& made = output.voices[output.voiceCount++];
        made.Start (in.nid, in.note, (float) in.note, in.strike, 0.5f, 0, in.string);
        // Push below adds this block's values at once, so the age is set back by one to keep the
        // voice in step with its input.
        made.age -= 1;
        // The first block goes out without an offset. From the next one on, the loop above applies
        // the vibrato.
        Push (made, in, 0.0f, input.blockMs);
    }
    return &output;
}

DedoridFrame* VibratoModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept
{
    if (block == nullptr || frame == nullptr || ! (GetParameterValue (0, true) > 0.5f)
        || block->format != DedoridAudioBlock::EightChannel || block->eightChannel == nullptr)
        return frame;
    // The knobs are evaluated at this time, so it is refreshed before Offset is called.
    transportTime.store (hostApi->GetTime(), std::memory_order_relaxed);
    auto& eight = *block->eightChannel;
    eight.shiftActive = 1;
    for (int s = 0; s < 6; ++s)
        for (int i = 0; i < frame->voiceCount; ++i)
            if (frame->voices[i].string == s)
            {
                eight.stringShift[s] += Offset (frame->voices[i], true);
                // A channel can take one shift, so the first voice found on a string decides it.
                break;
            }
    return frame;
}

void VibratoModule::Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop)
{
    DedoridModule::Render (panel, mouse, loop);
    if (storedParameters == nullptr)
        return;
    // One copy serves all three shades, so they describe the same voice.
    const DedoridFrame::Voice shown = displayVoice;
    const float tops[3] = { 0.11f, 0.33f, 0.77f };
    // Maps the offset around the middle: 0 gives 0.5 and −0.4 gives 0.3, so the amount knob's
    // shade swings with the vibrato.
    const float shades[3] = { Knob (1, shown, false), Knob (2, shown, false), 0.5f + 0.5f * Offset (shown, false) };
    for (int k = 0; k < 3; ++k)
        DrawParameterSprite (panel, mouse, k + 1, 0.0f, tops[k], 1.0f, 0.22f, shades[k]);
}

void VibratoModule::DrawKnob (int index, Texture* texture, bool hovered)
{
    static const char* const captions[] = { "", "ONSET", "SPEED", "AMOUNT" };
    // The captions have four entries, so an index outside 0..3 draws nothing.
    if (index >= 0 && index <= 3)
        DrawKnobValue (index, texture, hovered, captions[index], 0);
}
