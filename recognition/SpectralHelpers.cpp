/*
 * Finds and measures peaks in magnitude spectra, and compares peaks and vectors.
 * BuildPeakRegionTable expands the regions from FindPeakRegions into a lookup by bin, and
 * IsSpectralPeak refines its peaks through ParabolaVertex; the other functions stand alone.
 * Nothing is kept between calls, and results go to arrays or references the caller owns.
 */
#include "recognition/SpectralHelpers.h"

#include <algorithm>
#include <cmath>

// x and y must be separate arrays, because both passes still read x after y has been written. y[0]
// is written before n is tested, so y needs room for one value.
void PeakEnvelope(const float* x, float* y, int n, float decay) noexcept
{
    y[0] = 0.0f;
    if (n < 2)
        return;
    float e = 0.0f;
    for (int i = 1; i < n; ++i)
    {
        const float v = x[i - 1] < x[i] ? x[i] : 0.0f;
        // With x = 0, 4, 1, 0 and decay 0.5, the forward pass gives 0, 4, 2, 1.
        e = std::max(v, e * decay);
        y[i] = e;
    }
    e = 0.0f;
    // The backward pass adds the slope to the left of a peak and keeps the larger value. It runs
    // down to bin 0, so the example ends as 2, 4, 2, 1.
    for (int i = n - 2; i >= 0; --i)
    {
        const float v = x[i + 1] < x[i] ? x[i] : 0.0f;
        e = std::max(v, e * decay);
        y[i] = std::max(y[i], e);
    }
}

int FindPeakRegions(const float* x, int* starts, int* peaks, int capacity) noexcept
{
    int count = 0;
    int regionStart = 0;
    // The upper limit keeps x[i + 2] inside the 2048 bins.
    for (int i = 1; i <= 2045; ++i)
    {
        // The valley bin itself stays with the region before it: for 5, 3, 1, 4, 2 the valley is
        // bin 2, and the peak at bin 3 gets start 3.
        if (x[i - 1] >= x[i] && x[i + 1] > x[i])
            regionStart = i + 1;
        if (x[i] > x[i - 1] && (x[i] > x[i + 1] || (x[i] == x[i + 1] && x[i] > x[i + 2])))
        {
            if (count >= capacity)
                break;
            starts[count] = regionStart;
            peaks[count] = i;
            ++count;
        }
    }
    return count;
}

void BuildPeakRegionTable(const float* x, int* starts, int* peaks, int* table) noexcept
{
    constexpr int bins = 2048;
    const int k = FindPeakRegions(x, starts, peaks, kMaxPeakRegions);
    // The zeros remain for bins before the first start, and for the whole table when no peak is
    // found.
    std::fill(table, table + bins, 0);
    for (int m = 0; m < std::min(k, bins); ++m)
    {
        const int end = m < k - 1 ? starts[m + 1] : bins;
        for (int b = starts[m]; b < end; ++b)
            table[b] = m;
    }
}

bool InterpolateLogPeak(const float* x, int i, float& position, float& height) noexcept
{
    // The strict test also keeps a − 2b + c below zero for positive bins, so the division below is
    // defined.
    if (!(x[i] > x[i - 1] && x[i] > x[i + 1]))
        return false;
    const double a = std::log(static_cast<double>(x[i - 1]));
    const double b = std::log(static_cast<double>(x[i]));
    const double c = std::log(static_cast<double>(x[i + 1]));
    // For bins 1, 4, 2 the offset is 1/6 of a bin towards the larger neighbour, and the height is
    // about 4.12.
    const double p = i + (a - c) / (2.0 * (a - 2.0 * b + c));
    position = static_cast<float>(p);
    height = static_cast<float>(std::exp(b - (a - c) * (p - i) / 4.0));
    return true;
}

