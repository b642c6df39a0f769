// The impulse-response tools: the nonlinear ladder, the seeded noise responses and their
// spectra, the similar-seed search, the reverb synthesis with its spline, and reading
// impulse-response files (written here by the tests).

#include "modules/audio/convolution/CubicSpline.h"
#include "modules/audio/convolution/ImpulseResponseFile.h"
#include "modules/audio/convolution/NoiseImpulseResponse.h"
#include "modules/audio/convolution/NonlinearLadder.h"
#include "modules/audio/convolution/ReverbSynthesis.h"
#include "tests/CaseLabel.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <zstd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace impulse_response_tools_tests
{
// --- nonlinear ladder -----------------------------------------------------------------------

TEST (NonlinearLadder, SmallSignalsWithoutResonanceAreFourOnePoleLowPasses)
{
    // The reference here is four cascaded one-pole filters run beside the ladder. With resonance 0
    // and a tiny input the ladder must agree with them sample by sample.
    const double fs = 44100.0, fc = 500.0;
    // The tangent pre-warps the cutoff for the trapezoidal rule, so the digital pole lands at fc.
    // For 500 Hz at 44100 Hz, g is about 0.0356.
    const double g = std::tan (3.141592653589793 * fc / fs);
    NonlinearLadder ladder (fs);
    double s[4] {};
    double worst = 0.0, peak = 0.0;
    for (int n = 0; n < 2000; ++n)
    {
        // The input stays near 1e-3 because an odd saturation curve departs from a straight line
        // by a relative amount of order x squared, here about 1e-6, which fits under the 1e-5
        // limit. The extra pulse at n = 10 adds a broadband transient to the steady sine.
        const double x = 1e-3 * std::sin (0.05 * n) + (n == 10 ? 1e-3 : 0.0);
        double v = x;
        for (auto& state : s) // trapezoidal one-pole: y = (g v + s) / (1 + g), s += 2g (v − y)
        {
            const double y = (g * v + state) / (1.0 + g);
            // This update needs the stage's input v as well as its output, so it must come before
            // v is overwritten for the next stage.
            state += 2.0 * g * (v - y);
            v = y;
        }
        const double y = ladder.Process (x, fc, 0.0);
        worst = std::max (worst, std::fabs (y - v));
        peak = std::max (peak, std::fabs (v));
    }
    // Dividing by the reference's peak makes the limit relative; an absolute 1e-5 would be loose
    // for an output of about 1e-3.
    EXPECT_LT (worst / peak, 1e-5);
}

TEST (NonlinearLadder, TanOncePerCutoffChangeAndSilenceStaysSilent)
{
    NonlinearLadder ladder (48000.0);
    // Zero input must give exactly 0.0, even with resonance feeding back. The repeated call has
    // the same cutoff, so the count stays at 1.
    EXPECT_EQ (ladder.Process (0.0, 5000.0, 0.375), 0.0);
    EXPECT_EQ (ladder.Process (0.0, 5000.0, 0.375), 0.0);
    EXPECT_EQ (ladder.GetCutoffEvaluations(), 1u);
    // The new cutoff brings the count to 2. The next call changes only the resonance, which must
    // not trigger another tangent.
    ladder.Process (0.5, 3000.0, 0.375);
    ladder.Process (0.5, 3000.0, 0.9);
    EXPECT_EQ (ladder.GetCutoffEvaluations(), 2u);
}

// --- noise responses --------------------------------------------------------------------------

// JUCE's generator as the seed contract states it: a 48-bit linear congruential step, doubles
// from bits 16..47.
struct ReferenceRandom
{
    std::uint64_t state;
    // A negative seed wraps to its two's complement pattern. Bits 48 and up have no effect on the
    // draws, because the step masks them away.
    explicit ReferenceRandom (std::int64_t seed) : state ((std::uint64_t) seed) {}
    double NextDouble()
    {
        // The product may overflow 64 bits harmlessly: unsigned arithmetic wraps modulo 2^64, and
        // the low 48 bits kept by the mask are still exact.
        state = (state * 0x5DEECE66Dull + 11) & 0xFFFFFFFFFFFFull;
        // The cast keeps 32 bits, so the result lies in [0, 1). Seed 1 steps to 0x5DEECE678, whose
        // shifted value 0x5DEEC is 384748, giving about 0.0000896.
        return (double) (std::uint32_t) (state >> 16) / 4294967296.0;
    }
};

// The buffers start empty, so the generator has to size them itself. Equal seeds must match bit
// for bit, not merely closely, since a stored seed stands in for the whole response.
TEST (NoiseImpulseResponse, CabinetResponsesAreSeededNoiseOf485Samples)
{
    juce::AudioBuffer<float> a, b, c;
    GenerateCabinetImpulseResponse (5, a);
    GenerateCabinetImpulseResponse (5, b);
    GenerateCabinetImpulseResponse (6, c);
    ASSERT_EQ (a.getNumChannels(), 1);
    ASSERT_EQ (a.getNumSamples(), 485);
    // getMagnitude returns the largest absolute sample, so this checks that the response is scaled
    // to a peak of 1 whatever the sign of that peak.
    EXPECT_NEAR (a.getMagnitude (0, 0, 485), 1.0f, 1e-6f);
    EXPECT_EQ (0, std::memcmp (a.getReadPointer (0), b.getReadPointer (0), 485 * sizeof (float)));
    EXPECT_NE (0, std::memcmp (a.getReadPointer (0), c.getReadPointer (0), 485 * sizeof (float)));
}

TEST (NoiseImpulseResponse, DrawsFromTheSeededGeneratorInOrder)
{
    // Kind 2 (no filter), no pre-delay or attack: sample j is (2u_j − 1) f^j before the peak
    // scaling, which ratios cancel.
    juce::AudioBuffer<float> ir;
    // At 1000 Hz the 0.01 s decay is 10 samples, and with no pre-delay, attack or tail these make
    // up the whole response.
    GenerateNoiseImpulseResponse (2, 1234567, 1, 1000, 0.0, 0.0, 0.01, 0.0, 1.0f, ir);
    ASSERT_EQ (ir.getNumSamples(), 10);
    // The decay falls to 0.001 of its start, that is by 60 dB, over its 10 samples, so f is about
    // 0.501 per sample.
    const double f = std::pow (0.001, 1.0 / 10.0);
    // One draw per sample, in sample order, is part of the contract: an extra or reordered draw
    // would change the response belonging to each existing seed.
    ReferenceRandom random (1234567);
    std::vector<double> expected;
    for (int j = 0; j < 10; ++j)
        expected.push_back ((2.0 * random.NextDouble() - 1.0) * std::pow (f, j));
    for (int j = 1; j < 10; ++j)
        EXPECT_NEAR (ir.getSample (0, j) / ir.getSample (0, 0), expected[(size_t) j] / expected[0], 1e-5) << j;
}

TEST (NoiseImpulseResponse, EnvelopeSilentThroughThePreDelayAndHeldInTheTailOfOtherKinds)
{
    // At 1000 Hz the total is 10 + 10 + 20 = 40 samples. The 8 attack samples overlap that span
    // instead of lengthening it.
    juce::AudioBuffer<float> ir;
    // 10 samples of pre-delay, 8 of attack, 10 of decay, tail 20 samples held (kind 0).
    GenerateNoiseImpulseResponse (0, 99, 2, 1000, 0.01, 0.008, 0.01, 0.02, 1.0f, ir);
    ASSERT_EQ (ir.getNumChannels(), 2);
    ASSERT_EQ (ir.getNumSamples(), 40); // the attack is not part of the total
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 10; ++j)
            EXPECT_EQ (ir.getSample (c, j), 0.0f);
    // Sample 12 lies within the attack, just after the 10 silent samples, so the noise must
    // already be audible there.
    EXPECT_NE (ir.getSample (0, 12), 0.0f);
    EXPECT_NE (ir.getSample (0, 39), 0.0f); // kind 0 holds the envelope
}

