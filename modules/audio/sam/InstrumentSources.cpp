#include "modules/audio/sam/InstrumentSources.h"

#include "framework/AudioFileReading.h"
#include "patch/PatchParser.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace instrument_sources_detail
{
std::int32_t ReadInt32 (const std::uint8_t* p) noexcept
{
    return (std::int32_t) ((std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16)
                           | ((std::uint32_t) p[3] << 24));
}

bool EndsWith (const std::string& text, const std::string& ending)
{
    return text.size() >= ending.size() && text.compare (text.size() - ending.size(), ending.size(), ending) == 0;
}
} // namespace instrument_sources_detail

namespace sam
{
bool ReadStringList (const PatchNode& node, const std::string& key, std::vector<std::string>& list)
{
    for (const auto& child : node.children)
    {
        if (child->name != key || child->ChildCount() != 1)
            continue;
        const PatchNode* array = child->Child (0);
        if (array->kind != 'a')
            return false;
        for (const auto& element : array->children)
            list.push_back (element->GetText (true));
        return true;
    }
    return false;
}

InstrumentSettings ReadInstrumentSettings (const PatchNode& node)
{
    namespace detail = instrument_sources_detail;
    InstrumentSettings settings;
    settings.name = node.GetText (true);
    for (const auto& layer : node.children)
    {
        if (layer->value != "Layer")
            continue;
        for (const auto& analyzer : layer->children)
        {
            if (analyzer->value != "Analyzer")
                continue;
            const std::string file = analyzer->GetString ("file", true);
            if (! file.empty())
                settings.sourceFile = file;
            std::string dir = analyzer->GetString ("dir", true);
            if (! dir.empty())
            {
                if (detail::EndsWith (dir, ".stereo") || detail::EndsWith (dir, ".wav"))
                {
                    const auto slash = dir.find_last_of ('/');
                    settings.sourceFile = slash == std::string::npos ? dir : dir.substr (slash + 1);
                    dir = slash == std::string::npos ? std::string() : dir.substr (0, slash);
                }
                settings.sourceFolder = dir;
            }
            if (analyzer->FindChild ("time") != nullptr)
                settings.startOffset = (std::int64_t) std::max (0, analyzer->GetIntOrDefault ("time", 0)) * 44100;
            const std::string plugin = analyzer->GetString ("plugin", true);
            if (! plugin.empty())
                settings.pluginName = plugin;
            ReadStringList (*analyzer, "notes", settings.notes);
        }
    }
    return settings;
}

bool ReadStereoBytes (const std::uint8_t* bytes, std::size_t size, float* samples, std::int64_t capacity,
                      std::int64_t& count, std::int64_t& header)
{
    namespace detail = instrument_sources_detail;
    if (bytes == nullptr || size < 12)
        return false;
    const std::int32_t stated = detail::ReadInt32 (bytes + 8);
    if (stated < 0)
        return false;
    std::int64_t word = 0;
    std::memcpy (&word, bytes, 8); // the system's platforms are little-endian
    header = word;
    const auto present = (std::int64_t) ((size - 12) / 4);
    count = std::min<std::int64_t> ({ (std::int64_t) stated, present, std::max<std::int64_t> (capacity, 0) });
    if (count > 0)
        std::memcpy (samples, bytes + 12, (std::size_t) count * 4);
    return true;
}

bool ReadAnalysisAudio (std::unique_ptr<juce::InputStream> stream, const juce::String& name, float* samples,
                        std::int64_t capacity, std::int64_t& count, double& sampleRate, std::int64_t& header,
                        std::string& error)
{
    error.clear();
    if (stream == nullptr)
        return false;
    const auto start = stream->getPosition();
    // Through the checked opener, WAV only: a header whose channels, chunks or length the file
    // cannot hold is refused before the framework's reader sizes anything by it. The opener gets
    // a view of the stream, so a stream that is no WAV file stays here for the ".stereo" reader.
    juce::AudioFormatManager wav;
    wav.registerFormat (new juce::WavAudioFormat(), true);
    auto opened = OpenAudioStream (wav, std::make_unique<juce::SubregionStream> (stream.get(), start, -1, false), name);
    if (! opened.error.empty())
    {
        error = opened.error;
        return false;
    }
    if (const auto& reader = opened.reader)
    {
        sampleRate = std::round (reader->sampleRate);
        count = std::min<std::int64_t> (reader->lengthInSamples, std::max<std::int64_t> (capacity, 0));
        if (count <= 0)
            return true;
        // Both channels of a stereo file go to the one buffer (the second stays); a mono file is
        // read as one channel, as a second destination would be cleared over the first.
        float* channels[2] = { samples, samples };
        const int destinations = reader->numChannels >= 2 ? 2 : 1;
        return reader->read (channels, destinations, 0,
                             (int) std::min<std::int64_t> (count, std::numeric_limits<int>::max()));
    }
    stream->setPosition (start);
    // Never more than the header and what the buffer can take, however long the file.
    juce::MemoryBlock bytes;
    const auto limit = 12 + 4 * std::max<std::int64_t> (capacity, 0);
    stream->readIntoMemoryBlock (bytes, (ssize_t) std::min<std::int64_t> (limit, std::numeric_limits<ssize_t>::max()));
    sampleRate = 44100.0;
    return ReadStereoBytes ((const std::uint8_t*) bytes.getData(), bytes.getSize(), samples, capacity, count, header);
}
} // namespace sam
