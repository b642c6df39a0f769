// The FM core on hand-made MIDI: silence, pitch, the pitch wheel, stealing, velocity and
// gain, the sustain pedal and the all-notes controllers.

#include "modules/synth/DX10.h"
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dx10_core_tests
{
using namespace tonvexa::test;

// One core serves both halves. The LFO sine is still exactly 0 after 1024 silent samples, so the
// later nonzero value can only come from the block that carried the controller event.
TEST (DX10Core, SilentWithoutVoicesAndTheLfoStandsStill)
{
    DX10 core;
    core.SetParameter (15, 1.0f); // fastest LFO
    const juce::MidiBuffer none;
    const auto out = RenderCore (core, none, 1024);
    EXPECT_EQ (Peak (out.left), 0.0f);
    EXPECT_EQ (Peak (out.right), 0.0f);
    EXPECT_EQ (core.LfoSine(), 0.0f) << "a silent block does not advance the LFO";

    juce::MidiBuffer wheel;
    AddController (wheel, 1, 1, 64); // an event alone runs the block
    RenderCore (core, wheel, 128);
    EXPECT_NE (core.LfoSine(), 0.0f);
}

// Note 69 is 440 Hz. A core still stepping for 44.1 kHz while its output is read at 48 kHz would
// give about 479 Hz, far outside the tolerance.
TEST (DX10Core, SoundsItsNotesPitchAtEitherRate)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        DX10 core;
        core.SetSampleRate ((float) rate);
        core.SelectProgram (2); // Jazz E.Piano: a whole-number ratio, so every partial is harmonic
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 69, 100);
        const auto out = RenderCore (core, midi, 40000);
        EXPECT_NEAR (LowestPeakHz (out.left, rate, 4096), 440.0, 0.5) << rate;
        EXPECT_EQ (out.left, out.right);
    }
}

// The bend enters a voice's carrier step when the note starts, so a wheel move during a note
// changes BendFactor but leaves that voice alone.
TEST (DX10Core, PitchWheelActsOnTheNextNoteOnly)
{
    DX10 core;
    juce::MidiBuffer first;
    AddNoteOn (first, 1, 60, 100);
    RenderCore (core, first, 128);
    const float before = core.VoiceAt (0).carStep;

    juce::MidiBuffer wheel;
    // The wheel is added ahead of the note so that the note already starts bent. 16383 is the top
    // of the 14-bit range, 8191 above the centre at 8192.
    AddPitchWheel (wheel, 1, 16383);
    AddNoteOn (wheel, 1, 64, 100);
    RenderCore (core, wheel, 128);
    EXPECT_FLOAT_EQ (core.VoiceAt (0).carStep, before) << "the sounding note keeps its pitch";
    EXPECT_FLOAT_EQ (core.BendFactor(), 1.0f + 8191.0f * 1.4951e-5f);

    // A second core plays the same note without a bend and supplies the reference step. There the
    // note is in voice 0; in the first core voice 0 is still busy, so it went to voice 1.
    DX10 plain;
    juce::MidiBuffer straight;
    AddNoteOn (straight, 1, 64, 100);
    RenderCore (plain, straight, 128);
    EXPECT_FLOAT_EQ (core.VoiceAt (1).carStep, plain.VoiceAt (0).carStep * core.BendFactor());

    juce::MidiBuffer down;
    AddPitchWheel (down, 1, 0);
    RenderCore (core, down, 128);
    // Up and down have their own slopes because equal intervals are not equal ratios: the ends
    // give about 1.1225 and 0.8909, two semitones either way.
    EXPECT_FLOAT_EQ (core.BendFactor(), 1.0f - 8192.0f * 1.3318e-5f);
}

// Both parts fill all eight voices in order, so voice v holds note 50 + v until a ninth note has
// to take one.
TEST (DX10Core, NinthNoteTakesTheQuietestVoiceAndTiesTheLowest)
{
    DX10 core;
    juce::MidiBuffer eight;
    for (int v = 0; v < 8; ++v)
        AddNoteOn (eight, 1, 50 + v, v == 5 ? 20 : 100);
    // The eight notes sound for 256 samples first, so that the soft one, note 55 in voice 5, is
    // measurably the quietest when the ninth arrives.
    RenderCore (core, eight, 256);
    juce::MidiBuffer ninth;
    AddNoteOn (ninth, 1, 80, 100);
    RenderCore (core, ninth, 128);
    EXPECT_EQ (core.VoiceAt (5).note, 80) << "the quietest voice is taken";

    DX10 tied;
    juce::MidiBuffer same;
    for (int v = 0; v < 8; ++v)
        AddNoteOn (same, 1, 50 + v, 100);
    // The ninth note goes into the same buffer as the others, so their levels are still equal when
    // it picks a voice.
    AddNoteOn (same, 1, 80, 100);
    RenderCore (tied, same, 128);
    EXPECT_EQ (tied.VoiceAt (0).note, 80) << "among equal levels the first voice is taken";
    EXPECT_EQ (tied.VoiceAt (1).note, 51);
}

