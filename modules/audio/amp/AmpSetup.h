#pragma once

// The tube preamp's per-channel chain and its nonlinear stages.
//
// AmpSetup runs, per sample block: 60 Hz high-pass (Butterworth, order 2), 2x interpolation,
// the nonlinear stage in double precision at twice the rate, a 17 kHz low-pass (order 3),
// decimation, and the passive tone stack (R1 250k, R2 1M, R3 25k, R4 45k, C1 250p, C2 20n,
// C3 20n). With an oversampling factor of 1 the stage runs at the base rate and the
// interpolator, low-pass and decimation are left out.
//
// Everything is sized at construction for blocks of up to kMaxBlock samples; Reset puts a chain
// back to the state of a freshly built one for a new rate without allocating.

#include "modules/audio/amp/ToneStack.h"
#include "modules/audio/effects/dsp/IirFilters.h"

// A memoryless asymmetric waveshaper: y = 0.25 x + 0.18 x^2 + 0.2 x^3.
template <typename T>
class TanhFilter
{
public:
    static T Shape (T x) noexcept { return T (0.25) * x + T (0.18) * x * x + T (0.2) * x * x * x; }
    // [audio] In and out may be the same array.
    void Process (const T* in, T* out, int n) noexcept
    {
        for (int k = 0; k < n; ++k)
            out[k] = Shape (in[k]);
    }
};

// A common-cathode triode stage solved per sample.
//
// Circuit: the input drives the grid through Rg (220k); the plate hangs from the 300 V supply
// through Rp (200k); the cathode sits on Rk (1k) bypassed by Ck (1 uF); the plate feeds the
// output load Ro (220k) through the coupling capacitor Co (22 nF). The output is the voltage on
// Ro (zero at rest).
//
// Triode law (cathode current Ik, grid current Ig, plate current Ip = Ik - Ig), with
// softplus(u) = ln(1 + e^u):
//   Ik = G  * (softplus(C  * (Vpk / mu + Vgk)) / C )^gamma
//   Ig = Gg * (softplus(Cg * Vgk) / Cg)^xi + Ig0
// with G 1.371e-3, mu 83.9, gamma 1.349, C 4.56, Gg 3.263e-4, xi 1.156, Cg 11.99, Ig0 3.917e-8.
//
// The capacitors are trapezoidal companion models (i = g v - ieq, g = 2C / T). Each sample the
// node voltages Vg, Vk and Vp solve by Newton iteration in double precision
//   (Vin - Vg) / Rg = Ig
//   Ik = Vk / Rk + iCk
//   (Vsupply - Vp) / Rp = Ip + iCo,   iCo = Vout / Ro
// starting from the previous sample's solution, with steps limited to 50 V and at most
// kMaxIterations iterations. The rest state is the same solution with the capacitors open.
class TriodeStage
{
public:
    static constexpr int kMaxIterations = 20;

    // [any] Computes the rest state for the rate.
    void Reset (double sampleRate) noexcept;
    // [audio] In and out may be the same array.
    void Process (const double* in, double* out, int n) noexcept;
    double ProcessSample (double x) noexcept;
    // [any] Newton iterations spent since the last Reset.
    long long IterationCount() const noexcept { return iterations; }
    long long SampleCount() const noexcept { return samples; }

private:
    bool Solve (double vin, int cap) noexcept;

    double gk = 0.0, gc = 0.0;       // companion conductances of Ck and Co
    double ikEq = 0.0, icEq = 0.0;   // companion sources
    double vg = 0.0, vk = 0.0, vp = 0.0;
    double iCo = 0.0;
    bool capacitorsOpen = false;
    long long iterations = 0, samples = 0;
};

// The class-A transistor stage has no caller: it is a declared stage that passes its input on.
class TransistorClassAStage
{
public:
    void Reset (double) noexcept {}
    void Process (const double* in, double* out, int n) noexcept
    {
        for (int k = 0; k < n; ++k)
            out[k] = in[k];
    }
};

class AmpSetup
{
public:
    static constexpr int kMaxBlock = 256;

    // [any] type 0 TanhFilter, 1 triode, 2 transistor (pass-through); others run the triode.
    AmpSetup (int type, int sampleRate, int oversampling);

    // [audio] Back to a fresh chain's state for the rate; tone controls back to 0.5.
    void Reset (int sampleRate) noexcept;
    // [audio] n (<= kMaxBlock) samples of in into out; the arrays may be the same.
    void Process (const float* in, float* out, int n) noexcept;
    // [audio] Tone controls, clamped to 0..1; recomputes the coefficients.
    void SetLow (float v) noexcept;
    void SetMiddle (float v) noexcept;
    void SetHigh (float v) noexcept;

    const ToneStack& Tone() const noexcept { return toneStack; }
    const TriodeStage& Triode() const noexcept { return triode; }
    int GetType() const noexcept { return type; }
    int GetOversampling() const noexcept { return oversampling; }

private:
    int type;
    int oversampling;
    int sampleRate;
    ButterworthFilter highPass, lowPass;
    Interpolator2x interpolator;
    TanhFilter<double> tanhStage;
    TriodeStage triode;
    TransistorClassAStage transistor;
    ToneStack toneStack;
    float scratch[2 * kMaxBlock] {};
    double stage[2 * kMaxBlock] {};
};
