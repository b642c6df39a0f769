#include "framework/ResonatorBank.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The hot helpers are forced inline: the library may be built at -O1, where plain inline
// functions stay calls and the per-sample loop would spend most of its time in call overhead.
#if defined(__GNUC__)
#define RESONATOR_INLINE inline __attribute__ ((always_inline))
#else
#define RESONATOR_INLINE inline
#endif

namespace resonator_bank_detail
{
constexpr float kExpHigh = 88.37626f;
constexpr float kExpLow = -88.37626f;
constexpr float kLog2e = 1.44269504088896341f;
constexpr float kLn2Hi = 0.693359375f;
constexpr float kLn2Lo = -2.12194440e-4f;
constexpr std::uint32_t kSeedMask = 0x364A9B49u;

// Four float lanes. One algorithm is written over these operations; SSE2 implements them on
// x86-64 and plain per-lane loops everywhere else (the results are not bit-identical).
#if defined(__SSE2__)
struct V4
{
    __m128 v;
};
struct M4
{
    __m128 v;
};
RESONATOR_INLINE V4 Load (const float* p) noexcept { return { _mm_load_ps (p) }; }
RESONATOR_INLINE void Store (float* p, V4 a) noexcept { _mm_store_ps (p, a.v); }
RESONATOR_INLINE V4 Splat (float x) noexcept { return { _mm_set1_ps (x) }; }
RESONATOR_INLINE V4 operator+ (V4 a, V4 b) noexcept { return { _mm_add_ps (a.v, b.v) }; }
RESONATOR_INLINE V4 operator- (V4 a, V4 b) noexcept { return { _mm_sub_ps (a.v, b.v) }; }
RESONATOR_INLINE V4 operator* (V4 a, V4 b) noexcept { return { _mm_mul_ps (a.v, b.v) }; }
RESONATOR_INLINE V4 operator/ (V4 a, V4 b) noexcept { return { _mm_div_ps (a.v, b.v) }; }
RESONATOR_INLINE V4 Min (V4 a, V4 b) noexcept { return { _mm_min_ps (a.v, b.v) }; }
RESONATOR_INLINE V4 Max (V4 a, V4 b) noexcept { return { _mm_max_ps (a.v, b.v) }; }
RESONATOR_INLINE V4 Abs (V4 a) noexcept { return { _mm_andnot_ps (_mm_set1_ps (-0.0f), a.v) }; }
RESONATOR_INLINE V4 SignOf (V4 a) noexcept { return { _mm_and_ps (_mm_set1_ps (-0.0f), a.v) }; }
RESONATOR_INLINE V4 OrBits (V4 a, V4 b) noexcept { return { _mm_or_ps (a.v, b.v) }; }
RESONATOR_INLINE M4 Less (V4 a, V4 b) noexcept { return { _mm_cmplt_ps (a.v, b.v) }; }
RESONATOR_INLINE M4 Greater (V4 a, V4 b) noexcept { return { _mm_cmpgt_ps (a.v, b.v) }; }
RESONATOR_INLINE M4 Finite (V4 a) noexcept
{
    const __m128 d = _mm_sub_ps (a.v, a.v); // NaN for inf and NaN
    return { _mm_cmpeq_ps (d, d) };
}
RESONATOR_INLINE V4 Select (M4 m, V4 a, V4 b) noexcept { return { _mm_or_ps (_mm_and_ps (m.v, a.v), _mm_andnot_ps (m.v, b.v)) }; }
RESONATOR_INLINE V4 Floor (V4 a) noexcept
{
    const __m128 t = _mm_cvtepi32_ps (_mm_cvttps_epi32 (a.v));
    return { _mm_sub_ps (t, _mm_and_ps (_mm_cmpgt_ps (t, a.v), _mm_set1_ps (1.0f))) };
}
// 2^n for whole n in -126..127 given as floats.
RESONATOR_INLINE V4 PowerOfTwo (V4 n) noexcept
{
    const __m128i e = _mm_slli_epi32 (_mm_add_epi32 (_mm_cvttps_epi32 (n.v), _mm_set1_epi32 (127)), 23);
    return { _mm_castsi128_ps (e) };
}
#else
struct V4
{
    float v[4];
};
struct M4
{
    bool v[4];
};
RESONATOR_INLINE V4 Load (const float* p) noexcept { return { { p[0], p[1], p[2], p[3] } }; }
RESONATOR_INLINE void Store (float* p, V4 a) noexcept { std::memcpy (p, a.v, sizeof (a.v)); }
RESONATOR_INLINE V4 Splat (float x) noexcept { return { { x, x, x, x } }; }
#define RESONATOR_LANEWISE(expr) \
    V4 r;                        \
    for (int l = 0; l < 4; ++l)  \
        r.v[l] = (expr);         \
    return r;
RESONATOR_INLINE V4 operator+ (V4 a, V4 b) noexcept { RESONATOR_LANEWISE (a.v[l] + b.v[l]) }
RESONATOR_INLINE V4 operator- (V4 a, V4 b) noexcept { RESONATOR_LANEWISE (a.v[l] - b.v[l]) }
RESONATOR_INLINE V4 operator* (V4 a, V4 b) noexcept { RESONATOR_LANEWISE (a.v[l] * b.v[l]) }
RESONATOR_INLINE V4 operator/ (V4 a, V4 b) noexcept { RESONATOR_LANEWISE (a.v[l] / b.v[l]) }
RESONATOR_INLINE V4 Min (V4 a, V4 b) noexcept { RESONATOR_LANEWISE (b.v[l] < a.v[l] ? b.v[l] : a.v[l]) }
RESONATOR_INLINE V4 Max (V4 a, V4 b) noexcept { RESONATOR_LANEWISE (b.v[l] > a.v[l] ? b.v[l] : a.v[l]) }
RESONATOR_INLINE V4 Abs (V4 a) noexcept { RESONATOR_LANEWISE (std::fabs (a.v[l])) }
RESONATOR_INLINE V4 SignOf (V4 a) noexcept { RESONATOR_LANEWISE (std::signbit (a.v[l]) ? -0.0f : 0.0f) }
RESONATOR_INLINE V4 OrBits (V4 a, V4 b) noexcept { RESONATOR_LANEWISE (std::signbit (b.v[l]) ? -a.v[l] : a.v[l]) }
RESONATOR_INLINE V4 Floor (V4 a) noexcept { RESONATOR_LANEWISE (std::floor (a.v[l])) }
RESONATOR_INLINE V4 PowerOfTwo (V4 n) noexcept { RESONATOR_LANEWISE (std::ldexp (1.0f, (int) n.v[l])) }
#undef RESONATOR_LANEWISE
RESONATOR_INLINE M4 Less (V4 a, V4 b) noexcept { return { { a.v[0] < b.v[0], a.v[1] < b.v[1], a.v[2] < b.v[2], a.v[3] < b.v[3] } }; }
RESONATOR_INLINE M4 Greater (V4 a, V4 b) noexcept { return Less (b, a); }
RESONATOR_INLINE M4 Finite (V4 a) noexcept
{
    return { { std::isfinite (a.v[0]), std::isfinite (a.v[1]), std::isfinite (a.v[2]), std::isfinite (a.v[3]) } };
}
RESONATOR_INLINE V4 Select (M4 m, V4 a, V4 b) noexcept
{
    V4 r;
    for (int l = 0; l < 4; ++l)
        r.v[l] = m.v[l] ? a.v[l] : b.v[l];
    return r;
}
#endif

RESONATOR_INLINE float LaneSum (V4 a) noexcept
{
    alignas (16) float t[4];
    Store (t, a);
    return t[0] + t[1] + t[2] + t[3];
}

// e^x: x = n ln2 + r with |r| <= ln2 / 2, e^r by a degree-6 polynomial, 2^n built in two
// halves so that results down to the subnormal range stay representable.
RESONATOR_INLINE V4 Exp (V4 x) noexcept
{
    const M4 high = Greater (x, Splat (kExpHigh));
    const M4 low = Less (x, Splat (kExpLow));
    const V4 xc = Min (Max (x, Splat (kExpLow)), Splat (kExpHigh));
    const V4 n = Floor (xc * Splat (kLog2e) + Splat (0.5f));
    V4 r = xc - n * Splat (kLn2Hi);
    r = r - n * Splat (kLn2Lo);
    const V4 r2 = r * r;
    V4 p = Splat (1.9875691500e-4f);
    p = p * r + Splat (1.3981999507e-3f);
    p = p * r + Splat (8.3334519073e-3f);
    p = p * r + Splat (4.1665795894e-2f);
    p = p * r + Splat (1.6666665459e-1f);
    p = p * r + Splat (5.0000001201e-1f);
    p = p * r2 + r + Splat (1.0f);
    const V4 half = Floor (n * Splat (0.5f));
    V4 result = p * PowerOfTwo (half) * PowerOfTwo (n - half);
    result = Select (high, Splat (std::numeric_limits<float>::infinity()), result);
    return Select (low, Splat (0.0f), result);
}

RESONATOR_INLINE V4 Atan2 (V4 y, V4 x) noexcept
{
    const V4 ay = Abs (y), ax = Abs (x);
    const V4 a = Min (ax, ay) / Max (ax, ay);
    const V4 t = a * a;
    const V4 t2 = t * t;
    V4 r = a + a * t * ((t2 * Splat (0.024840284f) + Splat (0.18681417f)) * t
                        + (t2 * Splat (-0.09409795f) - Splat (0.33213073f)));
    r = Select (Less (ax, ay), Splat (1.5707963267948966f) - r, r);
    r = Select (Less (x, Splat (0.0f)), Splat (3.14159265358979f) - r, r);
    return OrBits (Abs (r), SignOf (y));
}

RESONATOR_INLINE V4 Sine (V4 f) noexcept
{
    const V4 f2 = f * f;
    return f * ((((Splat (74.91574f) - Splat (33.561005f) * f2) * f2 - Splat (81.44869f)) * f2 + Splat (41.33688f)) * f2
                - Splat (6.2831616f));
}

RESONATOR_INLINE std::uint32_t Hash (std::uint32_t x) noexcept
{
    x ^= x >> 17;
    x *= 0xED5AD4BBu;
    x ^= x >> 11;
    x *= 0xAC4C1B51u;
    x ^= x >> 15;
    x *= 0x31848BABu;
    x ^= x >> 14;
    return x;
}

// Four uniform values in -1..1 from one seed: the 16-bit halves of the hash and its remix.
RESONATOR_INLINE V4 Uniforms (std::uint32_t seed) noexcept
{
    const std::uint32_t x = Hash (seed);
    std::uint32_t y = x * 0x518D8BA1u;
    y ^= y >> 13;
    constexpr float scale = 2.0f / 65535.0f;
#if defined(__SSE2__)
    // Built in registers: four scalar stores read back as one vector would stall forwarding.
    const __m128i halves = _mm_set_epi32 ((int) (y >> 16), (int) (y & 0xFFFFu), (int) (x >> 16), (int) (x & 0xFFFFu));
    return V4 { _mm_cvtepi32_ps (halves) } * Splat (scale) - Splat (1.0f);
#else
    alignas (16) const float u[4] = { (float) (x & 0xFFFFu) * scale - 1.0f, (float) (x >> 16) * scale - 1.0f,
                                      (float) (y & 0xFFFFu) * scale - 1.0f, (float) (y >> 16) * scale - 1.0f };
    return Load (u);
#endif
}
// One sample of a group's eight oscillators (see ResonatorBank::StepOscillators).
template <class Group>
RESONATOR_INLINE void StepGroup (Group& o, V4 inc, V4& left, V4& right) noexcept
{
    const std::uint32_t n = ResonatorOscillatorCounter.load (std::memory_order_relaxed);
    ResonatorOscillatorCounter.store (n + 2u, std::memory_order_relaxed);
    const V4 uL = Uniforms ((n + 1u) ^ kSeedMask);
    const V4 uR = Uniforms ((n + 2u) ^ kSeedMask);

    const V4 decay = Load (o.noiseDecay), amplitude = Load (o.noiseAmplitude), scale = Load (o.driftScale);
    const V4 driftL = Load (o.driftL) * decay + uL * amplitude;
    const V4 driftR = Load (o.driftR) * decay + uR * amplitude;
    Store (o.driftL, driftL);
    Store (o.driftR, driftR);

    V4 pL = Load (o.phaseL) + Exp (driftL * scale) * inc;
    V4 pR = Load (o.phaseR) + Exp (driftR * scale) * inc;
    pL = pL - Floor (pL);
    pR = pR - Floor (pR);
    Store (o.phaseL, pL);
    Store (o.phaseR, pR);
    left = Sine (pL - Splat (0.5f));
    right = Sine (pR - Splat (0.5f));
}
} // namespace resonator_bank_detail

