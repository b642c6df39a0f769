#include "livetracks/ChordRoots.h"
#include "livetracks/NoteGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace chord_roots_tests
{
// A group on the standard tuning sounding the notes, note i on string i.
NoteGroup GroupOfNotes(const std::vector<int>& notes)
{
    const StringTuning standard;
    NoteGroup g;
    for (std::size_t i = 0; i < notes.size(); ++i)
    {
        const int s = static_cast<int>(i);
        const int fret = standard.FretOf(s, notes[i]);
        EXPECT_GE(fret, 0) << notes[i];
        g.AddCopy(StringPosition(static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(fret)));
    }
    return g;
}

struct NameCase
{
    const char* name;
    std::vector<int> notes;
    bool full;
    const char* text;
    int root;
    int quality;
};

} // namespace chord_roots_tests

class NameChordTest : public testing::TestWithParam<chord_roots_tests::NameCase>
{
};

TEST_P(NameChordTest, TextRootAndQuality)
{
    const auto& c = GetParam();
    NoteGroup g = chord_roots_tests::GroupOfNotes(c.notes);
    g.root = 77;
    g.quality = 77;
    EXPECT_EQ(g.NameChord(c.full).toStdString(), c.text) << c.name;
    EXPECT_EQ(g.root, c.root) << c.name;
    EXPECT_EQ(g.quality, c.quality) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    ChordRoots, NameChordTest,
    testing::Values(
        chord_roots_tests::NameCase{"C7", {48, 52, 55, 58}, true, "C7", 0, 1},
        chord_roots_tests::NameCase{"Cmaj7", {48, 52, 55, 59}, true, "Cmaj7", 0, 2},
        chord_roots_tests::NameCase{"Cmaj7 triads only", {48, 52, 55, 59}, false, "Em", 4, 10},
        // The minor ninth has no code of its own: 13 with the text "m9".
        chord_roots_tests::NameCase{"Cm9", {48, 51, 55, 62}, true, "Cm9", 0, 13},
        chord_roots_tests::NameCase{"C7b5", {48, 51, 54, 58}, true, "C7b5", 0, 15},
        chord_roots_tests::NameCase{"Caug", {48, 52, 56}, true, "Caug", 0, 14},
        chord_roots_tests::NameCase{"Cdim", {48, 51, 54}, true, "Cdim", 0, 13},
        // Fallback: the lowest note, minor by its third, but the text is the root alone.
        chord_roots_tests::NameCase{"Cdim triads only", {48, 51, 54}, false, "C", 0, 10},
        chord_roots_tests::NameCase{"empty", {}, true, "C", 0, 0},
        chord_roots_tests::NameCase{"Am7 over C6", {48, 52, 55, 57}, true, "Am7", 9, 11},
        // G C D: Gsus4 and Csus2 both score 3, and the lower root wins.
        chord_roots_tests::NameCase{"Csus2 over Gsus4", {43, 48, 50, 55}, true, "Csus2", 0, 7}),
    [](const testing::TestParamInfo<chord_roots_tests::NameCase>& info) {
        std::string n = info.param.name;
        std::replace_if(n.begin(), n.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return n;
    });

TEST(ChordRoots, FindRoot)
{
    using chord_roots_tests::GroupOfNotes;
    NoteGroup single = GroupOfNotes({52});
    single.quality = 9;
    EXPECT_EQ(single.FindRoot(), 4);
    EXPECT_EQ(single.root, 4);
    EXPECT_EQ(single.quality, 0);

    NoteGroup marker = GroupOfNotes({48, 52, 55});
    marker.kind = NoteGroup::kBarMarker;
    marker.root = 17; // a bar number
    marker.quality = 4;
    EXPECT_EQ(marker.FindRoot(), 0);
    EXPECT_EQ(marker.root, 17);
    EXPECT_EQ(marker.quality, 4);

    NoteGroup none;
    none.root = 5;
    EXPECT_EQ(none.FindRoot(), 0);
    EXPECT_EQ(none.root, 5);
    NoteGroup thirteen;
    for (int i = 0; i < 13; ++i)
        thirteen.AddCopy(StringPosition(static_cast<std::uint8_t>(i % 6), static_cast<std::uint8_t>(i)));
    thirteen.root = 5;
    EXPECT_EQ(thirteen.FindRoot(), 0);
    EXPECT_EQ(thirteen.root, 5);

    // A minor, bass first: A's fifth E and its thirds C and E sound; the minor flag is set.
    NoteGroup aMinor = GroupOfNotes({45, 52, 57, 60});
    EXPECT_EQ(aMinor.FindRoot(), 9);
    EXPECT_EQ(aMinor.quality, 1);
    const std::uint8_t cMajorScale[7] = {0, 2, 4, 5, 7, 9, 11};
    EXPECT_EQ(aMinor.FindRoot(cMajorScale), 9);
    // C major with E in the bass: the chromatic vote still finds C.
    NoteGroup cOverE = GroupOfNotes({52, 55, 60});
    EXPECT_EQ(cOverE.FindRoot(), 0);
    EXPECT_EQ(cOverE.quality, 0);
    // An F# outside the scale sends the vote back to the chromatic one: D major.
    NoteGroup dMajor = GroupOfNotes({50, 54, 57});
    EXPECT_EQ(dMajor.FindRoot(cMajorScale), 2);
}

TEST(ChordRoots, Votes)
{
    int s12[12];
    const int cMajor[] = {0, 4, 7};
    EXPECT_EQ(RootVoteChromatic(cMajor, 3, s12), 0);
    EXPECT_EQ(std::vector<int>(s12, s12 + 12), (std::vector<int>{3, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}));
    const int eBass[] = {4, 0, 7};
    EXPECT_EQ(RootVoteChromatic(eBass, 3, s12), 0);
    EXPECT_EQ(s12[0], 2);
    EXPECT_EQ(s12[4], 2);
    const int negative[] = {-12, -8, -5}; // C E G counted from below
    EXPECT_EQ(RootVoteChromatic(negative, 3, s12), 0);
    EXPECT_EQ(s12[0], 3);

    // Derived by hand: F major over C (C F A). C starts at 2 but its sounding fourth F takes
    // one point from it and passes one to F (2); A scores 1 as C's lower third. F's full triad
    // adds 1 in the last step.
    const int fOverC[] = {0, 5, 9};
    EXPECT_EQ(RootVoteChromatic(fOverC, 3, s12), 5);
    EXPECT_EQ(std::vector<int>(s12, s12 + 12), (std::vector<int>{1, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0}));

    int s7[7];
    // The same chord in degrees of C (0, 3, 5) votes the same way.
    const int fOverCDegrees[] = {0, 3, 5};
    EXPECT_EQ(RootVoteDiatonic(fOverCDegrees, 3, s7), 3);
    EXPECT_EQ(std::vector<int>(s7, s7 + 7), (std::vector<int>{1, 0, 0, 3, 0, 1, 0}));
    const int triad[] = {0, 2, 4};
    EXPECT_EQ(RootVoteDiatonic(triad, 3, s7), 0);
    EXPECT_EQ(std::vector<int>(s7, s7 + 7), (std::vector<int>{3, 0, 0, 0, 0, 0, 0}));
    // Derived by hand: degrees of A minor in C (5, 0, 2), bass A first. Step 1 gives 2 to the
    // bass only (C and E have neither their fifth nor the bass as third); step 3 finds no empty
    // degree under a sounding fifth outside the excluded steps and adds 1 for A's full triad.
    const int aMinor[] = {5, 0, 2};
    EXPECT_EQ(RootVoteDiatonic(aMinor, 3, s7), 5);
    EXPECT_EQ(std::vector<int>(s7, s7 + 7), (std::vector<int>{0, 0, 0, 0, 0, 3, 0}));
}

TEST(ChordRoots, TextsAndTable)
{
    NoteGroup g;
    g.root = 0;
    g.quality = 13; // a stored code 13 reads as the diminished chord
    EXPECT_EQ(g.ChordNameText().toStdString(), "Cdim");
    g.root = 10;
    g.quality = 11;
    EXPECT_EQ(g.ChordNameText().toStdString(), "A#m7");
    EXPECT_EQ(g.RootName().toStdString(), "A#");
    EXPECT_EQ(g.QualityName().toStdString(), "m7");
    g.quality = 9;
    EXPECT_EQ(g.ChordNameText().toStdString(), "A#7sus");
    g.root = 12;
    EXPECT_EQ(g.RootName().toStdString(), "?");
    EXPECT_EQ(g.ChordNameText().toStdString(), ""); // no table entry (a bar number, say)
    g.root = 256 + 11;                               // read as a byte
    EXPECT_EQ(g.RootName().toStdString(), "B");
    g.quality = 16;
    EXPECT_EQ(g.QualityName().toStdString(), "");
    g.quality = 0;
    EXPECT_EQ(g.QualityName().toStdString(), "");

    EXPECT_EQ(PitchClassName(1).toStdString(), "C#");
    EXPECT_EQ(PitchClassName(200).toStdString(), "?");
    EXPECT_EQ(QualitySuffix(5).toStdString(), "6-9");
    EXPECT_EQ(QualitySuffix(15).toStdString(), "7b5");
    EXPECT_EQ(QualitySuffix(16).toStdString(), "");

    // Two threads asking first get the one table.
    const GroupChordNameTable* seen[2] = {};
    std::thread a([&seen] { seen[0] = &GroupChordNames(); });
    std::thread b([&seen] { seen[1] = &GroupChordNames(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ((*seen[0])[11][15].toStdString(), "B7b5");
    EXPECT_EQ((*seen[0])[4][0].toStdString(), "E");
}

TEST(ChordRoots, PitchHelpers)
{
    EXPECT_EQ(PitchClassOf(-1), 11);
    EXPECT_EQ(PitchClassOf(-12), 0);
    EXPECT_EQ(PitchClassOf(25), 1);
    EXPECT_EQ(DegreeOf(-1), 6);
    EXPECT_EQ(DegreeOf(15), 1);

    struct StepCase
    {
        int semitones;
        float step;
    };
    for (const StepCase& c : {StepCase{0, 0.0f}, {1, 0.5f}, {5, 3.0f}, {11, 6.0f}, {12, 7.0f}, {13, 7.5f},
                              {-1, -1.0f}, {-12, -7.0f}, {-13, -1.0f}})
        EXPECT_EQ(DiatonicStep(c.semitones), c.step) << c.semitones;

    EXPECT_EQ(DegreeToSemitone(0), 0);
    EXPECT_EQ(DegreeToSemitone(3), 5);
    EXPECT_EQ(DegreeToSemitone(9), 4);
    EXPECT_EQ(DegreeToSemitone(-7), 0);
    EXPECT_EQ(DegreeToSemitone(-1), -1);

    EXPECT_EQ(KeyTonic(0, true), 7);
    EXPECT_EQ(KeyTonic(1, true), 0);
    EXPECT_EQ(KeyTonic(1, false), 9);
    EXPECT_EQ(KeyTonic(11, true), 2);
    EXPECT_EQ(KeyTonic(11, false), 11);
    EXPECT_EQ(KeyTonic(12, true), 0);
    EXPECT_EQ(KeyTonic(12, false), 0);
    EXPECT_EQ(KeyTonic(-1, true), 0);
}
