#pragma once

// Linear, Dense and LSTM models of the model file (NamModelLoader.h); the convolutional ones are
// in NamConvolutional.h. Linear and Dense Both look at a window of
// the last N input samples (the receptive field) for every output sample:
//
//   Linear: y[n] = bias + sum over k of w[k] * x[n - (N - 1) + k]    (an FIR filter)
//   Dense:  y[n] = b2 + sum over h of v[h] * tanh (b1[h] + sum over k of W[h][k] * x[n - (N - 1) + k])
//
// Weights run oldest sample first, so the last weight of a row meets the current sample. The
// window's columns are overlapping slices of one history buffer, which makes each block one
// dense matrix product.
//
// Threads: as DSP (NamDSP.h).

#include "modules/audio/amp/nam/NamDSP.h"

#include <vector>

namespace nam
{
// The shared part: the history buffer and the cutting of a call into blocks of at most the
// maximum buffer size.
class WindowedModel : public DSP
{
public:
    // [loader] receptiveField >= 1.
    WindowedModel (int receptiveField, double expectedSampleRate);

    // [worker] Any frame count; single channel in and out.
    void Process (float** input, float** output, int frames) override;
    // [loader] Makes the history and scratch buffers for `maxBlock` and clears the history.
    void Reset (double sampleRate, int maxBlock) override;

    int GetReceptiveField() const noexcept { return receptiveField; }

protected:
    // [worker] Output sample i from the window whose oldest sample is window[i] (window[i + N - 1]
    // is the current one), for i below `frames` (at most the maximum buffer size).
    virtual void ProcessWindows (const float* window, float* output, int frames) noexcept = 0;
    // [loader] Makes the subclass's scratch for blocks of `maxBlock`.
    virtual void PrepareScratch (int maxBlock) = 0;

    const int receptiveField;

private:
    std::vector<float> history; // N - 1 past samples, then the block
};

class Linear final : public WindowedModel
{
public:
    // [loader] `weights` holds receptiveField taps, oldest first.
    Linear (int receptiveField, std::vector<float> weights, float bias, double expectedSampleRate);

private:
    void ProcessWindows (const float* window, float* output, int frames) noexcept override;
    void PrepareScratch (int) override {}

    std::vector<float> taps;
    float bias;
};

class Dense final : public WindowedModel
{
public:
    // [loader] `weights`: the hidden layer's matrix (hiddenSize rows of receptiveField, row by
    // row), its hiddenSize biases, the output layer's hiddenSize weights, then its bias.
    Dense (int receptiveField, int hiddenSize, const std::vector<float>& weights, double expectedSampleRate);

    // [any] Weights a Dense model of these sizes reads.
    static long long WeightCount (long long receptiveField, long long hiddenSize) noexcept;

private:
    void ProcessWindows (const float* window, float* output, int frames) noexcept override;
    void PrepareScratch (int maxBlock) override;

    const int hiddenSize;
    std::vector<float> hiddenWeights; // row-major hiddenSize x receptiveField
    std::vector<float> hiddenBias;
    std::vector<float> outputWeights;
    float outputBias = 0.0f;
    std::vector<float> hidden;        // column-major hiddenSize x maxBlock
};
// LSTM: num_layers stacked cells of H hidden units over the single input, then a linear output
// from the last layer's h. Per layer, with u the layer's input (x, or the h of the layer below):
//
//   g = W [u ; h] + b           W: 4H rows in gate order i, f, g, o
//   c = sigmoid (g_f) c + sigmoid (g_i) tanh (g_g);  h = sigmoid (g_o) tanh (c)
//   y = Wh h_last + bh
//
// Each layer starts from its stored initial h and c (the state the trainer reached on silence).
class Lstm final : public DSP
{
public:
    // [any] Weights of `layers` layers of `hidden` units over one input.
    static long long WeightCount (int hidden, int layers) noexcept;

    // [loader] `weights` holds exactly WeightCount in file order.
    Lstm (int hidden, int layers, const std::vector<float>& weights, double expectedSampleRate);

    // [worker] Any frame count; one sample at a time.
    void Process (float** input, float** output, int frames) override;
    // [loader] Back to the stored initial state.
    void Reset (double sampleRate, int maxBlock) override;
    // Half a second at the model's rate (48000 Hz when it gives none).
    int PrewarmSamples() const override;

private:
    struct Layer
    {
        int inputs = 1;
        std::vector<float> weights;   // row-major 4H x (inputs + H)
        std::vector<float> bias;      // 4H
        std::vector<float> initialHidden, initialCell;
        std::vector<float> inputAndHidden; // [u ; h], h the layer's state
        std::vector<float> cell;
        std::vector<float> gates;     // 4H
    };

    const int hidden;
    std::vector<Layer> layers;
    std::vector<float> head;          // H
    float headBias = 0.0f;
};
} // namespace nam
