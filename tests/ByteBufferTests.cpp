/*
 * Pins down the byte layout, growth and text formatting of ByteBuffer. A table of writer cases
 * compares the bytes that calls on a fresh buffer leave behind; further tests follow the capacity
 * through small and raw writes, clearing, dropping and copying. The format tests turn
 * zero-terminated text pieces into indented text, with a nesting level that the caller passes in
 * and gets back changed. The last one switches the locale of the whole process and has to put it
 * back.
 */
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace byte_buffer_tests
{
// Takes the used bytes alone; the rest of the store up to capacity has no defined content for a
// test to compare.
std::vector<uint8_t> bytesOf (const ByteBuffer& b) { return std::vector<uint8_t> (b.data, b.data + b.used); }

std::string withZeros (std::initializer_list<std::string> pieces)
{
    // Joins pieces with a zero byte after each, the way settings text is stored.
    std::string s;
    for (const auto& p : pieces)
    {
        s += p;
        // Added by hand because a zero inside a literal would end the string there. Example: the
        // pieces "0.50" and "\n" give seven bytes, 4 + 1 + 1 + 1.
        s.push_back ('\0');
    }
    return s;
}

struct WriterCase
{
    // Becomes part of the gtest name through the generator at the end of the table, so it must be
    // unique and hold no spaces or punctuation.
    const char* name;
    std::function<void (ByteBuffer&)> write;
    std::vector<uint8_t> expected;
};

class ByteBufferWriterTest : public ::testing::TestWithParam<WriterCase> {};

TEST_P (ByteBufferWriterTest, AppendsTheSpecifiedBytes)
{
    ByteBuffer b;
    GetParam().write (b);
    EXPECT_EQ (bytesOf (b), GetParam().expected);
}

// Copies by length, so the zero bytes between pieces are kept.
std::vector<uint8_t> textBytes (const std::string& s) { return std::vector<uint8_t> (s.begin(), s.end()); }

// Values out of range are clamped, not wrapped: 70000 becomes ff ff, and the signed 16-bit writer
// stops at 32000 (0x7d00) and -32000 (0x8300), so -31999 still passes as 0x8301. The BE writer
// puts the high byte first, the other multi-byte numbers the low byte first. AppendString ends
// with a zero byte and AppendText does not. A requested line end is a piece of its own with its
// own zero. Padding acts for width 3, while width 5 leaves the number bare.
INSTANTIATE_TEST_SUITE_P (
    Writers, ByteBufferWriterTest,
    ::testing::Values (
        WriterCase { "ByteLow8", [] (ByteBuffer& b) { b.WriteByte (0x1234); }, { 0x34 } },
        WriterCase { "UInt16BEClampHigh", [] (ByteBuffer& b) { b.WriteUInt16BE (70000); }, { 0xff, 0xff } },
        WriterCase { "UInt16BEClampLow", [] (ByteBuffer& b) { b.WriteUInt16BE (-5); }, { 0, 0 } },
        WriterCase { "UInt16BE258", [] (ByteBuffer& b) { b.WriteUInt16BE (258); }, { 1, 2 } },
        WriterCase { "Int16ClampHigh", [] (ByteBuffer& b) { b.WriteInt16 (40000); }, { 0x00, 0x7d } },
        WriterCase { "Int16ClampLow", [] (ByteBuffer& b) { b.WriteInt16 (-40000); }, { 0x00, 0x83 } },
        WriterCase { "Int16Inside", [] (ByteBuffer& b) { b.WriteInt16 (-31999); }, { 0x01, 0x83 } },
        WriterCase { "Float", [] (ByteBuffer& b) { b.WriteFloat (1.0f); }, { 0, 0, 0x80, 0x3f } },
        WriterCase { "Int32", [] (ByteBuffer& b) { b.WriteInt32 (-2); }, { 0xfe, 0xff, 0xff, 0xff } },
        WriterCase { "UInt32", [] (ByteBuffer& b) { b.WriteUInt32 (0x01020304u); }, { 4, 3, 2, 1 } },
        WriterCase { "U64", [] (ByteBuffer& b) { b.WriteU64 (0x0102030405060708ull); }, { 8, 7, 6, 5, 4, 3, 2, 1 } },
        WriterCase { "BytesNegativeCount", [] (ByteBuffer& b) { b.WriteBytes ("ab", -1); }, {} },
        WriterCase { "SizedEmpty", [] (ByteBuffer& b) { ByteBuffer other; b.WriteSizedBuffer (other); }, { 0, 0, 0, 0 } },
        WriterCase { "Sized", [] (ByteBuffer& b) { ByteBuffer o; o.WriteByte (9); o.WriteByte (8); b.WriteSizedBuffer (o); }, { 2, 0, 0, 0, 9, 8 } },
        WriterCase { "Int32Array", [] (ByteBuffer& b) { int32_t v[] = { 1, -1 }; b.WriteInt32Array (v, 2); }, { 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff } },
        WriterCase { "AppendString", [] (ByteBuffer& b) { b.AppendString ("ab"); }, { 'a', 'b', 0 } },
        WriterCase { "AppendText", [] (ByteBuffer& b) { b.AppendText ("ab"); }, { 'a', 'b' } },
        WriterCase { "IntText", [] (ByteBuffer& b) { b.AppendIntText (-12); }, { '-', '1', '2', 0 } },
        WriterCase { "FloatTextLineEnd", [] (ByteBuffer& b) { b.AppendFloatText (0.5, true); }, textBytes (withZeros ({ "0.50", "\n" })) },
        WriterCase { "IntPadded3", [] (ByteBuffer& b) { b.AppendIntPadded (7, 3); }, textBytes ("  7") },
        WriterCase { "IntPaddedOther", [] (ByteBuffer& b) { b.AppendIntPadded (7, 5); }, textBytes ("7") },
        WriterCase { "KeyInt", [] (ByteBuffer& b) { b.AppendKeyInt ("rows : ", 2, true); }, textBytes (withZeros ({ "rows : 2", "\n" })) },
        WriterCase { "KeyIntNoLineEnd", [] (ByteBuffer& b) { b.AppendKeyInt ("a : ", -7, false); }, textBytes (withZeros ({ "a : -7" })) },
        WriterCase { "KeyFloatRounds", [] (ByteBuffer& b) { b.AppendKeyFloat ("g : ", 0.126, false); }, textBytes (withZeros ({ "g : 0.13" })) },
        WriterCase { "KeyFloatNegative", [] (ByteBuffer& b) { b.AppendKeyFloat ("g : ", -1, false); }, textBytes (withZeros ({ "g : -1.00" })) },
        WriterCase { "KeyFloatLarge", [] (ByteBuffer& b) { b.AppendKeyFloat ("g : ", 120, true); }, textBytes (withZeros ({ "g : 120.00", "\n" })) },
        WriterCase { "KeyString", [] (ByteBuffer& b) { b.AppendKeyString ("name : ", "\"My Song\"", true); }, textBytes (withZeros ({ "name : \"My Song\"", "\n" })) }),
    [] (const auto& info) { return std::string (info.param.name); });

// The store grows as soon as a write would fill it, not when it would overflow: 63 bytes stay in
// 64, the 64th doubles it. One byte beyond the used part therefore stays free.
TEST (ByteBuffer, GrowsByDoublingForSmallWrites)
{
    ByteBuffer b;
    EXPECT_EQ (b.capacity, 64);
    for (int i = 0; i < 63; ++i)
        b.WriteByte (i);
    EXPECT_EQ (b.capacity, 64);
    b.WriteByte (63);
    EXPECT_EQ (b.capacity, 128);
    // Reads the bytes back to prove that the move to the larger store kept them.
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (b.data[i], i);
}

// A raw write that does not fit adds its own length to the capacity instead of doubling: 64 + 100
// = 164.
TEST (ByteBuffer, RawWritesGrowExactly)
{
    ByteBuffer b;
    std::vector<uint8_t> bytes (100, 7);
    b.WriteBytes (bytes.data(), 100);
    EXPECT_EQ (b.capacity, 164);
    EXPECT_EQ (b.used, 100);

    ByteBuffer c;
    c.WriteSizedBuffer (b);  // 4 bytes by doubling (64 -> still room), then 100 exactly
    EXPECT_EQ (c.used, 104);
    EXPECT_EQ (c.capacity, 164);
}

TEST (ByteBuffer, ClearKeepsTheStoreAndStopsAllocating)
{
    ByteBuffer b;
    for (int i = 0; i < 1000; ++i)
        b.WriteInt32 (i);
    b.Clear();
    // Made after the first pass and Clear, so the growth needed for the 4000 bytes is not counted;
    // the second pass has to fit into the store that is already there.
    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i)
        b.WriteInt32 (i);
    EXPECT_EQ (counter.count(), 0u);
}

