#include "framework/FFT.h"

#include "framework/VectorKernels.h"

#include <fftw3.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <numbers>

namespace fft_detail
{
// The FFTW planner (plan creation and destruction) is not thread-safe; executing plans is.
std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

fftwf_plan asPlan (void* p) noexcept { return static_cast<fftwf_plan> (p); }

#if defined(__x86_64__) || defined(__i386__)
// magnitudes[k] = 2·|X[k]| from k on, eight bins per AVX instruction, while eight bins are left
// below count; returns the first bin not written. Each lane does the scalar loop's operations
// (IEEE square roots, no fused steps): the same bits. The imaginary parts run downwards from
// imaginary[-k], so they are reversed into bin order.
__attribute__ ((target ("avx"))) int EightBinMagnitudes (const float* real, const float* imaginary,
                                                        float* magnitudes, int k, int count) noexcept
{
    const __m256 two = _mm256_set1_ps (2.0f);
    for (; k + 8 <= count; k += 8)
    {
        const __m256 re = _mm256_loadu_ps (real + k);
        const __m256 downwards = _mm256_loadu_ps (imaginary - k - 7);
        const __m256 halvesReversed = _mm256_permute_ps (downwards, _MM_SHUFFLE (0, 1, 2, 3));
        const __m256 im = _mm256_permute2f128_ps (halvesReversed, halvesReversed, 1);
        const __m256 power = _mm256_add_ps (_mm256_mul_ps (re, re), _mm256_mul_ps (im, im));
        _mm256_storeu_ps (magnitudes + k, _mm256_mul_ps (two, _mm256_sqrt_ps (power)));
    }
    return k;
}
#endif
} // namespace fft_detail

// --- AlignedFloatArray ------------------------------------------------------------------------

AlignedFloatArray::AlignedFloatArray (int count_)
{
    const auto n = static_cast<std::uint32_t> (count_ > 0 ? count_ : 0);
    storage = new float[n + 16] {};
    auto address = reinterpret_cast<std::uintptr_t> (storage);
    data = storage + ((16 - (address & 15)) & 15) / sizeof (float);
    count = n;
    owns = true;
}

AlignedFloatArray::~AlignedFloatArray()
{
    if (owns)
        delete[] storage;
}

AlignedFloatArray::AlignedFloatArray (AlignedFloatArray&& other) noexcept
    : count (other.count), data (other.data), storage (other.storage), owns (other.owns)
{
    other.count = 0;
    other.data = nullptr;
    other.storage = nullptr;
    other.owns = false;
}

AlignedFloatArray& AlignedFloatArray::operator= (AlignedFloatArray&& other) noexcept
{
    if (this != &other)
    {
        if (owns)
            delete[] storage;
        count = other.count;
        data = other.data;
        storage = other.storage;
        owns = other.owns;
        other.count = 0;
        other.data = nullptr;
        other.storage = nullptr;
        other.owns = false;
    }
    return *this;
}

// --- FFT --------------------------------------------------------------------------------------

FFT::~FFT() = default;

// --- PFFFT ------------------------------------------------------------------------------------

bool PFFFT::IsValidSize (int n) noexcept
{
    if (n < 32 || n % 32 != 0)
        return false;
    for (int f : { 2, 3, 5 })
        while (n % f == 0)
            n /= f;
    return n == 1;
}

std::unique_ptr<FFT> PFFFT::Create (int n, bool)
{
    if (! IsValidSize (n))
        return nullptr;
    std::unique_ptr<PFFFT> fft (new PFFFT (n));
    if (fft->forwardPlan == nullptr || fft->backwardPlan == nullptr)
        return nullptr;
    return fft;
}

