/*
 * Turns a stream of 256-sample blocks into three magnitude spectra of different time spans and
 * rates levels against a noise floor. Prepare must come first, since it builds the analyzer with
 * its FFTs and windows; until then ProcessAudio returns the empty frame. Each block is mixed to
 * mono, shifted into a shared history, then windowed and transformed once per frame length. The
 * published record only points into the analyzer's arrays, so the next block overwrites what a
 * reader sees.
 */
#include "recognition/DFTModule.h"

#include "framework/DedoridAudioBlock.h"
#include "render/LevelHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dft_module_detail
{
// I0(β·s) by its power series: term ratio (β s)²/(4 n²), stop once the next term is no more
// than 1e-6 of the running sum.
double besselI0 (double betaS) noexcept
{
    const double q = betaS * betaS / 4.0;
    double sum = 1.0, term = 1.0;
    for (int n = 1; n < 1000; ++n)
    {
        // Each term comes from the one before, so no factorial is computed: for β s = 4, q is 4
        // and the sum runs 1 + 4 + 4 + 1.78 and on.
        term *= q / (static_cast<double> (n) * n);
        if (term <= 1e-6 * sum)
            break;
        sum += term;
    }
    return sum;
}
} // namespace dft_module_detail

// --- DFTAnalyzer -------------------------------------------------------------------------------

DFTAnalyzer::DFTAnalyzer (double)
{
    for (int k = 0; k < kLengthCount; ++k)
        frameLengths[k] = static_cast<int> (std::lround (kSize / std::pow (1.19, 10 - k)));
    for (int s = 0; s < 3; ++s)
    {
        auto& t = transforms[s];
        t.length = frameLengths[selection[s]];
        t.fft = PFFFT::Create (kSize);
        t.input = AlignedFloatArray (kSize);
        t.window = std::make_unique<double[]> (kSize);
        std::fill (t.window.get(), t.window.get() + kSize, 0.0);
        MakeKaiserWindow (t.window.get(), t.length);
    }
}

DFTAnalyzer::~DFTAnalyzer() = default;

void DFTAnalyzer::MakeKaiserWindow (double* window, int length) noexcept
{
    const double beta = 4.0;
    const double norm = dft_module_detail::besselI0 (beta);
    for (int c = 0; c < length; ++c)
    {
        // Maps the frame to -1 .. 1, so the weight is 1 at the centre and 1 / I0(4), about 0.09,
        // at both ends. A length of 1 would divide by zero and takes the centre instead.
        const double x = length > 1 ? 2.0 * c / (length - 1) - 1.0 : 0.0;
        const double s = std::sqrt (std::max (0.0, 1.0 - x * x));
        window[c] = dft_module_detail::besselI0 (beta * s) / norm;
    }
}

void DFTAnalyzer::Process (const float* samples) noexcept
{
    // The ranges overlap, which memmove allows and memcpy does not.
    std::memmove (history, history + 256, (kSize - 256) * sizeof (float));
    std::memcpy (history + kSize - 256, samples, 256 * sizeof (float));
    for (int s = 0; s < 3; ++s)
    {
        auto& t = transforms[s];
        const int L = t.length;
        // All three frames end at the newest sample; a shorter one just reaches less far back.
        const float* newest = history + kSize - L;
        float* in = t.input.data;
        for (int c = 0; c < L; ++c)
            in[c] = static_cast<float> (static_cast<double> (newest[c]) * t.window[c]);
        std::fill (in + L, in + kSize, 0.0f);
        t.fft->MagnitudeSpectrum (in, t.magnitudes, kBins);
        // The windowed sum grows with the frame length, so dividing by it keeps a steady tone
        // about equally high in all three spectra.
        const float scale = 1.0f / static_cast<float> (L);
        for (int b = 0; b < kBins; ++b)
            outputs[s][b] = t.magnitudes[b] * scale;
    }
}

// --- DFTModule ---------------------------------------------------------------------------------

DFTModule::DFTModule (ModuleAPI& api) : DedoridModule (api, 1), spectra (std::make_unique<DFTSpectra>())
{
}

DFTModule::~DFTModule()
{
    // The record points into the analyzer's arrays, so it goes first; default member destruction
    // would free the analyzer before it.
    spectra.reset();
    analyzer.reset();
}

void DFTModule::Prepare (uint8_t, int rate, int)
{
    sampleRate = static_cast<double> (rate);
    auto fresh = std::make_unique<DFTAnalyzer> (sampleRate);
    // The old analyzer's arrays are no longer valid to read: readers wait for the next block.
    *spectra = DFTSpectra {};
    // The old analyzer is now in fresh and is freed on return.
    analyzer.swap (fresh);
}

DedoridFrame* DFTModule::ProcessAudio (DedoridAudioBlock* block, DedoridFrame*) noexcept
{
    if (analyzer == nullptr || block == nullptr || sampleRate <= 0.0)
        return &outputFrame;
    float mono[256] = {};
    block->SumToMono (mono);
    analyzer->Process (mono);
    spectra->shortSpectrum = analyzer->Output (0);
    spectra->middleSpectrum = analyzer->Output (1);
    spectra->longSpectrum = analyzer->Output (2);

    // At 44100 Hz this is 6.50, rounded to bin 7; the guard above keeps the rate from being zero
    // here.
    const int b70 = static_cast<int> (std::lround (70.0 * 4096.0 / sampleRate));
    float peak = 0.0f;
    for (int b = b70; b <= 511; ++b)
        peak = std::max (peak, spectra->middleSpectrum[b]);
    level.store (GainToDecibel (peak, -100.0f), std::memory_order_relaxed);
    return &outputFrame;
}

PanelLayout& DFTModule::GetPanelLayout (PanelLayout& out)
{
    DedoridModule::GetPanelLayout (out);
    out.width = 2.0f;
    out.flags = (out.flags & ~0xFFu) | 1u; // first byte of the flags word
    return out;
}

double DFTModule::LevelAboveFloor (double x) const noexcept
{
    // The floor must be below 0 dB, as it is the divisor. With F = -80, x = 0.01 (-40 dB) gives 40
    // / 80 = 0.5, and x = 1 gives 1.
    const double F = noiseFloor;
    if (x > std::pow (10.0, F / 20.0))
        return (20.0 * std::log10 (x) - F) / -F;
    return 0.0;
}

double DFTModule::GainFromDecibels (double x) const noexcept
{
    const double d = x + noiseFloor;
    return d > -100.0 ? std::pow (10.0, d / 20.0) : 0.0;
}

double DFTModule::LevelAboveFloorClamped (double x) const noexcept
{
    const double F = noiseFloor;
    // Levels under the floor come out negative: with F = -80, x = 0 is taken as -120 dB and gives
    // -0.5.
    return (20.0 * std::log10 (std::max (x, 1e-6)) - F) / -F;
}

double DFTModule::FractionOfFloor (double x) const noexcept
{
    return x / -noiseFloor;
}
