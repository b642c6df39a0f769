#pragma once

#include <array>
#include <cstdint>

// The two harmonic-sum grids of the candidate search, built by the compiler.
//
// Layout A (44.1 kHz family, 5.38330078125 Hz per bin): f0 = 12.0 .. 252.0 bins in quarter
// bins, 961 points. Layout B (48 kHz family, 5.859375 Hz per bin): f0 = 11.0 .. 245.25 bins,
// 938 points. Harmonic k of f0 lies at bin floor(k·f0 + 0.5); a point uses harmonics
// k = 1, 2, … while the bin is at most 1022, at most 11 of them. Its slot is the MIDI note
// nearest to f0 × bin width.
//
// Order of evaluation (it decides which fundamental a slot keeps on equal sums): first the top
// of the grid ascending (A: 230.25 .. 252.0, B: 218.75 .. 245.25); then for each top value T
// from 230.0 (B: 218.5) down to 115.25 (B: 109.5) in quarter steps: T, T/2, T/4, … while the
// halved value is a multiple of 0.25 and not below 12.0 (B: 11.0).
//
// Order of the additions in one sum (shares the parent's partial sums): a point that is a
// halving (p = T/2^d, d ≥ 1) starts from the ascending sum of its parent's (2p) first ⌊K/2⌋
// harmonics, which are its own even harmonics, and adds its odd harmonics 1, 3, 5, … in
// ascending order. Every other point sums its harmonics 1 .. K in ascending order.
namespace harmonic_sum_grid
{
struct Point
{
    float f0 = 0.0f;                // fundamental in bins
    std::uint16_t bin[11] = {};     // bins of harmonics 1 .. count
    std::uint8_t count = 0;         // number of harmonics K
    std::uint8_t slot = 0;          // MIDI note of the point
    std::uint8_t evenCount = 0;     // ⌊K/2⌋ when the point is a halving of the previous point, else 0
    std::uint8_t prefixCount = 0;   // prefix sums the next point (its half) takes from this one
};

struct Layout
{
    int lowestQuarter;   // lowest f0 × 4
    int topQuarter;      // the highest top value T × 4 (230.0 or 218.5)
    int highestQuarter;  // highest f0 × 4
    double binHz;        // bin width as float value
};

inline constexpr Layout kLayoutA { 48, 920, 1008, 5.38330078125 };
inline constexpr Layout kLayoutB { 44, 874, 981, 5.859375 };

constexpr int PointCount (const Layout& layout)
{
    return layout.highestQuarter - layout.lowestQuarter + 1;
}

// Natural logarithm for the compiler's use (2·atanh series after reduction to [√½, √2)).
constexpr double ConstLn (double x)
{
    int exponent = 0;
    while (x >= 1.4142135623730951)
    {
        x /= 2.0;
        ++exponent;
    }
    while (x < 0.7071067811865476)
    {
        x *= 2.0;
        --exponent;
    }
    const double t = (x - 1.0) / (x + 1.0);
    const double t2 = t * t;
    double term = t, sum = 0.0;
    for (int n = 0; n < 30; ++n)
    {
        sum += term / double (2 * n + 1);
        term *= t2;
    }
    return 2.0 * sum + double (exponent) * 0.6931471805599453;
}

// The nearest MIDI note to f0 bins: floor(HzToMidi(f0 × binHz) + 0.5) with the product in
// float and HzToMidi's double formula rounded to float.
constexpr int SlotOf (float f0, float binHz)
{
    const float hz = f0 * binHz;
    if (hz < 1.0f)
        return 0;
    const float midi = float (12.0 * ConstLn (double (hz) / 6.875) / 0.69314718055995 - 3.0);
    const double shifted = double (midi) + 0.5;
    return int (shifted); // positive, so truncation is floor
}

// quarter = f0 × 4; harmonic k at floor(k·quarter/4 + 1/2) = (k·quarter + 2) / 4.
constexpr Point MakePoint (int quarter, float binHz, bool halving)
{
    Point p;
    p.f0 = float (quarter) * 0.25f;
    int k = 1;
    for (; k <= 11; ++k)
    {
        const int bin = (k * quarter + 2) / 4;
        if (bin > 1022)
            break;
        p.bin[k - 1] = std::uint16_t (bin);
    }
    p.count = std::uint8_t (k - 1);
    p.slot = std::uint8_t (SlotOf (p.f0, binHz));
    p.evenCount = halving ? std::uint8_t (p.count / 2) : 0;
    return p;
}

template <const Layout& layout>
constexpr std::array<Point, PointCount (layout)> MakeGrid()
{
    std::array<Point, PointCount (layout)> grid {};
    const float binHz = float (layout.binHz);
    int n = 0;
    for (int q = layout.topQuarter + 1; q <= layout.highestQuarter; ++q)
        grid[n++] = MakePoint (q, binHz, false);
    for (int top = layout.topQuarter; 2 * top > layout.topQuarter; --top)
    {
        grid[n++] = MakePoint (top, binHz, false);
        for (int q = top; q % 2 == 0 && q / 2 >= layout.lowestQuarter; q /= 2)
        {
            grid[n - 1].prefixCount = std::uint8_t (MakePoint (q / 2, binHz, true).evenCount);
            grid[n++] = MakePoint (q / 2, binHz, true);
        }
    }
    return grid;
}

inline constexpr auto kGridA = MakeGrid<kLayoutA>();
inline constexpr auto kGridB = MakeGrid<kLayoutB>();

// Checks made when the program is built: every point visited once, and a halved point's even
// harmonics are harmonics its parent has.
template <std::size_t N>
constexpr bool IsConsistent (const std::array<Point, N>& grid, int lowestQuarter)
{
    bool seen[N] = {};
    for (std::size_t i = 0; i < N; ++i)
    {
        const int index = int (grid[i].f0 * 4.0f) - lowestQuarter;
        if (index < 0 || index >= int (N) || seen[index] || grid[i].count < 4)
            return false;
        seen[index] = true;
        if (grid[i].evenCount > 0)
        {
            const Point& parent = grid[i - 1];
            if (parent.f0 != 2.0f * grid[i].f0 || parent.count < grid[i].evenCount
                || parent.prefixCount != grid[i].evenCount)
                return false;
            for (int j = 1; j <= grid[i].evenCount; ++j)
                if (parent.bin[j - 1] != grid[i].bin[2 * j - 1])
                    return false;
        }
    }
    return true;
}

static_assert (kGridA.size() == 961 && kGridB.size() == 938);
static_assert (IsConsistent (kGridA, kLayoutA.lowestQuarter));
static_assert (IsConsistent (kGridB, kLayoutB.lowestQuarter));
static_assert (kGridA[0].f0 == 230.25f && kGridA[kGridA.size() - 1].f0 == 115.25f);
static_assert (kGridB[0].f0 == 218.75f && kGridB[kGridB.size() - 2].f0 == 109.5f && kGridB[kGridB.size() - 1].f0 == 54.75f);
static_assert (kGridA[88].f0 == 230.0f && kGridA[89].f0 == 115.0f && kGridA[90].f0 == 57.5f
               && kGridA[91].f0 == 28.75f && kGridA[92].f0 == 229.75f && kGridA[93].f0 == 229.5f
               && kGridA[94].f0 == 114.75f);
static_assert (kGridB[107].f0 == 218.5f && kGridB[108].f0 == 109.25f && kGridB[109].f0 == 218.25f
               && kGridB[110].f0 == 218.0f && kGridB[111].f0 == 109.0f && kGridB[112].f0 == 54.5f
               && kGridB[113].f0 == 27.25f);
} // namespace harmonic_sum_grid
