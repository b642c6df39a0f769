// The vectorised kernels in a program built with ThreadSanitizer (CTest "tsan_dispatch"): the
// program starts, both paths the processor offers agree with the scalar arithmetic, and two
// threads calling the kernels on their own buffers report nothing. A kernel that the dynamic
// loader resolved before the sanitizer's runtime was ready would end the program before main.

#include "framework/VectorKernels.h"

#include <cstdio>
#include <thread>
#include <vector>

namespace
{
// Answers the number of elements that differ from the scalar results.
int Run (int seed)
{
    constexpr int kCount = 1028; // not a multiple of 8: MultiplyInto's scalar tail runs too
    std::vector<float> a (kCount), b (kCount), product (kCount), quotient (kCount);
    for (int i = 0; i < kCount; ++i)
    {
        a[(size_t) i] = 0.37f * (float) ((i * 7 + seed) % 101) - 11.0f;
        b[(size_t) i] = 1.0f / (float) (1 + (i + seed) % 13);
    }
    quotient = a;
    int wrong = 0;
    for (int round = 0; round < 50; ++round)
    {
        vector_kernels::MultiplyInto (product.data(), a.data(), b.data(), kCount);
        quotient = a;
        vector_kernels::DivideInDouble (quotient.data(), kCount, 3.1);
        for (int i = 0; i < kCount; ++i)
        {
            const auto k = (size_t) i;
            wrong += product[k] != a[k] * b[k];
            wrong += quotient[k] != (float) ((double) a[k] / 3.1);
        }
    }
    return wrong;
}
} // namespace

int main()
{
    int wrong[2] = {};
    std::thread other ([&] { wrong[1] = Run (5); });
    wrong[0] = Run (0);
    other.join();
    std::printf ("vector kernels (%s path): %d and %d results differ from the scalar ones\n",
                 vector_kernels::HasAvx() ? "AVX" : "portable", wrong[0], wrong[1]);
    return wrong[0] + wrong[1] == 0 ? 0 : 1;
}
