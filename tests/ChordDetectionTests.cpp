#include "livetracks/ChordClassifier.h"
#include "livetracks/ChordDetection.h"
#include "livetracks/StringTuning.h"

#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace chord_detection_tests
{
std::string Describe(const ChordCandidateList& list)
{
    std::string s;
    for (const ChordCandidate& c : list)
        s += "{root " + std::to_string(c.root) + " type " + std::to_string(c.chordType) + " extra "
             + std::to_string(c.extraCount) + " missing " + std::to_string(c.missingCount) + " size "
             + std::to_string(c.typeSize) + "} ";
    return s;
}

std::string Describe(const std::vector<ChordCandidate>& list)
{
    ChordCandidateList l;
    for (const ChordCandidate& c : list)
        l.push_back(c);
    return Describe(l);
}

ChordCandidateList Detect(int key, std::vector<std::uint64_t> notes)
{
    return DetectChords(key, notes.data(), static_cast<int>(notes.size()));
}

struct DetectCase
{
    const char* name;
    int key;
    std::vector<std::uint64_t> notes;
    std::vector<ChordCandidate> expected;
};

} // namespace chord_detection_tests

class DetectChordsTest : public testing::TestWithParam<chord_detection_tests::DetectCase>
{
};

TEST_P(DetectChordsTest, CandidatesPerRoot)
{
    using namespace chord_detection_tests;
    const DetectCase& c = GetParam();
    EXPECT_EQ(Describe(Detect(c.key, c.notes)), Describe(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    ChordDetection, DetectChordsTest,
    testing::Values(
        chord_detection_tests::DetectCase{"empty", 0, {}, {}},
        // The bare root (score 0) beats the major triad (score 1).
        chord_detection_tests::DetectCase{"one pitch class", 0, {62, 74, 2}, {{2, 41, 0, 0, 0}}},
        // Root 7 adds nothing: its best entry (dim11, 0.6 + 0.1) misses three intervals.
        chord_detection_tests::DetectCase{"C major", 0, {60, 64, 67}, {{0, 0, 0, 0, 2}, {4, 10, 1, 1, 2}}},
        chord_detection_tests::DetectCase{
            "C seventh", 0, {0, 4, 7, 10}, {{0, 2, 0, 0, 3}, {4, 37, 1, 0, 2}, {7, 40, 0, 2, 5}, {10, 39, 0, 1, 4}}},
        // Types 0, 10, 29 and 32 tie on {7}: the lowest index stays; on the fifth {5} gives sus4.
        chord_detection_tests::DetectCase{"root and fifth", 0, {48, 55}, {{0, 0, 0, 1, 2}, {7, 32, 0, 1, 2}}},
        chord_detection_tests::DetectCase{
            "diminished seventh", 0, {0, 3, 6, 9}, {{0, 38, 0, 0, 3}, {3, 38, 0, 0, 3}, {6, 38, 0, 0, 3}, {9, 38, 0, 0, 3}}},
        // The display's numbering: the notes of A minor raised by 3 count A as 0. On C (3) the
        // intervals {4, 9} read as a sixth chord without its fifth; E (7) finds nothing close.
        chord_detection_tests::DetectCase{"A minor from A", 3, {57 + 3, 60 + 3, 64 + 3}, {{0, 10, 0, 0, 2}, {3, 1, 0, 1, 3}}}),
    [](const testing::TestParamInfo<chord_detection_tests::DetectCase>& info) {
        std::string n = info.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST(ChordDetection, ScoresFollowTheKey)
{
    using namespace chord_detection_tests;
    // Diminished seventh: the four roots differ only by their key penalty.
    const ChordCandidateList dim7 = Detect(0, {0, 3, 6, 9});
    ASSERT_EQ(dim7.size(), 4);
    EXPECT_FLOAT_EQ(ChordCandidateScore(0, dim7[0]), 0.0f);
    for (int i = 1; i < 4; ++i)
        EXPECT_FLOAT_EQ(ChordCandidateScore(0, dim7[i]), 0.4f);
    // Penalties by the root's place above the key (a negative key counts the same way).
    const float penalty[12] = {0.0f, 0.4f, 0.3f, 0.4f, 0.2f, 0.4f, 0.4f, 0.1f, 0.4f, 0.4f, 0.3f, 0.4f};
    for (int r = 0; r < 12; ++r)
    {
        const ChordCandidate bare{static_cast<std::uint16_t>(r), 41, 0, 0, 0};
        EXPECT_EQ(ChordCandidateScore(5, ChordCandidate{static_cast<std::uint16_t>((r + 5) % 12), 41, 0, 0, 0}), penalty[r]);
        EXPECT_EQ(ChordCandidateScore(-12, bare), penalty[r]);
    }
    // The bare root scores 1 for any mismatch; a type scores mismatches over its size.
    EXPECT_EQ(ChordCandidateScore(0, ChordCandidate{0, 41, 1, 0, 0}), 1.0f);
    EXPECT_FLOAT_EQ(ChordCandidateScore(0, ChordCandidate{0, 3, 1, 1, 4}), 0.5f);
}

TEST(ChordDetection, TableAndHelpers)
{
    EXPECT_STREQ(ChordTypeTable[6].suffix, "maj7");
    EXPECT_EQ(ChordTypeTable[6].intervals, NoteSetBit(52) | NoteSetBit(55) | NoteSetBit(59));
    EXPECT_EQ(ChordTypeTable[41].intervals, 0u);
    EXPECT_STREQ(ChordTypeTable[40].suffix, "dim11");

    EXPECT_EQ(IntervalUp(4, 0), 8);
    EXPECT_EQ(IntervalUp(0, 4), 4);
    EXPECT_EQ(IntervalUp(5, 5), 12);
    EXPECT_EQ(IntervalUp(11, 0), 1);

    EXPECT_EQ(NoteNameFromA(0), "A");
    EXPECT_EQ(NoteNameFromA(1), "Bb");
    EXPECT_EQ(NoteNameFromA(3), "C");
    EXPECT_EQ(NoteNameFromA(15), "C");
    EXPECT_EQ(NoteNameFromA(11), "Ab");
}

TEST(ChordDetection, ScoreChordTypesOnAnIntervalMask)
{
    ChordCandidateList out;
    ScoreChordTypes(0, 0, (1u << 4) | (1u << 7) | (1u << 11), out); // maj7
    ScoreChordTypes(0, 1, (1u << 1) | (1u << 2) | (1u << 3), out);   // a cluster: nothing fits
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].chordType, 6);
    EXPECT_EQ(out[0].typeSize, 3);
}

TEST(ChordNaming, DetectionAndClassificationDoNotAllocate)
{
    const std::uint64_t notes[] = {63, 67, 70, 73};
    const std::uint8_t grip[6] = {255, 0, 2, 2, 1, 0};
    const NoteSet chord = NoteSetBit(48) | NoteSetBit(52) | NoteSetBit(55) | NoteSetBit(58) | NoteSetBit(62);
    const StringTuning tuning;
    int sink = 0;
    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        sink += DetectChords(i % 12, notes, 4).size();
        std::uint8_t root = 0;
        std::uint8_t quality = 0;
        sink += ClassifyChord(chord, i % 2 == 0, root, quality)[0];
        sink += GripChordName(grip)[0];
        sink += tuning.CanPlayNotes(chord) ? 1 : 0;
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_GT(sink, 0);
}
