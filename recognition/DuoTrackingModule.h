#pragma once

// A per-channel tracker that analyses with 256 log-spaced resonator bands instead of Fourier
// transforms: band i is centred at low·(high/low)^(i/255). Each block it runs the band bank
// over the samples, takes the band-magnitude peaks (loudest first, at most 5) and hands them
// to the shared tracking core. Complete, but no tracker builds it.
//
// Threads: construction and Prepare on the owner's set-up path (Prepare builds the banks);
// ProcessAudio and SpectrumAt on the owner's analysis thread, allocating nothing.

#include "framework/ResonatorBank.h"
#include "recognition/MinimalTrackingModule.h"

#include <cstdint>
#include <memory>

class DuoTrackingModule : public MinimalTrackingModule
{
public:
    static constexpr int kBands = 256;
    static constexpr int kKeptPeaks = 5;

    // [message or worker, not audio] No banks until Prepare; rate 0.
    DuoTrackingModule (ModuleAPI& api, int lowestNote, int voiceLimit, float lowHz, float highHz, bool secondBank,
                       double bandwidthDivisor);
    ~DuoTrackingModule() override;

    // [owner's set-up] New banks for the rate (the old ones are freed): band i's bandwidth
    // factor rate / (centre(i + 1) − centre(i)) / divisor, within 10 .. 1500, for the first
    // bank (only with the flag); the same / 1.5 for the second; 3 sub-resonators per band.
    void Prepare (std::uint8_t channels, int sampleRate, int blockSize) override;
    // [tracking] A mono block or the left channel of a stereo block; a block of at most 256
    // samples runs through the banks. The core's frame, or null for other formats.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* incoming) noexcept override;
    // [tracking] The second bank's magnitude at position 255·ln(f/low)/ln(high/low), linearly
    // interpolated; 0 at or below 0 Hz, at or below position 0 and from position 255 up.
    float SpectrumAt (float hz) noexcept override;
    // [gl] Sets the panel's colour to green.
    void Render (const Sprite& panel, const MouseState& mouse, RenderLoop& loop) override;
    using MinimalTrackingModule::Render;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Centre frequency of band i (i may be 256, one past the last band).
    double BandCentre (int i) const noexcept;

    float lowHz;
    float highHz;
    double sampleRate = 0.0;
    std::uint8_t useFirstBank;
    double bandwidthDivisor;
    std::unique_ptr<ResonatorBank256> firstBank;  // only with the flag
    std::unique_ptr<ResonatorBank256> secondBank;
    float secondMagnitudes[kBands] {};
    float firstMagnitudes[kBands] {};
    SpectralPeak peaks[kBands]; // this block's band peaks, loudest first
    int peakCount = 0;          // of which the first (at most kKeptPeaks) were tracked

private:
    // The bank's band magnitudes into out.
    static void ReadMagnitudes (const ResonatorBank256& bank, float* out) noexcept;

    double firstWidths[kBands] {};
    double secondWidths[kBands] {};
};
