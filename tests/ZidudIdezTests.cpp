// The "ZidudIdez" channel strip: its processor's parameters, programs and XML state, the
// module's settings, state block and knob texts, the gate, limiter and soft clipper edge cases,
// the panel's knobs, markers and response curve on the recorded draw list, and its audio path
// allocating nothing while knobs are written from another thread.

#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/audio/effects/ZidudIdezModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/EffectAllocation.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace zidudidez_tests
{
using ZidudIdez::GainProcessor;
using ZidudIdez::ZidudIdezModule;
using ZidudIdezFixture = tonvexa::test::ModuleSlotFixture<ZidudIdezModule>;
constexpr double kPi = 3.14159265358979323846;

// Runs `blocks` stereo blocks (left: a sine of `amplitude`, right: a different sine); answers
// the left and right output of the last block.
std::pair<std::vector<float>, std::vector<float>> RunStereo (ZidudIdezModule& module, double amplitude, int blocks)
{
    DedoridAudioBlock block (128);
    for (int b = 0; b < blocks; ++b)
    {
        StereoBuffer* stereo = block.MakeStereo();
        for (int k = 0; k < 128; ++k)
        {
            stereo->left[k] = (float) (amplitude * std::sin (2.0 * kPi * 440.0 * (b * 128 + k) / 48000.0));
            stereo->right[k] = (float) (0.3 * std::sin (2.0 * kPi * 97.0 * (b * 128 + k) / 48000.0));
        }
        module.ProcessAudio (&block, nullptr);
    }
    return { std::vector<float> (block.stereo->left, block.stereo->left + 128),
             std::vector<float> (block.stereo->right, block.stereo->right + 128) };
}

TEST (ZidudIdez, ProcessorParametersProgramsAndState)
{
    GainProcessor p (48000);
    EXPECT_EQ (p.getName(), "Zidudidez");
    struct Parameter
    {
        const char* id;
        const char* name;
        float low, high, initial;
    };
    const Parameter table[] = { { "limiter", "Gain", 0, 30, 10 },       { "noisegate", "Noisegate", -120, 0, -60 },
                                { "bassCut", "Low", 14, 70, 14 },        { "midGain", "Amount", -20, 20, 0 },
                                { "midFreq", "Mid", 40, 128, 64 },       { "driveTone", "High", 69, 136, 136 },
                                { "gain", "Overdrive", 0, 40, 0 },       { "level", "Master", -30, 0, -10 } };
    for (int i = 0; i < GainProcessor::parameterCount; ++i)
    {
        SCOPED_TRACE (table[i].id);
        EXPECT_EQ (p.GetParameter (i).getParameterID(), table[i].id);
        EXPECT_EQ (p.GetParameter (i).getName (20), table[i].name);
        EXPECT_FLOAT_EQ (p.GetValue (i), table[i].initial);
        EXPECT_FLOAT_EQ (p.GetParameter (i).convertFrom0to1 (0.0f), table[i].low);
        EXPECT_FLOAT_EQ (p.GetParameter (i).convertFrom0to1 (1.0f), table[i].high);
    }
    EXPECT_EQ (p.getParameters().size(), 8);

    // Programs: Gain, Low, Amount, Mid, High, Overdrive; Noisegate -60 and Master -10 always.
    struct Program
    {
        const char* name;
        float gain, low, amount, mid, high, overdrive;
    };
    const Program programs[] = { { "Old Fashioned", 24, 46, 6, 92, 104, 0 }, { "Almost clean", 20, 45, 0, 80, 136, 12 },
                                 { "Fusion Lead 1", 30, 70, 15, 74, 99, 30 }, { "Fusion Lead 2", 30, 70, 0, 80, 103, 30 },
                                 { "Rhythm", 15, 40, -10, 81, 120, 0 },        { "Spanky Drive", 21, 41, 11, 107, 108, 20 },
                                 { "Thick Drive", 10, 22, 20, 78, 129, 40 },   { "Clean Comp", 20, 40, 0, 80, 136, 0 } };
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE (programs[i].name);
        p.SetValue (GainProcessor::noisegateParameter, -10.0f);
        p.setCurrentProgram (i);
        EXPECT_EQ (p.getProgramName (i), programs[i].name);
        EXPECT_EQ (p.getCurrentProgram(), i);
        const float expected[8] = { programs[i].gain, -60, programs[i].low, programs[i].amount,
                                    programs[i].mid,  programs[i].high, programs[i].overdrive, -10 };
        for (int k = 0; k < 8; ++k)
            EXPECT_NEAR (p.GetValue (k), expected[k], 1e-3) << k;
    }
    EXPECT_EQ (p.getProgramName (8), "");
    p.setCurrentProgram (11);
    EXPECT_EQ (p.getCurrentProgram(), 11);
    EXPECT_EQ (p.getNumPrograms(), 1);

    // State: the element and its attributes in order; a missing attribute reads as 1.
    p.setCurrentProgram (5);
    juce::MemoryBlock state;
    p.getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Zidudidez");
    const char* order[] = { "bassCutInt", "midGain", "noisegate", "gain", "driveToneInt", "limiter", "level", "midFreq" };
    ASSERT_EQ (xml->getNumAttributes(), 8);
    for (int a = 0; a < 8; ++a)
        EXPECT_EQ (xml->getAttributeName (a), order[a]);
    EXPECT_EQ (xml->getStringAttribute ("midFreq"), "107");

    GainProcessor q (48000);
    q.setStateInformation (state.getData(), (int) state.getSize());
    for (int k = 0; k < 8; ++k)
        EXPECT_NEAR (q.GetValue (k), p.GetValue (k), 1e-3) << k;
    juce::MemoryBlock partial;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Zidudidez"), partial);
    q.setStateInformation (partial.getData(), (int) partial.getSize());
    EXPECT_FLOAT_EQ (q.GetValue (GainProcessor::gainParameter), 1.0f);
    EXPECT_FLOAT_EQ (q.GetValue (GainProcessor::noisegateParameter), 0.0f); // 1 clamped to the range
    EXPECT_FLOAT_EQ (q.GetValue (GainProcessor::lowParameter), 14.0f);
    juce::MemoryBlock other;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("Other"), other);
    q.setStateInformation (other.getData(), (int) other.getSize());
    EXPECT_FLOAT_EQ (q.GetValue (GainProcessor::gainParameter), 1.0f); // refused
    const char junk[] = "not a state";
    q.setStateInformation (junk, (int) sizeof junk);
    EXPECT_FLOAT_EQ (q.GetValue (GainProcessor::gainParameter), 1.0f);
}