TEST (NoiseImpulseResponse, ALargerBufferKeepsItsSizeAndOnlyTheRequestedPartIsWritten)
{
    // The fill value 7 tells cleared samples from untouched ones. The generator keeps the 2 by
    // 1000 shape, writes noise to the first 485 samples of channel 0 and leaves zeros everywhere
    // else, including channel 1.
    juce::AudioBuffer<float> ir (2, 1000);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 1000; ++j)
            ir.setSample (c, j, 7.0f);
    GenerateCabinetImpulseResponse (42, ir);
    EXPECT_EQ (ir.getNumChannels(), 2);
    EXPECT_EQ (ir.getNumSamples(), 1000);
    EXPECT_NEAR (ir.getMagnitude (0, 0, 485), 1.0f, 1e-6f);
    EXPECT_EQ (ir.getMagnitude (0, 485, 515), 0.0f);
    EXPECT_EQ (ir.getMagnitude (1, 0, 1000), 0.0f);
}

TEST (ImpulseResponseSpectrum, AnImpulseIsFlatAndTheValuesSumToOne)
{
    juce::AudioBuffer<float> impulse (1, 600);
    impulse.clear();
    // An impulse has equal magnitude at all frequencies. Its height of 0.5 must cancel in the
    // normalisation, leaving 1/255 in each of the first 255 values; the last entry stays 0.
    impulse.setSample (0, 0, 0.5f);
    float spectrum[256];
    ImpulseResponseSpectrum (impulse, spectrum);
    for (int k = 0; k < 255; ++k)
        EXPECT_NEAR (spectrum[k], 1.0f / 255.0f, 1e-6f) << k;
    EXPECT_EQ (spectrum[255], 0.0f);

    juce::AudioBuffer<float> none;
    // The array still holds the flat spectrum, so this also shows that an empty buffer overwrites
    // the old values with zeros and causes no division by a zero sum.
    ImpulseResponseSpectrum (none, spectrum);
    EXPECT_TRUE (std::all_of (spectrum, spectrum + 256, [] (float v) { return v == 0.0f; }));
}

