/*
 * Designs the all-pass coefficients of a half-band filter and runs them as two parallel lanes. The
 * constructor designs in double and filters with float copies; both converters then pass one pair
 * at a time through RunStages. The stage memory carries over between calls, so one object serves
 * one channel and its blocks must come in order.
 */
#include "app/HalfBandConverters.h"

#include <cmath>

namespace half_band_detail
{
// q^power for a non-negative integer power, by repeated squaring.
static double IntegerPower (double base, long long power)
{
    double result = 1.0;
    // For power 6 (binary 110) the loop skips the lowest bit, then takes base^2 and base^4, giving
    // base^6; power 0 gives 1.
    while (power > 0)
    {
        if ((power & 1) != 0)
            result *= base;
        base *= base;
        power >>= 1;
    }
    return result;
}
} // namespace half_band_detail

void DesignHalfBandCoefficients (double* coefficients, int count, double transition)
{
    using half_band_detail::IntegerPower;
    const double pi = 3.14159265358979323846;

    const double t = std::tan ((1.0 - 2.0 * transition) * pi / 4.0);
    const double k = t * t;
    const double r = std::pow (1.0 - k * k, 0.25);
    const double e = 0.5 * (1.0 - r) / (1.0 + r);
    const double e4 = e * e * e * e;
    // Truncated power series for the elliptic nome. With transition 0.01, k is about 0.939 and q
    // about 0.13, so the sums below converge within a dozen terms.
    const double q = e * (1.0 + e4 * (2.0 + e4 * (15.0 + 150.0 * e4)));
    const int order = 2 * count + 1;

    for (int i = 0; i < count; ++i)
    {
        const double c = i + 1;

        double numerator = 0.0;
        for (long long j = 0;; ++j)
        {
            const double sign = (j % 2 == 0) ? 1.0 : -1.0;
            const double term = sign * IntegerPower (q, j * (j + 1)) * std::sin ((2.0 * (double) j + 1.0) * c * pi / order);
            numerator += term;
            if (std::fabs (term) <= 1e-100)
                break;
        }
        numerator *= std::pow (q, 0.25);

        double denominator = 0.0;
        for (long long j = 1;; ++j)
        {
            const double sign = (j % 2 == 0) ? 1.0 : -1.0;
            const double term = sign * IntegerPower (q, j * j) * std::cos (2.0 * (double) j * c * pi / order);
            denominator += term;
            if (std::fabs (term) <= 1e-100)
                break;
        }
        // The j = 0 term, halved, because the factor 2 common to both series is left out.
        denominator += 0.5;

        const double w = numerator / denominator;
        const double w2 = w * w;
        const double x = std::sqrt ((1.0 - w2 * k) * (1.0 - w2 / k)) / (1.0 + w2);
        // x lies between 0 and 1, so the coefficient does too, which keeps the all-pass stage
        // stable.
        coefficients[i] = (1.0 - x) / (1.0 + x);
    }
}

HalfBandFilterBase::HalfBandFilterBase()
{
    DesignHalfBandCoefficients (designed, numCoefficients, transitionBand);
    for (int i = 0; i < numCoefficients; ++i)
        coefficients[i] = (float) designed[i];
}

void HalfBandFilterBase::RunStages (float& lane0, float& lane1) noexcept
{
    float x[2] = { lane0, lane1 };
    for (int s = 0; s < numStages; ++s)
    {
        for (int lane = 0; lane < 2; ++lane)
        {
            const float a = coefficients[2 * s + lane];
            const float y = a * (x[lane] - previousOutput[s][lane]) + previousInput[s][lane];
            previousInput[s][lane] = x[lane];
            previousOutput[s][lane] = y;
            x[lane] = y;
        }
    }
    lane0 = x[0];
    lane1 = x[1];
}

void HalfBandDecimator::Process (float* output, const float* input, int count) noexcept
{
    for (int m = 0; m < count; ++m)
    {
        // The later sample of each pair goes to the even-coefficient lane.
        float lane0 = input[2 * m + 1];
        float lane1 = input[2 * m];
        RunStages (lane0, lane1);
        // Each lane passes a constant signal with gain 1, so the half restores its level in the
        // sum.
        output[m] = 0.5f * (lane0 + lane1);
    }
}

void HalfBandUpsampler::Process (float* output, const float* input, int count) noexcept
{
    for (int m = 0; m < count; ++m)
    {
        float lane0 = input[m];
        float lane1 = input[m];
        RunStages (lane0, lane1);
        // No scaling is needed, as each output sample comes from one lane. Two values are written
        // for each one read, so output must not overlap input.
        output[2 * m] = lane0;
        output[2 * m + 1] = lane1;
    }
}
