#pragma once

// A four-stage ladder low-pass stepped one sample at a time, with its feedback loop solved
// without a unit delay and each stage's nonlinearity a Padé approximation of tanh. Colours
// generated cabinet impulse responses and smooths the chorus voices' sweep noise.
//
// Cost per sample: a fixed number of multiplications and divisions; tan() only when the cutoff
// changes. No allocation. One ladder belongs to one thread. [any]

#include <cstdint>

class NonlinearLadder
{
public:
    // [any] All states, the previous input, the cached cutoff and its gain start at zero.
    explicit NonlinearLadder (double sampleRate) noexcept : fs (sampleRate) {}

    // [any] One output sample for input x, cutoff fc in Hz and resonance k (self-oscillation
    // near k = 1). A new cutoff takes effect at once.
    double Process (double x, double cutoff, double resonance) noexcept;

    // [any] How many times tan() was evaluated (once per cutoff change).
    std::uint32_t GetCutoffEvaluations() const noexcept { return cutoffEvaluations; }

private:
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    double fs = 0.0;
    double previousInput = 0.0;
    double cachedCutoff = 0.0;
    double g = 0.0;
    std::uint32_t cutoffEvaluations = 0;
};
