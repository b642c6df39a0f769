// The built-in grip table, checked by its rules over every row and by the rows it must hold
// exactly (the A and E rows, the first and the last grip), not by a copy of the table.

#include "livetracks/ChordGrip.h"
#include "livetracks/Fingering.h"
#include "livetracks/NoteGroup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace chord_grip_table_tests
{
// Marks a string that is not played, so the rows below read like chord diagrams.
constexpr std::uint8_t X = ChordGrip::kMuted;
using Frets = std::vector<std::uint8_t>;

// This array and the next are parallel: a root and its pitch class share an index. The order is
// the table's own, starting at G#, and ExpectedNames depends on it.
const char* const kRoots[12] = {"G#", "A", "Bb", "B", "C", "Db", "D", "Eb", "E", "F", "Gb", "G"};
// Counted from C = 0, so the values wrap from 11 for B to 0 for C.
const int kRootPitchClass[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};

// Per kind: the intervals above the root that may sound, and those that must (root included).
// The fifth may be left out, as the reference rows do; so may the third of the 9 and maj9
// chords, which their reference rows leave out too.
struct Kind
{
    const char* suffix;
    // Semitones above the root, kept within 0 to 11 because the rule test turns them into bits and
    // compares them with intervals modulo 12. A ninth is therefore written as 2.
    std::vector<int> tones;
    std::vector<int> required;
};

// The list is static because EveryRowFollowsTheRules keeps pointers to its elements; they would
// dangle if each call built a new list.
const std::vector<Kind>& Kinds()
{
    // ExpectedNames swaps the entries at index 4 and 5, so "5" and "7" must keep those places when
    // a kind is added.
    static const std::vector<Kind> kinds = {
        {"", {0, 4, 7}, {0, 4}},
        {"m", {0, 3, 7}, {0, 3}},
        {"dim", {0, 3, 6}, {0, 3, 6}},
        {"aug", {0, 4, 8}, {0, 4, 8}},
        {"5", {0, 7}, {0, 7}},
        {"7", {0, 4, 7, 10}, {0, 4, 10}},
        {"m7", {0, 3, 7, 10}, {0, 3, 10}},
        {"maj7", {0, 4, 7, 11}, {0, 4, 11}},
        {"dim7", {0, 3, 6, 9}, {0, 3, 6, 9}},
        {"aug7", {0, 4, 8, 10}, {0, 4, 8, 10}},
        {"9", {0, 2, 4, 7, 10}, {0, 2, 10}},
        {"m9", {0, 2, 3, 7, 10}, {0, 2, 3, 10}},
        {"maj9", {0, 2, 4, 7, 11}, {0, 2, 11}},
        {"sus2", {0, 2, 7}, {0, 2}},
        {"sus4", {0, 5, 7}, {0, 5}},
        {"add2", {0, 2, 4, 7}, {0, 2, 4}},
    };
    return kinds;
}

// The names in table order: roots G# to G, kinds in their order, but "7" before "5" for the
// roots Bb, Db and Eb.
std::vector<std::string> ExpectedNames()
{
    std::vector<std::string> names;
    for (const char* root : kRoots)
    {
        // Built afresh for each root, so the swap made for Bb does not carry over to B.
        std::vector<std::string> suffixes;
        for (const Kind& k : Kinds())
            suffixes.push_back(k.suffix);
        // As a std::string the comparisons below test the text; two bare pointers would be
        // compared by address.
        const std::string r = root;
        if (r == "Bb" || r == "Db" || r == "Eb")
            std::swap(suffixes[4], suffixes[5]);
        for (const std::string& s : suffixes)
            names.push_back(r + s);
    }
    return names;
}

// A vector compares element by element and can be printed by gtest when a row differs.
Frets FretsOf(const ChordGrip& g)
{
    return Frets(g.frets, g.frets + 6);
}

std::string Describe(const ChordGrip& g)
{
    std::string s = std::string(g.name != nullptr ? g.name : "(null)") + ":";
    // std::to_string takes the fret as a number; a byte appended directly would become a
    // character.
    for (std::uint8_t f : g.frets)
        s += " " + (f == X ? std::string("x") : std::to_string(f));
    return s;
}

// Muted strings are left out, since they have no position. The rule test uses the group for its
// hand position.
NoteGroup GroupOf(const ChordGrip& g)
{
    NoteGroup group;
    for (int s = 0; s < 6; ++s)
        if (g.frets[s] != X)
            group.AddPosition(s, g.frets[s]);
    return group;
}

// Gathers runs of neighbouring rows with the same name, in table order. The pointers lead into the
// table itself, not to copies.
std::vector<std::pair<std::string, std::vector<const ChordGrip*>>> GripsByName()
{
    std::vector<std::pair<std::string, std::vector<const ChordGrip*>>> byName;
    for (const ChordGrip* g = ChordGripTable(); g->name != nullptr; ++g)
    {
        // Only the latest run is compared, so a name that turned up again further down would open
        // a second entry and upset the size check in NamesOrderAndCounts.
        if (byName.empty() || byName.back().first != g->name)
            byName.push_back({g->name, {}});
        byName.back().second.push_back(g);
    }
    return byName;
}
} // namespace chord_grip_table_tests

