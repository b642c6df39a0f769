// The scripted-effect engine: its per-note renderer pool block by block, the reconstruction of
// the input from bands and residual, the calls it makes into a script, the state block, the
// power approximation and the display-command stream.

#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "modules/audio/expression/FastPower.h"
#include "modules/audio/expression/ScriptedEffect.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace scripted_effect_tests
{
constexpr double kPi = 3.141592653589793;

// What a test script saw and how it shapes: the release time it sets at prepare, and whether
// it silences the isolated bands.
struct ProbeScript
{
    // A negative time leaves the engine's own value in place: 7 ms for the attack and 100 ms for
    // the release.
    int attackMs = -1;  // written at prepare when not negative
    int releaseMs = -1;
    bool silenceBands = false;
    int frameCalls = 0;
    int lastCount = 0;
    std::vector<int> notes;
    std::vector<float> ages, pitches, amplitudes;
    // Three values, matching the three names the table gives out.
    std::vector<float> parameters = std::vector<float> (3, 0.0f);

    // Builds the entry points the engine calls. The lambdas capture nothing and reach the probe
    // through the state pointer that is passed to each of them. Without withVoice the processVoice
    // entry stays unset, which is the case where the bands pass unchanged.
    static ScriptTable Table (bool withVoice)
    {
        ScriptTable t;
        t.prepare = [] (void* s, std::uint8_t, int, int, std::atomic<int>* attack, std::atomic<int>* release, double*) {
            auto& p = *static_cast<ProbeScript*> (s);
            if (p.attackMs >= 0)
                attack->store (p.attackMs);
            if (p.releaseMs >= 0)
                release->store (p.releaseMs);
        };
        t.processFrame = [] (void* s, int count, const std::uint8_t* notes, const float* ages, const float* pitches,
                             const float* const* amplitudes) {
            auto& p = *static_cast<ProbeScript*> (s);
            ++p.frameCalls;
            p.lastCount = count;
            // Each call replaces the previous record, so the lists describe the latest frame only,
            // while frameCalls keeps counting.
            p.notes.clear(), p.ages.clear(), p.pitches.clear(), p.amplitudes.clear();
            for (int i = 0; i < count; ++i)
            {
                p.notes.push_back (notes[i]);
                p.ages.push_back (ages[i]);
                p.pitches.push_back (pitches[i]);
                // Eight amplitudes per voice are laid end to end: harmonic h of voice i, both from
                // 0, is at 8 * i + h.
                p.amplitudes.insert (p.amplitudes.end(), amplitudes[i], amplitudes[i] + 8);
            }
        };
        if (withVoice)
            t.processVoice = [] (void* s, std::uint8_t, int, double* bands, const double*) {
                // The bands are changed in place. Zeroing all eight leaves only the residual in
                // the output.
                if (static_cast<ProbeScript*> (s)->silenceBands)
                    for (int i = 0; i < 8; ++i)
                        bands[i] = 0.0;
            };
        t.getParameterName = [] (void*, int i) -> const char* {
            static const char* names[] = { "A", "B", "C" };
            // A null name answers any index outside 0 to 2.
            return i >= 0 && i < 3 ? names[i] : nullptr;
        };
        t.setParameterValue = [] (void* s, int i, double v) { static_cast<ProbeScript*> (s)->parameters[i] = (float) v; };
        t.getParameterValue = [] (void* s, int i) { return (double) static_cast<ProbeScript*> (s)->parameters[i]; };
        return t;
    }
};

// An engine over a probe script with a mono input block of a sine.
struct Rig
{
    // Declared before the effect, which receives its address, so the script is built first and
    // destroyed last.
    ProbeScript script;
    ScriptedNHXEffect effect;
    DedoridAudioBlock block { 128 };
    DedoridFrame frame;
    // Carried from block to block so that the sine continues without a jump at the block edges.
    double phase = 0.0;
    // Every voice set gets a fresh id, even a held note. Tests that expect the same renderer
    // across blocks therefore rely on the note number and age, not on the id.
    int nextId = 1;

    explicit Rig (bool withVoice = true, int rate = 44100, int releaseMs = -1, int attackMs = -1)
        : effect (0, "probe", nullptr, ProbeScript::Table (withVoice), &script)
    {
        // The times must be in the script before PrepareEffect(), because the script's prepare
        // entry hands them to the engine during that call.
        script.releaseMs = releaseMs;
        script.attackMs = attackMs;
        effect.ReadParameterNames();
        effect.PrepareEffect (rate);
        frame.Clear();
        frame.blockMs = 128.0f / (float) rate * 1000.0f;
    }

    // Voices (note, age) of the next block; a voice of age 1 is an onset.
    void SetVoices (const std::vector<std::pair<int, int>>& voices)
    {
        frame.Clear();
        // About 2.90 ms per block. A test that wants another block length has to set it after
        // SetVoices(), since this line overwrites it.
        frame.blockMs = 128.0f / 44.1f;
        for (const auto& [note, age] : voices)
        {
            auto& v = frame.voices[frame.voiceCount++];
            v.Start (nextId++, note, (float) note, 50.0f, 0.5f, 0, -1);
            // Start() already counts as age 1, so age 3 needs two pushes.
            for (int a = 1; a < age; ++a)
                v.PushValues ((float) note, (float) note, 50.0f, 0.5f);
            // The amplitudes climb from 0.1 for the first harmonic to 0.8 for the eighth, so a
            // swapped or shifted harmonic would be noticed.
            for (int h = 0; h < DedoridFrame::kHarmonicCount; ++h)
                v.harmonics[h] = Harmonic { 0.0, 0.1f * (float) (h + 1), 0.0f };
        }
    }

    // One block of a sine at `hz`; answers the input samples.
    std::vector<float> Run (double hz, double rate = 44100.0)
    {
        MonoBuffer* mono = block.MakeMono();
        std::vector<float> in (128);
        for (int i = 0; i < 128; ++i)
        {
            // The input is copied before processing so that the caller can compare it with the
            // output of the same block.
            in[(size_t) i] = (float) (0.5 * std::sin (phase));
            phase += 2.0 * kPi * hz / rate;
            mono->samples[i] = in[(size_t) i];
        }
        // The effect answers the very frame it was given, not a copy.
        EXPECT_EQ (effect.ProcessEffect (&block, &frame), &frame);
        return in;
    }

    // Root mean square of the left channel for the last block. The untouched input sine of
    // amplitude 0.5 would give about 0.354.
    double OutputRms() const
    {
        double sum = 0.0;
        for (int i = 0; i < 128; ++i)
            sum += (double) block.stereo->left[i] * block.stereo->left[i];
        return std::sqrt (sum / 128.0);
    }
};

TEST (ScriptedNHXEffect, PoolKeepsOneRendererPerNoteBlockByBlock)
{
    // A 2 ms release: a released voice falls below 1e-9 within two blocks.
    Rig rig (true, 44100, 2);
    // One block of the sequence and the state expected once it has been processed. The steps share
    // one rig, so each builds on the pool left by the step before and their order matters.
    struct Step
    {
        const char* what;
        std::vector<std::pair<int, int>> voices;
        int count;        // renderers after the block
        bool has60;       // note 60 still has its renderer
        bool released60;  // and it is released
    };
    const std::vector<Step> steps = {
        { "onset: a new renderer, not released in its first block", { { 60, 1 } }, 1, true, false },
        { "held", { { 60, 2 } }, 1, true, false },
        { "gap: released", {}, 1, true, true },
        { "still decaying: the envelope reaches 0 in this block", {}, 1, true, true },
        { "retired in the block after", {}, 0, false, false },
        { "re-strike after retirement: a new renderer", { { 60, 1 } }, 1, true, false },
        { "second note joins behind the first", { { 60, 2 }, { 64, 1 } }, 2, true, false },
        { "one voice leaves", { { 64, 2 } }, 2, true, true },
    };
    for (const auto& s : steps)
    {
        // The held note arrives with a new id but must keep its renderer, so a count of 1 in the
        // second step shows that notes identify the pool entries.
        rig.SetVoices (s.voices);
        rig.Run (261.6);
        EXPECT_EQ (rig.effect.GetRendererCount(), s.count) << s.what;
        // Null once the renderer has been retired, so the release check below applies only while
        // the pool still holds it.
        const ScriptedVoiceRenderer* r = rig.effect.FindRenderer (60);
        EXPECT_EQ (r != nullptr, s.has60) << s.what;
        if (r != nullptr)
        {
            EXPECT_EQ (r->ReleasedAt() > 0, s.released60) << s.what;
        }
    }
    // Pool order is the order of arrival.
    ASSERT_EQ (rig.effect.GetRendererCount(), 2);
    EXPECT_EQ (rig.effect.GetRenderer (0).voice.note, 60);
    EXPECT_EQ (rig.effect.GetRenderer (1).voice.note, 64);
    // The sample position at which the release began. This renderer dates from the re-strike and
    // sounded for two blocks, 2 * 128 = 256, before its voice was missing.
    EXPECT_EQ (rig.effect.GetRenderer (0).ReleasedAt(), 256);
}

TEST (ScriptedNHXEffect, OnsetRestartsTheRendererWhereItsEnvelopeIs)
{
    Rig rig; // 7 ms attack, 100 ms release
    // The attack is a straight line with an equal rise per sample: 0.007 * 44100 = 308.7 samples
    // to the top, so one block of 128 reaches about 0.415.
    const double step = 1.0 / (0.007 * 44100.0);
    rig.SetVoices ({ { 60, 1 } });
    rig.Run (261.6);
    const ScriptedVoiceRenderer* r = rig.effect.FindRenderer (60);
    ASSERT_NE (r, nullptr);
    EXPECT_NEAR (r->envelope, 128 * step, 1e-9);

    // A new onset in the next frame: the same renderer, its envelope rising on from there.
    rig.SetVoices ({ { 60, 1 } });
    rig.Run (261.6);
    EXPECT_EQ (rig.effect.FindRenderer (60), r);
    EXPECT_EQ (rig.effect.GetRendererCount(), 1);
    // Two blocks of rise give about 0.829. Had the onset reset the envelope, it would stand at
    // 0.415 again.
    EXPECT_NEAR (r->envelope, 256 * step, 1e-9);
    // The sample count does start over with the onset, so it shows one block although the envelope
    // carries two.
    EXPECT_EQ (r->sampleCount, 128);

    // Released, then struck again before it is retired: reused, the envelope resumes rising.
    rig.SetVoices ({});
    rig.Run (261.6);
    rig.SetVoices ({});
    rig.Run (261.6);
    // The renderer is still in the pool here, as the default 100 ms release lasts far longer than
    // these two blocks, so the pointer r remains valid.
    ASSERT_GT (r->ReleasedAt(), 0);
    const double decayed = r->envelope;
    EXPECT_LT (decayed, 256 * step);
    // The release is a multiplication per sample, unlike the linear attack: 256 samples apply the
    // factor 256 times to the level held at release.
    EXPECT_NEAR (decayed, 256 * step * std::pow (r->releaseFactor, 256), 1e-9);
    rig.SetVoices ({ { 60, 1 } });
    rig.Run (261.6);
    EXPECT_EQ (rig.effect.FindRenderer (60), r);
    // Zero marks a renderer that is not released, so the new onset has cleared the release.
    EXPECT_EQ (r->ReleasedAt(), 0);
    // The rise continues from the decayed level, adding another 128 steps rather than starting at
    // zero.
    EXPECT_NEAR (r->envelope, decayed + 128 * step, 1e-9);
}

TEST (ScriptedNHXEffect, OutputIsTheVoicesPlusTheResidual)
{
    // Without a voice entry the bands pass unchanged: bands plus residual rebuild the input.
    {
        // No processVoice entry, so whatever the band split takes out must come back in the sum.
        Rig rig (false);
        rig.SetVoices ({ { 60, 1 }, { 67, 1 } });
        for (int b = 0; b < 20; ++b)
        {
            // The block runs first and the voices of the next one are set afterwards: block 0 sees
            // the onsets and block 1 sees age 2.
            const auto in = rig.Run (261.6);
            rig.SetVoices ({ { 60, 2 + b }, { 67, 2 + b } });
            for (int i = 0; i < 128; ++i)
                ASSERT_NEAR (rig.block.stereo->left[i], in[(size_t) i], 1e-6) << b << " " << i;
        }
    }
    // A script that silences the bands leaves the residual: the note's own sine is taken out
    // while the voice sounds; after the frames empty, the decaying envelope hands the signal
    // back, and once the renderer is gone the output is the input exactly.
    Rig rig (true, 44100, 20);
    // With the bands muted, the output is the input minus what the note's bands took out.
    rig.script.silenceBands = true;
    rig.SetVoices ({ { 60, 1 } });
    for (int b = 0; b < 20; ++b)
    {
        rig.Run (261.6256);
        rig.SetVoices ({ { 60, 2 + b } });
    }
    // The limit is a tenth of the sine's own RMS, about 0.035 against 0.354, so at least 20 dB of
    // the note must be gone in the last block.
    EXPECT_LT (rig.OutputRms(), 0.1 * 0.5 / std::sqrt (2.0));
    rig.SetVoices ({});
    int blocks = 0;
    // The limit of 100 blocks ends the test with a failure instead of a hang if the renderer is
    // never retired. A 20 ms release is 882 samples, about seven blocks.
    while (rig.effect.GetRendererCount() > 0 && blocks < 100)
    {
        rig.Run (261.6256);
        ++blocks;
    }
    EXPECT_EQ (rig.effect.GetRendererCount(), 0);
    const auto in = rig.Run (261.6256);
    // Exact equality, unlike the tolerance above: with an empty pool no split and sum may touch
    // the samples.
    for (int i = 0; i < 128; ++i)
        ASSERT_EQ (rig.block.stereo->left[i], in[(size_t) i]) << i;
}

TEST (ScriptedNHXEffect, StereoLeftFeedsBothOutputsAndNullFrameDoesNothing)
{
    // The left channel holds a sine and the right one noise, so any trace of the right input in
    // the output would show. The left samples are copied aside because processing works in place.
    Rig rig;
    StereoBuffer* st = rig.block.MakeStereo();
    std::mt19937 noise (3);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    std::vector<float> left (128);
    for (int i = 0; i < 128; ++i)
    {
        left[(size_t) i] = st->left[i] = 0.3f * (float) std::sin (0.05 * i);
        st->right[i] = u (noise);
    }
    // No voices, so the effect adds nothing and both outputs must equal the left input bit for
    // bit.
    rig.frame.Clear();
    ASSERT_EQ (rig.effect.ProcessEffect (&rig.block, &rig.frame), &rig.frame);
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_EQ (st->left[i], left[(size_t) i]) << i;
        EXPECT_EQ (st->right[i], left[(size_t) i]) << i;
    }
    // A null frame: nothing processed, null answered.
    st->right[0] = 0.75f;
    EXPECT_EQ (rig.effect.ProcessEffect (&rig.block, nullptr), nullptr);
    EXPECT_EQ (st->right[0], 0.75f);
}

