/*
 * Builds band-noise tables from a fixed seed and checks them at three points: the band profile the
 * builder exposes, the finished samples, and the spectrum found by transforming those samples
 * again. Build writes the samples into a buffer the caller owns and leaves the profile and divisor
 * in the builder, so Profile and LastDivisor are read after it. A fresh Built restarts the same
 * phase sequence, which makes two tables comparable. The last test covers the store, where a table
 * given back through Release can be handed out again.
 */
#include <gtest/gtest.h>

#include "framework/BandNoiseTable.h"
#include "framework/FFT.h"
#include "framework/NoiseTableStore.h"

#include <algorithm>
#include <cmath>
#include <vector>

// The band-noise wavetable: Gaussian band profile, random phases, one inverse real FFT, peak
// normalisation; and the store that keeps the modulators' tables alive.
namespace band_noise_table_tests
{
using H = BandNoiseTable::Harmonic;
constexpr int N = BandNoiseTable::kSize;

struct Built
{
    BandNoiseTable builder { 12345u };
    std::vector<float> table = std::vector<float> (N);
};

// Starts at 0, so a silent table gives 0, and takes magnitudes so that a negative extreme counts
// as well.
float Peak (const std::vector<float>& v)
{
    float m = 0.0f;
    for (float x : v)
        m = std::max (m, std::fabs (x));
    return m;
}

// Scans the whole profile instead of stopping at a zero, so a gap between two bands does not hide
// the upper one; -1 means that no bin is set.
int LastNonZero (const float* profile)
{
    int last = -1;
    for (int i = 0; i < BandNoiseTable::kBins; ++i)
        if (profile[i] != 0.0f)
            last = i;
    return last;
}

TEST (BandNoiseTable, ModulatorBandProfileAndNormalisation)
{
    Built b;
    const H band { 1.0f, 0.001f, 1200.0f };
    b.builder.Build (172.265625, { &band, 1 }, 1.0f, 1.0f, b.table.data());
    const float* profile = b.builder.Profile();
    // Centre 1521.7, width 760.9 bins: cut at bin 0 below, and where x^2 passes the limit above.
    for (int i = 0; i <= 4440; ++i)
        ASSERT_GT (profile[i], 0.0f) << i;
    // Bin 4440 lies (4440 - 1521.7) / 760.9 = 3.835 widths above the centre, so x^2 is about
    // 14.71; bin 4441 already gives about 14.72.
    EXPECT_EQ (LastNonZero (profile), 4440);
    EXPECT_EQ (std::max_element (profile, profile + BandNoiseTable::kBins) - profile, 1522);
    // Peak 0.001 / bwi with bwi = 1 / (2 x 172.265625).
    EXPECT_NEAR (profile[1522], 0.001f * 344.53125f, 1e-3f);
    EXPECT_NEAR (Peak (b.table), 1.0f / 1.4142f, 1e-6f);
}

TEST (BandNoiseTable, SpectrumOfTheTableLiesInTheBand)
{
    Built b;
    const H bands[2] { { 1.0f, 1.0f, 20.0f }, { 3.0f, 0.5f, 40.0f } };
    b.builder.Build (1000.0, bands, 20.0f, 1.0f, b.table.data());
    const float* profile = b.builder.Profile();
    auto fft = PFFFT::Create (N);
    ASSERT_NE (fft, nullptr);
    // PFFFT works on SIMD-aligned buffers, which a std::vector does not promise, hence the copy.
    AlignedFloatArray input (N);
    std::copy (b.table.begin(), b.table.end(), input.data);
    std::vector<float> magnitudes (N / 2);
    fft->MagnitudeSpectrum (input.data, magnitudes.data(), N / 2);
    double inside = 0.0, outside = 0.0;
    for (int k = 0; k < N / 2; ++k)
        (profile[k] > 0.0f ? inside : outside) += (double) magnitudes[(size_t) k] * magnitudes[(size_t) k];
    EXPECT_GT (inside, 0.0);
    EXPECT_LT (outside, inside * 1e-8) << "energy only in the profile's bins";
    // Each bin's magnitude follows the profile (the phases do not change it).
    const int centre = (int) std::lround (20.0 / 1000.0 * N);
    // The first band fixes the common scale between magnitude and profile; the second must show
    // the same scale although its amplitude and bandwidth differ.
    const double ratio = magnitudes[(size_t) centre] / profile[centre];
    const int second = (int) std::lround (60.0 / 1000.0 * N);
    EXPECT_NEAR (magnitudes[(size_t) second] / profile[second] / ratio, 1.0, 1e-3);
}

TEST (BandNoiseTable, EdgeCases)
{
    struct Case
    {
        const char* name;
        std::vector<H> harmonics;
        bool silent;
    };
    const Case cases[] = {
        { "empty list", {}, true },
        { "band above the last bin", { { 600.0f, 1.0f, 10.0f } }, true },
        { "zero bandwidth", { { 1.0f, 1.0f, 0.0f } }, true },
        { "band across bin 0", { { 0.001f, 1.0f, 1200.0f } }, false },
    };
    for (const auto& c : cases)
    {
        Built b;
        b.builder.Build (1000.0, c.harmonics, 1.0f, 1.0f, b.table.data());
        if (c.silent)
        {
            EXPECT_EQ (LastNonZero (b.builder.Profile()), -1) << c.name;
            EXPECT_EQ (Peak (b.table), 0.0f) << c.name;
            // The expected divisor is 1.4142 times a peak held at 0.00001, so a silent table is
            // not divided by zero.
            EXPECT_NEAR (b.builder.LastDivisor(), 1.4142 * 0.00001, 1e-12) << c.name;
        }
        else
        {
            EXPECT_GT (b.builder.Profile()[0], 0.0f) << c.name << ": the DC bin takes energy";
            EXPECT_NEAR (Peak (b.table), 1.0f / 1.4142f, 1e-6f) << c.name;
        }
    }
}

TEST (BandNoiseTable, LoopsAndRepeatsForASeed)
{
    const H band { 1.0f, 0.001f, 1200.0f };
    Built a, b, c;
    c.builder.NextRandom(); // another phase sequence
    a.builder.Build (172.265625, { &band, 1 }, 1.0f, 1.0f, a.table.data());
    b.builder.Build (172.265625, { &band, 1 }, 1.0f, 1.0f, b.table.data());
    c.builder.Build (172.265625, { &band, 1 }, 1.0f, 1.0f, c.table.data());
    EXPECT_EQ (a.table, b.table);
    EXPECT_NE (a.table, c.table);
    // The step from the last sample to the first is no larger than the steps inside.
    float largest = 0.0f;
    for (int i = 1; i < N; ++i)
        largest = std::max (largest, std::fabs (a.table[(size_t) i] - a.table[(size_t) i - 1]));
    EXPECT_LE (std::fabs (a.table[0] - a.table[N - 1]), largest);
    for (int i = 0; i < 100; ++i)
        ASSERT_LT (a.builder.NextRandom(), 32768);
}

TEST (NoiseTableStore, ReleasedTablesAreReusedNeverFreed)
{
    const float* first = NoiseTableStore::Acquire (1u);
    ASSERT_NE (first, nullptr);
    EXPECT_NEAR (Peak (std::vector<float> (first, first + N)), 1.0f / 1.4142f, 1e-6f);
    // Read after the first Acquire, because tables made earlier in the process may be in the
    // count; only a change from here on matters.
    const int made = NoiseTableStore::TableCount();
    NoiseTableStore::Release (first);
    const float* again = NoiseTableStore::Acquire (2u);
    EXPECT_EQ (again, first);
    EXPECT_EQ (NoiseTableStore::TableCount(), made);
    NoiseTableStore::Release (again);
}
} // namespace band_noise_table_tests
