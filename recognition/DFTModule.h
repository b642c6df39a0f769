#pragma once

// Multi-resolution spectrum analysis of a tracker: every 256-sample block, three Kaiser-windowed
// magnitude spectra of the newest 1019, 2043 and 4096 input samples, all on one 4096-point bin
// grid (bin width rate/4096 Hz), plus a coarse input level. An internal module: its owner
// creates it, prepares it before the analysis thread starts and calls ProcessAudio once per
// block on that thread; later stages of the same thread read the published spectra.

#include "framework/DedoridFrame.h"
#include "framework/DedoridModule.h"
#include "framework/FFT.h"

#include <atomic>
#include <cstdint>
#include <memory>


// The published spectra: each points to 4096 floats inside the analyzer, entries 0..2047 the
// magnitudes (2·|X(b)|/L), entries 2048..4095 always 0. Valid from a ProcessAudio until the
// next Prepare.
struct DFTSpectra
{
    const float* longSpectrum = nullptr;   // newest 4096 samples
    const float* middleSpectrum = nullptr; // newest 2043 samples
    const float* shortSpectrum = nullptr;  // newest 1019 samples
};

// One frame length's transform: a 4096-point FFT, the zero-padded input and a Kaiser window.
struct FrameTransform
{
    std::unique_ptr<FFT> fft;
    int length = 0;
    AlignedFloatArray input;    // 4096 floats, 16-byte aligned; zero past length
    std::unique_ptr<double[]> window; // 4096 doubles; entries past length are 0
    float magnitudes[2048] {};
};

class DFTAnalyzer
{
public:
    static constexpr int kSize = 4096;
    static constexpr int kBins = 2048;
    static constexpr int kLengthCount = 11;

    // [worker] / [message] Builds the three selected transforms; allocates and plans FFTs.
    explicit DFTAnalyzer (double sampleRate);
    ~DFTAnalyzer();
    DFTAnalyzer (const DFTAnalyzer&) = delete;
    DFTAnalyzer& operator= (const DFTAnalyzer&) = delete;

    // [worker] Appends exactly 256 samples and recomputes the three spectra. No allocation.
    void Process (const float* samples) noexcept;

    // [any] Kaiser window (β = 4) of length samples, I0 by its power series (stop at 1e-6).
    static void MakeKaiserWindow (double* window, int length) noexcept;

    const float* Output (int selection) const noexcept { return outputs[selection]; }
    int FrameLength (int k) const noexcept { return frameLengths[k]; }
    int Selection (int s) const noexcept { return selection[s]; }

private:
    float history[kSize] {};
    int frameLengths[kLengthCount] {};
    int selection[3] { 2, 6, 10 }; // short, middle, long
    FrameTransform transforms[3];   // only the selected lengths get a transform
    float outputs[3][kSize] {};     // short, middle, long
};

class DFTModule : public DedoridModule
{
public:
    // [message] Kind 1, base defaults; no analyzer until Prepare.
    explicit DFTModule (ModuleAPI& api);
    ~DFTModule() override;

    // [worker] Analyses the block's mono mix (exactly 256 samples taken); returns the module's
    // own always-empty frame. Requires a prior Prepare. No allocation.
    DedoridFrame* ProcessAudio (DedoridAudioBlock* block, DedoridFrame* frame) noexcept override;
    // [gl] Nothing to draw.
    void SetupPanel (const std::string&) override {}
    void Render (const Sprite&, const MouseState&, RenderLoop&) override {}
    // [worker, before tracking] New analyzer for the rate (history discarded); allocates.
    void Prepare (uint8_t channels, int rate, int blockSize) override;
    PanelLayout& GetPanelLayout (PanelLayout& out) override;

    // [any] Ratings relative to the noise floor F (dB).
    // (20·log10 x − F)/(−F) when x > 10^(F/20), else 0.
    double LevelAboveFloor (double x) const noexcept;
    // DecibelToGain(x + F, floor −100).
    double GainFromDecibels (double x) const noexcept;
    // (20·log10(max(x, 1e-6)) − F)/(−F) without a lower limit.
    double LevelAboveFloorClamped (double x) const noexcept;
    // x/(−F).
    double FractionOfFloor (double x) const noexcept;

    // [worker] The published spectra; null pointers inside until the first ProcessAudio.
    const DFTSpectra* GetSpectra() const noexcept { return spectra.get(); }
    bool HasSpectra() const noexcept { return spectra->longSpectrum != nullptr; }

    double sampleRate = 0.0;
    DedoridFrame outputFrame;
    // Single-note hint: written by the owner before each block, read by the highway tracker.
    std::int32_t hintAge = 0;
    float hintPitch = 0.0f;
    // Peak of the middle spectrum over roughly 70 Hz .. 5.5 kHz, in dB (−100 .. ), −90 at start.
    // Written on the analysis thread, read by panels without a lock (one aligned float).
    std::atomic<float> level { -90.0f }; // relaxed: a lone value, nothing published with it
    double noiseFloor = -80.0; // dB, written by the owner before every ProcessAudio

    // The published record (always present; its pointers null until the first block after a
    // Prepare). Readers on the analysis thread only.
    std::unique_ptr<DFTSpectra> spectra;

private:
    std::unique_ptr<DFTAnalyzer> analyzer;
};
