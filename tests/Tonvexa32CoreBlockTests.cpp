// The 3.2 core's block rules (candidate range, admission, legato, release, re-attack, the frame)
// on the spectra of steady tones with scripted track states, and on audio through Process.

#include "recognition/StringAssignment.h"
#include "tests/BlownTone.h"
#include "tests/TestSupport.h"
#include "tests/Tonvexa32CoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace tonvexa32_core_block_tests
{
struct Tonvexa32CoreBlock : tonvexa::test::Tonvexa32CoreFixture
{
    // A new note starts once its pitch agrees with the attack's pitch kSettleMs before: on
    // steady spectra, in the block that follows this many blocks without a voice.
    static int SettleBlocks() { return int (std::ceil (Tonvexa32Core::kSettleMs / (128.0 * 1000.0 / 44100.0))); }

    // The blocks before a steady new note may start, each without a new voice.
    void Settle()
    {
        for (int b = 0; b < SettleBlocks(); ++b)
            EXPECT_EQ (Block().voiceCount, 0) << "block " << b;
    }
};

// --- The block's rules on the spectra of steady tones, with scripted track states --------------

TEST_F (Tonvexa32CoreBlock, AToneFoundStartsOneVoiceWithItsPitchPressureHarmonicsAndString)
{
    Build (40);
    ToneSpectra ({ { 110.0f, 0.3f } });
    Settle();
    const int before = NoteIdCounter.load();
    const DedoridFrame& f = Block();
    ASSERT_EQ (f.voiceCount, 1);
    const auto& v = f.voices[0];
    EXPECT_EQ (v.nid, before);
    EXPECT_EQ (v.note, 45);
    EXPECT_EQ (v.age, 1);
    EXPECT_NEAR (v.pitch.Current(), 45.0, 0.1);
    EXPECT_GT (v.pressure.Current(), 0.0f);
    const int k = TrackOf (v);
    ASSERT_GE (k, 0);
    EXPECT_NEAR (v.harmonics[2].frequency, 3.0 * core->tracks[k].pitchHz, 1e-3);
    EXPECT_EQ (v.harmonics[2].heldAmplitude, core->tracks[k].harm[3]);
    StringAssignment work;
    int strings[6];
    const int notes[] = { 45 };
    AssignNotesToStrings (work, notes, 1, strings);
    EXPECT_EQ (v.string, int (std::find (strings, strings + 6, 45) - strings));
    EXPECT_GT (core->level.load(), core->gate.load());
    EXPECT_NEAR (f.blockMs, 128.0 * 1000.0 / 44100.0, 1e-4);

    const DedoridFrame& later = Blocks (5);
    ASSERT_EQ (later.voiceCount, 1);
    EXPECT_EQ (later.voices[0].nid, before);
    EXPECT_EQ (later.voices[0].age, 6);
}

TEST_F (Tonvexa32CoreBlock, CandidatesStopAtBin199AndStayAboveTheLowestNote)
{
    // Lowest note 50: the bin of the highest note is 211, but fundamentals stop below bin 199
    // (2142.6 Hz). Lowest note 40: nothing at or below 80.06 Hz.
    const struct
    {
        int lowestNote;
        float hz;
        bool heard;
    } cases[] = { { 50, 2000.0f, true }, { 50, 2300.0f, false }, { 40, 84.0f, true }, { 40, 78.0f, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.hz << " Hz, lowest note " << c.lowestNote);
        Build (c.lowestNote);
        ToneSpectra ({ { c.hz, 0.3f } });
        const DedoridFrame& f = Blocks (SettleBlocks() + 3);
        bool atPitch = false;
        for (int i = 0; i < f.voiceCount; ++i)
            atPitch = atPitch || std::abs (f.voices[i].pitch.Current() - HzToMidi (c.hz)) < 0.5f;
        EXPECT_EQ (atPitch, c.heard);
        EXPECT_LE (f.voiceCount, 1);
    }
}

TEST_F (Tonvexa32CoreBlock, OneNoteIsAdmittedPerBlockAndAHigherOneEndsTheSoundingNote)
{
    // C3 and a weaker G4 a twelfth above: both pass every test for a new note (the G4 may rank
    // behind the C3, its own sub-harmonic), the stronger C3 first. While the C3's fundamental
    // stands the G4 is its third harmonic and starts nothing; once it no longer stands, the G4 is
    // a note of its own.
    Build (40);
    ToneSpectra ({ { 130.8f, 0.3f }, { 392.4f, 0.1f } });
    Settle();
    const int before = NoteIdCounter.load();
    const DedoridFrame& first = Block();
    ASSERT_EQ (first.voiceCount, 1);
    EXPECT_EQ (NoteIdCounter.load(), before + 1);
    EXPECT_NEAR (first.voices[0].pitch.Current(), HzToMidi (130.8f), 0.2);
    const int lowId = first.voices[0].nid;
    const int lowTrack = TrackOf (first.voices[0]);
    for (int b = 0; b < 2 * SettleBlocks(); ++b)
    {
        const DedoridFrame& held = Block();
        ASSERT_EQ (held.voiceCount, 1);
        EXPECT_EQ (held.voices[0].nid, lowId);
    }
    // The C3's fundamental sinks under the valley half-way to its second harmonic (in the frame
    // its strength is read from), as a low reed's fundamental can under its upper harmonics.
    const float valley = core->SpectrumAtBin (2, core->BinOf (1.5 * 130.8));
    const int fundamental = int (core->BinOf (130.8f) + 0.5f);
    for (int k = fundamental - 3; k <= fundamental + 3; ++k)
        core->spectrum[2][k] = std::min (core->spectrum[2][k], 0.5f * valley);

    // The G4 is the block's attack from the next block on, and starts once its pitch has held.
    // The C3's track was matched in that block, so its slot is not free: its voice ends and a new
    // voice starts in the same block.
    for (int b = 0; b < SettleBlocks(); ++b)
    {
        const DedoridFrame& waiting = Block();
        ASSERT_EQ (waiting.voiceCount, 1);
        EXPECT_EQ (waiting.voices[0].nid, lowId);
    }
    const DedoridFrame& second = Block();
    ASSERT_EQ (second.voiceCount, 1);
    EXPECT_NEAR (second.voices[0].pitch.Current(), HzToMidi (392.4f), 0.2);
    EXPECT_NE (second.voices[0].nid, lowId);
    EXPECT_NE (second.voices[0].nid, lowId + 10000);
    EXPECT_NE (TrackOf (second.voices[0]), lowTrack);
    EXPECT_EQ (core->tracks[lowTrack].value, 0.0f);
    for (int b = 0; b < 10; ++b)
        EXPECT_EQ (Block().voiceCount, 1); // the C3 is below the sounding G4: it waits
}

TEST_F (Tonvexa32CoreBlock, ALegatoStepUpReusesTheEndedSlotAndRestartsItsVoiceInPlace)
{
    Build (40);
    ToneSpectra ({ { 196.0f, 0.3f } }); // G3
    const DedoridFrame& held = Blocks (10);
    ASSERT_EQ (held.voiceCount, 1);
    const int id = held.voices[0].nid;
    const int track = TrackOf (held.voices[0]);

    // A3: while its pitch settles, the G3 below it holds its voice.
    ToneSpectra ({ { 220.0f, 0.3f } });
    for (int b = 0; b < SettleBlocks(); ++b)
    {
        const DedoridFrame& waiting = Block();
        ASSERT_EQ (waiting.voiceCount, 1);
        EXPECT_EQ (waiting.voices[0].nid, id);
    }
    const DedoridFrame& step = Block();
    ASSERT_EQ (step.voiceCount, 1);
    EXPECT_EQ (step.voices[0].nid, id + 10000);
    EXPECT_EQ (step.voices[0].age, 1);
    EXPECT_EQ (step.voices[0].note, 57);
    EXPECT_EQ (core->voiceIdOfTrack[track], id + 10000);
    EXPECT_EQ (core->tracks[track].frames, 1);
}

TEST_F (Tonvexa32CoreBlock, ALowerNoteWaitsUntilTheSoundingTrackHasEnded)
{
    Build (40);
    ToneSpectra ({ { 283.0f, 0.3f } });
    const DedoridFrame& held = Blocks (10);
    ASSERT_EQ (held.voiceCount, 1);
    const int id = held.voices[0].nid;

    ToneSpectra ({ { 200.0f, 0.3f } });
    // The higher track ends unmatched: a block without a voice, which is also the first of the
    // lower note's attack; that note starts once its pitch has held.
    for (int b = 0; b < SettleBlocks(); ++b)
        EXPECT_EQ (Block().voiceCount, 0) << "block " << b;
    const DedoridFrame& low = Block();
    ASSERT_EQ (low.voiceCount, 1);
    EXPECT_NEAR (low.voices[0].pitch.Current(), HzToMidi (200.0f), 0.2);
    EXPECT_NE (low.voices[0].nid, id + 10000);
}

// The re-attack looks at the last ten entries of the track's change ring: a table of where the
// one changed entry sits (also behind the wrap from 0 to 99) and of the track's age.
TEST_F (Tonvexa32CoreBlock, AChangedProfileReAttacksTheTrackAtMostEveryTwentyBlocks)
{
    const struct
    {
        int changeIndex; // newest entry before the block; the block pushes the next one
        int changedEntry;
        int framesBefore;
        bool reattacks;
    } cases[] = {
        { 50, 42, 20, true },  // eight blocks back
        { 50, 40, 20, false }, // ten blocks back: outside the window
        { 3, 95, 20, true },   // behind the wrap: ((4 − 9) mod 100) = 95
        { 3, 94, 20, false },
        { 99, 91, 20, true },  // the block's entry wraps to 0
        { 50, 42, 19, false }, // the track is only 20 blocks old after this block
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "ring at " << c.changeIndex << ", change at " << c.changedEntry
                                         << ", " << c.framesBefore << " blocks");
        Build (40);
        core->retriggerThreshold = 0.9985f;
        ToneSpectra ({ { 200.0f, 0.3f } });
        // Without the longest frame the choice is never resolution 3, whose same-note readings
        // are not re-attacked.
        std::fill (std::begin (core->spectrum[3]), std::end (core->spectrum[3]), 0.0f);
        const DedoridFrame& held = Blocks (30);
        ASSERT_EQ (held.voiceCount, 1);
        const int id = held.voices[0].nid;
        auto& t = core->tracks[TrackOf (held.voices[0])];
        std::fill (std::begin (t.changes), std::end (t.changes), 0.0f);
        t.changes[c.changedEntry] = 0.5f;
        t.changeIndex = c.changeIndex;
        t.frames = c.framesBefore;

        const DedoridFrame& f = Block();
        EXPECT_LE (core->resolution, 2);
        ASSERT_EQ (f.voiceCount, 1);
        EXPECT_EQ (t.frames, c.reattacks ? 1 : c.framesBefore + 1);
        EXPECT_EQ (f.voices[0].nid, c.reattacks ? id + 10000 : id);
    }
}

