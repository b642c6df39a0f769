/*
 * Tests the overdrive effect and the waveshapers beneath it by measuring numbers rather than
 * comparing stored audio. The shapers are checked alone against calculus and awkward inputs. For
 * the module, a test sets the drive in its host slot, calls Prepare with a rate and block size,
 * runs sine blocks through it and measures level, glide or aliasing. Further tests cover channel
 * format changes without allocation, the knob text and creation through the factory.
 */
#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/LoadData.h"
#include "framework/ModuleHostProcessor.h"
#include "framework/PanelLayout.h"
#include "framework/SecretModuleAPI.h"
#include "modules/audio/effects/OverdriveModule.h"
#include "modules/audio/effects/Waveshapers.h"
#include "tests/EffectAllocation.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestSupport.h"
#include "render/Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace overdrive_module_tests
{
using tonvexa::test::RunMonoSine;
constexpr double kPi = 3.14159265358979323846;
constexpr int kSlot = 12;

// The member order matters: the module is built on slotApi, which is built on the host fixture's
// api.
struct OverdriveFixture : tonvexa::test::HostApiFixture
{
    SecretModuleAPI slotApi { *api, kSlot };
    OverdriveModule module { slotApi };

    // Parameter 1 is the drive. Both the stored and the live value are set, so knob text and sound
    // agree.
    void SetDrive (float v)
    {
        Stored()[kSlot][1].StoreValue (v);
        Live()[kSlot][1].StoreValue (v);
    }
};

double Peak (const std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x)
        p = std::max (p, (double) std::fabs (v));
    return p;
}

// Energy left after removing the components at the given frequencies (whole cycles in x).
double ResidualEnergy (const std::vector<float>& x, std::initializer_list<double> hz)
{
    std::vector<double> r (x.begin(), x.end());
    const double n = (double) x.size();
    for (double f : hz)
    {
        // Projects the signal on a sine and a cosine. Over whole cycles a sine of amplitude A
        // gives s = A * n / 2, so 2 / n * s is A again and the subtraction removes it. The
        // frequencies are taken at a fixed rate of 48000.
        double s = 0.0, c = 0.0;
        for (size_t k = 0; k < x.size(); ++k)
        {
            s += r[k] * std::sin (2.0 * kPi * f * (double) k / 48000.0);
            c += r[k] * std::cos (2.0 * kPi * f * (double) k / 48000.0);
        }
        for (size_t k = 0; k < x.size(); ++k)
            r[k] -= 2.0 / n * (s * std::sin (2.0 * kPi * f * (double) k / 48000.0) + c * std::cos (2.0 * kPi * f * (double) k / 48000.0));
    }
    double e = 0.0;
    for (double v : r)
        e += v * v;
    return e;
}

TEST (Waveshapers, AntiderivativesMatchTheirFunctions)
{
    TanhNL<StandardNL> tanhShaper;
    HardClip<StandardNL> clip;
    for (const StandardNL* nl : { (const StandardNL*) &tanhShaper, (const StandardNL*) &clip })
        for (const double x : { -7.0, -1.5, -0.99, -0.2, 0.0, 0.3, 0.999, 1.2, 4.0, 19.0 })
        {
            // A central difference: the slope of F1 must be f, and the slope of F2 must be F1.
            const double h = 1e-5;
            EXPECT_NEAR ((nl->F1 (x + h) - nl->F1 (x - h)) / (2 * h), nl->f (x), 1e-6) << x;
            EXPECT_NEAR ((nl->F2 (x + h) - nl->F2 (x - h)) / (2 * h), nl->F1 (x), 1e-6) << x;
        }
    // Fixes the integration constant, which the slopes above can't show.
    EXPECT_NEAR (tanhShaper.F2 (0.0), 0.0, 1e-12);
    // F1 is ln cosh x, and cosh 800 is too large for a double. For large x it equals x - ln 2.
    EXPECT_NEAR (tanhShaper.F1 (800.0), 800.0 - std::log (2.0), 1e-9); // no overflow
}

TEST (Waveshapers, IllConditionedBranches)
{
    // A constant input: ADAA1 gives f(x) exactly, ADAA2 gives 0 once its differences agree.
    TanhNL<ADAA1> first;
    TanhNL<ADAA2> second;
    first.reset (96000.0, 256);
    second.reset (96000.0, 256);
    float a[16], b[16];
    std::fill (a, a + 16, 0.7f);
    std::fill (b, b + 16, 0.7f);
    first.process (a, 16);
    second.process (b, 16);
    // Sample 0 is left out because its predecessor is the reset state, not 0.7. From then on the
    // difference of inputs is 0 and can't be divided by.
    for (int k = 1; k < 16; ++k)
        EXPECT_EQ (a[k], (float) std::tanh ((double) 0.7f)) << k;
    for (int k = 3; k < 16; ++k)
        EXPECT_EQ (b[k], 0.0f) << k;
    // Plain scheme: f itself; ADAA2's output stays within ±1 and finite for wild input.
    TanhNL<StandardNL> plain;
    float c[4] = { 0.5f, -3.0f, 1e30f, -1e30f };
    plain.process (c, 4);
    EXPECT_FLOAT_EQ (c[0], (float) std::tanh (0.5));
    // Near 5 a float's step is about 4.8e-7, so 5.0f + 1e-9f is 5.0f again and the shaper meets
    // two equal inputs straight after huge jumps.
    float d[6] = { 1e30f, -1e30f, 0.0f, 5.0f, 5.0f + 1e-9f, -2.0f };
    second.process (d, 6);
    for (float v : d)
    {
        EXPECT_TRUE (std::isfinite (v));
        EXPECT_LE (std::fabs (v), 1.0f);
    }
}

