/*
 * Drives the patch text parser and the readers on its nodes with short texts and compares the
 * results with trees written out by hand. Most parser checks flatten the tree into one string
 * through shape, so a whole parse is judged by a single comparison. The reader checks wrap a body
 * in braces through block and query the resulting root for numbers, texts and arrays. A last part
 * writes random settings with ByteBuffer, notes the tree they stand for while writing, and parses
 * the formatted text back. The random parts use fixed seeds, so a failing round comes back the
 * same on the next run.
 */
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace patch_parser_tests
{
// Compact shape of a node: kind, name in quotes, "=value", "@args" and children in braces.
std::string shape (const PatchNode& n)
{
    // The kind character comes first. The expected strings show 's' for a statement, '?' for a
    // query, '#' for an unsigned number, 'i' for other plain values, 'a' for an array, 'c' for a
    // call and '+' for a sum.
    std::string s (1, n.kind);
    s += "'" + n.name + "'";
    if (! n.value.empty())
        s += "=" + n.value;
    // One set argument is enough to print both places, and an unset one shows as an underscore:
    // knob(x) gives @x_, while knob(a, b) gives @ab. Without the underscore, a lone second
    // argument would look like a lone first one.
    if (n.arguments[0] != 0 || n.arguments[1] != 0)
    {
        s += "@";
        s += n.arguments[0] != 0 ? n.arguments[0] : '_';
        s += n.arguments[1] != 0 ? n.arguments[1] : '_';
    }
    if (! n.children.empty())
    {
        s += "{";
        // Siblings are parted by one space and each child is flattened by the same function, so "n
        // : { a : 1\n b : 2 }" becomes s'n'{s'a'{#'1'} s'b'{#'2'}}. Children are dereferenced
        // unchecked, so a null child is not allowed.
        for (size_t i = 0; i < n.children.size(); ++i)
            s += (i > 0 ? " " : "") + shape (*n.children[i]);
        s += "}";
    }
    return s;
}

// Every node the text yields at the top level, in order.
std::string parseAll (const std::string& text)
{
    PatchParser p (text.data(), (int32_t) text.size());
    std::string s;
    // The first null ends the loop, whether the text ran out or the parser met a byte it does not
    // pass. For "a : 1; b : 2" the result is therefore the first statement alone.
    while (auto n = p.ParseNode())
        s += (s.empty() ? "" : " | ") + shape (*n);
    return s;
}

struct ShapeCase
{
    // This becomes the suffix of the test's name, so it must be unique within its group and hold
    // nothing but letters, digits and underscores.
    const char* name;
    // A std::string instead of a char pointer, because one case carries a zero byte in the middle
    // and needs its explicit length of 11.
    std::string text;
    std::string expected;
};

class PatchParserShapeTest : public ::testing::TestWithParam<ShapeCase> {};

// One comparison covers kinds, names, values, arguments and nesting at once. A new syntax case
// needs a new row and no new code.
TEST_P (PatchParserShapeTest, BuildsTheTree) { EXPECT_EQ (parseAll (GetParam().text), GetParam().expected); }

// A sign decides the kind of a number: 1 is a '#' node but -0.50 is an 'i' node. A dash also ends
// the word before it, so "a : 1-2" yields the value 1 and then a separate statement named -2.
// Commas between bare names vanish, yet after a value the comma itself comes back as a statement.
INSTANTIATE_TEST_SUITE_P (
    Statements, PatchParserShapeTest,
    ::testing::Values (
        ShapeCase { "Colon", "a:1", "s'a'{#'1'}" },
        ShapeCase { "ColonSpaced", "a : 1", "s'a'{#'1'}" },
        ShapeCase { "WordKeepsInnerSpaces", "pitch bend range : 2", "s'pitch bend range'{#'2'}" },
        ShapeCase { "TabEndsWord", "a\t: 1", "s'a'{#'1'}" },
        ShapeCase { "NegativeIsWordValue", "volume : -0.50", "s'volume'{i'-0.50'}" },
        ShapeCase { "DashNotBeforeDigitStops", "a : -x", "s'a'" },
        ShapeCase { "DashEndsWord", "a : 1-2", "s'a'{#'1'} | s'-2'" },
        ShapeCase { "HostLine", "host 34 : Patch Settings", "s'host 34'{i'Patch Settings'}" },
        ShapeCase { "Quoted", "name : \"My Song\"", "s'name'{i'\"My Song\"'}" },
        ShapeCase { "QuotedNoEscape", "n : \"a\\\" b", "s'n'{i'\"a\\\"'} | s'b'" },
        ShapeCase { "UnclosedQuoteRunsToEnd", "n : \"abc  \n d  ", "s'n'{i'\"abc  \n d'}" },
        ShapeCase { "Query", "flag ?", "?'flag'" },
        ShapeCase { "QueryWithBlock", "flag ? { a : 1 }", "?'flag'{s'a'{#'1'}}" },
        ShapeCase { "BareNamesWithCommas", "a, b, c", "s'a' | s'b' | s'c'" },
        ShapeCase { "CommaAfterValueIsAName", "x : 1, y : 2", "s'x'{#'1'} | s',' | s'y'{#'2'}" },
        ShapeCase { "Arguments", "knob(a, b) : 1", "s'knob'@ab{#'1'}" },
        ShapeCase { "OneArgument", "knob(x) : 1", "s'knob'@x_{#'1'}" }),
    [] (const auto& info) { return std::string (info.param.name); });

// A plain word followed by a block is stored in the statement's value field, and the block's lines
// become its children; without a block the word is a child node. A quoted text never takes the
// block: in "n : \"q\" { a }" the statement n stays empty and the brace is read as the next name.
INSTANTIATE_TEST_SUITE_P (
    Values, PatchParserShapeTest,
    ::testing::Values (
        ShapeCase { "ValueWithBlock", "knob0 : Knob { value : 0.25 }", "s'knob0'=Knob{s'value'{#'0.25'}}" },
        ShapeCase { "CableBlock", "cc1 : Modulation { cc : 64 }", "s'cc1'=Modulation{s'cc'{#'64'}}" },
        ShapeCase { "BlockWithoutWord", "n : { a : 1\n b : 2 }", "s'n'{s'a'{#'1'} s'b'{#'2'}}" },
        ShapeCase { "QuotedNameBeforeBlockIsNoValue", "n : \"q\" { a }", "s'n' | s'{' | s'a'" },
        ShapeCase { "Sum", "a : b + c", "s'a'{+''{i'b' i'c'}}" },
        ShapeCase { "SumMissingSecond", "a : b +", "s'a'{+''{i'b'}}" },
        ShapeCase { "Call", "a : f(1, 2)", "s'a'{c'f'{#'1' #'2'}}" },
        ShapeCase { "CallOneOperand", "a : f(1)", "s'a'{c'f'{#'1'}}" },
        ShapeCase { "Array", "offsets : [1, -2, x]", "s'offsets'{a''{#'1' i'-2' i'x'}}" },
        ShapeCase { "EmptyArray", "o : []", "s'o'{a''}" },
        ShapeCase { "NestedArray", "o : [[1], 2]", "s'o'{a''{a''{#'1'} #'2'}}" },
        ShapeCase { "DotNumberIsWord", "a : .5", "s'a'{i'.5'}" },
        ShapeCase { "PatchHeader", "\"Song\" : Patch\n{\n   host 34 : None\n   {\n   }\n}",
                    "s'\"Song\"'=Patch{s'host 34'=None}" }),
    [] (const auto& info) { return std::string (info.param.name); });

// Bad input costs what follows it, not what was already built. In the open block case the parser
// stops at the # two levels down, and p, a, b and c are all still in the tree.
INSTANTIATE_TEST_SUITE_P (
    Malformed, PatchParserShapeTest,
    ::testing::Values (
        ShapeCase { "HashStops", "a : 1\n# comment\nb : 2", "s'a'{#'1'}" },
        ShapeCase { "SlashStops", "a : 1 // c", "s'a'{#'1'}" },
        ShapeCase { "SemicolonStops", "a : 1; b : 2", "s'a'{#'1'}" },
        ShapeCase { "Utf8Stops", "a : 1 \xc3\xa9 b", "s'a'{#'1'}" },
        ShapeCase { "ZeroByteEndsText", std::string ("a : 1\0b : 2", 11), "s'a'{#'1'}" },
        ShapeCase { "OpenBlockKeepsPartialTree", "p : { a : 1\n b : { c : 2 # x", "s'p'{s'a'{#'1'} s'b'{s'c'{#'2'}}}" },
        ShapeCase { "ColonWithoutValue", "a :", "s'a'" },
        ShapeCase { "ClosingBraceIsNoNode", "} a : 1", "" },
        ShapeCase { "Empty", "", "" }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (PatchParser, BlockReportsWhetherItClosed)
{
    const std::string closed = "{ a : 1 }";
    PatchParser p1 (closed.data(), (int32_t) closed.size());
    PatchNode root ('b');
    EXPECT_TRUE (p1.ParseBlock (root));
    EXPECT_EQ (root.ChildCount(), 1);

    // The # stops the parser before the closing brace, so the block counts as unclosed although
    // its one statement has been added to the root.
    const std::string broken = "{ a : 1 # }";
    PatchParser p2 (broken.data(), (int32_t) broken.size());
    PatchNode root2 ('b');
    EXPECT_FALSE (p2.ParseBlock (root2));
    EXPECT_EQ (root2.ChildCount(), 1);

    // Without an opening brace nothing is consumed, which leaves the caller free to read the same
    // text as something else.
    const std::string none = "a";
    PatchParser p3 (none.data(), (int32_t) none.size());
    PatchNode root3 ('b');
    EXPECT_FALSE (p3.ParseBlock (root3));
    EXPECT_EQ (p3.position, 0);
}

TEST (PatchParser, LookAheadCopyPeeksWithoutMovingTheParser)
{
    const std::string text = "host 1 : Chain\n{ a : \"}\"\n c : { b : 1 } }\nhost 2 : X";
    PatchParser p (text.data(), (int32_t) text.size());
    EXPECT_STREQ (p.NextToken(), "host 1");
    EXPECT_TRUE (p.Expect (":"));
    // A failed Expect must not use up the token: the next line still reads "Chain".
    EXPECT_FALSE (p.Expect ("Nope"));
    EXPECT_STREQ (p.NextToken(), "Chain");
    const int32_t before = p.position;
    {
        // The counter starts before the copy is made, so both copying the parser and reading a
        // token from the copy have to work without a heap allocation.
        tonvexa::test::AllocationCounter counter;
        PatchParser peek (p);
        EXPECT_STREQ (peek.NextToken(), "{");
        EXPECT_EQ (counter.count(), 0u);
    }
    EXPECT_EQ (p.position, before);

    // The settings block is parsed by a copy while the parser steps over it; quoted braces
    // do not count.
    PatchParser copy (p);
    PatchNode block ('b');
    EXPECT_TRUE (copy.ParseBlock (block));
    EXPECT_TRUE (p.SkipBlock());
    // Equal positions show that both routes ended behind the same brace. Had SkipBlock counted the
    // quoted brace after a, it would have stopped inside the quotes, and the next token would not
    // be "host 2".
    EXPECT_EQ (p.position, copy.position);
    EXPECT_STREQ (p.NextToken(), "host 2");
}

TEST (PatchParser, PeekNextIs)
{
    const std::string text = "  Knob  \n { x }";
    PatchParser p (text.data(), (int32_t) text.size());
    // The look goes past leading blanks, the word Knob, and the blanks and line break behind it,
    // to the brace. The x lies one token further and is not seen, and the position stays at 0.
    EXPECT_TRUE (p.PeekNextIs ('{'));
    EXPECT_FALSE (p.PeekNextIs ('x'));
    EXPECT_EQ (p.position, 0);
    // A quoted name is not passed over as a word is, in line with the shape case where a quoted
    // value takes no block.
    const std::string quoted = "\"Knob\" {";
    PatchParser q (quoted.data(), (int32_t) quoted.size());
    EXPECT_FALSE (q.PeekNextIs ('{'));
}

TEST (PatchParser, StopByteStaysPut)
{
    const std::string text = "a # b";
    PatchParser p (text.data(), (int32_t) text.size());
    EXPECT_STREQ (p.NextToken(), "a");
    EXPECT_EQ (p.NextToken(), nullptr);
    // The blank at index 1 is skipped but the # at index 2 is not, so each further call meets it
    // again and returns null.
    EXPECT_EQ (p.position, 2);
    EXPECT_EQ (p.NextToken(), nullptr);
}

TEST (PatchParser, TokenBufferLimit)
{
    // 999997 letters and two quotes make 999999 characters, which with the closing zero byte fill
    // 1000000 bytes exactly. This is the longest token that comes through whole.
    const std::string fits = "v : \"" + std::string (999997, 'x') + "\"";
    {
        PatchParser p (fits.data(), (int32_t) fits.size());
        auto n = p.ParseNode();
        ASSERT_NE (n, nullptr);
        EXPECT_EQ (n->children[0]->name.size(), 999999u);
    }
    // Over the limit, the token is cut to 999999 characters but still ends in a quote, so it
    // remains a well-formed quoted text. The surplus is skipped up to the real closing quote;
    // otherwise "next" would not be found as the following statement.
    const std::string huge = "v : \"" + std::string (2000000, 'y') + "\" next : 1";
    PatchParser p (huge.data(), (int32_t) huge.size());
    auto n = p.ParseNode();
    ASSERT_NE (n, nullptr);
    const auto& value = n->children[0]->name;
    EXPECT_EQ (value.size(), 999999u);
    EXPECT_EQ (value.front(), '"');
    EXPECT_EQ (value.back(), '"');
    auto next = p.ParseNode();
    ASSERT_NE (next, nullptr);
    EXPECT_EQ (shape (*next), "s'next'{#'1'}");

    // A word longer than the buffer is cut, its rest skipped.
    const std::string word = std::string (1200000, 'w') + " : 3";
    PatchParser w (word.data(), (int32_t) word.size());
    auto wn = w.ParseNode();
    ASSERT_NE (wn, nullptr);
    EXPECT_EQ (wn->name.size(), 999999u);
    // The child shows that the colon and the 3 were still recognised behind the cut word.
    EXPECT_EQ (wn->ChildCount(), 1);
}

// The token buffer is sized to the text: a token that spans the whole text still fits with its
// quotes and zero byte (the sanitizer build checks the bounds).
TEST (PatchParser, TokenSpanningTheWholeTextFits)
{
    const struct
    {
        std::string text, token;
    } cases[] = {
        { "\"abc\"", "\"abc\"" },   // closed quote
        { "\"abc  ", "\"abc" },      // unclosed: runs to the end, trailing blanks dropped
        { "\"", "\"" },              // a lone quote
        { "-12", "-12" },            // number with its sign
        { "x", "x" },
        { "{", "{" },
    };
    for (const auto& c : cases)
    {
        // The copy has exactly the text's length, so a read one byte too far leaves the
        // allocation, where a std::string would have offered its zero byte.
        const std::vector<char> exact (c.text.begin(), c.text.end()); // no terminator after it
        PatchParser p (exact.data(), (int32_t) exact.size());
        // Before the first read the current token is an empty string, not null, so it can be
        // compared or printed right away.
        EXPECT_STREQ (p.Token(), "") << c.text;
        const char* token = p.NextToken();
        ASSERT_NE (token, nullptr) << c.text;
        EXPECT_EQ (std::string (token), c.token) << c.text;
        EXPECT_EQ (p.NextToken(), nullptr) << c.text;
    }
    // A null pointer is accepted together with length 0 and behaves like a text that has already
    // ended.
    PatchParser empty (nullptr, 0);
    EXPECT_STREQ (empty.Token(), "");
    EXPECT_EQ (empty.NextToken(), nullptr);
}

TEST (PatchParser, DeepNestingStopsKeepingThePartialTree)
{
    std::string text = "root : ";
    for (int i = 0; i < 5000; ++i)
        text += "{ n : ";
    text += "1";
    for (int i = 0; i < 5000; ++i)
        text += " }";
    PatchParser p (text.data(), (int32_t) text.size());
    auto root = p.ParseNode();
    ASSERT_NE (root, nullptr);
    int depth = 0;
    const PatchNode* n = root.get();
    // Each level holds a single statement, so following the first child measures the depth that
    // was kept. The lower bound below rules out a parser that throws the tree away on reaching its
    // limit.
    while (n->ChildCount() > 0)
    {
        n = n->children[0].get();
        ++depth;
    }
    EXPECT_GT (depth, 100);
    EXPECT_LE (depth, PatchParser::maxDepth + 1);
    // Once the limit has been hit no token is left to read, so the thousands of remaining closers
    // do not turn up as new nodes.
    EXPECT_EQ (p.NextToken(), nullptr);

    // Arrays and calls nest without braces and need the limit too: 100000 unclosed openers, taken
    // one recursion each, could exhaust the stack. The statement itself must still be returned.
    std::string arrays = "a : " + std::string (100000, '[');
    PatchParser q (arrays.data(), (int32_t) arrays.size());
    EXPECT_NE (q.ParseNode(), nullptr);
    std::string calls = "a : ";
    for (int i = 0; i < 100000; ++i)
        calls += "f(";
    PatchParser r (calls.data(), (int32_t) calls.size());
    EXPECT_NE (r.ParseNode(), nullptr);
}

TEST (PatchParser, RandomTextNeverCrashes)
{
    // Bounded random texts drawn from the syntax's own bytes; run under the sanitizer build
    // this also proves nothing is read past the text (which is not zero-terminated).
    const char alphabet[] = "ab1 -.:{}[](),+?=\"\t\n#";
    std::mt19937 rng (1234);
    for (int round = 0; round < 3000; ++round)
    {
        // Lengths run from 0 to 199, so empty texts are among the rounds.
        const size_t length = rng() % 200;
        std::vector<char> text (length);
        for (auto& c : text)
            c = alphabet[rng() % (sizeof (alphabet) - 1)];
        PatchParser p (text.data(), (int32_t) text.size());
        // The empty body is enough: the loop also checks that parsing comes to an end, since a
        // parser that returned nodes without advancing would hang here.
        while (auto n = p.ParseNode())
        {
        }
        // A fresh parser starts again at the first byte, because the one above has already moved
        // through the text.
        PatchParser s (text.data(), (int32_t) text.size());
        s.SkipBlock();
    }
}

// --- readers ---------------------------------------------------------------------------------

std::unique_ptr<PatchNode> block (const std::string& body)
{
    // Static, so the characters outlive this call; the next call overwrites them.
    static std::string text;
    text = "{ " + body + " }";
    PatchParser p (text.data(), (int32_t) text.size());
    auto root = std::make_unique<PatchNode> ('b');
    p.ParseBlock (*root);
    return root;
}

// A child counts only if its value converts: "fast" and the quoted \"120\" are passed over, so a
// later bpm of 140 wins, and 7 comes back when none is left. A number too large for a double is
// not passed over but throws.
TEST (PatchNode, GetChildDoubleReadsTheFirstNumberChild)
{
    const struct
    {
        const char* body;
        double expected;
    } cases[] = {
        { "bpm : 93.50", 93.5 },          { "bpm : 0", 0.0 },
        { "bpm : -2.5", -2.5 },           { "bpm : .25", 0.25 },
        { "bpm : 1e3", 1000.0 },          { "bpm : fast", 7.0 },
        { "bpm : \"120\"", 7.0 },        { "other : 3", 7.0 },
        { "bpm : fast\nbpm : 140", 140.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (block (c.body)->GetChildDouble ("bpm", 7.0), c.expected) << c.body;
    EXPECT_THROW (block ("bpm : 1e999")->GetChildDouble ("bpm", 7.0), std::out_of_range);
}

// One row serves both integer readers. A row that makes GetInt throw expects the default 7 from
// GetIntOrDefault.
struct IntCase
{
    const char* name;
    std::string body;
    int expected;  // ignored when `throws` is set
    int throws;    // 0 none, 1 invalid argument, 2 out of range
};

class PatchNodeGetIntTest : public ::testing::TestWithParam<IntCase> {};

TEST_P (PatchNodeGetIntTest, ConvertsOrThrows)
{
    auto root = block (GetParam().body);
    switch (GetParam().throws)
    {
        case 1: EXPECT_THROW (root->GetInt ("rows", 7), std::invalid_argument); break;
        case 2: EXPECT_THROW (root->GetInt ("rows", 7), std::out_of_range); break;
        default: EXPECT_EQ (root->GetInt ("rows", 7), GetParam().expected);
    }
    // The companion never throws: what does not convert gives the default.
    EXPECT_EQ (root->GetIntOrDefault ("rows", 7), GetParam().throws != 0 ? 7 : GetParam().expected);
}

// Fractions are cut toward zero, so 12.75 gives 12 and -0.50 gives 0. A child holding an array is
// passed over like a missing one, while a word or a quoted number is taken as the setting and
// throws.
INSTANTIATE_TEST_SUITE_P (
    Readers, PatchNodeGetIntTest,
    ::testing::Values (
        IntCase { "Plain", "rows : 2", 2, 0 },
        IntCase { "Fraction", "rows : 12.75", 12, 0 },
        IntCase { "Negative", "rows : -3", -3, 0 },
        IntCase { "NegativeFraction", "rows : -0.50", 0, 0 },
        IntCase { "Missing", "cols : 2", 7, 0 },
        IntCase { "ArrayIsPassedOver", "rows : [2]", 7, 0 },
        IntCase { "FirstQualifyingChild", "rows : [2]\nrows : 5", 5, 0 },
        IntCase { "Letters", "rows : abc", 0, 1 },
        IntCase { "QuotedNumber", "rows : \"2\"", 0, 1 },
        IntCase { "TooLarge", "rows : 99999999999", 0, 2 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Both integer readers of settings agree on numbers that do not fit 32 bits: no value, so the
// caller's default holds. They differ, as specified, on text that is no number at all.
TEST (PatchNodeReaders, NumbersBeyond32BitsGiveNoValue)
{
    struct Case
    {
        const char* text;
        int orDefault;               // GetIntOrDefault with default 7
        std::optional<int> ifFits;   // IntValueIfFits
    };
    // The rows sit on both edges of the int range and one step outside each. The smallest int is
    // written as -2147483647 - 1 because 2147483648 is no int literal, so negating it would give a
    // wider type.
    const Case cases[] = {
        { "2", 2, 2 },
        { "-3", -3, -3 },
        { "2147483647", 2147483647, 2147483647 },
        { "-2147483648", -2147483647 - 1, -2147483647 - 1 },
        { "2147483648", 7, std::nullopt },
        { "-2147483649", 7, std::nullopt },
        { "-99999999999", 7, std::nullopt },
        { "99999999999999999999999", 7, std::nullopt },
        { "abc", 7, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto root = block (std::string ("rows : ") + c.text);
        EXPECT_EQ (root->GetIntOrDefault ("rows", 7), c.orDefault);
        ASSERT_EQ (root->ChildCount(), 1);
        // The outer Child (0) is the rows statement and the inner one its value node, which is
        // what IntValueIfFits takes; IntValueAt below is given the statement.
        EXPECT_EQ (PatchNode::IntValueIfFits (*root->Child (0)->Child (0)), c.ifFits);
        // Clamping applies to numbers that fit: 2147483647 becomes 20, but 2147483648 gives no
        // value instead of 20.
        EXPECT_EQ (PatchNode::IntValueAt (*root->Child (0), -20, 20),
                   c.ifFits.has_value() ? std::optional<int> (std::clamp (*c.ifFits, -20, 20)) : std::nullopt);
    }
}

TEST (PatchNodeReaders, TextStringArrayFindAndFloat)
{
        auto quoted = block ("name : \"My Song\"\nmode : Fast\noffsets : [1, -2, x]\nn : 1.75x\nbig : 1e60\ne : x");
    EXPECT_EQ (quoted->GetString ("name", true), "My Song");
    EXPECT_EQ (quoted->GetString ("name", false), "\"My Song\"");
    EXPECT_EQ (quoted->GetString ("mode", true), "Fast");
    EXPECT_EQ (quoted->GetString ("", true), "");
    EXPECT_EQ (quoted->GetString ("none", true), "");

    // The array is appended to what the list holds, so the 9 stays in front, and the x that is no
    // number adds a 0. A missing key or a value that is no array returns false and leaves the list
    // at four entries.
    std::vector<int> list { 9 };
    EXPECT_TRUE (quoted->ReadIntArray ("offsets", list));
    EXPECT_EQ (list, (std::vector<int> { 9, 1, -2, 0 }));
    EXPECT_FALSE (quoted->ReadIntArray ("missing", list));
    EXPECT_FALSE (quoted->ReadIntArray ("name", list));
    EXPECT_EQ (list.size(), 4u);

    ASSERT_NE (quoted->FindChild ("n"), nullptr);
    EXPECT_EQ (quoted->FindChild ("N"), nullptr);
    // Conversion takes the leading number and ignores the rest, so 1.75x reads as 1.75. 1e60 is
    // beyond a float's range and reads as 0 instead of infinity.
    EXPECT_FLOAT_EQ (quoted->FindChild ("n")->children[0]->FloatValue(), 1.75f);
    EXPECT_FLOAT_EQ (quoted->FindChild ("big")->children[0]->FloatValue(), 0.0f);
    EXPECT_FLOAT_EQ (quoted->FindChild ("e")->children[0]->FloatValue(), 0.0f);

    // An unclosed quote keeps its opening quote whatever the strip flag.
    const std::string open = "\"abc";
    PatchParser p (open.data(), (int32_t) open.size());
    auto node = p.ParseNode();
    ASSERT_NE (node, nullptr);
    EXPECT_EQ (node->GetText (true), "\"abc");

    std::string s = "\"x\"";
    EXPECT_TRUE (stripQuotes (s));
    EXPECT_EQ (s, "x");
    // A lone quote cannot be both the opening and the closing one, so nothing is stripped.
    s = "\"";
    EXPECT_FALSE (stripQuotes (s));
}

// Settings floats are decimal numbers: the C library's other forms (NaN and infinities) read
// as 0 like any text that does not convert, so "lineheight : nan" cannot pass a clamp.
TEST (PatchNodeReaders, NanAndInfinityReadAsZero)
{
    auto root = block ("a : nan\nb : NAN\nc : inf\nd : infinity\ne : 2.5");
    for (const char* key : { "a", "b", "c", "d" })
        EXPECT_EQ (root->FindChild (key)->children[0]->FloatValue(), 0.0f) << key;
    EXPECT_EQ (root->FindChild ("e")->children[0]->FloatValue(), 2.5f);
}

// --- round trip through the settings writers -------------------------------------------------

// Writes random settings (integers, floats, quoted texts with spaces and braces, nested cable
// blocks) and records the tree they must parse back into.
struct ExpectedNode
{
    // An empty value marks a plain line, whose text is in child; otherwise the node is a block and
    // its lines are in children. expectTree chooses its checks by this.
    std::string name, value;
    std::string child;  // the value token, for a plain line
    std::vector<ExpectedNode> children;
};

// Text and expectation are built in the same step, so their order matches line by line. Names may
// repeat, which is why the later comparison goes by index and not by name.
void writeRandom (ByteBuffer& b, std::vector<ExpectedNode>& expected, std::mt19937& rng, int depth)
{
    static const char* words[] = { "rows", "gain", "pitch bend range", "cc", "file name", "mode", "x_1" };
    const int count = 1 + (int) (rng() % 6);
    for (int i = 0; i < count; ++i)
    {
        ExpectedNode node;
        node.name = words[rng() % 7];
        // Kind 3, the nested block, is drawn only below depth 3, which bounds the recursion.
        const int kind = (int) (rng() % (depth < 3 ? 4 : 3));
        const std::string key = node.name + " : ";
        if (kind == 0)
        {
            // The cast comes before the subtraction, since the generator's result is unsigned and
            // would wrap instead of going negative. Values run from -10000 to 10000.
            const int v = (int) (rng() % 20001) - 10000;
            b.AppendKeyInt (key.c_str(), v, true);
            node.child = std::to_string (v);
        }
        else if (kind == 1)
        {
            // Thousandths between -100 and 100 give a third decimal that the two-decimal text has
            // to round. The writer must agree with printf here, down to -0.004 becoming \"-0.00\".
            const double v = ((int) (rng() % 200001) - 100000) / 1000.0;
            b.AppendKeyFloat (key.c_str(), v, true);
            char text[64];
            std::snprintf (text, sizeof (text), "%.2f", v);
            node.child = text;
        }
        else if (kind == 2)
        {
            // The unbalanced braces inside quotes matter most: if the formatter or the parser
            // counted them, indentation or nesting would go wrong from there on.
            const char* texts[] = { "\"My Song\"", "\"a {b} c\"", "\"}\"", "\"x { y\"", "\"C:/Samples/Kit {1}.wav\"" };
            node.child = texts[rng() % 5];
            b.AppendKeyString (key.c_str(), node.child.c_str(), true);
        }
        else
        {
            node.value = "Cable";
            b.AppendString ((key + "Cable\n").c_str());
            b.AppendString ("{\n");
            writeRandom (b, node.children, rng, depth + 1);
            b.AppendString ("}\n");
        }
        expected.push_back (std::move (node));
    }
}

void expectTree (const PatchNode& parsed, const std::vector<ExpectedNode>& expected)
{
    // Ends this call on a mismatch, before the loop could index past the parsed children. It
    // leaves only this level; a calling expectTree carries on with its next node.
    ASSERT_EQ (parsed.ChildCount(), (int) expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& p = *parsed.children[i];
        const auto& e = expected[i];
        EXPECT_EQ (p.name, e.name);
        EXPECT_EQ (p.value, e.value);
        if (e.value.empty())
        {
            ASSERT_EQ (p.ChildCount(), 1);
            EXPECT_EQ (p.children[0]->name, e.child);
        }
        else
            expectTree (p, e.children);
    }
}

TEST (PatchTextRoundTrip, RandomSettingsParseBackAtEveryLevel)
{
    std::mt19937 rng (42);
    for (int round = 0; round < 200; ++round)
    {
        ByteBuffer b;
        std::vector<ExpectedNode> expected;
        writeRandom (b, expected, rng, 0);
        for (int level = 0; level < 4; ++level)
        {
            // FormatIndented gets a variable of its own, and the check below demands that it hands
            // the level back unchanged.
            int l = level;
            // The writer produced bare lines, so the braces ParseBlock requires are added here.
            const std::string text = "{\n" + b.FormatIndented (l) + "}";
            EXPECT_EQ (l, level);
            PatchParser parser (text.data(), (int32_t) text.size());
            PatchNode root ('b');
            ASSERT_TRUE (parser.ParseBlock (root)) << text;
            expectTree (root, expected);
        }
    }
}
} // namespace patch_parser_tests
