/*
 * Builds analysis windows and turns a sliding frame of samples into magnitude spectra. The
 * constructor makes the FFT plan, the window and the buffers; Push then writes scaled samples into
 * a doubled ring, and either transform reads the frame through GetFrame, writes the windowed
 * result to fftInput and runs the FFT on it. frameStart links Push to the readers, while zeroFrom
 * links the two transforms, so that one knows how much padding the other may have left dirty. The
 * window formulas divide by L − 1, which is why length 1 is handled before they are reached.
 */
#include "recognition/STFT.h"

#include "framework/MusicHelpers.h"
#include "framework/VectorKernels.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace stft_detail
{
constexpr double kPi = 3.14159265358979323846;

// Coefficients of the asymmetric low-delay window (kind 16): a0 and a_k, b_k for k = 1 .. 10.
constexpr double kLowDelayA0 = 2.5739223016263346;
constexpr double kLowDelayA[10] = { -1.5866148027114197, -1.9343709005511076, 3.2661744984762127,
                                    -0.9212609106442782, -1.1995392232130644, 0.9913207660704864,
                                    -0.040280336857000776, -0.2188211017503643, 0.0602598643052717,
                                    0.00920984524892983 };
constexpr double kLowDelayB[10] = { 3.8025751664452314, -3.271639991597522, -0.3033526175352444,
                                    2.3310017729408474, -1.2509814793222542, -0.3450678778735583,
                                    0.5546181554261227, -0.10756484378756644, -0.057770778356787365,
                                    0.015019890897353432 };

// Modified Bessel function I0 by its power series t_m = t_(m−1)·x²/(4m²), adding terms while
// the next one exceeds 1e-6 of the sum so far.
double BesselI0 (double x)
{
    const double quarterSquare = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1;; ++m)
    {
        // Building each term from the previous one avoids factorials. For x = 8 the quarter square
        // is 16 and the terms run 16, 64, 113.8 and so on, growing until m passes 4 and shrinking
        // afterwards.
        term = term * quarterSquare / (double (m) * double (m));
        // Written as a negated test so that a term that is not a number also ends the loop. For x
        // = 0 the first term is 0 and the sum stays 1.
        if (! (term > 1.0e-6 * sum))
            break;
        sum += term;
    }
    return sum;
}

bool HasFormula (std::uint32_t kind)
{
    // Consulted for length 1, where no formula runs. It has to agree with the kinds FillWindow
    // handles: a kind added there needs to pass here too, or its one-sample window would be 0.
    return kind <= 16 && kind != 13;
}

void FillLowDelayWindow (float* w, std::uint32_t length)
{
    const std::uint32_t L = length;
    // For L = 1024 these are q = 256, e = 896, t = 768, h = 512 and p = 128: the series fills 256
    // to 895 and the tail below fills 896 to 1023.
    const std::uint32_t q = L / 4, e = 7 * L / 8, t = 3 * L / 4, h = L / 2, p = L / 8;
    // Step 1 (n < L/4 stays 0) holds through the zeroed array.
    for (std::uint32_t n = q; n < e; ++n)
    {
        const double r = ((double (n) + 0.5) / double (L) - 1.75) * 2.0 * kPi;
        double v = kLowDelayA0;
        for (int k = 1; k <= 10; ++k)
            v += kLowDelayA[k - 1] * std::cos (k * r) + kLowDelayB[k - 1] * std::sin (k * r);
        w[n] = float (v);
    }
    // The tail is solved from values the series has already written, so it must come second. With
    // L = 1024 and j = 0, w[1023] comes from w[767], w[768] and w[512]. Below 8 samples p is 0 and
    // there is no tail.
    if (L >= 8)
        for (std::uint32_t j = 0; j < p; ++j)
            w[L - 1 - j] = (1.0f - w[t - 1 - j] * w[t + j]) / w[h + j];
}

