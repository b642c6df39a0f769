// The two-oscillator core on hand-made MIDI: pitch and the partial series, per-channel pitch
// wheels, monophonic legato, velocity rules, stealing and silence.

#include "modules/synth/JX10.h"
#include "tests/CaseLabel.h"
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace jx10_core_tests
{
using namespace tonvexa::test;

// A plain sawtooth on oscillator 1: oscillator 2 silent, no vibrato, open filter, no noise,
// full sustain.
void PlainSaw (JX10& core)
{
    core.SelectProgram (6); // Mono Glide: oscillator 2 at level 0
    const float settings[][2] = { { 3, 0.0f },  { 4, 0.0f }, { 6, 0.9f },  { 7, 0.0f },  { 8, 0.5f },
                                  { 20, 0.5f }, { 21, 0.0f }, { 15, 0.0f }, { 17, 1.0f } };
    for (const auto& s : settings)
        core.SetParameter ((int) s[0], s[1]);
}

TEST (JX10Core, SawtoothAtTheNotesPitchWithItsPartialSeries)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        JX10 core;
        core.SetSampleRate ((float) rate);
        PlainSaw (core);
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 69, 100);
        // From 0.5 s on the filter's cutoff has settled wide open.
        const auto out = RenderCore (core, midi, 60000);
        EXPECT_NEAR (LowestPeakHz (out.left, rate, 24000), 440.0, 0.5) << rate;
        EXPECT_EQ (out.left, out.right);

        // A sawtooth: partial k near 1/k of the fundamental.
        const auto spectrum = Spectrum (out.left, 24000, 32768);
        const double binHz = rate / 32768.0;
        auto level = [&] (double hz) {
            float best = 0.0f;
            for (long k = -3; k <= 3; ++k)
                best = std::max (best, spectrum[(size_t) (std::lround (hz / binHz) + k)]);
            return best;
        };
        const float first = level (440.0);
        for (int k = 2; k <= 5; ++k)
            EXPECT_NEAR (level (440.0 * k) / first, 1.0 / k, 0.25 / k) << "partial " << k << " at " << rate;
    }
}

TEST (JX10Core, PitchWheelOfOneChannelBendsOnlyItsVoices)
{
    JX10 core;
    PlainSaw (core);
    juce::MidiBuffer midi;
    AddNoteOn (midi, 1, 69, 100);
    AddNoteOn (midi, 3, 57, 100);
    AddPitchWheel (midi, 3, 8192 + 2048); // + 2 semitones of the 8-semitone range
    const auto out = RenderCore (core, midi, 44100);

    EXPECT_FLOAT_EQ (core.ChannelBend (1), 1.0f);
    EXPECT_NEAR (core.ChannelBend (3), std::pow (2.0, -2.0 / 12.0), 1e-6);
    // Two sawtooths: 440 Hz unbent, and 220 Hz raised two semitones.
    EXPECT_NEAR (LowestPeakHz (out.left, 44100.0, 8192, 32768, 200.0, 300.0), 220.0 * std::pow (2.0, 2.0 / 12.0), 0.5);
    EXPECT_NEAR (LowestPeakHz (out.left, 44100.0, 8192, 32768, 400.0, 480.0), 440.0, 0.5);
}

TEST (JX10Core, MonoLegatoRetunesWithoutRestartAndReturns)
{
    JX10 core;
    PlainSaw (core);
    core.SetParameter (3, 0.77f); // M-LEGATO
    ASSERT_EQ (core.Mode(), 6);
    core.SetParameter (16, 0.4f); // some decay, so a restart would show
    core.SetParameter (17, 0.5f);
    juce::MidiBuffer first;
    AddNoteOn (first, 1, 60, 100);
    RenderCore (core, first, 8192);
    const auto held = core.VoiceAt (0);
    ASSERT_EQ (held.note, 60);
    ASSERT_LT (held.envTarget, 2.0f) << "past the attack";

    juce::MidiBuffer second;
    AddNoteOn (second, 1, 67, 100);
    RenderCore (core, second, 64);
    const auto& v = core.VoiceAt (0);
    EXPECT_EQ (v.note, 67);
    EXPECT_EQ (core.VoiceAt (1).note, 60) << "the first note waits in the queue";
    EXPECT_EQ (v.envTarget, held.envTarget) << "no new attack";
    EXPECT_LT (v.target, held.target) << "retuned up";
    EXPECT_FLOAT_EQ (v.period, v.target) << "the instant glide has arrived";

    juce::MidiBuffer release;
    AddNoteOff (release, 1, 67);
    RenderCore (core, release, 1);
    EXPECT_EQ (core.VoiceAt (0).note, 60);
    EXPECT_EQ (core.VoiceAt (1).note, 0);
    EXPECT_FLOAT_EQ (core.VoiceAt (0).target, held.target) << "back to the first note";
    EXPECT_EQ (core.VoiceAt (0).envTarget, held.envTarget);

    juce::MidiBuffer last;
    AddNoteOff (last, 1, 60);
    RenderCore (core, last, 1);
    EXPECT_EQ (core.VoiceAt (0).note, 0);
    EXPECT_EQ (core.VoiceAt (0).envTarget, 0.0f) << "released with nothing queued";
}

