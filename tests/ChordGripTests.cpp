/*
 * Checks a single grip as a value: how it is built, compared, turned into numbers, stored and
 * refingered. Small helpers build grips from fret lists and turn frets and names into text, so
 * that most expectations read like chord diagrams. The tests go from the constructors through
 * distance, symbols and queries to conversion to and from juce::var, and then to grips made from
 * positions, a dictionary or the fingering search. Two rules recur: a fret byte with its top bit
 * set counts as muted, and a grip without a name has a null name pointer.
 */
#include "livetracks/ChordGrip.h"
#include "livetracks/NoteGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace chord_grip_tests
{
constexpr std::uint8_t X = ChordGrip::kMuted;

// Takes ints so that plain literals and X can share one list. The list must hold exactly six
// entries: fewer would leave bytes uninitialised, more would write past the array.
ChordGrip Grip(std::initializer_list<int> frets, const char* name = nullptr)
{
    std::uint8_t bytes[6];
    int s = 0;
    for (int f : frets)
        bytes[s++] = static_cast<std::uint8_t>(f);
    return ChordGrip(name, bytes);
}

// Gives the strings in index order separated by spaces, such as "x 0 2 2 1 0", with no separator
// before the first.
std::string FretText(const ChordGrip& g)
{
    std::string s;
    for (std::uint8_t f : g.frets)
        s += (s.empty() ? "" : " ") + (f == X ? std::string("x") : std::to_string(f));
    return s;
}

// A std::string must not be built from a null pointer, so a missing name becomes a text that the
// case tables can expect.
std::string NameText(const ChordGrip& g)
{
    return g.name != nullptr ? g.name : "(null)";
}
} // namespace chord_grip_tests

TEST(ChordGrip, Constructors)
{
    using namespace chord_grip_tests;
    const ChordGrip none;
    EXPECT_EQ(none.name, nullptr);
    EXPECT_EQ(FretText(none), "x x x x x x");
    EXPECT_EQ(none.value, 0);

    const std::uint8_t am[6] = {X, 0, 2, 2, 1, 0};
    const ChordGrip named("Am", am);
    // Copies name and frets from the other grip and takes only the label from the second argument.
    const ChordGrip labelled(named, "verse");
    EXPECT_EQ(NameText(labelled), "Am");
    EXPECT_EQ(FretText(labelled), "x 0 2 2 1 0");
    EXPECT_EQ(labelled.label, "verse");

    // The explicit juce::String picks the constructor that takes nothing but a label; the frets
    // stay muted.
    const ChordGrip labelOnly(juce::String("intro"));
    EXPECT_EQ(labelOnly.name, nullptr);
    EXPECT_EQ(FretText(labelOnly), "x x x x x x");
    EXPECT_EQ(labelOnly.label, "intro");

    // Here "x" is the label. The name is not passed in but worked out from the frets.
    const ChordGrip classified(am, "x");
    EXPECT_EQ(NameText(classified), "Am") << "named by the classifier";
    const std::uint8_t muted[6] = {X, X, X, X, X, X};
    EXPECT_EQ(ChordGrip(muted, "").name, nullptr) << "no string played, no name";

    // 0x103 keeps its low byte 3, and -1 becomes 255, which reads as muted.
    const ChordGrip fromInts("G", 3, 2, 0, 0, 0x103, -1);
    EXPECT_EQ(FretText(fromInts), "3 2 0 0 3 x") << "the low byte of each integer";
}

