#pragma once

// The scripted effects' power approximation: x^p from the upper word of x's IEEE-754 bit
// pattern, without pow on the audio path. It needs no finite input: an infinite or NaN x still
// gives a finite (if meaningless) number, because only the bit pattern is used.

#include <bit>
#include <cmath>
#include <cstdint>

// [any] Takes the upper 32 bits of x as a signed integer u, forms
// v = trunc(p · (u − 1072632447) + 1072632447) and returns the double whose upper word is v and
// whose lower word is 0. A v beyond the 32-bit range (only for p outside −1..1 or negative x) is
// held at the range's end instead of overflowing.
inline double FastPower (double x, double p) noexcept
{
    constexpr double kOne = 1072632447.0; // upper word of about 1.0 (with the bias correction)
    const auto bits = std::bit_cast<std::uint64_t> (x);
    const auto u = (double) (std::int32_t) (std::uint32_t) (bits >> 32);
    double v = std::trunc (p * (u - kOne) + kOne);
    if (! (v >= -2147483648.0))
        v = -2147483648.0;
    if (v > 2147483647.0)
        v = 2147483647.0;
    const auto upper = (std::uint32_t) (std::int32_t) v;
    return std::bit_cast<double> ((std::uint64_t) upper << 32);
}
