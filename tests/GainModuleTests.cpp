/*
 * Drives the two gain modules through a slot fixture: Make builds the module, Set moves a knob and
 * Process runs one frame. The gain in use is smoothed and takes a step per Process call, so a test
 * that needs a settled gain first runs thousands of empty frames, then adds voices or samples.
 * Voices are scaled in the frame that Process returns, samples in place by ProcessAudioBlock or
 * ProcessAudio, and the meters are read after a block. Settings text, knob labels and heap use are
 * checked too.
 */
#include "framework/DedoridAudioBlock.h"
#include "modules/audio/effects/GainModule.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace gain_module_tests
{
using GainFixture = tonvexa::test::ModuleSlotFixture<GainModule>;
using StringFixture = tonvexa::test::ModuleSlotFixture<StringGainModule>;
using tonvexa::test::AddTestVoice;

// Context() hands out the address of this int as a non-null handle. It may be passed on and
// compared, but no ChainContext member may be read through it.
int context = 0;
ChainContext* Context()
{
    return reinterpret_cast<ChainContext*> (&context);
}

TEST (GainModule, KnobMapsToDecibelsAndText)
{
    struct Case { float v; float gain; const char* text; };
    // The points lie on dB = 50 * v - 40, with gain = 10^(dB / 20): 0.8 gives 0 dB and gain 1. 1.7
    // would give 45 dB, so the last case holds only if the knob value is limited to 1.
    for (const Case c : { Case { 0.0f, 0.01f, "-40dB" }, Case { 1.0f, 3.1622777f, "10dB" }, Case { 0.8f, 1.0f, "0dB" },
                          Case { 1.7f, 3.1622777f, "10dB" } })
    {
        EXPECT_NEAR (GainKnobGain (c.v), c.gain, 1e-5f) << c.v;
        EXPECT_EQ (GainKnobText (c.v), c.text) << c.v;
    }
}

TEST (GainModule, GlidesAndScalesVoices)
{
    GainFixture f;
    auto& m = f.Make();
    f.Set (1, 1.0f); // +10 dB
    DedoridFrame in;
    in.Clear();
    // After 2000 steps of 0.98 the remaining distance to the target is far below the 1e-4
    // tolerance.
    for (int b = 0; b < 2000; ++b)
        m.Process (&in);
    EXPECT_NEAR (m.GetSmoothedGain(), 3.1622777, 1e-4);
    AddTestVoice (in, 10, 60, 40.0f).SetPressure (0.5f);
    const DedoridFrame* out = m.Process (&in);
    const double g = m.GetSmoothedGain();
    // 1.778 is the square root of 3.1622777 itself, not half of it: an input pressure of 0.5 is
    // expected to come out as if it had been 1. Strike also follows the square root, while
    // harmonic amplitudes take the full gain.
    EXPECT_NEAR (out->voices[0].pressure.Current(), 1.778, 1e-3);
    EXPECT_NEAR (out->voices[0].strike, 40.0 * std::sqrt (g), 1e-3);
    EXPECT_NEAR (out->voices[0].harmonics[1].amplitude, 2.0 * g, 1e-4);
    EXPECT_EQ (out->voices[0].harmonics[1].frequency, in.voices[0].harmonics[1].frequency);

    // Off: voices pass unscaled at once, the gain glides back towards 1 with the 0.98 step.
    f.Set (0, 0.0f);
    out = m.Process (&in);
    EXPECT_FLOAT_EQ (out->voices[0].pressure.Current(), 0.5f);
    // With g near 3.1623 one step gives 0.98 * 3.1623 + 0.02 = 3.119, so switching off causes no
    // jump in the smoothed value.
    EXPECT_NEAR (m.GetSmoothedGain(), 0.98 * g + 0.02, 1e-9);
    for (int b = 0; b < 2000; ++b)
        m.Process (&in);
    EXPECT_NEAR (m.GetSmoothedGain(), 1.0, 1e-6);
}

TEST (GainModule, ScalesEveryAudioFormatAndMeters)
{
    GainFixture f;
    auto& m = f.Make();
    f.Set (1, 0.0f); // -40 dB
    DedoridFrame frame;
    frame.Clear();
    for (int b = 0; b < 3000; ++b)
        m.Process (&frame);
    // The checks use the gain actually reached, not 0.01, because EXPECT_FLOAT_EQ allows just a
    // few units in the last place.
    const float g = (float) m.GetSmoothedGain();
    ASSERT_NEAR (g, 0.01f, 1e-4f);

    DedoridAudioBlock mono (128);
    mono.format = DedoridAudioBlock::Mono;
    mono.mono = new MonoBuffer();
    mono.mono->sampleCount = 128;
    std::fill (mono.mono->samples, mono.mono->samples + 128, 1.0f);
    m.ProcessAudioBlock (&mono, &frame, nullptr);
    EXPECT_FLOAT_EQ (mono.mono->samples[5], g);
    // The meter maps -90 dB to 0 and 0 dB to 1: a gain of 0.01 is -40 dB, so the level is 50 / 90
    // = 0.556. Peak and RMS are equal for a constant signal, so this check does not tell them
    // apart.
    EXPECT_NEAR (m.GetLevel(), (20.0f * std::log10 (g) + 90.0f) / 90.0f, 1e-4f);

    DedoridAudioBlock eight (128);
    auto* d = eight.MakeEightChannel();
    for (int c = 0; c < 8; ++c)
        std::fill (EightChannelSamples (*d, c), EightChannelSamples (*d, c) + 128, 0.5f);
    m.ProcessAudioBlock (&eight, &frame, nullptr);
    // Channel 7 is the last one, so a loop that stops early fails here.
    EXPECT_FLOAT_EQ (EightChannelSamples (*d, 7)[100], 0.5f * g);

    DedoridAudioBlock deep (128);
    deep.format = DedoridAudioBlock::Mono;
    deep.mono = new MonoBuffer();
    deep.mono->sampleCount = 128;
    // The samples are filled before GetDeepBuffer is called, because the check below expects the
    // deep buffer to start from these 1.0 values.
    std::fill (deep.mono->samples, deep.mono->samples + 128, 1.0f);
    DeepBuffer* buffer = deep.GetDeepBuffer (Context());
    ASSERT_NE (buffer, nullptr);
    m.ProcessAudioBlock (&deep, &frame, Context());
    EXPECT_FLOAT_EQ (buffer->audio.samples[3], g);

    // Silence: the meter falls by 10 % per block.
    const float before = m.GetLevel();
    // The logarithm of 0 is not finite, so the expected level comes from the previous one and not
    // from the formula above.
    std::fill (mono.mono->samples, mono.mono->samples + 128, 0.0f);
    m.ProcessAudioBlock (&mono, &frame, nullptr);
    EXPECT_FLOAT_EQ (m.GetLevel(), 0.9f * before);

    // An empty block leaves the meter as it was (no division by a zero count).
    mono.mono->sampleCount = 0;
    m.ProcessAudioBlock (&mono, &frame, nullptr);
    EXPECT_FLOAT_EQ (m.GetLevel(), 0.9f * before);
    EXPECT_TRUE (std::isfinite (m.GetLevel()));
}

TEST (StringGainModule, ScalesStringsAndTheirChannelsOnly)
{
    StringFixture f;
    auto& m = f.Make();
    f.Set (StringGainModule::kFirstStringParameter + 2, 1.0f); // string 2 +10 dB
    DedoridFrame in;
    in.Clear();
    for (int b = 0; b < 2000; ++b)
        m.Process (&in);
    const float g = m.GetStringGain (2);
    EXPECT_NEAR (g, 3.1622777f, 1e-3f);
    // Index 6 lies past the six strings (0 to 5) and reads as gain 1.
    EXPECT_FLOAT_EQ (m.GetStringGain (6), 1.0f);
    // The last argument is the voice's string: 2 picks the raised string, -1 belongs to no string
    // and must pass unscaled.
    AddTestVoice (in, 1, 50, 40.0f, 2).SetPressure (4.0f);
    AddTestVoice (in, 2, 52, 40.0f, -1).SetPressure (4.0f);
    const DedoridFrame* out = m.Process (&in);
    EXPECT_NEAR (out->voices[0].pressure.Current(), 4.0f * std::sqrt (g), 1e-3f);
    EXPECT_FLOAT_EQ (out->voices[1].pressure.Current(), 4.0f);

    DedoridAudioBlock block (128);
    auto* d = block.MakeEightChannel();
    for (int c = 0; c < 8; ++c)
        std::fill (EightChannelSamples (*d, c), EightChannelSamples (*d, c) + 128, 0.5f);
    m.ProcessAudio (&block, &in);
    EXPECT_FLOAT_EQ (EightChannelSamples (*d, 2)[17], 0.5f * g);
    // Channel 1 stays at 0.5 because its knob rests at the default 0 dB; channels 6 and 7 have no
    // string knob at all.
    EXPECT_FLOAT_EQ (EightChannelSamples (*d, 1)[17], 0.5f);
    EXPECT_FLOAT_EQ (EightChannelSamples (*d, 6)[17], 0.5f);
    EXPECT_FLOAT_EQ (EightChannelSamples (*d, 7)[17], 0.5f);
    const float level = m.GetLevel (2);
    // 0.5 * 3.162 is about +4 dB, so the level is 94 / 90 = 1.044: the meter is not cut off at 1.
    EXPECT_NEAR (level, (20.0f * std::log10 (0.5f * g) + 90.0f) / 90.0f, 1e-4f);

    // A stereo block passes unchanged and the meters hold.
    DedoridAudioBlock stereo (128);
    auto* s = stereo.MakeStereo();
    std::fill (s->left, s->left + 128, 0.25f);
    m.ProcessAudio (&stereo, &in);
    EXPECT_FLOAT_EQ (s->left[9], 0.25f);
    EXPECT_FLOAT_EQ (m.GetLevel (2), level);
}

TEST (StringGainModule, KnobLabelsAreTheOpenStringNames)
{
    StringFixture f;
    auto& m = f.Make();
    const char* names[6] = { "E", "A", "D", "G", "B", "E" };
    for (int i = 0; i < 6; ++i)
    {
        Texture* t = m.knobTextures[0] != nullptr ? m.knobTextures[StringGainModule::kFirstStringParameter + i] : nullptr;
        if (t == nullptr)
            GTEST_SKIP() << "no knob textures in this host";
        // Text left from an earlier draw would satisfy FindText, so the texture is emptied first.
        t->Clear();
        // The value text shows while the knob is highlighted.
        m.DrawKnob (StringGainModule::kFirstStringParameter + i, t, true);
        EXPECT_TRUE (t->FindText (names[i])) << i;
        EXPECT_TRUE (t->FindText ("0dB")) << i;
    }
}

struct SettingsCase
{
    const char* label;
    const char* text;
    float enable;
    float gain;
};

TEST (GainModule, SettingsRoundTrip)
{
    // A value that cannot be read as a number is stored as 0, while a missing key keeps its
    // default: 1 for enable, 0.8 for gain.
    const SettingsCase cases[] = {
        { "plain", "{\nenable : 0.00\ngain : 0.30\n}", 0.0f, 0.3f },
        { "unreadable", "{ gain : x }", 1.0f, 0.0f },
        { "missing", "{ }", 1.0f, 0.8f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // A new fixture per case keeps stored values from carrying over to the next text.
        GainFixture f;
        f.Make (c.text);
        EXPECT_FLOAT_EQ (f.StoredValue (0), c.enable);
        EXPECT_FLOAT_EQ (f.StoredValue (1), c.gain);
    }
    GainFixture f;
    f.Make ("{ gain : 0.3 }");
    // Saving writes parameters that were absent from the input too, with two decimals and without
    // the braces.
    EXPECT_EQ (f.Saved(), "enable : 1.00\ngain : 0.30\n");
    StringFixture s;
    s.Make ("{ gain3 : 0.1 }");
    EXPECT_FLOAT_EQ (s.StoredValue (13), 0.1f);
    EXPECT_EQ (s.Saved(), "enable : 1.00\ngain0 : 0.80\ngain1 : 0.80\ngain2 : 0.80\ngain3 : 0.10\ngain4 : 0.80\ngain5 : 0.80\n");
}

TEST (GainModule, AudioPathsAllocateNothing)
{
    GainFixture f;
    auto& gain = f.Make();
    StringFixture s;
    auto& strings = s.Make();
    DedoridFrame frame;
    frame.Clear();
    for (int i = 0; i < 6; ++i)
        AddTestVoice (frame, 50 + i, 40 + 5 * i, 30.0f, i);
    DedoridAudioBlock block (128);
    block.MakeEightChannel();
    // One run of each module comes before the counter exists, so allocations made on a first frame
    // are not counted.
    gain.Process (&frame);
    strings.Process (&frame);
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        gain.ProcessAudioBlock (&block, gain.Process (&frame), nullptr);
        strings.ProcessAudio (&block, strings.Process (&frame));
    }
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace gain_module_tests
