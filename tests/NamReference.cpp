/*
 * Builds small neural amp models as ModelSpec values, writes them as JSON text and computes their
 * expected output sample by sample. Each model keeps its parameters in one flat float vector, and
 * the position of a number in it is its only label. The order in which the generators push
 * weights, the sizes in WeightCount and the order in which the reference functions read them
 * therefore form one contract, and a change to one needs the same change in the others. Reference,
 * FileText and WeightCount pick a branch by the architecture string, and a name that matches none
 * of the first three is handled as Linear.
 */
#include "tests/NamReference.h"

#include <cmath>
#include <cstdio>
#include <random>

namespace tonvexa::test::nam_reference
{
namespace
{
using Signal = std::vector<std::vector<double>>; // [channel][time]

// A cursor over the flat weights, passed by reference so that consecutive Conv calls continue
// where the last one stopped. It refers to the spec's vector, which must outlive it.
struct Reader
{
    const std::vector<float>& w;
    std::size_t at = 0;
    // Past the end this yields 0.0 and leaves the cursor still, so a short weight vector gives
    // zero weights instead of an out-of-range read.
    double Next() { return at < w.size() ? (double) w[at++] : 0.0; }
};

// A name that matches none of the tests, "Tanh" included, falls through to tanh.
double Activate (const std::string& name, double x)
{
    if (name == "ReLU")
        return x > 0.0 ? x : 0.0;
    if (name == "Sigmoid")
        return 1.0 / (1.0 + std::exp (-x));
    if (name == "Hardtanh")
        return x < -1.0 ? -1.0 : (x > 1.0 ? 1.0 : x);
    return std::tanh (x);
}

double Sigmoid (double x) { return 1.0 / (1.0 + std::exp (-x)); }

// y[o][t] = b[o] + sum over i, k of W[o][i][k] x[i][t - d (K - 1 - k)], zero before t = 0;
// the weight read [o][i][k], then the bias when `withBias`.
Signal Conv (Reader& r, const Signal& x, int out, int kernel, int dilation, bool withBias)
{
    const int in = (int) x.size();
    const std::size_t length = x[0].size();
    // Output varies slowest and kernel position fastest: with in = 2 and kernel = 3, the weight
    // for o = 1, i = 0, k = 1 is at (1 * 2 + 0) * 3 + 1 = 7.
    std::vector<double> w ((std::size_t) (out * in * kernel));
    for (auto& v : w)
        v = r.Next();
    std::vector<double> b ((std::size_t) out, 0.0);
    if (withBias)
        for (auto& v : b)
            v = r.Next();
    Signal y ((std::size_t) out, std::vector<double> (length, 0.0));
    for (int o = 0; o < out; ++o)
        for (std::size_t t = 0; t < length; ++t)
        {
            double sum = b[(std::size_t) o];
            for (int i = 0; i < in; ++i)
                for (int k = 0; k < kernel; ++k)
                {
                    // The last kernel weight meets the current sample and earlier ones reach back
                    // in time. With kernel 3 and dilation 2 at t = 3, k = 2, 1, 0 give 3, 1 and
                    // -1, and the -1 is skipped as silence. The arithmetic is signed because an
                    // unsigned index would wrap to a huge value and pass the test below.
                    const long at = (long) t - (long) dilation * (kernel - 1 - k);
                    if (at >= 0)
                        sum += w[(std::size_t) ((o * in + i) * kernel + k)] * x[(std::size_t) i][(std::size_t) at];
                }
            y[(std::size_t) o][t] = sum;
        }
    return y;
}

// The sizes come from `into`, so `x` must have at least as many channels and samples.
void Add (Signal& into, const Signal& x)
{
    for (std::size_t c = 0; c < into.size(); ++c)
        for (std::size_t t = 0; t < into[c].size(); ++t)
            into[c][t] += x[c][t];
}

// The arrays run in sequence with two signals passed between them: the layer output h and the head
// sum. At least one array is needed, because the result is channel 0 of the last head sum.
std::vector<double> WaveNetReference (const ModelSpec& spec, const Signal& x)
{
    Reader r { spec.weights };
    Signal in = x, headSum;
    for (std::size_t j = 0; j < spec.arrays.size(); ++j)
    {
        const auto& a = spec.arrays[j];
        // Conv takes its input width from the signal, not from inputSize. The two must agree (the
        // first array's 16 channels feed inputSize 16 in the standard model), or the reads drift
        // from the layout that WeightCount describes.
        Signal h = Conv (r, in, a.channels, 1, 1, false);
        // Later arrays add onto the head output of the array before, so its headSize must equal
        // this array's channels, as 8 and 8 do in the standard model.
        Signal accumulator = j == 0 ? Signal ((std::size_t) a.channels, std::vector<double> (x[0].size(), 0.0)) : headSum;
        // A gated layer computes twice the channels: the first half goes through the activation,
        // the second half through the sigmoid that scales it.
        const int g = a.gated ? 2 * a.channels : a.channels;
        for (int d : a.dilations)
        {
            // The three Conv calls of a layer consume weights in file order: dilated kernel with
            // bias, mixin without bias, then the 1x1 with bias. Swapping them would give each one
            // the others' numbers.
            Signal z = Conv (r, h, g, a.kernelSize, d, true);
            Add (z, Conv (r, x, g, 1, 1, false)); // the input mixin of the condition
            Signal act ((std::size_t) a.channels, std::vector<double> (x[0].size()));
            for (int c = 0; c < a.channels; ++c)
                for (std::size_t t = 0; t < x[0].size(); ++t)
                {
                    const double top = Activate (a.activation, z[(std::size_t) c][t]);
                    act[(std::size_t) c][t] = a.gated ? top * Sigmoid (z[(std::size_t) (a.channels + c)][t]) : top;
                }
            Add (accumulator, act);
            // The residual is added to h only after z was computed from the old h; the head sum
            // above takes the activation before this 1x1.
            Add (h, Conv (r, act, a.channels, 1, 1, true));
        }
        headSum = Conv (r, accumulator, a.headSize, 1, 1, a.headBias);
        in = h;
    }
    // The head scale is the last weight of the file, so this read comes after all arrays are done.
    const double scale = r.Next();
    std::vector<double> y (x[0].size());
    for (std::size_t t = 0; t < y.size(); ++t)
        y[t] = scale * headSum[0][t];
    return y;
}

// Runs one sample at a time through all layers, since each step needs the hidden and cell values
// left by the step before.
std::vector<double> LstmReference (const ModelSpec& spec, const std::vector<float>& input)
{
    Reader r { spec.weights };
    const int h = spec.hidden;
    struct Layer
    {
        int in;
        std::vector<double> w, b, hidden, cell;
    };
    std::vector<Layer> layers;
    for (int l = 0; l < spec.layers; ++l)
    {
        Layer layer;
        layer.in = l == 0 ? 1 : h;
        // A matrix of 4h rows by (in + h) columns, row by row: for h = 16 and one input that is 64
        // * 17 = 1088 weights.
        for (int i = 0; i < 4 * h * (layer.in + h); ++i)
            layer.w.push_back (r.Next());
        for (int i = 0; i < 4 * h; ++i)
            layer.b.push_back (r.Next());
        // The starting hidden and cell values are stored in the weights too, so the first sample
        // need not start from a zero state.
        for (int i = 0; i < h; ++i)
            layer.hidden.push_back (r.Next());
        for (int i = 0; i < h; ++i)
            layer.cell.push_back (r.Next());
        layers.push_back (layer);
    }
    std::vector<double> head;
    for (int i = 0; i < h; ++i)
        head.push_back (r.Next());
    const double headBias = r.Next();
    std::vector<double> y;
    for (float sample : input)
    {
        std::vector<double> u { (double) sample };
        // Taken by reference, because the updated state has to survive until the next sample.
        for (auto& layer : layers)
        {
            // The columns are the layer's input first, then its previous hidden values; the weight
            // matrix relies on this order.
            std::vector<double> xh = u;
            xh.insert (xh.end(), layer.hidden.begin(), layer.hidden.end());
            std::vector<double> g ((std::size_t) (4 * h));
            for (int row = 0; row < 4 * h; ++row)
            {
                double sum = layer.b[(std::size_t) row];
                for (std::size_t col = 0; col < xh.size(); ++col)
                    sum += layer.w[(std::size_t) row * xh.size() + col] * xh[col];
                g[(std::size_t) row] = sum;
            }
            for (int j = 0; j < h; ++j)
            {
                const auto J = (std::size_t) j, H = (std::size_t) h;
                // The 4h rows are four blocks of h: input gate, forget gate, candidate, output
                // gate. The old cell is read on the right before it is overwritten, and the hidden
                // value below uses the new one.
                layer.cell[J] = Sigmoid (g[H + J]) * layer.cell[J] + Sigmoid (g[J]) * std::tanh (g[2 * H + J]);
                layer.hidden[J] = Sigmoid (g[3 * H + J]) * std::tanh (layer.cell[J]);
            }
            // The next layer receives this layer's new hidden values, which is why layers after
            // the first have an input width of h.
            u = layer.hidden;
        }
        double out = headBias;
        for (int j = 0; j < h; ++j)
            out += head[(std::size_t) j] * u[(std::size_t) j];
        y.push_back (out);
    }
    return y;
}

std::vector<double> ConvNetReference (const ModelSpec& spec, const Signal& x)
{
    Reader r { spec.weights };
    Signal signal = x;
    for (int d : spec.dilations)
    {
        // The kernel is fixed at 2, so each output uses samples t and t - d. With batch norm on,
        // the convolution has no bias of its own, as the normalization supplies one.
        Signal y = Conv (r, signal, spec.channels, 2, d, ! spec.batchNorm);
        if (spec.batchNorm)
        {
            std::vector<double> mean, var, weight, bias;
            // Four whole runs of channel values follow one another, not four values per channel,
            // and a single epsilon closes the block.
            for (auto* v : { &mean, &var, &weight, &bias })
                for (int c = 0; c < spec.channels; ++c)
                    v->push_back (r.Next());
            const double eps = r.Next();
            for (int c = 0; c < spec.channels; ++c)
                for (auto& v : y[(std::size_t) c])
                {
                    const auto C = (std::size_t) c;
                    // Uses the stored mean and variance, not statistics of this signal, so the
                    // result for a sample does not depend on the samples after it.
                    v = (v - mean[C]) / std::sqrt (var[C] + eps) * weight[C] + bias[C];
                }
        }
        for (auto& row : y)
            for (auto& v : row)
                v = Activate (spec.activation, v);
        signal = y;
    }
    return Conv (r, signal, 1, 1, 1, true)[0];
}

std::vector<double> LinearReference (const ModelSpec& spec, const std::vector<float>& input)
{
    std::vector<double> y;
    // Indexes the weights directly instead of using Reader, so the vector must really hold
    // receptiveField values, plus one when there is a bias.
    const double bias = spec.bias ? spec.weights[(std::size_t) spec.receptiveField] : 0.0;
    for (std::size_t t = 0; t < input.size(); ++t)
    {
        double sum = bias;
        // Weight 0 meets the newest sample. The second condition stops at the start of the input:
        // at t = 2 only j = 0, 1 and 2 contribute.
        for (int j = 0; j < spec.receptiveField && (std::size_t) j <= t; ++j)
            sum += spec.weights[(std::size_t) j] * input[t - (std::size_t) j];
        y.push_back (sum);
    }
    return y;
}

// Uniform weights in +-scale for `count` more weights.
void Fill (std::vector<float>& w, std::mt19937& random, long long count, double scale)
{
    // The generator is shared by reference, so each call continues one random sequence, and adding
    // or reordering calls changes the weights that follow for the same seed.
    std::uniform_real_distribution<double> value (-scale, scale);
    for (long long i = 0; i < count; ++i)
        w.push_back ((float) value (random));
}

// Pushes weights in exactly the order WaveNetReference reads them. The ranges shrink with the
// number of inputs summed, which keeps signal levels moderate through many layers.
std::vector<float> RandomWaveNetWeights (const ModelSpec& spec, unsigned seed, float headScale)
{
    std::mt19937 random (seed);
    std::vector<float> w;
    for (const auto& a : spec.arrays)
    {
        const long long c = a.channels, g = a.gated ? 2 * c : c;
        Fill (w, random, c * a.inputSize, 1.0 / std::sqrt ((double) a.inputSize));
        for (std::size_t l = 0; l < a.dilations.size(); ++l)
        {
            // Every output sums c * kernelSize products, so 16 channels and kernel 3 give a range
            // of 1 / sqrt(48), about 0.144.
            Fill (w, random, g * c * a.kernelSize, 1.0 / std::sqrt ((double) (c * a.kernelSize)));
            Fill (w, random, g, 0.1);
            Fill (w, random, g * a.conditionSize, 0.5);
            Fill (w, random, c * c, 0.5 / std::sqrt ((double) c));
            Fill (w, random, c, 0.1);
        }
        Fill (w, random, a.headSize * c + (a.headBias ? a.headSize : 0), 1.0 / std::sqrt ((double) c));
    }
    w.push_back (headScale);
    return w;
}

std::string Join (const std::vector<float>& values)
{
    std::string text;
    char number[32];
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        // Nine significant digits are enough for a float to survive the trip through decimal text
        // unchanged.
        std::snprintf (number, sizeof number, "%s%.9g", i == 0 ? "" : ",", (double) values[i]);
        text += number;
    }
    return text;
}

std::string JoinInts (const std::vector<int>& values)
{
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i == 0 ? "" : ",") + std::to_string (values[i]);
    return text;
}
} // namespace