TEST(ChordGrip, DistanceAndSameFrets)
{
    using namespace chord_grip_tests;
    struct Case
    {
        const char* name;
        ChordGrip a;
        ChordGrip b;
        int distance;
    };
    // A against E, string by string: 1 for the string muted in only one grip, then |0-2| = 2, 0,
    // |2-1| = 1, |2-0| = 2 and 0, which makes 6.
    const Case cases[] = {
        {"A against E", Grip({X, 0, 2, 2, 2, 0}), Grip({0, 2, 2, 1, 0, 0}), 6},
        {"identical", Grip({X, 0, 2, 2, 2, 0}), Grip({X, 0, 2, 2, 2, 0}), 0},
        // Derived: strings 0 and 1 muted in both add 0, string 2 muted in one adds 1, the
        // fretted strings their differences |5-9| + |7-7| + |12-3| = 13: 14 in all.
        {"mixed", Grip({X, X, X, 5, 7, 12}), Grip({X, X, 4, 9, 7, 3}), 14},
        {"all muted", ChordGrip(), ChordGrip(), 0},
    };
    for (const Case& c : cases)
    {
        // Measured in both directions because the distance has to be symmetric. SameFrets and
        // DifferentFrets must agree with a distance of zero or not.
        EXPECT_EQ(c.a.Distance(c.b), c.distance) << c.name;
        EXPECT_EQ(c.b.Distance(c.a), c.distance) << c.name;
        EXPECT_EQ(c.a.SameFrets(c.b), c.distance == 0) << c.name;
        EXPECT_EQ(c.a.DifferentFrets(c.b), c.distance != 0) << c.name;
    }
    ChordGrip relabelled(Grip({X, 0, 2, 2, 2, 0}, "A"), "other");
    relabelled.value = 7;
    EXPECT_TRUE(relabelled.SameFrets(Grip({X, 0, 2, 2, 2, 0}))) << "name, label and value are not compared";
}

TEST(ChordGrip, PositionSymbols)
{
    using namespace chord_grip_tests;
    // The symbol is 22 * string + fret + 2, so string 5 at fret 7 gives 110 + 7 + 2 = 119.
    EXPECT_EQ(ChordGrip::PositionSymbol(5, 7), 119);
    EXPECT_EQ(ChordGrip::PositionSymbol(0, 0), 2);
    // 242 + 21 + 2 = 265 does not fit a byte and leaves 9.
    EXPECT_EQ(ChordGrip::PositionSymbol(11, 21), (22 * 11 + 21 + 2) & 0xff) << "taken modulo 256";

    const ChordGrip single = Grip({X, X, X, X, X, 7});
    EXPECT_EQ(single.SingleSymbol(), 119);
    EXPECT_TRUE(single.IsSingleNote());
    // A single symbol exists only when exactly one string sounds; two notes or none give 0.
    EXPECT_EQ(Grip({X, X, X, X, 5, 7}).SingleSymbol(), 0);
    EXPECT_EQ(ChordGrip().SingleSymbol(), 0);
    EXPECT_FALSE(ChordGrip().IsSingleNote());
    EXPECT_EQ(Grip({X, X, X, X, 200, X}).SingleSymbol(), 0) << "a fret with the top bit set is muted";

    // Muted strings give 1 + 22s, played ones 2 + 22s + fret; string 0 in the lowest byte.
    EXPECT_EQ(ChordGrip().Symbols(), 0x6F59432D1701ULL);
    // From string 0 upwards the bytes are 2, 2+22+2 = 26, 2+44+2 = 48, 2+66+1 = 69, 2+88 = 90 and
    // 2+110 = 112, or 02 1A 30 45 5A 70 in hex. The literal shows them in reverse, because string
    // 0 is the lowest byte.
    EXPECT_EQ(Grip({0, 2, 2, 1, 0, 0}).Symbols(), 0x705A45301A02ULL);
}

