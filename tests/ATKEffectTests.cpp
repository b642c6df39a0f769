/*
 * Checks the delay, flanger and chorus effects against closed formulas, from the sample level up
 * to their panels. The first tests drive the DSP classes alone, and the module tests then set
 * knobs, call Prepare with a sample rate and push blocks of 128 samples through ProcessAudio,
 * comparing the output with values worked out beside it. Later tests build the modules through the
 * factory, write knobs from a second thread while blocks run, and read back what the panels draw.
 * Each test builds its own modules, so no audio state passes from one test to the next. Within a
 * test the order of knob writes, Prepare and blocks matters, because delay lines and sweep phases
 * carry over from block to block.
 */
#include "app/ModuleFactory.h"
#include "framework/DedoridAudioBlock.h"
#include "framework/ModuleHostProcessor.h"
#include "modules/audio/effects/ATKChorusModule.h"
#include "modules/audio/effects/ATKDelayModule.h"
#include "modules/audio/effects/FlangerModule.h"
#include "modules/audio/effects/OverdriveModule.h"
#include "modules/audio/amp/PreAmpModule.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/TestRenderLoop.h"
#include "modules/audio/effects/ATKEffect.h"
#include "modules/audio/effects/dsp/DelayLines.h"
#include "modules/audio/effects/dsp/IirFilters.h"
#include "tests/EffectAllocation.h"
#include "tests/ExpressionTestSupport.h"
#include "tests/HostApiFixture.h"
#include "tests/ProcessorTestSupport.h"
#include "tests/TestSupport.h"
#include "render/Texture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <complex>
#include <cstring>
#include <atomic>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