long long WeightCount (const ModelSpec& spec)
{
    if (spec.architecture == "WaveNet")
    {
        // Starts at 1 for the head scale that ends the weights.
        long long count = 1;
        for (const auto& a : spec.arrays)
        {
            // The widths are long long so that the products below are computed in 64 bits.
            const long long c = a.channels, g = a.gated ? 2 * c : c;
            count += c * a.inputSize + (long long) a.dilations.size() * (g * c * a.kernelSize + g + g * a.conditionSize + c * c + c)
                     + a.headSize * c + (a.headBias ? a.headSize : 0);
        }
        return count;
    }
    if (spec.architecture == "LSTM")
    {
        const long long h = spec.hidden;
        // The output head: h weights and one bias. Each layer adds its matrix, 4h biases and 2h
        // starting state values, so h = 16 with one layer gives 17 + 1088 + 64 + 32 = 1201.
        long long count = h + 1;
        for (int l = 0; l < spec.layers; ++l)
            count += 4 * h * ((l == 0 ? 1 : h) + h) + 4 * h + 2 * h;
        return count;
    }
    if (spec.architecture == "ConvNet")
    {
        const long long c = spec.channels;
        // The closing 1x1 convolution has c weights and a bias. With batch norm a block adds 4c +
        // 1 values after its kernel, otherwise c biases.
        long long count = c + 1;
        for (std::size_t b = 0; b < spec.dilations.size(); ++b)
            count += c * (b == 0 ? 1 : c) * 2 + (spec.batchNorm ? 4 * c + 1 : c);
        return count;
    }
    return spec.receptiveField + (spec.bias ? 1 : 0);
}