TEST (ScriptedNHXEffect, PrepareSetsResidualCoefficientsAndTheScriptsAttack)
{
    Rig at44 (true, 44100);
    EXPECT_NEAR (at44.effect.residualAttack, 0.9896117714845641, 1e-12);
    EXPECT_NEAR (at44.effect.residualRelease, 0.9998955798243659, 1e-12);

    struct Case
    {
        int rate;
        int attackMs;
        double step;
    };
    // The step is one over the attack in samples: 30 ms at 48000 Hz is 1440 samples, 7 ms is 336.
    // An attack of 0 ms gives a step of 1, the full level in a single sample.
    for (const Case c : { Case { 44100, 30, 1.0 / (0.03 * 44100) }, Case { 48000, 30, 1.0 / (0.03 * 48000) },
                          Case { 48000, 7, 1.0 / (0.007 * 48000) }, Case { 48000, 0, 1.0 } })
    {
        // For the 7 ms case the script writes nothing, so the value tested is the engine's default
        // rather than one the script set.
        Rig rig (true, c.rate, -1, c.attackMs == 7 ? -1 : c.attackMs);
        // The attack is already known after preparing; the step can be read only after a block,
        // because a renderer exists only once its voice has been processed.
        EXPECT_EQ (rig.effect.voiceAttack.load(), c.attackMs);
        rig.SetVoices ({ { 50, 1 } });
        rig.Run (110.0, c.rate);
        ASSERT_NE (rig.effect.FindRenderer (50), nullptr);
        EXPECT_NEAR (rig.effect.FindRenderer (50)->attackStep, c.step, 1e-15) << c.rate << " " << c.attackMs;
    }
}

