#pragma once

// The playback state and steps the two sampled pianos share: a voice reads its key group's
// 16-bit samples at a 16.16 fixed-point rate with integer linear interpolation, loops back by
// the loop length past its end, and is chosen and retired by the same rules in both cores.
//
// Threads: everything here runs on the audio thread inside a core's RenderBlock.

#include "modules/synth/SynthCore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

struct SampledVoice
{
    std::int32_t step = 0;       // 16.16 fixed point: samples per output sample
    std::int32_t fraction = 0;   // low 16 bits of the position
    std::int32_t position = 0;   // sample index
    std::int32_t end = 0;        // past this index the position jumps back by loopLength
    std::int32_t loopLength = 0;
    float level = 0.0f;
    float decay = 0.99f;         // per-sample level factor
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
    std::int32_t note = 0;
};

namespace sampled_voice
{
// [audio] Advances the voice by one output sample and answers the interpolated sample, in
// integers with arithmetic shifts: the loop jump keeps the sub-sample fraction.
inline int Next (SampledVoice& v, const std::int16_t* samples) noexcept
{
    const std::int32_t s = v.fraction + v.step;
    v.fraction = s & 0xFFFF;
    v.position += s >> 16;
    if (v.position > v.end)
        v.position -= v.loopLength;
    const int a = samples[v.position];
    const int b = samples[v.position + 1];
    return a + (((b - a) * v.fraction) >> 16);
}

// [audio] The voice a new note takes: the next free one while fewer than `limit` sound (the
// count rises), else the first voice with the lowest level below 99 among all of them.
template <typename Voice, int N>
int Pick (Voice (&voices)[N], std::int32_t& active, int limit) noexcept
{
    if (active < limit)
        return active++;
    float lowest = 99.0f;
    int chosen = 0;
    for (int v = 0; v < N; ++v)
        if (voices[v].level < lowest)
        {
            lowest = voices[v].level;
            chosen = v;
        }
    return chosen;
}

// [audio] The block's MIDI in buffer order, before the first sample: note-ons, note-offs and
// controllers go to the core's rules; everything else is ignored.
template <typename Core>
void ApplyMidi (Core& core, const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        const auto m = ClassifySynthMidi (event.data, event.numBytes);
        if (m.kind == SynthMidiMessage::noteOn)
            core.NoteOn (m.data1, m.data2);
        else if (m.kind == SynthMidiMessage::noteOff)
            core.NoteOff (m.data1);
        else if (m.kind == SynthMidiMessage::controller)
            core.Controller (m.data1, m.data2);
    }
}

// [audio] After a block: every active voice whose level fell below 0.0001 leaves, the last
// active voice moving into its place (the moved voice is not tested again in this pass).
template <typename Voice, int N>
void Retire (Voice (&voices)[N], std::int32_t& active) noexcept
{
    for (int v = 0; v < active; ++v)
        if (voices[v].level < 0.0001f)
        {
            --active;
            voices[v] = voices[active];
        }
}
} // namespace sampled_voice
