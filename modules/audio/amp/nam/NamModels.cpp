/*
 * Turns mono input into amp model output in two ways: from a sliding window of recent samples, or
 * from recurrent state carried between samples. For windowed models, Reset sizes the history and
 * scratch, then Process lays each block behind the kept past and hands it to ProcessWindows, where
 * Linear applies one weighted sum and Dense a tanh hidden layer. Lstm needs no history: its layers
 * keep cell and hidden values, and each sample climbs through them to a linear head. Constructors
 * cut the flat weights in a fixed order, which the WeightCount functions must match.
 */
#include "modules/audio/amp/nam/NamModels.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nam_models_detail
{
using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
// The windows of a block as a matrix: column i starts at window + i, so neighbouring columns
// overlap in all but one sample (an outer stride of 1).
using WindowMatrix = Eigen::Map<const Eigen::MatrixXf, Eigen::Unaligned, Eigen::OuterStride<>>;

// The view copies nothing, so the buffer must outlive it and hold receptiveField + frames - 1
// samples. With a field of 4 and 8 frames, the last column covers samples 7 to 10.
inline WindowMatrix Windows (const float* window, int receptiveField, int frames) noexcept
{
    return WindowMatrix (window, receptiveField, frames, Eigen::OuterStride<> (1));
}
} // namespace nam_models_detail