// The compensation is 0.05 / tanh (0.05 * drive), which keeps an input of 0.05 at 0.05 for any
// drive. At 100 that is 0.05 / tanh (5) = 0.0500045. The text is 40 dB times the knob value,
// without decimals: 0.51 gives 20.4 and shows 20dB.
TEST (OverdriveModule, CompensationAndKnobText)
{
    EXPECT_NEAR (OverdriveModule::Compensation (1.0), 0.05 / std::tanh (0.05), 1e-12);
    EXPECT_NEAR (OverdriveModule::Compensation (1.0), 1.0008, 1e-4);
    EXPECT_NEAR (OverdriveModule::Compensation (100.0), 0.0500045, 1e-6);
    struct Case { float v; const char* text; };
    for (const Case c : { Case { 0.1f, "4dB" }, Case { 0.0f, "0dB" }, Case { 1.0f, "40dB" }, Case { 0.51f, "20dB" } })
        EXPECT_EQ (OverdriveModule::DriveText (c.v), c.text);
    OverdriveFixture f;
    EXPECT_FLOAT_EQ (f.Stored()[kSlot][1].StoredValue(), 0.1f);
    EXPECT_EQ (f.module.hostApi->GetSlotSetting (kSlot, 1), 3);
    EXPECT_TRUE (f.module.AcceptsHex());
    PanelLayout layout;
    f.module.GetPanelLayout (layout);
    EXPECT_EQ (layout.width, 1.5f);
    EXPECT_EQ (layout.KindByte(), 255);

    // The knob face: label and the dB text of the stored value.
    Texture* t = f.module.knobTextures[1];
    if (t == nullptr)
        GTEST_SKIP() << "no knob textures in this host";
    // Cleared first, so that the text found below comes from this drawing.
    t->Clear();
    f.module.DrawKnob (1, t, true);
    EXPECT_TRUE (t->FindText ("DRIVE"));
    EXPECT_TRUE (t->FindText ("4dB"));
}

TEST (OverdriveModule, LevelsAfterSettling)
{
    // Drive 1 (40 dB): 0.05 stays 0.05, 1 saturates near 0.05, 0.001 gains about fivefold.
    // A saturated sine is nearly square: its plateau (the median of |y|) is the level, the
    // band-limiting filters' overshoot at the edges is not.
    struct Case { double amplitude; double expected; double tolerance; bool plateau; };
    // At a drive of 100 the output is 0.0500045 * tanh (100 * a). For a = 0.001 that is 0.0500045
    // * 0.0997, about 0.005.
    for (const Case c : { Case { 0.05, 0.05, 0.003, false }, Case { 1.0, 0.05, 0.003, true }, Case { 0.001, 0.005, 0.0005, false } })
    {
        OverdriveFixture f;
        f.SetDrive (1.0f);
        f.module.Prepare (0, 48000, 128);
        auto out = RunMonoSine (f.module, c.amplitude, 500.0, 300, 20);
        if (c.plateau)
        {
            for (auto& v : out)
                v = std::fabs (v);
            // Puts the median in the middle without sorting the rest, which is enough here.
            std::nth_element (out.begin(), out.begin() + (long) out.size() / 2, out.end());
            EXPECT_NEAR (out[out.size() / 2], c.expected, c.tolerance);
        }
        else
            EXPECT_NEAR (Peak (out), c.expected, c.tolerance) << c.amplitude;
    }
    // Drive 0: nearly transparent (amplitude 0.01 kept within 0.1 %).
    OverdriveFixture f;
    f.SetDrive (0.0f);
    f.module.Prepare (0, 48000, 128);
    // The drive is 1 here, so the peak should be 1.0008 * tanh (0.01), about 0.010008.
    EXPECT_NEAR (Peak (RunMonoSine (f.module, 0.01, 500.0, 300, 20)), 0.01, 2e-5);
}

