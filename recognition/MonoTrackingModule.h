#pragma once

// The monophonic tracker of one string: the hexaphonic tracker owns one per string and feeds it
// that string's channel. Each block it high-passes the audio at the open string, updates two
// Blackman-Harris spectra whose frames are four and eight periods of the open string long
// (S1 and S2, 512 bins each of a 4096-point transform), takes the peaks of S1 (loudest first,
// at most 20, the loudest low one kept), publishes the level of the third-loudest peak, drops
// the whole list when S2 says the sound is falling away (the stability test), and hands the
// peaks to the shared tracking core. It is a module by inheritance but never sits in a slot:
// its owner drives it directly.
//
// Threads: construction and Prepare on the owner's set-up path (both allocate: the STFTs and
// their FFT plans); ProcessAudio and SpectrumAt on the owner's analysis thread, allocating
// nothing; the third-peak level is read by panels on the GL thread.

#include "recognition/MinimalTrackingModule.h"
#include "recognition/STFT.h"

#include <atomic>
#include <cstdint>

class MonoTrackingModule : public MinimalTrackingModule
{
public:
    static constexpr int kFftSize = 4096;
    static constexpr int kBins = 512;          // of each spectrum
    static constexpr int kFirstPeakBin = 2;
    static constexpr int kLastPeakBin = 509;
    static constexpr int kMaxRawPeaks = 256;   // peaks of bins 2..509 (at most every other bin)
    static constexpr int kKeptPeaks = 20;
    static constexpr int kGuardSearch = 40;    // the low-string guard looks at this many peaks
    static constexpr double kDamping = 1.4142271280288696;

    // [message or worker, not audio] window: four periods of the open string in samples. Frames
    // of floor(window + 0.5) and floor(2·window + 0.5) samples, each at most 4096 (and at least
    // 1), Blackman-Harris windows (kind 6). The owner prepares it before the first block.
    MonoTrackingModule (ModuleAPI& api, int lowestNote, float window);
    ~MonoTrackingModule() override;

    // [owner's set-up] Stores the rate and sets the high-pass at min(0.49·rate,
    // MidiToHz(lowest note)); the filter state and the frames carry on.
    void Prepare (std::uint8_t channels, int sampleRate, int blockSize) override;
    // [tracking] One block (at most 256 samples) of a mono block or the left channel of a stereo
    // block; the core's frame, or null for any other format.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [tracking] S1 at a frequency, linearly interpolated between bins; 0 at or below 0 Hz and
    // from bin 511 up.
    float SpectrumAt (float hz) noexcept override;

    // [any] A spectrum of kBins magnitudes read at bin position hz / rate · 4096 as SpectrumAt
    // reads S1.
    static float ReadSpectrum (const float* spectrum, double sampleRate, float hz) noexcept;

    // [any] The high-pass coefficients for a lowest note at a rate: g, then a1, a2, a3.
    struct HighPass
    {
        double g = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
    };
    static HighPass HighPassFor (int lowestNote, double sampleRate) noexcept;

    // [any] Cuts a list sorted loudest first to kKeptPeaks: the loudest peak below the limit
    // among the first kGuardSearch stays, in the last kept place when it would be cut. Returns
    // the new count.
    static int KeepLoudest (SpectralPeak* peaks, int count, float lowLimitHz) noexcept;

    // [any] The stability test: whether the long spectrum (kBins magnitudes, read at each
    // peak's frequency as ReadSpectrum reads) sums to at least 1.5 times the peaks' amplitudes,
    // i.e. the sound is falling away. False for an empty list.
    static bool FallingAway (const SpectralPeak* peaks, int count, const float* longSpectrum,
                             double sampleRate) noexcept;

    double sampleRate = 44100.0;
    STFT shortStft;
    STFT longStft;
    float window;
    std::atomic<float> thirdPeakLevel { 0.0f }; // clamped level of the third-loudest peak
    std::atomic<std::uint8_t> hasPeaks { 0 };   // the last block's short spectrum had a peak
    std::atomic<std::uint8_t> steadyFlag { 0 }; // the last block had no peak or was falling away
    float spectrum[2 * kBins] {};               // S1, then S2
    double filterState[2] {};
    double a1 = 0.0, a2 = 0.0, a3 = 0.0, k = kDamping;
    SpectralPeak peaks[kMaxRawPeaks];           // this block's list, loudest first
    int peakCount = 0;

private:
    float filtered[256] {};
};
