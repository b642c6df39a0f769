/*
 * Checks the chord namers against tables of known answers, from three sides: loose notes through
 * ClassifyChord, six-string grips through GripChordName, and root and quality numbers through
 * GripChordNameText. The note cases run as separate parameterized tests: each row's notes are
 * packed into a NoteSet, classified, and the returned name and both output arguments are compared
 * with the row. The grip cases share one loop that also holds the short overload of GripChordName
 * to the same answer. Roots count semitones from C, so 0 is C and 11 is B.
 */
#include "livetracks/ChordClassifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace chord_classifier_tests
{
// Combines the notes with OR, so their order and any repeats make no difference, and an empty list
// gives 0, the input of the "empty" case.
NoteSet Set(const std::vector<int>& notes)
{
    NoteSet s = 0;
    for (int n : notes)
        s |= NoteSetBit(n);
    return s;
}

struct ClassifyCase
{
    // Serves as failure message and, once cleaned up by the lambda below, as test name, so it must
    // stay unique after that replacement.
    const char* name;
    std::vector<int> notes;
    // False limits the classifier to triads, which can move the root: the Cmaj7 notes then give
    // Em, root 4.
    bool full;
    const char* chord; // null: no name
    // Not compared when chord is null; the test then expects fixed values instead.
    int root;
    int quality;
};

} // namespace chord_classifier_tests

class ClassifyChordTest : public testing::TestWithParam<chord_classifier_tests::ClassifyCase>
{
};

TEST_P(ClassifyChordTest, NameRootAndQuality)
{
    const auto& c = GetParam();
    // 99 lies outside the roots and qualities used in the table, so an output left alone can be
    // told from one set to 0, which is a real answer (C, or major).
    std::uint8_t root = 99;
    std::uint8_t quality = 99;
    const char* name = ClassifyChord(chord_classifier_tests::Set(c.notes), c.full, root, quality);
    if (c.chord == nullptr)
    {
        EXPECT_EQ(name, nullptr) << c.name;
        EXPECT_EQ(root, 99) << c.name; // not written
        // Unlike the root, the quality is reset to 0 even when no name is found.
        EXPECT_EQ(quality, 0) << c.name;
        return;
    }
    // Stops this case here, since root and quality mean nothing without a name.
    ASSERT_NE(name, nullptr) << c.name;
    EXPECT_STREQ(name, c.chord) << c.name;
    EXPECT_EQ(root, c.root) << c.name;
    EXPECT_EQ(quality, c.quality) << c.name;
}

// Notes are MIDI numbers with 48 as a C, and the expected root is the note modulo 12: the A at 45
// gives 45 % 12 = 9.
INSTANTIATE_TEST_SUITE_P(
    ChordClassifier, ClassifyChordTest,
    testing::Values(
        chord_classifier_tests::ClassifyCase{"C", {48, 52, 55}, true, "C", 0, 0},
        chord_classifier_tests::ClassifyCase{"C triads only", {48, 52, 55}, false, "C", 0, 0},
        chord_classifier_tests::ClassifyCase{"Cmaj7", {48, 52, 55, 59}, true, "Cmaj7", 0, 2},
        // E-G-B (3) outscores C-E-G (2) when only triads count.
        chord_classifier_tests::ClassifyCase{"Cmaj7 triads only", {48, 52, 55, 59}, false, "Em", 4, 10},
        chord_classifier_tests::ClassifyCase{"C9", {48, 52, 55, 58, 62}, true, "C9", 0, 3},
        chord_classifier_tests::ClassifyCase{"C9 triads only", {48, 52, 55, 58, 62}, false, "Gm", 7, 10},
        chord_classifier_tests::ClassifyCase{"Am", {45, 52, 57, 60, 64}, true, "Am", 9, 10},
        chord_classifier_tests::ClassifyCase{"Am7 over C6", {45, 48, 52, 55}, true, "Am7", 9, 11},
        chord_classifier_tests::ClassifyCase{"Cdim", {48, 51, 54}, true, "Cdim", 0, 14},
        // No candidate has a fifth: the lowest note decides, minor third present.
        chord_classifier_tests::ClassifyCase{"Cdim triads only", {48, 51, 54}, false, "Cm", 0, 10},
        // C, E and G# all score 4: C comes first.
        chord_classifier_tests::ClassifyCase{"Caug", {48, 52, 56}, true, "Caug", 0, 15},
        chord_classifier_tests::ClassifyCase{"Caug triads only", {48, 52, 56}, false, "C", 0, 0},
        chord_classifier_tests::ClassifyCase{"Csus2", {48, 50, 55}, true, "Csus2", 0, 7},
        chord_classifier_tests::ClassifyCase{"Csus4 over Fsus2", {48, 53, 55}, true, "Csus4", 0, 8},
        chord_classifier_tests::ClassifyCase{"C7b5", {48, 51, 54, 58}, true, "C7b5", 0, 16},
        chord_classifier_tests::ClassifyCase{"Cm6", {48, 51, 55, 57}, true, "Cm6", 0, 12},
        chord_classifier_tests::ClassifyCase{"Cm9 without seventh", {48, 51, 55, 62}, true, "Cm9", 0, 13},
        chord_classifier_tests::ClassifyCase{"C6-9", {48, 52, 55, 57, 62}, true, "C6-9", 0, 5},
        chord_classifier_tests::ClassifyCase{"Cadd9", {48, 52, 55, 62}, true, "Cadd9", 0, 6},
        // Derived by hand: G has its fifth D, third B and seventh F (score 4, "7"); B sees D and
        // F only (two of the diminished tones, score 3); D and F have no fifth in the set.
        chord_classifier_tests::ClassifyCase{"G7", {43, 47, 50, 53}, true, "G7", 7, 1},
        chord_classifier_tests::ClassifyCase{"single note", {48}, true, "C", 0, 0},
        chord_classifier_tests::ClassifyCase{"bare fifth", {48, 55}, true, "C", 0, 0},
        chord_classifier_tests::ClassifyCase{"bare fifth triads only", {50, 57}, false, "D", 2, 0},
        chord_classifier_tests::ClassifyCase{"empty", {}, true, nullptr, 0, 0},
        // MIDI 89 is an F and counts only as that pitch class; the lowest note E decides.
        chord_classifier_tests::ClassifyCase{"fallback to the lowest note", {52, 56, 89}, false, "E", 4, 0},
        // A sharp-spelled name: root 10 with m7.
        chord_classifier_tests::ClassifyCase{"A#m7", {46, 53, 56, 61, 65}, true, "A#m7", 10, 11}),
    [](const testing::TestParamInfo<chord_classifier_tests::ClassifyCase>& info) {
        std::string n = info.param.name;
        // GoogleTest accepts only letters, digits and underscores in these names, so "C6-9"
        // becomes "C6_9". The cast is needed because isalnum is undefined for negative char
        // values.
        std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return n;
    });

