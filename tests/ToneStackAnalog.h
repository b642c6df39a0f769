/*
 * Evaluates a third-order transfer function at one frequency and returns its magnitude as a linear
 * gain, against which a digital filter's measured gain can be held. The part values and three
 * control positions give the numerator terms b1 to b3 and the denominator terms a1 to a3, and both
 * polynomials are then taken at a point on the imaginary axis. Nothing is kept between calls.
 */
#pragma once

// The analog transfer function of the passive tone stack, computed in double precision from
// its component values: what the digital tone stack approximates.

#include "modules/audio/amp/ToneStack.h"

#include <cmath>
#include <complex>

namespace tonvexa::test
{
// Magnitude of the analog tone stack H(s) at f, from its component values.
inline double AnalogToneStackGain (const tone_stack::Components& k, double l, double g, double t, double f)
{
    const double R1 = k.r1, R2 = k.r2, R3 = k.r3, R4 = k.r4, C1 = k.c1, C2 = k.c2, C3 = k.c3;
    // g acts only through m, on an exponential taper: 1 gives 1, 0.5 gives about 0.0178 and 0
    // gives about 0.000316, so m does not reach 0.
    const double m = std::pow (10.0, 3.5 * (g - 1.0));
    const double b1 = t * C1 * R1 + m * C3 * R3 + l * (C1 * R2 + C2 * R2) + (C1 * R3 + C2 * R3);
    const double b2 = t * (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4) - m * m * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
                      + m * (C1 * C3 * R1 * R3 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
                      + l * (C1 * C2 * R1 * R2 + C1 * C2 * R2 * R4 + C1 * C3 * R2 * R4)
                      + l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3)
                      + (C1 * C2 * R1 * R3 + C1 * C2 * R3 * R4 + C1 * C3 * R3 * R4);
    const double b3 = l * m * (C1 * C2 * C3 * R1 * R2 * R3 + C1 * C2 * C3 * R2 * R3 * R4)
                      - m * m * (C1 * C2 * C3 * R1 * R3 * R3 + C1 * C2 * C3 * R3 * R3 * R4)
                      + m * (C1 * C2 * C3 * R1 * R3 * R3 + C1 * C2 * C3 * R3 * R3 * R4) + t * C1 * C2 * C3 * R1 * R3 * R4
                      - t * m * C1 * C2 * C3 * R1 * R3 * R4 + t * l * C1 * C2 * C3 * R1 * R2 * R4;
    // t is absent from all three denominator terms, so it moves the zeros of the response but
    // leaves the poles where they are.
    const double a1 = (C1 * R1 + C1 * R3 + C2 * R3 + C2 * R4 + C3 * R4) + m * C3 * R3 + l * (C1 * R2 + C2 * R2);
    const double a2 = m * (C1 * C3 * R1 * R3 - C2 * C3 * R3 * R4 + C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
                      + l * m * (C1 * C3 * R2 * R3 + C2 * C3 * R2 * R3) - m * m * (C1 * C3 * R3 * R3 + C2 * C3 * R3 * R3)
                      + l * (C1 * C2 * R2 * R4 + C1 * C2 * R1 * R2 + C1 * C3 * R2 * R4 + C2 * C3 * R2 * R4)
                      + (C1 * C2 * R1 * R4 + C1 * C3 * R1 * R4 + C1 * C2 * R3 * R4 + C1 * C2 * R1 * R3 + C1 * C3 * R3 * R4
                         + C2 * C3 * R3 * R4);
    const double a3 = l * m * (C1 * C2 * C3 * R1 * R2 * R3 + C1 * C2 * C3 * R2 * R3 * R4)
                      - m * m * (C1 * C2 * C3 * R1 * R3 * R3 + C1 * C2 * C3 * R3 * R3 * R4)
                      + m * (C1 * C2 * C3 * R3 * R3 * R4 + C1 * C2 * C3 * R1 * R3 * R3 - C1 * C2 * C3 * R1 * R3 * R4)
                      + l * C1 * C2 * C3 * R1 * R2 * R4 + C1 * C2 * C3 * R1 * R3 * R4;
    const std::complex<double> s (0.0, 2.0 * 3.14159265358979323846 * f);
    // The numerator has no constant term, so f = 0 gives a gain of exactly 0, over a denominator
    // of 1.
    return std::abs ((b1 * s + b2 * s * s + b3 * s * s * s) / (1.0 + a1 * s + a2 * s * s + a3 * s * s * s));
}

} // namespace tonvexa::test
