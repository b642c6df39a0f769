/*
 * Turns sample groups into a text list of fingerprints and, in the other direction, rebuilds
 * groups from such a list and a recording. An import first parses the text into a flat list, then
 * scans the audio for those fingerprints, and finally walks the text again to attach the found
 * positions to regions. The matches map, keyed by frame position, is what carries the scan's
 * result into that second walk. Finding the region nearest to a sound is a separate lookup over
 * groups that already hold fingerprints.
 */
#include "modules/sampler/FingerprintList.h"

#include "modules/sampler/MediaModule.h"
#include "modules/sampler/SampleBankFiles.h"
#include "modules/sampler/SampleGroupLoader.h"
#include "patch/AppDataFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>

namespace fingerprint_list_detail
{
// Written offsets and scan positions are both multiples of this. The scan accepts exact matches
// only, so the two must share one grid.
constexpr int kStride = 256;
constexpr int32_t kImportedRegionFrames = 132300;

// "Grand Piano 2" becomes "GrandPiano2 :". A colon inside the label is dropped too, so the line
// holds just the one that ends the label; an empty label gives " :", which still starts a group
// when read back.
std::string LabelLine (const juce::String& label)
{
    std::string kept;
    for (const char c : label.toStdString())
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            kept += c;
    return kept + " :";
}

// Expects a trimmed line. The last fingerprint of a block has no comma after it, so only its
// length identifies it.
bool IsFingerprintLine (const juce::String& line)
{
    return line.isNotEmpty() && ! line.containsChar (':') && line != "[" && line != "]"
           && (line.containsChar (',') || line.length() == (int) SpectralFingerprint::kTextLength);
}

// Trimming removes the writer's three leading blanks, which would otherwise spoil the length test
// in IsFingerprintLine.
juce::StringArray TrimmedLines (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    for (auto& line : lines)
        line = line.trim();
    return lines;
}

SpectralFingerprint FingerprintOfLine (const juce::String& line)
{
    return SpectralFingerprint::FromText (line.toStdString());
}
} // namespace fingerprint_list_detail

juce::String WriteFingerprintList (const std::vector<SampleGroup>& groups, const juce::File& folder,
                                   juce::AudioFormatManager& formats, std::vector<SpectralFingerprint>& fingerprints)
{
    using namespace fingerprint_list_detail;
    std::string text;
    juce::String audioPath;
    std::map<int64_t, SpectralFingerprint> remembered;
    for (const auto& group : groups)
    {
        text += LabelLine (group.label) + "\n[\n";
        if (! group.regions.empty())
            audioPath = group.regions.back().sample;
        // One reader serves the whole group, whatever sample its other regions name. Without a
        // reader the group still gets its label and an empty pair of brackets.
        auto reader = MediaModule::Player::ReadAudio (formats, audioPath, kMaxSampleFileBytes);
        std::vector<std::string> lines;
        for (const auto& region : group.regions)
        {
            if (region.pitch_keycenter > 99)
                continue;
            // Rounded towards zero to the scan's stride, one stride on.
            const int64_t movedOffset = (int64_t) region.offset / kStride * kStride + kStride;
            // An offset of 1000 moves to 768 + 256 = 1024. The sum is 64-bit because an offset of
            // 2147483647 moves to 2147483648, which no longer fits the region's field.
            if (reader == nullptr || movedOffset > INT32_MAX)
                continue;
            SampleRegion copy = region;
            copy.offset = (int32_t) movedOffset;
            if (! copy.LoadAudio (*reader))
                continue;
            const auto fingerprint = ComputeRegionFingerprint (copy);
            // A second region at the same moved offset leaves the map as it is, but its line is
            // still written to the text.
            remembered.emplace (movedOffset, fingerprint);
            lines.push_back ("   " + fingerprint.ToText());
        }
        // The commas can be placed only now, when the regions that could not be read have dropped
        // out.
        for (size_t i = 0; i < lines.size(); ++i)
            text += lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
        text += "]\n\n";
    }
    for (const auto& [offset, fingerprint] : remembered)
        fingerprints.push_back (fingerprint);
    if (audioPath.isEmpty())
        return {};
    folder.createDirectory();
    const auto listFile = folder.getChildFile (juce::File (audioPath).getFileNameWithoutExtension() + ".txt");
    (void) replaceFileWithCrLfText (listFile, text);
    return audioPath;
}