TEST(ChordGripTable, NamesOrderAndCounts)
{
    using namespace chord_grip_table_tests;
    int count = 0;
    const ChordGrip* g = ChordGripTable();
    for (; g->name != nullptr; ++g)
        ++count;
    EXPECT_EQ(count, kChordGripCount);
    // Twelve roots, each with fifteen kinds of 3 grips and one of 4, give 12 * (15 * 3 + 4) = 588.
    // The literal catches a change that moves the table and its constant together.
    EXPECT_EQ(count, 588);
    // The counting loop stopped at the null name, so g now points at the terminator.
    for (std::uint8_t f : g->frets)
        EXPECT_EQ(f, 0) << "the terminator's frets are 0";
    EXPECT_TRUE(g->label.isEmpty());

    const auto byName = GripsByName();
    const std::vector<std::string> expected = ExpectedNames();
    // An assertion, because the loop below indexes byName with positions taken from expected.
    ASSERT_EQ(byName.size(), expected.size()) << "every name's grips stand together";
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(byName[i].first, expected[i]);
        const bool power = SplitChordName(byName[i].first).second == "5";
        EXPECT_EQ(byName[i].second.size(), power ? 4u : 3u) << byName[i].first;
    }

    // NoGrip stands directly before the table.
    EXPECT_EQ(&NoGrip() + 1, ChordGripTable());
    EXPECT_EQ(NoGrip().name, nullptr);
    EXPECT_FALSE(NoGrip().HasSound());
}