float FastExp (float x) noexcept
{
    using namespace resonator_bank_detail;
    alignas (16) float t[4];
    Store (t, Exp (Splat (x)));
    return t[0];
}

float FastAtan2 (float y, float x) noexcept
{
    using namespace resonator_bank_detail;
    alignas (16) float t[4];
    Store (t, Atan2 (Splat (y), Splat (x)));
    return t[0];
}

float SinePolynomial (float f) noexcept
{
    using namespace resonator_bank_detail;
    alignas (16) float t[4];
    Store (t, Sine (Splat (f)));
    return t[0];
}

template <int Capacity>
ResonatorBank<Capacity>::ResonatorBank()
{
    for (auto& group : oscillators)
        for (int l = 0; l < 4; ++l)
        {
            const float a = (float) (l + 1) / 2800.0f;
            group.driftScale[l] = 0.0009995f;
            group.noiseAmplitude[l] = a;
            group.noiseDecay[l] = std::sqrt (1.0f - a * a);
        }
}

template <int Capacity>
void ResonatorBank<Capacity>::Configure (const double* frequencies, int count, int subResonators, float sampleRate)
{
    // Only odd counts have a centre resonator, and the layout holds three slots; anything else
    // leaves the bank unconfigured (and silent) instead of ending the process.
    if (subResonators % 2 == 0 || subResonators != kSlots)
    {
        assert (false && "resonator bank: unsupported sub-resonator count");
        return;
    }
    const int bands = std::clamp (count, 0, Capacity);
    bandGains.assign ((size_t) Capacity, 0.0f);
    for (int i = 0; i < bands; ++i)
    {
        double v;
        if (bandwidthTable != nullptr)
            v = bandwidthTable[i];
        else
        {
            const int a = i + 1 < bands ? i : std::max (0, bands - 2);
            v = sampleRate / std::fabs (frequencies[a + 1] - frequencies[a]);
        }
        const double bandwidth = sampleRate / v;
        const double r = std::exp (-3.14159265358979323846 * bandwidth / sampleRate);
        bandGains[(size_t) i] = (float) (2.0 / (64.0 * (1.0 - r)));
        auto& c = coefficients[i / 4];
        auto& z = states[i / 4];
        for (int s = 0; s < kSlots; ++s)
        {
            const double frequency = frequencies[i] + (s - (kSlots - 1) / 2) * bandwidth / 16.0;
            const double w = 2.0 * 3.14159265358979323846 * frequency / sampleRate;
            c.slot[s].re[i % 4] = (float) (r * std::cos (w));
            c.slot[s].im[i % 4] = (float) (r * std::sin (w));
            z.slot[s].re[i % 4] = 0.0f;
            z.slot[s].im[i % 4] = 0.0f;
        }
    }
    subResonatorCount = (std::uint64_t) subResonators;
    halfWidth = (std::uint64_t) (subResonators - 1) / 2;
    bandCount = (std::uint64_t) bands;
}

