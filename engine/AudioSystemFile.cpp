#include "engine/AudioSystemFile.h"

namespace audio_system_file_detail
{
// The leading decimal integer of a text (optional minus sign), 0 when there is none.
static int LeadingInteger (const juce::String& text)
{
    auto p = text.getCharPointer();
    bool negative = false;
    if (*p == '-')
    {
        negative = true;
        ++p;
    }
    long long value = 0;
    bool any = false;
    while (*p >= '0' && *p <= '9')
    {
        value = value * 10 + (int) (*p - '0');
        if (value > 0x7fffffff)
            value = 0x7fffffff;
        any = true;
        ++p;
    }
    if (! any)
        return 0;
    return (int) (negative ? -value : value);
}

// Splits at blanks, tabs and line ends, keeping text in double quotes together.
static juce::StringArray Tokenise (const juce::String& text)
{
    juce::StringArray tokens;
    juce::String current;
    bool quoted = false;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"')
        {
            quoted = ! quoted;
            current += c;
        }
        else if (! quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
        {
            if (current.isNotEmpty())
                tokens.add (current);
            current.clear();
        }
        else
        {
            current += c;
        }
    }
    if (current.isNotEmpty())
        tokens.add (current);
    return tokens;
}
} // namespace audio_system_file_detail

AudioSystemFile::AudioSystemFile (const juce::String& filePath, double sampleRate, juce::AudioFormatManager* formats)
    : path (filePath)
{
    const juce::File file (juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File());
    if (file.existsAsFile())
    {
        auto* reader = formats != nullptr ? formats->createReaderFor (file)
                                          : format.createReaderFor (file.createInputStream().release(), true);
        if (reader != nullptr)
        {
            source = std::make_unique<juce::AudioFormatReaderSource> (reader, true);
            source->setLooping (true);
            source->prepareToPlay (256, sampleRate);
        }
    }

    if (file != juce::File())
    {
        const auto regionFile = file.withFileExtension (".sfz");
        if (regionFile.existsAsFile())
            ParseRegions (regionFile.loadFileAsString(), regions, records);
    }
}

AudioSystemFile::~AudioSystemFile()
{
    if (source != nullptr)
        source->releaseResources();
}

void AudioSystemFile::ParseRegions (const juce::String& text, std::vector<Region>& table, std::vector<RegionRecord>& regionRecords)
{
    using namespace audio_system_file_detail;
    RegionRecord* current = nullptr;
    auto enter = [&] {
        if (current != nullptr)
            table.push_back ({ current->offset, current->end, current->pitchKeycenter });
    };

    for (const auto& token : Tokenise (text))
    {
        if (token == "<group>")
        {
            enter();
            regionRecords.clear();
            current = nullptr;
        }
        else if (token == "<region>")
        {
            enter();
            regionRecords.emplace_back();
            current = &regionRecords.back();
        }
        else if (current != nullptr && token.containsChar ('='))
        {
            const auto key = token.upToFirstOccurrenceOf ("=", false, false);
            const auto value = token.fromFirstOccurrenceOf ("=", false, false);
            if (key == "sample")
                current->sample = value;
            else if (key == "pitch_keycenter")
                current->pitchKeycenter = LeadingInteger (value);
            else if (key == "offset")
                current->offset = LeadingInteger (value);
            else if (key == "end")
                current->end = LeadingInteger (value);
            else if (key == "lokey")
                current->lokey = LeadingInteger (value);
            else if (key == "hikey")
                current->hikey = LeadingInteger (value);
            else if (key == "loop_start")
                current->loopStart = LeadingInteger (value);
            else if (key == "loop_end")
                current->loopEnd = LeadingInteger (value);
            // "default_path=" and unknown keys have no effect.
        }
    }
    enter();
}

void AudioSystemFile::Read (juce::AudioBuffer<float>& block, int numSamples) noexcept
{
    if (source == nullptr)
        return;
    source->getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, numSamples));
}

int64_t AudioSystemFile::GetTotalLength() const noexcept
{
    return source != nullptr ? source->getTotalLength() : 0;
}

int AudioSystemFile::FindRegionNote (int64_t samplePosition) const noexcept
{
    for (const auto& region : regions)
        if (region.start <= samplePosition && samplePosition < region.end)
            return region.note;
    return -1;
}