void FillWindow (float* w, std::uint32_t kind, std::uint32_t length)
{
    const std::uint32_t L = length;
    // D is the distance from first to last sample and C the centre: L = 5 gives D = 4 and C = 2,
    // so a Hann window is 0 at both ends and 1 at n = 2. Both are divisors, so the length must be
    // at least 2 here.
    const double D = double (L) - 1.0;
    const double C = (double (L) - 1.0) / 2.0;
    const double twoPi = 2.0 * kPi;

    if (kind == 16)
        return FillLowDelayWindow (w, L);
    if (kind == 11)
    {
        auto kaiser = MakeKaiserWindow (8.0, L);
        std::memcpy (w, kaiser->data, sizeof (float) * L);
        return;
    }
    // The cosine period is longer than the window, which therefore peaks late and is cut off
    // before its fall ends: L = 1000 gives a period of 1199, with the peak near n = 600.
    const long stretched = std::lround (1.2 * double (L)) - 1; // kind 6
    const std::uint32_t squared = L * L;                        // kind 7, 32-bit product
    const float tukeyA = float (L - 1) * 0.5f;                  // kind 12, in float

    for (std::uint32_t i = 0; i < L; ++i)
    {
        const double n = double (i);
        double v = 0.0;
        switch (kind)
        {
            case 0: v = 1.0; break;
            case 1: v = i < L / 2 ? 0.5 - 0.5 * std::cos (twoPi * n / D) : 1.0; break;
            case 2: v = 0.54 - 0.46 * std::cos (twoPi * n / D); break;
            case 3: v = 0.5 - 0.5 * std::cos (twoPi * n / D); break;
            case 4: v = (1.0 - std::cos (twoPi * n / D)) * 0.5; break;
            case 5: v = 0.42 - 0.5 * std::cos (twoPi * n / D) + 0.08 * std::cos (2.0 * twoPi * n / D); break;
            case 6:
            {
                const double m = double (stretched);
                v = 0.35875 - 0.48829 * std::cos (twoPi * n / m) + 0.14128 * std::cos (2.0 * twoPi * n / m)
                    - 0.01168 * std::cos (3.0 * twoPi * n / m);
                break;
            }
            case 7:
            {
                // d is 0 at n = L/2, not at C, so the curve is slightly lopsided. At n = 0, d²
                // equals L² and the value is e⁻¹, about 0.368.
                const double d = 2.0 * n - double (L);
                v = std::exp (d * d * (-1.0 / double (squared)));
                break;
            }
            case 8:
            {
                const double x = (n - C) / C;
                v = 1.0 - x * x;
                break;
            }
            case 9:
                if (i < L / 2)
                    v = 0.5 - 0.5 * std::cos (twoPi * n / D);
                else
                {
                    // The divisor is one larger than C, so the fall stops above zero: for L = 7
                    // the last sample has x = 3/4 and the value 0.4375.
                    const double x = (n - C) / ((double (L) + 1.0) / 2.0);
                    v = 1.0 - x * x;
                }
                break;
            case 10: v = 1.0 - std::fabs (2.0 * n - double (L)) / (double (L) + 1.0); break;
            case 12:
            {
                // q runs from 0 to 4 over the window. For L = 9, tukeyA is 4: samples 0 and 1 give
                // 0 and 0.5, samples 2 to 6 give 1, and samples 7 and 8 give 0.5 and 0.
                const float q = 2.0f * float (i) / tukeyA;
                if (double (i) < double (tukeyA) / 2.0)
                    v = 0.5 * (1.0 + std::cos ((double (q) - 1.0) * kPi));
                else if (n > 0.75 * D)
                    v = 0.5 * (1.0 + std::cos ((double (q) - 3.0) * kPi));
                else
                    v = 1.0;
                break;
            }
            case 14:
                // At the centre the cosines alternate between −1 and 1, so the terms add up to
                // 4.6402 and the peak is about 1.009, not exactly 1.
                v = (1.0 - 1.93 * std::cos (twoPi * n / D) + 1.29 * std::cos (2.0 * twoPi * n / D)
                     - 0.388 * std::cos (3.0 * twoPi * n / D) + 0.0322 * std::cos (4.0 * twoPi * n / D))
                    / double (4.6f);
                break;
            case 15:
            {
                const float x = float (std::fabs (n - C) / C);
                v = std::exp (-x); // float overload: expf in single precision
                break;
            }
            default: v = 0.0; break;
        }
        w[i] = float (v);
    }
}
} // namespace stft_detail

std::unique_ptr<AlignedFloatArray> MakeKaiserWindow (double beta, std::uint32_t length)
{
    auto window = std::make_unique<AlignedFloatArray> (int (length));
    if (length == 1)
    {
        window->data[0] = 1.0f; // the formula divides by L − 1
        return window;
    }
    const double denominator = stft_detail::BesselI0 (beta);
    for (std::uint32_t n = 0; n < length; ++n)
    {
        // x is exactly −1 and 1 at the ends, so the root gets 0 there, never a negative number,
        // and the end samples are 1 / I0(β).
        const double x = 2.0 * double (n) / (double (length) - 1.0) - 1.0;
        const double r = std::sqrt (1.0 - x * x);
        window->data[n] = float (stft_detail::BesselI0 (beta * r) / denominator);
    }
    return window;
}

