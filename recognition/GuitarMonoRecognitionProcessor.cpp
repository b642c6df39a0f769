#include "recognition/GuitarMonoRecognitionProcessor.h"

#include "recognition/GuitarSpectrumProcessor.h"
#include "recognition/STFT.h"

#include <cmath>
#include <cstring>

GuitarMonoRecognitionProcessor::GuitarMonoRecognitionProcessor (int mode, int rate)
{
    SetSampleRate (rate);
}

GuitarMonoRecognitionProcessor::~GuitarMonoRecognitionProcessor() = default;

void GuitarMonoRecognitionProcessor::SetSampleRate (int rate)
{
    sampleRate = rate;
    samplesSinceSpectrum = 0;

    int family = 0, factor = 0;
    if (! GuitarSpectrumProcessor::FindRateFamily (rate, family, factor))
    {
        // Keeping the old processor would analyse at the old rate while the bin width follows
        // the new one (wrong pitch): release it so no spectrum comes at all.
        spectrumProcessor.reset();
        return;
    }
    baseRate = family;
    const int frameLength = GuitarSpectrumProcessor::FrameLengthFor (family, factor, 1152);
    spectrumProcessor = std::make_shared<GuitarSpectrumProcessor> (frameLength, 256 * factor, 8192 * factor);
}

bool GuitarMonoRecognitionProcessor::ComputeSpectrum (const float* samples, int count, float* amplitudeOut,
                                                      float* secondOut, double& binWidthOut,
                                                      double& secondBinWidthOut) noexcept
{
    // A copy for the length of the call: the instance outlives a replacement of the pointer.
    const std::shared_ptr<GuitarSpectrumProcessor> processor = spectrumProcessor;
    if (processor == nullptr || count < 0)
        return false;

    binWidthOut = double (sampleRate) / double (processor->fftSize);
    samplesSinceSpectrum += count;
    processor->stft->Push (samples, std::uint32_t (count), 2.0f * inputGain);
    processor->samplesSinceTransform += count;
    if (processor->samplesSinceTransform < processor->hop)
        return false;

    processor->stft->TransformWindowed (amplitudeOut, kBins);
    for (int k = 0; k < kBins; ++k)
        processor->rootSpectrum[k] = std::sqrt (amplitudeOut[k]);
    processor->samplesSinceTransform = 0;

    secondBinWidthOut = binWidthOut;
    std::memcpy (secondOut, amplitudeOut, sizeof (float) * kBins);
    stftLevel = processor->stft->FrameRms();
    hopDuration = float (samplesSinceSpectrum) / (float (sampleRate) / 1000.0f);
    samplesSinceSpectrum = 0;
    return true;
}
