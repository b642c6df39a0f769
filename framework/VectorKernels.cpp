#include "framework/VectorKernels.h"

#include <cstring>

namespace vector_kernels
{
namespace
{
#if defined(__x86_64__) || defined(__i386__)
// Asked before main, so no call waits on a first-use initialisation. A call made while static
// objects are still being initialised may find it false: it then takes the other path, with the
// same results.
const bool kHasAvx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#define TONVEXA_AVX_PATH __attribute__ ((target ("avx")))
#else
const bool kHasAvx = false;
#define TONVEXA_AVX_PATH
#endif

typedef double Quad __attribute__ ((vector_size (32)));
typedef float Eight __attribute__ ((vector_size (32)));

// The loops once, inlined into a function compiled for each path.
__attribute__ ((always_inline)) inline void DivideLoop (float* out, int count, double divisor) noexcept
{
    for (int k = 0; k + 4 <= count; k += 4)
    {
        const Quad q = Quad { out[k], out[k + 1], out[k + 2], out[k + 3] } / divisor;
        for (int j = 0; j < 4; ++j)
            out[k + j] = static_cast<float> (q[j]);
    }
}

__attribute__ ((always_inline)) inline void MultiplyLoop (float* out, const float* a, const float* b,
                                                          std::uint32_t n) noexcept
{
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8)
    {
        Eight x, y;
        std::memcpy (&x, a + i, sizeof x);
        std::memcpy (&y, b + i, sizeof y);
        const Eight product = x * y;
        std::memcpy (out + i, &product, sizeof product);
    }
    for (; i < n; ++i)
        out[i] = a[i] * b[i];
}

TONVEXA_AVX_PATH void DivideAvx (float* out, int count, double divisor) noexcept { DivideLoop (out, count, divisor); }
void DividePortable (float* out, int count, double divisor) noexcept { DivideLoop (out, count, divisor); }

TONVEXA_AVX_PATH void MultiplyAvx (float* out, const float* a, const float* b, std::uint32_t n) noexcept
{
    MultiplyLoop (out, a, b, n);
}
void MultiplyPortable (float* out, const float* a, const float* b, std::uint32_t n) noexcept
{
    MultiplyLoop (out, a, b, n);
}
} // namespace

bool HasAvx() noexcept
{
    return kHasAvx;
}

void DivideInDouble (float* out, int count, double divisor) noexcept
{
    if (kHasAvx)
        DivideAvx (out, count, divisor);
    else
        DividePortable (out, count, divisor);
}

void MultiplyInto (float* out, const float* a, const float* b, std::uint32_t n) noexcept
{
    if (kHasAvx)
        MultiplyAvx (out, a, b, n);
    else
        MultiplyPortable (out, a, b, n);
}
} // namespace vector_kernels

#undef TONVEXA_AVX_PATH
