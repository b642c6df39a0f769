/*
 * Builds the STFT with its hop and FFT size, and maps a device rate to the base rate and whole
 * factor that those lengths scale with.
 */
#include "recognition/GuitarSpectrumProcessor.h"

#include "recognition/STFT.h"

#include <cmath>
#include <cstdlib>

GuitarSpectrumProcessor::GuitarSpectrumProcessor (int frameLength, int hop_, int fftSize_)
    : stft (std::make_unique<STFT> (std::uint32_t (frameLength), std::uint32_t (fftSize_), 8u, false)),
      hop (hop_),
      fftSize (fftSize_)
{
}

GuitarSpectrumProcessor::~GuitarSpectrumProcessor() = default;

bool GuitarSpectrumProcessor::FindRateFamily (int rate, int& baseRate, int& factor) noexcept
{
    auto near = [rate] (int base) {
        return std::abs (rate - base) <= 200 || std::abs (rate - 2 * base) <= 200 || std::abs (rate - 4 * base) <= 200;
    };
    if (near (44100))
        baseRate = 44100;
    else if (near (48000))
        baseRate = 48000;
    else
        return false;
    // Rounding absorbs the tolerance: 88000 / 44100 is 1.995, which gives factor 2.
    factor = int (std::floor (double (rate) / double (baseRate) + 0.5));
    return true;
}

int GuitarSpectrumProcessor::FrameLengthFor (int baseRate, int factor, int baseFrame) noexcept
{
    // At factor 1 a base frame of 2048 becomes 2229 samples, about 46.4 ms at either rate.
    if (baseRate == 48000)
        return int (double (factor) * 1.08843537414966 * double (baseFrame));
    return baseFrame * factor;
}
