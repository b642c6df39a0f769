/*
 * Checks a real-input FFT and its aligned float buffer against answers known in advance: a
 * directly summed DFT, pure sines, an impulse and a forward-then-inverse round trip. Noise and
 * sine builders fill the same buffer type that the DFT and the FFT read, so one signal feeds both
 * sides of a comparison. The expectations fix two different scales: magnitudes are 2·|X|, while
 * the half-complex spectrum is X·8192/N. Later tests cover partial output, heap use and several
 * threads with a transform object each.
 */
#include "framework/FFT.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

namespace fft_tests
{
// A plain double-precision DFT of bins 0 .. N/2 with the interface's sign convention.
std::vector<std::complex<double>> referenceDft (const AlignedFloatArray& x)
{
    const int n = static_cast<int> (x.count);
    // For real input, bin N-k is the conjugate of bin k, so bins 0 to N/2 describe the whole
    // spectrum; N = 512 needs 257 of them.
    std::vector<std::complex<double>> bins (static_cast<std::size_t> (n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum;
        for (int j = 0; j < n; ++j)
        {
            // Reduce k·j mod N first so the phase stays exact for large products.
            const double phase = -2.0 * std::numbers::pi * static_cast<double> ((static_cast<long long> (k) * j) % n) / n;
            sum += static_cast<double> (x[static_cast<std::size_t> (j)]) * std::polar (1.0, phase);
        }
        bins[static_cast<std::size_t> (k)] = sum;
    }
    return bins;
}

// The fixed seed repeats the same samples on each run with the same standard library, so a failure
// can be reproduced.
AlignedFloatArray noise (int n, unsigned seed)
{
    AlignedFloatArray x (n);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-1.0f, 1.0f);
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t> (i)] = d (rng);
    return x;
}

// A whole `bin` fits an integer number of periods into the buffer and puts the energy into that
// one bin. A fractional one, such as 100.25, falls between bins, which the peak offset test needs.
AlignedFloatArray sine (int n, double bin, double amplitude = 1.0)
{
    AlignedFloatArray x (n);
    for (int i = 0; i < n; ++i)
        x[static_cast<std::size_t> (i)] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * bin * i / n));
    return x;
}

TEST (AlignedFloatArray, IsAlignedZeroedAndMovable)
{
    for (int n : { 1, 7, 512, 1000 })
    {
        AlignedFloatArray a (n);
        EXPECT_EQ (reinterpret_cast<std::uintptr_t> (a.data) % 16, 0u);
        EXPECT_EQ (a.count, static_cast<std::uint32_t> (n));
        EXPECT_TRUE (a.owns);
        EXPECT_GE (a.data, a.storage);
        // Floats take four bytes, so the next 16-byte boundary is at most three of them away: a
        // block starting at 4 mod 16 is entered 12 bytes later.
        EXPECT_LE (a.data, a.storage + 3);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (a[static_cast<std::size_t> (i)], 0.0f);

        AlignedFloatArray b (std::move (a));
        // The source has to give up the pointer and the ownership together, or two objects would
        // release one block.
        EXPECT_EQ (a.data, nullptr);
        EXPECT_FALSE (a.owns);
        EXPECT_EQ (b.count, static_cast<std::uint32_t> (n));
    }
}

TEST (PFFFT, CreateAcceptsTheSupportedLengthsOnly)
{
    for (int n : { 512, 2048, 4096, 8192, 16384, 32768, 96, 480 })
    {
        auto fft = PFFFT::Create (n, true);
        ASSERT_NE (fft, nullptr) << n;
        EXPECT_EQ (fft->size, static_cast<std::uint32_t> (n));
        EXPECT_EQ (fft->binCount, static_cast<std::uint32_t> (n / 2 + 1));
    }
    // 16, 100 and 1000 are not multiples of 32 (100 leaves 4, 1000 leaves 8). 448 is one, 14·32,
    // but brings in the prime factor 7, whereas the accepted 96 and 480 use only 2, 3 and 5.
    for (int n : { 0, -512, 16, 100, 1000, 7 * 64 })
        EXPECT_EQ (PFFFT::Create (n, false), nullptr) << n;
}

class FFTAgainstDft : public ::testing::TestWithParam<int> {};