PFFFT::PFFFT (int n)
{
    size = static_cast<std::uint32_t> (n);
    binCount = size / 2 + 1;
    const double x = std::numbers::pi / n;
    peakCorrection = static_cast<float> (std::tan (x) / x);

    // FFTW_ESTIMATE makes the plan without measuring, so results repeat on every run.
    std::lock_guard<std::mutex> lock (fft_detail::plannerMutex());
    input = fftwf_alloc_real (size);
    work = fftwf_alloc_real (size);
    if (input == nullptr || work == nullptr)
        return;
    std::memset (input, 0, sizeof (float) * size);
    std::memset (work, 0, sizeof (float) * size);
    // R2HC writes FFTW's halfcomplex order, which is this interface's half-complex order.
    forwardPlan = fftwf_plan_r2r_1d (n, input, work, FFTW_R2HC, FFTW_ESTIMATE);
    backwardPlan = fftwf_plan_r2r_1d (n, input, work, FFTW_HC2R, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

PFFFT::~PFFFT()
{
    std::lock_guard<std::mutex> lock (fft_detail::plannerMutex());
    if (forwardPlan != nullptr)
        fftwf_destroy_plan (fft_detail::asPlan (forwardPlan));
    if (backwardPlan != nullptr)
        fftwf_destroy_plan (fft_detail::asPlan (backwardPlan));
    fftwf_free (input);
    fftwf_free (work);
}

void PFFFT::transformForward (const float* source) noexcept
{
    // The plan runs on the caller's array when its alignment is the one the plan was made for
    // (FFTW's rule for running a plan on other arrays); otherwise the input is copied in first.
    // The plan keeps its input intact, so the caller's array is only read. Either way the same
    // plan does the same arithmetic.
    auto* direct = const_cast<float*> (source);
    if (fftwf_alignment_of (direct) == fftwf_alignment_of (input))
    {
        fftwf_execute_r2r (fft_detail::asPlan (forwardPlan), direct, work);
        return;
    }
    std::memcpy (input, source, sizeof (float) * size);
    fftwf_execute (fft_detail::asPlan (forwardPlan));
}

float PFFFT::binRe (int k) const noexcept
{
    return work[k];
}

float PFFFT::binIm (int k) const noexcept
{
    return (k == 0 || 2 * k == static_cast<int> (size)) ? 0.0f : work[size - static_cast<std::uint32_t> (k)];
}

void PFFFT::MagnitudeSpectrum (const float* source, float* magnitudes, int count) noexcept
{
    transformForward (source);
    if (magnitudes == nullptr)
        return;
    count = std::min (count, static_cast<int> (size / 2)); // never read past the spectrum
    if (count <= 0)
        return;
    // Bin 0 has no imaginary part; from bin 1 on, Im X[k] sits at size − k (count ≤ N/2 keeps
    // k below N/2). The arithmetic is that of binRe and binIm, without the calls.
    const float re0 = work[0], im0 = 0.0f;
    magnitudes[0] = 2.0f * std::sqrt (re0 * re0 + im0 * im0);
    const float* imaginary = work + size;
    int k = 1;
#if defined(__x86_64__) || defined(__i386__)
    if (vector_kernels::HasAvx())
        k = fft_detail::EightBinMagnitudes (work, imaginary, magnitudes, k, count);
#endif
#if defined(__SSE2__)
    // Four bins at a time, each with the scalar loop's operations in its lane (IEEE square roots
    // and no fused steps): the same bits. The imaginary parts run downwards, so they are
    // reversed into bin order.
    const __m128 two = _mm_set1_ps (2.0f);
    for (; k + 4 <= count; k += 4)
    {
        const __m128 re = _mm_loadu_ps (work + k);
        const __m128 downwards = _mm_loadu_ps (imaginary - k - 3);
        const __m128 im = _mm_shuffle_ps (downwards, downwards, _MM_SHUFFLE (0, 1, 2, 3));
        const __m128 power = _mm_add_ps (_mm_mul_ps (re, re), _mm_mul_ps (im, im));
        _mm_storeu_ps (magnitudes + k, _mm_mul_ps (two, _mm_sqrt_ps (power)));
    }
#endif
    for (; k < count; ++k)
    {
        const float re = work[k], im = imaginary[-k];
        magnitudes[k] = 2.0f * std::sqrt (re * re + im * im);
    }
}

float PFFFT::EstimatePeakOffset (int k) const noexcept
{
    const float re0 = binRe (k - 1), im0 = binIm (k - 1);
    const float re1 = binRe (k), im1 = binIm (k);
    const float re2 = binRe (k + 1), im2 = binIm (k + 1);

    const float aRe = re0 - re2, aIm = im0 - im2;
    const float dRe = 2.0f * re1 - re0 - re2 + 9.99999972e-10f;
    const float dIm = 2.0f * im1 - im0 - im2;

    // Re(A / D) by the scaled complex division.
    float r;
    if (std::abs (dRe) > std::abs (dIm))
    {
        const float t = dIm / dRe;
        const float den = dRe + dIm * t;
        r = (den == 0.0f || std::isnan (den)) ? NAN : (aRe + aIm * t) / den;
    }
    else
    {
        const float t = dRe / dIm;
        const float den = dRe * t + dIm;
        r = (den == 0.0f || std::isnan (den) || std::isnan (dRe) || std::isnan (dIm)) ? NAN : (aRe * t + aIm) / den;
    }
    return peakCorrection * 1.0027778f * r;
}

void PFFFT::AnalyzeSpectrum (const AlignedFloatArray& source, float* magnitudes, float* offsets, int count) noexcept
{
    MagnitudeSpectrum (source.data, magnitudes, count);
    count = std::min (count, static_cast<int> (size / 2));
    if (offsets == nullptr || count <= 0)
        return;
    offsets[0] = 0.0f; // bin 0 has no lower neighbour
    // Bin N/2 − 1 reads its upper neighbour X[N/2] (real), which the half-complex array holds.
    for (int k = 1; k < count; ++k)
        offsets[k] = EstimatePeakOffset (k);
}

void PFFFT::ForwardReal (const AlignedFloatArray& source, AlignedFloatArray& output) noexcept
{
    transformForward (source.data);
    const float s = static_cast<float> (8192.0 / static_cast<double> (size));
    for (std::uint32_t i = 0; i < size; ++i)
        output.data[i] = work[i] * s;
}

void PFFFT::InverseReal (const AlignedFloatArray& source, AlignedFloatArray& output) noexcept
{
    std::memcpy (input, source.data, sizeof (float) * size);
    fftwf_execute (fft_detail::asPlan (backwardPlan));
    const float scale = 1.0f / static_cast<float> (size);
    for (std::uint32_t i = 0; i < size; ++i)
        output.data[i] = work[i] * scale;
}
