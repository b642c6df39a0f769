#include "recognition/SpectralHelpers.h"

#include <gtest/gtest.h>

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
