/*
 * Feeds hand-built frames to a DynamicsModule and checks the voices in the frame it returns. The
 * module keeps held voices from one Process call to the next, so several tests send a first frame,
 * advance it with StepFrame and then change one thing. Controls are set by index: 2 is brightness,
 * 3 compression, 4 hold and 5 tone. Separate checks call the static functions NoteWeight and Shape
 * directly, without a frame.
 */
#include "modules/audio/effects/DynamicsModule.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace dynamics_module_tests
{
using Fixture = tonvexa::test::ModuleSlotFixture<DynamicsModule>;
using tonvexa::test::AddTestVoice;
using tonvexa::test::StepFrame;

// An empty frame with the length of 128 samples at 44.1 kHz, about 2.9 ms. The hold test derives
// its decay from this length, so it must be set before the first Process call.
DedoridFrame MakeFrame()
{
    DedoridFrame f;
    f.Clear();
    f.blockMs = 128.0f / 44100.0f * 1000.0f;
    return f;
}

TEST (DynamicsModule, DefaultsDoubleStrikeCopyPressureKeepHarmonics)
{
    Fixture f;
    auto& m = f.Make();
    auto in = MakeFrame();
    AddTestVoice (in, 2001, 60, 40.0f, 2).SetPressure (30.0f);
    const DedoridFrame* out = m.Process (&in);
    ASSERT_EQ (out->voiceCount, 1);
    const auto& v = out->voices[0];
    EXPECT_EQ (v.age, 1);
    EXPECT_EQ (v.nid, 2001);
    EXPECT_EQ (v.string, 2);
    // With default controls a strike of 40 comes out as 80, while the pressure of 30 passes
    // unchanged.
    EXPECT_FLOAT_EQ (v.strike, 80.0f);
    EXPECT_FLOAT_EQ (v.pressure.Current(), 30.0f);
    EXPECT_FLOAT_EQ (v.harmonics[3].amplitude, 4.0f);
    EXPECT_FLOAT_EQ (out->expressionCompression, 0.0f);

    // A pressure below 1 is raised to 1; a following step keeps the note.
    in.voices[0].PushValues (60.0f, 60.0f, 0.25f, 0.5f);
    out = m.Process (&in);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].age, 2);
    EXPECT_FLOAT_EQ (out->voices[0].pressure.Current(), 1.0f);

    // The input note ends: the held voice goes.
    in.voiceCount = 0;
    EXPECT_EQ (m.Process (&in)->voiceCount, 0);
}

struct NoVoiceCase
{
    const char* label;
    int note;
    float strike;
    int string;
};

