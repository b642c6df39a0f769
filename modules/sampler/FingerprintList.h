#pragma once

// Fingerprint lists: where each note of a consolidated recording (one audio file holding all
// notes of an instrument) begins, found again by its fingerprint, and the nearest region to a
// sound.
//
// A list file (text, CR LF line ends) holds one block per group: the label (ASCII letters and
// digits only) and " :", "[", one line of three blanks and a fingerprint text per region (each
// but the last followed by ","), "]" and an empty line.
//
// Threads: everything runs on the caller's thread, never the audio thread; the scan's
// progress cell may be read by other threads meanwhile.

#include "modules/sampler/SFZSamplerModule.h"
#include "modules/sampler/SpectralFingerprint.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace juce
{
class AudioFormatManager;
class File;
class String;
}

// Matches of a scan: frame position in the audio file -> the list entry's note and weight with
// the bands computed there.
using FingerprintMatches = std::map<int64_t, SpectralFingerprint>;

// Writes the list of `groups` into `folder` as "<audio file name>.txt", where the audio file
// is the sample of a group's last region (a group without regions keeps the previous one's).
// Each region with key 99 or less is fingerprinted from a copy whose offset is moved to the
// multiple of 256 at or below it, plus 256; fingerprints go to `fingerprints` in ascending
// order of those offsets (one per offset, the first). The list replaces an old one only once
// it is written whole. Answers the audio file's path (empty without one: nothing is written).
juce::String WriteFingerprintList (const std::vector<SampleGroup>& groups, const juce::File& folder,
                                   juce::AudioFormatManager& formats, std::vector<SpectralFingerprint>& fingerprints);

// Scans the audio file every 256 frames for 2048-frame stretches whose bands equal a list
// entry's exactly (the nearest entry, the first of equals), storing each under its position
// and writing the position's percentage of the file into `progress`. A file without a reader
// gives no matches.
void MatchFingerprintsInAudio (const juce::String& path, juce::AudioFormatManager& formats,
                               const std::vector<SpectralFingerprint>& list, FingerprintMatches& matches,
                               std::atomic<float>& progress);

// The fingerprint lines of a list text (trimmed lines that are not empty, hold no ":", are
// not "[" or "]", and hold a "," or are 70 characters long), read in order.
std::vector<SpectralFingerprint> ReadFingerprintLines (const juce::String& text);

// The importer's second pass: a line with ":" starts a group labelled with the text before
// it; a fingerprint line appends a blank region to the last group (none yet: the line is
// skipped) which, when a match has the line's note and bands, plays 132300 frames of `path`
// from the last such match's position.
void BuildFingerprintGroups (const juce::String& text, const juce::String& path, const FingerprintMatches& matches,
                             std::vector<SampleGroup>& groups);

// The list names the importer knows; each list is the file's name with ".txt" in the data
// folder's kFingerprintListFolder.
inline constexpr const char* kConsolidatedNames[] = { "Piano_consolidated.caf", "Electric Guitar_consolidated.caf",
                                                      "Keys_consolidated.caf", "Bass_consolidated.caf", "Violas.caf" };
inline constexpr const char* kFingerprintListFolder = "Instruments/Fingerprints";

// Builds groups for a consolidated recording from its list (see above): the list's
// fingerprints are matched in the file, then the groups are built. Appends to `groups`; true
// when `groups` is not empty afterwards. A file of another name has no list.
bool ImportConsolidatedCaf (const juce::String& path, std::vector<SampleGroup>& groups,
                            juce::AudioFormatManager& formats, std::atomic<float>& progress);

// The group slot (0 .. 2) holding the region nearest to `fingerprint` among those within one
// semitone of `note` (distance below 1000; a later region must be strictly nearer); the region
// is copied to `out`. -1 when there is none.
int FindNearestRegion (const std::array<std::shared_ptr<SFZSamplerModule::Group>, 3>& groupSlots, int note,
                       const SpectralFingerprint& fingerprint, SampleRegion& out);