TEST(ChordGripTable, PinnedRows)
{
    using namespace chord_grip_table_tests;
    EXPECT_EQ(Describe(ChordGripTable()[0]), "G#: 4 6 6 5 4 4");
    EXPECT_EQ(Describe(ChordGripTable()[kChordGripCount - 1]), "Gadd2: x 10 7 7 8 7");

    // The A and E rows as given.
    const std::map<std::string, std::vector<Frets>> given = {
        {"A", {{X, 0, 2, 2, 2, 0}, {5, 7, 7, 6, 5, 5}, {X, X, 7, 9, 10, 9}}},
        {"Am", {{X, 0, 2, 2, 1, 0}, {5, 7, 7, 5, 5, 5}, {X, X, 7, 9, 10, 8}}},
        {"Adim", {{X, 0, 1, 2, 1, X}, {5, 6, 7, 5, X, X}, {X, X, 7, 8, 10, 8}}},
        {"Aaug", {{X, 0, 3, 2, 2, 1}, {X, X, 7, 10, 10, 9}, {5, 4, 3, 6, 6, X}}},
        {"A5", {{X, 0, 2, X, X, X}, {X, 0, 2, 2, X, X}, {X, X, X, 2, 5, 5}, {5, 7, 7, X, X, X}}},
        {"A7", {{X, 0, 2, 0, 2, 0}, {5, 7, 5, 6, 5, 5}, {X, X, 7, 9, 8, 9}}},
        {"Am7", {{X, 0, 2, 0, 1, 0}, {5, 7, 5, 5, 5, 5}, {X, X, 7, 9, 8, 8}}},
        {"Amaj7", {{X, 0, 2, 1, 2, 0}, {X, X, 7, 6, 5, 4}, {5, 7, 6, 6, 5, 5}}},
        {"Adim7", {{X, 0, 1, 2, 1, 2}, {5, 6, 7, 5, 7, 5}, {X, X, 7, 8, 7, 8}}},
        {"Aaug7", {{X, 0, 3, 0, 2, 1}, {5, 8, 5, 6, 6, 5}, {X, X, 7, 10, 8, 9}}},
        {"A9", {{X, 0, 2, 4, 2, 3}, {5, 7, 5, 6, 5, 7}, {X, X, 7, 6, 8, 7}}},
        {"Am9", {{X, 0, 2, 4, 1, 3}, {5, 7, 5, 5, 5, 7}, {X, X, 7, 5, 8, 7}}},
        {"Amaj9", {{X, 0, 2, 1, 0, 0}, {5, X, 6, 4, 5, X}, {X, X, 7, 9, 9, 7}}},
        {"Asus2", {{X, 0, 2, 2, 0, 0}, {X, X, 7, 9, 10, 7}, {X, 12, 14, 14, 12, 12}}},
        {"Asus4", {{X, 0, 0, 2, 3, 0}, {5, 5, 7, 7, 5, 5}, {X, X, 7, 9, 10, 10}}},
        {"Aadd2", {{X, 0, 2, 4, 2, 0}, {5, 4, 7, 4, 5, X}, {X, X, 7, 6, 5, 7}}},
        {"E", {{0, 2, 2, 1, 0, 0}, {X, 7, 9, 9, 9, 7}, {X, X, 2, 4, 5, 4}}},
        {"Em", {{0, 2, 2, 0, 0, 0}, {X, 7, 9, 9, 8, 7}, {X, X, 2, 4, 5, 3}}},
        {"Edim", {{0, 1, 2, 0, X, X}, {X, 7, 8, 9, 8, X}, {X, X, 2, 3, 5, 3}}},
        {"Eaug", {{0, 3, 2, 1, 1, 0}, {X, 7, 10, 9, 9, X}, {X, X, 2, 5, 5, 4}}},
        {"E5", {{0, 2, X, X, X, X}, {0, 2, 2, X, X, X}, {X, 7, 9, 9, X, X}, {X, X, 2, 4, 5, X}}},
        {"E7", {{0, 2, 0, 1, 0, 0}, {X, X, 2, 4, 3, 4}, {X, 7, 9, 7, 9, 7}}},
        {"Em7", {{0, 2, 0, 0, 0, 0}, {X, X, 2, 0, 3, 0}, {X, 7, 9, 7, 8, 7}}},
        {"Emaj7", {{0, 2, 1, 1, 0, 0}, {X, X, 2, 4, 4, 4}, {X, 7, 9, 8, 9, 7}}},
        {"Edim7", {{0, 1, 2, 0, 2, 0}, {X, X, 2, 3, 2, 3}, {X, 7, 8, 6, 8, X}}},
        {"Eaug7", {{0, 3, 0, 1, 1, 0}, {X, X, 2, 5, 3, 4}, {X, 7, 10, 7, 9, 8}}},
        {"E9", {{0, 2, 0, 1, 0, 2}, {X, X, 2, 4, 3, 2}, {X, 7, 6, 7, 7, 7}}},
        {"Em9", {{0, 2, 0, 0, 0, 2}, {X, X, 2, 0, 3, 2}, {X, 7, 5, 7, 7, 7}}},
        {"Emaj9", {{0, 2, 1, 1, 0, 2}, {X, X, 2, 4, 4, 2}, {X, 7, 9, 8, 7, 7}}},
        {"Esus2", {{X, X, 2, 4, 5, 2}, {0, 2, 4, 4, X, X}, {X, 7, 9, 9, 7, 7}}},
        {"Esus4", {{0, 0, 2, 2, 0, 0}, {X, 7, 7, 9, 10, 7}, {X, X, 2, 2, 0, 0}}},
        {"Eadd2", {{X, X, 2, 1, 0, 2}, {X, 7, 6, 4, 7, 4}, {12, 11, 14, 11, 12, X}}},
    };
    // Walks the table and skips names that are not pinned. That the pinned names are present at
    // all is settled by NamesOrderAndCounts.
    for (const auto& [name, rows] : GripsByName())
    {
        const auto found = given.find(name);
        if (found == given.end())
            continue;
        ASSERT_EQ(rows.size(), found->second.size()) << name;
        for (std::size_t i = 0; i < rows.size(); ++i)
            EXPECT_EQ(FretsOf(*rows[i]), found->second[i]) << name << " grip " << i + 1;
    }
}