TEST (ScriptedNHXEffect, FrameHookGetsAgesPitchesAndAmplitudes)
{
    Rig rig;
    rig.SetVoices ({ { 45, 3 }, { 57, 1 } });
    // Overrides the block length set by SetVoices(). Ages are reported in milliseconds as blocks
    // times this length: age 3 gives 8.7 and age 1 gives 2.9.
    rig.frame.blockMs = 2.9f;
    rig.Run (110.0);
    // One call covers all voices of the block, here two, in the order of the frame.
    ASSERT_EQ (rig.script.frameCalls, 1);
    EXPECT_EQ (rig.script.lastCount, 2);
    EXPECT_EQ (rig.script.notes, (std::vector<int> { 45, 57 }));
    EXPECT_FLOAT_EQ (rig.script.ages[0], 3 * 2.9f);
    EXPECT_FLOAT_EQ (rig.script.ages[1], 2.9f);
    // Pitches reach the script in Hz and not as note numbers: note 45 is 110 Hz and note 57, an
    // octave up, is 220 Hz.
    EXPECT_NEAR (rig.script.pitches[0], 110.0f, 1e-3);
    EXPECT_NEAR (rig.script.pitches[1], 220.0f, 1e-3);
    for (int h = 0; h < 8; ++h)
        EXPECT_FLOAT_EQ (rig.script.amplitudes[(size_t) (8 + h)], 0.1f * (float) (h + 1));
}

