/*
 * Converts between decibels and linear gain and derives per-step decay factors, each result
 * depending on the arguments alone.
 */
#include "render/LevelHelpers.h"

#include <algorithm>
#include <cmath>

double FrameSmoothing (double a, double n) noexcept
{
    if (n < 0.0001)
        return a;
    // Solves r^n = a as r = e^(ln(a) / n): a = 0.5 with n = 2 gives about 0.707.
    const double c = std::log (a) / n;
    if (c > 20.0)
        return 485165195.41; // e^20
    const double r = std::exp (c);
    if (! std::isnormal (r))
        return a == 0.0 ? 0.0 : 0.0001;
    return r;
}

float DecibelToGain (float decibels, float floor) noexcept
{
    if (decibels > floor)
        return std::pow (10.0f, decibels * 0.05f);
    return 0.0f;
}

float GainToDecibel (float gain, float floor) noexcept
{
    if (gain > 0.0f)
        return std::max (20.0f * std::log10 (gain), floor);
    return floor;
}