TEST (FindSimilarNoiseSeed, NoTimeGivesSeedZeroAndItsResponse)
{
    float target[256] {};
    target[3] = 1.0f;
    juce::AudioBuffer<float> buffer (1, 512), expected (1, 512);
    // With a budget of 0 seconds the search falls back to seed 0 and must still fill the buffer
    // with that seed's response.
    EXPECT_EQ (FindSimilarNoiseSeed (1, target, 0, buffer), 0);
    GenerateCabinetImpulseResponse (0, expected);
    EXPECT_EQ (buffer.getNumSamples(), 512);
    // All 512 samples are compared, so the 27 after the 485 of noise must match too.
    EXPECT_EQ (0, std::memcmp (buffer.getReadPointer (0), expected.getReadPointer (0), 512 * sizeof (float)));
}

TEST (FindSimilarNoiseSeed, OneSecondFindsAPositiveSeedAndLeavesItsResponse)
{
    juce::AudioBuffer<float> liked (1, 512);
    // The target comes from a real seed's response, so it has the shape of a spectrum the search
    // can come near.
    GenerateCabinetImpulseResponse (777, liked);
    float target[256];
    ImpulseResponseSpectrum (liked, target);
    juce::AudioBuffer<float> buffer (1, 512), check (1, 512);
    // Timed with the search's own clock: another clock's milliseconds may read one short.
    const auto start = juce::Time::currentTimeMillis();
    // The call blocks for the whole budget, here 1 second, even if a good seed turns up early.
    const std::int64_t seed = FindSimilarNoiseSeed (1, target, 1, buffer);
    EXPECT_GE (juce::Time::currentTimeMillis() - start, 1000);
    EXPECT_GE (seed, 1);
    // Regenerating from the returned seed proves that the buffer holds the best candidate and not
    // simply the last one tried.
    GenerateCabinetImpulseResponse (seed, check);
    EXPECT_EQ (0, std::memcmp (buffer.getReadPointer (0), check.getReadPointer (0), 512 * sizeof (float)));
    // The answer is at least as near as most random seeds: nearer than the median of 20.
    float found[256];
    ImpulseResponseSpectrum (buffer, found);
    std::vector<float> others;
    for (std::int64_t s = 1; s <= 20; ++s)
    {
        float spectrum[256];
        // The multiplier spreads the comparison seeds from 1000003 to 20000060. The check buffer
        // is reused, as its earlier contents are no longer needed.
        GenerateCabinetImpulseResponse (s * 1000003, check);
        ImpulseResponseSpectrum (check, spectrum);
        others.push_back (SpectrumDistance (spectrum, target));
    }
    std::sort (others.begin(), others.end());
    // Index 10 of the 20 sorted distances is the upper of the two middle values. The search result
    // depends on machine speed, so the test asks for no particular seed or distance.
    EXPECT_LT (SpectrumDistance (found, target), others[10]);
}

// --- reverb synthesis -------------------------------------------------------------------------

struct SynthesisCase
{
    const char* label;
    // The top byte sets both the length and the knot count; the other bytes vary the content.
    std::uint64_t seed;
    int length;
    int knots;
};