TEST (ZidudIdez, SettingsStateBlocksAndKnobTexts)
{
    ZidudIdezFixture f;
    auto& m = f.Make();
    PanelLayout layout;
    m.GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 3.0f);
    EXPECT_EQ (layout.KindByte(), 255);
    EXPECT_EQ (f.Saved(), "gain : 0.35\nnoisegate : 0.50\nlow : 0.00\nmidamount : 0.50\nmid : 0.27\nhigh : 1.00\ndrive : 0.00\n");

    // Texts after Prepare (the knobs' values reach the processor there).
    m.Prepare (2, 48000, 128);
    struct Text
    {
        int index;
        const char* text;
    };
    for (const Text& t : { Text { 0, "10dB" }, Text { 1, "-60dB" }, Text { 2, "18Hz" }, Text { 3, "0dB" },
                           Text { 4, "330Hz" }, Text { 5, "21096Hz" }, Text { 6, "0dB" } })
        EXPECT_EQ (m.GetValueText (t.index), t.text) << t.index;

    // Settings: present keys only, unreadable values as 0, other keys ignored.
    auto& loaded = f.Make ("{ drive : 0.75\nlow : x\nlevel : 0.9 }");
    EXPECT_FLOAT_EQ (f.StoredValue (6), 0.75f);
    EXPECT_FLOAT_EQ (f.StoredValue (2), 0.0f);
    EXPECT_FLOAT_EQ (f.StoredValue (0), 0.35f);
    (void) loaded;

    // State blocks: id float 1 (rounded), 32 bytes apply the seven values clamped to 0..1.
    struct Block
    {
        const char* name;
        float id;
        int size;
        bool accepted;
        bool applied;
    };
    const Block blocks[] = { { "id 1.2, 32 bytes", 1.2f, 32, true, true }, { "id 1.6", 1.6f, 32, false, false },
                             { "id 1, 8 bytes", 1.0f, 8, true, false },    { "4 bytes", 1.0f, 4, false, false } };
    for (const auto& b : blocks)
    {
        SCOPED_TRACE (b.name);
        auto& module = f.Make();
        float data[8] = { b.id, 0.1f, 0.2f, 2.0f, -1.0f, 0.5f, 0.6f, 0.7f };
        EXPECT_EQ (module.LoadState (data, b.size), b.accepted);
        const float expected[7] = { 0.1f, 0.2f, 1.0f, 0.0f, 0.5f, 0.6f, 0.7f };
        const float defaults[7] = { 0.35f, 0.5f, 0.0f, 0.5f, 0.27f, 1.0f, 0.0f };
        for (int i = 0; i < 7; ++i)
            EXPECT_FLOAT_EQ (f.StoredValue (i), b.applied ? expected[i] : defaults[i]) << i;
    }
}

