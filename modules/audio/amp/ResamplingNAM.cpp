/*
 * Adapts a wrapped model to the host rate: the constructor copies its loudness and levels and
 * calls Reset, which sizes both the converter and the model. Process then calls the model directly
 * or through the converter, with RunModel as the plain-function bridge back to it.
 */
#include "modules/audio/amp/ResamplingNAM.h"

#include <cmath>
#include <stdexcept>

namespace resampling_nam_detail
{
double ModelRateOf (const nam::DSP& model) noexcept
{
    const double rate = model.GetExpectedSampleRate();
    return rate > 0.0 ? rate : ResamplingNAM::kDefaultModelRate;
}
} // namespace resampling_nam_detail

// The base class reads the channel counts before the move, and model is declared ahead of
// modelRate and container, so it is already set when they initialise.
ResamplingNAM::ResamplingNAM (std::unique_ptr<nam::DSP> wrapped, double hostRate)
    : nam::DSP (wrapped->NumInputChannels(), wrapped->NumOutputChannels(), hostRate),
      model (std::move (wrapped)),
      modelRate (resampling_nam_detail::ModelRateOf (*model)),
      container (modelRate)
{
    if (model->HasLoudness())
        SetLoudness (model->GetLoudness());
    if (model->HasInputLevel())
        SetInputLevel (model->GetInputLevel());
    if (model->HasOutputLevel())
        SetOutputLevel (model->GetOutputLevel());
    Reset (hostRate, 2048);
}

ResamplingNAM::~ResamplingNAM() = default;

void ResamplingNAM::Prewarm() { model->Prewarm(); }

void ResamplingNAM::RunModel (void* context, float** input, float** output, int frames)
{
    static_cast<nam::DSP*> (context)->Process (input, output, frames);
}

void ResamplingNAM::Process (float** input, float** output, int frames)
{
    if (frames > maxExternalBlock)
        throw std::runtime_error ("More frames were provided than the max expected!");
    if (IsDirect())
        model->Process (input, output, frames);
    else
        container.Process (input, output, frames, &ResamplingNAM::RunModel, model.get());
}

void ResamplingNAM::Reset (double sampleRate, int maxBlock)
{
    SetExpectedSampleRate (sampleRate);
    maxExternalBlock = maxBlock;
    maxBufferSize = maxBlock;
    container.Reset (sampleRate, maxBlock);
    // Rounded up so a full host block fits: 2048 samples at 44100 Hz become 2229.1 at 48000 Hz,
    // hence 2230.
    const int modelBlock = (int) std::ceil ((double) maxBlock / (sampleRate / modelRate));
    model->ResetAndPrewarm (sampleRate, modelBlock);
}
