#pragma once

// A trapezoidal state-variable filter record in double precision. Per sample:
// w3 = x − ic2, w1 = a1·ic1 + a2·w3, w2 = ic2 + a2·ic1 + a3·w3, ic1 = 2·w1 − ic1,
// ic2 = 2·w2 − ic2; the band-pass output is k·w1, the low-pass w2. The initial tuning is
// 1000 Hz at 44100 Hz with damping 1/(12 × 1.99526231497).

#include <cmath>

struct SvfState
{
    double ic1 = 0.0, ic2 = 0.0;
    double g = 0.0713586808669493, k = 0.04176560280224924;
    double a1 = 0.9919922421649457, a2 = 0.07078725783113785, a3 = 0.005051285341018623;

    // [any] Tuned to a frequency given as a fraction of the rate (taken as is) and damping k.
    void Tune (double fraction, double damping) noexcept
    {
        g = std::tan (3.141592653589793 * fraction);
        k = damping;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    // [audio] One sample; answers w1 (the band-pass output is k·w1).
    double Step (double x) noexcept
    {
        const double w3 = x - ic2;
        const double w1 = a1 * ic1 + a2 * w3;
        const double w2 = ic2 + a2 * ic1 + a3 * w3;
        ic1 = 2.0 * w1 - ic1;
        ic2 = 2.0 * w2 - ic2;
        return w1;
    }

    // [audio] One sample; answers the band-pass output k·w1.
    double BandPass (double x) noexcept { return k * Step (x); }
};