template <int Capacity>
void ResonatorBank<Capacity>::Update (const float* samples, int count) noexcept
{
    using namespace resonator_bank_detail;
    if (! IsConfigured())
        return;
    // Each sub-resonator is a chain of dependent multiply-adds, one per sample: run the six
    // chains of two groups side by side so that their latencies overlap. Every chain computes
    // exactly what it would alone.
    static_assert (kGroups % 2 == 0 && kSlots == 3);
    constexpr int kChains = 2 * kSlots;
    for (int g = 0; g < kGroups; g += 2)
    {
        V4 cr[kChains], ci[kChains], re[kChains], im[kChains];
        for (int k = 0; k < kChains; ++k)
        {
            const auto& c = coefficients[g + k / kSlots].slot[k % kSlots];
            const auto& z = states[g + k / kSlots].slot[k % kSlots];
            cr[k] = Load (c.re);
            ci[k] = Load (c.im);
            re[k] = Load (z.re);
            im[k] = Load (z.im);
        }
        for (int n = 0; n < count; ++n)
        {
            const V4 x = Splat (samples[n]);
            for (int k = 0; k < kChains; ++k)
            {
                const V4 nextRe = re[k] * cr[k] - im[k] * ci[k] + x;
                im[k] = re[k] * ci[k] + im[k] * cr[k];
                re[k] = nextRe;
            }
        }
        for (int k = 0; k < kChains; ++k)
        {
            auto& z = states[g + k / kSlots].slot[k % kSlots];
            Store (z.re, re[k]);
            Store (z.im, im[k]);
        }
    }
}

