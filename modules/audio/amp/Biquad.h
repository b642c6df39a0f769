#pragma once

// Second-order filter sections with the cookbook shelf and peak designs (bilinear transform
// with the band edge prewarped). Set-up and processing allocate nothing, so the worker may
// change a band in the middle of a stream; the state is kept across set-ups.
//
// Threads: one thread sets up and runs a band at a time. [any]

namespace recursive_linear_filter
{
class Biquad
{
public:
    // [any] Filters `count` samples in place (direct form I, single precision).
    void Process (float* samples, int count) noexcept;
    // [any] Zeroes the filter's memory.
    void ClearState() noexcept;

    // Normalised coefficients (a0 = 1). [any]
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;

protected:
    // [any] Stores the coefficients divided by a0 (computed in double precision).
    void SetCoefficients (double nb0, double nb1, double nb2, double na0, double na1, double na2) noexcept;

private:
    float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
};

// Boosts or cuts below the corner frequency.
class LowShelf : public Biquad
{
public:
    void SetParams (double frequency, double gainDecibels, double quality, double sampleRate) noexcept;
};

// Boosts or cuts around the centre frequency.
class Peaking : public Biquad
{
public:
    void SetParams (double frequency, double gainDecibels, double quality, double sampleRate) noexcept;
};

// Boosts or cuts above the corner frequency.
class HighShelf : public Biquad
{
public:
    void SetParams (double frequency, double gainDecibels, double quality, double sampleRate) noexcept;
};
} // namespace recursive_linear_filter