TEST (ScriptedEffect, StateBlockSetsWholeFloatsAndKeepsTheText)
{
    // Lays out a state block: the raw bytes of the floats, followed directly by the text.
    auto block = [] (std::vector<float> floats, const std::string& tail) {
        std::vector<std::uint8_t> bytes (floats.size() * 4);
        std::memcpy (bytes.data(), floats.data(), bytes.size());
        bytes.insert (bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    struct Case
    {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<float> parameters;
        std::string text;
    };
    // With three parameters the text starts at byte 12 and ends at a NUL or at the end of the
    // block. The first case passes length 10 explicitly to keep the NUL inside the string, so
    // "junk" is cut off. The third has 4 + 2 = 6 bytes: one whole float is set, the two spare
    // bytes are neither a float nor text.
    const std::vector<Case> cases = {
        { "all floats and a text", block ({ 0.25f, 0.5f, 1.0f }, std::string ("hello\0junk", 10)), { 0.25f, 0.5f, 1.0f }, "hello" },
        { "text without its NUL", block ({ 0.1f, 0.2f, 0.3f }, "tail"), { 0.1f, 0.2f, 0.3f }, "tail" },
        { "a block shorter than the floats", block ({ 0.75f }, "xy"), { 0.75f, 0.0f, 0.0f }, "" },
        { "empty", {}, { 0.0f, 0.0f, 0.0f }, "" },
    };
    for (const auto& c : cases)
    {
        // A new rig for each case, so parameters that a short block does not reach are seen at
        // their initial 0.
        Rig rig;
        // Short and empty blocks are accepted as well; they just set less.
        EXPECT_TRUE (rig.effect.LoadScriptState (c.bytes.data(), (int) c.bytes.size())) << c.what;
        EXPECT_EQ (rig.script.parameters, c.parameters) << c.what;
        EXPECT_EQ (rig.effect.GetStateText(), c.text) << c.what;
    }
    std::string error;
    // A failed open answers null and leaves its reason in the error string.
    EXPECT_EQ (ScriptedEffect::OpenScriptLibrary ("/tmp/script.so", error), nullptr);
    EXPECT_NE (error.find ("cannot be loaded"), std::string::npos);
}

TEST (FastPower, MatchesTheBitFormulaAtChosenPoints)
{
    struct Case
    {
        double x, p;
        std::uint64_t bits;
    };
    // The expected values are exact bit patterns with the lower 32 bits zero. The results are
    // approximate even at simple points: 0.4^0 gives about 0.971 and 4^0.5 about 1.971. The
    // infinite input ends as a huge negative number, finite because its exponent field is one
    // below the infinity pattern.
    const Case cases[] = {
        { 1.0, 1.0, 0x3ff0000000000000ull },    { 0.4, 0.0, 0x3fef127f00000000ull },
        { 4.0, 0.5, 0x3fff893f00000000ull },    { 0.25, -1.0, 0x400e24fe00000000ull },
        { 2.0, 2.0, 0x4010ed8100000000ull },    { 0.4, -1.0, 0x40048b6500000000ull },
        { 10.0, 0.3, 0x3ffef35800000000ull },   { 0.0, 1.0, 0x0ull },
        // Infinite input (a reciprocal of a zero peak) still gives a finite number.
        { INFINITY, -1.0, 0xffee24fe00000000ull },
    };
    for (const auto& c : cases)
    {
        const double r = FastPower (c.x, c.p);
        // Comparing bits instead of values makes any change to the formula visible, even one in
        // the last place.
        EXPECT_EQ (std::bit_cast<std::uint64_t> (r), c.bits) << c.x << "^" << c.p;
        EXPECT_TRUE (std::isfinite (r));
    }
    // It approximates x^p within a few per cent.
    for (double x : { 0.01, 0.3, 1.7, 12.0 })
        for (double p : { -1.0, -0.4, 0.6, 1.0 })
            EXPECT_NEAR (FastPower (x, p) / std::pow (x, p), 1.0, 0.07) << x << "^" << p;
}

TEST (ScriptDisplayBuffer, EveryCommandChecksItsRoomAndAFullBufferDropsIt)
{
    ScriptDisplayBuffer buffer;
    const int six[6] = { 1, 2, 3, 4, 5, 6 };
    // 142 six-integer commands fill 994 bytes; the next one (7 bytes) does not fit.
    int added = 0;
    // Each command takes one byte for its code and one per argument. The loop ends at the first
    // refusal.
    while (buffer.AddIntegers (24, six, 6))
        ++added;
    EXPECT_EQ (added, 142);
    EXPECT_EQ (buffer.Length(), 994);
    const double four[4] = { 0.1, 0.2, 0.3, 0.4 };
    const int integers[5] = { 1, 2, 3, 4, 5 };
    // This brings the length from 994 to 999, leaving one byte for the refusals below.
    EXPECT_TRUE (buffer.AddValues (11, four, 4)) << "four values need 5 of the 6 bytes left";
    struct Case
    {
        const char* what;
        bool added;
        int length;
    };
    // The add calls run while this table is built, from top to bottom. Each one is too long for
    // the remaining byte, so the recorded results are all refusals.
    const Case cases[] = {
        { "a text needs 7", buffer.AddText ("x", integers), 999 },
        { "four values need 5", buffer.AddValues (13, four, 4), 999 },
        { "five integers need 6", buffer.AddIntegers (22, integers, 5), 999 },
        { "two values would need 3", buffer.AddValues (12, four, 2), 999 },
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (c.added) << c.what;
        // A refused command must leave no partial bytes behind, so the length stays at 999.
        EXPECT_EQ (c.length, buffer.Length()) << c.what;
    }
    buffer.Clear();
    EXPECT_TRUE (buffer.AddValues (12, four, 2));
    // The code comes first, then each value as a whole number of hundredths: 0.1 becomes 10 and
    // 0.2 becomes 20.
    EXPECT_EQ (buffer.Data()[0], 12);
    EXPECT_EQ (buffer.Data()[1], 10);
    EXPECT_EQ (buffer.Data()[2], 20);
    // There is room after Clear(), so the refusal is due to the count alone: code 11 was accepted
    // above with four values.
    EXPECT_FALSE (buffer.AddValues (11, four, 2)) << "wrong argument count";
    // Hundredths are rounded to the nearest, 45.6 to 46, not cut off to 45.
    EXPECT_EQ (ScriptDisplayBuffer::Convert (0.456), 46);
}
} // namespace scripted_effect_tests