TEST(ChordClassifier, GripNames)
{
    struct GripCase
    {
        // Lowest string first, 0 for an open string: {3, 2, 0, 0, 0, 3} sounds G B D G B G, hence
        // "G".
        std::uint8_t frets[6];
        const char* name;
        int root;
        int quality;
    };
    const GripCase cases[] = {
        {{255, 0, 2, 2, 1, 0}, "Am", 9, 10},
        {{0, 2, 2, 1, 0, 0}, "E", 4, 0},
        {{3, 2, 0, 0, 0, 3}, "G", 7, 0},
        {{1, 3, 3, 2, 1, 1}, "F", 5, 0},
        // Any byte with the top bit set mutes its string.
        {{0x80, 3, 2, 0, 1, 0x9f}, "C", 0, 0},
        {{255, 255, 255, 255, 255, 255}, nullptr, 0, 0},
    };
    for (const GripCase& c : cases)
    {
        std::uint8_t root = 0;
        std::uint8_t quality = 0;
        const char* name = GripChordName(c.frets, root, quality);
        if (c.name == nullptr)
        {
            EXPECT_EQ(name, nullptr);
            // The overload without outputs must also report a fully muted grip as null.
            EXPECT_EQ(GripChordName(c.frets), nullptr);
            continue;
        }
        // A failure here leaves the whole test, so the grips after it are not tried.
        ASSERT_NE(name, nullptr) << c.name;
        EXPECT_STREQ(name, c.name);
        // EXPECT_EQ on two char pointers compares addresses, where the EXPECT_STREQ above compares
        // characters.
        EXPECT_EQ(GripChordName(c.frets), name); // the same static text
        EXPECT_EQ(root, c.root) << c.name;
        EXPECT_EQ(quality, c.quality) << c.name;
    }
}

TEST(ChordClassifier, NameTable)
{
    EXPECT_STREQ(GripChordNameText(10, grip_quality::kMinorSeventh), "A#m7");
    // An unknown quality still has printable text; null is kept for numbers outside the table.
    EXPECT_STREQ(GripChordNameText(0, grip_quality::kUnknown), "C?");
    EXPECT_STREQ(GripChordNameText(11, grip_quality::kSevenFlatFive), "B7b5");
    EXPECT_STREQ(GripChordNameText(1, grip_quality::kSixNine), "C#6-9");
    // The first values out of range: roots end at 11 and qualities at 16, so 12 and 17 must give
    // null.
    EXPECT_EQ(GripChordNameText(12, 0), nullptr);
    EXPECT_EQ(GripChordNameText(0, 17), nullptr);
}