TEST (DynamicsModule, OnsetsOutsideTheLimitsMakeNoVoice)
{
    // Each case breaks one limit and keeps the other values valid. The strike is tested after
    // doubling: 5001 becomes 10002, just over 10000.
    const NoVoiceCase cases[] = {
        { "strike doubled over 10000", 60, 5001.0f, 0 },
        { "note below 2", 1, 50.0f, 0 },
        { "note above 127", 128, 50.0f, 0 },
        { "string 6", 60, 50.0f, 6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Fixture f;
        auto& m = f.Make();
        auto in = MakeFrame();
        auto& v = in.voices[in.voiceCount++];
        v.Start (3000, c.note, (float) c.note, c.strike, 0.5f, 0, c.string);
        EXPECT_EQ (m.Process (&in)->voiceCount, 0);
    }
}

TEST (DynamicsModule, ToneExtremesSilenceLowOrHighNotes)
{
    struct Case { const char* label; float tone; int note; bool kept; };
    // Notes 40 and 76 lie 18 semitones either side of 58, where the weight is one half at tone 1.
    // Full tone therefore drops the low note and zero tone the high one.
    const Case cases[] = {
        { "tone 1 note 40", 1.0f, 40, false }, { "tone 1 note 76", 1.0f, 76, true },
        { "tone 0 note 76", 0.0f, 76, false }, { "tone 0 note 40", 0.0f, 40, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Fixture f;
        auto& m = f.Make();
        f.Set (5, c.tone);
        auto in = MakeFrame();
        AddTestVoice (in, 4000, c.note, 50.0f, 0);
        EXPECT_EQ (m.Process (&in)->voiceCount, c.kept ? 1 : 0);
    }
    EXPECT_FLOAT_EQ (DynamicsModule::NoteWeight (1.0f, 58), 0.5f);
    // Tone 0.5 is neutral: even note 20 keeps its full weight.
    EXPECT_FLOAT_EQ (DynamicsModule::NoteWeight (0.5f, 20), 1.0f);
}

TEST (DynamicsModule, CompressionTakesTheRootOfTheScaledValue)
{
    // c = 1: 100 · sqrt(x / 100).
    EXPECT_NEAR (DynamicsModule::Shape (25.0f, 1.0f, 1.0f, 0.5f, 60), 50.0f, 1e-4f);
    // With compression 0 only the factor 2 acts, so 25 becomes 50. The line above reaches 50
    // through the root instead: 100 * sqrt(0.25).
    EXPECT_NEAR (DynamicsModule::Shape (25.0f, 2.0f, 0.0f, 0.5f, 60), 50.0f, 1e-4f);
}

TEST (DynamicsModule, NinthNoteReplacesTheQuietestHeldNote)
{
    Fixture f;
    auto& m = f.Make();
    auto in = MakeFrame();
    // Eight notes fill the module's voices. Index 3, id 5003, is the quietest with pressure 5
    // against 50, so it is the one to give way.
    for (int i = 0; i < 8; ++i)
        AddTestVoice (in, 5000 + i, 40 + 2 * i, 50.0f, -1).SetPressure (i == 3 ? 5.0f : 50.0f);
    ASSERT_EQ (m.Process (&in)->voiceCount, 8);
    StepFrame (in);
    in.voices[3].SetPressure (5.0f);
    m.Process (&in);
    AddTestVoice (in, 6000, 90, 50.0f, -1);
    const DedoridFrame* out = m.Process (&in);
    ASSERT_EQ (out->voiceCount, 8);
    EXPECT_EQ (const_cast<DedoridFrame*> (out)->FindVoice (5003), nullptr);
    EXPECT_NE (const_cast<DedoridFrame*> (out)->FindVoice (6000), nullptr);

    // A quietest note with id 0 or less is kept and the new note dropped.
    Fixture g;
    auto& n = g.Make();
    auto in2 = MakeFrame();
    for (int i = 0; i < 8; ++i)
        AddTestVoice (in2, i == 0 ? 0 : 7000 + i, 40 + 2 * i, 50.0f, -1).SetPressure (i == 0 ? 2.0f : 50.0f);
    n.Process (&in2);
    StepFrame (in2);
    AddTestVoice (in2, 7100, 95, 50.0f, -1);
    out = n.Process (&in2);
    EXPECT_EQ (out->voiceCount, 8);
    EXPECT_EQ (const_cast<DedoridFrame*> (out)->FindVoice (7100), nullptr);
}

TEST (DynamicsModule, RestruckPitchReplacesItsHeldVoice)
{
    Fixture f;
    auto& m = f.Make();
    auto in = MakeFrame();
    AddTestVoice (in, 100, 50, 40.0f);
    m.Process (&in);
    StepFrame (in);
    // The input now holds two voices at pitch 50, ids 100 and 101. The output must keep just the
    // newer one.
    AddTestVoice (in, 101, 50, 60.0f);
    const DedoridFrame* out = m.Process (&in);
    ASSERT_EQ (out->voiceCount, 1);
    EXPECT_EQ (out->voices[0].nid, 101);
}

TEST (DynamicsModule, HoldLetsPressureFallSlowly)
{
    Fixture f;
    auto& m = f.Make();
    f.Set (4, 1.0f);
    auto in = MakeFrame();
    AddTestVoice (in, 300, 60, 500.0f).SetPressure (500.0f);
    m.Process (&in);
    // The factor per block that makes the pressure fall to a tenth in 10 seconds: 10000 / 2.9 is
    // about 3445 blocks, and the 3445th root of 0.1 is about 0.99933.
    const float k = std::exp (-2.3025850929940455f / (10000.0f / in.blockMs));
    EXPECT_NEAR (k, 0.99933f, 1e-5f);
    // Younger than 20 ms the hold does not apply: the pressure follows the input.
    StepFrame (in);
    in.voices[0].SetPressure (10.0f);
    EXPECT_FLOAT_EQ (m.Process (&in)->voices[0].pressure.Current(), 10.0f);
    // Eight more blocks of 2.9 ms take the voice past 20 ms, with its pressure back at 500 before
    // the fall is measured.
    for (int step = 0; step < 8; ++step)
    {
        StepFrame (in);
        in.voices[0].SetPressure (500.0f);
        m.Process (&in);
    }
    // Older: the pressure falls by at most k per block although the input drops to 10.
    float previous = 500.0f;
    for (int step = 0; step < 20; ++step)
    {
        StepFrame (in);
        in.voices[0].SetPressure (10.0f);
        const float p = m.Process (&in)->voices[0].pressure.Current();
        // The factor 0.9999 leaves room for float rounding.
        EXPECT_GE (p, previous * k * 0.9999f) << step;
        EXPECT_LE (p, 500.0f);
        previous = p;
    }
    // Twenty blocks of decay leave about 500 * 0.99933^20 = 493, so the drop to 10 has barely
    // shown.
    EXPECT_GT (previous, 490.0f);

    // Without hold the pressure follows the input.
    f.Set (4, 0.0f);
    StepFrame (in);
    in.voices[0].SetPressure (10.0f);
    EXPECT_FLOAT_EQ (m.Process (&in)->voices[0].pressure.Current(), 10.0f);
}

TEST (DynamicsModule, BrightnessTiltsHarmonics)
{
    // Each harmonic is scaled by its frequency raised to the exponent, so full brightness favours
    // the high ones and zero brightness the low ones.
    struct Case { float brightness; float exponent; };
    for (const Case c : { Case { 1.0f, 0.5f }, Case { 0.0f, -0.5f } })
    {
        Fixture f;
        auto& m = f.Make();
        f.Set (2, c.brightness);
        auto in = MakeFrame();
        AddTestVoice (in, 400, 57, 40.0f);
        const auto* out = m.Process (&in);
        // Note 57 is 220 Hz. The fourth harmonic has amplitude 4 going in, so at full brightness
        // it becomes 4 * sqrt(880), about 118.7.
        const float f0 = (float) MidiToHz (57.0);
        for (int k = 1; k <= 11; ++k)
            EXPECT_NEAR (out->voices[0].harmonics[k - 1].amplitude, (float) k * std::pow ((float) k * f0, c.exponent),
                         1e-3f * (float) k * std::pow ((float) k * f0, c.exponent));
    }
}

TEST (DynamicsModule, SettingsRoundTripAndClamp)
{
    struct Case { const char* label; const char* text; float compression, hold, tone; };
    const Case cases[] = {
        { "plain", "{\ncompression : 0.25\nhold : 0.5\ntone : 0.75\n}", 0.25f, 0.5f, 0.75f },
        { "clamped", "{\ncompression : 1.5\nhold : -3\ntone : x\n}", 1.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        Fixture f;
        f.Make (c.text);
        EXPECT_FLOAT_EQ (f.StoredValue (3), c.compression);
        EXPECT_FLOAT_EQ (f.StoredValue (4), c.hold);
        EXPECT_FLOAT_EQ (f.StoredValue (5), c.tone);
    }
    Fixture f;
    f.Make ("{ compression : 1.5 }");
    // Keys absent from the text keep their defaults, hold 0 and tone 0.5, and are still written.
    // The clamped value is saved, not the 1.5 that was read.
    EXPECT_EQ (f.Saved(), "compression : 1.00\nhold : 0.00\ntone : 0.50\n");
}

TEST (DynamicsModule, ProcessAllocatesNothing)
{
    Fixture f;
    auto& m = f.Make();
    f.Set (4, 0.5f);
    auto in = MakeFrame();
    for (int i = 0; i < 8; ++i)
        AddTestVoice (in, 900 + i, 40 + 3 * i, 60.0f, i % 6);
    // The first block, in which the eight voices start, runs before the counter exists. The test
    // therefore covers steady playing.
    m.Process (&in);
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        StepFrame (in);
        m.Process (&in);
    }
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace dynamics_module_tests