namespace nam
{
// --- windowed model ----------------------------------------------------------------------------

WindowedModel::WindowedModel (int field, double rate) : DSP (1, 1, rate), receptiveField (std::max (field, 1)) {}

void WindowedModel::Reset (double sampleRate, int maxBlock)
{
    const int block = std::max (maxBlock, 1);
    // Room for the past plus one full block: a field of 4 and a block of 8 need 3 + 8 = 11
    // samples. The zeros make the model start from silence.
    history.assign ((size_t) (receptiveField - 1 + block), 0.0f);
    PrepareScratch (block);
    DSP::Reset (sampleRate, block);
}

void WindowedModel::Process (float** input, float** output, int frames)
{
    // A block size of 0 would make n zero below and the loop would never advance. On this return
    // the output is left untouched.
    if (input == nullptr || output == nullptr || input[0] == nullptr || output[0] == nullptr || maxBufferSize <= 0)
        return;
    const int past = receptiveField - 1;
    float* const buffer = history.data();
    for (int done = 0; done < frames;)
    {
        // Calls longer than the prepared block are split: 20 frames with a block of 8 run as 8, 8
        // and 4.
        const int n = std::min (maxBufferSize, frames - done);
        // The input may be the output buffer itself: the block is copied before any output.
        std::memcpy (buffer + past, input[0] + done, sizeof (float) * (size_t) n);
        ProcessWindows (buffer, output[0] + done, n);
        // Keep the newest N - 1 samples as the next block's past.
        std::memmove (buffer, buffer + n, sizeof (float) * (size_t) past);
        done += n;
    }
}

// --- Linear --------------------------------------------------------------------------------------

Linear::Linear (int field, std::vector<float> weights, float biasValue, double rate)
    : WindowedModel (field, rate), taps (std::move (weights)), bias (biasValue)
{
    // Exactly one tap per window sample: missing taps become zero and extra ones are dropped, so
    // the map over the taps stays in bounds.
    taps.resize ((size_t) receptiveField, 0.0f);
}

// Taps run in window order, oldest sample first, so the last tap weighs the current input sample.
void Linear::ProcessWindows (const float* window, float* output, int frames) noexcept
{
    using namespace nam_models_detail;
    const Eigen::Map<const Eigen::VectorXf> w (taps.data(), receptiveField);
    Eigen::Map<Eigen::RowVectorXf> y (output, frames);
    y.noalias() = w.transpose() * Windows (window, receptiveField, frames);
    y.array() += bias;
}

// --- Dense ---------------------------------------------------------------------------------------

long long Dense::WeightCount (long long field, long long hiddenCount) noexcept
{
    // Hidden matrix, then one bias and one output weight per hidden unit, then the output bias. A
    // field of 3 with 2 hidden units gives 6 + 4 + 1 = 11.
    return hiddenCount * field + 2 * hiddenCount + 1;
}

Dense::Dense (int field, int hiddenCount, const std::vector<float>& weights, double rate)
    : WindowedModel (field, rate), hiddenSize (std::max (hiddenCount, 1))
{
    const size_t matrix = (size_t) hiddenSize * (size_t) receptiveField;
    std::vector<float> all = weights;
    // Padding to the full count keeps every slice below in range, even when too few weights are
    // given.
    all.resize ((size_t) WeightCount (receptiveField, hiddenSize), 0.0f);
    auto at = all.begin();
    hiddenWeights.assign (at, at + (std::ptrdiff_t) matrix);
    at += (std::ptrdiff_t) matrix;
    hiddenBias.assign (at, at + hiddenSize);
    at += hiddenSize;
    outputWeights.assign (at, at + hiddenSize);
    at += hiddenSize;
    outputBias = *at;
}

// One column of hidden values per frame, so the scratch must cover the largest block that Process
// passes on.
void Dense::PrepareScratch (int maxBlock) { hidden.assign ((size_t) hiddenSize * (size_t) maxBlock, 0.0f); }

void Dense::ProcessWindows (const float* window, float* output, int frames) noexcept
{
    using namespace nam_models_detail;
    // The weights are stored one hidden unit after another, hence the row-major map; Eigen's
    // default column order would mix the units.
    const Eigen::Map<const RowMajorMatrix> w (hiddenWeights.data(), hiddenSize, receptiveField);
    const Eigen::Map<const Eigen::VectorXf> b (hiddenBias.data(), hiddenSize);
    const Eigen::Map<const Eigen::VectorXf> v (outputWeights.data(), hiddenSize);
    Eigen::Map<Eigen::MatrixXf> z (hidden.data(), hiddenSize, frames);

    z.noalias() = w * Windows (window, receptiveField, frames);
    z.colwise() += b;
    Activation {}.Apply (hidden.data(), hiddenSize * frames); // tanh

    Eigen::Map<Eigen::RowVectorXf> y (output, frames);
    y.noalias() = v.transpose() * z;
    y.array() += outputBias;
}

// --- LSTM ----------------------------------------------------------------------------------------

long long Lstm::WeightCount (int hiddenCount, int layerCount) noexcept
{
    // Each layer has four gate rows per unit over its input and hidden values, four biases per
    // unit, and the initial hidden and cell values. The head adds h + 1. One layer of 2 units: 24
    // + 8 + 4 + 3 = 39.
    const long long h = hiddenCount;
    long long count = 0;
    for (int l = 0; l < layerCount; ++l)
    {
        const long long in = l == 0 ? 1 : h;
        count += 4 * h * (in + h) + 4 * h + 2 * h;
    }
    return count + h + 1;
}

Lstm::Lstm (int hiddenCount, int layerCount, const std::vector<float>& weights, double rate)
    : DSP (1, 1, rate), hidden (std::max (hiddenCount, 1))
{
    std::size_t at = 0;
    // Hands out the next weights in file order, so the order of the calls below is the layout.
    // Once the weights run out, the rest are zero.
    auto take = [&] (std::size_t count) {
        std::vector<float> values (count, 0.0f);
        for (std::size_t i = 0; i < count && at < weights.size(); ++i)
            values[i] = weights[at++];
        return values;
    };
    const auto h = (std::size_t) hidden;
    for (int l = 0; l < layerCount; ++l)
    {
        Layer layer;
        layer.inputs = l == 0 ? 1 : hidden;
        layer.weights = take (4 * h * ((std::size_t) layer.inputs + h));
        layer.bias = take (4 * h);
        layer.initialHidden = take (h);
        layer.initialCell = take (h);
        layer.inputAndHidden.assign ((std::size_t) layer.inputs + h, 0.0f);
        layer.cell.assign (h, 0.0f);
        layer.gates.assign (4 * h, 0.0f);
        layers.push_back (std::move (layer));
    }
    head = take (h);
    headBias = take (1)[0];
    // Loads the initial states into the layers, so the model can run before a caller resets it.
    Reset (rate > 0.0 ? rate : 48000.0, 1);
}

int Lstm::PrewarmSamples() const
{
    const double rate = GetExpectedSampleRate() > 0.0 ? GetExpectedSampleRate() : 48000.0;
    // Half a second of samples: 24000 at 48000 Hz.
    return std::max (1, (int) std::floor (0.5 * rate));
}

void Lstm::Reset (double sampleRate, int maxBlock)
{
    for (auto& layer : layers)
    {
        // The vector holds the layer's input first and its hidden state after it, so the state
        // starts at index `inputs`.
        std::copy (layer.initialHidden.begin(), layer.initialHidden.end(), layer.inputAndHidden.begin() + layer.inputs);
        layer.cell = layer.initialCell;
    }
    DSP::Reset (sampleRate, std::max (maxBlock, 1));
}

void Lstm::Process (float** input, float** output, int frames)
{
    if (input == nullptr || output == nullptr || input[0] == nullptr || output[0] == nullptr)
        return;
    const int h = hidden;
    const bool fast = IsFastTanhEnabled();
    auto tanhOf = [fast] (float x) { return fast ? FastTanh (x) : std::tanh (x); };
    for (int t = 0; t < frames; ++t)
    {
        float u = input[0][t];
        const float* below = &u;
        for (auto& layer : layers)
        {
            const int columns = layer.inputs + h;
            std::copy (below, below + layer.inputs, layer.inputAndHidden.begin());
            const Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> w (layer.weights.data(), 4 * h, columns);
            const Eigen::Map<const Eigen::VectorXf> x (layer.inputAndHidden.data(), columns);
            Eigen::Map<Eigen::VectorXf> g (layer.gates.data(), 4 * h);
            // All gates are computed before the loop below overwrites the hidden state, which is
            // part of x; every unit thus sees the previous sample's state.
            g.noalias() = w * x;
            g += Eigen::Map<const Eigen::VectorXf> (layer.bias.data(), 4 * h);
            float* state = layer.inputAndHidden.data() + layer.inputs;
            for (int j = 0; j < h; ++j)
            {
                // The gate vector is four runs of h values: input, forget, cell input, output.
                // With h = 2, unit 1 reads entries 1, 3, 5 and 7.
                const float in = Sigmoid (layer.gates[(std::size_t) j]);
                const float forget = Sigmoid (layer.gates[(std::size_t) (h + j)]);
                const float cellInput = tanhOf (layer.gates[(std::size_t) (2 * h + j)]);
                const float out = Sigmoid (layer.gates[(std::size_t) (3 * h + j)]);
                layer.cell[(std::size_t) j] = forget * layer.cell[(std::size_t) j] + in * cellInput;
                // Uses the cell value just updated, so the order of these two lines matters.
                state[j] = out * tanhOf (layer.cell[(std::size_t) j]);
            }
            // The next layer reads this layer's new hidden state for the same sample; after the
            // last layer, the head does.
            below = state;
        }
        float y = headBias;
        for (int j = 0; j < h; ++j)
            y += head[(std::size_t) j] * below[j];
        // Written only after this frame's input was read, so input and output may share a buffer.
        output[0][t] = y;
    }
}
} // namespace nam
