#pragma once

// The few loops that take an AVX path where the processor has it, and the one place that asks the
// processor. The choice is made once, while static objects are initialised (before main), and
// each call then tests that flag: no function is resolved by the dynamic loader (an ifunc), whose
// resolver runs before a sanitizer's runtime is ready. Every path does each element's scalar
// arithmetic in its own lane, so the results are the same bits whichever path runs.

#include <cstdint>

namespace vector_kernels
{
// [any] Whether the processor has AVX (false where it is not an x86 processor).
bool HasAvx() noexcept;

// [any] out[k] = out[k] / divisor for k < count (a multiple of 4), each quotient taken in double
// precision and rounded to float. Four elements per vector: one instruction with AVX, two SSE2
// ones otherwise.
void DivideInDouble (float* out, int count, double divisor) noexcept;

// [any] out[i] = a[i] · b[i] for i < n: eight products per vector, one instruction with AVX, two
// SSE ones otherwise.
void MultiplyInto (float* out, const float* a, const float* b, std::uint32_t n) noexcept;
} // namespace vector_kernels
