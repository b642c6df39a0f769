#pragma once

#include "modules/sampler/SampleBank.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace juce
{
class AudioFormatManager;
}

// Banks that carry every note of an instrument in one file. Both readers append exactly one
// group named after the file (without extension) and point every region at the bank file.

// A ".flac" note series: segments of noteSeriesSegmentFrames frames, segment i the note 27 + i,
// of which the first noteSeriesRegionFrames frames are the region. Appends the group first;
// then "<file name> could not be read." (no reader, or not a regular file) or "<file name> is
// invalid." (length 0, not a whole number of segments, or so long that its offsets do not fit
// 32 bits) with false, the group left empty. [any] Not the audio thread.
bool ReadFlacNoteSeries (const juce::File& path, std::vector<SampleGroup>& groups, std::vector<std::string>& errors,
                         juce::AudioFormatManager* formats);

// Lays out the regions of a note series of `length` frames into `group`: one region per whole
// segment, all pointing at `sample`. False, the group untouched, when the length is not a
// positive whole number of segments or the last region would end beyond a 32-bit offset.
// [any]
bool LayOutNoteSeries (int64_t length, float sampleRate, const juce::String& sample, SampleGroup& group);

// A ".specarchive": one region per top-level archive entry, in name order, key centre = the
// entry name read as a decimal number, rate 44100 Hz. False, the group left empty, when the
// file is not a regular file that reads as an archive. [any] Not the audio thread.
bool ReadSpectralArchiveBank (const juce::File& path, std::vector<SampleGroup>& groups);

constexpr int32_t noteSeriesSegmentFrames = 169003;
constexpr int32_t noteSeriesRegionFrames = 132300;
constexpr int32_t noteSeriesFirstKey = 27;
