#pragma once

#include <memory>

class STFT;

// Holder of the spectrum front end's STFT (Welch window) with its hop and FFT size: turns the
// recognizer's sample blocks into one 1024-bin amplitude spectrum per hop. A recognizer holds it
// through a std::shared_ptr and keeps a copy for the length of each spectrum call, so replacing
// the recognizer's pointer never deletes an instance that a call is using.
//
// All lengths scale with the whole factor f = 1, 2, 4 of the rate family (44100 or 48000 Hz
// base), so the 1024 bins always span 0 .. 5512.5 Hz (44.1 kHz family) or 0 .. 6000 Hz.
//
// Threads: built on the message or worker thread (the STFT makes its FFT plan and buffers);
// used by the one analysis thread of its recognizer.
class GuitarSpectrumProcessor
{
public:
    static constexpr int kBins = 1024;

    // [message] / [worker] Builds the STFT with the given frame length, FFT size 8192·f, Welch
    // window; hop 256·f.
    GuitarSpectrumProcessor (int frameLength, int hop, int fftSize);
    ~GuitarSpectrumProcessor();

    GuitarSpectrumProcessor (const GuitarSpectrumProcessor&) = delete;
    GuitarSpectrumProcessor& operator= (const GuitarSpectrumProcessor&) = delete;

    // [any] The rate family of a device rate: true with base rate 44100 or 48000 and factor
    // f = floor(rate / base + 0.5) when rate lies within 200 Hz (inclusive) of base × 1, 2 or 4;
    // false for any other rate.
    static bool FindRateFamily (int rate, int& baseRate, int& factor) noexcept;

    // [any] STFT frame length for a family: baseFrame × f at 44.1 kHz rates, the integer part
    // of f × 1.08843537414966 × baseFrame at 48 kHz rates (the same frame duration).
    static int FrameLengthFor (int baseRate, int factor, int baseFrame) noexcept;

    std::unique_ptr<STFT> stft;
    int samplesSinceTransform = 0;  // samples pushed since the last transform
    int hop = 0;                    // 256 × f
    int fftSize = 0;                // 8192 × f
    float rootSpectrum[kBins] = {}; // square roots of the last transform's amplitudes
    int elapsedSamples = 0;         // kept and reset by the polyphonic recognizer
};