// A negative count used to overflow (INT_MIN) or push the used length past the store.
TEST (ByteBuffer, DropLastNeverLengthens)
{
    struct Case
    {
        int32_t used;
        int32_t n;
        int32_t expected;
    };
    // Dropping more than is used empties the buffer, and zero or a negative count leaves it as it
    // was. In the last case 63 is the most a 64-byte store takes before growing; plain subtraction
    // of -60 would give 123.
    const Case cases[] = {
        { 5, 2, 3 },   { 5, 5, 0 },         { 5, 10, 0 },         { 5, INT32_MAX, 0 }, { 0, 1, 0 },
        { 5, 0, 5 },   { 5, -1, 5 },        { 5, INT32_MIN, 5 },  { 0, INT32_MIN, 0 }, { 63, -60, 63 },
    };
    for (const auto& c : cases)
    {
        ByteBuffer b;
        for (int32_t i = 0; i < c.used; ++i)
            b.WriteByte ('a');
        EXPECT_EQ (b.DropLast (c.n), c.expected) << c.used << " drop " << c.n;
        EXPECT_EQ (b.used, c.expected);
        EXPECT_LT (b.used, b.capacity);
    }
}

TEST (ByteBuffer, OtherOperations)
{
    ByteBuffer b;
    b.AppendText ("hello");
    EXPECT_EQ (b.DropLast (2), 3);
    EXPECT_EQ (b.DropLast (10), 0);
    // With nothing used, 63 bytes fit into 64 and 64 do not, the same spare byte as in the growth
    // test.
    EXPECT_TRUE (b.HasRoom (63));
    EXPECT_FALSE (b.HasRoom (64));
    EXPECT_TRUE (b.Reserve (10));
    // Reserve adds to the capacity even though ten bytes would have fitted: 64 + 10 = 74.
    EXPECT_EQ (b.capacity, 74);
    b.GrowDouble();
    EXPECT_EQ (b.capacity, 148);
    // One more than a signed 32-bit length can hold. The request is refused and the buffer goes on
    // working, as the append below shows.
    EXPECT_FALSE (b.Reserve (int64_t { 1 } << 31));
    b.AppendText ("xy");
    ByteBuffer copy (b);
    EXPECT_EQ (copy.capacity, b.capacity);
    EXPECT_EQ (copy.ToString(), "xy");
    ByteBuffer assigned;
    assigned = b;
    EXPECT_EQ (assigned.ToString(), "xy");
}