namespace atk_effect_tests
{
using DelayFixture = tonvexa::test::ModuleSlotFixture<ATKDelayModule>;

// Modules without load data: the fixture's slot API and nothing else.
template <typename Module>
struct PlainFixture : tonvexa::test::HostApiFixture
{
    static constexpr int kSlot = 12;
    // Members are built in declaration order, so slotApi must stay above module, which takes it in
    // its constructor. On the way out the module is destroyed first, while its API still exists.
    SecretModuleAPI slotApi { *api, kSlot };
    Module module { slotApi };
};
using FlangerFixture = PlainFixture<FlangerModule>;
using ChorusFixture = PlainFixture<ATKChorusModule>;

constexpr double kPi = 3.14159265358979323846;

// A stereo block of 128 samples with x[k] in both channels.
template <typename Fn>
void FillStereo (DedoridAudioBlock& block, Fn x)
{
    // The loop length is fixed at 128, so the block must be made for at least that many samples. x
    // runs once for each k in rising order and its result goes to both channels, which lets a test
    // compare left with right exactly.
    StereoBuffer* s = block.MakeStereo();
    for (int k = 0; k < 128; ++k)
        s->left[k] = s->right[k] = x (k);
}

using tonvexa::test::AllocationsAcrossFormats;

// --- own DSP classes --------------------------------------------------------------------------

TEST (ATKDsp, FixedDelayLineIsTheUniversalComb)
{
    // xh[n] = x[n] + FB·xh[n−M], y[n] = BL·xh[n] + FF·xh[n−M], against the formula directly.
    struct Case { int delay; float blend, feedback, feedForward; };
    // The three cases separate the terms of the formula: 7 has feedback only, so an impulse would
    // return as 0.5 at sample 7 and 0.25 at sample 14; 3 is a pure delay with no direct sound; 13
    // uses all three gains with a negative feedback.
    for (const Case c : { Case { 7, 1.0f, 0.5f, 0.0f }, Case { 3, 0.0f, 0.0f, 1.0f }, Case { 13, 0.3f, -0.7f, 0.6f } })
    {
        FixedDelayLine line (32);
        line.SetDelay (c.delay);
        line.SetBlend (c.blend);
        line.SetFeedback (c.feedback);
        line.SetFeedForward (c.feedForward);
        std::mt19937 random (3);
        std::vector<float> x (200), y (200), xh (200, 0.0f);
        for (auto& v : x)
            v = (float) random() / 4294967296.0f - 0.5f;
        // The signal goes in as two calls of 100 samples. 100 is no multiple of 7, 3 or 13, so the
        // second call starts in the middle of a delay period and matches only if the line keeps
        // its contents and position between calls.
        line.Process (x.data(), y.data(), 100);
        line.Process (x.data() + 100, y.data() + 100, 100);
        for (int n = 0; n < 200; ++n)
        {
            // Up to sample c.delay - 1 there is no past value and the reference reads 0, so the
            // line has to start out silent. xh holds the signal inside the loop, not the output;
            // feeding y back instead would give a different comb.
            const float past = n >= c.delay ? xh[(size_t) (n - c.delay)] : 0.0f;
            xh[(size_t) n] = x[(size_t) n] + c.feedback * past;
            EXPECT_NEAR (y[(size_t) n], c.blend * xh[(size_t) n] + c.feedForward * past, 1e-6f) << c.delay << " " << n;
        }
    }
}

TEST (ATKDsp, VariableDelayGroupDelayMatchesTheFraction)
{
    // A slow sine delayed by a constant d: the phase lag at frequency f is 2π f d / fs for
    // whole and fractional d alike (the all-pass's group delay at low frequency is its fraction).
    const double fs = 48000.0, f = 200.0;
    for (const float d : { 0.0f, 5.0f, 10.25f, 10.5f, 37.8f })
    {
        VariableDelayLine line (1024);
        line.Reset (1000);
        // 9600 samples are 40 periods of 200 Hz at 48 kHz, 240 samples each. Only the second half
        // is correlated: 20 whole periods, so the double-frequency term cancels, and the start,
        // where the line still holds silence, is left out.
        const int n = 9600;
        std::vector<float> x ((size_t) n), y ((size_t) n), delays ((size_t) n, d);
        for (int k = 0; k < n; ++k)
            x[(size_t) k] = (float) std::sin (2.0 * kPi * f * k / fs);
        line.Process (x.data(), delays.data(), y.data(), n);
        std::complex<double> in, out;
        for (int k = n / 2; k < n; ++k)
        {
            const std::complex<double> w = std::polar (1.0, -2.0 * kPi * f * k / fs);
            in += (double) x[(size_t) k] * w;
            out += (double) y[(size_t) k] * w;
        }
        // Delaying by d turns the output's phase back by 2π f d / fs, so in / out has that angle
        // with a positive sign. For 37.8 samples it is about 0.99 rad. The angle wraps at π,
        // reached at 120 samples here, so a longer test delay would need a lower frequency.
        const double lag = std::arg (in / out) * fs / (2.0 * kPi * f);
        EXPECT_NEAR (lag, d, 0.02) << d;
        // The magnitude ratio is checked beside the lag because an interpolator could give the
        // right phase and still lose level at fractional delays such as 10.5.
        EXPECT_NEAR (std::abs (out) / std::abs (in), 1.0, 1e-3) << d;
    }
}

TEST (ATKDsp, WhiteNoiseFollowsMt19937FromSeed5489)
{
    WhiteNoise noise;
    std::mt19937 reference; // default seed 5489
    for (int i = 0; i < 1000; ++i)
    {
        // The 32-bit draw is divided by 2^32 in double and narrowed to float at the end: a draw of
        // 0 gives -1 and 2147483648 gives 0. Doing the division in float would round the draw
        // first and could change the last bits.
        const float expected = (float) (-1.0 + 2.0 * (double) reference() / 4294967296.0);
        const float v = noise.Next();
        ASSERT_FLOAT_EQ (v, expected) << i;
        ASSERT_GE (v, -1.0f);
        ASSERT_LT (v, 1.0f);
    }
    // Reset must return to the start of the sequence, and Skip must use up one draw for each
    // sample skipped. Both generators then stand at the 142nd draw from the seed, so a Skip that
    // is off by one shows up at once.
    noise.Reset();
    reference.seed (5489);
    noise.Skip (141);
    reference.discard (141);
    EXPECT_FLOAT_EQ (noise.Next(), (float) (-1.0 + 2.0 * (double) reference() / 4294967296.0));
}

TEST (ATKDsp, ButterworthMagnitudesFollowTheWarpedFormula)
{
    // |H| = 1 / √(1 + r^(2N)), r = tan(πf/fs) / tan(πfc/fs) for the low-pass (its inverse for the
    // high-pass): −3 dB at the cut-off.
    struct Case { ButterworthFilter::Kind kind; int order; double cutoff; double rate; };
    for (const Case c : { Case { ButterworthFilter::HighPass, 2, 60.0, 48000.0 }, Case { ButterworthFilter::LowPass, 3, 17000.0, 96000.0 },
                          Case { ButterworthFilter::LowPass, 1, 1000.0, 44100.0 }, Case { ButterworthFilter::HighPass, 4, 500.0, 48000.0 } })
        for (const double ratio : { 0.5, 1.0, 2.0 })
        {
            const double f = c.cutoff * ratio;
            // The tangent in the formula runs to infinity at half the sample rate, so frequencies
            // near it are left out. The highest one here is 34000 Hz at a rate of 96000, below its
            // limit of 43200.
            if (f >= 0.45 * c.rate)
                continue;
            ButterworthFilter filter;
            filter.Setup (c.kind, c.order, c.cutoff, c.rate);
            const int n = (int) c.rate; // one second: settled, whole cycles for these frequencies
            std::complex<double> sum;
            for (int k = 0; k < n; ++k)
            {
                const double y = filter.ProcessSample (std::sin (2.0 * kPi * f * k / c.rate));
                // The first half second lets the filter settle and is not summed. Over the second
                // half the double-frequency term makes f whole cycles and cancels, which holds as
                // long as cut-off times ratio is a whole number of hertz; a new case should keep
                // to that.
                if (k >= n / 2)
                    sum += y * std::polar (1.0, -2.0 * kPi * f * k / c.rate);
            }
            // Correlating a sine of amplitude A over N samples gives a sum of size A · N / 2, so
            // the factor 2 / N recovers the gain. N is written as n - n / 2 so that it equals the
            // number of samples summed even when n is odd.
            const double measured = 2.0 * std::abs (sum) / (n - n / 2);
            double r = std::tan (kPi * f / c.rate) / std::tan (kPi * c.cutoff / c.rate);
            if (c.kind == ButterworthFilter::HighPass)
                r = 1.0 / r;
            // At the cut-off r is 1 and the result is 0.7071 for any order. For the 60 Hz
            // high-pass of order 2 measured at 30 Hz, r is about 0.5, turned over to 2, and the
            // expected gain is 1 / √17, about 0.243.
            const double expected = 1.0 / std::sqrt (1.0 + std::pow (r, 2.0 * c.order));
            EXPECT_NEAR (measured, expected, 2e-3) << c.order << " " << c.cutoff << " " << ratio;
        }
}

TEST (ATKDsp, InterpolatorReproducesFifthOrderPolynomials)
{
    // A fifth-order polynomial is fixed by six points, so an interpolator of that order must
    // return it up to rounding. Scaling t by 10 keeps u below 4 over the 40 inputs, which limits
    // the size of the terms and so the float error.
    auto p = [] (double t) { const double u = t / 10.0; return 0.3 * u * u * u * u * u - 0.8 * u * u * u + 0.5 * u * u - u + 0.2; };
    Interpolator2x up;
    float in[40], out[80];
    for (int k = 0; k < 40; ++k)
        in[k] = (float) p (k);
    // Two calls of 20 inputs each check that the input history survives from one call to the next.
    // The output runs three input samples behind, so out[20] stands at t = 7, and out[0] to out[5]
    // would lie before the first input; the comparison starts later, at j = 12.
    up.Process (in, out, 20);
    up.Process (in + 20, out + 40, 20);
    for (int j = 12; j < 80; ++j)
        EXPECT_NEAR (out[j], p (j / 2.0 - 3.0), 1e-5 + 1e-6 * std::fabs (p (j / 2.0 - 3.0))) << j; // float arithmetic
    float down[40];
    Decimate2x (out, down, 40);
    // The comparison is exact: decimation takes sample 2k as it stands, here index 20 for 10, with
    // no averaging of neighbours. A filter built into Decimate2x would break this.
    EXPECT_EQ (down[10], out[20]);
}

TEST (ATKDsp, SoftClipKeepsTheMiddleAndBendsTheEnds)
{
    // The cases follow one curve: up to the threshold t the value passes unchanged, above it the
    // result is t + (1 - t) · tanh ((|x| - t) / (1 - t)) with the sign of x. For x = -2 and t =
    // 0.8 the argument is 1.2 / 0.2 = 6. Both parts meet at t, and the output levels off at 1.
    struct Case { double x, t, y; };
    for (const Case c : { Case { 0.3, 0.5, 0.3 }, Case { -0.5, 0.5, -0.5 }, Case { 1.0, 0.5, 0.5 + 0.5 * std::tanh (1.0) },
                          Case { -2.0, 0.8, -0.8 - 0.2 * std::tanh (6.0) }, Case { 100.0, 0.5, 1.0 } })
        EXPECT_NEAR (SoftClip (c.x, c.t), c.y, 1e-12) << c.x << " " << c.t;
}

// --- Delay --------------------------------------------------------------------------------------

TEST (DelayModule, KnobTexts)
{
    // The unit changes at exactly one second: 0.9994 still reads 999MS and must not come out as
    // 1000MS. A value beyond the range, such as 3.0, shows the upper limit.
    struct Case { float v; const char* text; };
    for (const Case c : { Case { 0.0f, "0MS" }, Case { 0.25f, "250MS" }, Case { 0.05f, "50MS" }, Case { 0.9994f, "999MS" },
                          Case { 1.0f, "1.0SEC" }, Case { 3.0f, "1.0SEC" } })
        EXPECT_EQ (ATKDelayModule::DelayTimeText (c.v), c.text) << c.v;
}

TEST (DelayModule, KnobValuesReachTheLines)
{
    DelayFixture f;
    auto& m = f.Make();
    m.SetParameterValue (0, 0.0f); // the 50 ms floor
    m.SetParameterValue (1, 1.0f); // FEEDBACK dragged to the end
    m.SetParameterValue (3, 0.4f);
    f.Publish();
    m.Prepare (0, 44100, 128);
    // 0.05 s at 44100 Hz is 2205 samples. The floor applies to the line alone, since the stored
    // knob value checked next stays 0.
    EXPECT_EQ (m.Left()->Line().GetDelay(), 2205);
    EXPECT_FLOAT_EQ (f.StoredValue (0), 0.0f); // the knob shows 0MS
    // Feedback passes two limits: the knob is stored as at most 0.999, and the line then gets at
    // most 0.9, which keeps the loop gain below 1 so that echoes die away.
    EXPECT_FLOAT_EQ (f.StoredValue (1), 0.999f);
    EXPECT_FLOAT_EQ (m.Right()->Line().GetFeedback(), 0.9f);
    EXPECT_FLOAT_EQ (m.Right()->Line().GetFeedForward(), 0.4f);

    // A knob change between blocks reaches the lines at the next block.
    m.SetParameterValue (0, 1.0f);
    DedoridAudioBlock block (128);
    FillStereo (block, [] (int) { return 0.0f; });
    // Nothing is prepared again here; the new delay of 1 s, 44100 samples, has to be picked up by
    // ProcessAudio itself.
    m.ProcessAudio (&block, nullptr);
    EXPECT_EQ (m.Left()->Line().GetDelay(), 44100);
}

TEST (DelayModule, ImpulseGivesTheInputAndFeedbackEchoes)
{
    struct Case { float feedback, slapback, wet; };
    for (const Case c : { Case { 0.5f, 0.0f, 1.0f }, Case { 0.25f, 0.3f, 1.0f }, Case { 0.6f, 0.2f, 0.5f }, Case { 0.0f, 0.0f, 1.0f } })
    {
        DelayFixture f;
        auto& m = f.Make();
        f.Set (0, 0.05f); // 2400 samples at 48 kHz
        f.Set (1, c.feedback);
        f.Set (2, c.wet);
        f.Set (3, c.slapback);
        m.Prepare (0, 48000, 128);
        std::vector<float> left, right;
        DedoridAudioBlock block (128);
        // 60 blocks are 7680 samples, just enough to include the third echo at 7200. A longer
        // delay in f.Set (0, ...) would need more blocks.
        for (int b = 0; b < 60; ++b)
        {
            FillStereo (block, [b] (int k) { return b == 0 && k == 0 ? 1.0f : 0.0f; });
            m.ProcessAudio (&block, nullptr);
            left.insert (left.end(), block.stereo->left, block.stereo->left + 128);
            right.insert (right.end(), block.stereo->right, block.stereo->right + 128);
        }
        // The direct sound stays at 1 even where wet is 0.5, so the wet knob scales the echoes
        // alone. With feedback 0.6, slapback 0.2 and wet 0.5 the echoes are 0.4, 0.24 and 0.144.
        EXPECT_FLOAT_EQ (left[0], 1.0f);
        // Echo j at j·M: wet · (FB + FF) · FB^(j−1).
        const float first = c.wet * (c.feedback + c.slapback);
        EXPECT_NEAR (left[2400], first, 1e-6f);
        EXPECT_NEAR (left[4800], first * c.feedback, 1e-6f);
        EXPECT_NEAR (right[7200], first * c.feedback * c.feedback, 1e-6f);
        double rest = 0.0;
        for (size_t k = 1; k < left.size(); ++k)
            if (k % 2400 != 0)
                rest += std::fabs (left[k]);
        // The sum between the echoes must be exactly 0, with no tolerance: the delay is a whole
        // number of samples, so an echo may not smear into its neighbours and no smoothing may
        // leave a residue.
        EXPECT_EQ (rest, 0.0);
    }
}

TEST (DelayModule, FormatsAndIdentity)
{
    DelayFixture f;
    auto& m = f.Make();
    f.Set (2, 0.0f);
    f.Set (3, 0.0f);
    DedoridAudioBlock block (128);
    auto sine = [] (int k) { return (float) std::sin (0.05 * k); };

    // Before the first Prepare nothing changes.
    FillStereo (block, [] (int) { return 0.25f; });
    // ProcessAudio has to be harmless before a sample rate is known; the block comes back
    // untouched instead of being muted.
    m.ProcessAudio (&block, nullptr);
    EXPECT_EQ (block.stereo->left[3], 0.25f);

    m.Prepare (0, 48000, 128);
    for (int b = 0; b < 40; ++b)
    {
        FillStereo (block, sine);
        m.ProcessAudio (&block, nullptr);
        for (int k = 0; k < 128; ++k)
            ASSERT_EQ (block.stereo->left[k], sine (k)) << b; // DRY / WET 0, SLAPBACK 0: exact
    }

    // A mono block stays mono and is processed by the first unit only.
    f.Set (2, 1.0f);
    f.Set (1, 0.5f);
    m.Prepare (0, 48000, 128);
    DedoridAudioBlock mono (128);
    tonvexa::test::MakeMonoBlock (mono);
    mono.mono->samples[0] = 1.0f;
    m.ProcessAudio (&mono, nullptr);
    EXPECT_EQ (mono.format, (std::uint32_t) DedoridAudioBlock::Mono);
    EXPECT_EQ (mono.mono->samples[0], 1.0f);
    float silent[128] {};
    for (int b = 1; b < 40; ++b)
        m.ProcessAudio (&mono, nullptr), std::memcpy (mono.mono->samples, silent, sizeof silent);
    // The probe is silent, so a non-zero sample on the right could come only from what that
    // channel's own line had stored.
    DedoridAudioBlock probe (128);
    FillStereo (probe, [] (int) { return 0.0f; });
    m.ProcessAudio (&probe, nullptr);
    // The right line heard nothing of the mono impulse.
    for (int k = 0; k < 128; ++k)
        ASSERT_EQ (probe.stereo->right[k], 0.0f);

    // Eight channels pass unchanged.
    DedoridAudioBlock eight (128);
    EightChannelBuffer* data = eight.MakeEightChannel();
    data->pairs[1].first[5] = 0.7f;
    m.ProcessAudio (&eight, nullptr);
    // The format is checked before data is read again, because the pointer into the eight-channel
    // buffer is useful only while the block keeps that layout.
    EXPECT_EQ (eight.format, (std::uint32_t) DedoridAudioBlock::EightChannel);
    EXPECT_EQ (data->pairs[1].first[5], 0.7f);
}

TEST (DelayModule, StateBlocks)
{
    // A block is five floats: id, delay time, feedback, wet, slapback. It is taken only with an id
    // that counts as 1 (1.4 does, 2.0 does not), a length of exactly 20 bytes and usable numbers;
    // NaN and 1e30 make the module refuse it.
    struct Case { std::vector<float> floats; bool applied; };
    for (const Case& c : { Case { { 1.0f, 0.3f, 0.5f, 0.8f, 0.1f }, true }, Case { { 2.0f, 0.3f, 0.5f, 0.8f, 0.1f }, false },
                           Case { { 1.0f, 0.3f, 0.5f, 0.8f }, false }, Case { { 1.0f, 0.3f, 0.5f, 0.8f, 0.1f, 0.0f }, false },
                           Case { { 1.0f }, false }, Case { { 1.4f, 1.0f, 1.0f, 0.0f, 1.0f }, true },
                           Case { { NAN, 0.3f, 0.5f, 0.8f, 0.1f }, false }, Case { { 1e30f, 0.3f, 0.5f, 0.8f, 0.1f }, false } })
    {
        DelayFixture f;
        auto& m = f.Make();
        EXPECT_EQ (m.LoadState (c.floats.data(), (int) (c.floats.size() * 4)), c.applied) << c.floats[0];
        // Loading is all or nothing. After a refusal the knobs still hold their construction
        // values 0.5, 0.25, 1 and 0, so a block with one bad number must not leave the others
        // changed. In an accepted block a feedback of 1.0 is stored as 0.999.
        const float expected[4] = { c.applied ? std::min (c.floats[1], 1.0f) : 0.5f,
                                    c.applied ? std::min (c.floats[2], 0.999f) : 0.25f, c.applied ? c.floats[3] : 1.0f,
                                    c.applied ? c.floats[4] : 0.0f };
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (f.StoredValue (i), expected[i]) << i;
    }
    DelayFixture f;
    // The length is right here, so the null pointer alone has to cause the refusal.
    EXPECT_FALSE (f.Make().LoadState (nullptr, 20));
}

TEST (DelayModule, SettingsLines)
{
    DelayFixture f;
    f.Make();
    // The lines are saved in a fixed order with drywet first, which is not the order of the
    // parameter indices. The comparison covers the whole text, so a change of order, spacing or
    // decimals fails.
    EXPECT_EQ (f.Saved(), "drywet : 1.00\ndelaytime : 0.50\nfeedback : 0.25\nslapback : 0.00\n");

    // In the second case text that is no number reads as 0, 7 and -2 are pulled to the ends of the
    // range, the unknown key is passed over, and the missing drywet keeps its default of 1. A
    // feedback of 0.999 would also print as 1.00.
    struct Case { const char* text; const char* saved; };
    for (const Case c : { Case { "{ delaytime : 0.8\nfeedback : 0.1\nslapback : 0.3\ndrywet : 0.4 }",
                                 "drywet : 0.40\ndelaytime : 0.80\nfeedback : 0.10\nslapback : 0.30\n" },
                          Case { "{ delaytime : abc\nfeedback : 7\nslapback : -2\nother : 1 }",
                                 "drywet : 1.00\ndelaytime : 0.00\nfeedback : 1.00\nslapback : 0.00\n" } })
    {
        DelayFixture g;
        g.Make (c.text);
        EXPECT_EQ (g.Saved(), c.saved) << c.text;
    }

    // An unreadable delay time plays as the 50 ms floor.
    DelayFixture g;
    auto& m = g.Make ("{ delaytime : abc }");
    m.Prepare (0, 44100, 128);
    EXPECT_EQ (m.Left()->Line().GetDelay(), 2205);
}

TEST (DelayModule, NoAllocationAcrossFormatsAndRates)
{
    DelayFixture f;
    EXPECT_EQ (AllocationsAcrossFormats (f.Make(), 96000), 0u);
}

// --- Flanger ------------------------------------------------------------------------------------

TEST (FlangerModule, ProgramsAndConstructionValues)
{
    struct Case { const char* name; float rate, depth, mix, feedback, delay; };
    const Case cases[4] = { { "Flange", 0.3f, 0.25f, 0.47f, 0.267f, 1.0f }, { "Phase Canceller", 0.5f, 0.2f, 0.47f, 0.3f, 1.0f },
                            { "Chorus Doubler", 0.6f, 0.6f, 0.35f, 0.3f, 0.7f }, { "Mad Modulator", 0.75f, 1.0f, 0.5f, 0.75f, 1.0f } };
    for (int i = 0; i < 4; ++i)
    {
        const auto& p = FlangerModule::GetProgram (i);
        EXPECT_STREQ (p.name, cases[i].name);
        EXPECT_FLOAT_EQ (p.rate, cases[i].rate);
        EXPECT_FLOAT_EQ (p.depth, cases[i].depth);
        EXPECT_FLOAT_EQ (p.mix, cases[i].mix);
        EXPECT_FLOAT_EQ (p.feedback, cases[i].feedback);
        EXPECT_FLOAT_EQ (p.delay, cases[i].delay);
        // The longest delay of every program stays inside the 2048-sample line.
        EXPECT_LT (2000.0f * p.depth * p.depth + 1.0f, 2048.0f) << i;
    }
    FlangerFixture f;
    const auto& d = f.module.GetDerived();
    // Before Prepare the module already has values, worked out for 44100 Hz from the first
    // program. The exponent is 3 · 0.3 - 2 = -1.1 from its rate, and the sweep depth is 2000 ·
    // 0.25² = 125 samples; wet and dry add up to 1.
    EXPECT_FLOAT_EQ (d.increment, (float) (2.0 * std::pow (10.0, -1.1) / 44100.0));
    EXPECT_FLOAT_EQ (d.sweepDepth, 125.0f);
    EXPECT_FLOAT_EQ (d.wet, 0.47f);
    EXPECT_FLOAT_EQ (d.dry, 0.53f);
    EXPECT_FLOAT_EQ (d.feedbackGain, 1.9f * 0.267f - 0.95f);
    EXPECT_FLOAT_EQ (d.offset, 0.0f);
    EXPECT_EQ (f.module.GetParameterCount(), 3);

    // Rates of 0 or below change nothing.
    f.module.Prepare (0, 0, 128);
    EXPECT_FLOAT_EQ (f.module.GetDerived().sweepDepth, 125.0f);
}

TEST (FlangerModule, QueriesAndTexts)
{
    FlangerFixture f;
    f.module.Prepare (0, 48000, 128);
    // The knobs run on another scale than the program values: rate 0.3 shows as knob 0.5 and depth
    // 0.25 also as 0.5. The texts come from the derived values, so the depth is 125 samples / 48 =
    // 2.6 ms. Index 5 lies past the end and answers with error values, not a failure.
    struct Case { int index; const char* name; float value; const char* text; };
    for (const Case c : { Case { 0, "Rate", 0.5f, "12.6 s" }, Case { 1, "Depth", 0.5f, "2.6 ms" }, Case { 2, "Mix", 0.47f, "47%" },
                          Case { 3, "Feedback", 0.5f, "50%" }, Case { 4, "Delay", 1.0f, "100%" }, Case { 5, "error", 0.0f, "0%" } })
    {
        EXPECT_EQ (FlangerModule::GetParameterName (c.index), c.name);
        EXPECT_NEAR (f.module.GetParameterKnobValue (c.index), c.value, 1e-5f) << c.index;
        EXPECT_EQ (f.module.GetParameterText (c.index), c.text) << c.index;
    }
    // At this setting the sweep stands still and has no period, so the text is a dash where a
    // division would give an endless time.
    f.module.SetParameterValue (0, 0.01f);
    EXPECT_EQ (f.module.GetParameterText (0), "-");
}

// Runs n blocks of an impulse at sample 0 and answers the left channel.
std::vector<float> FlangerImpulse (FlangerModule& m, int blocks)
{
    std::vector<float> out;
    DedoridAudioBlock block (128);
    for (int b = 0; b < blocks; ++b)
    {
        FillStereo (block, [b] (int k) { return b == 0 && k == 0 ? 1.0f : 0.0f; });
        m.ProcessAudio (&block, nullptr);
        out.insert (out.end(), block.stereo->left, block.stereo->left + 128);
    }
    return out;
}

TEST (FlangerModule, StoppedSweepRestsAtItsDeepestPoint)
{
    // Knob 0 below 1/60 stops the sweep at phase 0; the delay is 500 q² samples.
    for (const float q : { 0.4f, 0.2f, 0.6f })
    {
        FlangerFixture f;
        f.module.Prepare (0, 48000, 128);
        f.module.SetParameterValue (0, 0.01f);
        f.module.SetParameterValue (1, q);
        // Four blocks are 512 samples. The deepest setting, q = 0.6, delays by 180 samples and
        // puts its second echo at 361, so both fit.
        const auto out = FlangerImpulse (f.module, 4);
        EXPECT_EQ (f.module.GetDerived().increment, 0.0f);
        EXPECT_EQ (f.module.GetPhase(), 0.0f);
        const int m = (int) std::lround (500.0f * q * q);
        const float dry = 0.53f, wet = 0.47f, g = 1.9f * 0.267f - 0.95f;
        EXPECT_NEAR (out[0], dry, 1e-6f);
        // The delayed signal is subtracted, so the first echo is -0.47. The feedback gain is about
        // -0.443, which makes the second one positive, about 0.208.
        EXPECT_NEAR (out[(size_t) m], -wet, 1e-5f) << q;
        // y[n] = g · y[n − m − 1] + x[n − m]: the next echo is one sample later than 2m.
        EXPECT_NEAR (out[(size_t) (2 * m + 1)], -wet * g, 1e-5f) << q;
        EXPECT_NEAR (out[(size_t) m + 3], 0.0f, 1e-6f);
    }
}

TEST (FlangerModule, ZeroDepthIsAOnePoleRecursion)
{
    FlangerFixture f;
    f.module.Prepare (0, 48000, 128);
    f.module.SetParameterValue (1, 0.0f);
    DedoridAudioBlock block (128);
    auto x = [] (int k) { return (float) std::sin (0.03 * k) + 0.2f; };
    FillStereo (block, x);
    f.module.ProcessAudio (&block, nullptr);
    const float g = 1.9f * 0.267f - 0.95f;
    float y = 0.0f;
    for (int k = 0; k < 128; ++k)
    {
        y = x (k) + g * y;
        // With no depth the delay is 0 and the loop still takes one sample, so y is a one-pole
        // filter. At k = 0 the input is 0.2, y is 0.2, and the output is 0.106 - 0.094 = 0.012.
        ASSERT_NEAR (block.stereo->left[k], x (k) * 0.53f - 0.47f * y, 1e-5f) << k;
        // A tolerance of 0 asks for equality: both channels got the same input and must share the
        // same sweep.
        ASSERT_NEAR (block.stereo->right[k], block.stereo->left[k], 0.0f);
    }
}

TEST (FlangerModule, FeedbackChangeRestartsTheSweepAndMonoComesBackStereo)
{
    FlangerFixture f;
    f.module.Prepare (0, 48000, 128);
    DedoridAudioBlock block (128);
    tonvexa::test::MakeMonoBlock (block);
    f.module.ProcessAudio (&block, nullptr);
    EXPECT_EQ (block.format, (std::uint32_t) DedoridAudioBlock::Stereo);
    EXPECT_GT (f.module.GetPhase(), 0.0f);
    // The value written is the one the knob already has, so the gain stays the same; the write
    // itself restarts the sweep. Index 3 can be set although GetParameterCount gives 3.
    f.module.SetParameterValue (3, 0.5f);
    EXPECT_NEAR (f.module.GetParameterKnobValue (3), 0.5f, 1e-6f);
    f.module.ProcessAudio (&block, nullptr);
    // One increment is about 3.31e-6, so a block that starts from phase 0 ends near 4.24e-4. A
    // sweep that had run on from the first block would stand at twice that, far outside the
    // tolerance.
    EXPECT_NEAR (f.module.GetPhase(), 128.0f * f.module.GetDerived().increment, 1e-6f);
    EXPECT_FLOAT_EQ (f.module.GetDerived().feedbackGain, 1.9f * 0.267f - 0.95f);

    // A state block of id 1 and three values sets rate, depth and mix.
    const float state[4] = { 1.0f, 0.5f, 0.2f, 0.3f };
    EXPECT_TRUE (f.module.LoadState (state, 16));
    EXPECT_NEAR (f.module.GetParameterKnobValue (1), 0.2f, 1e-6f);
    EXPECT_FALSE (f.module.LoadState (state, 12));

    // Values from outside are held to the knob range, so the sweep stays finite.
    const float wild[4] = { 1.0f, 1e30f, -5.0f, NAN };
    // Unlike the delay, the flanger accepts such a block and repairs each value: 1e30 becomes 1,
    // while -5 and NaN become 0. A plain min and max can let NaN through, so that case needs care
    // when the limits are changed.
    EXPECT_TRUE (f.module.LoadState (wild, 16));
    EXPECT_FLOAT_EQ (f.module.GetParameterKnobValue (0), 1.0f);
    EXPECT_FLOAT_EQ (f.module.GetParameterKnobValue (1), 0.0f);
    EXPECT_FLOAT_EQ (f.module.GetParameterKnobValue (2), 0.0f);
    FillStereo (block, [] (int k) { return k == 0 ? 1.0f : 0.0f; });
    f.module.ProcessAudio (&block, nullptr);
    for (int k = 0; k < 128; ++k)
        ASSERT_TRUE (std::isfinite (block.stereo->left[k]));
}

TEST (FlangerModule, NoAllocationAcrossFormatsRatesAndKnobs)
{
    FlangerFixture f;
    EXPECT_EQ (AllocationsAcrossFormats (f.module, 96000), 0u);
}

// --- factory --------------------------------------------------------------------------------------

TEST (ATKEffectFactory, RowsMakeTheModules)
{
    struct Case { const char* name; int parameters; };
    for (const Case c : { Case { "Delay", 4 }, Case { "Flanger", 3 }, Case { "Chorus", 3 } })
    {
        // The host is declared before the processor, so the processor is destroyed while the host
        // it was built with is still there.
        tonvexa::test::HostApiFixture host;
        juce::PluginDescription d;
        d.name = c.name;
        d.fileOrIdentifier = c.name;
        juce::String error;
        LoadData data;
        std::unique_ptr<VSTHostProcessor> processor (CreateVST (*host.api, *host.engine, d, data, 7, error));
        ASSERT_NE (processor, nullptr) << c.name << " " << error;
        // The inner cast is to a reference and throws if the factory made another kind of
        // processor. The outer one is to a pointer and gives null for a module that is no
        // ATKEffect, which the next check catches.
        auto* module = dynamic_cast<ATKEffect*> (dynamic_cast<ModuleHostProcessor&> (*processor).GetModule());
        ASSERT_NE (module, nullptr) << c.name;
        EXPECT_EQ (module->pluginKind, 2);
        EXPECT_EQ (module->GetParameterCount(), c.parameters);
        EXPECT_EQ (module->GetEffectId(), 1);
    }
}

// --- Chorus -------------------------------------------------------------------------------------

TEST (ChorusModule, KnobsSetCutoffsAndDepths)
{
    ChorusFixture f;
    f.module.Prepare (0, 48000, 128);
    f.module.SetParameterValue (1, 0.0f);
    f.module.SetParameterValue (0, 1.0f);
    DedoridAudioBlock block (128);
    FillStereo (block, [] (int) { return 0.0f; });
    // The silent block is needed: the voices take over the new knob values and fill their delay
    // arrays during processing, and both are read below.
    f.module.ProcessAudio (&block, nullptr);
    struct Case { int kind; float cutoff; float ms; };
    // Knob 0 at 1 gives 19 + 1 = 20 ms and knob 1 at 0 gives 0.1 Hz. The outer voices scale both:
    // voice 0 has 0.6796 · 20 = 13.592 ms and 1.1516 · 0.1 Hz, voice 2 has 1.2817 · 20 = 25.634
    // ms. That last one is about 1230 samples and swings up to about 2449, under the limit of
    // 3000.
    for (const Case c : { Case { 0, 0.11516f, 13.592f }, Case { 1, 0.1f, 20.0f }, Case { 2, 0.09571f, 25.634f } })
    {
        const ATKMonoChorus& v = f.module.Voice (c.kind);
        EXPECT_NEAR (v.GetCutoff(), c.cutoff, 1e-6f) << c.kind;
        EXPECT_NEAR (v.GetOffset(), 48.0f * c.ms, 1e-2f) << c.kind;
        EXPECT_FLOAT_EQ (v.GetVolume(), v.GetOffset());
        EXPECT_EQ (v.GetMaxDelay(), 3000);
        // The sweep stays within 0.01 D .. 1.99 D, below the line's maximum.
        for (int k = 0; k < 128; ++k)
        {
            ASSERT_GE (v.GetDelays()[k], 0.01f * v.GetOffset() - 1e-3f);
            ASSERT_LE (v.GetDelays()[k], 1.99f * v.GetOffset() + 1e-3f);
            ASSERT_LT (v.GetDelays()[k], (float) v.GetMaxDelay());
        }
    }
    EXPECT_EQ (f.module.KnobText (0), "20ms");
    EXPECT_EQ (f.module.KnobText (1), "0 Hz");
    EXPECT_EQ (f.module.GetParameterText (0), "20.000000 ms");
    EXPECT_EQ (f.module.GetParameterText (1), "0.100000 Hz");
    EXPECT_EQ (f.module.GetParameterText (2), "75%");
    EXPECT_EQ (ATKChorusModule::GetParameterName (2), "Dry/Wet");
    EXPECT_EQ (ATKChorusModule::GetParameterName (3), "error");
}

TEST (ChorusModule, DryWetMixesTheVoices)
{
    auto sine = [] (int k) { return 0.5f * (float) std::sin (2.0 * kPi * 440.0 * k / 48000.0); };
    for (const float mix : { 0.0f, 1.0f, 0.4f })
    {
        ChorusFixture f;
        f.module.SetParameterValue (2, mix);
        f.module.Prepare (0, 48000, 128);
        // Reference voices built and set as the module sets them (defaults depth 0.5, rate 0.2).
        ATKMonoChorus l (0, 48000), c (1, 48000), r (2, 48000);
        // This gives 10.5 ms and 0.58 Hz. The middle voice then rests at 504 samples, the left one
        // at about 343 and the right one at about 646.
        const float d = 19.0f * 0.5f + 1.0f, hz = (float) (2.4 * 0.2 + 0.1);
        for (auto [voice, df, rf] : { std::tuple { &l, 0.6796f, 1.1516f }, std::tuple { &c, 1.0f, 1.0f }, std::tuple { &r, 1.2817f, 0.9571f } })
        {
            voice->Prepare (48000);
            const float samples = 48000.0f * (df * d) / 1000.0f;
            voice->SetOffsetVolume (samples, samples);
            voice->SetCutoff (rf * hz);
        }
        DedoridAudioBlock block (128);
        // The energy guards the comparison below: reference and module would also agree if their
        // voices were silent. 20 blocks hold 2560 samples, so 0.125 for each leaves plenty above
        // 100 even after the time the line takes to fill.
        double voiceEnergy = 0.0;
        for (int b = 0; b < 20; ++b)
        {
            auto x = [&] (int k) { return sine (b * 128 + k); };
            FillStereo (block, x);
            float in[128], lo[128], co[128], ro[128];
            for (int k = 0; k < 128; ++k)
                in[k] = x (k);
            // Each reference voice runs once per block on the same input as the module, so the
            // sweeps stay in step. An extra run would move a phase on and break the comparison
            // from there.
            l.Run (in, lo, 128);
            c.Run (in, co, 128);
            r.Run (in, ro, 128);
            f.module.ProcessAudio (&block, nullptr);
            for (int k = 0; k < 128; ++k)
                voiceEnergy += (double) lo[k] * lo[k];
            for (int k = 0; k < 128; ++k)
            {
                if (mix == 0.0f)
                    ASSERT_EQ (block.stereo->left[k], in[k]);
                // The middle voice goes to both sides and is averaged with the outer one. At a mix
                // of 0.4 the left output is 0.6 of the input plus 0.2 of each of its two voices.
                ASSERT_NEAR (block.stereo->left[k], in[k] * (1.0f - mix) + (lo[k] + co[k]) * 0.5f * mix, 1e-6f) << b << " " << k;
                ASSERT_NEAR (block.stereo->right[k], in[k] * (1.0f - mix) + (ro[k] + co[k]) * 0.5f * mix, 1e-6f) << b << " " << k;
            }
        }
        // The voices carry the delayed sine (about 0.125 per sample once the line has filled).
        EXPECT_GT (voiceEnergy, 100.0);
    }
}

TEST (ChorusModule, BeforePrepareNothingChangesAndMonoComesBackStereo)
{
    ChorusFixture f;
    DedoridAudioBlock block (128);
    tonvexa::test::MakeMonoBlock (block);
    block.mono->samples[3] = 0.5f;
    // Without a sample rate the mono block is left alone, even its format. After Prepare the same
    // block comes back as stereo, since the voices differ left and right.
    f.module.ProcessAudio (&block, nullptr);
    EXPECT_EQ (block.format, (std::uint32_t) DedoridAudioBlock::Mono);
    EXPECT_EQ (block.mono->samples[3], 0.5f);
    f.module.SetParameterValue (0, 0.25f);
    EXPECT_FLOAT_EQ (f.module.GetParameterKnobValue (0), 0.25f);

    f.module.Prepare (0, 44100, 128);
    f.module.ProcessAudio (&block, nullptr);
    EXPECT_EQ (block.format, (std::uint32_t) DedoridAudioBlock::Stereo);

    const float state[4] = { 1.0f, 0.1f, 0.9f, 0.3f };
    EXPECT_TRUE (f.module.LoadState (state, 16));
    EXPECT_FLOAT_EQ (f.module.GetParameterKnobValue (1), 0.9f);
}

TEST (ChorusModule, NoAllocationAcrossFormatsRatesAndKnobs)
{
    ChorusFixture f;
    EXPECT_EQ (AllocationsAcrossFormats (f.module, 192000), 0u);
}

// --- knob writes from the panel thread -----------------------------------------------------------

TEST (ATKEffectRace, KnobWritesWhileBlocksRunAndFormatsAlternate)
{
    // Run under ThreadSanitizer (-DTONVEXA_TSAN=ON): the panel's writes reach the audio thread
    // only through atomics and parameter nodes.
    DelayFixture delayFixture;
    auto& delay = delayFixture.Make();
    FlangerFixture flangerFixture;
    ChorusFixture chorusFixture;
    ATKEffect* effects[3] = { &delay, &flangerFixture.module, &chorusFixture.module };
    // The effects are prepared before the second thread starts, so the race covers knob writes
    // against blocks and not against Prepare.
    for (ATKEffect* e : effects)
        e->Prepare (0, 48000, 128);
    std::atomic<bool> running { true };
    std::thread panel ([&] {
        int i = 0;
        while (running.load())
        {
            // The delay gets writes to knobs 0, 1 and 3, the others to 0, 1 and 2. Values step
            // from 0 to 1 by tenths; as 3 and 11 share no factor, 33 rounds bring each knob
            // together with each value.
            for (ATKEffect* e : effects)
                e->SetParameterValue (i % 3 == 2 && e == &delay ? 3 : i % 3, (float) (i % 11) / 10.0f);
            ++i;
        }
    });
    DedoridAudioBlock block (128);
    for (int b = 0; b < 300; ++b)
    {
        if (b % 2 == 0)
            block.MakeMono()->samples[0] = 0.5f;
        else
            FillStereo (block, [b] (int k) { return (float) std::sin (0.01 * (b * 128 + k)); });
        // The effects run in series on one block. The delay keeps a mono block mono, but the
        // flanger hands it on as stereo, so blocks that began as mono reach the check below as
        // well.
        for (ATKEffect* e : effects)
            e->ProcessAudio (&block, nullptr);
        if (block.format == DedoridAudioBlock::Stereo)
            for (int k = 0; k < 128; ++k)
                ASSERT_TRUE (std::isfinite (block.stereo->left[k])) << b;
    }
    // The flag must be cleared before join, since the panel loop ends on nothing else.
    running = false;
    panel.join();
}

// --- knob faces ---------------------------------------------------------------------------------

struct KnobFace { int index; const char* label; const char* text; };

// Draws each knob with the show-value flag set and looks for its label and value text.
void ExpectKnobFaces (DedoridModule& m, std::initializer_list<KnobFace> faces)
{
    for (const KnobFace& face : faces)
    {
        Texture* t = m.knobTextures[face.index];
        // The skip returns from this helper only, so a test that calls it for several modules
        // still goes on to the next one.
        if (t == nullptr)
            GTEST_SKIP() << "no knob textures in this host";
        // Clearing first makes the search below find what DrawKnob writes now and not text left
        // from an earlier drawing.
        t->Clear();
        m.DrawKnob (face.index, t, true);
        EXPECT_TRUE (t->FindText (face.label)) << face.label;
        if (face.text != nullptr)
            EXPECT_TRUE (t->FindText (face.text)) << face.text;
    }
}

TEST (ATKEffectPanels, KnobLabelsAndTexts)
{
    DelayFixture delay;
    auto& d = delay.Make();
    // The texts are rounded from the default settings: 0.5 s reads 500MS, and for the chorus 10.5
    // ms reads 11ms and 0.58 Hz reads 1 Hz. A null text means that only the label is looked for.
    ExpectKnobFaces (d, { { 0, "DELAY TIME", "500MS" }, { 1, "FEEDBACK", nullptr }, { 2, "DRY / WET", nullptr },
                          { 3, "SLAPBACK", nullptr } });
    ChorusFixture chorus;
    ExpectKnobFaces (chorus.module, { { 0, "DEPTH", "11ms" }, { 1, "RATE", "1 Hz" }, { 2, "DRY / WET", nullptr } });
    FlangerFixture flanger;
    ExpectKnobFaces (flanger.module, { { 0, "RATE", nullptr }, { 1, "DEPTH", nullptr }, { 2, "DRY / WET", nullptr } });
}

// --- panels on the recorded draw list ------------------------------------------------------------

// Each effect's panel draws every knob texture once, inside the panel, with no knob on top of
// another, and registers each knob as its parameter's spot.
TEST (EffectPanels, EveryKnobIsDrawnOnceInsideThePanel)
{
    struct Case
    {
        const char* name;
        // The function returns a bare new object; the loop below puts it into a unique_ptr at
        // once, so each module is gone before the next one is made.
        std::function<DedoridModule* (ModuleAPI&)> make;
        std::vector<int> knobs;
    };
    const Case cases[] = {
        { "Delay", [] (ModuleAPI& api) { return new ATKDelayModule (api, LoadData {}); }, { 0, 1, 2, 3 } },
        { "Chorus", [] (ModuleAPI& api) { return new ATKChorusModule (api); }, { 0, 1, 2 } },
        { "Flanger", [] (ModuleAPI& api) { return new FlangerModule (api); }, { 0, 1, 2 } },
        { "Overdrive", [] (ModuleAPI& api) { return new OverdriveModule (api); }, { 1 } },
        { "Tube Amp", [] (ModuleAPI& api) { return new PreAmpModule (api, 1, LoadData {}); }, { 0, 1, 2, 3 } },
    };
    tonvexa::test::HostApiFixture host;
    SecretModuleAPI slotApi (*host.api, 12);
    tonvexa::test::TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (400, 300);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::unique_ptr<DedoridModule> module (c.make (slotApi));
        module->Prepare (2, 48000, 128);
        // All modules share one slot API, so its list is emptied before each Render; sprites of
        // the previous module would otherwise be counted.
        slotApi.ResetDrawList();
        module->Render (panel, MouseState(), loop);
        const auto& sprites = slotApi.GetSprites();
        std::vector<Sprite> placed;
        for (const int knob : c.knobs)
        {
            Texture* texture = module->knobTextures[knob];
            ASSERT_NE (texture, nullptr) << knob;
            int drawn = 0;
            for (const auto& sprite : sprites)
                if (sprite.texture == texture)
                {
                    ++drawn;
                    placed.push_back (sprite);
                    // Half a pixel is allowed on each side, for layouts that place knobs at
                    // fractions of a pixel.
                    EXPECT_GE (sprite.x, panel.x - 0.5f) << knob;
                    EXPECT_GE (sprite.y, panel.y - 0.5f) << knob;
                    EXPECT_LE (sprite.x + sprite.w, panel.x + panel.w + 0.5f) << knob;
                    EXPECT_LE (sprite.y + sprite.h, panel.y + panel.h + 0.5f) << knob;
                    EXPECT_GT (sprite.w, 10.0f) << knob;
                }
            // The count catches a knob that was left out as well as one drawn twice, which the
            // position checks inside the loop cannot see when no sprite matches.
            EXPECT_EQ (drawn, 1) << knob;
            bool spot = false;
            for (const auto& s : slotApi.GetParameterSpots())
                spot = spot || s.parameter == knob;
            EXPECT_TRUE (spot) << knob;
        }
        // Knobs may touch at their edges (the layouts share a few pixels); no knob's centre lies
        // on another knob.
        for (size_t a = 0; a < placed.size(); ++a)
            for (size_t b = 0; b < placed.size(); ++b)
            {
                // Testing centres permits a small overlap: knobs 100 wide at x = 0 and x = 95
                // pass, as the centre at 50 lies outside the second, while one at x = 40 in the
                // same row fails. Both orders of a pair are tried, so a small knob on a large one
                // is found whichever was placed first.
                const float cx = placed[a].x + 0.5f * placed[a].w;
                const float cy = placed[a].y + 0.5f * placed[a].h;
                const bool inside = a != b && cx > placed[b].x && cx < placed[b].x + placed[b].w && cy > placed[b].y
                                    && cy < placed[b].y + placed[b].h;
                EXPECT_FALSE (inside) << "knob " << a << " lies on knob " << b;
            }
    }
}
} // namespace atk_effect_tests
