/*
 * Turns a set of sounding notes, or the six fret bytes of a grip, into a root, a quality code and
 * a chord name. A grip becomes a note set, the set is folded into a 12-bit mask of pitch classes,
 * and each pitch class present is scored as a root by one decision list. The highest score wins,
 * and when nothing scores the lowest note becomes the root. The root and quality then index a name
 * table built at compile time, so callers receive pointers to static text.
 */
#include "livetracks/ChordClassifier.h"

#include "livetracks/PitchClassNames.h"
#include "livetracks/StringTuning.h"

namespace chord_classifier_detail
{
// Indexed by quality code, so the order here must follow the constants in grip_quality.
constexpr const char* kSuffixes[grip_quality::kCount] = {"",    "7",    "maj7", "9",  "6",   "6-9",
                                                         "add9", "sus2", "sus4", "?",  "m",   "m7",
                                                         "m6",  "m9",   "dim",  "aug", "7b5"};

// Every (root, quality) name as static text, made at compile time: the longest is six letters.
struct NameTable
{
    // Eight characters hold the longest name, such as "A#maj7", and its terminator; a longer
    // suffix needs a wider row.
    char text[12][grip_quality::kCount][8] = {};
};

constexpr NameTable MakeNameTable() noexcept
{
    NameTable table;
    for (int r = 0; r < 12; ++r)
        for (int q = 0; q < grip_quality::kCount; ++q)
        {
            int n = 0;
            for (const char* c = kSharpPitchClassNames[r]; *c != 0; ++c)
                table.text[r][q][n++] = *c;
            for (const char* c = kSuffixes[q]; *c != 0; ++c)
                table.text[r][q][n++] = *c;
            table.text[r][q][n] = 0;
        }
    return table;
}

constexpr NameTable kNames = MakeNameTable();
// Row 10 is A# and code 11 the minor seventh, so "A#m7" has its '7' at index 3; a shifted root or
// suffix table stops the build.
static_assert(kNames.text[10][grip_quality::kMinorSeventh][0] == 'A' && kNames.text[10][11][3] == '7');

struct Decision
{
    // 0 means the candidate does not qualify as a root; the scores that do run from 2 to 5.
    int score;
    std::uint8_t quality;
};

// The decision list for one candidate root j; has(i) asks for pitch class j + i.
Decision Decide(unsigned present, int j, bool full) noexcept
{
    using namespace grip_quality;
    const auto has = [present, j](int i) { return (present & (1u << ((j + i) % 12))) != 0; };
    if (has(7))
    {
        // The major third is tested before the minor one, so a set holding both reads as major.
        if (has(4))
        {
            if (!full)
                return {2, kMajor};
            if (has(11))
                return {4, kMajorSeventh};
            // The ninth has the top score: C E G A# D is C9, although G also scores 4 there as a
            // minor sixth.
            if (has(10))
                return has(2) ? Decision{5, kNinth} : Decision{4, kSeventh};
            if (has(9))
                return has(2) ? Decision{4, kSixNine} : Decision{3, kSixth};
            if (has(2))
                return {4, kAddNine};
            return {2, kMajor};
        }
        if (!has(3))
        {
            if (!full)
                return {2, kMajor}; // a bare fifth reads as major
            if (has(2))
                return {3, kSus2};
            if (has(5))
                return {3, kSus4};
            return {2, kMajor};
        }
        if (!full)
            return {3, kMinor};
        // These three qualities all score 4, so the order of the tests alone picks the name: a set
        // with both the sixth and the seventh is a minor sixth.
        if (has(9))
            return {4, kMinorSixth};
        if (has(2))
            return {4, kMinorNinth};
        if (has(10))
            return {4, kMinorSeventh};
        return {3, kMinor};
    }
    // No perfect fifth: only the full list names such chords, each later rule overriding.
    Decision d{0, kMajor};
    if (!full)
        return d;
    if (static_cast<int>(has(3)) + static_cast<int>(has(6)) + static_cast<int>(has(9)) >= 2)
        d = {3, kDiminished};
    if (has(3) && has(6) && has(10))
        d = {4, kSevenFlatFive};
    if (has(4) && has(8))
        d = {4, kAugmented};
    return d;
}
} // namespace chord_classifier_detail

int ClassifyPitchClasses(unsigned pitchClasses, int lowestPitchClass, bool full, std::uint8_t& root,
                         std::uint8_t& quality) noexcept
{
    int best = 0;
    quality = grip_quality::kMajor;
    for (int j = 0; j < 12; ++j)
    {
        if ((pitchClasses & (1u << j)) == 0)
            continue;
        const chord_classifier_detail::Decision d = chord_classifier_detail::Decide(pitchClasses, j, full);
        // C D G scores 3 as C sus2 and again as G sus4; C is tried first and stays.
        if (d.score > best) // ties keep the lower root
        {
            best = d.score;
            root = static_cast<std::uint8_t>(j);
            quality = d.quality;
        }
    }
    // Reached by C and E alone, for example: neither has a fifth, so root is still unwritten here.
    if (best == 0)
    {
        // The second modulo brings a negative pitch class into 0..11.
        const int r = ((lowestPitchClass % 12) + 12) % 12;
        const bool minorThird = (pitchClasses & (1u << ((r + 3) % 12))) != 0;
        const bool majorThird = (pitchClasses & (1u << ((r + 4) % 12))) != 0;
        root = static_cast<std::uint8_t>(r);
        quality = minorThird && !majorThird ? grip_quality::kMinor : grip_quality::kMajor;
    }
    return best;
}

const char* ClassifyChord(NoteSet notes, bool full, std::uint8_t& root, std::uint8_t& quality) noexcept
{
    quality = grip_quality::kMajor;
    if (notes == 0)
        return nullptr;
    unsigned pitchClasses = 0;
    // Each pass clears the lowest set bit, so the loop runs once per note; bit 20 is note 48,
    // which folds to pitch class 0.
    for (NoteSet rest = notes; rest != 0; rest &= rest - 1)
        pitchClasses |= 1u << ((__builtin_ctzll(rest) + kNoteSetLowest) % 12);
    ClassifyPitchClasses(pitchClasses, NoteSetLowestNote(notes) % 12, full, root, quality);
    return chord_classifier_detail::kNames.text[root][quality];
}

const char* GripChordName(const std::uint8_t (&frets)[6], std::uint8_t& root, std::uint8_t& quality) noexcept
{
    NoteSet notes = 0;
    for (int s = 0; s < 6; ++s)
        if ((frets[s] & 0x80) == 0)
            notes |= NoteSetBit(StandardGuitarNote(s, frets[s])); // notes above 91 are out of the set
    return ClassifyChord(notes, true, root, quality);
}

const char* GripChordName(const std::uint8_t (&frets)[6]) noexcept
{
    std::uint8_t root = 0;
    std::uint8_t quality = 0;
    return GripChordName(frets, root, quality);
}

const char* GripChordNameText(int root, int quality) noexcept
{
    if (root < 0 || root >= 12 || quality < 0 || quality >= grip_quality::kCount)
        return nullptr;
    return chord_classifier_detail::kNames.text[root][quality];
}
