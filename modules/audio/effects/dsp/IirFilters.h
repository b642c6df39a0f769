#pragma once

// Per-sample Butterworth filters (bilinear transform with the cut-off prewarped, so the
// response at the cut-off is exactly −3 dB), a six-point fifth-order 2× interpolator and a 2×
// decimator. Fixed-size state: nothing allocates after construction.

class ButterworthFilter
{
public:
    enum Kind { LowPass, HighPass };
    static constexpr int kMaxOrder = 4;

    // [any] Designs the filter (order 1..4) and clears its state.
    void Setup (Kind kind, int order, double cutoffHz, double sampleRate) noexcept;
    void Reset() noexcept;
    // [audio] In and out may be the same array.
    void Process (const float* in, float* out, int n) noexcept;
    double ProcessSample (double x) noexcept;

private:
    // Direct form II transposed second-order sections (a first-order one has b2 = a2 = 0).
    struct Section
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
        double z1 = 0.0, z2 = 0.0;
    };
    Section sections[(kMaxOrder + 1) / 2];
    int sectionCount = 0;
};

// 2× upsampling: every input sample followed by the midpoint of the fifth-order polynomial
// through the six samples around it. Output j is the input at j / 2 − 3.
class Interpolator2x
{
public:
    void Reset() noexcept;
    // [audio] n inputs into 2n outputs.
    void Process (const float* in, float* out, int n) noexcept;

private:
    float history[6] {};
};

// 2× decimation: keeps every second sample (the low-pass before it removes what would fold).
inline void Decimate2x (const float* in, float* out, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        out[k] = in[2 * k];
}
