#pragma once

// A neural amp model run at the host's sample rate: it wraps a loaded model and, when the
// model's own rate differs from the host's, converts each block to the model's rate and back
// (dsp::ResamplingContainer). At equal rates the model runs directly on the block. It carries
// the model's loudness and levels, so its user sees one model at the host rate.
//
// Threads: built, reset and prewarmed on a loading thread; Process on the one processing thread.

#include "modules/audio/amp/nam/NamDSP.h"
#include "modules/audio/amp/nam/ResamplingContainer.h"

#include <memory>

class ResamplingNAM final : public nam::DSP
{
public:
    // The rate of a model that does not give its own.
    static constexpr double kDefaultModelRate = 48000.0;

    // [loader] Takes the model (not null); resets for (hostRate, 2048).
    ResamplingNAM (std::unique_ptr<nam::DSP> model, double hostRate);
    ~ResamplingNAM() override;

    // [loader] Prewarms the wrapped model.
    void Prewarm() override;
    // [worker] Runs the model on `frames` samples. Throws std::runtime_error "More frames were
    // provided than the max expected!" when frames exceeds the largest block of the last Reset.
    void Process (float** input, float** output, int frames) override;
    // [loader] The host rate and the largest host block: the converter is set up for them and
    // the wrapped model is reset and prewarmed for the matching model-rate block.
    void Reset (double sampleRate, int maxBlock) override;

    // [any] The model's own rate (48000 when the file gives none).
    double GetModelRate() const noexcept { return modelRate; }
    // [any] Whether blocks skip the converter (host and model rates equal).
    bool IsDirect() const noexcept { return GetExpectedSampleRate() == modelRate; }
    // [any] Host samples of delay the converter adds (0 when direct).
    int GetLatency() const noexcept { return IsDirect() ? 0 : container.GetLatency(); }
    const nam::DSP& GetModel() const noexcept { return *model; }

private:
    static void RunModel (void* context, float** input, float** output, int frames);

    std::unique_ptr<nam::DSP> model;
    const double modelRate;
    dsp::ResamplingContainer container;
    int maxExternalBlock = 0;
};