class ReverbSynthesisShape : public ::testing::TestWithParam<SynthesisCase>
{
};

TEST_P (ReverbSynthesisShape, LengthAndKnots)
{
    const auto& c = GetParam();
    // The buffer starts with the wrong shape on purpose: synthesis must replace 3 channels of 10
    // samples with 2 channels of its own length.
    juce::AudioBuffer<float> ir (3, 10);
    SynthesizeReverbImpulseResponse (c.seed, 48000, ir);
    EXPECT_EQ (ir.getNumChannels(), 2);
    EXPECT_EQ (ir.getNumSamples(), c.length);
    // Shifting by 56 leaves the top byte. For the default seed it is 0x26 = 38, which gives 12
    // knots and 38 * 512 = 19456 samples.
    EXPECT_EQ (ReverbKnotCount ((int) (c.seed >> 56)), c.knots);
    EXPECT_GT (ir.getMagnitude (0, 0, c.length), 0.0f);
}

// The expected lengths are 512 samples per unit of the top byte, with 0 treated like 1: both give
// 512, and 255 gives 130560.
INSTANTIATE_TEST_SUITE_P (Seeds, ReverbSynthesisShape,
                          ::testing::Values (SynthesisCase { "default", 0x26303f8fa0deaab4ull, 19456, 12 },
                                             SynthesisCase { "zero", 0, 512, 2 },
                                             SynthesisCase { "b7_1", 0x0100000000000000ull, 512, 2 },
                                             SynthesisCase { "b7_100", 0x6400000000000000ull, 51200, 20 },
                                             SynthesisCase { "b7_255", 0xFF00000000000001ull, 130560, 32 }),
                          tonvexa::test::CaseLabel());

TEST (ReverbSynthesis, TheSameSeedGivesTheSameResponse)
{
    juce::AudioBuffer<float> a, b;
    // The two calls pass different sample rates, yet length and samples must be identical: the
    // rate does not enter the result.
    SynthesizeReverbImpulseResponse (0x26303f8fa0deaab4ull, 44100, a);
    SynthesizeReverbImpulseResponse (0x26303f8fa0deaab4ull, 48000, b);
    ASSERT_EQ (a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (0, std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()));
}

TEST (ReverbSynthesis, KnotsAreApartSortedAndEndAtZero)
{
    for (int b7 : { 0, 38, 100, 255 })
    {
        // Reseeding inside the loop gives each b7 the same starting draws, so a case does not
        // depend on those before it.
        juce::Random random (0x1234);
        std::vector<double> x, y;
        ReverbEnvelopeKnots (random, b7, 48, x, y);
        const int n = ReverbKnotCount (b7);
        // There is one point more than the knot count, because the curve is closed by a final
        // point at x = 1, y = 0.
        ASSERT_EQ ((int) x.size(), n + 1);
        EXPECT_EQ (x.back(), 1.0);
        EXPECT_EQ (y.back(), 0.0);
        EXPECT_DOUBLE_EQ (y.front(), 1.0);
        for (std::size_t i = 1; i < x.size(); ++i)
        {
            // Strictly rising positions matter to the spline, which divides by the gaps between
            // them.
            EXPECT_LT (x[i - 1], x[i]);
            // The gap before the closing point at 1.0 is exempt from the minimum spacing, since
            // that point is fixed and not drawn.
            if (i + 1 < x.size())
            {
                // Neighbours keep at least a fifth of the even spacing 1/n. With 12 knots that is
                // 1/60, about 0.017.
                EXPECT_GE (x[i] - x[i - 1], (1.0 / n) / 5.0);
            }
            EXPECT_LE (y[i], y[i - 1]);
        }
        CubicSpline spline;
        spline.SetPoints (x, y, true);
        EXPECT_NEAR (spline.Evaluate (1.0), 0.0, 1e-12);
    }
}

