/*
 * Runs float arrays through two circular delay lines, a comb and a fractional delay, and generates
 * repeatable noise. Position and history persist between Process calls, so a signal may be split
 * into blocks of differing lengths.
 */
#include "modules/audio/effects/dsp/DelayLines.h"

#include <algorithm>
#include <cmath>

// Two samples are the least that leave SetDelay a valid range of 1..1.
FixedDelayLine::FixedDelayLine (int capacitySamples) : line ((size_t) std::max (capacitySamples, 2), 0.0f) {}

void FixedDelayLine::Reset() noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    position = 0;
}

void FixedDelayLine::SetDelay (int samples) noexcept
{
    delay = std::clamp (samples, 1, (int) line.size() - 1);
}

void FixedDelayLine::Process (const float* in, float* out, int n) noexcept
{
    const int size = (int) line.size();
    for (int k = 0; k < n; ++k)
    {
        // Reading precedes writing. As the delay is below the line size, one wrap suffices: size
        // 5, position 1, delay 3 gives −2, then 3.
        int read = position - delay;
        if (read < 0)
            read += size;
        const float delayed = line[(size_t) read];
        const float xh = in[k] + feedback * delayed;
        line[(size_t) position] = xh;
        out[k] = blend * xh + feedForward * delayed;
        if (++position == size)
            position = 0;
    }
}

VariableDelayLine::VariableDelayLine (int capacitySamples) : line ((size_t) std::max (capacitySamples, 4), 0.0f) {}

void VariableDelayLine::Reset (int newMaxDelay) noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    position = 0;
    allpassMemory = 0.0f;
    // Stopping at capacity − 2 leaves room for the extra older sample that the interpolation
    // reads.
    maxDelay = std::clamp (newMaxDelay, 0, (int) line.size() - 2);
}

void VariableDelayLine::Process (const float* in, const float* delays, float* out, int n) noexcept
{
    const int size = (int) line.size();
    const float limit = (float) maxDelay;
    for (int k = 0; k < n; ++k)
    {
        line[(size_t) position] = in[k];
        const float d = std::clamp (delays[k], 0.0f, limit);
        const int whole = (int) d;
        const float fraction = d - (float) whole;
        // A fraction of 0 gives 1, and 0.5 gives 1/3.
        const float eta = (1.0f - fraction) / (1.0f + fraction);
        int a = position - whole;
        if (a < 0)
            a += size;
        const int b = a == 0 ? size - 1 : a - 1;
        const float y = eta * line[(size_t) a] + line[(size_t) b] - eta * allpassMemory;
        allpassMemory = y;
        out[k] = y;
        if (++position == size)
            position = 0;
    }
}

float WhiteNoise::Next() noexcept
{
    constexpr double a = -1.0, b = 1.0;
    for (;;)
    {
        const float v = (float) (a + (b - a) * (double) engine() * (1.0 / 4294967296.0));
        // Rounding to float can turn the largest draws into exactly 1, which the half-open range
        // excludes.
        if (v < (float) b)
            return v;
    }
}