template <int Capacity>
void ResonatorBank<Capacity>::ReadBands (std::complex<float>* output, int count, float* offsets) const noexcept
{
    const int n = std::clamp (count, 0, Capacity);
    for (int i = 0; i < n; ++i)
    {
        const auto& z = states[i / 4];
        const int l = i % 4;
        if (! IsConfigured())
        {
            output[i] = {};
            if (offsets != nullptr)
                offsets[i] = 0.0f;
            continue;
        }
        float re = 0.0f, im = 0.0f;
        for (int s = 0; s < kSlots; ++s)
        {
            const double w = s == (int) halfWidth ? 1.0 : -0.5;
            re = (float) (re + w * z.slot[s].re[l]);
            im = (float) (im + w * z.slot[s].im[l]);
        }
        const float gain = bandGains.empty() ? 0.0f : 2.0f / (bandGains[(size_t) i] * 0.5f);
        output[i] = { re * gain, im * gain };
        if (offsets != nullptr)
        {
            const float a = z.slot[0].re[l] - z.slot[2].re[l];
            const float b = z.slot[0].im[l] - z.slot[2].im[l];
            const float c = 2.0f * z.slot[1].re[l] + 1e-9f - z.slot[0].re[l] - z.slot[2].re[l];
            const float d = 2.0f * z.slot[1].im[l] - z.slot[0].im[l] - z.slot[2].im[l];
            float result = std::numeric_limits<float>::quiet_NaN();
            if (std::isfinite (c) && std::isfinite (d))
            {
                // Real part of (a + ib) / (c + id), dividing through the larger of |c| and |d|.
                if (std::fabs (c) >= std::fabs (d))
                {
                    const float ratio = d / c;
                    const float divisor = c + d * ratio;
                    if (divisor != 0.0f && std::isfinite (divisor))
                        result = (a + b * ratio) / divisor;
                }
                else
                {
                    const float ratio = c / d;
                    const float divisor = c * ratio + d;
                    if (divisor != 0.0f && std::isfinite (divisor))
                        result = (a * ratio + b) / divisor;
                }
            }
            offsets[i] = result;
        }
    }
}

