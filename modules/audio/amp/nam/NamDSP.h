#pragma once

// The neural amp model layer: a model runs one audio channel through a small network whose
// weights come from a model file (NamModelLoader.h). DSP is the interface every model and the
// resampling wrapper share; the architectures live in NamModels.h.
//
// Threads: a model is built, reset and prewarmed on a loading thread; afterwards one
// processing thread (the neural amp's worker) calls Process. Process allocates nothing: every
// buffer is sized by Reset for the largest block it announces.

#include <atomic>

namespace nam
{
// The process-wide switch of the tanh activation to its fast rational approximation (see
// FastTanh). Off until a caller switches it on; every neural amp processor does. [any]
void EnableFastTanh() noexcept;
void DisableFastTanh() noexcept;
bool IsFastTanhEnabled() noexcept;

// [any] tanh by a [7/6] Pade approximant, clamped to -1..1: within 1e-4 of tanh everywhere and
// without a call to the exponential. Inline: the activation loops vectorise it.
inline float FastTanh (float x) noexcept
{
    const float x2 = x * x;
    const float numerator = x * (135135.0f + x2 * (17325.0f + x2 * (378.0f + x2)));
    const float denominator = 135135.0f + x2 * (62370.0f + x2 * (3150.0f + x2 * 28.0f));
    const float y = numerator / denominator;
    return y < -1.0f ? -1.0f : (y > 1.0f ? 1.0f : y);
}

// The activations a model file may name. Tanh follows the process-wide fast switch; FastTanh
// is always the approximation.
enum class ActivationKind
{
    Tanh,
    FastTanh,
    ReLU,
    Sigmoid,
    Hardtanh,
    LeakyReLU,
    SiLU,
    Hardswish,
    Softsign,
};

struct Activation
{
    ActivationKind kind = ActivationKind::Tanh;
    float negativeSlope = 0.01f; // LeakyReLU only

    // [worker] In place over `count` values.
    void Apply (float* values, int count) const noexcept;
};

// [any] The logistic function 1 / (1 + e^-x).
float Sigmoid (float x) noexcept;

class DSP
{
public:
    // [loader] `expectedSampleRate` is the rate the model was trained at, 0 or below when the
    // file does not say.
    DSP (int inputChannels, int outputChannels, double expectedSampleRate);
    virtual ~DSP();
    DSP (const DSP&) = delete;
    DSP& operator= (const DSP&) = delete;

    // [loader] Runs PrewarmSamples() samples of silence through the model so that its state
    // settles before the first real block.
    virtual void Prewarm();
    // [worker] Processes `frames` samples of each input channel into each output channel.
    // Models take any frame count (they work in pieces of their maximum block); wrappers may
    // refuse more than they were reset for.
    virtual void Process (float** input, float** output, int frames) = 0;
    // [loader] Stores the rate and the largest block, makes the buffers for it and clears the
    // model's history; prewarms when the prewarm flag is set.
    virtual void Reset (double sampleRate, int maxBlock);
    // [loader] Reset with prewarming switched on, then the model's own prewarm flag again.
    void ResetAndPrewarm (double sampleRate, int maxBlock);
    // [any] Samples of silence Prewarm runs; 0 for a model without hidden state.
    virtual int PrewarmSamples() const { return 0; }

    // [loader] Settings kept for Reset.
    void SetPrewarmFlag (bool prewarm) noexcept { prewarmOnReset = prewarm; }
    void SetMaxBufferSize (int frames) noexcept { maxBufferSize = frames; }

    // [any]
    int NumInputChannels() const noexcept { return inputChannels; }
    int NumOutputChannels() const noexcept { return outputChannels; }
    double GetExpectedSampleRate() const noexcept { return expectedRate; }
    int GetMaxBufferSize() const noexcept { return maxBufferSize; }

    // The file's loudness (dB) and its recorded input and output levels (dBu), when known. [any]
    bool HasLoudness() const noexcept { return hasLoudness; }
    double GetLoudness() const noexcept { return loudness; }
    bool HasInputLevel() const noexcept { return hasInputLevel; }
    double GetInputLevel() const noexcept { return inputLevel; }
    bool HasOutputLevel() const noexcept { return hasOutputLevel; }
    double GetOutputLevel() const noexcept { return outputLevel; }
    // [loader]
    void SetLoudness (double decibels) noexcept;
    void SetInputLevel (double dbu) noexcept;
    void SetOutputLevel (double dbu) noexcept;

protected:
    // [loader] Subclasses that set the expected rate after construction.
    void SetExpectedSampleRate (double rate) noexcept { expectedRate = rate; }

    int maxBufferSize = 0;

private:
    int inputChannels;
    int outputChannels;
    double expectedRate;
    bool prewarmOnReset = false;
    bool hasLoudness = false;
    bool hasInputLevel = false;
    bool hasOutputLevel = false;
    double loudness = 0.0;
    double inputLevel = 0.0;
    double outputLevel = 0.0;
};
} // namespace nam