TEST (ZidudIdez, StereoInGivesTheProcessedLeftOnBothSidesAndHighRatesPassThrough)
{
    ZidudIdezFixture f;
    auto& m = f.Make();
    // Before the first Prepare, and above 192 kHz, the block passes unchanged.
    for (const int rate : { 0, 384000 })
    {
        SCOPED_TRACE (rate);
        if (rate > 0)
            m.Prepare (2, rate, 128);
        DedoridAudioBlock block (128);
        StereoBuffer* stereo = block.MakeStereo();
        for (int k = 0; k < 128; ++k)
        {
            stereo->left[k] = 0.01f * (float) k;
            stereo->right[k] = -0.02f * (float) k;
        }
        m.ProcessAudio (&block, nullptr);
        for (int k = 0; k < 128; ++k)
        {
            ASSERT_EQ (block.stereo->left[k], 0.01f * (float) k);
            ASSERT_EQ (block.stereo->right[k], -0.02f * (float) k);
        }
    }
    m.Prepare (2, 48000, 128);
    EXPECT_EQ (m.GetProcessor().GetLineLength(), 48);
    const auto out = RunStereo (m, 0.3, 40);
    EXPECT_EQ (out.first, out.second);
    double energy = 0.0;
    for (float x : out.first)
        energy += (double) x * x;
    EXPECT_GT (energy, 1e-4);
}