TEST (ReverbSynthesis, ChangingOnlyTheCurvatureByteKeepsEveryDraw)
{
    // Byte 6 shapes the envelope only: the knot positions and the number of draws stay.
    juce::Random a (0x26303f8fa0deaab4ll), b (0x26993f8fa0deaab4ll);
    std::vector<double> xa, ya, xb, yb;
    ReverbEnvelopeKnots (a, 38, 0x30, xa, ya);
    ReverbEnvelopeKnots (b, 38, 0x99, xb, yb);
    EXPECT_EQ (xa, xb);
    EXPECT_NE (ya, yb);
    // Equal next values show that both calls consumed the same number of draws; otherwise
    // everything synthesised afterwards would shift.
    EXPECT_EQ (a.nextInt(), b.nextInt());

    juce::AudioBuffer<float> ra, rb;
    SynthesizeReverbImpulseResponse (0x26303f8fa0deaab4ull, 44100, ra);
    SynthesizeReverbImpulseResponse (0x26993f8fa0deaab4ull, 44100, rb);
    ASSERT_EQ (ra.getNumSamples(), rb.getNumSamples());
    // Both top bytes are 0x26, so the lengths agree at 19456 and only the samples can differ.
    EXPECT_NE (0, std::memcmp (ra.getReadPointer (0), rb.getReadPointer (0), sizeof (float) * 19456));
}

TEST (ReverbReflectionEnvelope, TheFirstReflectionDrawsOnlyItsPosition)
{
    // Reflection 0 has amplitude 1 and draws no second value; each later one draws two.
    struct Case
    {
        int r;
        int draws;
    };
    // The draw counts follow 1 + 2k for k later reflections: 3 means one more after the first, and
    // 21 means ten more.
    for (const Case c : { Case { 0, 1 }, Case { 20, 3 }, Case { 63, 21 } })
    {
        juce::Random random (555), reference (555);
        juce::AudioBuffer<float> envelope (1, 4000);
        envelope.clear();
        ReverbReflectionEnvelope (random, c.r, 0.005f, 0.25f, envelope);
        // The reference generator skips the expected number of draws. If the envelope used one
        // more or one fewer, the next integers would come from different places in the sequence.
        for (int i = 0; i < c.draws; ++i)
            reference.nextDouble();
        EXPECT_EQ (random.nextInt(), reference.nextInt()) << c.r;
    }

    juce::Random random (555);
    juce::AudioBuffer<float> envelope (1, 4000);
    envelope.clear();
    ReverbReflectionEnvelope (random, 0, 0.005f, 0.25f, envelope);
    const float* e = envelope.getReadPointer (0);
    // With r = 0 there is a single reflection, so the largest sample marks its position.
    const auto peak = (int) (std::max_element (e, e + 4000) - e);
    EXPECT_EQ (e[peak], 1.0f);
    EXPECT_GE (peak, 20); // 0.005 of 4000
    // After the peak the envelope shrinks by a factor of 0.993 per sample, which leaves about
    // 0.495 after 100 samples.
    EXPECT_NEAR (e[peak + 100], std::pow (0.993f, 100.0f), 1e-4f);
    // The onset is abrupt: the sample just before the peak is still exactly zero.
    EXPECT_EQ (e[peak - 1], 0.0f);
}

// --- spline -----------------------------------------------------------------------------------

TEST (CubicSpline, ReproducesAQuadraticWithItsEndSlopesAndExtrapolates)
{
    std::vector<double> x { 0.0, 0.5, 1.2, 2.0, 3.0 }, y;
    for (double v : x)
        y.push_back (v * v);
    CubicSpline spline;
    // The end slopes are those of v * v, 0 at x = 0 and 6 at x = 3. Given them, the quadratic
    // itself is the unique cubic spline through the points, so values and derivatives must agree
    // to rounding.
    spline.SetBoundary (CubicSpline::FirstDerivative, 0.0, CubicSpline::FirstDerivative, 6.0, false);
    spline.SetPoints (x, y, true);
    for (double t : { 0.1, 0.7, 1.9, 2.5, 3.0 })
    {
        EXPECT_NEAR (spline.Evaluate (t), t * t, 1e-9) << t;
        EXPECT_NEAR (spline.Derivative (1, t), 2.0 * t, 1e-9) << t;
        EXPECT_NEAR (spline.Derivative (2, t), 2.0, 1e-8) << t;
    }
    EXPECT_NEAR (spline.Derivative (3, 1.0), 0.0, 1e-8);

    // Natural ends extrapolate straight; forced linear extrapolation also on the left.
    CubicSpline natural;
    natural.SetPoints (x, y, true);
    // A natural end has zero second derivative, so beyond x = 3 the curve continues as a line: at
    // 4.0 it is 9 plus one unit of the end slope.
    const double slope = natural.Derivative (1, 3.0);
    EXPECT_NEAR (natural.Evaluate (4.0), 9.0 + slope, 1e-9);
    EXPECT_EQ (natural.Derivative (3, 4.0), 0.0);
    CubicSpline linear;
    linear.SetPoints (x, y, false);
    // With the cubic flag false the points are joined by straight lines. The first segment runs
    // from (0, 0) to (0.5, 0.25) with slope 0.5, giving 0.125 at 0.25 and, extended to the left,
    // -0.5 at -1.
    EXPECT_NEAR (linear.Evaluate (0.25), 0.125, 1e-12);
    EXPECT_NEAR (linear.Evaluate (-1.0), -0.5, 1e-12);
}