ModelSpec StandardWaveNet (unsigned seed)
{
    ModelSpec spec;
    spec.name = "standard WaveNet";
    spec.architecture = "WaveNet";
    std::vector<int> dilations;
    for (int d = 1; d <= 512; d *= 2)
        dilations.push_back (d);
    // The fields are given by position in ArraySpec order. Ten dilations from 1 to 512 with kernel
    // 3 look back 2 * 1023 = 2046 samples per array, so an output depends on 4093 input samples.
    spec.arrays = { { 1, 1, 16, 3, dilations, "Tanh", false, 8, false }, { 16, 1, 8, 3, dilations, "Tanh", false, 1, true } };
    spec.weights = RandomWaveNetWeights (spec, seed, 0.02f);
    return spec;
}

ModelSpec TwoArrayWaveNet (unsigned seed)
{
    ModelSpec spec;
    spec.name = "two-array gated WaveNet";
    spec.architecture = "WaveNet";
    // Mixes what the standard model keeps uniform: gating in one array only, different kernel
    // sizes and activations, and dilations that do not increase.
    spec.arrays = { { 1, 1, 4, 3, { 1, 2, 4 }, "Tanh", true, 3, false }, { 4, 1, 3, 2, { 8, 1 }, "ReLU", false, 1, true } };
    spec.weights = RandomWaveNetWeights (spec, seed, 0.5f);
    return spec;
}