TEST (ZidudIdez, GateAndSoftClipperEdges)
{
    ZidudIdezFixture f;
    auto& m = f.Make();
    m.Prepare (2, 48000, 128);
    auto& p = m.GetProcessor();
    const double k5 = p.GetGateRate();
    EXPECT_NEAR (k5, 31.400001049041748 / (48000.0 + 31.400001049041748), 1e-15);

    // Threshold -120 dB: one sample above it opens the gate by 25 k5.
    p.SetValue (GainProcessor::noisegateParameter, -120.0f);
    float one[2] = { 0.5f, 0.0f };
    p.ProcessStereo (one, nullptr, 1);
    EXPECT_NEAR (p.GetGate(), 25.0 * k5, 1e-12);

    // Threshold 0 dB: a loud tone opens it, a quiet one lets it fall by (1 - k5) per sample.
    p.SetValue (GainProcessor::noisegateParameter, 0.0f);
    RunStereo (m, 4.0, 20);
    const double open = p.GetGate();
    EXPECT_GT (open, 0.5);
    DedoridAudioBlock block (128);
    StereoBuffer* stereo = block.MakeStereo();
    std::fill (stereo->left, stereo->left + 128, 0.001f);
    m.ProcessAudio (&block, nullptr); // the loud tone's filter tails die away here
    const double closing = p.GetGate();
    EXPECT_LT (closing, open);
    std::fill (stereo->left, stereo->left + 128, 0.001f);
    m.ProcessAudio (&block, nullptr);
    EXPECT_NEAR (p.GetGate() / closing, std::pow (1.0 - k5, 128), 1e-9);

    // The soft clipper: bypassed below 0.1 dB of Overdrive, active above. (0.1 itself reads back
    // from the parameter's normalised store as 0.0999999, so the cases stay clear of it.)
    struct Case
    {
        float overdrive;
        bool sameAsZero;
    };
    std::vector<float> reference;
    for (const Case& c : { Case { 0.0f, true }, Case { 0.09f, true }, Case { 0.11f, false }, Case { 20.0f, false } })
    {
        SCOPED_TRACE (c.overdrive);
        m.Prepare (2, 48000, 128);
        p.SetValue (GainProcessor::noisegateParameter, -120.0f);
        p.SetValue (GainProcessor::overdriveParameter, c.overdrive);
        const auto out = RunStereo (m, 0.3, 20).first;
        if (reference.empty())
            reference = out;
        if (c.sameAsZero)
            EXPECT_EQ (out, reference);
        else
            EXPECT_NE (out, reference);
    }
}

// --- panel ---------------------------------------------------------------------------------------

TEST (ZidudIdezPanel, KnobsMarkersAndTheResponseCurve)
{
    ZidudIdezFixture f;
    auto& m = f.Make();
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (600, 400);
    auto frame = [&] {
        f.slotApi.ResetDrawList();
        m.Render (panel, MouseState(), loop);
        return f.slotApi.GetSprites();
    };
    auto count = [] (const std::vector<Sprite>& sprites, const Texture* texture) {
        int n = 0;
        for (const auto& s : sprites)
            n += texture != nullptr && s.texture == texture ? 1 : 0;
        return n;
    };
    // Without a Prepare only the base panel: no knobs.
    EXPECT_EQ (count (frame(), m.knobTextures[2]), 0);

    m.Prepare (2, 48000, 128);
    m.SetupPanel ({});
    const auto sprites = frame();
    const Sprite tone = panel.Sub (0.0f, 0.44f, 1.0f, 0.22f);
    const Sprite gains = panel.Sub (0.02f, 0.77f, 0.96f, 0.22f);
    struct Place
    {
        int index;
        Sprite at;
    };
    for (const Place& place : { Place { 2, tone.Column (0, 4) }, Place { 3, tone.Column (1, 4) }, Place { 4, tone.Column (2, 4) },
                                Place { 5, tone.Column (3, 4) }, Place { 0, gains.Column (0, 3) }, Place { 1, gains.Column (1, 3) },
                                Place { 6, gains.Column (2, 3) } })
    {
        const Sprite* drawn = nullptr;
        for (const auto& s : sprites)
            if (s.texture == m.knobTextures[place.index] && s.texture != nullptr)
                drawn = &s;
        ASSERT_NE (drawn, nullptr) << place.index;
        EXPECT_NEAR (drawn->x, place.at.x, 0.01f) << place.index;
        EXPECT_NEAR (drawn->w, place.at.w, 0.01f) << place.index;
    }
    // Low at note 14 (≤ 20): mid, high and the horizontal marker only; Low at 0.5 (note 42)
    // adds the low-cut marker.
    EXPECT_EQ (count (sprites, m.GetMarkerTexture()), 3);
    EXPECT_LE (m.GetLowCutPosition(), 0.0f);
    m.GetProcessor().SetNormalised (GainProcessor::lowParameter, 0.5f);
    m.UpdateCurve();
    EXPECT_EQ (count (frame(), m.GetMarkerTexture()), 4);
    EXPECT_NEAR (m.GetLowCutPosition(), (42.0f - 20.0f) / 120.0f, 1e-6);
    EXPECT_NEAR (m.GetMidPosition(), (64.0f - 20.0f) / 120.0f, 1e-6);
    EXPECT_NEAR (m.GetHighCutPosition(), (136.0f - 20.0f) / 120.0f, 1e-6);

    // The curve: unity gain at half height away from the filters (note 115 = 7 kHz), the
    // 800 Hz dip below it (a higher value), a mid boost above (a lower value) at the mid note.
    const auto& flat = m.GetCurve();
    EXPECT_NEAR (flat[115 - 20], 0.5f, 0.03f);
    EXPECT_GT (flat[79 - 20], 0.6f); // 784 Hz
    const float level = m.GetMidLevel();
    EXPECT_FLOAT_EQ (level, flat[64 - 20]);
    m.GetProcessor().SetNormalised (GainProcessor::amountParameter, 1.0f);
    m.UpdateCurve();
    EXPECT_LT (m.GetCurve()[64 - 20], level - 0.2f);
    for (float v : m.GetCurve())
        ASSERT_TRUE (v >= 0.0f && v <= 1.0f);

    // Knob faces: the parameter's name in capitals and its value text.
    struct Face
    {
        int index;
        const char* caption;
        const char* text;
    };
    for (const Face& face : { Face { 0, "GAIN", "10dB" }, Face { 1, "NOISEGATE", "-60dB" }, Face { 4, "MID", "330Hz" },
                              Face { 6, "OVERDRIVE", "0dB" } })
    {
        Texture* t = m.knobTextures[face.index];
        ASSERT_NE (t, nullptr);
        m.DrawKnob (face.index, t, true);
        EXPECT_TRUE (t->FindText (face.caption)) << face.caption;
        EXPECT_TRUE (t->FindText (face.text)) << face.text;
    }
}