TEST_F (Tonvexa32CoreBlock, ALongFrameReadingOfTheSameNoteIsNotReAttacked)
{
    Build (40);
    ToneSpectra ({ { 200.0f, 0.3f } });
    const DedoridFrame& held = Blocks (30);
    ASSERT_EQ (held.voiceCount, 1);
    ASSERT_EQ (core->resolution, 3); // a steady tone: the longest frame explains it best
    auto& t = core->tracks[TrackOf (held.voices[0])];
    t.changes[(t.changeIndex + 99) % 100] = 0.5f;
    const int frames = t.frames;
    Block();
    EXPECT_EQ (t.frames, frames + 1);
}

TEST_F (Tonvexa32CoreBlock, AFallingProfileReleasesTheVoiceUntilTheNoteIsStrongAgain)
{
    Build (40);
    ToneSpectra ({ { 200.0f, 0.3f } });
    const DedoridFrame& held = Blocks (30);
    ASSERT_EQ (held.voiceCount, 1);
    const int id = held.voices[0].nid;
    const int k = TrackOf (held.voices[0]);
    auto& t = core->tracks[k];
    // As if the harmonics had been ten times stronger a block ago.
    for (auto& p : t.profile)
        p *= 10.0f;

    EXPECT_EQ (Block().voiceCount, 0);
    EXPECT_TRUE (t.released);
    EXPECT_EQ (core->voiceIdOfTrack[k], 0);

    const int next = NoteIdCounter.load();
    const DedoridFrame& back = Block(); // the note is above the gate: released clears
    EXPECT_FALSE (t.released);
    ASSERT_EQ (back.voiceCount, 1);
    EXPECT_EQ (back.voices[0].nid, next);
    EXPECT_NE (back.voices[0].nid, id + 10000);
}