// A stolen voice keeps its current gain and moves from there towards the new velocity, which
// avoids a click. To see this, the test has to steal a known voice whose gain has settled.
TEST (DX10Core, VoiceGainGlidesToANewVelocity)
{
    DX10 core;
    core.SetParameter (1, 0.99f); // the held notes keep their level
    juce::MidiBuffer eight;
    for (int v = 0; v < 8; ++v)
        AddNoteOn (eight, 1, 60 + v, 127);
    // Velocity 127 aims at a gain of 1. At 3 % per sample, 1024 samples leave practically nothing
    // of the starting gap.
    RenderCore (core, eight, 1024);
    juce::MidiBuffer off;
    AddNoteOff (off, 1, 60); // voice 0 fades and becomes the quietest
    RenderCore (core, off, 128);
    const float gainBefore = core.VoiceAt (0).gain;
    ASSERT_NEAR (gainBefore, 1.0f, 1e-3f);

    juce::MidiBuffer soft;
    AddNoteOn (soft, 1, 70, 10);
    // A single sample shows exactly one step: 0.97 * 1 + 0.03 * 10 / 127 = 0.9724. A longer block
    // would hide a jump.
    RenderCore (core, soft, 1);
    ASSERT_EQ (core.VoiceAt (0).note, 70);
    EXPECT_NEAR (core.VoiceAt (0).gain, 0.97 * gainBefore + 0.03 * (double) (10.0f / 127.0f), 1e-6)
        << "3 % of the way per sample, no jump";
}

TEST (DX10Core, LongDecayHoldsUntilNoteOffAndThePedalLiftReleases)
{
    DX10 core;
    core.SetParameter (1, 0.99f); // decay above 0.98: no decay at all
    juce::MidiBuffer on;
    AddNoteOn (on, 1, 60, 100);
    RenderCore (core, on, 512);
    const float level = core.VoiceAt (0).carLevel;
    RenderCore (core, juce::MidiBuffer(), 44100);
    EXPECT_EQ (core.VoiceAt (0).carLevel, level) << "held at full level";

    juce::MidiBuffer pedalAndOff;
    AddController (pedalAndOff, 1, 64, 127);
    // The pedal goes down before the note-off. The voice then gives up its note number for
    // kSustained, the mark by which it is known as held by the pedal alone.
    AddNoteOff (pedalAndOff, 1, 60);
    RenderCore (core, pedalAndOff, 44100);
    EXPECT_EQ (core.VoiceAt (0).note, DX10::kSustained);
    EXPECT_EQ (core.VoiceAt (0).carLevel, level) << "the pedal holds the note";

    juce::MidiBuffer lift;
    AddController (lift, 1, 64, 0);
    const auto tail = RenderCore (core, lift, 44100 * 2);
    EXPECT_EQ (core.SustainFlag(), 0);
    EXPECT_EQ (core.ActiveVoices(), 0) << "lifting the pedal releases what it held";
    EXPECT_LT (Rms (std::vector<float> (tail.left.end() - 4410, tail.left.end())), 1e-6);
}

// The notes are on channels 1 and 2 and the controller on channel 5, so it has to act whatever the
// channel. The pedal is down as well, and must not keep the voices alive.
TEST (DX10Core, AllNotesOffControllerShortensEveryVoice)
{
    DX10 core;
    core.SetParameter (1, 0.99f);
    juce::MidiBuffer on;
    AddNoteOn (on, 1, 60, 100);
    AddNoteOn (on, 2, 64, 100);
    AddController (on, 1, 64, 127);
    RenderCore (core, on, 256);
    juce::MidiBuffer panic;
    AddController (panic, 5, 123, 0);
    RenderCore (core, panic, 128);
    EXPECT_EQ (core.SustainFlag(), 0);
    EXPECT_FLOAT_EQ (core.VoiceAt (0).carDecay, 0.99f);
    // The voices fade rather than stop at once, so they get 4096 more samples before the count has
    // to reach zero.
    RenderCore (core, juce::MidiBuffer(), 4096);
    EXPECT_EQ (core.ActiveVoices(), 0);
}

TEST (DX10Core, ProgramChangesAndVolume)
{
    DX10 core;
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::programChange (1, 21), 0);
    AddController (midi, 1, 7, 100);
    RenderCore (core, midi, 64);
    EXPECT_EQ (core.GetProgram(), 21);
    // The expected volume squares the controller value: 100 gives 0.0035.
    EXPECT_FLOAT_EQ (core.Volume(), 100.0f * 100.0f * 3.5e-7f);

    // 21 is the last valid program, counted from 0, so 22 is the first number out of range and
    // must leave the selection as it was.
    juce::MidiBuffer beyond;
    beyond.addEvent (juce::MidiMessage::programChange (1, 22), 0);
    RenderCore (core, beyond, 64);
    EXPECT_EQ (core.GetProgram(), 21) << "program numbers above 21 are ignored";
}
} // namespace dx10_core_tests