TEST_P (FFTAgainstDft, MagnitudesAndHalfComplexMatchAPlainDft)
{
    const int n = GetParam();
    auto fft = PFFFT::Create (n, false);
    ASSERT_NE (fft, nullptr);
    const auto x = noise (n, static_cast<unsigned> (n));
    const auto reference = referenceDft (x);

    std::vector<float> magnitudes (static_cast<std::size_t> (n / 2));
    fft->MagnitudeSpectrum (x.data, magnitudes.data(), n / 2);
    // The bound grows with the square root of N, as the typical size of a noise bin does: about
    // 0.0023 for 512 and 0.0045 for 2048.
    const double tolerance = 1e-4 * std::sqrt (static_cast<double> (n));
    for (int k = 0; k < n / 2; ++k)
        ASSERT_NEAR (magnitudes[static_cast<std::size_t> (k)], 2.0 * std::abs (reference[static_cast<std::size_t> (k)]), tolerance) << k;

    AlignedFloatArray out (n);
    fft->ForwardReal (x, out);
    // 16 for N = 512 and 4 for 2048. The tolerance is multiplied by it too, so the relative
    // strictness stays the same.
    const double s = 8192.0 / n;
    EXPECT_NEAR (out[0], s * reference[0].real(), tolerance * s);
    EXPECT_NEAR (out[static_cast<std::size_t> (n / 2)], s * reference[static_cast<std::size_t> (n / 2)].real(), tolerance * s);
    // Real parts run upwards from the start and imaginary parts downwards from the end: for N =
    // 512, bin 3 is in out[3] and out[509]. Bins 0 and N/2 have no imaginary part for real input,
    // so each takes a single slot.
    for (int k = 1; k < n / 2; ++k)
    {
        ASSERT_NEAR (out[static_cast<std::size_t> (k)], s * reference[static_cast<std::size_t> (k)].real(), tolerance * s) << k;
        ASSERT_NEAR (out[static_cast<std::size_t> (n - k)], s * reference[static_cast<std::size_t> (k)].imag(), tolerance * s) << k;
    }

    // AnalyzeSpectrum gives the same magnitudes.
    std::vector<float> again (static_cast<std::size_t> (n / 2), -1.0f);
    fft->AnalyzeSpectrum (x, again.data(), nullptr, n / 2);
    // An exact comparison, without tolerance: both entry points must produce identical floats. The
    // -1 fill cannot pass for a magnitude, so a skipped element shows.
    EXPECT_EQ (again, magnitudes);
}

INSTANTIATE_TEST_SUITE_P (PFFFT, FFTAgainstDft, ::testing::Values (512, 2048));

TEST (PFFFT, ForwardScaleAndInverseRoundTrip)
{
    struct Case
    {
        int n;
        float forwardScale; // 8192 / N
    };
    for (const Case c : { Case { 8192, 1.0f }, Case { 4096, 2.0f }, Case { 2048, 4.0f }, Case { 16384, 0.5f } })
    {
        auto fft = PFFFT::Create (c.n, false);
        const auto x = noise (c.n, 7u);
        // The spectrum is read again after the first InverseReal to build the unscaled copy, so
        // that call must leave its input unchanged.
        AlignedFloatArray spectrum (c.n), back (c.n), unscaled (c.n);
        fft->ForwardReal (x, spectrum);

        // InverseReal of the scaled spectrum returns x·8192/N.
        fft->InverseReal (spectrum, back);
        for (int i = 0; i < c.n; ++i)
            ASSERT_NEAR (back[static_cast<std::size_t> (i)], c.forwardScale * x[static_cast<std::size_t> (i)], 2e-5f * c.forwardScale) << c.n << " " << i;

        // Of the unscaled spectrum it returns x.
        for (int i = 0; i < c.n; ++i)
            unscaled[static_cast<std::size_t> (i)] = spectrum[static_cast<std::size_t> (i)] / c.forwardScale;
        fft->InverseReal (unscaled, back);
        for (int i = 0; i < c.n; ++i)
            ASSERT_NEAR (back[static_cast<std::size_t> (i)], x[static_cast<std::size_t> (i)], 2e-5f) << c.n << " " << i;
    }
}

TEST (PFFFT, ImpulseGivesMagnitudeTwoEverywhere)
{
    auto fft = PFFFT::Create (4096, false);
    AlignedFloatArray impulse (4096);
    // A lone 1 at sample 0 gives X[k] = 1 in each bin, hence 2·|X| = 2, with no halving for bin 0.
    impulse[0] = 1.0f;
    std::vector<float> magnitudes (2048);
    fft->MagnitudeSpectrum (impulse.data, magnitudes.data(), 2048);
    for (float m : magnitudes)
        ASSERT_FLOAT_EQ (m, 2.0f);
}