TEST(ChordGrip, QueriesAndLabels)
{
    using namespace chord_grip_tests;
    const StringTuning standard;
    EXPECT_TRUE(Grip({X, 0, 2, 2, 2, 0}).HasSound());
    EXPECT_FALSE(ChordGrip().HasSound());
    EXPECT_FALSE(Grip({X, 128, 255, 200, X, X}).HasSound()) << "top-bit frets count as muted";
    // An open string is a played string at fret 0, so it counts as the lowest fret.
    EXPECT_EQ(Grip({X, 3, 2, 0, 1, 0}).LowestFret(), 0);
    EXPECT_EQ(Grip({X, X, 7, 9, 10, 9}).LowestFret(), 7);
    // With no string played there is no fret to report, and -1 cannot be confused with the open
    // string's 0.
    EXPECT_EQ(ChordGrip().LowestFret(), -1);
    // The open string 1 sounds 45, and three frets up give 48.
    EXPECT_EQ(Grip({X, 3, 2, 0, 1, 0}).LowestNote(standard), 48);
    EXPECT_EQ(Grip({X, X, 2, 0, 1, 0}).LowestNote(standard), 52) << "the lowest note, not the lowest string";
    // String 2 at fret 7 sounds 57 while the open string 3 sounds 55, so the higher string holds
    // the lowest note.
    EXPECT_EQ(Grip({X, X, 7, 0, X, X}).LowestNote(standard), 55);
    EXPECT_EQ(ChordGrip().LowestNote(standard), -1);
    // The shift lowers the open string 1 from 45 to 43.
    EXPECT_EQ(Grip({X, 0, X, X, X, X}).LowestNote(standard.Shifted(-2)), 43) << "on the given tuning";

    struct LabelCase
    {
        const char* label;
        bool has;
    };
    // An empty text or one made of dashes alone counts as no label. Any other character makes it
    // one, even a single space.
    for (const LabelCase& c : {LabelCase{"", false}, LabelCase{"---", false}, LabelCase{"-", false},
                               LabelCase{"-a-", true}, LabelCase{"Verse", true}, LabelCase{" ", true}})
        EXPECT_EQ(ChordGrip(juce::String(c.label)).HasLabel(), c.has) << "'" << c.label << "'";
}

