// The synth modules' audio step and the note carry-over allocate nothing once running: 100
// blocks of an eight-voice frame with onsets, bends and releases.

#include "modules/midi/NoteCarryOver.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include "tests/SynthModuleFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace synth_allocation_tests
{
using namespace tonvexa::test;

// Eight strings: string s starts a note every 12 blocks (offset 3 s), bends it up by 0.05
// semitones a block for 11 blocks and releases it; a new id for every note. `next` is the
// caller's scratch frame (a frame made here would allocate its event list).
void ScriptBlock (DedoridFrame& frame, DedoridFrame& next, int block, int& nextId)
{
    next.voiceCount = 0;
    next.blockMs = 2.9f;
    for (int i = 0; i < frame.voiceCount; ++i)
    {
        auto v = frame.voices[i];
        if (v.age >= 11)
            continue; // released
        const float pitch = v.pitch.Current() + 0.05f;
        v.PushValues (pitch, pitch, v.pressure.Current() * 0.97f, 0.5f);
        next.voices[next.voiceCount++] = v;
    }
    for (int s = 0; s < 8; ++s)
        if ((block + 3 * s) % 12 == 0 && next.voiceCount < 8)
            next.voices[next.voiceCount++].Start (nextId++, 40 + 5 * s, 40.0f + 5.0f * (float) s, 120.0f, 0.5f, 0,
                                                  s % 6);
    frame.voiceCount = next.voiceCount;
    for (int i = 0; i < next.voiceCount; ++i)
        frame.voices[i] = next.voices[i];
}

TEST (SynthAllocation, ProcessAudioAndCarryOverAllocateNothingOnceRunning)
{
    for (const char* name : { "JX10 AM Synth", "DX10 FM Synth" })
    {
        SynthModuleFixture f;
        f.Make (name);
        f.Prepare (44100);
        HeldNoteFrames filter;
        auto rule = [] (const DedoridFrame::Voice& v) { return v.note >= 50; };
        int nextId = 5000;
        DedoridFrame scratch;

        // One silent block first: the output block makes its stereo buffer on first use. Every
        // note comes later, so the MIDI buffer must have its room from construction.
        f.Run();
        filter.Process (f.frame, true, rule);

        // The framework's MIDI buffer grows with the C allocator, which the counter does not
        // see: its store must be the one reserved at construction, never outgrown.
        const auto& midi = f.module->LastBlockMidi();
        const auto* store = midi.data.getRawDataPointer();
        ASSERT_NE (store, nullptr);
        int most = 0, mostBytes = 0;
        AllocationCounter counter;
        for (int b = 1; b <= 100; ++b)
        {
            ScriptBlock (f.frame, scratch, b, nextId);
            most = std::max (most, (int) f.frame.voiceCount);
            filter.Process (f.frame, true, rule);
            f.Run();
            mostBytes = std::max (mostBytes, midi.data.size());
            ASSERT_EQ (midi.data.getRawDataPointer(), store) << name << " block " << b;
        }
        EXPECT_EQ (counter.count(), 0u) << name;
        EXPECT_LE (mostBytes, SynthCoreModule::kMidiBufferBytes);
        EXPECT_GT (mostBytes, 50) << "the blocks carried real MIDI";
        EXPECT_EQ (most, 8) << "the script reaches eight voices";
        EXPECT_GT (nextId, 5060);
    }
}
} // namespace synth_allocation_tests
