// Reading of Scala scale and keyboard-mapping texts and the key table built from them, on
// hand-written fixtures: 12- and 19-tone scales, ratios, unmapped keys, malformed texts and
// counts that would ask for giant allocations.

#include "framework/DedoridFrame.h"
#include "modules/midi/ScalaTuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace scala_tuning_tests
{
// Tuned MIDI pitch of key k in a table.
double PitchOf (const scala::Table& t, int key)
{
    // Entry key + 256 belongs to `key`, so negative keys down to -256 have a place. Entries are
    // ratios to kNoteZeroHz; multiplying gives Hz, and the formula turns 440 Hz into 69 and each
    // doubling into 12 more.
    return 12.0 * std::log2 (t[(size_t) (key + 256)] * scala::kNoteZeroHz / 440.0) + 69.0;
}

// `before`, a NUL byte, then `after`.
std::string WithNul (const std::string& before, const std::string& after)
{
    // The NUL is added by count because a literal with "\0" inside would be cut there when it
    // becomes a std::string.
    return before + std::string (1, '\0') + after;
}

// Writes the n steps without the starting tone, so the last line is the octave, 1200.
// std::to_string prints six decimals, and the point in them marks a line as cents and not as a
// ratio; 1200 / 7 is thus rounded to 171.428571.
std::string EqualScale (int n)
{
    std::string text = "! " + std::to_string (n) + "-tone\n" + std::to_string (n) + " equal\n " + std::to_string (n) + "\n!\n";
    for (int i = 1; i <= n; ++i)
        text += " " + std::to_string (1200.0 * i / n) + "\n";
    return text;
}

TEST (ScalaTuning, TwelveToneDefaultsMapEveryKeyToItself)
{
    scala::Table table {};
    std::string error;
    ASSERT_TRUE (scala::BuildTable (scala::EqualTemperament12(), scala::DefaultMapping(), table, error));
    // -256 and 255 are entries 0 and 511, so both ends are covered along with the keys around 0
    // and middle C.
    for (int k : { -256, -1, 0, 1, 59, 60, 61, 69, 127, 255 })
        EXPECT_NEAR (PitchOf (table, k), k, 1e-9) << k;
    // Key 0 is the base of the ratios, so its entry is 1.
    EXPECT_NEAR (table[256], 1.0, 1e-12);

    scala::Scale parsed;
    ASSERT_TRUE (scala::ParseScale (EqualScale (12), parsed, error));
    ASSERT_EQ (parsed.tones.size(), 12u);
    EXPECT_EQ (parsed.description, "12 equal");
    EXPECT_DOUBLE_EQ (parsed.tones[11].cents, 1200.0);
    // `value` counts octaves in a straight line from 1, as 1 + cents / 1200. It is not the
    // frequency ratio: 100 cents give 1.0833 here, while the ratio would be 1.0595.
    EXPECT_DOUBLE_EQ (parsed.tones[0].value, 1.0 + 100.0 / 1200.0);
}

TEST (ScalaTuning, NineteenTonesSpreadKeysAroundMiddleC)
{
    scala::Scale scale;
    std::string error;
    ASSERT_TRUE (scala::ParseScale (EqualScale (19), scale, error)) << error;
    scala::Table table {};
    ASSERT_TRUE (scala::BuildTable (scale, scala::DefaultMapping(), table, error));
    // Middle C keeps its usual 261.63 Hz whatever the scale; the other keys spread out from it.
    EXPECT_NEAR (table[60 + 256] * scala::kNoteZeroHz, 261.6255653, 1e-6);
    // One step is 1200 / 19 = 63.1579 cents, on both sides of key 60.
    for (int k = 40; k < 80; ++k)
        EXPECT_NEAR ((PitchOf (table, k + 1) - PitchOf (table, k)) * 100.0, 63.1579, 1e-3) << k;
    // Key 79 is 60 + 19, a full turn of the scale, and so sounds where key 72 does in 12 tones.
    EXPECT_NEAR (PitchOf (table, 79), 72.0, 1e-9) << "19 keys make one octave";
}

TEST (ScalaTuning, RatiosWholeNumbersAndCommentsAreRead)
{
    // Covers a comment after the count, words after a ratio, and a whole number without a slash:
    // "2" means 2/1 and must give 1200 cents, not 2.
    const std::string text = "! just.scl\n!\nJust intonation, 5-limit  \n 7 ! count\n9/8\n5/4 major third\n4/3\n3/2\n"
                             "5/3\n15/8\n2\n";
    scala::Scale scale;
    std::string error;
    ASSERT_TRUE (scala::ParseScale (text, scale, error)) << error;
    ASSERT_EQ (scale.tones.size(), 7u);
    // 1200 * log2 (5/4) is 386.3137; tones[0] is 9/8, since the starting tone is not listed.
    EXPECT_NEAR (scale.tones[1].cents, 386.3137, 1e-3);
    EXPECT_NEAR (scale.tones[3].cents, 701.955, 1e-3);
    EXPECT_DOUBLE_EQ (scale.tones[6].cents, 1200.0);
}

TEST (ScalaTuning, MalformedTextsAreRefusedAndLeaveTheOutputAlone)
{
    struct Case
    {
        const char* name;
        std::string text;
    };
    const Case scales[] = {
        { "empty", "" },
        { "count missing", "title\n" },
        { "count not a number", "title\nmany\n100.0\n" },
        { "count of 10^9", "title\n1000000000\n100.0\n" },
        { "count negative", "title\n-3\n100.0\n" },
        { "fewer tones than counted", "title\n3\n100.0\n200.0\n" },
        { "tone not a number", "title\n2\nabc\n1200.0\n" },
        { "zero ratio", "title\n2\n0/1\n2/1\n" },
        { "zero denominator", "title\n2\n3/0\n2/1\n" },
        { "negative ratio", "title\n1\n-3/2\n" },
        // A byte outside printable text inside a number: "12" would be read as 12 cents.
        { "NUL inside cents", WithNul ("title\n1\n12", "00.0\n") },
        { "NUL inside a ratio", WithNul ("title\n1\n3", "/2\n") },
        { "NUL inside the count", WithNul ("title\n1", "2\n1200.0\n") },
        { "control byte in cents", "title\n1\n1200.0\x01\n" },
        { "byte above ASCII in cents", "title\n1\n1200\xc2\xa0.0\n" },
    };
    for (const auto& c : scales)
    {
        // The scale starts with 12 tones, a number no text in the list would yield, so a partly
        // read result shows in the size.
        scala::Scale scale = scala::EqualTemperament12();
        std::string error;
        EXPECT_FALSE (scala::ParseScale (c.text, scale, error)) << c.name;
        EXPECT_FALSE (error.empty()) << c.name;
        EXPECT_EQ (scale.tones.size(), 12u) << c.name;
    }
    // A full header has seven numbers: size, first key, last key, middle key, reference key, its
    // frequency and the degree of the octave. The first case stops after five; most others spoil a
    // single field.
    const Case mappings[] = {
        { "header short", "12\n0\n127\n60\n69\n" },
        { "size of 10^9", "1000000000\n0\n127\n60\n69\n440.0\n12\n" },
        { "size negative", "-1\n0\n127\n60\n69\n440.0\n12\n" },
        { "key beyond 127", "0\n0\n128\n60\n69\n440.0\n12\n" },
        { "frequency zero", "0\n0\n127\n60\n69\n0\n12\n" },
        { "entry malformed", "2\n0\n127\n60\n60\n261.6\n12\n0\nseven\n" },
        { "NUL inside the size", WithNul ("1", "2\n0\n127\n60\n69\n440.0\n12\n") },
        { "NUL inside the frequency", WithNul ("0\n0\n127\n60\n69\n440", ".0\n12\n") },
        { "control byte in an entry", "1\n0\n127\n60\n60\n261.6\n12\n0\x7f\n" },
    };
    for (const auto& c : mappings)
    {
        scala::KeyboardMapping mapping;
        // 11 stands as the middle key in none of the texts, so it survives only if the refused
        // mapping was not written.
        mapping.middleKey = 11;
        std::string error;
        EXPECT_FALSE (scala::ParseMapping (c.text, mapping, error)) << c.name;
        EXPECT_EQ (mapping.middleKey, 11) << c.name;
    }
}

TEST (ScalaTuning, MappingWithUnmappedKeysAndReferencePitch)
{
    // Seven white keys of each octave carry a 7-tone scale; black keys are unmapped; A 69 is 440.
    const std::string kbm = "! white.kbm\n12\n0\n127\n60\n69\n440.000000\n7\n! map\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
    scala::KeyboardMapping mapping;
    std::string error;
    ASSERT_TRUE (scala::ParseMapping (kbm, mapping, error)) << error;
    ASSERT_EQ (mapping.keys.size(), 12u);
    // An "x" in the text is stored as -1.
    EXPECT_EQ (mapping.keys[1], -1);
    EXPECT_EQ (mapping.keys[11], 6);
    EXPECT_EQ (mapping.octaveDegrees, 7);

    scala::Scale scale;
    ASSERT_TRUE (scala::ParseScale (EqualScale (7), scale, error));
    scala::Table table {};
    ASSERT_TRUE (scala::BuildTable (scale, mapping, table, error)) << error;
    // Key 69 is 9 above the middle key, and entry 9 of the pattern is degree 5. The table is
    // shifted until that degree sounds at 440 Hz, which leaves key 60 at about 268.2 Hz instead of
    // 261.6.
    EXPECT_NEAR (table[69 + 256] * scala::kNoteZeroHz, 440.0, 1e-9);
    // Keys 60 and 62 are neighbouring degrees, 0 and 1, so they lie one seventh of an octave apart
    // and not two semitones.
    EXPECT_NEAR ((PitchOf (table, 62) - PitchOf (table, 60)) * 100.0, 1200.0 / 7.0, 1e-6);
    EXPECT_DOUBLE_EQ (table[61 + 256], table[60 + 256]) << "an unmapped key repeats the one below";
    // Twelve keys are one turn of the pattern and move up by octaveDegrees, 7 tones of this scale,
    // which is 1200 cents.
    EXPECT_NEAR (PitchOf (table, 72) - PitchOf (table, 60), 12.0, 1e-9);

    // The reference key unmapped, or a degree beyond the scale: no table.
    scala::Table untouched {};
    // A mark that a refused build must leave in place; it is checked once after all three
    // refusals.
    untouched[3] = 7.0;
    // Key 61 falls on entry 1, an "x", so there is no degree to tie the frequency to.
    mapping.tuningConstantKey = 61;
    EXPECT_FALSE (scala::BuildTable (scale, mapping, untouched, error));
    // The reference is made valid again first, so the next refusal can come only from degree 9,
    // which a scale of 7 tones does not have.
    mapping.tuningConstantKey = 69;
    mapping.keys[0] = 9;
    EXPECT_FALSE (scala::BuildTable (scale, mapping, untouched, error));
    EXPECT_FALSE (scala::BuildTable (scala::Scale {}, scala::DefaultMapping(), untouched, error));
    EXPECT_EQ (untouched[3], 7.0);
}
} // namespace scala_tuning_tests