ModelSpec SmallLstm (unsigned seed)
{
    ModelSpec spec;
    spec.name = "LSTM 1x16";
    spec.architecture = "LSTM";
    spec.hidden = 16;
    spec.layers = 1;
    std::mt19937 random (seed);
    // WeightCount reads architecture, hidden and layers, so they must be set before this call. The
    // starting state is drawn from the same range and is therefore not zero.
    Fill (spec.weights, random, WeightCount (spec), 0.4);
    return spec;
}

ModelSpec SmallConvNet (unsigned seed)
{
    ModelSpec spec;
    spec.name = "ConvNet 6 channels";
    spec.architecture = "ConvNet";
    spec.channels = 6;
    spec.dilations = { 1, 2, 4, 8, 16 };
    spec.batchNorm = true;
    std::mt19937 random (seed);
    // Kept well above zero because ConvNetReference divides by the square root of the variance
    // plus epsilon.
    std::uniform_real_distribution<double> variance (0.5, 1.5);
    for (std::size_t b = 0; b < spec.dilations.size(); ++b)
    {
        const int in = b == 0 ? 1 : spec.channels;
        Fill (spec.weights, random, spec.channels * in * 2, 1.0 / std::sqrt (2.0 * in));
        Fill (spec.weights, random, spec.channels, 0.1);  // running mean
        for (int c = 0; c < spec.channels; ++c)
            spec.weights.push_back ((float) variance (random));
        Fill (spec.weights, random, 2 * spec.channels, 1.0); // weight, bias
        spec.weights.push_back (1e-5f);
    }
    Fill (spec.weights, random, spec.channels + 1, 0.5);
    return spec;
}

