// The two scripted harmonic effects: "Diza Ruvidarav" (knob texts, parameter mappings, presets,
// settings, the voice formula, the sustain shaping of a plucked note, separate instances) and
// "Zadi Voruredi RE" (unchanged audio, its gains and presets on the display grid); and the
// allocation check of both on the audio thread.

#include "framework/DedoridAudioBlock.h"
#include "modules/audio/expression/DeepExpressorModule.h"
#include "modules/audio/expression/DeepHarmonicEQModule.h"
#include "modules/audio/expression/FastPower.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/PluckedString.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace scripted_effect_modules_tests
{
using tonvexa::test::ModuleSlotFixture;

constexpr double kPi = 3.141592653589793;

// Runs a module over generated audio with hand-made frames: one voice per (note, onset block,
// end block), onset age 1 on its first block, one step per block after.
struct NoteRun
{
    // One note held over the half-open block range [firstBlock, endBlock). Tests pass an endBlock
    // far past the input, such as 100000, to hold a note to the end.
    struct Note
    {
        int note;
        int firstBlock;
        int endBlock; // exclusive
    };

    // Feeds the input to the module in blocks of 128 samples and returns the left channel of what
    // it leaves in the block. The frame is rebuilt for each block, while the voices live in a
    // vector outside it, so a voice's pushed history carries over from block to block.
    static std::vector<float> Run (DedoridModule& module, const std::vector<float>& input, const std::vector<Note>& notes,
                                   int rate)
    {
        DedoridAudioBlock block (128);
        DedoridFrame frame;
        std::vector<DedoridFrame::Voice> voices (notes.size());
        std::vector<float> out;
        // Integer division drops a partial last block: 26460 input samples give 206 blocks and
        // 26368 output samples, so a caller must not expect the output to be as long as the input.
        const int blocks = (int) input.size() / 128;
        for (int b = 0; b < blocks; ++b)
        {
            frame.Clear();
            frame.blockMs = 128000.0f / (float) rate;
            for (size_t k = 0; k < notes.size(); ++k)
            {
                const auto& n = notes[k];
                if (b < n.firstBlock || b >= n.endBlock)
                    continue;
                auto& v = voices[k];
                // Start has to come before the first PushValues, which is why the onset block
                // takes its own branch; later blocks add one step to the same stored voice.
                if (b == n.firstBlock)
                    v.Start ((int) k + 1, n.note, (float) n.note, 60.0f, 0.5f, 0, -1);
                else
                    v.PushValues ((float) n.note, (float) n.note, 60.0f, 0.5f);
                // h counts from 0, so harmonic h + 1 gets that multiple of the note's frequency
                // and an amplitude of 1 / (h + 1). Note 45 gives 110, 220 and 330 Hz at 1, 0.5 and
                // 0.333.
                for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
                    v.harmonics[h] = Harmonic { MidiToHz (n.note) * (h + 1), 1.0f / (float) (h + 1), 0.0f };
                // Sounding notes are packed from the front, so a note's place in the frame can
                // move when an earlier one ends; k + 1, given to Start, does not change with it.
                frame.voices[frame.voiceCount++] = v;
            }
            MonoBuffer* mono = block.MakeMono();
            for (int i = 0; i < 128; ++i)
                mono->samples[i] = input[(size_t) (b * 128 + i)];
            module.ProcessAudio (&block, &frame);
            out.insert (out.end(), block.stereo->left, block.stereo->left + 128);
        }
        return out;
    }
};

// Divides by the requested count even when the range runs past the end, so missing samples weigh
// in as silence. The count must not be 0.
double Rms (const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count && i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return std::sqrt (sum / (double) count);
}

// --- Diza Ruvidarav -------------------------------------------------------------------------

TEST (DeepExpressorModule, KnobTextsFollowTheScriptsTable)
{
    ModuleSlotFixture<DeepExpressorModule> f;
    auto& m = f.Make();
    m.Prepare (0, 48000, 128);
    struct Case
    {
        int index;
        double value;
        const char* text;
    };
    // The rows pin both ends and the middle of the scales. Parameter 0 counts from its centre, so
    // 0.3 is (0.5 - 0.3) * 200 = 40% shorter; parameter 4 is exponential, 50 * 256^value, so 0.5
    // gives 50 * 16 = 800 Hz. Parameter 1 still reads as pluck at exactly 0.5.
    const Case cases[] = {
        { 0, 0.3, "40% shorter" },  { 0, 0.5, "0% longer" },   { 0, 1.0, "100% longer" },
        { 1, 0.75, "75% sustain" }, { 1, 0.2, "80% pluck" },   { 1, 0.5, "50% pluck" },
        { 2, 0.25, "50% expand" },  { 2, 0.9, "80% compress" }, { 3, 0.5, "50%" },
        { 4, 0.0, "50Hz" },         { 4, 0.5, "800Hz" },       { 4, 1.0, "12800Hz" },
        { 7, 0.37, "37%" },         { 13, 0.0, "-90 dB" },     { 13, 1.0, "10 dB" },
        { 14, 0.0, "-100dB" },      { 14, 1.0, "0dB" },        { 14, 0.5, "-50dB" },
    };
    for (const auto& c : cases)
    {
        m.SetScriptParameterValue (c.index, c.value);
        // No audio block runs in this test, so the pending change is applied by hand.
        m.GetScript().ApplyPending();
        EXPECT_EQ (m.GetScriptParameterText (c.index), c.text) << c.index << " at " << c.value;
    }
    EXPECT_EQ (m.GetScriptParameterCount(), 15);
    EXPECT_EQ (m.GetScriptParameterName (14), "Noisegate");
    // Index 15 is one past the last parameter and must give an empty name.
    EXPECT_EQ (m.GetScriptParameterName (15), "");
}

TEST (DeepExpressorModule, ParameterMappingsAndPreparation)
{
    ModuleSlotFixture<DeepExpressorModule> f;
    auto& m = f.Make();
    m.Prepare (0, 48000, 128);
    auto& s = m.GetScript();
    // Preparation: attack 30 ms, release 50 ms, then the coefficient update's 10 ms attack.
    EXPECT_EQ (m.voiceAttack.load(), 10);
    EXPECT_EQ (m.voiceRelease.load(), 50);
    // The long factor is 0.001 as a float widened to double. The comparison is exact, so a plain
    // double 0.001 would not match.
    EXPECT_EQ (s.GetDerived().releaseStep, 1.0 / (50 * 0.0010000000474974513 * 48000));

    using Derived = ExpressorScript::Derived;
    // Each row sets one parameter and reads one derived value; the lambdas capture nothing, so
    // they convert to the plain function pointer in read.
    struct Case
    {
        const char* what;
        int index;
        double value;
        double (*read) (const Derived&);
        double expected;
    };
    // Both exponents follow 1 - 2 * value: 1 gives -1, 0.25 gives 0.5. Attack splits into 2 *
    // value for the voice and 2 * (1 - value) for the transient, 1.6 and 0.4 at 0.8. Rows share
    // one module, so earlier settings remain: Sustain is still 0 when the make-up is read, and the
    // expected make-up depends on the Dynamics exponent alone.
    const Case cases[] = {
        { "Sustain 1 exponent", 0, 1.0, [] (const Derived& d) { return d.sustainExponent; }, -1.0 },
        { "Sustain 0 exponent", 0, 0.0, [] (const Derived& d) { return d.sustainExponent; }, 1.0 },
        { "Dynamics 0.25 exponent", 2, 0.25, [] (const Derived& d) { return d.dynamicsExponent; }, 0.5 },
        { "make-up at Dynamics 0.25", 2, 0.25, [] (const Derived& d) { return d.makeUp; }, 1.0 / FastPower (0.4, 0.5) },
        { "Attack 0.8 voice gain", 1, 0.8, [] (const Derived& d) { return d.voiceGain; }, 1.6 },
        { "Attack 0.8 transient gain", 1, 0.8, [] (const Derived& d) { return d.transientGain; }, 0.4 },
        { "Noisegate 0: -100 dB", 14, 0.0, [] (const Derived& d) { return d.gateThreshold; }, 1e-5 },
        { "Noisegate 1: a level of 1", 14, 1.0, [] (const Derived& d) { return d.gateThreshold; }, 1.0 },
        { "Subs 0: -90 dB", 13, 0.0, [] (const Derived& d) { return d.subGain; }, std::pow (10.0, -90.0 / 20.0) },
        { "Subs 1: +10 dB", 13, 1.0, [] (const Derived& d) { return d.subGain; }, std::pow (10.0, 10.0 / 20.0) },
    };
    for (const auto& c : cases)
    {
        m.SetScriptParameterValue (c.index, c.value);
        s.ApplyPending();
        // The tolerance is absolute for expected values up to 1 and relative above that, so the
        // +10 dB gain of about 3.16 is allowed about 3.16e-12.
        EXPECT_NEAR (c.read (s.GetDerived()), c.expected, 1e-12 * std::max (1.0, std::abs (c.expected))) << c.what;
    }
    // Plucktone: both residual low-passes at 50 Hz (0) and 12,800 Hz (1).
    for (const auto& [value, fc] : { std::pair { 0.0, 50.0 }, std::pair { 1.0, 12800.0 } })
    {
        m.SetScriptParameterValue (4, value);
        s.ApplyPending();
        // Second-order Butterworth low-pass by the bilinear transform, with w the cotangent of pi
        // * fc / rate. Keep the shortened pi: at 12,800 Hz the full value would move b0 by about
        // 1e-11, far beyond the 1e-15 allowed below.
        const double w = 1.0 / std::tan (3.1415926535 * fc / 48000.0);
        const double b0 = 1.0 / (1.0 + std::sqrt (2.0) * w + w * w);
        EXPECT_NEAR (s.GetDerived().residualLowPass.b0, b0, 1e-15) << fc;
        EXPECT_NEAR (s.GetDerived().residualLowPass.a2, b0 * (1.0 - std::sqrt (2.0) * w + w * w), 1e-12) << fc;
    }
    // Values are clamped to 0..1.
    m.SetScriptParameterValue (3, 7.0);
    // The limited value reads back at once, with no ApplyPending in between.
    EXPECT_EQ (m.GetScriptParameterValue (3), 1.0);
}

TEST (DeepExpressorModule, PresetsSetTheirRowsAndTheFirstChangesNothing)
{
    ModuleSlotFixture<DeepExpressorModule> f;
    auto& m = f.Make();
    const ScriptTable& t = m.GetTable();
    // Stops the test here because the next lines call through this pointer.
    ASSERT_NE (t.getProgramCount, nullptr);
    EXPECT_EQ (t.getProgramCount (m.ScriptState()), 16);
    EXPECT_STREQ (t.getProgramName (m.ScriptState(), 0), "-- Select preset --");
    EXPECT_STREQ (t.getProgramName (m.ScriptState(), 15), "rock organ/guitar");
    // Programs run from 0 to 15. One past the end gives a null pointer, unlike a parameter name
    // past the end, which is an empty string.
    EXPECT_EQ (t.getProgramName (m.ScriptState(), 16), nullptr);
    EXPECT_EQ (t.integerQuery (m.ScriptState()), 60);

    struct Case
    {
        int program;
        std::vector<double> values;
    };
    // The order of the rows matters. Preset 0 writes no values, so its row repeats that of preset
    // 15 just before it; preset 1 then shows that a later choice still replaces them. Values are
    // in parameter index order.
    const std::vector<Case> cases = {
        { 2, { 0.2, 0.5, 0.3, 0, 1, 1, 0, 1, 0, 1, 0, 1, 0, 0.5, 0.5 } },
        { 7, { 0.8, 1, 0.7, 0, 0.5, 0.5, 1, 1, 0, 0.5, 0.5, 0, 0, 0, 0 } },
        { 15, { 0.75, 0.9, 0.8, 0.15, 0.5, 1, 0.5, 1, 0.5, 1, 1, 0.5, 0.5, 0, 0 } },
        { 0, { 0.75, 0.9, 0.8, 0.15, 0.5, 1, 0.5, 1, 0.5, 1, 1, 0.5, 0.5, 0, 0 } }, // unchanged
        { 1, { 0.5, 0.5, 0.5, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0.5, 0.5 } },
    };
    for (const auto& c : cases)
    {
        t.setProgram (m.ScriptState(), c.program);
        for (int i = 0; i < 15; ++i)
            EXPECT_EQ (m.GetScriptParameterValue (i), c.values[(size_t) i]) << "preset " << c.program << " " << i;
    }
}

TEST (DeepExpressorModule, SettingsRoundTripInTheScriptsOrder)
{
    ModuleSlotFixture<DeepExpressorModule> f;
    auto& m = f.Make();
    const float values[15] = { 0.3f, 0.8f, 0.25f, 0.1f, 0.6f, 1.0f, 0.0f, 0.5f, 0.25f, 0.75f, 0.2f, 0.4f, 0.6f, 0.9f, 0.05f };
    for (int i = 0; i < 15; ++i)
        f.Set (i, values[i]);
    const std::string text = f.Saved();
    size_t last = 0;
    for (int i = 0; i < 15; ++i)
    {
        const std::string key = "\n" + m.GetScriptParameterName (i) + " : ";
        // The newline put before both text and key ties a name to the start of a line, the first
        // line included. Each search resumes just past the previous hit, so a name saved out of
        // order is not found and the assertion stops the test.
        const size_t at = ("\n" + text).find (key, last);
        ASSERT_NE (at, std::string::npos) << key << " in\n" << text;
        EXPECT_GE (at, last) << key;
        last = at + 1;
    }
    ModuleSlotFixture<DeepExpressorModule> g;
    // The saved text has no outer braces, so they are added here. Loading into a second fixture
    // means the values can only come from the text.
    auto& reloaded = g.Make ("{\n" + text + "}\n");
    // The values are whole hundredths, and the tolerance is half a hundredth.
    for (int i = 0; i < 15; ++i)
        EXPECT_NEAR (reloaded.GetScriptParameterValue (i), values[i], 0.005) << i;
    EXPECT_EQ (reloaded.GetScriptParameterValue (98), 0.0) << "meters start at 0";
}

TEST (DeepExpressorModule, VoiceFormulaAndTheEdgeBypass)
{
    // At Sustain and Dynamics 0.5 both exponents are 0: m = t = P(x, 0), c = 1 / P(0.4, 0).
    const double p0 = FastPower (0.4, 0.0);
    const double bands[8] = { 0.3, -0.2, 0.1, 0.05, -0.04, 0.03, 0.02, -0.01 };
    // These are the magnitudes of the bands. They add up to 0.75, the peak used in the edge case,
    // while the signed bands add up to 0.25.
    const double envelopes[8] = { 0.3, 0.2, 0.1, 0.05, 0.04, 0.03, 0.02, 0.01 };
    double sum = 0.0;
    for (double b : bands)
        sum += b;
    struct Case
    {
        const char* what;
        double attack, edge;
    };
    for (const Case c : { Case { "plain", 0.5, 0.0 }, Case { "attack 0.8", 0.8, 0.0 }, Case { "edge", 0.5, 0.5 } })
    {
        // A new script for each case starts the filters from rest, which the edge expectation
        // relies on.
        ExpressorScript s;
        s.ResetParameters();
        std::atomic<int> attack { 7 }, release { 100 };
        s.Prepare (48000, &attack, &release);
        s.SetValue (ExpressorScript::Attack, c.attack);
        s.SetValue (ExpressorScript::Edge, c.edge);
        s.ApplyPending();
        double b[8];
        // ProcessVoice works in place, so each case gets its own copy of the bands.
        std::copy (bands, bands + 8, b);
        // Note 57 is 220 Hz, the f0 in the low-pass formula below.
        s.ProcessVoice (57, 1, b, envelopes);
        const double out = p0 * p0 * sum;
        // With p0 near 1 the plain case comes to 2 * 0.5 * 0.5 * 0.25 = 0.125, and Attack 0.8
        // raises it to 0.2.
        double expected = 2.0 * c.attack * (1.0 / p0) * 0.5 * out;
        if (c.edge > 0.0)
        {
            // Drive into the clipper at ±1.1 × peak, then the note's low-pass at 12 × f0.
            const double peak = 0.75;
            // The drive gives 4.5 * 0.25 = 1.125 for p0 near 1, over the limit of 1.1 * 0.75 =
            // 0.825, so the case really clips.
            const double x = std::clamp (4.5 * (1.0 / p0) * out, -1.1 * peak, 1.1 * peak);
            const double w = 1.0 / std::tan (3.1415926535 * 12.0 * 220.0 / 48000.0);
            // Only the filter's b0 appears because the first output sample from rest is b0 * x.
            // Here w is about 5.73 and b0 about 0.0239, giving roughly 0.0098.
            expected = 2.0 * c.attack * 0.5 * x / (1.0 + std::sqrt (2.0) * w + w * w);
        }
        EXPECT_NEAR (b[0], expected, 1e-9) << c.what;
        // The voice is summed into the first band and the other bands must be exactly zero, or
        // they would add to the output a second time.
        for (int i = 1; i < 8; ++i)
            EXPECT_EQ (b[i], 0.0) << c.what;
    }
}

TEST (DeepExpressorModule, SustainReshapesThePluckedDecay)
{
    constexpr int rate = 48000;
    const auto input = tonvexa::test::RenderPluckedStrings ({ { 0.1, 45.0, 3.0, 0.5f } }, rate, 1.4);
    // 4800 / 128 = 37.5 is cut to 37, the block that contains the onset sample, so voice and pluck
    // start together.
    const int onsetBlock = (int) (0.1 * rate / 128);
    // Builds a new module for each setting, so no envelope or filter state passes from one
    // measurement to the next.
    auto levelAt = [&] (double sustain) {
        ModuleSlotFixture<DeepExpressorModule> f;
        auto& m = f.Make();
        m.Prepare (0, rate, 128);
        m.SetScriptParameterValue (0, sustain);
        // The small offset keeps the logarithm finite for silence, with a floor of -240 dB.
        const auto out = NoteRun::Run (m, input, { { 45, onsetBlock, 100000 } }, rate);
        // 50 ms around one second after the onset.
        return 20.0 * std::log10 (Rms (out, (size_t) (1.1 * rate), (size_t) (0.05 * rate)) + 1e-12);
    };
    const double neutral = levelAt (0.5);
    const double longer = levelAt (1.0);
    const double shorter = levelAt (0.0);
    // Both limits are relative to Sustain 0.5, where the exponent is 0, so gains common to the
    // three runs cancel out.
    EXPECT_GE (longer, neutral + 6.0) << longer << " vs " << neutral;
    EXPECT_LT (shorter, neutral - 3.0) << shorter << " vs " << neutral;
}

TEST (DeepExpressorModule, InstancesKeepTheirOwnScriptState)
{
    constexpr int rate = 48000;
    const auto input = tonvexa::test::RenderPluckedStrings ({ { 0.02, 52.0, 0.5, 0.5f } }, rate, 0.4);
    ModuleSlotFixture<DeepExpressorModule> fa, fb, fc;
    auto& a = fa.Make();
    auto& b = fb.Make();
    auto& c = fc.Make();
    for (auto* m : { &a, &b, &c })
        m->Prepare (0, rate, 128);
    a.SetScriptParameterValue (0, 0.1);
    a.SetScriptParameterValue (3, 0.7);
    // Only a was edited; b must still read the defaults.
    EXPECT_EQ (b.GetScriptParameterValue (0), 0.5);
    EXPECT_EQ (b.GetScriptParameterValue (3), 0.0);
    const std::vector<NoteRun::Note> notes = { { 52, 1, 100000 } };
    const auto outA = NoteRun::Run (a, input, notes, rate);
    const auto outB = NoteRun::Run (b, input, notes, rate);
    const auto outC = NoteRun::Run (c, input, notes, rate);
    // c is the untouched control, and the match must be exact to the sample. The check after it
    // proves that the edits to a are audible, without which equal outputs would say little.
    EXPECT_EQ (outB, outC) << "an edited instance does not change another's sound";
    EXPECT_NE (outA, outB);
}

// --- Zadi Voruredi RE ------------------------------------------------------------------------

TEST (DeepHarmonicEQModule, AudioPassesUnchangedWhateverTheGains)
{
    constexpr int rate = 44100;
    const auto input = tonvexa::test::RenderPluckedStrings (tonvexa::test::StrummedEMajor(), rate, 0.6);
    for (int preset = 0; preset < 4; ++preset)
    {
        ModuleSlotFixture<DeepHarmonicEQModule> f;
        auto& m = f.Make();
        m.Prepare (0, rate, 128);
        m.GetTable().setProgram (m.ScriptState(), preset);
        // Parameter 9 goes to the top of its range over the preset, so even preset 0 runs with a
        // changed setting.
        m.SetScriptParameterValue (9, 1.0);
        // The onsets are staggered by a block or two, and note 52 ends at block 200, shortly
        // before the input does, so a voice leaving mid-run is covered too.
        const std::vector<NoteRun::Note> notes = { { 40, 68, 400 }, { 47, 69, 400 }, { 52, 70, 200 }, { 56, 72, 400 } };
        const auto out = NoteRun::Run (m, input, notes, rate);
        // The loop below indexes the input by the output's size, so a wrong length must stop the
        // test first.
        ASSERT_EQ (out.size(), input.size() / 128 * 128);
        double worst = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
            worst = std::max (worst, (double) std::abs (out[i] - input[i]));
        EXPECT_LT (worst, 1e-6) << "preset " << preset;
        // Without this, a module that had set up no renderers could pass by simply copying its
        // input.
        EXPECT_GT (m.GetRendererCount(), 0);
    }
}

TEST (DeepHarmonicEQModule, ParametersPresetsAndTheDisplayGrid)
{
    ModuleSlotFixture<DeepHarmonicEQModule> f;
    auto& m = f.Make();
    const ScriptTable& t = m.GetTable();
    void* s = m.ScriptState();
    EXPECT_EQ (m.GetScriptParameterCount(), 13);
    EXPECT_EQ (t.getProgramCount (s), 4);
    EXPECT_EQ (t.integerQuery (s), 32);
    EXPECT_STREQ (t.getProgramName (s, 3), "Pluck");

    // "Q" and "Release" read 0 and ignore writes; gains show whole dB.
    for (int index : { 0, 12 })
    {
        m.SetScriptParameterValue (index, 0.8);
        EXPECT_EQ (m.GetScriptParameterValue (index), 0.0) << index;
    }
    // Gains map as (value - 0.5) * 48 dB, so 0.75 is 12 dB and the range is -24 to +24 dB.
    m.SetScriptParameterValue (3, 0.75);
    EXPECT_EQ (m.GetScriptParameterText (3), "12 dB");
    EXPECT_DOUBLE_EQ (m.GetScriptParameterValue (3), 0.75);

    // Before preparation an attack change only updates the value.
    m.SetScriptParameterValue (11, 0.2);
    // The voice attack keeps its initial 7 until Prepare, which then carries the stored 0.2 over
    // as 200 ms.
    EXPECT_EQ (m.voiceAttack.load(), 7);
    m.Prepare (0, 44100, 128);
    EXPECT_EQ (m.voiceAttack.load(), 200);
    m.SetScriptParameterValue (11, 0.5);
    // Text and voice attack are separate results: at 0.5 the text says 510 ms while the voice
    // attack is 500.
    EXPECT_EQ (m.GetScriptParameterText (11), "510 ms");
    EXPECT_EQ (m.voiceAttack.load(), 500);

    struct Case
    {
        int preset;
        std::vector<float> gains; // harmonics 1..10
        double attack;
        int attackMs;
    };
    // Rows run in order on one module. Preset 3 leaves the voice attack at 0, and the two rows
    // after it expect that 0 to stay although the parameter reads 0.334. Preset 9 lies past the
    // four programs and must show the same state as preset 0.
    const std::vector<Case> cases = {
        { 1, { 12, 12, 7.68f, 0, -12, -12, -12, 0, 0, 0 }, 0.33, 330 },
        { 2, { 24, 0, 24, 0, 0, 0, 0, 0, 0, 0 }, 0.4, 400 },
        { 3, { -24, -24, -24, -24, -24, -24, -24, -24, 0, 0 }, 0.0, 0 },
        { 0, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 0.334, 0 }, // "Natural" writes no attack
        { 9, { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }, 0.334, 0 },
    };
    for (const auto& c : cases)
    {
        t.setProgram (s, c.preset);
        for (int h = 1; h <= 10; ++h)
            EXPECT_FLOAT_EQ (m.GetScript().GetGain (h), c.gains[(size_t) h - 1]) << c.preset << " " << h;
        EXPECT_NEAR (m.GetScriptParameterValue (11), c.attack, 1e-6) << c.preset;
        EXPECT_EQ (m.voiceAttack.load(), c.attackMs) << c.preset;
    }

    // "Pluck" on the grid: each harmonic of note 45 lands on its nearest note with 10^(-24/40);
    // a high note's upper harmonics lie above slot 127 and are left out.
    t.setProgram (s, 3);
    DedoridFrame frame;
    frame.Clear();
    tonvexa::test::AddTestVoice (frame, 1, 45, 50.0f);
    tonvexa::test::AddTestVoice (frame, 2, 120, 40.0f);
    DedoridAudioBlock block (128);
    block.MakeMono();
    // The grid is built from sounding voices, so a block has to run before the display data is
    // read.
    m.ProcessAudio (&block, &frame);
    float frequencies[128], gains[128];
    t.getDisplayData (s, frequencies, gains);
    // Nearest notes to 45 + 12 * log2(h): h = 3 gives 64.02, so 64; h = 7 gives 78.69, so 79. The
    // slot is rounded but the frequency stored in it is not: slot 73 holds 550 Hz, not that note's
    // own 554.4 Hz.
    const int slots[8] = { 45, 57, 64, 69, 73, 76, 79, 81 };
    for (int h = 1; h <= 8; ++h)
    {
        EXPECT_NEAR (frequencies[slots[h - 1]], 110.0 * h, 0.01) << h;
        EXPECT_NEAR (gains[slots[h - 1]], 0.2511886, 1e-6) << h;
    }
    // The second harmonic of note 120 would fall on 132, so only its fundamental shows.
    EXPECT_NEAR (frequencies[120], MidiToHz (120), 0.1);
    // The arrays start uninitialised, so this also proves that slots without a harmonic are
    // written as 0.
    EXPECT_EQ (frequencies[100], 0.0f);
}

// --- allocation on the audio thread ------------------------------------------------------------

template <typename Module>
std::size_t AllocationsWithNotes()
{
    ModuleSlotFixture<Module> f;
    auto& m = f.Make();
    m.Prepare (0, 48000, 128);
    // The block's buffers are made once, before counting, as the engine's blocks are.
    DedoridAudioBlock block (128);
    block.MakeStereo();
    block.MakeMono();
    DedoridFrame frame;
    frame.Clear();
    // Counting starts here, so everything that may allocate during setup has to stay above this
    // line.
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        // A new chord every 10 blocks, silence in every fourth group.
        frame.Clear();
        // Blocks 30 to 39 and 70 to 79 have no voices, so notes both stopping and starting again
        // fall within the count.
        if ((b / 10) % 4 != 3)
            for (int k = 0; k < 6; ++k)
            {
                // Block 11 passes 110 to 115 here with notes 41 to 66 in steps of 5.
                auto& v = tonvexa::test::AddTestVoice (frame, b * 10 + k, 40 + 5 * k + (b / 10), 50.0f);
                // The frame was just cleared, so the voice's history is pushed anew: block 13 adds
                // three steps, as if the chord had begun at block 10.
                for (int a = 0; a < b % 10; ++a)
                    v.PushValues (v.inputPitch, v.pitch.Current(), 50.0f, 0.5f);
            }
        // Called inside the counted loop, so it must reuse the buffer made above or the total
        // would not be 0.
        MonoBuffer* mono = block.MakeMono();
        for (int i = 0; i < 128; ++i)
            mono->samples[i] = 0.3f * (float) std::sin (0.07 * (b * 128 + i));
        // Parameter changes are counted as well. The index runs to 14, past the 13 parameters of
        // the harmonic EQ, so writes beyond its end are exercised. Since 15 and 7 share no factor,
        // no pair of index and value repeats within the 100 blocks.
        m.SetScriptParameterValue (b % 15, (double) (b % 7) / 7.0);
        m.ProcessAudio (&block, &frame);
    }
    // Frees are added in, so releasing memory during processing fails the test just as allocating
    // does.
    return counter.count() + counter.frees();
}

TEST (ScriptedEffectModules, AudioThreadAllocatesNothing)
{
    EXPECT_EQ (AllocationsWithNotes<DeepExpressorModule>(), 0u);
    EXPECT_EQ (AllocationsWithNotes<DeepHarmonicEQModule>(), 0u);
}
} // namespace scripted_effect_modules_tests
