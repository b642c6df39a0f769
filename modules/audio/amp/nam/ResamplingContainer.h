#pragma once

// Running a model at its own sample rate inside a stream at the host's rate.
//
// LanczosResampler converts a stream from one rate to another with a windowed-sinc (Lanczos,
// a = 3) kernel, widened by the rate ratio when it lowers the rate so that it also filters out
// what the lower rate cannot hold. Its kernel is tabulated at reset; the conversion itself is a
// short dot product per output sample, normalised so that a constant stays exactly constant.
// The kernel is symmetric, so the converted signal keeps its timing: output sample j stands
// for the input at time j x inRate / outRate.
//
// ResamplingContainer converts a host block to the model rate, hands the model-rate samples to a
// block function (in pieces of at most the model's largest block), converts the result back and
// returns exactly as many samples as it was given. The two conversions need a few samples of
// look-ahead; the container starts its output queue with that many zeros, so the whole path
// delays the signal by a constant GetLatency() host samples and never runs short.
//
// Threads: Reset on a loading thread (it allocates); Process on the one processing thread,
// without allocation or locks.

#include <vector>

namespace dsp
{
class LanczosResampler
{
public:
    static constexpr int kLobes = 3;          // a
    static constexpr int kTableResolution = 512; // kernel points per input sample

    // [loader] Converts from inRate to outRate; each Process call pushes at most maxInput samples.
    void Reset (double inRate, double outRate, int maxInput);
    // [worker] Pushes `count` (at most maxInput) input samples and writes the output samples
    // they complete to `output`, at most `capacity`; answers how many it wrote.
    int Process (const float* input, int count, float* output, int capacity) noexcept;

    // [any] Input samples the kernel reaches on either side of an output's position.
    int GetHalfWidth() const noexcept { return halfWidth; }
    // [any] The most output samples one call of `count` input samples can give.
    int MaxOutputFor (int count) const noexcept;

private:
    float Kernel (double distance) const noexcept;

    double step = 1.0;  // input samples per output sample
    double scale = 1.0; // kernel compression: min (1, outRate / inRate)
    int halfWidth = kLobes;
    double position = 0.0; // time of the next output, in samples of `history`
    int historyCount = 0;
    std::vector<float> history;
    std::vector<float> table; // kernel at distances 0, 1 / resolution, ... halfWidth
};

class ResamplingContainer
{
public:
    // The model's processing of one model-rate block (one channel each way).
    using BlockFunction = void (*) (void* context, float** input, float** output, int frames);

    // [loader] modelRate: the rate the block function runs at.
    explicit ResamplingContainer (double modelRate);

    // [loader] Sets the host rate and the largest host block; allocates every buffer.
    void Reset (double hostRate, int maxBlock);
    // [worker] Writes exactly `frames` (at most the largest block) host-rate samples to
    // output[0], the input delayed by GetLatency() samples after the model.
    void Process (float** input, float** output, int frames, BlockFunction function, void* context) noexcept;

    // [any] Host samples of delay of the round trip.
    int GetLatency() const noexcept { return latency; }
    // [any] The largest block the function is given.
    int GetModelMaxBlock() const noexcept { return modelMaxBlock; }
    double GetModelRate() const noexcept { return modelRate; }

private:
    const double modelRate;
    double hostRate = 0.0;
    int maxBlock = 0;
    int modelMaxBlock = 0;
    int latency = 0;
    LanczosResampler up;   // host -> model
    LanczosResampler down; // model -> host
    std::vector<float> modelInput;
    std::vector<float> modelOutput;
    std::vector<float> queue; // host-rate output not yet handed out
    int queued = 0;
};
} // namespace dsp
