#pragma once

// A plane fitted to 3-D points: the centroid and the normal, the right singular vector of the
// smallest singular value of the centred points (thin SVD, Eigen inside). Two builders turn
// tables of the ladder model's analysis into points. No module calls them.
//
// Threads: any; every call allocates (never on the audio thread).

#include <array>
#include <cstdint>
#include <vector>

struct PlaneFit
{
    std::array<double, 3> centroid {};
    std::array<double, 3> normal {}; // unit length; sign as the decomposition gives it
};

// [any] The fit of the points (an empty list gives a zero plane).
PlaneFit FitPlane (const std::vector<std::array<double, 3>>& points);

// [any] Points (i, j, (byte − 250) / 2.5) of a byte table of 128 columns for i = 1..n and rows
// j = 0..count − 1, the row index taken modulo 1024 (the table holds 1024 rows).
std::vector<std::array<double, 3>> PlanePointsFromBytes (const std::uint8_t* table, int n, int count);

// [any] Points (t, i, value) of an int table of 128 columns for rows t in [tFrom, tTo) and
// columns i in [iFrom, iTo) (columns limited to 0..127).
std::vector<std::array<double, 3>> PlanePointsFromInts (const std::int32_t* table, int tFrom, int tTo, int iFrom,
                                                        int iTo);