// Each call moves the drive one step: 0.95 of the old value plus 0.05 of the target 100. From 0
// that gives 5, then 9.75.
TEST (OverdriveModule, StartsNearlyTransparentAndGlides)
{
    OverdriveFixture f;
    f.SetDrive (1.0f);
    f.module.Prepare (0, 48000, 128);
    RunMonoSine (f.module, 0.01, 500.0, 1, 1);
    EXPECT_NEAR (f.module.GetSmoothedDrive(), 5.0, 1e-3);
    RunMonoSine (f.module, 0.01, 500.0, 1, 1);
    EXPECT_NEAR (f.module.GetSmoothedDrive(), 0.95 * 5.0 + 5.0, 1e-3);
}

TEST (OverdriveModule, AliasingBelowANaiveShaper)
{
    // A full-scale 5 kHz sine at 48 kHz and 20 dB of drive: what is not the fundamental or its
    // third harmonic (15 kHz, the only harmonic below Nyquist besides it) is aliasing.
    OverdriveFixture f;
    // 20 dB is a drive of 10. The fifth harmonic at 25 kHz folds to 48 - 25 = 23 kHz and so counts
    // as aliasing.
    f.SetDrive (0.5f);
    f.module.Prepare (0, 48000, 128);
    const auto out = RunMonoSine (f.module, 1.0, 5000.0, 300, 75); // 9600 samples, 1000 whole cycles
    // The naive shaper gets the drive the module really reached, so that both have the same gain.
    const double drive = f.module.GetSmoothedDrive();
    const double g = OverdriveModule::Compensation (drive);
    std::vector<float> naive (out.size());
    for (size_t k = 0; k < naive.size(); ++k)
        naive[k] = (float) (g * std::tanh (drive * std::sin (2.0 * kPi * 5000.0 * (double) k / 48000.0)));
    const double shaped = ResidualEnergy (out, { 5000.0, 15000.0 });
    const double reference = ResidualEnergy (naive, { 5000.0, 15000.0 });
    // These are energies, so -20 dB means at most a hundredth of the naive shaper's aliasing.
    EXPECT_LT (10.0 * std::log10 (shaped / reference), -20.0) << shaped << " " << reference;
}

TEST (OverdriveModule, FormatsSwitchStagesWithoutAllocating)
{
    OverdriveFixture f;
    f.module.Prepare (0, 48000, 128);
    DedoridAudioBlock block (128);
    block.MakeMono();
    f.module.ProcessAudio (&block, nullptr);
    EXPECT_EQ (f.module.GetStage()->GetChannelCount(), 1);
    block.MakeEightChannel();
    block.MakeStereo();
    f.module.ProcessAudio (&block, nullptr);
    EXPECT_EQ (f.module.GetStage()->GetChannelCount(), 2);
    EXPECT_EQ (block.format, (std::uint32_t) DedoridAudioBlock::Stereo);

    // Counting starts once the module has processed audio. From here format changes and even the
    // new sample rate halfway must neither allocate nor free.
    tonvexa::test::AllocationCounter counter;
    for (int b = 0; b < 100; ++b)
    {
        if (b == 50)
            f.module.Prepare (0, 96000, 128);
        if (b % 3 == 0)
            block.MakeMono()->samples[5] = 0.3f;
        else if (b % 3 == 1)
            block.MakeStereo()->left[9] = -0.4f;
        else
            block.MakeEightChannel()->pairs[2].second[7] = 0.2f;
        f.module.ProcessAudio (&block, nullptr);
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (counter.frees(), 0u);
    // The last pass has b = 99, which is divisible by 3 and therefore mono.
    EXPECT_EQ (f.module.GetStage()->GetChannelCount(), 1);

    // A 256-sample eight-channel block after 128-sample ones stays within the stage's size.
    DedoridAudioBlock wide (256);
    EightChannelBuffer* data = wide.MakeEightChannel();
    for (int k = 0; k < 256; ++k)
        data->pairs[3].second[k] = 0.5f;
    f.module.ProcessAudio (&wide, nullptr);
    for (int k = 0; k < 256; ++k)
        ASSERT_TRUE (std::isfinite (data->pairs[3].second[k]));
}

TEST (OverdriveModule, TheFactoryMakesIt)
{
    tonvexa::test::HostApiFixture host;
    juce::PluginDescription d;
    d.name = "Overdrive";
    d.fileOrIdentifier = "Overdrive";
    juce::String error;
    LoadData data;
    std::unique_ptr<VSTHostProcessor> processor (CreateVST (*host.api, *host.engine, d, data, 7, error));
    ASSERT_NE (processor, nullptr) << error;
    // The reference cast throws if the factory returned another kind of processor; the pointer
    // cast gives null for another module, which the next check catches.
    auto* module = dynamic_cast<OverdriveModule*> (dynamic_cast<ModuleHostProcessor&> (*processor).GetModule());
    ASSERT_NE (module, nullptr);
    EXPECT_EQ (module->pluginKind, 2);
}
} // namespace overdrive_module_tests
