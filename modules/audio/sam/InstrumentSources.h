#pragma once

// What an "Instrument" resource says about where a Small Audio Model's audio comes from, and
// the readers of that audio: WAV files through the framework and ".stereo" files (8 header
// bytes whose first little-endian int32 is a MIDI note, an int32 sample count, float32
// samples). All of it is outside input: every reader clamps to what is present and to the
// caller's capacity, and refuses what it cannot take without touching the buffer past it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class PatchNode;

namespace juce
{
class InputStream;
class String;
}

namespace sam
{
struct InstrumentSettings
{
    std::string name;                       // the node's own name: the model's name
    std::string sourceFolder;               // "dir"
    std::string sourceFile;                 // "file", or the file "dir" names
    std::string pluginName;                 // "plugin"
    std::int64_t startOffset = 0;           // "time" x 44100 samples
    std::vector<std::string> notes;         // "notes", read and kept, not used
};

// Appends the texts of the elements of the first child named `key` whose only child is a list;
// false, list unchanged, when there is none. [any]
bool ReadStringList (const PatchNode& node, const std::string& key, std::vector<std::string>& list);

// Reads every "Analyzer" child of every "Layer" child of an "Instrument" node, later ones
// overwriting earlier values. A "dir" ending in ".wav" or ".stereo" names one file: the folder
// becomes that file's folder. A negative "time" counts as 0. [any]
InstrumentSettings ReadInstrumentSettings (const PatchNode& node);

// A ".stereo" file's bytes: header (first 8 bytes, as a little-endian 64-bit word) and up to
// min(samples present, capacity) samples into `samples`. False for fewer than 12 bytes or a
// negative count. [any]
bool ReadStereoBytes (const std::uint8_t* bytes, std::size_t size, float* samples, std::int64_t capacity,
                      std::int64_t& count, std::int64_t& header);

// A WAV stream (both channels read into the same buffer, so a stereo file leaves its second
// channel there; the header is left as it was), else a ".stereo" stream (rate 44100). At most
// `capacity` samples are taken. The WAV file is opened through the checked opener
// (OpenAudioStream): a header that claims more channels, chunks or samples than the stream
// holds is refused, with "File is damaged: <name>" in `error` (empty otherwise), the buffer
// untouched. False without a stream, for a refused file, or when neither reads. [builder]
bool ReadAnalysisAudio (std::unique_ptr<juce::InputStream> stream, const juce::String& name, float* samples,
                        std::int64_t capacity, std::int64_t& count, double& sampleRate, std::int64_t& header,
                        std::string& error);
} // namespace sam
