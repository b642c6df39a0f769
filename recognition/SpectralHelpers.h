#pragma once

#include <cmath>

// Stateless helpers on magnitude spectra and spectral peak lists. All functions are
// re-entrant [any], noexcept and allocation-free: lists are caller-owned arrays with a count.

// One spectral peak: frequency in Hz and magnitude.
struct SpectralPeak
{
    float frequency = 0.0f;
    float amplitude = 0.0f;
};

// Harmonic support of one peak: entry k (1..5) is the best ratio (≥ 1) with which some other
// peak of the list falls on one of the first seven harmonics of frequency / k. Entries 0 and
// 6..11 stay 99999.
struct HarmonicFit
{
    static constexpr float kUnset = 99999.0f;
    float ratio[12] { kUnset, kUnset, kUnset, kUnset, kUnset, kUnset,
                      kUnset, kUnset, kUnset, kUnset, kUnset, kUnset };
};

// Most peaks FindPeakRegions can report on a 2048-bin spectrum (bins 1..2045, every other bin).
constexpr int kMaxPeakRegions = 1023;

// [any] Linear interpolation of a 4096-entry spectrum at a fractional bin; positions outside
// 0 .. 4095 read 0 (the analysis spectra hold zeros from bin 2048 on, so bins past their valid
// part read 0 through that tail).
inline float InterpolateSpectrum(const float* x, double position) noexcept
{
    const int j = static_cast<int>(std::floor(position));
    if (j < 0 || j + 1 >= 4096)
        return 0.0f;
    const double w = position - j;
    return static_cast<float>(x[j] * (1.0 - w) + x[j + 1] * w);
}

// [any] Decaying peak-hold envelope of x into y (n values): each local maximum is followed
// down on both sides by the factor decay per bin. y[0] = 0; with n < 2 nothing else is written.
// Rising bins feed the forward pass, falling bins the backward pass. No allocation.
void PeakEnvelope(const float* x, float* y, int n, float decay) noexcept;

// [any] Local maxima of a 2048-bin spectrum, bins 1..2045, with the bin where each peak's
// region starts (just after the preceding valley; 0 for the first). Writes at most capacity
// entries to starts and peaks and returns how many were written. A two-bin plateau that
// falls off afterwards is a peak at its first bin; longer plateaus hold none.
int FindPeakRegions(const float* x, int* starts, int* peaks, int capacity) noexcept;

// [any] The region table of a 2048-bin spectrum: region k of FindPeakRegions runs from its start
// up to the next region's start (the last one to bin 2048), and each of its bins gets index k;
// bins before the first start keep index 0. starts and peaks are scratch of kMaxPeakRegions
// entries; table has 2048. No allocation.
void BuildPeakRegionTable(const float* x, int* starts, int* peaks, int* table) noexcept;

// [any] Whether bin i (1 ≤ i, i + 1 inside x) is above both neighbours; when it is, the vertex
// of the parabola through the logarithms of bins i − 1, i, i + 1: position in bins and height.
// A zero neighbour gives non-number results, which callers' level tests reject.
bool InterpolateLogPeak(const float* x, int i, float& position, float& height) noexcept;

// [any] The peak test of the per-channel trackers at index i of count values (values outside
// 0 .. count − 1 read as 0). With a = x[i − 1], b = x[i], c = x[i + 1] it holds for a < b > c,
// for a two-bin plateau rising from the left (a < b = c, x[i + 2] < c and a > x[i + 2]) and for
// one falling to the right (a = b > c, x[i − 2] < a and x[i − 2] < c): a plateau gives one peak
// when its outer neighbours differ, none when they are equal. For a peak, position and
// amplitude are the vertex of the parabola through the logarithms of 100a, 100b, 100c
// (amplitude e^vertex / 100); when that amplitude is zero, subnormal, infinite or not a
// number, the vertex of the parabola through 100a, 100b, 100c (height / 100) instead.
bool IsSpectralPeak(const float* x, int count, int i, float& position, float& amplitude) noexcept;

// [any] Sort predicate of peak lists: larger amplitude first.
inline bool PeakByAmplitudeDescending(const SpectralPeak& a, const SpectralPeak& b) noexcept
{
    return a.amplitude > b.amplitude;
}

// [any] One HarmonicFit per peak of peaks[0 .. count − 1] into fits (same order). O(count²·5).
void HarmonicFitRatios(const SpectralPeak* peaks, int count, HarmonicFit* fits) noexcept;

// [any] 1 − cos(angle) of a and b (n values), limited to 0..1; 0 when n ≤ 0 or either is all zeros.
float CosineDistance(const float* a, const float* b, int n) noexcept;

// [any] y[i] = a·(b/a)^(i/(n − 1)) for i = 0..n − 1 as float; nothing for n ≤ 0; a for n = 1.
void GeometricRamp(float* y, int n, double a, double b) noexcept;

// [any] Vertex of the parabola through three points, solved in double precision.
void ParabolaVertex(double x1, double y1, double x2, double y2, double x3, double y3, float& position,
                    float& height) noexcept;
