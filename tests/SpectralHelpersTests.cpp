#include "recognition/SpectralHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(PeakEnvelope, SpikeDecaysOnBothSides)
{
    float x[20] = {};
    float y[20];
    x[10] = 1.0f;
    PeakEnvelope(x, y, 20, 0.5f);
    EXPECT_EQ(y[10], 1.0f);
    EXPECT_EQ(y[9], 0.5f);
    EXPECT_EQ(y[11], 0.5f);
    EXPECT_EQ(y[8], 0.25f);
    EXPECT_EQ(y[12], 0.25f);
    EXPECT_EQ(y[0], 1.0f / 1024.0f);
}

TEST(PeakEnvelope, RisingBinsFeedForwardAndFallingBinsFeedBackward)
{
    const float x[6] = {3.0f, 0.0f, 2.0f, 0.0f, 0.0f, 4.0f};
    float y[6];
    PeakEnvelope(x, y, 6, 0.5f);
    // Bin 0 falls towards bin 1, so the backward pass lifts it to its own value.
    EXPECT_EQ(y[0], 3.0f);
    EXPECT_EQ(y[1], 1.0f); // held from the peak at 2 (backward); bin 0 never feeds forward
    EXPECT_EQ(y[2], 2.0f);
    EXPECT_EQ(y[3], 1.0f);
    EXPECT_EQ(y[4], 0.5f); // the last bin feeds no backward pass
    EXPECT_EQ(y[5], 4.0f);
}

TEST(PeakEnvelope, ShortInputWritesOnlyBinZero)
{
    const float x[2] = {5.0f, 6.0f};
    float y[2] = {9.0f, 9.0f};
    PeakEnvelope(x, y, 1, 0.9f);
    EXPECT_EQ(y[0], 0.0f);
    EXPECT_EQ(y[1], 9.0f);
}