std::unique_ptr<AlignedFloatArray> STFT::MakeWindow (std::uint32_t kind, std::uint32_t length)
{
    auto window = std::make_unique<AlignedFloatArray> (int (length));
    if (length == 1)
        window->data[0] = stft_detail::HasFormula (kind) ? 1.0f : 0.0f; // formulas divide by L − 1
    else if (length > 1)
        stft_detail::FillWindow (window->data, kind, length);
    return window;
}

STFT::STFT (std::uint32_t frameLength_, std::uint32_t fftSize_, std::uint32_t windowKind_, bool flag)
    : windowKind (windowKind_), frameLength (frameLength_), fftSize (fftSize_)
{
    fft = PFFFT::Create (int (fftSize), flag);
    // Window and frame must have the same length, since the transforms multiply them sample by
    // sample.
    window = MakeWindow (windowKind, frameLength);
    fftInput = std::make_unique<AlignedFloatArray> (int (fftSize));
    frame = std::make_unique<AlignedFloatArray> (int (2 * frameLength));
}

STFT::~STFT() = default;

float STFT::FrameRms() const noexcept
{
    return RootMeanSquare (GetFrame(), int (frameLength));
}

// With L = 8, frameStart = 6 and 4 samples, two go to 6 and 7 (copies at 14 and 15) and two to 0
// and 1 (copies at 8 and 9). frameStart becomes 2, and the frame 2 to 9 ends with the new samples.
void STFT::Push (const float* samples, std::uint32_t count, float gain) noexcept
{
    if (count > frameLength)
        return;
    // Each new sample replaces the oldest one in both copies; the frame then starts one later.
    // The samples up to the end of the copies, then the rest from their start.
    float* f = frame->data;
    const std::uint32_t at = frameStart;
    const std::uint32_t before = std::min (count, frameLength - at);
    for (std::uint32_t j = 0; j < before; ++j)
        f[at + j] = f[at + frameLength + j] = samples[j] * gain;
    for (std::uint32_t j = before; j < count; ++j)
        f[j - before] = f[j - before + frameLength] = samples[j] * gain;
    // One subtraction is enough to wrap, because frameStart is below L and count is at most L.
    frameStart = at + count < frameLength ? at + count : at + count - frameLength;
}

void STFT::Transform (float* magnitudes, float* offsets, int count) noexcept
{
    float* in = fftInput->data;
    const float* f = GetFrame();
    const float* w = window->data;
    // The frame is written to both ends of the input, so the gap between them has to be zero
    // whatever the previous transform left there.
    std::memset (in, 0, sizeof (float) * fftSize);
    zeroFrom = fftSize; // the frame's first half sits at the end now
    if (windowKind == 0)
        std::memcpy (in, f, sizeof (float) * frameLength);
    else if (frameLength >= 2)
    {
        // For an odd length the second part is the longer one: L = 5 gives h = 2, and the centre
        // sample w[2]·f[2] lands at index 0.
        const std::uint32_t h = frameLength / 2;
        for (std::uint32_t i = 0; i < frameLength - h; ++i)
            in[i] = w[h + i] * f[h + i];
        for (std::uint32_t j = 0; j < h; ++j)
            in[fftSize - h + j] = w[j] * f[j];
    }
    // Without a plan the input is still filled, but the outputs are left as the caller passed
    // them.
    if (fft != nullptr)
        fft->AnalyzeSpectrum (*fftInput, magnitudes, offsets, count);
}

void STFT::TransformWindowed (float* magnitudes, int count) noexcept
{
    float* in = fftInput->data;
    const float* f = GetFrame();
    const float* w = window->data;
    // Only the part of the padding that an earlier transform wrote needs clearing again.
    if (zeroFrom > frameLength)
        std::memset (in + frameLength, 0, sizeof (float) * (zeroFrom - frameLength));
    // With L = 1024 and N = 2048, the first call after Transform clears 1024 floats and later
    // calls clear none. The first L floats need no clearing, as the product overwrites them.
    zeroFrom = frameLength;
    vector_kernels::MultiplyInto (in, w, f, frameLength);
    if (fft != nullptr)
        fft->AnalyzeSpectrum (*fftInput, magnitudes, nullptr, count);
}
