#pragma once

// Reads a neural amp model file: a JSON object in one of two forms, told apart by "version".
//
// The public model file (versions 0.5.0 to 0.7.x, written by the public neural amp trainer):
//
//   { "version": "0.5.4", "architecture": "WaveNet" | "LSTM" | "ConvNet" | "Linear",
//     "config": { ... }, "weights": [ ... ], "sample_rate": 48000,
//     "metadata": { "loudness": -18.0, "input_level_dbu": 12.0, "output_level_dbu": 12.0, ... } }
//
// Every architecture reads the flat weights in its own fixed order and must use exactly all of
// them. The README's "Neural amp models" section lists what is read; newer layer features that
// change the computation (grouped convs, FiLM, bottlenecks, a post-stack head, nested models)
// are refused by name rather than played wrongly.
//
// The program's own older forms (version 1), kept for its tests:
//
//   { "version": "1.0.0",
//     "architecture": "Linear" | "Dense",
//     "config": { "receptive_field": N, "hidden_size": H (Dense), "bias": true|false (Linear),
//                 "input_channels": 1, "output_channels": 1 },
//     "weights": [ ... ],
//     "sample_rate": 48000, "loudness": -18.0, "input_level": 12.0, "output_level": 12.0 }
//
// The last four keys are optional. In both forms every error is reported, never thrown: a file that is not
// JSON, a missing or mistyped key, a weight count that does not match the architecture, a
// non-finite number, sizes beyond the limits below, or more than one input or output channel.
//
// Threads: any thread but the audio and worker threads (it allocates). [loader]

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace nam
{
class DSP;

// A larger file is refused before it is read.
constexpr std::size_t kMaxModelFileBytes = 100u * 1000u * 1000u;
constexpr int kMaxReceptiveField = 32768;
// Sizes of the public architectures.
constexpr long long kMaxChannels = 256;
constexpr long long kMaxLayers = 64;        // layers of an array, LSTM layers, ConvNet blocks
constexpr long long kMaxLayerArrays = 8;
constexpr long long kMaxKernel = 32;
constexpr long long kMaxDilation = 65536;
constexpr long long kMaxWeights = 1 << 22;
// Values all of a model's convolutions keep: channels times (reach + the spare columns each
// conv's history holds at the usual block sizes).
constexpr long long kMaxHistoryValues = 1 << 24;
constexpr long long kHistorySpareColumns = 1024;
constexpr int kMaxHiddenSize = 1024;
constexpr long long kMaxDenseWeights = 1 << 22;
// A model's own rate must lie here when the file gives one above 0.
constexpr double kMinModelRate = 8000.0;
constexpr double kMaxModelRate = 384000.0;

// [loader] The model of the file's bytes into `model`; the error text, empty on success (the
// model is then set; it is left empty on failure).
[[nodiscard]] std::string ParseModel (const void* data, std::size_t size, std::unique_ptr<DSP>& model);

// [loader] ParseModel of the file's contents; "cannot read <path>" when it cannot be read.
[[nodiscard]] std::string ReadModelFile (const std::filesystem::path& path, std::unique_ptr<DSP>& model);
} // namespace nam