template <int Capacity>
void ResonatorBank<Capacity>::StepOscillators (OscillatorGroup& o, const float* increments, float* left,
                                               float* right) noexcept
{
    using namespace resonator_bank_detail;
    V4 l, r;
    StepGroup (o, Load (increments), l, r);
    Store (left, l);
    Store (right, r);
}

template <int Capacity>
void ResonatorBank<Capacity>::Resynthesise (const float* input, int count, const float* decay, const float* attack,
                                            const float* lockedFrequency, const float* lockWeight,
                                            const float* target, const std::int32_t* harmonicNumber, float pitchRatio,
                                            int bands, float driftDepth) noexcept
{
    using namespace resonator_bank_detail;
    std::fill (&signal[0][0], &signal[0][0] + 2 * kSignalLength, 0.0f);
    if (bands < 4 || ! IsConfigured())
        return;
    const int groups = std::min (bands, Capacity) / 4;
    const int samples = std::clamp (count, 0, kSignalLength);

    const float driftScale = std::log (1.0f + 0.004f * driftDepth * driftDepth);
    for (int g = 0; g < groups; ++g)
        for (int l = 0; l < 4; ++l)
        {
            const float a = (float) harmonicNumber[g * 4 + l] / 2800.0f;
            oscillators[g].driftScale[l] = driftScale;
            oscillators[g].noiseAmplitude[l] = a;
            oscillators[g].noiseDecay[l] = std::sqrt (std::max (0.0f, 1.0f - a * a));
        }

    const V4 ratio = Splat (std::clamp (pitchRatio, 0.25f, 4.0f));
    const V4 turn = Splat (1.0f / (2.0f * 3.14159265358979f));

    for (int g = 0; g < groups; ++g)
    {
        auto& c = coefficients[g];
        auto& z = states[g];
        const int b = g * 4;
        const V4 c0r = Load (c.slot[0].re), c0i = Load (c.slot[0].im);
        const V4 c1r = Load (c.slot[1].re), c1i = Load (c.slot[1].im);
        const V4 c2r = Load (c.slot[2].re), c2i = Load (c.slot[2].im);
        V4 z0r = Load (z.slot[0].re), z0i = Load (z.slot[0].im);
        V4 z1r = Load (z.slot[1].re), z1i = Load (z.slot[1].im);
        V4 z2r = Load (z.slot[2].re), z2i = Load (z.slot[2].im);
        const V4 lambda = Load (lockWeight + b);
        const V4 locked = Load (lockedFrequency + b) * lambda;
        const V4 follow = Splat (1.0f) - lambda;
        const V4 s = Load (attack + b);
        const V4 m = Min (Load (decay + b), Splat (1.0f));
        const V4 t = Load (target + b);
        V4 last = Load (lastPhase + b);
        V4 smoothed = Load (smoothedAmplitude + b);
        V4 follower = Load (amplitudeFollower + b);

        for (int n = 0; n < samples; ++n)
        {
            const V4 x = Splat (input[n]);
            V4 nr = z0r * c0r - z0i * c0i + x;
            z0i = z0r * c0i + z0i * c0r;
            z0r = nr;
            nr = z1r * c1r - z1i * c1i + x;
            z1i = z1r * c1i + z1i * c1r;
            z1r = nr;
            nr = z2r * c2r - z2i * c2i + x;
            z2i = z2r * c2i + z2i * c2r;
            z2r = nr;

            const V4 ur = z1r - (z0r + z2r) * Splat (0.5f);
            const V4 ui = z1i - (z0i + z2i) * Splat (0.5f);
            V4 p = Atan2 (ui, ur) * turn + Splat (0.5f);
            p = Select (Finite (p), p, Splat (0.0f));
            V4 dp = p - last;
            dp = Select (Less (Abs (dp + Splat (1.0f)), Abs (dp)), dp + Splat (1.0f), dp);
            last = p;

            V4 sL, sR;
            StepGroup (oscillators[g], (dp * follow + locked) * ratio, sL, sR);

            smoothed = Min (smoothed * s + (Splat (1.0f) - s) * follower, follower);
            const V4 pl = sL * smoothed;
            const V4 pr = sR * smoothed;
            signal[0][n] += LaneSum (Select (Finite (pl), pl, Splat (0.0f)));
            signal[1][n] += LaneSum (Select (Finite (pr), pr, Splat (0.0f)));
            follower = follower * m + (Splat (1.0f) - m) * t;
        }

        Store (z.slot[0].re, z0r);
        Store (z.slot[0].im, z0i);
        Store (z.slot[1].re, z1r);
        Store (z.slot[1].im, z1i);
        Store (z.slot[2].re, z2r);
        Store (z.slot[2].im, z2i);
        Store (lastPhase + b, last);
        Store (smoothedAmplitude + b, smoothed);
        Store (amplitudeFollower + b, follower);
    }
}

template class ResonatorBank<384>;
template class ResonatorBank<256>;

void FadeOutputBuffers (void* buffers) noexcept
{
    // Four stereo buffers of {count, 256 left, 256 right}, back to back.
    struct Buffer
    {
        std::int32_t count;
        float left[256];
        float right[256];
    };
    static_assert (sizeof (Buffer) == 2052);
    auto* b = static_cast<Buffer*> (buffers);
    for (int k = 0; k < 4; ++k)
    {
        const int count = std::min (b[k].count, 256);
        double gain = 1.0;
        for (int i = 0; i < count; ++i)
        {
            gain *= 0.96;
            b[k].left[i] = (float) (b[k].left[i] * gain);
            b[k].right[i] = (float) (b[k].right[i] * gain);
        }
    }
}
