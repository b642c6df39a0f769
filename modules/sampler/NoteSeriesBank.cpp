/*
 * Turns a single file holding many notes into a sample group with one region per note. A FLAC
 * series is cut by arithmetic, each region being a stretch at a fixed distance from the last,
 * while an archive gives one region per entry with the key taken from its name. Both readers
 * append their group before they open anything, so a failed read still leaves a labelled, empty
 * group behind.
 */
#include "modules/sampler/NoteSeriesBank.h"

#include "framework/AudioFileReading.h"

#include "modules/sampler/SampleBankFiles.h"
#include "patch/FileTree.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <memory>

bool LayOutNoteSeries (int64_t length, float sampleRate, const juce::String& sample, SampleGroup& group)
{
    // The division drops any remainder, which the length test below catches. With these constants
    // 12706 segments are the most that fit.
    const int64_t segments = length / noteSeriesSegmentFrames;
    // Region offsets are 32-bit: a series whose last region would end beyond that is refused.
    const bool fits = (segments - 1) * noteSeriesSegmentFrames + noteSeriesRegionFrames
                      <= (int64_t) std::numeric_limits<int32_t>::max();
    if (length < noteSeriesSegmentFrames || length % noteSeriesSegmentFrames != 0 || ! fits)
        return false;

    // Reached only after all tests, so a refused length leaves the group as it was.
    group.regions.resize ((size_t) segments);
    for (int32_t i = 0; i < (int32_t) segments; ++i)
    {
        auto& region = group.regions[(size_t) i];
        region.sample = sample;
        region.pitch_keycenter = noteSeriesFirstKey + i;
        // Segment 2 is key 29, starts at frame 338006 and ends at 470306; the frames from there to
        // the next segment belong to no region.
        region.offset = noteSeriesSegmentFrames * i;
        region.end = region.offset + noteSeriesRegionFrames;
        region.sampleRate = sampleRate;
    }
    return true;
}

bool ReadFlacNoteSeries (const juce::File& path, std::vector<SampleGroup>& groups, std::vector<std::string>& errors,
                         juce::AudioFormatManager* formats)
{
    SampleGroup empty;
    empty.label = path.getFileNameWithoutExtension();
    groups.push_back (std::move (empty));
    const auto name = path.getFileName().toStdString();

    // A pipe or device would pass an "exists" test and block or never end: only regular files
    // are opened.
    // The header's length is checked against the file: a series cut short is damaged, not a
    // bank of silent notes.
    OpenedAudioFile opened;
    // Without a format manager opened stays empty, and the null reader below reports the file as
    // unreadable.
    if (formats != nullptr)
        opened = OpenAudioFile (*formats, path);
    if (! opened.error.empty())
    {
        errors.push_back (opened.error);
        return false;
    }
    const auto reader = std::move (opened.reader);
    if (reader == nullptr)
    {
        errors.push_back (name + " could not be read.");
        return false;
    }

    if (! LayOutNoteSeries (reader->lengthInSamples, (float) reader->sampleRate, path.getFullPathName(), groups.back()))
    {
        errors.push_back (name + " is invalid.");
        return false;
    }
    return true;
}

bool ReadSpectralArchiveBank (const juce::File& path, std::vector<SampleGroup>& groups)
{
    SampleGroup empty;
    empty.label = path.getFileNameWithoutExtension();
    groups.push_back (std::move (empty));

    if (! isRegularBankFile (path))
        return false;
    auto tree = openFileTree (path.getFullPathName().toStdString(), true, false);
    if (tree == nullptr)
        return false;

    std::vector<std::string> names;
    tree->List (names, false, {});
    auto& group = groups.back();
    const auto sample = path.getFullPathName();
    // An archive without entries gives an empty group and still counts as read.
    group.regions.resize (names.size());
    for (size_t i = 0; i < names.size(); ++i)
    {
        auto& region = group.regions[i];
        region.sample = sample;
        // The entry's name is the only source of the key: "60" becomes key 60.
        region.pitch_keycenter = readDecimalInt (names[i]);
        region.sampleRate = 44100.0f;
    }
    return true;
}
