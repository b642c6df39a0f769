#pragma once

// Public-format neural amp models made by the tests: a generator of random-weight models of
// the common shapes, the file text of a model, and a second, plain implementation of the four
// architectures (loops in double precision, whole signals in memory, zero history before the
// first sample) to check the engine's block-wise single-precision path against.

#include <string>
#include <vector>

namespace tonvexa::test::nam_reference
{
struct ArraySpec
{
    int inputSize = 1;
    int conditionSize = 1;
    int channels = 1;
    int kernelSize = 1;
    std::vector<int> dilations;
    std::string activation = "Tanh";
    bool gated = false;
    int headSize = 1;
    bool headBias = false;
};

struct ModelSpec
{
    std::string name;
    std::string architecture; // "WaveNet", "LSTM", "ConvNet" or "Linear"
    std::vector<ArraySpec> arrays; // WaveNet
    int hidden = 0, layers = 0;    // LSTM
    int channels = 0;              // ConvNet
    std::vector<int> dilations;    // ConvNet
    bool batchNorm = false;        // ConvNet
    std::string activation = "Tanh"; // ConvNet
    int receptiveField = 0;        // Linear
    bool bias = false;             // Linear
    std::vector<float> weights;    // in file order
};

// Weight count of the spec, by the file format's formulas.
long long WeightCount (const ModelSpec& spec);

// Random-weight models (uniform weights scaled by each layer's fan-in; batch-norm variances
// positive). The standard WaveNet has 13802 weights.
ModelSpec StandardWaveNet (unsigned seed);
ModelSpec TwoArrayWaveNet (unsigned seed); // small, gated, two arrays
ModelSpec SmallLstm (unsigned seed);       // 1 layer, 16 hidden
ModelSpec SmallConvNet (unsigned seed);    // batch norm on
ModelSpec SmallLinear (unsigned seed);     // 32 taps and a bias
std::vector<ModelSpec> GeneratedModels (unsigned seed);

// The worked example of the format: one array of 2 channels, kernel 2, dilations 1 and 2.
ModelSpec WorkedExample();

// The .nam text: version 0.5.4, the spec's config and weights, then `tail` (more top-level
// keys, each starting with a comma) when given.
std::string FileText (const ModelSpec& spec, const std::string& tail = {});

// The model's output for the input, from the formulas.
std::vector<double> Reference (const ModelSpec& spec, const std::vector<float>& input);
} // namespace tonvexa::test::nam_reference
