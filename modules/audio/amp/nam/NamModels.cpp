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
    history.assign ((size_t) (receptiveField - 1 + block), 0.0f);
    PrepareScratch (block);
    DSP::Reset (sampleRate, block);
}

void WindowedModel::Process (float** input, float** output, int frames)
{
    if (input == nullptr || output == nullptr || input[0] == nullptr || output[0] == nullptr || maxBufferSize <= 0)
        return;
    const int past = receptiveField - 1;
    float* const buffer = history.data();
    for (int done = 0; done < frames;)
    {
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
    taps.resize ((size_t) receptiveField, 0.0f);
}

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
    return hiddenCount * field + 2 * hiddenCount + 1;
}

Dense::Dense (int field, int hiddenCount, const std::vector<float>& weights, double rate)
    : WindowedModel (field, rate), hiddenSize (std::max (hiddenCount, 1))
{
    const size_t matrix = (size_t) hiddenSize * (size_t) receptiveField;
    std::vector<float> all = weights;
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

void Dense::PrepareScratch (int maxBlock) { hidden.assign ((size_t) hiddenSize * (size_t) maxBlock, 0.0f); }

void Dense::ProcessWindows (const float* window, float* output, int frames) noexcept
{
    using namespace nam_models_detail;
    const Eigen::Map<const RowMajorMatrix> w (hiddenWeights.data(), hiddenSize, receptiveField);
    const Eigen::Map<const Eigen::VectorXf> b (hiddenBias.data(), hiddenSize);
    const Eigen::Map<const Eigen::VectorXf> v (outputWeights.data(), hiddenSize);
    Eigen::Map<Eigen::MatrixXf> z (hidden.data(), hiddenSize, frames);

    z.noalias() = w * Windows (window, receptiveField, frames);
    z.colwise() += b;
    float* values = hidden.data();
    const int count = hiddenSize * frames;
    if (IsFastTanhEnabled())
        for (int i = 0; i < count; ++i)
            values[i] = FastTanh (values[i]);
    else
        for (int i = 0; i < count; ++i)
            values[i] = std::tanh (values[i]);

    Eigen::Map<Eigen::RowVectorXf> y (output, frames);
    y.noalias() = v.transpose() * z;
    y.array() += outputBias;
}
} // namespace nam
