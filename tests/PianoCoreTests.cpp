// The two sampled piano cores on hand-made MIDI and the generated stand-in recordings: the
// tables' layout and checksums, pitch before the first loop jump, the loop jump's fraction,
// stealing, the velocity cap, undamped top notes, the comb's length, the LFO's pan and
// tremolo, and the all-notes controllers.

#include "modules/synth/PianoSampleTables.h"
#include "modules/synth/mdaEPiano.h"
#include "modules/synth/mdaPiano.h"
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace piano_core_tests
{
using namespace tonvexa::test;

std::uint64_t Checksum (const std::int16_t* samples, int count)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (int i = 0; i < count; ++i)
    {
        const auto u = (std::uint16_t) samples[i];
        hash = (hash ^ (u & 0xff)) * 1099511628211ull;
        hash = (hash ^ (u >> 8)) * 1099511628211ull;
    }
    return hash;
}

double NoteHz (double note) { return 440.0 * std::pow (2.0, (note - 69.0) / 12.0); }

// The generated recordings as the build makes them; a change of the generator shows here.
TEST (PianoSampleTables, GeneratedTablesArePinnedAndTheFadeRunsOnce)
{
    using namespace piano_layout;
    EXPECT_EQ (Checksum (PianoSampleTable(), kPianoSamples), 0x0150bae5a539bc29ull) << std::hex << Checksum (PianoSampleTable(), kPianoSamples);

    const auto first = std::make_unique<mdaEPiano>();
    const std::uint64_t faded = Checksum (first->Samples(), kEPianoSamples);
    EXPECT_EQ (faded, 0xeec04cbdfd8444c1ull) << std::hex << faded;
    const auto second = std::make_unique<mdaEPiano>();
    EXPECT_EQ (second->Samples(), first->Samples()) << "one table for every core";
    EXPECT_EQ (Checksum (second->Samples(), kEPianoSamples), faded) << "a second core fades nothing again";
}

// Every group's tail repeats with the loop's period from before the loop's start on, so the
// jump back at the loop end (and the interpolation across it) is seamless; the piano's last
// four samples repeat its final value.
TEST (PianoSampleTables, TailsRepeatAcrossTheLoopJump)
{
    using namespace piano_layout;
    const std::int16_t* piano = PianoSampleTable();
    for (const auto& g : kPianoKeyGroups)
        for (int p = g.end - 64; p <= g.end + 1; ++p) // playback reads up to end + 1
            ASSERT_EQ (piano[p], piano[p - g.loop]) << "piano group at " << g.start << ", index " << p;
    for (int p = kPianoSamples - 4; p < kPianoSamples; ++p)
        EXPECT_EQ (piano[p], piano[586344]);

    // The cross-fade blends equal samples; its truncation may move one by a step.
    const std::int16_t* epiano = EPianoSampleTable();
    for (const auto& g : kEPianoKeyGroups)
        for (int p = g.end - 64; p <= g.end; ++p)
            ASSERT_LE (std::abs (epiano[p] - epiano[p - g.loop]), 1) << "e-piano group at " << g.start << ", index " << p;
}

// Display texts are cut to their first eight characters (values past the range show it).
TEST (PianoCores, DisplayTextsAreCutToEightCharacters)
{
    mdaEPiano electric;
    mdaPiano piano;
    struct Case
    {
        const SynthCore* core;
        int index;
        float value;
        const char* text;
    };
    const Case cases[] = {
        { &electric, 4, 10.0f, "Trem 190" }, { &electric, 4, 1.0f, "Trem 100" }, { &electric, 4, 0.0f, "Pan 100" },
        { &piano, 2, 9000.0f, "+899950." },  { &piano, 11, 0.0f, "-50.0" },      { &piano, 8, 0.7f, "32" },
    };
    for (const auto& c : cases)
    {
        SynthCore::Text text {};
        c.core->DisplayFor (c.index, c.value, text);
        EXPECT_STREQ (text, c.text) << c.index << " at " << c.value;
    }
}

TEST (PianoCore, NoteSixtyTwoSoundsAtItsPitchBeforeTheFirstLoopJump)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        mdaPiano core;
        core.SetSampleRate ((float) rate);
        core.SelectProgram (1); // Plain: no random detuning, no stretch
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 62, 100);
        const int total = 1024 + 32768;
        const auto out = RenderCore (core, midi, total);
        // The piano's group 6 (root 60) plays well over 30000 of its samples before its loop.
        const auto& v = core.VoiceAt (0);
        ASSERT_LT (v.position, piano_layout::kPianoKeyGroups[6].end - piano_layout::kPianoKeyGroups[6].loop);
        std::vector<float> sum (out.left.size());
        for (size_t n = 0; n < sum.size(); ++n)
            sum[n] = out.left[n] + out.right[n];
        const double hz = LowestPeakHz (sum, rate, 1024, 32768);
        EXPECT_NEAR (1200.0 * std::log2 (hz / NoteHz (62)), 0.0, 1.0) << rate << " Hz: " << hz;
    }
}

