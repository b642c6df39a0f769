#pragma once

#include <memory>

class GuitarSpectrumProcessor;

// The second-generation recognizer for a single line of notes. This file pair holds its
// sample-rate set-up and its spectrum slot: every 256-sample block goes into the spectrum
// processor's STFT, and once per hop (256·f samples) a new 1024-bin amplitude spectrum comes
// out. The per-hop analysis and the note histories build on these.
//
// Threads: constructed and set up on the message or worker thread (a rate set-up builds a new
// STFT and its FFT plan); ComputeSpectrum runs on the tracker module's analysis thread. The
// owner never runs two operations at the same time; nothing here locks.
class GuitarMonoRecognitionProcessor
{
public:
    static constexpr int kBins = 1024;

    // [message] / [worker] mode is not used; runs SetSampleRate(sampleRate).
    GuitarMonoRecognitionProcessor (int mode, int sampleRate);
    virtual ~GuitarMonoRecognitionProcessor();

    GuitarMonoRecognitionProcessor (const GuitarMonoRecognitionProcessor&) = delete;
    GuitarMonoRecognitionProcessor& operator= (const GuitarMonoRecognitionProcessor&) = delete;

    // [message] / [worker] Stores the rate and, for a rate within 200 Hz of 44100, 48000 or
    // twice or four times either, sets the base rate and builds a new spectrum processor
    // (hop 256·f, FFT 8192·f, frame 1152·f or its 48 kHz equivalent). Any other rate releases
    // the spectrum processor, so no further spectrum comes (the base rate stays as it was).
    void SetSampleRate (int rate);

    // [worker] Feeds count samples (times twice the input gain). Returns true when a new
    // spectrum of 1024 amplitudes was written to amplitudeOut (and copied to secondOut), false
    // otherwise and always without a spectrum processor. binWidthOut gets sample rate / FFT
    // size on every call with a processor, secondBinWidthOut with each spectrum. Allocates
    // nothing.
    virtual bool ComputeSpectrum (const float* samples, int count, float* amplitudeOut, float* secondOut,
                                  double& binWidthOut, double& secondBinWidthOut) noexcept;

    int GetSampleRate() const noexcept { return sampleRate; }
    int GetBaseRate() const noexcept { return baseRate; }
    float GetInputGain() const noexcept { return inputGain; }
    // [worker] Root mean square of the STFT frame after the last spectrum.
    float GetStftLevel() const noexcept { return stftLevel; }
    // [worker] Milliseconds covered by the last spectrum.
    float GetHopDuration() const noexcept { return hopDuration; }
    // [worker] The current spectrum processor (empty for an unsupported rate).
    const std::shared_ptr<GuitarSpectrumProcessor>& GetSpectrumProcessor() const noexcept { return spectrumProcessor; }

protected:
    int sampleRate = 0;
    int baseRate = 0;
    int samplesSinceSpectrum = 0;
    float inputGain = 0.33f;
    float stftLevel = 0.0f;
    float hopDuration = 0.0f;
    std::shared_ptr<GuitarSpectrumProcessor> spectrumProcessor;
};