TEST_F (Tonvexa32CoreBlock, ARefusedVoiceStillUsesUpANoteId)
{
    Build (40);
    ToneSpectra ({ { 200.0f, 2000.0f } }); // pressure above 10000
    Settle();
    for (int b = 0; b < 3; ++b)
    {
        const int before = NoteIdCounter.load();
        EXPECT_EQ (Block().voiceCount, 0);
        EXPECT_EQ (NoteIdCounter.load(), before + 1);
    }
}

// --- Audio through Process ---------------------------------------------------------------------

TEST_F (Tonvexa32CoreBlock, SilenceLongerThanTheLongestFrameEmptiesSpectraAndFrame)
{
    Build (40);
    MonoBuffer block;
    block.sampleCount = 128;
    long n = 0;
    for (int b = 0; b < 150; ++b, n += 128)
    {
        for (int i = 0; i < 128; ++i)
            block.samples[i] = float (0.3 * std::sin (2.0 * kPi * 220.0 * double (n + i) / 44100.0));
        core->Process (block);
    }
    ASSERT_EQ (core->frame.voiceCount, 1);

    std::fill (std::begin (block.samples), std::end (block.samples), 0.0f);
    const int longest = int (core->stft[3]->GetFrameLength());
    int blocks = 0;
    while (core->Process (block)->voiceCount > 0 && blocks < 200)
        ++blocks;
    EXPECT_LE (blocks * 128, longest);
    for (int b = 0; b * 128 < longest; ++b)
        core->Process (block);
    for (const auto& s : core->spectrum)
        EXPECT_EQ (*std::max_element (std::begin (s), std::end (s)), 0.0f);
    EXPECT_EQ (core->frame.voiceCount, 0);
    EXPECT_EQ (core->level.load(), 0.0f);
    for (const auto& t : core->tracks)
        EXPECT_EQ (t.value, 0.0f);
}