// A voice that runs past its group's end goes back by the loop length with its fraction kept:
// after any number of samples its place is exactly what 16.16 steps from the start give.
TEST (PianoCore, LoopJumpsKeepTheSubSampleFraction)
{
    struct Case
    {
        const char* label;
        double rate;
        bool electric;
        int note;
        int velocity;
    };
    const Case cases[] = {
        { "e-piano 44.1 kHz", 44100.0, true, 45, 60 },
        { "e-piano 48 kHz", 48000.0, true, 45, 60 },
        { "piano 44.1 kHz", 44100.0, false, 93, 30 },
        { "piano 48 kHz", 48000.0, false, 93, 30 },
    };
    for (const auto& c : cases)
    {
        std::unique_ptr<SynthCore> core;
        std::function<const SampledVoice&()> voice;
        if (c.electric)
        {
            auto e = std::make_unique<mdaEPiano>();
            voice = [p = e.get()]() -> const SampledVoice& { return p->VoiceAt (0); };
            core = std::move (e);
        }
        else
        {
            auto p = std::make_unique<mdaPiano>();
            voice = [q = p.get()]() -> const SampledVoice& { return q->VoiceAt (0); };
            core = std::move (p);
        }
        core->SetSampleRate ((float) c.rate);
        core->SetParameter (0, 1.0f); // longest decay: the voice outlives the render
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, c.note, c.velocity);
        RenderCore (*core, midi, 1);
        const SampledVoice start = voice();
        // Back to the place before the first step.
        const std::int64_t origin = ((std::int64_t) start.position << 16) + start.fraction - start.step;
        int done = 1;
        int jumps = 0;
        for (const int n : { 3001, 7000, 11999, 20000, 33000 })
        {
            RenderCore (*core, juce::MidiBuffer(), n - done, { 97 });
            done = n;
            const std::int64_t travelled = origin + (std::int64_t) done * start.step;
            std::int64_t position = travelled >> 16;
            while (position > start.end)
            {
                position -= start.loopLength;
                ++jumps;
            }
            EXPECT_EQ (voice().fraction, (int) (travelled & 0xFFFF)) << c.label << " after " << n;
            EXPECT_EQ (voice().position, (int) position) << c.label << " after " << n;
        }
        EXPECT_GT (jumps, 0) << c.label << ": the render crossed the loop end";
    }
}

TEST (EPianoCore, ThirtyThirdNoteStealsTheQuietestVoice)
{
    // Distinct levels: the quietest voice is taken. Equal levels: the lowest index.
    for (const bool distinct : { true, false })
    {
        mdaEPiano core;
        juce::MidiBuffer midi;
        for (int i = 0; i < 32; ++i)
            AddNoteOn (midi, 1, distinct ? 40 + i : 60, distinct ? 127 - 3 * ((i + 9) % 32) : 100);
        RenderCore (core, midi, 64);
        ASSERT_EQ (core.ActiveVoices(), 32);
        int quietest = 0;
        for (int i = 1; i < 32; ++i)
            if (core.VoiceAt (i).level < core.VoiceAt (quietest).level)
                quietest = i;
        juce::MidiBuffer one;
        AddNoteOn (one, 1, 90, 100);
        RenderCore (core, one, 1);
        EXPECT_EQ (core.ActiveVoices(), 32);
        EXPECT_EQ (core.VoiceAt (quietest).note, 90) << (distinct ? "distinct" : "equal");
        if (! distinct)
            EXPECT_EQ (quietest, 0);
    }
}

TEST (PianoCore, VelocitiesAboveOneHundredSoundAsOneHundred)
{
    const auto render = [] (int velocity) {
        mdaPiano core;
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 60, velocity);
        return RenderCore (core, midi, 4096);
    };
    const auto hundred = render (100);
    for (const int velocity : { 101, 115, 127 })
    {
        const auto out = render (velocity);
        EXPECT_EQ (out.left, hundred.left) << velocity;
        EXPECT_EQ (out.right, hundred.right) << velocity;
    }
    EXPECT_NE (render (99).left, hundred.left);
}