struct GlideCase
{
    const char* label;
    float glide;     // parameter 3
    bool heldFirst;  // the first note still held when the second starts
    bool glides;     // the second note starts at the first note's pitch
};

class JX10Glide : public ::testing::TestWithParam<GlideCase>
{
};

TEST_P (JX10Glide, SecondNoteGlidesOnlyWhereTheModeSays)
{
    const auto& c = GetParam();
    JX10 core;
    PlainSaw (core);
    core.SetParameter (3, c.glide);
    core.SetParameter (4, 0.6f); // a slow glide
    juce::MidiBuffer first;
    AddNoteOn (first, 1, 57, 100);
    if (! c.heldFirst)
        AddNoteOff (first, 1, 57);
    RenderCore (core, first, 4096);
    juce::MidiBuffer second;
    AddNoteOn (second, 1, 69, 100);
    RenderCore (core, second, 1);

    // The voice now playing 69: voice 0 in monophonic play, else the one that took the note.
    const JX10::Voice* voice = nullptr;
    for (int v = 0; v < JX10::kVoices; ++v)
        if (core.VoiceAt (v).note == 69)
            voice = &core.VoiceAt (v);
    ASSERT_NE (voice, nullptr);
    if (c.glides)
        EXPECT_NEAR (voice->period / voice->target, std::pow (2.0, 12.0 / 12.0), 0.02) << "starts an octave below";
    else
        EXPECT_NEAR (voice->period / voice->target, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P (Modes, JX10Glide,
                          ::testing::Values (GlideCase { "poly", 0.0f, true, false },
                                             GlideCase { "p legato held", 0.3f, true, true },
                                             GlideCase { "p legato released", 0.3f, false, false },
                                             GlideCase { "p glide released", 0.39f, false, true },
                                             GlideCase { "mono", 0.51f, true, false },
                                             GlideCase { "m legato held", 0.8f, true, true },
                                             GlideCase { "m legato released", 0.8f, false, false },
                                             GlideCase { "m glide released", 0.9f, false, true }),
                          CaseLabel());

TEST (JX10Core, VelocityBelowTheVcfVelThresholdSetsOnlyTheOutputLevel)
{
    JX10 soft, loud;
    for (JX10* core : { &soft, &loud })
    {
        core->SelectProgram (0);
        core->SetParameter (10, 0.04f); // "vcf vel" off
        core->SetParameter (21, 0.0f);
    }
    juce::MidiBuffer a, b;
    AddNoteOn (a, 1, 60, 20);
    AddNoteOn (b, 1, 60, 120);
    const auto quiet = RenderCore (soft, a, 8192);
    const auto strong = RenderCore (loud, b, 8192);
    EXPECT_FLOAT_EQ (soft.VoiceAt (0).cutoffRoot, loud.VoiceAt (0).cutoffRoot);
    EXPECT_FLOAT_EQ (soft.VoiceAt (0).level1, loud.VoiceAt (0).level1);
    for (size_t n = 200; n < quiet.left.size(); n += 997)
        EXPECT_NEAR (strong.left[n], 6.0f * quiet.left[n], 1e-4f * std::abs (strong.left[n]) + 1e-9f);
    EXPECT_GT (Rms (strong.left, 200), 5.0 * Rms (quiet.left, 200));
}

TEST (JX10Core, NinthNoteStealsTheQuietestVoiceNotInItsAttack)
{
    JX10 core;
    core.SelectProgram (40); // Thumb Piano: fast attack, no sustain
    for (int k = 0; k < 8; ++k)
    {
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 50 + k, 100);
        RenderCore (core, midi, 1024);
        ASSERT_EQ (core.VoiceAt (k).note, 50 + k);
    }
    // Voice 0 holds the oldest, quietest note; the ninth takes it. The tenth, in the same
    // block, finds voice 0 quietest again but in its attack, so it takes voice 1.
    juce::MidiBuffer more;
    AddNoteOn (more, 1, 80, 100);
    AddNoteOn (more, 1, 81, 100);
    RenderCore (core, more, 1);
    EXPECT_EQ (core.VoiceAt (0).note, 80);
    EXPECT_EQ (core.VoiceAt (1).note, 81);
}

TEST (JX10Core, SilentBlocksKeepTheNoiseAndLfoStill)
{
    JX10 core;
    const auto seed = core.NoiseSeed();
    const auto phase = core.LfoPhase();
    const auto out = RenderCore (core, juce::MidiBuffer(), 2048);
    EXPECT_EQ (Peak (out.left), 0.0f);
    EXPECT_EQ (core.NoiseSeed(), seed);
    EXPECT_EQ (core.LfoPhase(), phase);

    juce::MidiBuffer note;
    AddNoteOn (note, 1, 60, 100);
    RenderCore (core, note, 128);
    EXPECT_NE (core.NoiseSeed(), seed);
}

TEST (JX10Core, ControllersAndAllNotesOff)
{
    JX10 core;
    juce::MidiBuffer midi;
    AddNoteOn (midi, 4, 60, 100);
    AddNoteOn (midi, 5, 64, 100);
    RenderCore (core, midi, 256);
    ASSERT_EQ (core.ActiveVoices(), 2);
    EXPECT_EQ (core.VoiceAt (0).channel, 4);
    EXPECT_EQ (core.VoiceAt (1).channel, 5);

    juce::MidiBuffer panic;
    AddController (panic, 9, 123, 0);
    const auto out = RenderCore (core, panic, 256);
    EXPECT_EQ (core.ActiveVoices(), 0);
    EXPECT_EQ (core.VoiceAt (0).note, 0);
    EXPECT_EQ (Peak (out.left), 0.0f);
}

// Many notes in one block are all applied, in buffer order, with no list to fill.
TEST (JX10Core, EveryNoteOfACrowdedBlockIsApplied)
{
    JX10 core;
    juce::MidiBuffer midi;
    for (int k = 0; k < 200; ++k)
    {
        AddNoteOn (midi, 1 + k % 16, 30 + k % 60, 100);
        AddNoteOff (midi, 1 + k % 16, 30 + k % 60);
    }
    AddNoteOn (midi, 2, 72, 100);
    RenderCore (core, midi, 128);
    int sounding = 0;
    for (int v = 0; v < JX10::kVoices; ++v)
        if (core.VoiceAt (v).note == 72)
            ++sounding;
    EXPECT_EQ (sounding, 1);
}

// A glide bend at its top starts each note three octaves above its pitch; with oscillator 2
// tuned two octaves up as well, its half-cycle would start near one sample. The note must
// still sound at its usual level, across the whole keyboard.
TEST (JX10Core, GlideBendStartStaysWithinBothOscillators)
{
    JX10 core;
    core.SelectProgram (0);
    const float settings[][2] = { { 0, 1.0f }, { 1, 1.0f }, { 4, 0.6f }, { 5, 1.0f }, { 6, 0.6f }, { 7, 0.25f } };
    for (const auto& s : settings)
        core.SetParameter ((int) s[0], s[1]);
    for (int note = 12; note < 120; note += 3)
    {
        juce::MidiBuffer on, off;
        AddNoteOn (on, 1, note, 127);
        AddNoteOff (off, 1, note);
        const auto sounding = RenderCore (core, on, 1024);
        const auto released = RenderCore (core, off, 256);
        for (const auto* part : { &sounding.left, &released.left })
        {
            ASSERT_TRUE (std::all_of (part->begin(), part->end(), [] (float x) { return std::isfinite (x); }))
                << "note " << note;
            EXPECT_LT (Peak (*part), 4.0f) << "note " << note << ": about 2 at full velocity, not a runaway";
        }
    }
}

// Oscillator 2 keeps the tuning its note started with; a legato note after the tuning knob
// moved down must still give it a half-cycle of 3 samples or more.
TEST (JX10Core, LegatoNoteAfterARetunedOscillatorStaysInRange)
{
    JX10 core;
    core.SelectProgram (0);
    const float settings[][2] = { { 0, 1.0f }, { 1, 1.0f }, { 3, 0.8f }, { 6, 0.6f }, { 7, 0.25f } };
    for (const auto& s : settings)
        core.SetParameter ((int) s[0], s[1]);
    juce::MidiBuffer first;
    AddNoteOn (first, 1, 60, 127);
    RenderCore (core, first, 1024);
    core.SetParameter (1, 0.5f); // oscillator 2 back to unison for the notes to come
    juce::MidiBuffer second;
    AddNoteOn (second, 1, 108, 127);
    const auto out = RenderCore (core, second, 4096);
    ASSERT_TRUE (std::all_of (out.left.begin(), out.left.end(), [] (float x) { return std::isfinite (x); }));
    EXPECT_LT (Peak (out.left), 4.0f) << "6.7 with oscillator 2's half-cycle under one sample";
}

} // namespace jx10_core_tests
