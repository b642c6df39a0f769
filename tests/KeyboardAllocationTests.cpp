// The keyboard display in every view and the poly tuner allocate nothing in their audio
// operations once running: 200 blocks of up to eight voices with chords, glides, onsets,
// releases and mouse notes. Also the mouse queue between a flooding GL-side producer and an
// audio-side consumer on two threads (meant for the ThreadSanitizer build).

#include "modules/midi/KeyboardModule.h"
#include "modules/midi/PolyTunerModule.h"
#include "tests/KeyboardFixture.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace keyboard_allocation_tests
{
using tonvexa::test::AllocationCounter;
using tonvexa::test::KeyboardFixture;
using tonvexa::test::NoteScript;

// 200 blocks: triads struck on strings, every note gliding, the oldest released at eight.
std::vector<DedoridFrame> ScriptedBlocks()
{
    std::vector<DedoridFrame> blocks;
    NoteScript s;
    int nextId = 5000;
    for (int b = 0; b < 200; ++b)
    {
        if (b > 0)
            s.Next();
        for (int i = 0; i < s.frame.voiceCount; ++i)
            s.Glide (s.frame.voices[i].nid, s.frame.voices[i].pitch.Current() + 0.3f * std::sin ((float) (b + i)));
        while (s.frame.voiceCount >= 6 || (b % 7 == 6 && s.frame.voiceCount > 0))
            s.Release (s.frame.voices[0].nid);
        if (b % 3 == 0)
            for (int k : { 0, 4, 7 })
                s.Strike (nextId++, 48 + (b % 12) + k, 30.0f + (float) (b % 50), (b + k) % 6);
        blocks.push_back (s.frame);
    }
    return blocks;
}

TEST (KeyboardAllocation, AudioOperationsAllocateNothingInEveryView)
{
    const auto blocks = ScriptedBlocks();
    for (int view = 0; view <= 4; ++view)
    {
        KeyboardFixture k;
        k.Make();
        k.K().typeSelector.Set (view);
        k.Frame(); // the panel is set up and drawn once
        k.Block (NoteScript {}); // first touches
        std::size_t allocations = 0;
        for (int b = 0; b < (int) blocks.size(); ++b)
        {
            if (b % 10 == 0)
                k.K().QueueMouseEvent (50 + b % 20, 64.0f, 0.5f);
            if (b % 10 == 5)
                k.K().QueueMouseEvent (50 + (b - 5) % 20, 0.0f, 0.0f);
            k.f.input = blocks[(size_t) b];
            AllocationCounter counter;
            DedoridFrame* out = k.K().ProcessAudio (&k.block, &k.f.input);
            k.K().ObserveFrame (out);
            allocations += counter.count() + counter.waits();
        }
        EXPECT_EQ (allocations, 0u) << "view " << view;
    }
}

TEST (KeyboardAllocation, PolyTunerMeasuresWithoutAllocating)
{
    const auto blocks = ScriptedBlocks();
    KeyboardFixture k;
    auto& m = k.f.Make<PolyTunerModule> (nullptr);
    std::size_t allocations = 0;
    for (const auto& frame : blocks)
    {
        k.f.input = frame;
        AllocationCounter counter;
        m.ProcessAudio (&k.block, &k.f.input);
        allocations += counter.count() + counter.waits();
    }
    EXPECT_EQ (allocations, 0u);
}

// A GL-side thread floods the queue while the audio side drains it block by block; every
// event arrives whole and in order or is dropped as new, and the last release ends the note.
TEST (KeyboardAllocation, MouseQueueBetweenTwoThreads)
{
    KeyboardFixture k;
    auto& keyboard = k.Make();
    std::atomic<bool> done { false };
    std::thread gl ([&] {
        for (int i = 0; i < 20000; ++i)
            keyboard.QueueMouseEvent (2 + i % 100, (float) (1 + i % 100), 0.5f);
        keyboard.QueueMouseEvent (60, 0.0f, 0.0f);
        done.store (true);
    });
    int blocks = 0;
    while (! done.load() || blocks < 10)
    {
        const DedoridFrame* out = k.Block();
        if (const auto* v = KeyboardFixture::MouseVoice (out))
        {
            ASSERT_GE (v->note, 2);
            ASSERT_LE (v->note, 101);
        }
        ++blocks;
    }
    gl.join();
    k.Block();
    EXPECT_EQ (KeyboardFixture::MouseVoice (k.Block()), nullptr);
}
} // namespace keyboard_allocation_tests
