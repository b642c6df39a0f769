/*
 * Finds the chords a group of notes could form and rates how well each fits a key. The notes are
 * reduced to pitch classes, each one present is taken as a root, and the intervals above it are
 * compared as bit masks with every chord type. The best type per root is kept if it is close
 * enough, so the result is ordered by root and not by score. The same mismatch and key formula
 * serves the search and the later scoring of a stored candidate.
 */
#include "livetracks/ChordDetection.h"

#include <limits>

static_assert(sizeof(ChordCandidate) == 10, "five 16-bit fields");

namespace chord_detection_detail
{
constexpr int kIntervalBase = 20; // interval k above the root is note-set bit 20 + k
constexpr int kMaxMismatch = 2;

float KeyPenalty(int key, int root) noexcept
{
    // The remainder can be negative, so 12 is added before the second modulo: key 9 and root 4
    // give -5, then 7, a fifth above.
    switch (((root - key) % 12 + 12) % 12)
    {
        case 0: return 0.0f;
        case 7: return 0.1f;
        case 4: return 0.2f;
        case 2:
        case 10: return 0.3f;
        default: return 0.4f;
    }
}

struct ShiftedTable
{
    unsigned intervals[kChordTypeCount] = {};
    int sizes[kChordTypeCount] = {};
};

constexpr ShiftedTable MakeShiftedTable() noexcept
{
    ShiftedTable table;
    for (int t = 0; t < kChordTypeCount; ++t)
    {
        // Bits 20..32 move to 0..12, so a type fits a 32-bit mask whose bit k stands for k
        // semitones.
        table.intervals[t] = static_cast<unsigned>(ChordTypeTable[t].intervals >> kIntervalBase);
        table.sizes[t] = NoteSetCount(ChordTypeTable[t].intervals);
    }
    return table;
}

constexpr ShiftedTable kShifted = MakeShiftedTable();
constexpr const unsigned* kShiftedIntervals = kShifted.intervals;
constexpr const int* kTypeSizes = kShifted.sizes;
static_assert(kShifted.intervals[6] == ((1u << 4) | (1u << 7) | (1u << 11)));

float Spread(int extra, int missing, int size) noexcept
{
    const int mismatch = extra + missing;
    // Dividing by the size makes one wrong note weigh less in a larger chord: 0.5 for a triad,
    // 0.25 for a type of four intervals. The bare root has size 0 and must not reach the division.
    if (size > 0)
        return static_cast<float>(mismatch) / static_cast<float>(size);
    return mismatch > 0 ? 1.0f : 0.0f;
}
} // namespace chord_detection_detail

float ChordCandidateScore(int key, const ChordCandidate& c) noexcept
{
    using namespace chord_detection_detail;
    return Spread(c.extraCount, c.missingCount, c.typeSize) + KeyPenalty(key, c.root);
}

void ScoreChordTypes(int key, std::uint16_t root, std::uint16_t intervalMask, ChordCandidateList& out) noexcept
{
    using namespace chord_detection_detail;
    // The table's interval sets all lie in bits 20..32 of a note set: work on them shifted down.
    const unsigned played = intervalMask & 0x1ffeu;
    const float penalty = KeyPenalty(key, root);
    float bestScore = std::numeric_limits<float>::max();
    ChordCandidate best{};
    for (int t = 0; t < kChordTypeCount; ++t)
    {
        const unsigned type = kShiftedIntervals[t];
        const int extra = __builtin_popcount(played & ~type);
        const int missing = __builtin_popcount(type & ~played);
        const float score = Spread(extra, missing, kTypeSizes[t]) + penalty;
        // With only interval 4 played, major and aug each miss one of two intervals and score 0.5;
        // major has index 0 and stays.
        if (score < bestScore) // among equal scores the lowest index stays
        {
            bestScore = score;
            best = {root, static_cast<std::uint16_t>(t), static_cast<std::uint16_t>(extra),
                    static_cast<std::uint16_t>(missing), static_cast<std::uint16_t>(kTypeSizes[t])};
        }
    }
    // The limit is applied to the winner alone, which was chosen by ratio and not by count; no
    // other type is tried if it fails.
    if (best.extraCount + best.missingCount <= kMaxMismatch)
        out.push_back(best);
}

ChordCandidateList DetectChords(int key, const std::uint64_t* notes, int count) noexcept
{
    unsigned present = 0; // bit p for pitch class p
    // Octaves and repeated notes collapse into one bit, and a count of 0 leaves the result empty.
    for (int i = 0; i < count; ++i)
        present |= 1u << (notes[i] % 12);

    ChordCandidateList result;
    for (int r = 0; r < 12; ++r)
    {
        if ((present & (1u << r)) == 0)
            continue;
        std::uint16_t intervals = 0;
        // The root itself is skipped, because IntervalUp would report it as 12 and it would count
        // as an extra interval.
        for (int q = 0; q < 12; ++q)
            if (q != r && (present & (1u << q)) != 0)
                intervals = static_cast<std::uint16_t>(intervals | (1u << IntervalUp(static_cast<std::uint16_t>(r),
                                                                                     static_cast<std::uint16_t>(q))));
        ScoreChordTypes(key, static_cast<std::uint16_t>(r), intervals, result);
    }
    return result;
}

std::uint16_t IntervalUp(std::uint16_t from, std::uint16_t to) noexcept
{
    const int difference = static_cast<int>(to) - static_cast<int>(from);
    if (difference > 0)
        return static_cast<std::uint16_t>(difference);
    // The remainder keeps the sign of the difference: from 4 to 0 gives -4 and then 8, while equal
    // classes give 12.
    return static_cast<std::uint16_t>(difference % 12 + 12);
}

std::string NoteNameFromA(std::uint64_t index)
{
    static constexpr const char* kNames[12] = {"A", "Bb", "B", "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab"};
    return kNames[index % 12];
}