TEST_F (Tonvexa32CoreBlock, ProcessAllocatesNothingOverALegatoRun)
{
    Build (40);
    std::vector<tonvexa::test::PluckedNote> notes;
    for (int i = 0; i < 6; ++i)
        notes.push_back ({ 0.05 + 0.15 * i, 52.0 + 2 * i, 0.15, 0.5f });
    const auto audio = tonvexa::test::RenderBlownTones (notes, 44100.0, 300 * 128 / 44100.0 + 0.01);
    MonoBuffer block;
    block.sampleCount = 128;
    int voiced = 0;
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 300; ++b)
    {
        std::copy (audio.begin() + b * 128, audio.begin() + (b + 1) * 128, block.samples);
        voiced += core->Process (block)->voiceCount;
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_GT (voiced, 200);
}

TEST_F (Tonvexa32CoreBlock, GateAndLevelCrossThreadsWhileProcessRuns)
{
    Build (40);
    std::atomic<bool> stop { false };
    std::atomic<int> reads { 0 };
    std::thread panel ([&] {
        while (!stop.load())
        {
            core->gate.store (reads % 2 == 0 ? 0.1f : 0.2f, std::memory_order_relaxed);
            if (std::isfinite (core->level.load (std::memory_order_relaxed)))
                ++reads;
        }
    });
    MonoBuffer block;
    block.sampleCount = 128;
    for (int b = 0; b < 200; ++b)
    {
        for (int i = 0; i < 128; ++i)
            block.samples[i] = float (0.3 * std::sin (2.0 * kPi * 330.0 * double (b * 128 + i) / 44100.0));
        EXPECT_LE (core->Process (block)->voiceCount, 1);
    }
    stop = true;
    panel.join();
    EXPECT_GT (reads.load(), 0);
}
} // namespace tonvexa32_core_block_tests
