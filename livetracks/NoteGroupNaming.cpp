// Chord roots and names of note groups: the naming by the classifier's decision list, the
// voting root finder and the texts of roots and qualities.

#include "livetracks/ChordClassifier.h"
#include "livetracks/ChordRoots.h"
#include "livetracks/NoteGroup.h"

namespace note_group_naming_detail
{
constexpr int kMaxVotingPositions = 12;
constexpr int kScaleDegrees = 7;

// Grip and group quality codes agree up to the minor sixth; the group codes have no minor
// ninth of their own (it takes the diminished code) and shift the rest down by one.
std::uint8_t GroupQualityOf(std::uint8_t gripQuality) noexcept
{
    switch (gripQuality)
    {
        case grip_quality::kMinorNinth: return group_quality::kDiminished;
        case grip_quality::kDiminished: return group_quality::kDiminished;
        case grip_quality::kAugmented: return group_quality::kAugmented;
        case grip_quality::kSevenFlatFive: return group_quality::kSevenFlatFive;
        default: return gripQuality;
    }
}
} // namespace note_group_naming_detail

juce::String NoteGroup::NameChord(bool full)
{
    const unsigned present = PitchClasses();
    std::uint8_t r = 0;
    std::uint8_t gripQuality = grip_quality::kMajor;
    int score = 0;
    if (present != 0)
        score = ClassifyPitchClasses(present, LowestNote() % 12, full, r, gripQuality);
    root = r;
    quality = note_group_naming_detail::GroupQualityOf(gripQuality);
    // Without a winning root the text is the root's name alone, even when the quality is minor.
    if (score == 0)
        return PitchClassName(r);
    return juce::String(GripChordNameText(r, gripQuality));
}

int NoteGroup::FindRoot(const std::uint8_t* scale)
{
    using namespace note_group_naming_detail;
    const int n = notes.size();
    if (kind == kBarMarker || n == 0 || n > kMaxVotingPositions)
        return 0;
    if (n == 1)
    {
        root = static_cast<std::uint16_t>(NoteOf(*notes[0]) % 12);
        quality = 0;
        return root;
    }

    int pitchClasses[kMaxVotingPositions];
    for (int i = 0; i < n; ++i)
        pitchClasses[i] = NoteOf(*notes[i]) % 12;

    int found = -1;
    if (scale != nullptr)
    {
        int degrees[kMaxVotingPositions];
        bool all = true;
        for (int i = 0; i < n && all; ++i)
        {
            degrees[i] = -1;
            for (int d = 0; d < kScaleDegrees && degrees[i] < 0; ++d)
                if (scale[d] == pitchClasses[i])
                    degrees[i] = d;
            all = degrees[i] >= 0;
        }
        if (all)
        {
            int scores[kScaleDegrees];
            found = scale[RootVoteDiatonic(degrees, n, scores)];
        }
    }
    if (found < 0)
    {
        int scores[12];
        found = RootVoteChromatic(pitchClasses, n, scores);
    }
    root = static_cast<std::uint16_t>(found);
    quality = HasPitchClass(found + 3) ? 1 : 0; // a minor flag, not a quality code
    return found;
}

const juce::String& NoteGroup::ChordNameText() const
{
    // A bar marker keeps its bar number in root: such values have no name.
    static const juce::String none;
    if (root >= 12 || quality >= group_quality::kCount)
        return none;
    return GroupChordNames()[root][quality];
}

juce::String NoteGroup::RootName() const
{
    return PitchClassName(static_cast<std::uint8_t>(root));
}

juce::String NoteGroup::QualityName() const
{
    return QualitySuffix(quality);
}
