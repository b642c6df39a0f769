/*
 * Runs two kinds of convolutional neural network over a mono signal, block by block, with weights
 * taken from one flat list. Constructors consume that list strictly in order, Reset then sizes the
 * histories and work matrices for a largest block, and Process cuts longer input into pieces of
 * that size. Each layer reads present and delayed samples from its own history, so the signal
 * stays continuous across blocks. For a history the order within a piece is fixed: Advance makes
 * room, the new columns are written and read, and Commit closes the piece.
 */
#include "modules/audio/amp/nam/NamConvolutional.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace nam_convolutional_detail
{
// Reads the flat weights in file order.
struct WeightReader
{
    // Held by reference, so the list must outlive the reader.
    const std::vector<float>& weights;
    std::size_t at = 0;

    // Past the end it yields zeros instead of reading out of bounds, so a list that is too short
    // builds a network with zero weights and reports nothing. The WeightCount functions give the
    // length a complete list has.
    float Next() noexcept { return at < weights.size() ? weights[at++] : 0.0f; }

    // A conv weight stored [out][in][k], as K matrices out x in (tap 0 the oldest).
    std::vector<Eigen::MatrixXf> Conv (int out, int in, int kernel)
    {
        // The tap index runs fastest in the list. With one output, two inputs and two taps,
        // weights w0 w1 w2 w3 become tap 0 = (w0, w2) and tap 1 = (w1, w3).
        std::vector<Eigen::MatrixXf> taps ((std::size_t) kernel, Eigen::MatrixXf::Zero (out, in));
        for (int o = 0; o < out; ++o)
            for (int i = 0; i < in; ++i)
                for (int k = 0; k < kernel; ++k)
                    taps[(std::size_t) k] (o, i) = Next();
        return taps;
    }
    // A 1x1 stored [out][in].
    Eigen::MatrixXf Matrix (int out, int in) { return Conv (out, in, 1)[0]; }
    Eigen::VectorXf Vector (int size)
    {
        Eigen::VectorXf v (size);
        for (int i = 0; i < size; ++i)
            v[i] = Next();
        return v;
    }
};

// History columns beyond the past: at least two blocks, so the past moves at most every other
// block, and at least 1024, so that short blocks move it rarely.
int SpareColumns (int maxBlock) noexcept { return std::max (2 * maxBlock, 1024); }
} // namespace nam_convolutional_detail