TEST (ZidudIdez, AudioAllocatesNothingWhileKnobsAreWrittenFromAnotherThread)
{
    ZidudIdezFixture f;
    auto& m = f.Make();
    EXPECT_EQ (tonvexa::test::AllocationsAcrossFormats (m, 44100), 0u);

    // Knob writes from a second thread while blocks run and formats alternate (run under
    // ThreadSanitizer too).
    m.Prepare (2, 48000, 128);
    std::atomic<bool> running { true };
    std::thread knobs ([&] {
        int i = 0;
        while (running.load())
        {
            m.SetParameterValue (i % 7, (float) (i % 13) / 12.0f);
            ++i;
        }
    });
    DedoridAudioBlock block (128);
    for (int b = 0; b < 300; ++b)
    {
        if (b % 2 == 0)
            block.MakeMono()->samples[3] = 0.5f;
        else
            block.MakeStereo()->left[3] = 0.5f;
        m.ProcessAudio (&block, nullptr);
        for (int k = 0; k < 128; ++k)
            ASSERT_TRUE (std::isfinite (block.stereo->left[k])) << b;
    }
    running = false;
    knobs.join();
}

TEST (ZidudIdez, FactoryRowMakesTheModule)
{
    tonvexa::test::HostApiFixture f;
    juce::PluginDescription d;
    d.fileOrIdentifier = "ZidudIdez";
    juce::String error;
    std::unique_ptr<VSTHostProcessor> processor (CreateVST (*f.api, *f.engine, d, LoadData {}, 7, error));
    ASSERT_NE (processor, nullptr) << error;
    auto& host = dynamic_cast<ModuleHostProcessor&> (*processor);
    EXPECT_NE (dynamic_cast<ZidudIdezModule*> (host.GetModule()), nullptr);
    host.Release();
}
} // namespace zidudidez_tests
