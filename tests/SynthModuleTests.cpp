// The two core-driven synth modules made through the module factory: what they sound from a
// note frame, what MIDI reaches their cores, and what they hand on.

#include "framework/MusicHelpers.h"
#include "modules/synth/DX10.h"
#include "modules/synth/DX10SynthModule.h"
#include "modules/synth/JX10.h"
#include "modules/synth/JX10SynthModule.h"
#include "tests/CaseLabel.h"
#include "tests/SynthModuleFixture.h"
#include "tests/SynthTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace synth_module_tests
{
using namespace tonvexa::test;

// Ties a name handed to the factory to the processor name that must come back. Two identifiers
// share each processorName, and jx10 selects which module's sizes and counts are expected.
struct NameCase
{
    const char* label;
    const char* identifier;
    const char* processorName;
    bool jx10;
};

class SynthModuleNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P (SynthModuleNames, FactoryBuildsTheModuleUnderBothNames)
{
    const auto& c = GetParam();
    SynthModuleFixture f;
    f.Make (c.identifier);
    // Stops the test here on failure, because the module is dereferenced below; the fixture's
    // error text then explains the failed Make.
    ASSERT_NE (f.module, nullptr) << f.error;
    EXPECT_EQ (f.processor->GetName(), c.processorName);
    const auto* builtIn = dynamic_cast<BuiltInModuleProcessor*> (f.processor.get());
    ASSERT_NE (builtIn, nullptr);
    // Compares the characters; EXPECT_EQ on C strings would compare their addresses.
    EXPECT_STREQ (builtIn->GetProcessorClass(), c.jx10 ? "JX10Processor" : "DX10Processor");
    EXPECT_EQ (f.module->pluginKind, 1);
    EXPECT_TRUE (f.module->ProducesAudio());
    EXPECT_EQ (f.module->ParameterCount(), c.jx10 ? 24 : 16);
    EXPECT_EQ (f.module->StateSize(), c.jx10 ? 124 : 92);
    PanelLayout layout;
    f.module->GetPanelLayout (layout);
    EXPECT_EQ (layout.width, c.jx10 ? 6.0f : 5.0f);
    EXPECT_EQ (layout.KindByte(), 255);
    EXPECT_EQ (layout.flags, 0u);
    // Works both ways: a DX10 case fails if the module turns out to be a JX10SynthModule.
    EXPECT_EQ (c.jx10, dynamic_cast<JX10SynthModule*> (f.module) != nullptr);
}

INSTANTIATE_TEST_SUITE_P (
    Names, SynthModuleNames,
    ::testing::Values (NameCase { "mda JX10", "mda JX10", "JX10 AM Synth", true },
                       NameCase { "JX10 AM Synth", "JX10 AM Synth", "JX10 AM Synth", true },
                       NameCase { "mda DX10", "mda DX10", "DX10 FM Synth", false },
                       NameCase { "DX10 FM Synth", "DX10 FM Synth", "DX10 FM Synth", false }),
    CaseLabel());

struct PitchCase
{
    const char* label;
    const char* identifier;
    int program; // whose partials are all harmonics of the note at octave 0
    int rate;
};

class SynthModulePitch : public ::testing::TestWithParam<PitchCase>
{
};

TEST_P (SynthModulePitch, OneVoiceAtA4SoundsAt440HzOnBothSides)
{
    const auto& c = GetParam();
    SynthModuleFixture f;
    f.Make (c.identifier);
    ASSERT_NE (f.module, nullptr) << f.error;
    f.Prepare (c.rate);
    // Selected and applied by one block before the voice starts, so the note begins with this
    // program and not with the one loaded before.
    f.module->programSelector.Set (c.program);
    f.Run(); // applies the program to the nodes and the core, with no voice yet
    EXPECT_EQ (f.module->CurrentProgram(), c.program);

    f.StartVoice (1001, 69, 69.0f);
    std::vector<float> left, right;
    // Integer division gives 516 blocks at 44100 and 562 at 48000, about 1.5 s in blocks of 128
    // samples. That must stay above the 32768 samples the pitch reading takes from the end.
    f.Render (c.rate * 3 / 2 / 128, left, right);

    EXPECT_EQ (left, right) << "mono core: left equals right sample for sample";
    // Reads only the last 32768 samples, past the attack. The lowest strong peak is used, not the
    // strongest, since an overtone may be louder than the fundamental. One bin is 1.35 Hz wide at
    // 44100, and the peak is interpolated between bins. MIDI note 69 is 440 Hz.
    EXPECT_NEAR (LowestPeakHz (left, c.rate, left.size() - 32768), 440.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P (
    Rates, SynthModulePitch,
    ::testing::Values (PitchCase { "JX10 Mono Glide 44k", "JX10 AM Synth", 6, 44100 },
                       PitchCase { "JX10 Hard Organ 48k", "mda JX10", 30, 48000 },
                       PitchCase { "DX10 Jazz E Piano 44k", "DX10 FM Synth", 2, 44100 },
                       PitchCase { "DX10 Harmonics 48k", "mda DX10", 20, 48000 }),
    CaseLabel());

TEST (SynthModule, SilentWithoutVoicesAndTheBlockReplaced)
{
    for (const char* name : { "JX10 AM Synth", "DX10 FM Synth" })
    {
        SynthModuleFixture f;
        f.Make (name);
        f.Prepare (44100);
        for (int b = 0; b < 4; ++b)
        {
            f.Run();
            // Asserted before the loop, which reads through the stereo pointer.
            ASSERT_EQ (f.block.format, (std::uint32_t) DedoridAudioBlock::Stereo) << name;
            for (int n = 0; n < 256; ++n)
                ASSERT_EQ (f.block.stereo->left[n], 0.0f) << name << " " << n;
        }
    }
}

struct BendCase
{
    const char* label;
    const char* identifier;
    // Offset of the sounding pitch from the note number. It has to stay within the module's wheel
    // range, 8 semitones for JX10 and 2 for DX10, or the wheel cannot carry it.
    float semitones;
};

class SynthModuleBend : public ::testing::TestWithParam<BendCase>
{
};

// A bent voice reaches the core as the pitch wheel the conversion makes with the module's
// range and channel layout: JX10 per note (MPE) over 8 semitones, DX10 multi-channel over 2.
TEST_P (SynthModuleBend, BentVoiceReachesTheCoreAsThePitchWheel)
{
    const auto& c = GetParam();
    SynthModuleFixture f;
    f.Make (c.identifier);
    f.Prepare (44100);
    // The note stays 64 and only the pitch is offset. String 2 is what makes the JX10 channel
    // below 7 - 2 = 5.
    f.StartVoice (2001, 64, 64.0f + c.semitones, 100.0f, 2);
    f.Run();

    if (auto* jx = dynamic_cast<JX10SynthModule*> (f.module))
    {
        // The expectation goes through the same conversion to a wheel value and back, so the
        // wheel's rounding is part of it.
        const int value = SemitonesToPitchBend (c.semitones, 8);
        const int channel = jx->Core().VoiceAt (0).channel;
        EXPECT_EQ (channel, 5) << "MPE: the note's own channel, 7 - string";
        EXPECT_EQ (jx->Core().VoiceAt (0).note, 64);
        // The stored bend is the inverse of the frequency ratio: half a semitone up gives about 1
        // / 1.0293 = 0.9715, so bending up makes it smaller than 1.
        EXPECT_NEAR (jx->Core().ChannelBend (channel), 1.0 / std::pow (1.05946309436, PitchBendToSemitones (value, 8)), 1e-6);
        EXPECT_FLOAT_EQ (jx->Core().ChannelBend (channel == 1 ? 2 : 1), 1.0f) << "other channels stay unbent";

        // A later bend of the same voice moves the same channel.
        f.Age (64.0f - c.semitones);
        f.Run();
        const int back = SemitonesToPitchBend (-c.semitones, 8);
        EXPECT_NEAR (jx->Core().ChannelBend (channel), 1.0 / std::pow (1.05946309436, PitchBendToSemitones (back, 8)), 1e-6);
    }
    else
    {
        auto* dx = dynamic_cast<DX10SynthModule*> (f.module);
        ASSERT_NE (dx, nullptr);
        const int value = SemitonesToPitchBend (c.semitones, 2);
        // Two slopes, because equal steps up and down are not equal ratios. Wheel 16383 gives 1 +
        // 8191 * 1.4951e-5 = 1.1225 and wheel 0 gives 1 - 8192 * 1.3318e-5 = 0.8909, two semitones
        // either way; the centre 8192 gives exactly 1.
        const float expected = 1.0f + (float) (value - 8192) * (value > 8192 ? 1.4951e-5f : 1.3318e-5f);
        EXPECT_FLOAT_EQ (dx->Core().BendFactor(), expected);
        // The wheel came before the note-on, so the note was started with it.
        DX10 plain;
        juce::MidiBuffer midi;
        AddNoteOn (midi, 1, 64, 100);
        // A single sample is enough to start the unbent reference note, which has the same note
        // number and velocity as the voice above.
        RenderCore (plain, midi, 1);
        EXPECT_FLOAT_EQ (dx->Core().VoiceAt (0).carStep, plain.VoiceAt (0).carStep * expected);
    }
}

INSTANTIATE_TEST_SUITE_P (Bends, SynthModuleBend,
                          ::testing::Values (BendCase { "JX10 up", "JX10 AM Synth", 0.5f },
                                             BendCase { "JX10 down", "mda JX10", -1.75f },
                                             BendCase { "DX10 up", "DX10 FM Synth", 0.5f },
                                             BendCase { "DX10 down", "mda DX10", -1.25f }),
                          CaseLabel());

TEST (SynthModule, FramePassesWithFlagsBitZeroAndItsVoicesUnchanged)
{
    for (const char* name : { "JX10 AM Synth", "DX10 FM Synth" })
    {
        SynthModuleFixture f;
        f.Make (name);
        f.Prepare (48000);
        // An unrelated bit, set beforehand to show that the module adds bit 0 and keeps the rest:
        // 0x80 becomes 0x81.
        f.frame.reserved = 0x80;
        f.StartVoice (11, 52, 52.3f, 80.0f, 1);
        f.StartVoice (12, 59, 59.0f, 40.0f, 3);
        for (int b = 0; b < 5; ++b)
        {
            // Covers the whole voice array, so a write into an unused slot is caught too. Copied
            // afresh for each block because Age runs in between.
            std::vector<std::uint8_t> before (sizeof (DedoridFrame::Voice) * DedoridFrame::kMaxVoices);
            std::memcpy (before.data(), f.frame.voices, before.size());
            const int count = f.frame.voiceCount;
            DedoridFrame* out = f.Run();
            // The very same frame object must be handed on, not a copy of it.
            ASSERT_EQ (out, &f.frame) << name;
            EXPECT_EQ (out->reserved, 0x81u) << name;
            EXPECT_EQ (out->voiceCount, count);
            EXPECT_EQ (std::memcmp (before.data(), out->voices, before.size()), 0) << name << " block " << b;
            f.Age();
        }
        f.frame.voiceCount = 0;
        // Clears the bit left by the earlier blocks, so the 1 expected next has to be set by this
        // run, with no voice in the frame.
        f.frame.reserved = 0;
        EXPECT_EQ (f.Run()->reserved, 1u) << "set in every block it sounds";
    }
}

TEST (SynthModule, EndedVoicesEndTheirNotes)
{
    for (const char* name : { "JX10 AM Synth", "DX10 FM Synth" })
    {
        SynthModuleFixture f;
        f.Make (name);
        f.Prepare (44100);
        f.StartVoice (31, 60, 60.0f);
        std::vector<float> left, right;
        f.Render (20, left, right);
        // Proves the note sounded at all; otherwise a silent module would pass the release check
        // below.
        EXPECT_GT (Peak (left), 1e-3f) << name;
        // The voice simply vanishes from the frame. No note-off is sent here, so the module has to
        // end the note itself.
        f.frame.voiceCount = 0;
        left.clear();
        right.clear();
        f.Render (44100 * 4 / 128, left, right);
        // Only the last 4096 samples, about 93 ms, of roughly 4 s are measured, which leaves the
        // release time to fade out.
        EXPECT_LT (Rms (std::vector<float> (left.end() - 4096, left.end())), 1e-5) << name << " released";
    }
}
} // namespace synth_module_tests
