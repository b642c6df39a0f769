#pragma once

// Note carry-over: how the note filters (and the shredder) keep frames of their own.
//
// A filter decides once per note, at its onset, which of its two frames the note goes to (the
// passed frame, its output, or the held-back frame); from then on the note follows its input
// note block by block, by note id, until the input note ends. Note ids are never changed here.
//
// Everything runs on the audio thread, once per block; nothing allocates and every search is
// linear over at most 16 voices.

#include "framework/DedoridFrame.h"

#include <atomic>
#include <cstdint>

// [audio] Brings every voice of `held` up to date from the input voice with the same note id
// (pitch, pressure raised to at least 1, brightness and harmonics; age + 1), then removes the
// voices whose input note has ended, keeping the order of the others.
void CarryOverVoices (DedoridFrame& held, const DedoridFrame& input) noexcept;

// [audio] Admits a new note into `target`: first, while the target holds 8 or more voices, its
// quietest voice goes (current pressure, below 1 counting as 1; the earliest of equals); then
// the note is refused unless its note number is 2..127, its current pressure (at least 1) is at
// most 10000 and its string is -1..5. An admitted note starts with the input's note id, note
// number, string and flag byte, strike = its current pressure (at least 1), and leaves with age
// 1 and the input voice's current pitch, pressure and brightness as its newest values.
// Answers whether the note was admitted.
bool AdmitVoice (DedoridFrame& target, const DedoridFrame::Voice& voice) noexcept;

// The two frames of a note filter and its per-block step. A filter supplies its routing rule;
// the frames live as long as the filter and start empty.
class HeldNoteFrames
{
public:
    // [message] Both frames empty.
    HeldNoteFrames();

    // [audio] One block: the input's events, flags word and block length into both frames;
    // both frames carried over (held-back first); then, in input order, every onset (age 1) is
    // admitted into the passed frame when `enabled` is false or `passes (voice)` answers true,
    // else into the held-back frame. Notes keep the decision of their onset. Records the
    // passed frame's voice count and answers the passed frame, the filter's output.
    //
    // With `admitUntilHeld` a voice of any age is admitted whenever its target frame does not
    // hold its note id yet (a note that comes to fit the rule later enters then, as an onset).
    template <class Rule>
    DedoridFrame* Process (const DedoridFrame& input, bool enabled, Rule&& passes, bool admitUntilHeld = false) noexcept
    {
        BeginBlock (input);
        const int count = InputCount (input);
        for (int i = 0; i < count; ++i)
        {
            const auto& voice = input.voices[i];
            if (voice.age != 1 && ! admitUntilHeld)
                continue;
            DedoridFrame& target = ! enabled || passes (voice) ? passed : heldBack;
            if (voice.age == 1 || target.FindVoice (voice.nid) == nullptr)
                AdmitVoice (target, voice);
        }
        return EndBlock();
    }

    // [audio] Both frames empty, and the recorded count 0.
    void Reset() noexcept;

    // [any] The passed frame's voice count after the last block, for a panel's activity lamp.
    // Relaxed: a stale value only changes a lamp for one frame.
    int PassedCount() const noexcept { return passedCount.load (std::memory_order_relaxed); }

    DedoridFrame passed;   // the notes that pass: the filter's output
    DedoridFrame heldBack; // the notes the filter blocks, kept up to date the same way

private:
    void BeginBlock (const DedoridFrame& input) noexcept;
    DedoridFrame* EndBlock() noexcept;
    static int InputCount (const DedoridFrame& input) noexcept;

    std::atomic<int> passedCount { 0 };
};
