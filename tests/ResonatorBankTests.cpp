/*
 * Compares the resonator bank and its fast maths functions with results worked out by plain scalar
 * code. ConfiguredBank sets up 384 bands of three sub-resonators; the tests then feed samples
 * through Update or Resynthesise and read the outcome from ReadBands, the signal buffers or the
 * bank's state arrays. Bands are stored in groups of four, so band 7 is lane 3 of group 1.
 * Oscillator phases count in turns, so the step per sample is frequency divided by sample rate.
 */
#include "engine/BandSpectrum.h"
#include "framework/ResonatorBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace resonator_bank_tests
{
constexpr double kRate = 48000.0;

// The equaliser's band layout: 60 * 300^(b / 383) Hz, 385 values (one past the last band).
std::vector<double> BandCentres()
{
    std::vector<double> f (385);
    // Dividing by 383 puts band 383 at 60 * 300 = 18000 Hz; entry 384 lies one step above it.
    for (int b = 0; b <= 384; ++b)
        f[(size_t) b] = 60.0 * std::pow (300.0, b / 383.0);
    return f;
}

std::unique_ptr<ResonatorBank384> ConfiguredBank()
{
    auto bank = std::make_unique<ResonatorBank384>();
    auto f = BandCentres();
    bank->Configure (f.data(), 384, 3, (float) kRate);
    return bank;
}

// Gives the error of a in float steps at the reference b, so one limit fits tiny and huge results
// alike. The early return also covers equal infinities, whose difference would be NaN.
float UlpDistance (float a, float b)
{
    if (a == b)
        return 0.0f;
    const float ulp = std::nextafter (std::fabs (b), std::numeric_limits<float>::infinity()) - std::fabs (b);
    return std::fabs (a - b) / ulp;
}

TEST (ResonatorBankMaths, FastExponentialWithinAFewUlpOverItsRange)
{
    float worst = 0.0f;
    for (float x = -87.0f; x <= 88.3f; x += 0.01723f)
        worst = std::max (worst, UlpDistance (FastExp (x), std::exp (x)));
    EXPECT_LE (worst, 4.0f);
    EXPECT_EQ (FastExp (0.0f), 1.0f);
    // exp(88.4) is about 2.5e38 and would still fit a float, so FastExp reaches infinity slightly
    // early; at -88.4 it gives 0 where the true value is a tiny denormal.
    EXPECT_TRUE (std::isinf (FastExp (88.4f)));
    EXPECT_EQ (FastExp (-88.4f), 0.0f);
}

TEST (ResonatorBankMaths, ArctangentAndSinePolynomialsFollowTheStandardFunctions)
{
    float worstAtan = 0.0f, worstSine = 0.0f;
    for (int i = 0; i < 720; ++i)
    {
        const double a = i * 3.14159265358979 / 360.0;
        const float y = (float) std::sin (a) * 3.0f, x = (float) std::cos (a) * 3.0f;
        worstAtan = std::max (worstAtan, std::fabs (FastAtan2 (y, x) - std::atan2 (y, x)));
    }
    // The polynomial takes a phase in turns, shifted by half a turn: f = -0.25 stands for a
    // quarter turn, where the sine is 1.
    for (float f = -0.5f; f <= 0.5f; f += 0.001f)
        worstSine = std::max (worstSine, std::fabs (SinePolynomial (f) - (float) std::sin (2.0 * 3.14159265358979 * (f + 0.5))));
    EXPECT_LT (worstAtan, 5e-5f);
    EXPECT_LT (worstSine, 1e-4f);
}

TEST (ResonatorBank, SineAtABandCentrePeaksThere)
{
    const auto f = BandCentres();
    for (int band : { 200, 330 })
    {
        auto b = ConfiguredBank();
        std::vector<float> x (4096);
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = (float) std::sin (2.0 * 3.14159265358979 * f[(size_t) band] * (double) n / kRate);
        b->Update (x.data(), (int) x.size());
        std::complex<float> values[384];
        b->ReadBands (values, 384);
        int best = 0;
        for (int i = 1; i < 384; ++i)
            if (std::abs (values[i]) > std::abs (values[best]))
                best = i;
        EXPECT_EQ (best, band);
    }
}

// Every sub-resonator runs its own recursion, state = state x pole + sample, over the block:
// exactly what a single one-pole resonator computes in single precision.
TEST (ResonatorBank, EverySubResonatorFollowsItsOwnRecursion)
{
    auto bank = ConfiguredBank();
    std::vector<float> x (200);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = (float) std::sin (0.37 * (double) n) * (n % 7 == 0 ? 1.0f : 0.3f);
    // Two uneven blocks make the states carry over from one Update to the next, and neither length
    // is a multiple of four.
    bank->Update (x.data(), 77);
    bank->Update (x.data() + 77, 123);
    for (int band : { 0, 5, 6, 7, 8, 191, 383 })
        for (int s = 0; s < 3; ++s)
        {
            const float cr = bank->coefficients[band / 4].slot[s].re[band % 4];
            const float ci = bank->coefficients[band / 4].slot[s].im[band % 4];
            float re = 0.0f, im = 0.0f;
            for (float sample : x)
            {
                // The imaginary part below still needs the old real part, so the new one waits in
                // nextRe.
                const float nextRe = re * cr - im * ci + sample;
                im = re * ci + im * cr;
                re = nextRe;
            }
            // There is no tolerance here: the bank has to round exactly as this scalar loop does.
            EXPECT_EQ (bank->states[band / 4].slot[s].re[band % 4], re) << band << " " << s;
            EXPECT_EQ (bank->states[band / 4].slot[s].im[band % 4], im) << band << " " << s;
        }
}

TEST (ResonatorBank, SilentBankReadsZeroWithZeroOffsets)
{
    auto bank = ConfiguredBank();
    std::complex<float> values[384];
    float offsets[384];
    bank->ReadBands (values, 1000, offsets); // the count is clamped to the capacity
    for (int i = 0; i < 384; ++i)
    {
        EXPECT_EQ (std::abs (values[i]), 0.0f);
        EXPECT_EQ (offsets[i], 0.0f);
    }
}

#ifdef NDEBUG
// Built only with NDEBUG defined, when assert does nothing. After the refusal Update and ReadBands
// may still be called, and band 10 reads 0 despite 128 samples of 1.
TEST (ResonatorBank, EvenSubResonatorCountIsRefusedAndTheBankStaysSilent)
{
    ResonatorBank256 bank;
    auto f = BandCentres();
    bank.Configure (f.data(), 256, 2, (float) kRate);
    EXPECT_FALSE (bank.IsConfigured());
    float x[128];
    for (int i = 0; i < 128; ++i)
        x[i] = 1.0f;
    bank.Update (x, 128);
    std::complex<float> values[256];
    bank.ReadBands (values, 256);
    EXPECT_EQ (std::abs (values[10]), 0.0f);
}
#endif

// Per-band inputs for Resynthesise, with one value across all 384 bands, so that whichever band a
// test looks at can be checked against the same hand-worked number.
struct SynthesisArrays
{
    alignas (16) float decay[384];
    alignas (16) float attack[384];
    // Locked phase advance in turns per sample: 0.01 at 48 kHz is 480 Hz.
    alignas (16) float locked[384];
    alignas (16) float weight[384];
    alignas (16) float target[384];
    std::int32_t harmonic[384];

    SynthesisArrays (float d, float s, float phi, float lambda, float t)
    {
        for (int b = 0; b < 384; ++b)
        {
            decay[b] = d;
            attack[b] = s;
            locked[b] = phi;
            weight[b] = lambda;
            target[b] = t;
            harmonic[b] = 1;
        }
    }
};

struct RatioCase
{
    float ratio;
    float expected;
};

class LockedRatio : public ::testing::TestWithParam<RatioCase>
{
};

// One sample from phase 0 leaves the phase at the locked advance times the ratio, which is held
// between 0.25 and 4: a ratio of 10 gives 0.04, one of 0.1 gives 0.0025. Groups 0 and 95 are the
// first and last of the 96.
TEST_P (LockedRatio, LockWeightOneRunsAtLockedFrequencyTimesClampedRatio)
{
    auto bank = ConfiguredBank();
    SynthesisArrays a (0.5f, 0.9f, 0.01f, 1.0f, 1.0f);
    float noise[1] = { 0.3f };
    // Drift depth 0 makes the drift factor exactly 1.
    bank->Resynthesise (noise, 1, a.decay, a.attack, a.locked, a.weight, a.target, a.harmonic, GetParam().ratio, 384, 0.0f);
    for (int g : { 0, 50, 95 })
        for (int l = 0; l < 4; ++l)
        {
            EXPECT_FLOAT_EQ (bank->oscillators[g].phaseL[l], 0.01f * GetParam().expected);
            EXPECT_FLOAT_EQ (bank->oscillators[g].phaseR[l], 0.01f * GetParam().expected);
        }
}

INSTANTIATE_TEST_SUITE_P (Ratios, LockedRatio,
                          ::testing::Values (RatioCase { 1.0f, 1.0f }, RatioCase { 10.0f, 4.0f }, RatioCase { 0.1f, 0.25f },
                                             RatioCase { 2.0f, 2.0f }));

// At weight 0 the locked advance of 0.3 must have no effect. Band 150 sits near 560 Hz, so the
// expected step is about 0.0117 turns.
TEST (ResonatorBank, LockWeightZeroFollowsTheMeasuredPhaseAdvance)
{
    auto bank = ConfiguredBank();
    const auto f = BandCentres();
    const int band = 150;
    SynthesisArrays a (0.5f, 0.9f, 0.3f, 0.0f, 1.0f);
    std::vector<float> x (2048);
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = (float) std::sin (2.0 * 3.14159265358979 * f[band] * (double) n / kRate);
    for (size_t n = 0; n + 128 <= x.size(); n += 128)
        bank->Resynthesise (x.data() + n, 128, a.decay, a.attack, a.locked, a.weight, a.target, a.harmonic, 1.0f, 384, 0.0f);
    const float before = bank->oscillators[band / 4].phaseL[band % 4];
    float one[1] = { (float) std::sin (2.0 * 3.14159265358979 * f[band] * 2048.0 / kRate) };
    bank->Resynthesise (one, 1, a.decay, a.attack, a.locked, a.weight, a.target, a.harmonic, 1.0f, 384, 0.0f);
    float step = bank->oscillators[band / 4].phaseL[band % 4] - before;
    // Undoes the wrap at one turn: going from 0.995 to 0.007 gives -0.988, which becomes 0.012.
    step -= std::floor (step);
    EXPECT_NEAR (step, f[band] / kRate, 0.002);
}

TEST (ResonatorBank, FollowerAndSmoothedAmplitudeRiseAtTheAttackAndFallWithTheTarget)
{
    auto bank = ConfiguredBank();
    SynthesisArrays a (0.5f, 0.9f, 0.01f, 0.02f, 1.0f);
    float zeros[2] {};
    bank->Resynthesise (zeros, 2, a.decay, a.attack, a.locked, a.weight, a.target, a.harmonic, 1.0f, 384, 0.0f);
    EXPECT_FLOAT_EQ (bank->amplitudeFollower[7], 0.75f);
    EXPECT_FLOAT_EQ (bank->smoothedAmplitude[7], 0.05f); // 0.9 * 0 + 0.1 * 0.5, below the follower

    SynthesisArrays silent (0.5f, 0.9f, 0.01f, 0.02f, 0.0f);
    bank->Resynthesise (zeros, 2, silent.decay, silent.attack, silent.locked, silent.weight, silent.target,
                        silent.harmonic, 1.0f, 384, 0.0f);
    EXPECT_FLOAT_EQ (bank->amplitudeFollower[7], 0.1875f);
    EXPECT_LE (bank->smoothedAmplitude[7], 0.375f);
}

// Bands are synthesised in whole groups of four, so a count of 3 leaves none. The first run fills
// the buffers, which proves that the second one clears them, over all 256 samples and not just the
// block's 128.
TEST (ResonatorBank, BandCountBelowFourLeavesTheSignalSilent)
{
    auto bank = ConfiguredBank();
    SynthesisArrays a (0.5f, 0.0f, 0.01f, 1.0f, 1.0f);
    float x[128];
    for (int i = 0; i < 128; ++i)
        x[i] = 0.5f;
    bank->Resynthesise (x, 128, a.decay, a.attack, a.locked, a.weight, a.target, a.harmonic, 1.0f, 384, 0.0f);
    float energy = 0.0f;
    for (int i = 0; i < 128; ++i)
        energy += std::fabs (bank->SignalLeft()[i]);
    EXPECT_GT (energy, 0.0f);
    bank->Resynthesise (x, 128, a.decay, a.attack, a.locked, a.weight, a.target, a.harmonic, 1.0f, 3, 0.0f);
    for (int i = 0; i < 256; ++i)
    {
        EXPECT_EQ (bank->SignalLeft()[i], 0.0f);
        EXPECT_EQ (bank->SignalRight()[i], 0.0f);
    }
}

// The counter is global, so its value depends on what ran before; only the difference is checked.
TEST (ResonatorBank, OscillatorCounterAdvancesByTwoPerStep)
{
    ResonatorBank256::OscillatorGroup group {};
    float inc[4] { 0.1f, 0.1f, 0.1f, 0.1f }, l[4], r[4];
    const auto before = ResonatorOscillatorCounter.load();
    ResonatorBank256::StepOscillators (group, inc, l, r);
    EXPECT_EQ (ResonatorOscillatorCounter.load(), before + 2u);
}

// The power starts afresh in buffer 3: sample i is scaled by 0.96^(i + 1), so sample 127 ends near
// 0.0054. Samples from count onwards keep their value.
TEST (FadeOutputBuffers, ScalesByPowersOfTheFactorAndSkipsEmptyBuffers)
{
    struct Buffer
    {
        std::int32_t count;
        float left[256];
        float right[256];
    } buffers[4];
    for (int k = 0; k < 4; ++k)
    {
        buffers[k].count = k == 1 ? 0 : 128;
        std::fill (std::begin (buffers[k].left), std::end (buffers[k].left), 1.0f);
        std::fill (std::begin (buffers[k].right), std::end (buffers[k].right), -1.0f);
    }
    FadeOutputBuffers (buffers);
    EXPECT_FLOAT_EQ (buffers[0].left[0], 0.96f);
    EXPECT_FLOAT_EQ (buffers[0].right[0], -0.96f);
    EXPECT_NEAR (buffers[3].left[127], std::pow (0.96, 128), 1e-7);
    EXPECT_EQ (buffers[0].left[128], 1.0f);
    EXPECT_EQ (buffers[1].left[0], 1.0f);
}
} // namespace resonator_bank_tests