void HarmonicFitRatios(const SpectralPeak* peaks, int count, HarmonicFit* fits) noexcept
{
    for (int p = 0; p < count; ++p)
    {
        HarmonicFit fit;
        const float f = peaks[p].frequency;
        // Index k holds frequency / k; entry 0 is filler. Frequencies must be above zero, since
        // these values are divisors.
        const float bases[6] = {0.0f, f, f * 0.5f, f / 3.0f, f * 0.25f, f / 5.0f};
        float best[6] = {HarmonicFit::kUnset, HarmonicFit::kUnset, HarmonicFit::kUnset,
                         HarmonicFit::kUnset, HarmonicFit::kUnset, HarmonicFit::kUnset};
        for (int q = 0; q < count; ++q)
        {
            // The peak is recognised by value, not by index, so an exact duplicate of it gives no
            // support either.
            if (peaks[q].frequency == peaks[p].frequency && peaks[q].amplitude == peaks[p].amplitude)
                continue;
            const float g = peaks[q].frequency;
            for (int k = 1; k <= 5; ++k)
            {
                const float base = bases[k];
                // Rounds to the nearest harmonic: for peaks at 200 and 310, k = 2 has base 100, n
                // = 3 and the ratio 310/300, about 1.033.
                const int n = static_cast<int>(std::floor(g / base + 0.5f));
                if (n < 1 || n > 7)
                    continue;
                const float harmonic = static_cast<float>(n) * base;
                const float r = std::max(harmonic, g) / std::min(harmonic, g);
                if (r < best[k])
                {
                    best[k] = r;
                    fit.ratio[k] = r;
                }
            }
        }
        fits[p] = fit;
    }
}

float CosineDistance(const float* a, const float* b, int n) noexcept
{
    if (n <= 0)
        return 0.0f;
    float sa = 0.0f, sb = 0.0f, d = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        sa += a[i] * a[i];
        sb += b[i] * b[i];
        d += a[i] * b[i];
    }
    if (sa == 0.0f || sb == 0.0f)
        return 0.0f;
    const float r = 1.0f - d / (std::sqrt(sa) * std::sqrt(sb));
    // Rounding can push r just below 0, and vectors pointing apart give up to 2; both are limited
    // here.
    return std::clamp(r, 0.0f, 1.0f);
}

void GeometricRamp(float* y, int n, double a, double b) noexcept
{
    if (n <= 0)
        return;
    if (n == 1)
    {
        y[0] = static_cast<float>(a); // the exponent 0/0 is taken as 0
        return;
    }
    // a = 100, b = 800 and n = 4 give 100, 200, 400, 800. a must not be 0, as it divides b.
    for (int i = 0; i < n; ++i)
        y[i] = static_cast<float>(a * std::pow(b / a, static_cast<double>(i) / (n - 1)));
}

void ParabolaVertex(double x1, double y1, double x2, double y2, double x3, double y3, float& position,
                    float& height) noexcept
{
    // The three x values must differ, or d is 0. A, B and C are the coefficients of A·x² + B·x +
    // C.
    const double d = (x1 - x2) * (x1 - x3) * (x2 - x3);
    const double A = (x3 * (y2 - y1) + x2 * (y1 - y3) + x1 * (y3 - y2)) / d;
    const double B = (x3 * x3 * (y1 - y2) + x2 * x2 * (y3 - y1) + x1 * x1 * (y2 - y3)) / d;
    const double C = (x2 * x3 * (x2 - x3) * y1 + x3 * x1 * (x3 - x1) * y2 + x1 * x2 * (x1 - x2) * y3) / d;
    position = static_cast<float>(-B / (2.0 * A));
    height = static_cast<float>(C - B * B / (4.0 * A));
}

bool IsSpectralPeak(const float* x, int count, int i, float& position, float& amplitude) noexcept
{
    auto v = [x, count](int j) { return j >= 0 && j < count ? x[j] : 0.0f; };
    const float a = v(i - 1), b = v(i), c = v(i + 1);
    // A plateau is reported at the bin next to its higher outer neighbour: the first 5 in 2, 5, 5,
    // 1 and the second in 1, 5, 5, 2.
    const bool peak = (a < b && b > c) || (a < b && b == c && v(i + 2) < c && a > v(i + 2))
                      || (a == b && b > c && v(i - 2) < a && v(i - 2) < c);
    if (!peak)
        return false;

    const double i0 = static_cast<double>(i);
    float height = 0.0f;
    // The factor 100 adds the same constant to the three logarithms, so it leaves the position
    // alone and is divided out of the amplitude.
    ParabolaVertex(i0 - 1.0, std::log(100.0 * a), i0, std::log(100.0 * b), i0 + 1.0, std::log(100.0 * c), position,
                   height);
    amplitude = static_cast<float>(std::exp(static_cast<double>(height)) / 100.0);
    const int kind = std::fpclassify(amplitude);
    // A zero neighbour, as at index 0, makes the logarithm infinite and ends up here. Values 0, 4,
    // 0 then give position i and amplitude 4.
    if (kind == FP_ZERO || kind == FP_SUBNORMAL || kind == FP_INFINITE || kind == FP_NAN)
    {
        ParabolaVertex(i0 - 1.0, 100.0 * a, i0, 100.0 * b, i0 + 1.0, 100.0 * c, position, height);
        amplitude = height / 100.0f;
    }
    return true;
}
