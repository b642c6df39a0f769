#include "tools/harness/HarnessInput.h"

#include "framework/AudioFileReading.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace tonvexa::harness
{
std::string ReadHarnessInput (const juce::File& file, std::vector<std::vector<float>>& channels, double& rate)
{
    const auto path = file.getFullPathName().toStdString();
    juce::AudioFormatManager wav;
    wav.registerFormat (new juce::WavAudioFormat(), true);
    auto opened = OpenAudioStream (wav, file.createInputStream(), file.getFileName());
    if (! opened.error.empty())
        return opened.error;
    const auto reader = std::move (opened.reader);
    if (reader == nullptr)
        return "not a WAV file: " + path;

    // Each channel of the file feeds one input of the processor: a mono file its mono input,
    // a file of several channels (up to eight) its eight-channel input bus.
    const int fileChannels = (int) reader->numChannels;
    if (fileChannels < 1 || fileChannels > 8)
        return "the input file has " + std::to_string (fileChannels) + " channels (1..8 are fed)";
    const auto length = (int) std::min<juce::int64> (reader->lengthInSamples, std::numeric_limits<int>::max());
    std::vector<std::vector<float>> input ((size_t) fileChannels, std::vector<float> ((size_t) length));
    std::vector<float*> pointers;
    for (auto& channel : input)
        pointers.push_back (channel.data());
    if (length > 0 && ! reader->read (pointers.data(), fileChannels, 0, length))
        return "cannot read the input file: " + path;
    channels = std::move (input);
    rate = reader->sampleRate;
    return {};
}
} // namespace tonvexa::harness