namespace spectral_helpers_tests
{
std::vector<float> Spectrum2048()
{
    return std::vector<float>(2048, 0.0f);
}

TEST(FindPeakRegions, FlatSpectrumHasNoPeaks)
{
    std::vector<float> x(2048, 0.7f);
    int starts[kMaxPeakRegions], peaks[kMaxPeakRegions];
    EXPECT_EQ(FindPeakRegions(x.data(), starts, peaks, kMaxPeakRegions), 0);
}

TEST(FindPeakRegions, RegionsStartAfterValleysAndPlateausFollowTheRule)
{
    auto x = Spectrum2048();
    // 0 1 3 1 0 ...: one peak at bin 2 with region start 0.
    x[1] = 1.0f;
    x[2] = 3.0f;
    x[3] = 1.0f;
    // A second peak after a valley at bin 4 (x[3] ≥ x[4], x[5] > x[4]) starts at 5.
    x[5] = 2.0f;
    x[6] = 4.0f;
    // A two-bin plateau at 10, 11 falling after: a peak at its first bin.
    x[10] = 5.0f;
    x[11] = 5.0f;
    // A three-bin plateau holds no peak.
    x[20] = x[21] = x[22] = 6.0f;
    int starts[kMaxPeakRegions], peaks[kMaxPeakRegions];
    const int k = FindPeakRegions(x.data(), starts, peaks, kMaxPeakRegions);
    ASSERT_EQ(k, 3);
    EXPECT_EQ(peaks[0], 2);
    EXPECT_EQ(starts[0], 0);
    EXPECT_EQ(peaks[1], 6);
    EXPECT_EQ(starts[1], 5);
    EXPECT_EQ(peaks[2], 10);
    EXPECT_EQ(starts[2], 10); // the last valley before it is bin 9 (flat zeros, then the rise)
}

TEST(FindPeakRegions, EdgeBinsAreNeverPeaksAndCapacityIsRespected)
{
    auto x = Spectrum2048();
    x[0] = 9.0f;
    x[2046] = 9.0f;
    x[2047] = 10.0f;
    for (int i = 100; i < 120; i += 2)
        x[i] = 1.0f;
    int starts[4], peaks[4];
    EXPECT_EQ(FindPeakRegions(x.data(), starts, peaks, 4), 4);
    EXPECT_EQ(peaks[0], 100);
    int all[kMaxPeakRegions], allStarts[kMaxPeakRegions];
    EXPECT_EQ(FindPeakRegions(x.data(), allStarts, all, kMaxPeakRegions), 10);
}

TEST(InterpolateLogPeak, SymmetricPeakAndRejectedBins)
{
    const float x[6] = {0.0f, 1.0f, 3.0f, 1.0f, 0.0f, 0.0f};
    float position = -1.0f, height = -1.0f;
    ASSERT_TRUE(InterpolateLogPeak(x, 2, position, height));
    EXPECT_FLOAT_EQ(position, 2.0f);
    EXPECT_FLOAT_EQ(height, 3.0f);

    const float flat[4] = {1.0f, 2.0f, 2.0f, 1.0f};
    position = height = -1.0f;
    EXPECT_FALSE(InterpolateLogPeak(flat, 1, position, height));
    EXPECT_EQ(position, -1.0f); // nothing written

    // An asymmetric peak leans towards its larger neighbour; height above the bin value.
    const float lean[4] = {1.0f, 4.0f, 2.0f, 1.0f};
    ASSERT_TRUE(InterpolateLogPeak(lean, 1, position, height));
    EXPECT_GT(position, 1.0f);
    EXPECT_LT(position, 1.5f);
    EXPECT_GT(height, 4.0f);

    // A zero neighbour gives non-number results.
    const float edge[3] = {0.0f, 2.0f, 1.0f};
    ASSERT_TRUE(InterpolateLogPeak(edge, 1, position, height));
    EXPECT_TRUE(std::isnan(position) || std::isnan(height));
}

TEST(HarmonicFitRatios, SupportOfHarmonicSeriesAndLonePeak)
{
    const SpectralPeak peaks[3] = {{100.0f, 1.0f}, {200.0f, 0.5f}, {300.0f, 0.25f}};
    HarmonicFit fits[3];
    HarmonicFitRatios(peaks, 3, fits);
    EXPECT_FLOAT_EQ(fits[0].ratio[1], 1.0f);
    EXPECT_FLOAT_EQ(fits[1].ratio[2], 1.0f);
    EXPECT_EQ(fits[0].ratio[0], 99999.0f);
    EXPECT_EQ(fits[0].ratio[6], 99999.0f);

    const SpectralPeak lone[1] = {{440.0f, 1.0f}};
    HarmonicFit single[1];
    HarmonicFitRatios(lone, 1, single);
    for (float r : single[0].ratio)
        EXPECT_EQ(r, 99999.0f);

    // Identical peaks ignore each other.
    const SpectralPeak twins[2] = {{440.0f, 1.0f}, {440.0f, 1.0f}};
    HarmonicFit twinFits[2];
    HarmonicFitRatios(twins, 2, twinFits);
    EXPECT_EQ(twinFits[0].ratio[1], 99999.0f);
}

TEST(CosineDistance, Cases)
{
    const float a[3] = {1.0f, 2.0f, 3.0f};
    const float neg[3] = {-1.0f, -2.0f, -3.0f};
    const float x[2] = {1.0f, 0.0f};
    const float y[2] = {0.0f, 1.0f};
    const float zero[3] = {};
    EXPECT_NEAR(CosineDistance(a, a, 3), 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(CosineDistance(x, y, 2), 1.0f);
    EXPECT_FLOAT_EQ(CosineDistance(a, neg, 3), 1.0f);
    EXPECT_EQ(CosineDistance(a, zero, 3), 0.0f);
    EXPECT_EQ(CosineDistance(a, a, 0), 0.0f);
}

TEST(GeometricRampAndParabolaVertex, Values)
{
    float y[3] = {};
    GeometricRamp(y, 3, 1.0, 4.0);
    EXPECT_FLOAT_EQ(y[0], 1.0f);
    EXPECT_FLOAT_EQ(y[1], 2.0f);
    EXPECT_FLOAT_EQ(y[2], 4.0f);
    float one = 0.0f;
    GeometricRamp(&one, 1, 3.0, 5.0);
    EXPECT_FLOAT_EQ(one, 3.0f);

    float position = 0.0f, height = 0.0f;
    // y = -(x - 2)² + 5 through x = 1, 2, 4.
    ParabolaVertex(1.0, 4.0, 2.0, 5.0, 4.0, 1.0, position, height);
    EXPECT_NEAR(position, 2.0f, 1e-6f);
    EXPECT_NEAR(height, 5.0f, 1e-6f);
}
} // namespace spectral_helpers_tests
