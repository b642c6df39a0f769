/*
 * Checks a tube pre-amp at three levels: gain and shaping formulas against worked numbers, the
 * module run block by block, and a bare amplifier chain run at two oversampling factors. Tests
 * that feed the module themselves call Prepare first and then read the result from the same block,
 * which is processed in place. Running counters in the triode stages show which chain ran and how
 * much, and knob changes are followed from the setter, through the next processed block, into the
 * tone stacks.
 */
#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/DedoridFrame.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/audio/amp/AmpSetup.h"
#include "modules/audio/amp/PreAmpModule.h"
#include "tests/EffectAllocation.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace tube_amp_tests
{
constexpr double kPi = 3.14159265358979323846;

// The factory's module: mode 1.
struct TubeAmp : PreAmpModule
{
    TubeAmp (ModuleAPI& api, const LoadData& data) : PreAmpModule (api, 1, data) {}
};
using TubeAmpFixture = tonvexa::test::ModuleSlotFixture<TubeAmp>;
using tonvexa::test::RunMonoSine;

// Amplitude of the component at hz (x holds whole cycles of it).
double Amplitude (const std::vector<float>& x, double hz)
{
    // Correlating with both a sine and a cosine makes the result independent of phase. A sine of
    // amplitude 0.5 over N samples gives a pair of length 0.5 * N / 2, which the factor 2 / N
    // turns back into 0.5. Part cycles would let one harmonic leak into another, and x must not be
    // empty.
    double s = 0.0, c = 0.0;
    for (size_t k = 0; k < x.size(); ++k)
    {
        s += x[k] * std::sin (2.0 * kPi * hz * (double) k / 48000.0);
        c += x[k] * std::cos (2.0 * kPi * hz * (double) k / 48000.0);
    }
    return 2.0 / (double) x.size() * std::hypot (s, c);
}

TEST (TubeAmp, TanhFilterIsAsymmetric)
{
    struct Case { double x, y; };
    // Inputs of equal size and opposite sign give 0.63 and -0.27, so a symmetric curve such as a
    // plain tanh fails at least one row.
    for (const Case c : { Case { 1.0, 0.63 }, Case { -1.0, -0.27 }, Case { 0.0, 0.0 }, Case { 2.0, 2.82 }, Case { 0.5, 0.195 } })
        EXPECT_NEAR (TanhFilter<double>::Shape (c.x), c.y, 1e-12) << c.x;
    TanhFilter<double> filter;
    double block[2] = { 1.0, -1.0 };
    filter.Process (block, block, 2);
    EXPECT_NEAR (block[0], 0.63, 1e-12);
    EXPECT_NEAR (block[1], -0.27, 1e-12);
}

TEST (TubeAmp, GainStaging)
{
    // The mode 1 rows fit a pre gain of 1 + 100 * drive^3, so drive 0.5 gives 1 + 100 * 0.125 =
    // 13.5, and a post gain of 1.7 / (400 * tanh (pre / 10)), here with tanh (1.35). In the mode 2
    // row 16 * 0.0725 gives the 1.16 inside tanh. Mode 0 expects 1 for both gains even at drive
    // 0.7.
    struct Case { int mode; float drive; double pre, post; };
    const double post0 = 1.7 / (400.0 * (double) std::tanh (0.1f));
    for (const Case c : { Case { 1, 0.0f, 1.0, post0 }, Case { 1, 1.0f, 101.0, 1.7 / (400.0 * (double) std::tanh (10.1f)) },
                          Case { 1, 0.5f, 13.5, 1.7 / (400.0 * (double) std::tanh (1.35f)) },
                          Case { 2, 1.0f, 0.0725, 16.0 * 1.7 / (double) std::tanh (1.16f) }, Case { 0, 0.7f, 1.0, 1.0 } })
    {
        const double pre = PreAmpModule::PreGain (c.mode, c.drive);
        EXPECT_NEAR (pre, c.pre, 1e-9) << c.mode << " " << c.drive;
        EXPECT_NEAR (PreAmpModule::PostGain (c.mode, pre), c.post, 1e-9) << c.mode << " " << c.drive;
    }
    EXPECT_NEAR (post0, 0.0426, 1e-4);
    // tanh (10.1) is practically 1, so full drive leaves 1.7 / 400 = 0.00425.
    EXPECT_NEAR (PreAmpModule::PostGain (1, 101.0), 0.00425, 1e-5);
}

TEST (TubeAmp, SettingsAndStateBlocks)
{
    // A missing key keeps 0.5, text that is no number reads as 0, values outside 0 to 1 are
    // clamped and an unknown key is not saved. The overflowing 1e999 ends as 0, not as the upper
    // limit.
    struct Case { const char* text; const char* saved; };
    for (const Case c : { Case { "{ drive : 0.8\nbass : 0.1\nmid : 0.3\ntreble : 0.4 }", "drive : 0.80\nbass : 0.10\nmid : 0.30\ntreble : 0.40\n" },
                          Case { "{ bass : abc\ntreble : 1.5\nmid : -3\nother : 1 }", "drive : 0.50\nbass : 0.00\nmid : 0.00\ntreble : 1.00\n" },
                          Case { "{ drive : 1e999 }", "drive : 0.00\nbass : 0.50\nmid : 0.50\ntreble : 0.50\n" } })
    {
        TubeAmpFixture f;
        f.Make (c.text);
        EXPECT_EQ (f.Saved(), c.saved) << c.text;
    }

    TubeAmpFixture f;
    auto& m = f.Make();
    const float values[4] = { 2.0f, -1.0f, 0.25f, 0.75f };
    // Four floats make 16 bytes, so 12 and 20 bytes are refused, as is null. The 0.5 read
    // afterwards shows that a refused call stores nothing, since values[0] would have been clamped
    // to 1.
    EXPECT_FALSE (m.LoadState (values, 12));
    EXPECT_FALSE (m.LoadState (values, 20));
    EXPECT_FALSE (m.LoadState (nullptr, 16));
    EXPECT_FLOAT_EQ (f.StoredValue (0), 0.5f);
    EXPECT_TRUE (m.LoadState (values, 16));
    const float expected[4] = { 1.0f, 0.0f, 0.25f, 0.75f };
    for (int i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ (f.StoredValue (i), expected[i]) << i;
}

TEST (TubeAmp, TriodeAddsOddAndEvenHarmonicsAndStaysFinite)
{
    TubeAmpFixture f;
    auto& m = f.Make ("{ drive : 1 }");
    m.Prepare (0, 48000, 128);
    // 1 kHz: 48 samples a cycle, three blocks hold eight cycles.
    const auto y = RunMonoSine (m, 0.5, 1000.0, 30, 3);
    // The 384 samples hold 8, 16 and 24 whole cycles of these frequencies, so the three
    // measurements do not disturb one another.
    const double h1 = Amplitude (y, 1000.0), h2 = Amplitude (y, 2000.0), h3 = Amplitude (y, 3000.0);
    EXPECT_GT (h1, 0.01);
    EXPECT_LT (h1, 10.0);
    EXPECT_GT (h2, 0.01 * h1) << "even harmonic";
    EXPECT_GT (h3, 0.01 * h1) << "odd harmonic";

    // Full-scale and far beyond: finite and bounded, stereo and mono.
    for (const double a : { 1.0, 10.0 })
    {
        const auto z = RunMonoSine (m, a, 110.0, 20, 20);
        for (float v : z)
        {
            ASSERT_TRUE (std::isfinite (v)) << a;
            EXPECT_LT (std::fabs (v), 20.0f) << a;
        }
    }
    // A square wave with 16 samples each way jumps by 20 between neighbouring samples, which is
    // harder on an iterative solver than the sines above. The right channel is inverted, so the
    // two sides get different input.
    DedoridAudioBlock block (128);
    for (int b = 0; b < 20; ++b)
    {
        StereoBuffer* s = block.MakeStereo();
        for (int k = 0; k < 128; ++k)
        {
            s->left[k] = (k / 16) % 2 ? 10.0f : -10.0f;
            s->right[k] = -s->left[k];
        }
        m.ProcessAudio (&block, nullptr);
        for (int k = 0; k < 128; ++k)
            ASSERT_TRUE (std::isfinite (block.stereo->left[k]) && std::isfinite (block.stereo->right[k])) << b;
    }
    // The solver is bounded per sample.
    const auto& triode = m.Chain1()->Triode();
    ASSERT_GT (triode.SampleCount(), 0);
    // Both counters are totals, so this limits the average number of iterations per sample. The
    // check above keeps it from passing as 0 <= 0.
    EXPECT_LE (triode.IterationCount(), TriodeStage::kMaxIterations * triode.SampleCount());
}

TEST (TubeAmp, MonoUsesChainOneOnlyAndFlagsTheFrame)
{
    TubeAmpFixture f;
    auto& m = f.Make();
    m.Prepare (0, 48000, 128);
    DedoridFrame frame;
    DedoridAudioBlock block (128);
    MonoBuffer* mono = block.MakeMono();
    for (int k = 0; k < 128; ++k)
        mono->samples[k] = 0.1f * (float) std::sin (0.1 * k);
    m.ProcessAudio (&block, &frame);
    EXPECT_EQ (frame.reserved & 1u, 1u);
    // Twofold oversampling turns 128 samples into 256 triode steps. The count keeps running: the
    // stereo block brings it to 512, and finding 512 again at the end shows that eight-channel
    // audio bypasses the triode.
    EXPECT_EQ (m.Chain1()->Triode().SampleCount(), 256);
    EXPECT_EQ (m.Chain2()->Triode().SampleCount(), 0);
    block.MakeStereo();
    m.ProcessAudio (&block, nullptr);
    EXPECT_EQ (m.Chain2()->Triode().SampleCount(), 256);

    // Eight channels: scaled by the two gains only.
    EightChannelBuffer* eight = block.MakeEightChannel();
    for (auto& pair : eight->pairs)
        for (int k = 0; k < 128; ++k)
            pair.first[k] = pair.second[k] = 1.0f;
    m.ProcessAudio (&block, nullptr);
    const double g = PreAmpModule::PreGain (1, 0.5f);
    // Drive 0.5 gives 13.5 and a post gain of about 0.00486, so an input of 1 leaves as about
    // 0.0656.
    EXPECT_NEAR (eight->pairs[3].second[5], (float) g * (float) PreAmpModule::PostGain (1, g), 1e-6);
    EXPECT_EQ (m.Chain1()->Triode().SampleCount(), 512);
}

TEST (TubeAmp, ToneKnobsReachTheStacksAtTheNextBlock)
{
    TubeAmpFixture f;
    auto& m = f.Make();
    m.Prepare (0, 48000, 128);
    // The setter alone does not touch the chains, so the bass still reads 0.5 until a block is
    // processed. The 7.0 is out of range and arrives as 1.
    m.SetParameterValue (1, 0.9f);
    m.SetParameterValue (3, 7.0f);
    EXPECT_FLOAT_EQ (m.Chain1()->Tone().CurrentBass(), 0.5f);
    DedoridAudioBlock block (128);
    block.MakeStereo();
    m.ProcessAudio (&block, nullptr);
    for (AmpSetup* chain : { m.Chain1(), m.Chain2() })
    {
        EXPECT_FLOAT_EQ (chain->Tone().CurrentBass(), 0.9f);
        EXPECT_FLOAT_EQ (chain->Tone().CurrentMiddle(), 0.5f);
        EXPECT_FLOAT_EQ (chain->Tone().CurrentTreble(), 1.0f);
    }
    EXPECT_FLOAT_EQ (f.StoredValue (3), 1.0f);
    // A new Prepare puts the knobs' published values on the reset chains.
    f.Publish();
    m.Prepare (0, 44100, 128);
    EXPECT_FLOAT_EQ (m.Chain2()->Tone().CurrentBass(), 0.9f);
}

TEST (TubeAmp, NoAllocationAcrossFormatsAndRates)
{
    TubeAmpFixture f;
    EXPECT_EQ (tonvexa::test::AllocationsAcrossFormats (f.Make(), 96000), 0u);
}

TEST (TubeAmp, BothFactoryNamesGiveTheSameModule)
{
    std::vector<float> outputs[2];
    const char* names[2] = { "Tube Amp", "Tube Amp (HQ)" };
    for (int i = 0; i < 2; ++i)
    {
        // Declared before the processor, so that it is destroyed after the processor built on its
        // api and engine.
        tonvexa::test::HostApiFixture host;
        juce::PluginDescription d;
        d.name = names[i];
        d.fileOrIdentifier = names[i];
        juce::String error;
        LoadData data;
        std::unique_ptr<VSTHostProcessor> processor (CreateVST (*host.api, *host.engine, d, data, 7, error));
        ASSERT_NE (processor, nullptr) << names[i] << " " << error;
        auto* module = dynamic_cast<PreAmpModule*> (dynamic_cast<ModuleHostProcessor&> (*processor).GetModule());
        ASSERT_NE (module, nullptr) << names[i];
        EXPECT_EQ (module->pluginKind, 2);
        EXPECT_EQ (module->GetMode(), 1);
        module->Prepare (0, 48000, 128);
        outputs[i] = RunMonoSine (*module, 0.3, 440.0, 6, 6);
    }
    ASSERT_EQ (outputs[0].size(), outputs[1].size());
    // Compares bits, without any tolerance. The sizes have to match first, because the length of
    // the first output is used for reading both.
    EXPECT_EQ (std::memcmp (outputs[0].data(), outputs[1].data(), outputs[0].size() * sizeof (float)), 0);
}

// The chain without oversampling (factor 1: no interpolator, low-pass or decimation) against
// the 2x chain: both finite, the fundamental of a 1 kHz sine at about the same level, and the
// paths really different.
TEST (TubeAmp, ChainWithoutOversampling)
{
    for (const int type : { 0, 1 })
    {
        SCOPED_TRACE (type);
        std::vector<float> outputs[2];
        const int factors[2] = { 1, 2 };
        for (int i = 0; i < 2; ++i)
        {
            AmpSetup chain (type, 48000, factors[i]);
            EXPECT_EQ (chain.GetOversampling(), factors[i]);
            std::vector<float> x (128);
            for (int b = 0; b < 60; ++b)
            {
                for (int k = 0; k < 128; ++k)
                    x[(size_t) k] = (float) (0.5 * std::sin (2.0 * kPi * 1000.0 * (b * 128 + k) / 48000.0));
                chain.Process (x.data(), x.data(), 128);
                for (float y : x)
                    ASSERT_TRUE (std::isfinite (y)) << "block " << b;
                // The first 30 blocks are left out, so the start-up transient does not enter the
                // measured amplitude.
                if (b >= 30)
                    outputs[i].insert (outputs[i].end(), x.begin(), x.end());
            }
        }
        // 30 blocks of 128 samples hold 80 whole cycles of 1 kHz.
        const double plain = Amplitude (outputs[0], 1000.0);
        const double oversampled = Amplitude (outputs[1], 1000.0);
        ASSERT_GT (oversampled, 0.0);
        EXPECT_GT (plain, 0.0);
        // 3 dB either way allows amplitude ratios from about 0.71 to 1.41.
        EXPECT_NEAR (20.0 * std::log10 (plain / oversampled), 0.0, 3.0);
        EXPECT_NE (outputs[0], outputs[1]);
    }
}
} // namespace tube_amp_tests
