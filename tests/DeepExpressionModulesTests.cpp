/*
 * Drives the four deep expression modules through a slot fixture and checks what they leave
 * behind. ProcessAudioBlock writes gains, swell, unison depths and pitch shift into the block's
 * deep buffer, while Process returns a frame with the changed gains, pitches and notes. DeepBlock
 * supplies a mono block whose deep buffer already exists, so a test can preset a field and see
 * whether it is overwritten, kept or added to. Settings text goes in through Make and is read back
 * through Saved. The last tests cover blocks that yield no deep buffer and the absence of
 * allocations.
 */
#include "framework/DedoridAudioBlock.h"
#include "modules/audio/expression/DeepExpressionModules.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace deep_expression_tests
{
using tonvexa::test::AddTestVoice;
using tonvexa::test::ModuleSlotFixture;

// Lends its address as a chain context: the pointer is non-null and the same in every call, but it
// must not be dereferenced, since no ChainContext lives there.
int context = 0;
ChainContext* Context()
{
    return reinterpret_cast<ChainContext*> (&context);
}

// A mono 128-sample block turned into a deep block.
struct DeepBlock
{
    DedoridAudioBlock block { 128 };
    // Borrowed from the block. It is fetched with the same context the tests later pass to
    // ProcessAudioBlock, so the modules write into the buffer seen here.
    DeepBuffer* deep = nullptr;
    DeepBlock()
    {
        tonvexa::test::MakeMonoBlock (block);
        deep = block.GetDeepBuffer (Context());
    }
};

TEST (DeepHarmonicsModule, KnobGainsReachBufferAndFrame)
{
    struct Case { float knob; float gain; };
    // The points lie on gain = 10^(knob - 0.5), a range of -10 to +10 dB: knob 0 gives 10^-0.5 =
    // 0.3162, 0.5 gives 1 and 1 gives 3.1623.
    for (const Case c : { Case { 0.0f, 0.31622776f }, Case { 0.5f, 1.0f }, Case { 1.0f, 3.1622777f } })
    {
        ModuleSlotFixture<DeepHarmonicsModule> f;
        auto& m = f.Make();
        for (int k = 1; k <= 11; ++k)
            f.Set (k, c.knob);
        DeepBlock b;
        ASSERT_NE (b.deep, nullptr);
        // No knob position yields 7, as the gains end at 3.16, so a write to this entry would
        // show.
        b.deep->harmonicGain[0] = 7.0f;
        DedoridFrame in;
        in.Clear();
        m.ProcessAudioBlock (&b.block, &in, Context());
        EXPECT_FLOAT_EQ (b.deep->harmonicGain[0], 7.0f); // entry 0 is never written
        const DedoridFrame* out = m.Process (&in);
        for (int k = 1; k <= 11; ++k)
        {
            EXPECT_NEAR (b.deep->harmonicGain[k], c.gain, 1e-5f) << c.knob << " " << k;
            EXPECT_NEAR (out->reservedGains[k], c.gain, 1e-5f) << c.knob << " " << k;
        }
        EXPECT_FLOAT_EQ (out->reservedGains[0], 1.0f);
    }

    // Switched off: earlier gains pass.
    ModuleSlotFixture<DeepHarmonicsModule> f;
    auto& m = f.Make();
    f.Set (0, 0.0f);
    // Were the module still active, this knob would bring a gain of 3.16. The presets 0.25 and 0.5
    // coming through unchanged shows that the buffer path and the frame path both honour the
    // switch.
    f.Set (3, 1.0f);
    DeepBlock b;
    b.deep->harmonicGain[3] = 0.25f;
    DedoridFrame in;
    in.Clear();
    in.reservedGains[3] = 0.5f;
    m.ProcessAudioBlock (&b.block, &in, Context());
    EXPECT_FLOAT_EQ (b.deep->harmonicGain[3], 0.25f);
    EXPECT_FLOAT_EQ (m.Process (&in)->reservedGains[3], 0.5f);
}

TEST (DeepHarmonicsModule, LoudestVoiceReachesThePanelThroughObserve)
{
    ModuleSlotFixture<DeepHarmonicsModule> f;
    auto& m = f.Make();
    DedoridFrame in;
    in.Clear();
    AddTestVoice (in, 1, 50, 10.0f).SetPressure (20.0f);
    AddTestVoice (in, 2, 55, 10.0f).SetPressure (80.0f);
    // Ties with voice 2 at pressure 80. The first of equally loud voices has to win, so a forward
    // scan must replace its candidate only on a strictly higher pressure.
    AddTestVoice (in, 3, 57, 10.0f).SetPressure (80.0f);
    const DedoridFrame* out = m.Process (&in);
    EXPECT_EQ (m.GetShownVoice().nid, 0); // not yet observed
    m.ObserveFrame (out);
    EXPECT_EQ (m.GetShownVoice().nid, 2);
}

TEST (DeepSwellModule, SwellWhileOnAboveHalf)
{
    struct Case { float enable; float swell; float written; };
    // The switch has to be strictly above 0.5: at 0.5 the module counts as off and writes 0, at
    // 0.51 the swell value passes through.
    for (const Case c : { Case { 1.0f, 0.3f, 0.3f }, Case { 0.5f, 0.3f, 0.0f }, Case { 0.51f, 0.7f, 0.7f } })
    {
        ModuleSlotFixture<DeepSwellModule> f;
        auto& m = f.Make();
        EXPECT_NEAR (f.StoredValue (1), 0.1f, 1e-6f);
        f.Set (0, c.enable);
        f.Set (1, c.swell);
        DeepBlock b;
        // Differs from each expected result, so the off case shows that 0 is actively written and
        // an older value does not stay in the buffer.
        b.deep->swell = 9.0f;
        m.ProcessAudioBlock (&b.block, nullptr, Context());
        EXPECT_FLOAT_EQ (b.deep->swell, c.written) << c.enable;
    }
}

TEST (DeepUnisonModule, DepthsWhileOnZerosWhenOff)
{
    struct Case { float enable; float unison; float stereo; float detune; float mix; };
    // A unison knob at 0 still gives a detune of 0.001 while the module is on. Switched off, it
    // writes 0 to both fields even with the knobs up.
    for (const Case c : { Case { 1.0f, 0.0f, 0.3f, 0.001f, 0.3f }, Case { 1.0f, 0.6f, 0.9f, 0.6f, 0.9f },
                          Case { 0.0f, 0.6f, 0.9f, 0.0f, 0.0f } })
    {
        ModuleSlotFixture<DeepUnisonModule> f;
        auto& m = f.Make();
        f.Set (0, c.enable);
        f.Set (1, c.unison);
        f.Set (2, c.stereo);
        DeepBlock b;
        m.ProcessAudioBlock (&b.block, nullptr, Context());
        EXPECT_FLOAT_EQ (b.deep->unisonDetune, c.detune);
        EXPECT_FLOAT_EQ (b.deep->unisonMix, c.mix);
    }
    ModuleSlotFixture<DeepUnisonModule> f;
    // Settings text carries parameter 1 under the key diffusion, and saving writes that line
    // alone, without the stereo knob. Texts already saved depend on this key.
    f.Make ("{ diffusion : 0.25 }");
    EXPECT_FLOAT_EQ (f.StoredValue (1), 0.25f);
    EXPECT_EQ (f.Saved(), "diffusion : 0.25\n");
}

TEST (DeepWhammyModule, ShiftBendsVoicesAndOnsetNotes)
{
    struct Case { float w; float shift; int noteShift; };
    // With the default range of -12 to 12 the shift is -12 + 24 * w semitones, for example -12 +
    // 24 * 0.75 = 6.
    for (const Case c : { Case { 0.0f, -12.0f, -12 }, Case { 0.5f, 0.0f, 0 }, Case { 0.75f, 6.0f, 6 },
                          Case { 1.0f, 12.0f, 12 } })
    {
        ModuleSlotFixture<DeepWhammyModule> f;
        auto& m = f.Make();
        f.Set (1, c.w);
        DedoridFrame in;
        in.Clear();
        AddTestVoice (in, 1, 60, 30.0f);                 // onset
        auto& held = AddTestVoice (in, 2, 64, 30.0f);
        held.PushValues (64.0f, 64.0f, 30.0f, 0.5f);     // age 2
        const DedoridFrame* out = m.Process (&in);
        EXPECT_FLOAT_EQ (out->pitchOffset, c.shift);
        // The whole history of 20 values moves by the same shift, so the steps between them stay
        // as played. Comparing against the input works only because Process leaves that frame
        // unaltered and returns another.
        for (int i = 0; i < 20; ++i)
            EXPECT_FLOAT_EQ (out->voices[0].pitch.values[i], in.voices[0].pitch.values[i] + c.shift);
        EXPECT_EQ (out->voices[0].note, 60 + c.noteShift);
        // Only a voice at its onset gets a shifted note number. The held voice keeps 64, or its
        // note would change in the middle of sounding.
        EXPECT_EQ (out->voices[1].note, 64);

        // The flag rises even at shift 0; a second Whammy adds.
        DeepBlock b;
        m.ProcessAudioBlock (&b.block, nullptr, Context());
        m.ProcessAudioBlock (&b.block, nullptr, Context());
        // The flag is set and not counted: two passes leave it at 1, whereas transpose sums, 6 + 6
        // = 12 at w = 0.75.
        EXPECT_EQ (b.deep->shiftActive, 1);
        EXPECT_FLOAT_EQ (b.deep->transpose, 2.0f * c.shift);

        DedoridAudioBlock eight (128);
        // An eight-channel block has a transpose and flag of its own. The preset shows that the
        // shift is added to what is there, 1 + 6 = 7 at w = 0.75.
        eight.MakeEightChannel()->transpose = 1.0f;
        m.ProcessAudioBlock (&eight, nullptr, Context());
        EXPECT_FLOAT_EQ (eight.eightChannel->transpose, 1.0f + c.shift);
        EXPECT_EQ (eight.eightChannel->shiftActive, 1);
    }
}

TEST (DeepWhammyModule, NoteRoundingAtHalfSemitones)
{
    struct Case { int from; int to; float w; int noteShift; };
    // shift = from + (to - from) * w: -0.5 rounds to 0, +0.5 rounds to +1.
    for (const Case c : { Case { -1, 0, 0.5f, 0 }, Case { 0, 1, 0.5f, 1 } })
    {
        ModuleSlotFixture<DeepWhammyModule> f;
        auto& m = f.Make();
        m.from = c.from;
        m.to = c.to;
        f.Set (1, c.w);
        DedoridFrame in;
        in.Clear();
        AddTestVoice (in, 1, 60, 30.0f);
        // Both cases fit floor(shift + 0.5), which gives 0 for -0.5 and 1 for 0.5. Rounding halves
        // away from zero would turn -0.5 into -1 and the note into 59.
        EXPECT_EQ (m.Process (&in)->voices[0].note, 60 + c.noteShift) << c.from << " " << c.to;
    }
}

TEST (DeepWhammyModule, SettingsAndSelectorLabels)
{
    struct Case { const char* label; const char* text; int from; int to; float whammy; };
    // A key that is present but holds no whole number gives 0, and 3.5 is not cut to 3. A key that
    // is absent keeps its default of -12, 12 or 0.5.
    const Case cases[] = {
        { "plain", "{\nfrom : -5\nto : 7\nwhammy : 0.25\n}", -5, 7, 0.25f },
        { "unparsable", "{\nfrom : x\nto : 3.5\n}", 0, 0, 0.5f },
        { "missing", "{ }", -12, 12, 0.5f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        ModuleSlotFixture<DeepWhammyModule> f;
        auto& m = f.Make (c.text);
        EXPECT_EQ (m.from, c.from);
        EXPECT_EQ (m.to, c.to);
        EXPECT_FLOAT_EQ (f.StoredValue (1), c.whammy);
    }
    ModuleSlotFixture<DeepWhammyModule> f;
    auto& m = f.Make ("{\nfrom : -5\nto : 7\nwhammy : 0.25\n}");
    EXPECT_EQ (f.Saved(), "from : -5\nto : 7\nwhammy : 0.25\n");
    EXPECT_EQ (m.fromSelector.GetItemText (0), "FROM 0");
    // Items count semitones away from 0, downwards for From and upwards for To, so item 12 is the
    // last one. An index outside 0 to 12 gives a question mark.
    EXPECT_EQ (m.fromSelector.GetItemText (12), "FROM -12");
    EXPECT_EQ (m.toSelector.GetItemText (0), "TO 0");
    EXPECT_EQ (m.toSelector.GetItemText (12), "TO +12");
    EXPECT_EQ (m.toSelector.GetItemText (13), "?");
    EXPECT_EQ (m.fromSelector.GetItemText (-1), "?");
    m.fromSelector.Set (3);
    EXPECT_EQ (m.from, -3);
    // From is stored as the negated item, so Get has to turn the sign back: item 3 is stored as -3
    // and read as 3.
    EXPECT_EQ (m.fromSelector.Get(), 3);
    m.toSelector.Set (4);
    EXPECT_EQ (m.toSelector.Get(), 4);
}

TEST (DeepWhammyModule, LoadedExtremesShiftWithoutWrapping)
{
    // From and To at the ends of the integer range: the knob's ends give From and To, not a
    // wrapped difference, and an onset note moves by a bounded amount.
    ModuleSlotFixture<DeepWhammyModule> f;
    auto& m = f.Make ("{\nfrom : 2147483647\nto : -2147483648\n}");
    ASSERT_EQ (m.from, 2147483647);
    EXPECT_FLOAT_EQ (m.Shift (1.0f), -2147483648.0f);
    EXPECT_FLOAT_EQ (m.Shift (0.0f), 2147483647.0f);
    f.Set (1, 1.0f);
    DedoridFrame in;
    in.Clear();
    AddTestVoice (in, 1, 60, 50.0f);
    const int note = m.Process (&in)->voices[0].note;
    EXPECT_LT (note, 60);
    // The plain sum 60 - 2147483648 would still fit an int and pass the check above. This line is
    // what demands a limit on the note's movement.
    EXPECT_GE (note, 60 - 1000000);
}

// A deep buffer needs both 128 samples and a context. Each block here lacks one of the two, and
// the module has to return without making a buffer.
TEST (DeepExpressionModules, NoDeepBufferWritesNothing)
{
    ModuleSlotFixture<DeepSwellModule> f;
    auto& m = f.Make();
    DedoridAudioBlock block (64); // not 128 samples
    block.format = DedoridAudioBlock::Mono;
    block.mono = new MonoBuffer();
    m.ProcessAudioBlock (&block, nullptr, Context());
    EXPECT_EQ (block.deep, nullptr);
    DedoridAudioBlock noContext (128);
    noContext.format = DedoridAudioBlock::Mono;
    noContext.mono = new MonoBuffer();
    m.ProcessAudioBlock (&noContext, nullptr, nullptr);
    EXPECT_EQ (noContext.deep, nullptr);
}

TEST (DeepExpressionModules, AudioPathsAllocateNothing)
{
    ModuleSlotFixture<DeepHarmonicsModule> h;
    auto& harmonics = h.Make();
    ModuleSlotFixture<DeepWhammyModule> w;
    auto& whammy = w.Make();
    ModuleSlotFixture<DeepUnisonModule> u;
    auto& unison = u.Make();
    ModuleSlotFixture<DeepSwellModule> s;
    auto& swell = s.Make();
    DedoridFrame frame;
    frame.Clear();
    for (int i = 0; i < 6; ++i)
        AddTestVoice (frame, 10 + i, 40 + 5 * i, 30.0f, i);
    // The deep buffer is obtained before the counter exists, so the loop measures the modules'
    // writes and not the making of the buffer.
    DeepBlock b;
    // One pass ahead of the counter keeps anything set up by a first call out of the measurement.
    harmonics.Process (&frame);
    whammy.Process (&frame);
    tonvexa::test::AllocationCounter counter;
    for (int n = 0; n < 100; ++n)
    {
        DedoridFrame* f1 = whammy.Process (&frame);
        DedoridFrame* f2 = harmonics.Process (f1);
        whammy.ProcessAudioBlock (&b.block, f2, Context());
        harmonics.ProcessAudioBlock (&b.block, f2, Context());
        unison.ProcessAudioBlock (&b.block, f2, Context());
        swell.ProcessAudioBlock (&b.block, f2, Context());
    }
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace deep_expression_tests
