#pragma once

// Reads a neural amp model file: a JSON object of the program's own format (documented in the
// README, "Neural amp model files"):
//
//   { "version": "1.0.0",
//     "architecture": "Linear" | "Dense",
//     "config": { "receptive_field": N, "hidden_size": H (Dense), "bias": true|false (Linear),
//                 "input_channels": 1, "output_channels": 1 },
//     "weights": [ ... ],
//     "sample_rate": 48000, "loudness": -18.0, "input_level": 12.0, "output_level": 12.0 }
//
// The last four keys are optional. Every error is reported, never thrown: a file that is not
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

constexpr int kMaxReceptiveField = 32768;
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