namespace nam
{
// --- history -------------------------------------------------------------------------------------

void History::Reset (int rowCount, int pastCount, int maxBlock)
{
    // One column holds one sample of all rows. The lower limits keep the buffer from being empty
    // whatever sizes come in.
    rows = std::max (rowCount, 1);
    past = std::max (pastCount, 0);
    columns = past + nam_convolutional_detail::SpareColumns (std::max (maxBlock, 1));
    // A new vector rather than assign: a smaller reset gives the memory back.
    std::vector<float> ((std::size_t) rows * (std::size_t) columns, 0.0f).swap (data);
    // Writing starts after a full stretch of zeros, so the first block can look back the whole
    // past and finds silence there.
    write = past;
}

// Must run before the new columns are written, with n no larger than the block size given to
// Reset, or the columns would not fit even after the move. With a past of 512 and blocks of 256
// there are 1536 columns: four blocks fill them, and the fifth call moves columns 1024 to 1535 to
// the front and writes on from 512. memmove is needed because a long past can overlap its own
// destination.
void History::Advance (int n) noexcept
{
    if (write + n <= columns)
        return;
    // Keep the newest `past` samples as the start of the buffer.
    std::memmove (data.data(), data.data() + (std::ptrdiff_t) (write - past) * rows, sizeof (float) * (std::size_t) past * (std::size_t) rows);
    write = past;
}

// --- WaveNet -------------------------------------------------------------------------------------

long long WaveNet::WeightCount (const std::vector<WaveNetArrayConfig>& arrays) noexcept
{
    long long count = 0;
    for (const auto& a : arrays)
    {
        const long long c = a.channels;
        count += c * a.inputSize;
        for (const auto& l : a.layers)
        {
            const long long g = l.gated ? 2 * c : c;
            count += g * c * l.kernelSize + g + g * a.conditionSize + c * c + c;
        }
        count += (long long) a.headSize * c + (a.headBias ? a.headSize : 0);
    }
    return count + 1;
}

WaveNet::WaveNet (std::vector<WaveNetArrayConfig> configs, const std::vector<float>& weights, double rate)
    : DSP (1, 1, rate)
{
    nam_convolutional_detail::WeightReader reader { weights };
    for (auto& config : configs)
    {
        Array array;
        const int c = config.channels;
        array.rechannel = reader.Matrix (c, config.inputSize);
        for (const auto& layerConfig : config.layers)
        {
            Layer layer;
            layer.config = layerConfig;
            layer.gateRows = layerConfig.gated ? 2 * c : c;
            // The order of these reads is the layout of the weight list; swapping two of them
            // would shift every later weight. A gated layer has twice the rows, the upper half for
            // the signal and the lower half for its gate.
            layer.taps = reader.Conv (layer.gateRows, c, layerConfig.kernelSize);
            layer.convBias = reader.Vector (layer.gateRows);
            layer.mixin = reader.Matrix (layer.gateRows, config.conditionSize);
            layer.residual = reader.Matrix (c, c);
            layer.residualBias = reader.Vector (c);
            // Each layer looks back dilation times (kernel - 1) samples: kernel 3 with dilations
            // 1, 2 and 4 adds 2 + 4 + 8 = 14.
            receptiveField += layerConfig.dilation * (layerConfig.kernelSize - 1);
            array.layers.push_back (std::move (layer));
        }
        array.head = reader.Matrix (config.headSize, c);
        // Without a head bias no weight is consumed, and zeros let the processing add a bias in
        // either case.
        array.headBias = config.headBias ? reader.Vector (config.headSize) : Eigen::VectorXf::Zero (config.headSize);
        // The configuration is moved away only here, after its last use above.
        array.config = std::move (config);
        arrays.push_back (std::move (array));
    }
    headScale = reader.Next();
}

void WaveNet::Reset (double sampleRate, int maxBlock)
{
    const int block = std::max (maxBlock, 1);
    for (auto& array : arrays)
    {
        const int c = array.config.channels;
        // One work matrix serves all layers of the array, so it takes the row count of the
        // tallest, which is 2C as soon as one layer is gated.
        int gates = c;
        for (auto& layer : array.layers)
        {
            layer.input.Reset (c, layer.config.dilation * (layer.config.kernelSize - 1), block);
            gates = std::max (gates, layer.gateRows);
        }
        array.z = Eigen::MatrixXf::Zero (gates, block);
        array.accumulator = Eigen::MatrixXf::Zero (c, block);
        array.headOut = Eigen::MatrixXf::Zero (array.config.headSize, block);
        array.out = Eigen::MatrixXf::Zero (c, block);
    }
    condition = Eigen::RowVectorXf::Zero (block);
    DSP::Reset (sampleRate, block);
}

void WaveNet::Process (float** input, float** output, int frames)
{
    // A block size of 0 has to be refused here: the pieces below would be empty and the loop would
    // never advance.
    if (input == nullptr || output == nullptr || input[0] == nullptr || output[0] == nullptr || maxBufferSize <= 0)
        return;
    for (int done = 0; done < frames;)
    {
        const int n = std::min (maxBufferSize, frames - done);
        ProcessPiece (input[0] + done, output[0] + done, n);
        done += n;
    }
}

// Needs at least one array and one layer in each. Arrays are chained twice over, so an array's
// input size must equal the channels of the one before, and its own channels must equal that
// array's head size.
void WaveNet::ProcessPiece (const float* input, float* output, int n) noexcept
{
    // The input may be the output buffer itself: it is copied before any output is written.
    std::memcpy (condition.data(), input, sizeof (float) * (std::size_t) n);
    const auto c = condition.leftCols (n);
    const Array* previous = nullptr;
    for (auto& array : arrays)
    {
        const int channels = array.config.channels;
        auto accumulator = array.accumulator.leftCols (n);
        auto& first = array.layers.front().input;
        // Advance may move the data, so it has to come before any Block of this history is taken.
        first.Advance (n);
        if (previous == nullptr)
        {
            first.Block (n).noalias() = array.rechannel * c;
            accumulator.setZero();
        }
        else
        {
            first.Block (n).noalias() = array.rechannel * previous->out.leftCols (n);
            // The head output of the previous array is the starting sum here, so the skip
            // contributions run on through all arrays.
            accumulator = previous->headOut.leftCols (n);
        }

        for (std::size_t l = 0; l < array.layers.size(); ++l)
        {
            auto& layer = array.layers[l];
            const int kernel = layer.config.kernelSize;
            const int g = layer.gateRows;
            auto z = array.z.topLeftCorner (g, n);
            // The current tap first, then the older ones.
            z.noalias() = layer.taps[(std::size_t) kernel - 1] * layer.input.Block (n);
            // The delay shrinks as k grows: kernel 3 with dilation 4 reads 8 samples back for tap
            // 0 and 4 for tap 1.
            for (int k = 0; k < kernel - 1; ++k)
                z.noalias() += layer.taps[(std::size_t) k] * layer.input.Block (n, layer.config.dilation * (kernel - 1 - k));
            z.colwise() += layer.convBias;
            z.noalias() += layer.mixin * c;

            // The activation in place in the first C rows of z.
            auto a = array.z.topLeftCorner (channels, n);
            // In a gated layer the gate rows lie directly below the signal rows in each column, so
            // the activation is applied column by column to the first C values only, and each is
            // then scaled by the sigmoid of its partner C rows down.
            if (layer.config.gated)
            {
                for (int t = 0; t < n; ++t)
                {
                    float* column = array.z.col (t).data();
                    layer.config.activation.Apply (column, channels);
                    for (int r = 0; r < channels; ++r)
                        column[r] *= Sigmoid (column[channels + r]);
                }
            }
            else if (array.z.rows() == channels)
            {
                // With exactly C rows the columns lie end to end in memory and one call covers the
                // piece. In an array that also has gated layers z is taller, and the branch below
                // has to skip the unused rows of each column.
                layer.config.activation.Apply (array.z.data(), channels * n);
            }
            else
            {
                for (int t = 0; t < n; ++t)
                    layer.config.activation.Apply (array.z.col (t).data(), channels);
            }
            accumulator += a;

            // The residual: this layer's input plus the 1x1 of the activation, written as the
            // next layer's input (or the array's output after the last layer).
            const bool last = l + 1 == array.layers.size();
            // The last layer has no successor whose history could take the result, so it goes to
            // the array's output, which feeds the next array's rechannel step.
            if (last)
            {
                auto out = array.out.leftCols (n);
                out = layer.input.Block (n);
                out.noalias() += layer.residual * a;
                out.colwise() += layer.residualBias;
            }
            else
            {
                auto& next = array.layers[l + 1].input;
                next.Advance (n);
                auto out = next.Block (n);
                out = layer.input.Block (n);
                out.noalias() += layer.residual * a;
                out.colwise() += layer.residualBias;
            }
            // Comes after both the convolution and the residual have read this piece, since later
            // Block calls count from the new position.
            layer.input.Commit (n);
        }

        auto head = array.headOut.leftCols (n);
        head.noalias() = array.head * accumulator;
        head.colwise() += array.headBias;
        previous = &array;
    }
    // previous now points at the final array. Only row 0 of its head output is used, so the signal
    // leaves as mono.
    const auto& last = previous->headOut;
    for (int t = 0; t < n; ++t)
        output[t] = headScale * last (0, t);
}

// --- ConvNet -------------------------------------------------------------------------------------

long long ConvNet::WeightCount (int channels, int blockCount, bool batchNorm) noexcept
{
    long long count = 0;
    const long long c = channels;
    for (int b = 0; b < blockCount; ++b)
    {
        const long long in = b == 0 ? 1 : c;
        // A block has two taps. Batch norm stores four values per channel and one epsilon, and
        // takes the place of the plain bias. With 8 channels, 2 blocks and batch norm the total is
        // 49 + 161 + 9 = 219.
        count += c * in * 2 + (batchNorm ? 4 * c + 1 : c);
    }
    return count + c + 1;
}

ConvNet::ConvNet (int channelCount, const std::vector<int>& dilations, bool batchNorm, Activation act,
                  const std::vector<float>& weights, double rate, std::string& error)
    : DSP (1, 1, rate), channels (channelCount), activation (act)
{
    nam_convolutional_detail::WeightReader reader { weights };
    for (std::size_t b = 0; b < dilations.size(); ++b)
    {
        Block block;
        block.dilation = dilations[b];
        const int in = b == 0 ? 1 : channels;
        auto taps = reader.Conv (channels, in, 2);
        block.older = std::move (taps[0]);
        block.current = std::move (taps[1]);
        if (batchNorm)
        {
            const Eigen::VectorXf mean = reader.Vector (channels);
            const Eigen::VectorXf variance = reader.Vector (channels);
            const Eigen::VectorXf weight = reader.Vector (channels);
            const Eigen::VectorXf bias = reader.Vector (channels);
            const float eps = reader.Next();
            // Folded: y = s x + (bias - s mean) with s = weight / sqrt (var + eps).
            block.bias.resize (channels);
            for (int o = 0; o < channels; ++o)
            {
                // With weight 2, variance 3, epsilon 1, mean 4 and bias 5, s is 1 and the shift is
                // 1. Folding this into the taps and the bias spares Process a separate
                // normalisation step.
                const double s = (double) weight[o] / std::sqrt ((double) variance[o] + (double) eps);
                const double shift = (double) bias[o] - s * (double) mean[o];
                // The float casts are tested too, because a finite double can overflow to infinity
                // as a float. Construction goes on after a failure, so the caller has to look at
                // the error text; a later failing block overwrites an earlier message.
                if (! std::isfinite (s) || ! std::isfinite (shift) || ! std::isfinite ((float) s) || ! std::isfinite ((float) shift))
                    error = "the batch norm of block " + std::to_string (b) + " does not give finite numbers";
                block.older.row (o) *= (float) s;
                block.current.row (o) *= (float) s;
                block.bias[o] = (float) shift;
            }
        }
        else
        {
            block.bias = reader.Vector (channels);
        }
        receptiveField += block.dilation;
        blocks.push_back (std::move (block));
    }
    head = reader.Matrix (1, channels);
    headBias = reader.Next();
}

void ConvNet::Reset (double sampleRate, int maxBlock)
{
    const int block = std::max (maxBlock, 1);
    // The first block's history has one row, the mono input; the others hold the channels of the
    // block before.
    for (std::size_t b = 0; b < blocks.size(); ++b)
        blocks[b].input.Reset (b == 0 ? 1 : channels, blocks[b].dilation, block);
    scratch = Eigen::MatrixXf::Zero (channels, block);
    DSP::Reset (sampleRate, block);
}

void ConvNet::Process (float** input, float** output, int frames)
{
    if (input == nullptr || output == nullptr || input[0] == nullptr || output[0] == nullptr || maxBufferSize <= 0)
        return;
    for (int done = 0; done < frames;)
    {
        const int n = std::min (maxBufferSize, frames - done);
        auto& first = blocks.front().input;
        first.Advance (n);
        // The input is copied into the history before any output of this piece is written, so both
        // may be the same buffer. A plain copy works because this history has a single row.
        std::memcpy (first.Block (n).data(), input[0] + done, sizeof (float) * (std::size_t) n);
        for (std::size_t b = 0; b < blocks.size(); ++b)
        {
            auto& block = blocks[b];
            const bool last = b + 1 == blocks.size();
            auto y = scratch.leftCols (n);
            // All blocks share one scratch matrix. That works because each result is copied into
            // the next block's history before that block overwrites the scratch.
            y.noalias() = block.current * block.input.Block (n);
            y.noalias() += block.older * block.input.Block (n, block.dilation);
            y.colwise() += block.bias;
            // The scratch has exactly as many rows as channels, so its first n columns are
            // contiguous and can be treated as one array.
            activation.Apply (y.data(), channels * n);
            block.input.Commit (n);
            if (! last)
            {
                auto& next = blocks[b + 1].input;
                next.Advance (n);
                next.Block (n) = y;
            }
        }
        Eigen::Map<Eigen::RowVectorXf> out (output[0] + done, n);
        // The scratch still holds the last block's activations, which the head reduces to one
        // value per sample directly in the output buffer.
        out.noalias() = head * scratch.leftCols (n);
        out.array() += headBias;
        done += n;
    }
}
} // namespace nam
