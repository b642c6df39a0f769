#pragma once

// The harness's input: a WAV file read whole, one list of samples per channel.

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace tonvexa::harness
{
// [any] Reads the WAV file `file` (1 to 8 channels) into `channels` and its rate into `rate`.
// The header's length is checked against the file first, so a file that holds less than it
// claims is refused ("File is damaged: <name>") before any buffer is sized. Empty on success,
// else the cause naming the file; `channels` and `rate` are then unchanged.
[[nodiscard]] std::string ReadHarnessInput (const juce::File& file, std::vector<std::vector<float>>& channels, double& rate);
} // namespace tonvexa::harness
