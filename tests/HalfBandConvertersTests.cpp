#include "app/HalfBandConverters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

namespace half_band_converters_tests
{
constexpr double pi = 3.14159265358979323846;

// Magnitude in dB of the decimator's low-pass seen at the higher rate, at frequency f
// (fraction of the higher rate): H(z) = (A_even(z^2) + z^-1 A_odd(z^2)) / 2, each all-pass
// section being (a + z^-2) / (1 + a z^-2).
double ResponseDb (const double* c, double f)
{
    const auto z1 = std::polar (1.0, -2.0 * pi * f); // z^-1
    const auto z2 = z1 * z1;
    std::complex<double> even (1.0), odd (1.0);
    for (int s = 0; s < 4; ++s)
    {
        even *= (c[2 * s] + z2) / (1.0 + c[2 * s] * z2);
        odd *= (c[2 * s + 1] + z2) / (1.0 + c[2 * s + 1] * z2);
    }
    return 20.0 * std::log10 (std::abs (0.5 * (even + z1 * odd)));
}

// Output level (dB, from the RMS) of the float decimator for a unit sine at frequency f of
// the higher rate, after the filter has settled.
double DecimatedSineDb (double f)
{
    HalfBandDecimator decimator;
    const int n = 16384;
    std::vector<float> input ((size_t) n), output ((size_t) n / 2);
    for (int i = 0; i < n; ++i)
        input[(size_t) i] = (float) std::sin (2.0 * pi * f * i);
    decimator.Process (output.data(), input.data(), n / 2);
    double sum = 0.0;
    for (int i = n / 4; i < n / 2; ++i)
        sum += (double) output[(size_t) i] * output[(size_t) i];
    const double amplitude = std::sqrt (2.0 * sum / (n / 4));
    return 20.0 * std::log10 (std::max (amplitude, 1e-12));
}
} // namespace half_band_converters_tests

TEST (HalfBandConverters, DesignGivesTheSpecifiedCoefficients)
{
    double c[8];
    DesignHalfBandCoefficients (c, 8, 0.01);
    const double expected[8] = { 0.0771151, 0.2659685, 0.4820706, 0.6651042, 0.7968205, 0.8841015, 0.9412514, 0.9820054 };
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR (c[i], expected[i], 5e-8) << "coefficient " << i;

    // The converters store the same design in double and single precision.
    HalfBandDecimator decimator;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (decimator.GetDesignedCoefficients()[i], c[i]);
}

TEST (HalfBandConverters, DesignedLowPassIsFlatThenSteep)
{
    using namespace half_band_converters_tests;
    double c[8];
    DesignHalfBandCoefficients (c, 8, 0.01);

    for (double f = 0.0; f <= 0.24; f += 0.0025)
        EXPECT_LT (std::abs (ResponseDb (c, f)), 1e-6) << "pass band at " << f;
    EXPECT_NEAR (ResponseDb (c, 0.25), -3.0103, 0.005);
    for (double f = 0.26; f <= 0.5; f += 0.0025)
        EXPECT_LT (ResponseDb (c, f), -69.0) << "stop band at " << f;
}

TEST (HalfBandConverters, FloatDecimatorPassesLowAndBlocksHighSines)
{
    using namespace half_band_converters_tests;
    for (double f : { 0.01, 0.1, 0.2 })
        EXPECT_NEAR (DecimatedSineDb (f), 0.0, 0.01) << "pass band sine at " << f;
    for (double f : { 0.27, 0.35, 0.45 })
        EXPECT_LT (DecimatedSineDb (f), -66.0) << "stop band sine at " << f;
}

TEST (HalfBandConverters, ImpulseAndConstantResponses)
{
    HalfBandDecimator decimator;
    std::vector<float> input (2048, 0.0f), output (1024, 0.0f);
    input[0] = 1.0f;
    decimator.Process (output.data(), input.data(), 1);
    EXPECT_NEAR (output[0], 0.0768, 0.0005);

    HalfBandDecimator constantDecimator;
    std::fill (input.begin(), input.end(), 1.0f);
    constantDecimator.Process (output.data(), input.data(), 1024);
    EXPECT_NEAR (output[1023], 1.0f, 1e-5f);

    HalfBandUpsampler upsampler;
    std::vector<float> ones (1024, 1.0f), doubled (2048, 0.0f);
    upsampler.Process (doubled.data(), ones.data(), 1024);
    EXPECT_NEAR (doubled[2046], 1.0f, 1e-5f);
    EXPECT_NEAR (doubled[2047], 1.0f, 1e-5f);

    // A count of 0 touches nothing.
    doubled[0] = 7.0f;
    upsampler.Process (doubled.data(), ones.data(), 0);
    EXPECT_EQ (doubled[0], 7.0f);
}