ModelSpec SmallLinear (unsigned seed)
{
    ModelSpec spec;
    spec.name = "Linear 32";
    spec.architecture = "Linear";
    spec.receptiveField = 32;
    spec.bias = true;
    std::mt19937 random (seed);
    Fill (spec.weights, random, 33, 0.3);
    return spec;
}

std::vector<ModelSpec> GeneratedModels (unsigned seed)
{
    // Each model gets its own seed, so changing how one draws its weights leaves the others as
    // they were.
    return { StandardWaveNet (seed), TwoArrayWaveNet (seed + 1), SmallLstm (seed + 2), SmallConvNet (seed + 3), SmallLinear (seed + 4) };
}

ModelSpec WorkedExample()
{
    ModelSpec spec;
    spec.name = "worked example";
    spec.architecture = "WaveNet";
    spec.arrays = { { 1, 1, 2, 2, { 1, 2 }, "Tanh", false, 1, true } };
    // The values cycle through -0.3 to 0.3 in steps of 0.1: n = 0 gives -0.3, n = 3 gives 0 and n
    // = 7 gives -0.3 again. These 41 plus the head scale make the 42 that WeightCount yields.
    for (int n = 0; n <= 40; ++n)
        spec.weights.push_back ((float) ((n % 7) - 3) / 10.0f);
    spec.weights.push_back (0.5f);
    return spec;
}

std::string FileText (const ModelSpec& spec, const std::string& tail)
{
    std::string config;
    if (spec.architecture == "WaveNet")
    {
        config = "{\"layers\": [";
        for (std::size_t j = 0; j < spec.arrays.size(); ++j)
        {
            const auto& a = spec.arrays[j];
            config += std::string (j == 0 ? "" : ", ") + "{\"input_size\": " + std::to_string (a.inputSize)
                      + ", \"condition_size\": " + std::to_string (a.conditionSize) + ", \"head_size\": " + std::to_string (a.headSize)
                      + ", \"channels\": " + std::to_string (a.channels) + ", \"kernel_size\": " + std::to_string (a.kernelSize)
                      + ", \"dilations\": [" + JoinInts (a.dilations) + "], \"activation\": \"" + a.activation
                      + "\", \"gated\": " + (a.gated ? "true" : "false") + ", \"head_bias\": " + (a.headBias ? "true" : "false") + "}";
        }
        char scale[32];
        // The config repeats the last weight as head_scale, printed with the same digits as in the
        // weight list so that the two agree.
        std::snprintf (scale, sizeof scale, "%.9g", spec.weights.empty() ? 1.0 : (double) spec.weights.back());
        config += std::string ("], \"head\": null, \"head_scale\": ") + scale + "}";
    }
    else if (spec.architecture == "LSTM")
    {
        config = "{\"input_size\": 1, \"hidden_size\": " + std::to_string (spec.hidden) + ", \"num_layers\": " + std::to_string (spec.layers) + "}";
    }
    else if (spec.architecture == "ConvNet")
    {
        config = "{\"channels\": " + std::to_string (spec.channels) + ", \"dilations\": [" + JoinInts (spec.dilations)
                 + "], \"batchnorm\": " + (spec.batchNorm ? "true" : "false") + ", \"activation\": \"" + spec.activation + "\"}";
    }
    else
    {
        config = "{\"receptive_field\": " + std::to_string (spec.receptiveField) + ", \"bias\": " + (spec.bias ? "true" : "false") + "}";
    }
    // The tail goes just before the closing brace, which is why it has to bring its own leading
    // comma.
    return "{\"version\": \"0.5.4\", \"architecture\": \"" + spec.architecture + "\", \"config\": " + config + ", \"weights\": ["
           + Join (spec.weights) + "]" + tail + "}";
}

std::vector<double> Reference (const ModelSpec& spec, const std::vector<float>& input)
{
    // One channel holding the whole input. With empty input the channel still exists with length
    // 0, so x[0] stays valid and the output is empty.
    const Signal x { std::vector<double> (input.begin(), input.end()) };
    if (spec.architecture == "WaveNet")
        return WaveNetReference (spec, x);
    if (spec.architecture == "LSTM")
        return LstmReference (spec, input);
    if (spec.architecture == "ConvNet")
        return ConvNetReference (spec, x);
    return LinearReference (spec, input);
}
} // namespace tonvexa::test::nam_reference