TEST(ChordGripTable, EveryRowFollowsTheRules)
{
    using namespace chord_grip_table_tests;
    std::map<std::string, const Kind*> kindOf;
    // Taken by reference, because the address of a loop copy would be invalid once the iteration
    // ends.
    for (const Kind& k : Kinds())
        kindOf[k.suffix] = &k;
    std::map<std::string, int> rootOf;
    for (int r = 0; r < 12; ++r)
        rootOf[kRoots[r]] = kRootPitchClass[r];

    int highStringsOnly = 0;
    for (const auto& [name, grips] : GripsByName())
    {
        const auto [rootText, suffix] = SplitChordName(juce::String(name));
        // Must precede the lookups: for an unknown suffix operator[] would insert a null Kind
        // pointer, which is dereferenced two lines further on.
        ASSERT_TRUE(rootOf.count(rootText.toStdString()) && kindOf.count(suffix.toStdString())) << name;
        const int root = rootOf[rootText.toStdString()];
        const Kind& kind = *kindOf[suffix.toStdString()];
        const int firstHand = GroupOf(*grips.front()).HandPosition();
        for (const ChordGrip* g : grips)
        {
            // Adds the row's text to each failure in this iteration, so the checks below need not
            // repeat it.
            SCOPED_TRACE(Describe(*g));
            std::vector<std::uint8_t> notes;
            int played = 0;
            unsigned intervals = 0;
            for (int s = 0; s < 6; ++s)
                if (g->frets[s] != X)
                {
                    ++played;
                    EXPECT_LE(g->frets[s], 16);
                    notes.push_back(static_cast<std::uint8_t>(StandardGuitarNote(s, g->frets[s])));
                    // Sets one bit per interval above the root, so octaves and doubled notes fall
                    // together. The added 120 is a multiple of 12 and only keeps the left side of
                    // % from being negative. Open Am sounds 45 52 57 60 64; with root 9 the
                    // intervals are 0 7 0 3 7, which sets bits 0, 3 and 7.
                    intervals |= 1u << ((notes.back() - root + 120) % 12);
                }
            EXPECT_GE(played, 2);
            // Counts grips that leave both of the two lowest strings silent, for the total checked
            // at the end.
            if (g->frets[0] == X && g->frets[1] == X)
                ++highStringsOnly;

            unsigned allowed = 0;
            for (int t : kind.tones)
                allowed |= 1u << t;
            // What remains after masking out the permitted tones is foreign to the chord, so it
            // has to be zero.
            EXPECT_EQ(intervals & ~allowed, 0u) << "only chord tones of " << name;
            // Tested one at a time, so that a failure names the missing tone.
            for (int t : kind.required)
                EXPECT_NE(intervals & (1u << t), 0u) << name << " needs the tone " << t << " semitones up";

            // The fingering search finds the grip itself among the ways to play its notes.
            std::vector<Fingering> found;
            FindFingerings(StringTuning(), notes.data(), static_cast<int>(notes.size()), found);
            Fingering self;
            // The search returns Fingering objects, so the row's frets are put into one before
            // looking for it.
            std::copy(g->frets, g->frets + 6, self.frets);
            EXPECT_NE(std::find(found.begin(), found.end(), self), found.end());

            // Ties are allowed, and the first grip is also compared with itself.
            EXPECT_LE(firstHand, GroupOf(*g).HandPosition()) << "the first grip of " << name << " sits lowest";
        }
    }
    // A total over the whole table: it shifts when an edit mutes or opens the low strings of a
    // row, even if that row still keeps the other rules.
    EXPECT_EQ(highStringsOnly, 174);
}

TEST(ChordGripTable, FindChordGripTakesExactNamesOnly)
{
    using namespace chord_grip_table_tests;
    const ChordGrip* a5 = FindChordGrip("A5");
    ASSERT_NE(a5, nullptr);
    EXPECT_EQ(Describe(*a5), "A5: x 0 2 x x x");
    // Gadd2 is the last name and has three grips, so its first one stands three rows before the
    // terminator.
    EXPECT_EQ(FindChordGrip("Gadd2"), ChordGripTable() + kChordGripCount - 3);
    // Near misses: a sharp where the table spells Bb, a lower-case root, trailing spaces, the
    // empty name and a root the table does not have.
    for (const char* missing : {"A#", "", "a", "Am ", "Bbm7 ", "H"})
        EXPECT_EQ(FindChordGrip(missing), nullptr) << "'" << missing << "'";
    for (const std::string& name : ExpectedNames())
    {
        const ChordGrip* g = FindChordGrip(juce::String(name));
        ASSERT_NE(g, nullptr) << name;
        EXPECT_EQ(std::string(g->name), name);
        // The first half of the condition guards the second: before the first row stands NoGrip,
        // whose null name must not reach std::string.
        EXPECT_TRUE(g == ChordGripTable() || std::string(g[-1].name) != name) << "the first of " << name;
    }
}
