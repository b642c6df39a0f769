#include "modules/midi/NoteCarryOver.h"

#include <algorithm>

namespace note_carry_over_detail
{
// Voices a frame may hold; counts outside 0..16 are read as clamped.
int ValidCount (const DedoridFrame& frame) noexcept
{
    return std::clamp (frame.voiceCount, 0, DedoridFrame::kMaxVoices);
}

// A voice's current pressure raised to at least 1 (NaN stays NaN, so limits refuse it).
float PressureAtLeastOne (const DedoridFrame::Voice& voice) noexcept
{
    const float p = voice.pressure.Current();
    return p < 1.0f ? 1.0f : p;
}

// One block's values of the input voice into the followed voice.
void Follow (DedoridFrame::Voice& followed, const DedoridFrame::Voice& source) noexcept
{
    followed.PushValues (source.inputPitch, source.pitch.Current(), PressureAtLeastOne (source),
                         source.brightness.Current());
    followed.SetHarmonics (source.harmonics);
}

// Index of the quietest voice: lowest current pressure (below 1 counting as 1), the earliest
// of equals.
int QuietestVoice (const DedoridFrame& frame, int count) noexcept
{
    int quietest = 0;
    float lowest = PressureAtLeastOne (frame.voices[0]);
    for (int i = 1; i < count; ++i)
    {
        const float p = PressureAtLeastOne (frame.voices[i]);
        if (p < lowest)
        {
            lowest = p;
            quietest = i;
        }
    }
    return quietest;
}
} // namespace note_carry_over_detail

void CarryOverVoices (DedoridFrame& held, const DedoridFrame& input) noexcept
{
    using namespace note_carry_over_detail;
    // Fixed room: a frame holds at most 16 voices, so at most 16 can have ended.
    std::int32_t ended[DedoridFrame::kMaxVoices];
    int endedCount = 0;

    held.voiceCount = ValidCount (held);
    for (int i = 0; i < held.voiceCount; ++i)
    {
        auto& voice = held.voices[i];
        if (const auto* source = input.FindVoice (voice.nid))
            Follow (voice, *source);
        else
            ended[endedCount++] = voice.nid;
    }

    // In the order remembered: the first voice with the id goes, the others move down.
    for (int k = 0; k < endedCount; ++k)
        for (int i = 0; i < held.voiceCount; ++i)
            if (held.voices[i].nid == ended[k])
            {
                held.RemoveVoiceAt (i);
                break;
            }
}

bool AdmitVoice (DedoridFrame& target, const DedoridFrame::Voice& voice) noexcept
{
    using namespace note_carry_over_detail;
    target.voiceCount = ValidCount (target);

    // 1. Trim, before the limits: a refused note still costs a full frame its quietest voice.
    while (target.voiceCount >= DedoridFrame::kMaxAddedVoices)
        target.RemoveVoiceAt (QuietestVoice (target, target.voiceCount));

    // 2. Limits. Written so that a NaN pressure is refused.
    const float pressure = PressureAtLeastOne (voice);
    if (voice.note < 2 || voice.note > 127 || ! (pressure <= 10000.0f) || voice.string < -1 || voice.string > 5)
        return false;

    // 3, 4. A fresh record at the end, one age short of the onset.
    auto& admitted = target.voices[target.voiceCount++];
    admitted.Start (voice.nid, voice.note, (float) voice.note, pressure, 0.5f, voice.legato, voice.string);
    admitted.age -= 1;

    // 5. The input's current values as the newest entries: it leaves as an onset (age 1).
    Follow (admitted, voice);
    return true;
}

// --- HeldNoteFrames ------------------------------------------------------------------------------

HeldNoteFrames::HeldNoteFrames()
{
    passed.Clear();
    heldBack.Clear();
}

int HeldNoteFrames::InputCount (const DedoridFrame& input) noexcept
{
    return note_carry_over_detail::ValidCount (input);
}

void HeldNoteFrames::BeginBlock (const DedoridFrame& input) noexcept
{
    for (DedoridFrame* frame : { &heldBack, &passed })
    {
        // The event lists were reserved by the frames' constructors: copying a block's
        // controller messages does not allocate.
        DedoridFrame::CopyEvents (*frame, input);
        frame->reserved = input.reserved;
        frame->blockMs = input.blockMs;
    }
    CarryOverVoices (heldBack, input);
    CarryOverVoices (passed, input);
}

DedoridFrame* HeldNoteFrames::EndBlock() noexcept
{
    passedCount.store (passed.voiceCount, std::memory_order_relaxed);
    return &passed;
}

void HeldNoteFrames::Reset() noexcept
{
    passed.voiceCount = 0;
    heldBack.voiceCount = 0;
    passedCount.store (0, std::memory_order_relaxed);
}