TEST (BandMatrix, SolvesATridiagonalSystem)
{
    BandMatrix m (4, 1, 1);
    const double a[4][4] = { { 4, 1, 0, 0 }, { 1, 4, 1, 0 }, { 0, 1, 4, 1 }, { 0, 0, 1, 4 } };
    for (int i = 0; i < 4; ++i)
        for (int j = std::max (0, i - 1); j <= std::min (3, i + 1); ++j)
            m (i, j) = a[i][j];
    const std::vector<double> solution { 1.0, -2.0, 3.0, 0.5 };
    std::vector<double> b (4, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            b[(size_t) i] += a[i][j] * solution[(size_t) j];
    const auto x = m.LUSolve (b);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR (x[(size_t) i], solution[(size_t) i], 1e-12);
    // The second solve must reuse the stored factors. Factoring them again as if they were the
    // original matrix would give a different answer.
    EXPECT_EQ (m.LUSolve (b), x); // decomposed once
}

// --- files ------------------------------------------------------------------------------------

// A WAV written here: `channels` channels of a decaying tone.
juce::File WriteWav (const juce::String& name, int channels, double rate, int samples)
{
    const auto file = tonvexa::test::dataFolder().getChildFile ("irs").getChildFile (name);
    file.getParentDirectory().createDirectory();
    // A JUCE file output stream appends to an existing file, so a leftover from an earlier run has
    // to go first.
    file.deleteFile();
    juce::AudioBuffer<float> audio (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            audio.setSample (c, i, (float) (std::sin (0.01 * i * (c + 1)) * std::exp (-i / (rate * 0.5))));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::OutputStream> stream (file.createOutputStream());
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned) channels, 16, {}, 0));
    if (writer != nullptr)
    {
        // The writer owns the stream only once it has been created. Releasing it earlier would
        // leak on failure, and not releasing it here would delete it twice.
        stream.release();
        writer->writeFromAudioSampleBuffer (audio, 0, samples);
    }
    // The writer is destroyed on return, which completes the WAV header and closes the stream, so
    // callers get a finished file.
    return file;
}

struct FileCase
{
    const char* label;
    int channels;
    double rate;
    int samples;
    // The limit is in seconds, so the number of samples kept depends on the file's rate.
    double limit;
    bool loads;
    int expectedSamples;
};

class ImpulseResponseFileRead : public ::testing::TestWithParam<FileCase>
{
};

TEST_P (ImpulseResponseFileRead, AcceptsAndCuts)
{
    const auto& c = GetParam();
    const auto file = WriteWav (juce::String (c.label) + ".wav", c.channels, c.rate, c.samples);
    // The 1 by 3 buffer and the rate of -1 are markers: a refused file must leave both outputs
    // exactly as they were.
    juce::AudioBuffer<float> ir (1, 3);
    ir.clear();
    int rate = -1;
    const auto error = ReadImpulseResponseFile (ImpulseResponseFormats(), file.getFullPathName().toStdString(), ir,
                                                c.limit, rate);
    if (! c.loads)
    {
        EXPECT_FALSE (error.empty()) << c.label;
        // The message must contain the full path, so that a user can tell which file was refused.
        EXPECT_NE (error.find (file.getFullPathName().toStdString()), std::string::npos) << error;
        EXPECT_EQ (ir.getNumSamples(), 3); // unchanged
        EXPECT_EQ (rate, -1);
        return;
    }
    ASSERT_TRUE (error.empty()) << error;
    EXPECT_EQ (ir.getNumChannels(), c.channels);
    EXPECT_EQ (ir.getNumSamples(), c.expectedSamples);
    EXPECT_EQ (rate, (int) std::floor (c.rate + 0.5));
    EXPECT_GT (ir.getMagnitude (0, 0, ir.getNumSamples()), 0.1f);
}