TEST(ChordGrip, VarRoundTripAndBadVars)
{
    using namespace chord_grip_tests;
    const ChordGrip am1 = *FindChordGrip("Am");
    const juce::var v = am1.ToVar();
    ASSERT_TRUE(v.isArray());
    // Six frets followed by the label. The size is asserted first because the checks below index
    // the array.
    ASSERT_EQ(v.size(), 7);
    // A muted string is stored as -1, not as the byte value used inside the grip.
    const int expected[6] = {-1, 0, 2, 2, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(static_cast<int>(v[i]), expected[i]);
    EXPECT_EQ(v[6].toString(), "");

    const ChordGrip back = ChordGrip::FromVar(v);
    EXPECT_EQ(FretText(back), "x 0 2 2 1 0");
    EXPECT_EQ(NameText(back), "Am") << "the name comes from the classifier";

    // The label is read from index 6, and entries after it have no effect.
    juce::Array<juce::var> labelled{3, 2, 0, 0, 3, 3, "Chorus", "ignored"};
    const ChordGrip g = ChordGrip::FromVar(juce::var(labelled));
    EXPECT_EQ(FretText(g), "3 2 0 0 3 3");
    EXPECT_EQ(g.label, "Chorus");
    EXPECT_EQ(NameText(g), "G");

    // Anything but an array of seven or more gives an all-muted grip with an empty label.
    juce::Array<juce::var> sixOnly{3, 2, 0, 0, 3, 3};
    // Covers a void value, a number, a text that merely looks like a grip, an array one entry
    // short and an empty array.
    for (const juce::var& bad : {juce::var(), juce::var(5), juce::var("x 0 2 2 1 0"), juce::var(sixOnly),
                                 juce::var(juce::Array<juce::var>())})
    {
        const ChordGrip r = ChordGrip::FromVar(bad);
        EXPECT_EQ(FretText(r), "x x x x x x") << bad.toString();
        EXPECT_TRUE(r.label.isEmpty());
        EXPECT_EQ(r.name, nullptr);
    }
}

TEST(ChordGrip, FromPositions)
{
    using namespace chord_grip_tests;
    // A null list is accepted and gives a grip with no string played.
    EXPECT_EQ(FretText(ChordGrip::FromPositions(nullptr)), "x x x x x x");
    NoteGroup g;
    g.AddCopy(StringPosition(2, 7));
    g.AddCopy(StringPosition(4, 0));
    g.AddCopy(StringPosition(2, 9));
    g.AddCopy(StringPosition(6, 1)); // a seventh string has no place in a grip
    const ChordGrip grip = ChordGrip::FromPositions(&g.notes);
    EXPECT_EQ(FretText(grip), "x x 7 x 0 x") << "the first position on string 2 wins";
    // The frets are taken over without giving the grip a name.
    EXPECT_EQ(grip.name, nullptr);
}

TEST(ChordGrip, SplitChordName)
{
    struct Case
    {
        const char* name;
        const char* root;
        const char* suffix;
    };
    // In these cases an accidental as second or third character puts the cut after two characters,
    // hence "C7" and "b5"; otherwise it falls after one. An empty name gives the placeholders "X"
    // and "Y", not empty parts.
    const Case cases[] = {
        {"Bbm7", "Bb", "m7"}, {"Am", "A", "m"},   {"C7b5", "C7", "b5"}, {"", "X", "Y"},
        {"C#m", "C#", "m"},   {"C", "C", ""},     {"Ab", "Ab", ""},     {"Cm#5", "Cm", "#5"},
        {"G#", "G#", ""},     {"Dsus4", "D", "sus4"},
    };
    for (const Case& c : cases)
    {
        const auto [root, suffix] = SplitChordName(c.name);
        EXPECT_EQ(root, c.root) << c.name;
        EXPECT_EQ(suffix, c.suffix) << c.name;
    }
}

TEST(ChordGrip, FromDictionary)
{
    using namespace chord_grip_tests;
    // Keys use the flat spellings Bb and Db but the sharp G#, while a root sounded alone is named
    // with sharps. The lookups below have to bridge that difference.
    GripDictionary dictionary;
    dictionary["Bbm7"] = {Grip({X, 1, 3, 1, 2, 1}, "Bbm7"), Grip({6, 8, 6, 6, 6, 6}, "Bbm7")};
    dictionary["G#"] = {Grip({4, 6, 6, 5, 4, 4}, "G#")};
    // An empty list under an existing key is a different case from a missing key; both must give a
    // muted grip.
    dictionary["Dbdim"] = {};
    dictionary["Bbm7"][1].label = "kept";
    dictionary["Bbm7"][1].value = 3;

    struct Case
    {
        const char* name;
        int root;
        int suffix;
        int index;
        const char* frets;
        const char* gripName;
    };
    // Roots count semitones from A, so 1 is A#, 4 is C# and 11 is G#. Suffix -1 asks for the root
    // alone, where the index plays no part: A with index 5 is still the open string. With a
    // suffix, 0 is the plain major, 2 is dim and 6 is m7. A negative index gives the first grip,
    // and one past the end gives none.
    const Case cases[] = {
        // The root alone at its lowest position, named by the classifier.
        {"F alone", 8, -1, 0, "1 x x x x x", "F"},
        {"A alone", 0, -1, 5, "x 0 x x x x", "A"},
        {"C# alone", 4, -1, 0, "x 4 x x x x", "C#"},
        {"D# alone", 6, -1, 0, "x x 1 x x x", "D#"},
        {"G# alone", 11, -1, 0, "4 x x x x x", "G#"},
        {"no root", 12, -1, 0, "x x x x x x", "(null)"},
        // Dictionary keys with the table's spelling.
        {"A# respelled", 1, 6, 0, "x 1 3 1 2 1", "Bbm7"},
        {"second grip", 1, 6, 1, "6 8 6 6 6 6", "Bbm7"},
        {"negative index", 1, 6, -4, "x 1 3 1 2 1", "Bbm7"},
        {"G# stays", 11, 0, 0, "4 6 6 5 4 4", "G#"},
        // Keys or grips the dictionary does not have give NoGrip.
        {"missing key", 3, 0, 0, "x x x x x x", "(null)"},
        {"index past the list", 1, 6, 2, "x x x x x x", "(null)"},
        {"empty list", 4, 2, 0, "x x x x x x", "(null)"},
        {"suffix out of range", 1, 16, 0, "x x x x x x", "(null)"},
        {"root out of range reads A", 99, 6, 0, "x x x x x x", "(null)"},
    };
    for (const Case& c : cases)
    {
        const ChordGrip g = ChordGrip::FromDictionary(dictionary, c.root, c.suffix, c.index);
        EXPECT_EQ(FretText(g), c.frets) << c.name;
        EXPECT_EQ(NameText(g), c.gripName) << c.name;
    }
    // The entry is copied whole, label and value included, not rebuilt from its frets.
    const ChordGrip copy = ChordGrip::FromDictionary(dictionary, 1, 6, 1);
    EXPECT_EQ(copy.label, "kept");
    EXPECT_EQ(copy.value, 3);
}

TEST(ChordGrip, AllFingeringsAndRefingerNear)
{
    using namespace chord_grip_tests;
    // The open C shape: its notes 48 52 55 60 64 have four fingerings, cheapest first.
    ChordGrip c = Grip({X, 3, 2, 0, 1, 0}, "C");
    // Set so the two methods can be told apart: AllFingerings resets label and value, while
    // RefingerNear keeps them.
    c.label = "dropped";
    c.value = 9;
    const std::vector<ChordGrip> all = c.AllFingerings();
    const std::vector<std::string> expected = {"x 3 2 0 1 0", "8 7 5 5 5 x", "8 7 5 5 x 0", "8 7 10 0 x 0"};
    // Asserted because the loop indexes expected by positions in all.
    ASSERT_EQ(all.size(), expected.size());
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ(FretText(all[i]), expected[i]);
        // Both sides are const char*, so this compares addresses, not text.
        EXPECT_EQ(all[i].name, c.name) << "the grip's own name pointer";
        EXPECT_TRUE(all[i].label.isEmpty());
        EXPECT_EQ(all[i].value, 0);
    }
    EXPECT_TRUE(ChordGrip().AllFingerings().size() == 1 && !ChordGrip().AllFingerings()[0].HasSound())
        << "no notes: the one empty fingering";

    struct Case
    {
        const char* name;
        ChordGrip reference;
        const char* frets;
    };
    const Case cases[] = {
        {"near the A shape at 8", Grip({8, 7, 5, 5, 5, X}), "8 7 5 5 5 x"},
        {"near the nut", Grip({X, 3, 2, 0, 1, 0}), "x 3 2 0 1 0"},
        // Top-bit frets are read as muted: (200 7 5 5 5 130) is (x 7 5 5 5 x), whose mean 5.5
        // stands in for strings 0 and 5; 8 7 5 5 5 x is then nearest (distance 6.5).
        {"top-bit frets", Grip({200, 7, 5, 5, 5, 130}), "8 7 5 5 5 x"},
    };
    for (const Case& k : cases)
    {
        // The notes come from c and only the choice among its fingerings depends on the reference,
        // so the result is one of the four listed above.
        const ChordGrip r = c.RefingerNear(k.reference);
        EXPECT_EQ(FretText(r), k.frets) << k.name;
        EXPECT_EQ(r.name, c.name);
        EXPECT_EQ(r.label, "dropped");
        EXPECT_EQ(r.value, 9);
    }
    // A reference without played strings still gives a result. Note 40 exists only on the open
    // string 0, which leaves string 1 for note 46, so there is just one fingering to choose.
    EXPECT_EQ(FretText(Grip({0, 1, X, X, X, X}).RefingerNear(ChordGrip())), "0 1 x x x x");
}