// A level is three spaces wide, so level 2 gives six and the inside of the braces nine. The indent
// goes before every piece, and the line end is a piece too, which explains the spaces after "mode
// : 3". The closing brace is already written at the outer level.
TEST (ByteBufferFormat, LevelTwoExampleByteForByte)
{
    ByteBuffer b;
    b.AppendKeyInt ("mode : ", 3, true);
    b.AppendString ("{\n");
    b.AppendKeyInt ("cc : ", 64, true);
    b.AppendString ("}\n");
    int level = 2;
    const std::string six (6, ' '), nine (9, ' ');
    EXPECT_EQ (b.FormatIndented (level),
               six + "mode : 3" + six + "\n" + six + "{\n" + nine + "cc : 64" + nine + "\n" + six + "}\n");
    EXPECT_EQ (level, 2);
}

TEST (ByteBufferFormat, EdgeCases)
{
    ByteBuffer empty;
    int level = 3;
    EXPECT_EQ (empty.FormatIndented (level), "");
    EXPECT_EQ (level, 3);

    ByteBuffer rows;
    rows.AppendKeyInt ("rows : ", 2, true);
    level = 1;
    EXPECT_EQ (rows.FormatIndented (level), "   rows : 2   \n");
    EXPECT_EQ (rows.ToIndentedString(), "rows : 2\n");

    ByteBuffer brace;
    brace.AppendText ("a}");
    // A closing brace at level 0 has nothing to close; the text still comes out whole.
    EXPECT_EQ (brace.ToIndentedString(), "a}");

    ByteBuffer open;
    open.AppendString ("x : Cable {\n");
    level = 0;
    open.FormatIndented (level);
    // An unclosed brace leaves the level raised for whatever the caller formats next.
    EXPECT_EQ (level, 1);
}

TEST (ByteBufferFormat, BracesInsideQuotesAreText)
{
    // A file name may hold braces; they must neither change the level nor eat characters.
    ByteBuffer b;
    // The quotes are part of the value passed in; they are what marks the braces as text.
    b.AppendKeyString ("file : ", "\"my}song{.wav\"", true);
    b.AppendKeyInt ("n : ", 1, true);
    int level = 1;
    EXPECT_EQ (b.FormatIndented (level), "   file : \"my}song{.wav\"   \n   n : 1   \n");
    EXPECT_EQ (level, 1);
}

TEST (ByteBufferFormat, NumbersIgnoreADecimalCommaLocale)
{
    const char* names[] = { "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8" };
    const char* found = nullptr;
    // Systems spell and install these locales differently, so the first one that can be set is
    // used.
    for (auto* n : names)
        if (std::setlocale (LC_ALL, n) != nullptr)
        {
            found = n;
            break;
        }
    if (found == nullptr)
        GTEST_SKIP() << "no decimal-comma locale installed";
    ByteBuffer b;
    b.AppendKeyFloat ("g : ", 1.5, false);
    b.AppendIntText (-1234567);
    PatchNode node;
    node.name = "0.25";
    // Read while the comma locale is active: a parser that follows the locale would stop at the
    // point and give 0.
    const float read = node.FloatValue();
    // Put back before the checks, because the setting holds for the whole process and would reach
    // later tests.
    std::setlocale (LC_ALL, "C");
    EXPECT_EQ (b.ToString(), withZeros ({ "g : 1.50", "-1234567" }));
    EXPECT_FLOAT_EQ (read, 0.25f);
}
} // namespace byte_buffer_tests