TEST (PFFFT, PeakOffsetsFollowTheSineFrequency)
{
    struct Case
    {
        int n;
        double bin;
        float expected;
        float tolerance;
    };
    const Case cases[] = {
        { 8192, 100.0, 0.0f, 1e-3f },
        { 8192, 100.25, 0.25f, 0.02f },
        { 8192, 99.75, -0.25f, 0.02f },
        { 2048, 40.25, 0.25f, 0.02f },
        { 2048, 39.6, -0.4f, 0.03f },
    };
    for (const auto& c : cases)
    {
        auto fft = PFFFT::Create (c.n, false);
        const auto x = sine (c.n, c.bin);
        // The offset is measured from the nearest bin: 39.6 rounds to 40, so the expected value is
        // -0.4, not 0.6.
        const int k = static_cast<int> (std::lround (c.bin));
        std::vector<float> offsets (static_cast<std::size_t> (c.n / 2), 99.0f);
        fft->AnalyzeSpectrum (x, nullptr, offsets.data(), c.n / 2);
        EXPECT_NEAR (offsets[static_cast<std::size_t> (k)], c.expected, c.tolerance) << c.n << " " << c.bin;
        EXPECT_EQ (offsets[0], 0.0f);
        EXPECT_TRUE (std::isfinite (offsets[static_cast<std::size_t> (c.n / 2 - 1)]));
    }
}

TEST (PFFFT, NullOutputsAreSkippedAndOnlyTheCountIsWritten)
{
    auto fft = PFFFT::Create (512, false);
    const auto x = sine (512, 20.0);
    std::vector<float> magnitudes (256, -1.0f), offsets (256, -1.0f);
    // A count of 100 covers indices 0 to 99; index 100 is the first that must keep its fill value.
    fft->AnalyzeSpectrum (x, nullptr, offsets.data(), 100);
    EXPECT_EQ (magnitudes[0], -1.0f);
    EXPECT_NE (offsets[20], -1.0f);
    EXPECT_EQ (offsets[100], -1.0f);
    fft->AnalyzeSpectrum (x, magnitudes.data(), nullptr, 100);
    EXPECT_NEAR (magnitudes[20], 512.0f, 1e-2f); // 2·|X| of a unit sine on its bin: N
    EXPECT_EQ (magnitudes[100], -1.0f);
    fft->MagnitudeSpectrum (x.data, nullptr, 100); // runs, writes nothing
}

TEST (PFFFT, TheFourOperationsDoNotAllocate)
{
    auto fft = PFFFT::Create (8192, false);
    const auto x = noise (8192, 3u);
    AlignedFloatArray out (8192);
    std::vector<float> magnitudes (4095), offsets (4095);
    // Counting starts once the plan and the buffers exist, so only the four calls below are
    // measured. The last one uses one buffer as both input and output.
    tonvexa::test::AllocationCounter counter;
    fft->MagnitudeSpectrum (x.data, magnitudes.data(), 4095);
    fft->AnalyzeSpectrum (x, magnitudes.data(), offsets.data(), 4095);
    fft->ForwardReal (x, out);
    fft->InverseReal (out, out);
    EXPECT_EQ (counter.count(), 0u);
}

TEST (PFFFT, IndependentObjectsRunOnSeveralThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes its own element without a lock or a
    // reallocation.
    std::vector<float> results (4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([t, &results] {
            for (int round = 0; round < 5; ++round)
            {
                auto fft = PFFFT::Create (2048, false); // plans under the shared lock
                const auto x = sine (2048, 30.0 + t);
                std::vector<float> magnitudes (1024);
                fft->MagnitudeSpectrum (x.data, magnitudes.data(), 1024);
                results[static_cast<std::size_t> (t)] = magnitudes[static_cast<std::size_t> (30 + t)];
            }
        });
    // Joining makes the results visible to this thread, and a std::thread destroyed while still
    // joinable would end the program.
    for (auto& th : threads)
        th.join();
    for (float r : results)
        EXPECT_NEAR (r, 2048.0f, 0.05f);
}
} // namespace fft_tests