// The accepted long files are cut to limit times rate, 240000 samples for 30 s and 80000 for 10 s
// at 8000 Hz. In the refused cases, 127 samples over eight channels are 2032 bytes of audio and
// the 400 mono samples are 800, so count and size vary separately.
INSTANTIATE_TEST_SUITE_P (
    Files, ImpulseResponseFileRead,
    ::testing::Values (FileCase { "stereo", 2, 44100.0, 4000, 30.0, true, 4000 },
                       FileCase { "fewer_than_128_samples", 8, 44100.0, 127, 30.0, false, 0 },
                       FileCase { "too_small", 1, 44100.0, 400, 30.0, false, 0 },
                       FileCase { "rate_4000", 1, 4000.0, 2000, 30.0, false, 0 },
                       FileCase { "forty_seconds_cut_to_30", 1, 8000.0, 8000 * 40, 30.0, true, 8000 * 30 },
                       FileCase { "forty_seconds_cut_to_10", 1, 8000.0, 8000 * 40, 10.0, true, 8000 * 10 },
                       FileCase { "nine_channels", 9, 44100.0, 1000, 30.0, false, 0 }),
    tonvexa::test::CaseLabel());

TEST (ImpulseResponseFile, ReadsACompressedBookmarkAndRefusesOtherBytes)
{
    const auto wav = WriteWav ("plain.wav", 1, 48000.0, 3000);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));
    // ZSTD_compressBound gives the worst-case size, so compression cannot run out of room. The
    // resize then trims the buffer to the bytes really produced.
    std::vector<char> frame (ZSTD_compressBound (bytes.getSize()));
    frame.resize (ZSTD_compress (frame.data(), frame.size(), bytes.getData(), bytes.getSize(), 3));
    const auto bookmark = wav.getSiblingFile ("packed.wav.bookmark");
    ASSERT_TRUE (bookmark.replaceWithData (frame.data(), frame.size()));

    juce::AudioBuffer<float> ir;
    int rate = 0;
    // An empty string means success. The 3000 samples are far below the 10 s limit of 480000 at
    // 48000 Hz, so nothing is cut.
    EXPECT_EQ (ReadImpulseResponseFile (ImpulseResponseFormats(), bookmark.getFullPathName().toStdString(), ir, 10.0, rate),
               "");
    EXPECT_EQ (ir.getNumSamples(), 3000);
    EXPECT_EQ (rate, 48000);

    const auto text = wav.getSiblingFile ("text.wav");
    // The name ends in .wav but the 1700 bytes are plain text, so the extension alone must not get
    // a file accepted.
    ASSERT_TRUE (text.replaceWithText (juce::String::repeatedString ("not a sound file ", 100)));
    EXPECT_NE (ReadImpulseResponseFile (ImpulseResponseFormats(), text.getFullPathName().toStdString(), ir, 10.0, rate), "");
    EXPECT_NE (ReadImpulseResponseFile (ImpulseResponseFormats(), "/no/such/file.wav", ir, 10.0, rate), "");
    // After both refusals the buffer still holds the 3000 samples from the bookmark: a failed read
    // does not clear earlier audio.
    EXPECT_EQ (ir.getNumSamples(), 3000);
}
TEST (ImpulseResponseFile, ANameThatIsNotUtf8IsRefusedBeforeItReachesTheFileLayer)
{
    // A lead byte 0xff just before the end: text code that trusts UTF-8 steps over the end.
    juce::AudioBuffer<float> ir (1, 3);
    int rate = -1;
    // The byte 0xff is never valid in UTF-8, and 0xc3 announces a continuation byte that the
    // following dot is not. The cases put the bad byte in the middle, alone and at the end.
    for (const std::string path : { std::string ("d/n0/such/\xff//such\xff\xff"), std::string ("\xff"),
                                    std::string ("/tmp/ir\xc3.wav") })
    {
        // This message leaves out the path, unlike the refusals of readable names, so the
        // malformed bytes do not travel on into text.
        EXPECT_EQ (ReadImpulseResponseFile (ImpulseResponseFormats(), path, ir, 10.0, rate),
                   "Impulse response file: its name is not valid UTF-8");
        EXPECT_EQ (ir.getNumSamples(), 3);
        EXPECT_EQ (rate, -1);
    }
}
} // namespace impulse_response_tools_tests