TEST (PianoCore, NoteOffsFromNinetyFourUpLeaveTheNoteRinging)
{
    for (const int note : { 60, 93, 94, 100 })
    {
        mdaPiano core;
        juce::MidiBuffer on;
        AddNoteOn (on, 1, note, 80);
        RenderCore (core, on, 64);
        const float held = core.VoiceAt (0).decay;
        juce::MidiBuffer off;
        AddNoteOff (off, 1, note);
        RenderCore (core, off, 64);
        if (note < 94)
            EXPECT_LT (core.VoiceAt (0).decay, held) << note << " is damped";
        else
            EXPECT_EQ (core.VoiceAt (0).decay, held) << note << " rings on";
    }
}

// Note 60 has equal gains on both sides, so left minus right is the comb's echo alone: it
// starts the comb's mask of samples after the first sound (the buffer holds mask + 1).
TEST (PianoCore, CombBufferIs128SamplesUpTo64KilohertzAnd256Above)
{
    struct Case
    {
        float rate;
        int length;
    };
    for (const Case c : { Case { 44100.0f, 128 }, Case { 64000.0f, 128 }, Case { 64001.0f, 256 }, Case { 96000.0f, 256 } })
    {
        mdaPiano core;
        core.SetSampleRate (c.rate);
        EXPECT_EQ (core.CombMask() + 1, c.length) << c.rate;
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 60, 100);
        const auto out = RenderCore (core, midi, 1024);
        int sound = -1, echo = -1;
        for (int n = 0; n < 1024 && echo < 0; ++n)
        {
            if (sound < 0 && out.left[(size_t) n] + out.right[(size_t) n] != 0.0f)
                sound = n;
            if (out.left[(size_t) n] != out.right[(size_t) n])
                echo = n;
        }
        ASSERT_GE (sound, 0);
        EXPECT_EQ (echo - sound, c.length - 1) << c.rate;
    }
}

// Against the same note without modulation: below 0.5 the sides move in opposite directions
// (autopan), above 0.5 together (tremolo), at 0.5 not at all.
TEST (EPianoCore, ModulationPansBelowHalfAndTremolosAbove)
{
    const auto render = [] (float modulation) {
        mdaEPiano core;
        core.SetParameter (4, modulation);
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 60, 100);
        return RenderCore (core, midi, 22050);
    };
    const auto plain = render (0.5f);
    struct Case
    {
        float modulation;
        bool opposite;
        double depth;
    };
    for (const Case c : { Case { 0.25f, true, 0.5 }, Case { 0.0f, true, 1.0 }, Case { 0.75f, false, 0.5 },
                          Case { 0.5f, false, 0.0 } })
    {
        const auto out = render (c.modulation);
        double swing = 0.0, apart = 0.0, together = 0.0;
        for (size_t n = 0; n < plain.left.size(); ++n)
        {
            if (std::abs (plain.left[n]) < 1e-3f)
                continue;
            const double gl = out.left[n] / plain.left[n];
            const double gr = out.right[n] / plain.right[n];
            swing = std::max (swing, std::abs (gl - 1.0));
            apart = std::max (apart, std::abs (gl - gr));
            together = std::max (together, std::abs (gl + gr - 2.0));
        }
        EXPECT_NEAR (swing, c.depth, 0.05) << c.modulation;
        if (c.opposite)
            EXPECT_LT (together, 1e-3) << c.modulation;
        else
            EXPECT_LT (apart, 1e-3) << c.modulation;
    }
}

// Controllers from 123 up: every voice's decay becomes 0.99 (the piano also opens its muffling
// again); 122 does nothing of the kind.
TEST (PianoCores, AllNotesControllers)
{
    for (const int number : { 122, 123, 127 })
    {
        mdaEPiano electric;
        mdaPiano piano;
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 60, 100);
        AddNoteOn (midi, 1, 67, 100);
        AddController (midi, 1, 1, 20); // the piano's muffling
        RenderCore (electric, midi, 64);
        RenderCore (piano, midi, 64);
        juce::MidiBuffer all;
        AddController (all, 1, number, 0);
        RenderCore (electric, all, 1);
        RenderCore (piano, all, 1);
        for (int v = 0; v < 2; ++v)
        {
            EXPECT_EQ (electric.VoiceAt (v).decay == 0.99f, number >= 123) << number;
            EXPECT_EQ (piano.VoiceAt (v).decay == 0.99f, number >= 123) << number;
        }
        EXPECT_EQ (piano.Muff() == 160.0f, number >= 123) << number;
    }
}
} // namespace piano_core_tests