void MatchFingerprintsInAudio (const juce::String& path, juce::AudioFormatManager& formats,
                               const std::vector<SpectralFingerprint>& list, FingerprintMatches& matches,
                               std::atomic<float>& progress)
{
    using namespace fingerprint_list_detail;
    auto reader = MediaModule::Player::ReadAudio (formats, path, kMaxSampleFileBytes);
    if (reader == nullptr)
        return;
    const juce::int64 length = reader->lengthInSamples;
    std::vector<float> left (SpectralFingerprint::kFrames), right (SpectralFingerprint::kFrames);
    float* channels[2] = { left.data(), right.data() };
    const int channelCount = (int) std::min<unsigned int> (reader->numChannels, 2u);
    for (juce::int64 p = 0; p < length; p += kStride)
    {
        // Near the end of the file the stretch runs past the last frame; JUCE fills the missing
        // part with silence.
        if (! reader->read (channels, channelCount, p, SpectralFingerprint::kFrames))
            continue;
        // Only the first channel is fingerprinted.
        const auto computed = ComputeBufferFingerprint (left.data());
        const SpectralFingerprint* nearest = nullptr;
        int best = 0;
        for (const auto& entry : list)
        {
            const int distance = SpectralFingerprint::Distance (entry, computed);
            // Strictly less keeps the first of equally near entries.
            if (nearest == nullptr || distance < best)
            {
                nearest = &entry;
                best = distance;
            }
        }
        if (nearest == nullptr || best != 0)
            continue;
        // The scan yields the bands, the list entry the note and weight. BuildFingerprintGroups
        // compares both note and bands, so both must be in the stored match.
        auto match = computed;
        match.note = nearest->note;
        match.harmonicWeight = nearest->harmonicWeight;
        matches[p] = match;
        // Moves only on a match: one at frame 25600 of 102400 gives 25.
        progress.exchange ((float) std::floor ((double) p * 100.0 / (double) length + 0.5));
    }
}

std::vector<SpectralFingerprint> ReadFingerprintLines (const juce::String& text)
{
    using namespace fingerprint_list_detail;
    std::vector<SpectralFingerprint> list;
    for (const auto& line : TrimmedLines (text))
        if (IsFingerprintLine (line))
            list.push_back (FingerprintOfLine (line));
    return list;
}

void BuildFingerprintGroups (const juce::String& text, const juce::String& path, const FingerprintMatches& matches,
                             std::vector<SampleGroup>& groups)
{
    using namespace fingerprint_list_detail;
    bool inGroup = false;
    for (const auto& line : TrimmedLines (text))
    {
        if (line.containsChar (':'))
        {
            SampleGroup group;
            // The writer puts a blank between the label and the colon.
            group.label = line.upToFirstOccurrenceOf (":", false, false).trimEnd();
            groups.push_back (std::move (group));
            inGroup = true;
            continue;
        }
        // A fingerprint before any group line has no group to go to.
        if (! IsFingerprintLine (line) || ! inGroup)
            continue;
        const auto fingerprint = FingerprintOfLine (line);
        // Appended before the search, so a fingerprint that was not found keeps its place as a
        // blank region.
        auto& region = groups.back().regions.emplace_back();
        // Runs on after a hit: the map ascends by position, so the last match overwrites the
        // earlier ones.
        for (const auto& [position, match] : matches)
        {
            if (match.note != fingerprint.note || match.bands != fingerprint.bands)
                continue;
            region.sample = path;
            region.pitch_keycenter = fingerprint.note;
            region.fingerprint = fingerprint;
            // The clamp leaves room for the length: the largest offset is 2147351347, whose end is
            // exactly INT32_MAX.
            region.offset = (int32_t) std::min<int64_t> (position, INT32_MAX - kImportedRegionFrames);
            region.end = region.offset + kImportedRegionFrames;
        }
    }
}

bool ImportConsolidatedCaf (const juce::String& path, std::vector<SampleGroup>& groups,
                            juce::AudioFormatManager& formats, std::atomic<float>& progress)
{
    const juce::File file (path);
    juce::String text;
    for (const char* name : kConsolidatedNames)
        if (file.getFileName() == name)
        {
            const auto list = appDataFile (kFingerprintListFolder)
                                  .getChildFile (juce::File (name).getFileNameWithoutExtension() + ".txt");
            // Outside text: valid UTF-8 is taken as such, anything else byte by byte (JUCE's
            // decoder reads past the end of a malformed sequence).
            juce::MemoryBlock bytes;
            if (readBankFileBytes (list, maxBankFileBytes, bytes) && ! bytes.isEmpty())
                text = textFromBankBytes (static_cast<const char*> (bytes.getData()), bytes.getSize());
        }
    // A list that is missing, empty or unreadable leaves the text empty, and the groups stay as
    // they were.
    if (text.isNotEmpty())
    {
        const auto list = ReadFingerprintLines (text);
        FingerprintMatches matches;
        MatchFingerprintsInAudio (path, formats, list, matches, progress);
        BuildFingerprintGroups (text, path, matches, groups);
    }
    return ! groups.empty();
}

int FindNearestRegion (const std::array<std::shared_ptr<SFZSamplerModule::Group>, 3>& groupSlots, int note,
                       const SpectralFingerprint& fingerprint, SampleRegion& out)
{
    // Serves as the limit as well as the start value, and is shared by the three slots, so on a
    // tie the lower slot wins. When nothing is nearer, `out` is left untouched.
    int best = 1000;
    int found = -1;
    for (int slot = 0; slot < 3; ++slot)
    {
        if (groupSlots[(size_t) slot] == nullptr)
            continue;
        for (const auto& region : groupSlots[(size_t) slot]->regions)
        {
            if (std::abs (region.pitch_keycenter - note) > 1)
                continue;
            const int distance = SpectralFingerprint::Distance (region.fingerprint, fingerprint);
            if (distance < best)
            {
                best = distance;
                out = region;
                found = slot;
            }
        }
    }
    return found;
}
