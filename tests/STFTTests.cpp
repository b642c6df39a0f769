/*
 * Checks analysis windows against closed formulas, then the frame buffer and the spectra computed
 * from it. A table compares short windows sample by sample, and separate tests take the kinds that
 * need longer lengths or their own arithmetic. The STFT constructor takes the frame length, the
 * transform size and the window kind. Push changes the frame that FrameRms and both transforms
 * later read, so the order of pushes decides what each check sees.
 */
#include "recognition/STFT.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace stft_tests
{
constexpr double kPi = 3.14159265358979323846;

// One table row. The expected list must hold exactly as many values as the length says, since the
// test indexes both by the same n.
struct WindowCase
{
    const char* name;
    std::uint32_t kind;
    std::uint32_t length;
    std::vector<double> expected;
};

// Lets GoogleTest print a failing row by its name instead of dumping the bytes of the struct.
std::ostream& operator<< (std::ostream& os, const WindowCase& c) { return os << c.name; }

class WindowValues : public ::testing::TestWithParam<WindowCase>
{
};

TEST_P (WindowValues, FollowFormula)
{
    const auto& c = GetParam();
    const auto window = STFT::MakeWindow (c.kind, c.length);
    // Both sizes are asserted, not just expected, so a wrong count ends the test before the loop
    // can read past either array.
    ASSERT_EQ (window->count, c.length);
    ASSERT_EQ (c.expected.size(), c.length);
    for (std::uint32_t n = 0; n < c.length; ++n)
        EXPECT_NEAR (window->data[n], c.expected[n], 2.0e-6) << "n = " << n;
}

// Hann rise over L - 1 = 5 steps for the six-sample rows: about 0.345 at n = 1 and 0.905 at n = 2.
const double hannRise1 = 0.5 - 0.5 * std::cos (2.0 * kPi / 5.0);
const double hannRise2 = 0.5 - 0.5 * std::cos (4.0 * kPi / 5.0);

// Short lengths show where each kind has its centre. Gaussian and Triangle at length 4 peak at n =
// 2 = L/2 and are lopsided, while Welch at length 4 is centred on 1.5, giving 1 - (0.5/1.5)² = 8/9
// twice. FlatTop peaks slightly above 1, at 4.6402/4.6. Length 1 would make a divisor of L - 1
// zero, so those rows pin the result to 1, or to 0 for kind 13.
INSTANTIATE_TEST_SUITE_P (
    STFT, WindowValues,
    ::testing::Values (
        WindowCase { "Rectangle", 0, 4, { 1, 1, 1, 1 } },
        WindowCase { "HannRiseFlatTop", 1, 6, { 0, hannRise1, hannRise2, 1, 1, 1 } },
        WindowCase { "Hamming", 2, 5, { 0.08, 0.54, 1, 0.54, 0.08 } },
        WindowCase { "Hann", 3, 5, { 0, 0.5, 1, 0.5, 0 } },
        WindowCase { "HannSecondForm", 4, 5, { 0, 0.5, 1, 0.5, 0 } },
        WindowCase { "Blackman", 5, 5, { 0, 0.34, 1, 0.34, 0 } },
        WindowCase { "Gaussian", 7, 4, { std::exp (-1.0), std::exp (-0.25), 1, std::exp (-0.25) } },
        WindowCase { "WelchOdd", 8, 5, { 0, 0.75, 1, 0.75, 0 } },
        WindowCase { "WelchEvenEndsAtZero", 8, 4, { 0, 8.0 / 9.0, 8.0 / 9.0, 0 } },
        WindowCase { "HannRiseWelchFall", 9, 6,
                     { 0, hannRise1, hannRise2, 1 - std::pow (0.5 / 3.5, 2), 1 - std::pow (1.5 / 3.5, 2),
                       1 - std::pow (2.5 / 3.5, 2) } },
        WindowCase { "Triangle", 10, 4, { 0.2, 0.6, 1.0, 0.6 } },
        WindowCase { "KaiserEndsAndCentre", 11, 3, { 1 / 427.5641157, 1, 1 / 427.5641157 } },
        WindowCase { "TukeyQuarterTapers", 12, 9, { 0, 0.5, 1, 1, 1, 1, 1, 0.5, 0 } },
        WindowCase { "None", 13, 3, { 0, 0, 0 } },
        WindowCase { "FlatTop", 14, 5,
                     { 0.0042 / double (4.6f), (1 + 1.93 * 0 - 1.29 - 0.388 * 0 + 0.0322) / double (4.6f),
                       4.6402 / double (4.6f), (1 - 1.29 + 0.0322) / double (4.6f), 0.0042 / double (4.6f) } },
        WindowCase { "TwoSidedExponential", 15, 5,
                     { std::exp (-1.0), std::exp (-0.5), 1, std::exp (-0.5), std::exp (-1.0) } },
        WindowCase { "AboveSixteenIsNone", 17, 3, { 0, 0, 0 } },
        WindowCase { "LengthOneHann", 3, 1, { 1 } },
        WindowCase { "LengthOneWelch", 8, 1, { 1 } },
        WindowCase { "LengthOneKaiser", 11, 1, { 1 } },
        WindowCase { "LengthOneTukey", 12, 1, { 1 } },
        WindowCase { "LengthOneLowDelay", 16, 1, { 1 } },
        WindowCase { "LengthOneNone", 13, 1, { 0 } },
        WindowCase { "LengthZero", 8, 0, {} }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (STFT, StretchedBlackmanHarrisUsesRoundedStretch)
{
    // L = 10: M = lround(12.0) − 1 = 11, so the window rises to its peak at n = 5.5.
    const auto window = STFT::MakeWindow (6, 10);
    for (int n = 0; n < 10; ++n)
    {
        const double m = 11.0, x = 2.0 * kPi * n / m;
        const double expected = 0.35875 - 0.48829 * std::cos (x) + 0.14128 * std::cos (2 * x) - 0.01168 * std::cos (3 * x);
        EXPECT_NEAR (window->data[n], expected, 1.0e-6) << n;
    }
    EXPECT_FLOAT_EQ (window->data[5], window->data[6]); // symmetric about 5.5
    // Long windows: the peak lies near 0.6·L and the end part-way down the fall.
    const auto longWindow = STFT::MakeWindow (6, 4096);
    const float* w = longWindow->data;
    const auto peak = std::max_element (w, w + 4096) - w;
    // M = lround(1.2 · 4096) - 1 = lround(4915.2) - 1 = 4914, an even number, so the peak falls on
    // a whole sample.
    EXPECT_EQ (peak, 2457); // M/2 = 4914/2
    // At n = 4095 the phase is 4095/4914 of a turn, 300 degrees, where the series gives about
    // 0.056. A window without the stretch would end near 0.00006 and fail the lower bound.
    EXPECT_GT (w[4095], 0.01f);
    EXPECT_LT (w[4095], 0.5f * w[peak]);
}

TEST (STFT, KaiserWindowMatchesBesselSeries)
{
    // The ends are 1 / I0(8) = 1 / 427.564, the same value the three-sample Kaiser row expects.
    const auto window = MakeKaiserWindow (8.0, 9);
    EXPECT_NEAR (window->data[0], 0.00233883, 1.0e-7);
    EXPECT_NEAR (window->data[8], 0.00233883, 1.0e-7);
    EXPECT_FLOAT_EQ (window->data[4], 1.0f);
    EXPECT_FLOAT_EQ (window->data[2], window->data[6]);
    // Kind 11 is the same window.
    const auto kind11 = STFT::MakeWindow (11, 9);
    // Exact equality: kind 11 has to give the very same floats as a parameter of 8.0, not just
    // close ones.
    for (int n = 0; n < 9; ++n)
        EXPECT_EQ (kind11->data[n], window->data[n]);
}

TEST (STFT, LowDelayWindowQuietHeadAndReflectedTail)
{
    constexpr std::uint32_t L = 64;
    const auto window = STFT::MakeWindow (16, L);
    const float* w = window->data;
    // The first quarter, samples 0 to 15, must be exactly zero, hence no tolerance.
    for (std::uint32_t n = 0; n < L / 4; ++n)
        EXPECT_EQ (w[n], 0.0f) << n;
    // Body from the cosine series.
    const std::uint32_t n = 40;
    const double r = ((n + 0.5) / L - 1.75) * 2.0 * kPi;
    const double a[10] = { -1.5866148027114197, -1.9343709005511076, 3.2661744984762127, -0.9212609106442782,
                           -1.1995392232130644, 0.9913207660704864, -0.040280336857000776, -0.2188211017503643,
                           0.0602598643052717, 0.00920984524892983 };
    const double b[10] = { 3.8025751664452314, -3.271639991597522, -0.3033526175352444, 2.3310017729408474,
                           -1.2509814793222542, -0.3450678778735583, 0.5546181554261227, -0.10756484378756644,
                           -0.057770778356787365, 0.015019890897353432 };
    double v = 2.5739223016263346;
    for (int k = 1; k <= 10; ++k)
        v += a[k - 1] * std::cos (k * r) + b[k - 1] * std::sin (k * r);
    EXPECT_NEAR (w[n], v, 1.0e-6);
    // Tail: w[L − 1 − j] = (1 − w[T − 1 − j]·w[T + j]) / w[H + j], j < L/8.
    for (std::uint32_t j = 0; j < L / 8; ++j)
        EXPECT_EQ (w[L - 1 - j], (1.0f - w[48 - 1 - j] * w[48 + j]) / w[32 + j]) << j;
}

TEST (STFT, PushSlidesFrameAndIgnoresOversizeBlocks)
{
    STFT stft (1152, 8192, 8);
    std::vector<float> block (256);
    // Five blocks give 1280 samples, more than the 1152 the frame holds, so it ends up with the
    // distinct values 129 to 1280 and a wrong shift cannot go unnoticed.
    for (int round = 0; round < 5; ++round)
    {
        for (int i = 0; i < 256; ++i)
            block[std::size_t (i)] = float (round * 256 + i + 1);
        stft.Push (block.data(), 256, 1.0f);
    }
    const std::vector<float> before (stft.GetFrame(), stft.GetFrame() + 1152);
    for (int i = 0; i < 256; ++i)
        block[std::size_t (i)] = float (-i);
    stft.Push (block.data(), 256, 0.5f);
    // The 1152 - 256 = 896 older samples move to the front unscaled; the gain of 0.5 applies to
    // the new block alone.
    for (int i = 0; i < 896; ++i)
        ASSERT_EQ (stft.GetFrame()[i], before[std::size_t (i + 256)]) << i;
    for (int j = 0; j < 256; ++j)
        ASSERT_EQ (stft.GetFrame()[896 + j], -0.5f * float (j)) << j;

    const std::vector<float> kept (stft.GetFrame(), stft.GetFrame() + 1152);
    std::vector<float> big (2000, 7.0f);
    // 2000 samples exceed the frame length, and the push must leave the frame as it was rather
    // than keep the block's last 1152.
    stft.Push (big.data(), 2000, 1.0f);
    EXPECT_EQ (std::vector<float> (stft.GetFrame(), stft.GetFrame() + 1152), kept);
}

TEST (STFT, NewTransformIsSilentAndRmsIsOfThePushedFrame)
{
    STFT stft (1152, 8192, 8);
    // Prefilled with -1 so that the zeros prove the transform wrote these bins.
    std::vector<float> magnitudes (1024, -1.0f);
    stft.TransformWindowed (magnitudes.data(), 1024);
    for (float m : magnitudes)
        ASSERT_EQ (m, 0.0f);
    EXPECT_EQ (stft.FrameRms(), 0.0f);

    std::vector<float> block (256, 2.0f);
    stft.Push (block.data(), 256, 0.5f); // 256 ones in 1152
    // The gain brings the twos to 1, so the mean square is 256/1152 and the RMS about 0.471. The
    // window plays no part in it.
    EXPECT_NEAR (stft.FrameRms(), std::sqrt (256.0 / 1152.0), 1.0e-6);

    // With a frame length of 0 the mean would be 0/0; the RMS must be 0, and the transform must
    // still overwrite the 1 in bin 0.
    STFT empty (0, 512, 3);
    EXPECT_EQ (empty.FrameRms(), 0.0f);
    std::vector<float> small (256, 1.0f);
    empty.TransformWindowed (small.data(), 256);
    EXPECT_EQ (small[0], 0.0f);
}

TEST (STFT, ConstantFrameGivesTwiceNAtBinZero)
{
    constexpr int N = 512;
    STFT stft (N, N, 0);
    std::vector<float> ones (N, 1.0f);
    stft.Push (ones.data(), N, 1.0f);
    std::vector<float> magnitudes (N / 2);
    stft.TransformWindowed (magnitudes.data(), N / 2);
    // Bin 0 is doubled like the others: the sum of 512 ones gives 1024.
    EXPECT_NEAR (magnitudes[0], 2.0f * N, 1.0e-3);
    for (int k = 1; k < N / 2; ++k)
        ASSERT_NEAR (magnitudes[std::size_t (k)], 0.0f, 1.0e-3) << k;

    // A sine on bin 10 gives amplitude·N there (magnitudes are 2·|X|).
    std::vector<float> sine (N);
    // Ten whole cycles fit the frame, so nothing leaks to other bins: |X| = 0.25 · 512 / 2 = 64,
    // doubled to 128.
    for (int i = 0; i < N; ++i)
        sine[std::size_t (i)] = 0.25f * float (std::cos (2.0 * kPi * 10.0 * i / N));
    stft.Push (sine.data(), N, 1.0f);
    stft.TransformWindowed (magnitudes.data(), N / 2);
    EXPECT_NEAR (magnitudes[10], 0.25f * N, 1.0e-3);
}

TEST (STFT, ZeroPhaseTransformLaysOutOddFrames)
{
    constexpr std::uint32_t L = 9, N = 32, h = 4;
    STFT stft (L, N, 10);
    std::vector<float> frame (L);
    std::iota (frame.begin(), frame.end(), 1.0f);
    stft.Push (frame.data(), L, 1.0f);
    std::vector<float> magnitudes (N / 2), offsets (N / 2);
    stft.Transform (magnitudes.data(), offsets.data(), int (N / 2));
    const float* in = stft.GetFftInput();
    const float* w = stft.GetWindow();
    // The frame is rotated so that its centre lands at time 0: in[0] comes from frame[4], in[4]
    // from frame[8], and frame[0] to frame[3] wrap round to in[28] to in[31]. The gap between
    // stays zero.
    for (std::uint32_t i = 0; i <= h; ++i)
        EXPECT_EQ (in[i], w[h + i] * frame[h + i]) << i;
    for (std::uint32_t i = h + 1; i < N - h; ++i)
        EXPECT_EQ (in[i], 0.0f) << i;
    for (std::uint32_t j = 0; j < h; ++j)
        EXPECT_EQ (in[N - h + j], w[j] * frame[j]) << j;

    // Kind 0 copies the frame unwindowed to the start instead.
    STFT rectangle (L, N, 0);
    rectangle.Push (frame.data(), L, 1.0f);
    // Either output pointer may be null; this call asks for the offsets alone, and the input
    // buffer is still filled.
    rectangle.Transform (nullptr, offsets.data(), int (N / 2));
    for (std::uint32_t i = 0; i < N; ++i)
        EXPECT_EQ (rectangle.GetFftInput()[i], i < L ? frame[i] : 0.0f) << i;
}

TEST (STFT, ZeroPhaseTransformOfASymmetricPulseHasRealBins)
{
    // The window's centre sits at time 0: a pulse at the frame's centre has offsets of a
    // centred peak and magnitudes of a flat spectrum.
    constexpr std::uint32_t L = 9, N = 64;
    STFT stft (L, N, 3);
    std::vector<float> frame (L, 0.0f);
    frame[4] = 1.0f;
    stft.Push (frame.data(), L, 1.0f);
    std::vector<float> magnitudes (N / 2);
    stft.Transform (magnitudes.data(), nullptr, int (N / 2));
    // This check is what pins the centring, because a lone pulse has flat magnitudes wherever it
    // sits. The Hann window is 1 at sample 4, so the pulse arrives unscaled and each bin reads 2 ·
    // 1.
    EXPECT_EQ (stft.GetFftInput()[0], 1.0f);
    for (std::uint32_t k = 0; k < N / 2; ++k)
        EXPECT_NEAR (magnitudes[k], 2.0f, 1.0e-5) << k;
}
} // namespace stft_tests
