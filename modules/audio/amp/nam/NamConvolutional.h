#pragma once

// The convolutional architectures of the public model file (NamModelLoader.h): WaveNet and
// ConvNet. Both are stacks of causal dilated convolutions over a single input channel. A conv
// with weight W[out][in][K], dilation d and bias b computes
//
//   y[o][t] = b[o] + sum over i, k of W[o][i][k] * x[i][t - d * (K - 1 - k)]
//
// so the last tap meets the current sample. Signals are kept as column-major matrices, one
// column per sample (the channels of a sample side by side); every conv keeps the past of its
// input in a History and each block is a handful of dense products.
//
// Threads: as DSP (NamDSP.h).

#include "modules/audio/amp/nam/NamDSP.h"

#include <Eigen/Dense>

#include <string>
#include <vector>

namespace nam
{
// The past of one signal of `rows` channels and the block being written: reads reach back
// `past` samples before the block. The buffer holds room for several blocks, so the past is
// moved to its start only now and then.
class History
{
public:
    // [loader] Sized for blocks of up to maxBlock samples; cleared to zero.
    void Reset (int rows, int past, int maxBlock);
    // [worker] Makes room for a block of n (at most maxBlock) at the write position.
    void Advance (int n) noexcept;
    // [worker] The block at the write position, `delay` samples back (delay <= past).
    Eigen::Map<Eigen::MatrixXf> Block (int n, int delay = 0) noexcept
    {
        return Eigen::Map<Eigen::MatrixXf> (data.data() + (std::ptrdiff_t) (write - delay) * rows, rows, n);
    }
    // [worker] After the block has been written and read: the write position moves past it.
    void Commit (int n) noexcept { write += n; }

private:
    std::vector<float> data;
    int rows = 0;
    int past = 0;
    int columns = 0;
    int write = 0;
};

// The layer arrays of a WaveNet (see the README, "Neural amp models", for the dataflow).
struct WaveNetLayerConfig
{
    int dilation = 1;
    int kernelSize = 1;
    bool gated = false;
    Activation activation;
};

struct WaveNetArrayConfig
{
    int inputSize = 1;
    int conditionSize = 1;
    int channels = 1;
    int headSize = 1;
    bool headBias = false;
    std::vector<WaveNetLayerConfig> layers;
};

class WaveNet final : public DSP
{
public:
    // [any] Weights the arrays read, head_scale included.
    static long long WeightCount (const std::vector<WaveNetArrayConfig>& arrays) noexcept;

    // [loader] The arrays chain as the loader checked (channels and head sizes match, the last
    // head is one channel); `weights` holds exactly WeightCount of them in file order.
    WaveNet (std::vector<WaveNetArrayConfig> arrays, const std::vector<float>& weights, double expectedSampleRate);

    void Process (float** input, float** output, int frames) override;
    void Reset (double sampleRate, int maxBlock) override;
    // The receptive field: 1 + the sum of every layer's d * (K - 1).
    int PrewarmSamples() const override { return receptiveField; }

    float GetHeadScale() const noexcept { return headScale; }

private:
    struct Layer
    {
        WaveNetLayerConfig config;
        int gateRows = 0;                   // G: 2C when gated, else C
        std::vector<Eigen::MatrixXf> taps;  // K matrices G x C, tap 0 the oldest
        Eigen::VectorXf convBias;
        Eigen::MatrixXf mixin;              // G x condition
        Eigen::MatrixXf residual;           // C x C
        Eigen::VectorXf residualBias;
        History input;                      // the layer's input h
    };
    struct Array
    {
        WaveNetArrayConfig config;
        Eigen::MatrixXf rechannel;          // C x input
        std::vector<Layer> layers;
        Eigen::MatrixXf head;               // H x C
        Eigen::VectorXf headBias;           // zero without a head bias
        Eigen::MatrixXf z;                  // G x maxBlock
        Eigen::MatrixXf accumulator;        // C x maxBlock
        Eigen::MatrixXf headOut;            // H x maxBlock
        Eigen::MatrixXf out;                // C x maxBlock: the last layer's output
    };

    void ProcessPiece (const float* input, float* output, int n) noexcept;

    std::vector<Array> arrays;
    float headScale = 1.0f;
    int receptiveField = 1;
    Eigen::RowVectorXf condition;           // the piece's input, 1 x maxBlock
};

// ConvNet: blocks of a K = 2 conv (block 0 maps 1 -> C channels, later ones C -> C), an
// optional batch norm folded into the conv at load, and the activation; then a 1x1 head with
// bias from C channels to one.
class ConvNet final : public DSP
{
public:
    // [any] Weights of the blocks and the head.
    static long long WeightCount (int channels, int blocks, bool batchNorm) noexcept;

    // [loader] `weights` holds exactly WeightCount in file order. `error` is set (and the model
    // must not be used) when a batch norm does not fold into finite numbers.
    ConvNet (int channels, const std::vector<int>& dilations, bool batchNorm, Activation activation,
             const std::vector<float>& weights, double expectedSampleRate, std::string& error);

    void Process (float** input, float** output, int frames) override;
    void Reset (double sampleRate, int maxBlock) override;
    int PrewarmSamples() const override { return receptiveField; }

private:
    struct Block
    {
        int dilation = 1;
        Eigen::MatrixXf older, current;     // C x in: tap 0 (d samples back) and tap 1
        Eigen::VectorXf bias;
        History input;
    };

    const int channels;
    const Activation activation;
    std::vector<Block> blocks;
    Eigen::RowVectorXf head;                // 1 x C
    float headBias = 0.0f;
    int receptiveField = 1;
    Eigen::MatrixXf scratch;                // C x maxBlock
};
} // namespace nam
