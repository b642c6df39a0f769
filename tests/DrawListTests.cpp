/*
 * Pins down the bytes, flags and store sizes that DrawList's writers produce. A table of
 * WriterCase rows drives one parameterised test: it runs a call on a new list, compares bytes and
 * flags, then has DecodeDrawStream read the stream back, so writer and decoder check each other.
 * The single tests after it cover what one call can't show, such as growth, clearing, clipping,
 * text search and hashing. The last test feeds the decoder broken streams, as the others rely on
 * it to report errors.
 */
#include "render/DrawList.h"
#include "tests/DrawStreamDecoder.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

namespace draw_list_tests
{
using Bytes = std::vector<std::uint8_t>;

using Expect = tonvexa::test::StreamBytes;

Bytes Contents (const DrawList& list) { return Bytes (list.Data(), list.Data() + list.Length()); }

// Turns pairs of hex digits into bytes, so "012c" gives 01 2c. Both digits of a pair must stand
// together and none may be left over, as p moves two characters at a time and would step over the
// ending NUL.
Bytes Hex (const char* text)
{
    Bytes out;
    for (const char* p = text; *p != 0;)
    {
        if (*p == ' ')
        {
            ++p;
            continue;
        }
        out.push_back (static_cast<std::uint8_t> (std::stoi (std::string (p, 2), nullptr, 16)));
        p += 2;
    }
    return out;
}

// One call on a new list and the state it must leave behind. A row for a call that writes nothing
// expects the starting flags, changed 0 and uniform 3.
struct WriterCase
{
    const char* name;
    std::function<void (DrawList&)> write;
    Bytes expected;
    int changed; // after writing to a new list
    // A new list has 3. An outlined FillRect takes it to 0, while a filled FillRect, Pixel and
    // LevelRect leave it at 3.
    int uniform;
};

// Alpha is 128 so that a writer which dropped it or forced it to 255 would fail.
const ColourRGBA red { 255, 0, 0, 128 };

// Fills three stops whatever count says, so a test can pass a count out of range and still know
// the result: 0 is written as one stop and 7 as three.
DrawGradient TwoStops (std::uint8_t count)
{
    DrawGradient g;
    g.count = count;
    g.x1 = 0.5f, g.y1 = 0.0f, g.x2 = 0.5f, g.y2 = 1.0f;
    g.radial = 1;
    g.colours[0] = { 1, 2, 3, 4 };
    g.colours[1] = { 5, 6, 7, 8 };
    g.colours[2] = { 9, 10, 11, 12 };
    g.positions[0] = 0, g.positions[1] = 40, g.positions[2] = 100;
    return g;
}

// Two rows of two four-byte pixels in a stride of 12. The 99s pad each row and must not turn up in
// the stream.
const std::uint8_t image[2 * 12] = { 1, 2, 3, 4, 5, 6, 7, 8, 99, 99, 99, 99, //
                                     9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99 };
const PointF twoPoints[2] = { { 0.1f, 0.2f }, { 0.3f, 0.4f } };
const float twoValues[2] = { -1.0f, 1.0f };

// Expect builds the bytes in a temporary, and the closing .v copies them out before it goes.
// Floats and int32 values are little-endian but u16 fields have the high byte first: Line writes
// 1.0 as 0000803f, Pixel writes 300 as 012c.
std::vector<WriterCase> WriterCases()
{
    // The edge rows show the rules. Cell header and pixel values clamp to 0..65535, so -5 becomes
    // 0 and 70000 becomes ffff. Text drops control characters, while a path and a font name keep
    // their tabs. A null text writes nothing, not even its colour, but a polygon count of -3
    // becomes 0 and still leaves both records. Pointer's last argument, 1.5, shows up only as the
    // white colour record, and FillTriangle repeats its first point as a fourth.
    return {
        { "CellHeader", [] (DrawList& d) { d.WriteCellHeader (1, 2, 300, 4); }, Hex ("01 0001 0002 012c 0004"), 0, 3 },
        { "CellHeaderClamped", [] (DrawList& d) { d.WriteCellHeader (-5, 70000, 10, 20); }, Hex ("01 0000 ffff 000a 0014"), 0, 3 },
        { "SetColour", [] (DrawList& d) { d.SetColour (red); }, Hex ("05 ff 00 00 80"), 0, 3 },
        { "SetGradientTwoStops", [] (DrawList& d) { d.SetGradient (TwoStops (2)); },
          Expect().b (6).b (2).fs ({ 0.5f, 0.0f, 0.5f, 1.0f }).b (1).b (0).c (1, 2, 3, 4).b (40).c (5, 6, 7, 8).v, 0, 3 },
        { "SetGradientCountZeroWritesOneStop", [] (DrawList& d) { d.SetGradient (TwoStops (0)); },
          Expect().b (6).b (1).fs ({ 0.5f, 0.0f, 0.5f, 1.0f }).b (1).b (0).c (1, 2, 3, 4).v, 0, 3 },
        { "SetGradientCountSevenWritesThree", [] (DrawList& d) { d.SetGradient (TwoStops (7)); },
          Expect().b (6).b (3).fs ({ 0.5f, 0.0f, 0.5f, 1.0f }).b (1).b (0).c (1, 2, 3, 4).b (40).c (5, 6, 7, 8).b (100).c (9, 10, 11, 12).v, 0, 3 },
        { "FillRectFilled", [] (DrawList& d) { d.FillRect (0, 0, 1, 1, 0); }, Expect().b (11).fs ({ 0, 0, 1, 1, 0 }).v, 1, 3 },
        { "FillRectOutline", [] (DrawList& d) { d.FillRect (0, 0, 1, 1, 0.1f); }, Expect().b (11).fs ({ 0, 0, 1, 1, 0.1f }).v, 1, 0 },
        { "PixelTruncates", [] (DrawList& d) { d.Pixel (3.9f, 300.2f); }, Hex ("0c 0003 012c"), 1, 3 },
        { "PixelClamps", [] (DrawList& d) { d.Pixel (-2.0f, 70000.0f); }, Hex ("0c 0000 ffff"), 1, 3 },
        { "Line", [] (DrawList& d) { d.Line (0, 0, 1, 1, 0.5f); }, Hex ("0d 00000000 00000000 0000803f 0000803f 0000003f"), 1, 0 },
        { "Ellipse", [] (DrawList& d) { d.Ellipse (0.1f, 0.2f, -1, 0, 0.03f); }, Expect().b (14).fs ({ 0.1f, 0.2f, -1, 0, 0.03f }).v, 1, 0 },
        { "TextDropsControls", [] (DrawList& d) { d.Text ("a\tb\r\nc", 0, 0.75f, 1, 0.25f, 2, 1); },
          Expect().b (15).fs ({ 0, 0.75f, 1, 0.25f }).b (2).b (1).s ("abc").v, 1, 0 },
        { "TextEmpty", [] (DrawList& d) { d.Text ("", 0, 0, 1, 1, 1, 0); }, Expect().b (15).fs ({ 0, 0, 1, 1 }).b (1).b (0).s ("").v, 1, 0 },
        { "TextNull", [] (DrawList& d) { d.Text (nullptr, 0, 0, 1, 1, 1, 0); }, {}, 0, 3 },
        { "FrameRect", [] (DrawList& d) { d.FrameRect (0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.05f); },
          Expect().b (16).fs ({ 0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.05f }).v, 1, 0 },
        { "SvgPathUnfiltered", [] (DrawList& d) { d.SvgPath ("M0 0\tL1 1", 0, 0, -1, 1); },
          Expect().b (17).fs ({ 0, 0, -1, 1 }).s ("M0 0\tL1 1").v, 1, 0 },
        { "DotCurveTwoValues", [] (DrawList& d) { d.DotCurve (0, 0, 1, 1, 0.02f, twoValues, 2); },
          Expect().b (18).fs ({ 0, 0, 1, 1, 0.02f }).i32 (2).fs ({ -1, 1 }).v, 1, 0 },
        { "DotCurveOneValueWritesNothing", [] (DrawList& d) { d.DotCurve (0, 0, 1, 1, 0.02f, twoValues, 1); }, {}, 0, 3 },
        { "PieSegment", [] (DrawList& d) { d.PieSegment (0, 0, 1, 1, 10.053097f, 8.7964592f, 0.8f); },
          Expect().b (19).fs ({ 0, 0, 1, 1, 10.053097f, 8.7964592f, 0.8f }).v, 1, 0 },
        { "TextLeft", [] (DrawList& d) { d.TextLeft ("x", 0, 0, 1, 1, 3, 4); }, Expect().b (20).fs ({ 0, 0, 1, 1 }).b (3).b (4).s ("x").v, 1, 0 },
        { "Glow", [] (DrawList& d) { d.Glow (0, 0, 1, 1, 0.3f, -7); }, Expect().b (22).fs ({ 0, 0, 1, 1, 0.3f }).i32 (-7).v, 1, 0 },
        { "TextWithFont", [] (DrawList& d) { d.TextWithFont ("x\n", 0, 0, 1, 1, 2, "Courier\tNew"); },
          Expect().b (29).fs ({ 0, 0, 1, 1 }).b (2).s ("Courier\tNew").s ("x").v, 1, 0 },
        { "PolygonColourFirst", [] (DrawList& d) { d.Polygon (twoPoints, 2, 1.5f, red); },
          Expect().b (5).c (255, 0, 0, 128).b (30).u16 (2).f (1.5f).fs ({ 0.1f, 0.2f, 0.3f, 0.4f }).v, 1, 0 },
        { "PolygonNegativeCount", [] (DrawList& d) { d.Polygon (twoPoints, -3, 0, red); }, Expect().b (5).c (255, 0, 0, 128).b (30).u16 (0).f (0).v, 1, 0 },
        { "FilterCurve", [] (DrawList& d) { d.FilterCurve (1000, 0.7f, red); }, Expect().b (5).c (255, 0, 0, 128).b (31).fs ({ 1000, 0.7f }).v, 1, 0 },
        { "ValueArcGreyFirst", [] (DrawList& d) { d.ValueArc (0.5f, 0.5f, 0.4f, 0.3f, 0.5f); },
          Expect().b (5).c (128, 128, 128, 255).b (32).fs ({ 0.5f, 0.5f, 0.4f, 0.3f, 0.5f }).v, 1, 0 },
        { "PixelImageSkipsStridePadding", [] (DrawList& d) { d.PixelImage (image, 12, 2, 2); },
          Expect().b (43).i32 (2).i32 (2).b (1).b (2).b (3).b (4).b (5).b (6).b (7).b (8).b (9).b (10).b (11).b (12).b (13).b (14).b (15).b (16).v, 1, 0 },
        { "Rotate", [] (DrawList& d) { d.Rotate (1.5f, 0.5f, 0.5f); }, Expect().b (70).fs ({ 1.5f, 0.5f, 0.5f }).v, 0, 3 },
        { "ColourWheel", [] (DrawList& d) { d.ColourWheel (0.1f, 0.2f, 0.3f); }, Expect().b (76).fs ({ 0.1f, 0.2f, 0.3f }).v, 1, 0 },
        { "KeyPattern", [] (DrawList& d) { d.KeyPattern (40, 66, 0.2f, 0.8f); }, Expect().b (77).i32 (40).i32 (66).fs ({ 0.2f, 0.8f }).v, 1, 0 },
        { "Restore", [] (DrawList& d) { d.Restore(); }, Hex ("50"), 0, 3 },
        { "BevelFrameWritesDepthTwice", [] (DrawList& d) { d.BevelFrame (0, 0, 1, 1, 0.5f, 0.4f, 0.01f, 0.97f); },
          Expect().b (116).fs ({ 0, 0, 1, 1, 0.5f, 0.4f, 0.4f, 0.01f, 0.97f }).v, 1, 0 },
        { "BevelFrameXY", [] (DrawList& d) { d.BevelFrameXY (0, 0, 1, 1, 0.1f, 0, 0.3f, 0, 1); },
          Expect().b (116).fs ({ 0, 0, 1, 1, 0.1f, 0, 0.3f, 0, 1 }).v, 1, 0 },
        { "Grooves", [] (DrawList& d) { d.Grooves (0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.85f); },
          Expect().b (117).fs ({ 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.85f }).v, 1, 0 },
        { "Dome", [] (DrawList& d) { d.Dome (0.15f, 0.15f, 0.7f, 0.7f, 0.2f, 0, 1); }, Expect().b (118).fs ({ 0.15f, 0.15f, 0.7f, 0.7f, 0.2f, 0, 1 }).v, 1, 0 },
        { "ShadedPointer", [] (DrawList& d) { d.ShadedPointer (0, 0, 1, 1, 2, 3, 4); }, Expect().b (119).fs ({ 0, 0, 1, 1, 2, 3, 4 }).v, 1, 0 },
        { "PointerGreyFirst", [] (DrawList& d) { d.Pointer (0, 0, 1, 1, 2, 1.5f); }, Expect().b (5).c (255, 255, 255, 255).b (120).fs ({ 0, 0, 1, 1, 2 }).v, 1, 0 },
        { "PointerAltGreyFirst", [] (DrawList& d) { d.PointerAlt (0, 0, 1, 1, 2, 0); }, Expect().b (5).c (0, 0, 0, 255).b (121).fs ({ 0, 0, 1, 1, 2 }).v, 1, 0 },
        { "LevelRing", [] (DrawList& d) { d.LevelRing (0.5f, 0.5f, 0.4f, 0.49f, 4); }, Expect().b (122).fs ({ 0.5f, 0.5f, 0.4f, 0.49f }).b (4).v, 1, 0 },
        { "LevelRectInside", [] (DrawList& d) { d.LevelRect (0.1f, 0.2f, 0.3f, 0.4f, 0.5f); }, Expect().b (123).fs ({ 0.1f, 0.2f, 0.3f, 0.4f, 0.5f }).v, 1, 3 },
        { "LevelDiscInside", [] (DrawList& d) { d.LevelDisc (0, 0, 1, 1, 0.5f); }, Expect().b (124).fs ({ 0, 0, 1, 1, 0.5f }).v, 1, 0 },
        { "LevelBulge", [] (DrawList& d) { d.LevelBulge (0, 0.05f, 1, 0.9f, 0.15f); }, Expect().b (125).fs ({ 0, 0.05f, 1, 0.9f, 0.15f }).v, 1, 0 },
        { "LevelPanel", [] (DrawList& d) { d.LevelPanel (0, 0, 1, 1, 0.5f); }, Expect().b (126).fs ({ 0, 0, 1, 1, 0.5f }).v, 1, 0 },
        { "FillRectColoured", [] (DrawList& d) { d.FillRectColoured (0, 0, 1, 1, 0, red); },
          Expect().b (5).c (255, 0, 0, 128).b (11).fs ({ 0, 0, 1, 1, 0 }).v, 1, 3 },
        { "FrameRectColoured", [] (DrawList& d) { d.FrameRectColoured (0, 0, 1, 1, 0.1f, 0, red); },
          Expect().b (5).c (255, 0, 0, 128).b (16).fs ({ 0, 0, 1, 1, 0.1f, 0 }).v, 1, 0 },
        { "EllipseColoured", [] (DrawList& d) { d.EllipseColoured (0, 0, 1, 1, 0, red); },
          Expect().b (5).c (255, 0, 0, 128).b (14).fs ({ 0, 0, 1, 1, 0 }).v, 1, 0 },
        { "LineColoured", [] (DrawList& d) { d.LineColoured (0, 0, 1, 1, 0.1f, red); },
          Expect().b (5).c (255, 0, 0, 128).b (13).fs ({ 0, 0, 1, 1, 0.1f }).v, 1, 0 },
        { "TextColouredLineOneFontZero", [] (DrawList& d) { d.TextColoured ("Hi", 0.1f, 0.2f, 0.3f, 0.4f, red); },
          Expect().b (5).c (255, 0, 0, 128).b (15).fs ({ 0.1f, 0.2f, 0.3f, 0.4f }).b (1).b (0).s ("Hi").v, 1, 0 },
        { "TextColouredNullWritesNothing", [] (DrawList& d) { d.TextColoured (nullptr, 0, 0, 1, 1, red); }, {}, 0, 3 },
        { "TextFillWholeCell", [] (DrawList& d) { d.TextFill ("A", red); },
          Expect().b (5).c (255, 0, 0, 128).b (15).fs ({ 0, 0, 1, 1 }).b (1).b (0).s ("A").v, 1, 0 },
        { "FillTriangleClosesPath", [] (DrawList& d) { d.FillTriangle (0, 0, 1, 0, 0.5f, 1, red); },
          Expect().b (5).c (255, 0, 0, 128).b (30).u16 (4).f (0).fs ({ 0, 0, 1, 0, 0.5f, 1, 0, 0 }).v, 1, 0 },
    };
}

class DrawListWriter : public ::testing::TestWithParam<WriterCase>
{
};

TEST_P (DrawListWriter, AppendsExactlyItsBytesAndFlags)
{
    const auto& c = GetParam();
    DrawList list;
    c.write (list);
    EXPECT_EQ (Contents (list), c.expected);
    EXPECT_EQ (list.changed, c.changed);
    EXPECT_EQ (list.uniform, c.uniform);

    // Every stream a writer produces decodes with every byte accounted for.
    std::vector<tonvexa::test::DrawRecord> records;
    // An empty string means success; otherwise the failure prints the decoder's message with the
    // offset of the bad record.
    EXPECT_EQ (tonvexa::test::DecodeDrawStream (list.Data(), static_cast<std::size_t> (list.Length()), records), "");
}

// Names each test after its row instead of its index. gtest rejects duplicate names and names with
// spaces or punctuation, so a new row needs a plain name of its own.
INSTANTIATE_TEST_SUITE_P (AllWriters, DrawListWriter, ::testing::ValuesIn (WriterCases()),
                          [] (const auto& info) { return std::string (info.param.name); });

// A cleared list must look like a new one except that changed is raised and the grown store is
// kept.
TEST (DrawList, NewAndClearedLists)
{
    DrawList list;
    EXPECT_EQ (list.Length(), 0);
    EXPECT_EQ (list.Capacity(), 64);
    EXPECT_EQ (list.changed, 0);
    EXPECT_EQ (list.uniform, 3);

    // Twenty records of 21 bytes, an opcode and five floats, make 420 bytes, so the store has
    // outgrown its first 64. They also take uniform to 0, which Clear must undo.
    for (int i = 0; i < 20; ++i)
        list.Line (0, 0, 1, 1, 0.1f);
    const auto capacity = list.Capacity();
    // The lines set it to 1; after this reset the 1 found below can only come from Clear.
    list.changed = 0;
    list.Clear();
    EXPECT_EQ (list.Length(), 0);
    EXPECT_EQ (list.changed, 1);
    EXPECT_EQ (list.uniform, 3);
    EXPECT_EQ (list.Capacity(), capacity); // the store stays
}

TEST (DrawList, GrowthDoublesAndPixelRowsGrowExactly)
{
    DrawList hundred;
    for (int i = 0; i < 100; ++i)
        hundred.FillRect (0, 0, 1, 1, 0.1f);
    // 100 records of 21 bytes. Doubling from 64 reaches 2048, still too small, then 4096.
    EXPECT_EQ (hundred.Length(), 2100);
    EXPECT_EQ (hundred.Capacity(), 4096);

    // 63 bytes fit the first store (one byte stays free); the 64th byte doubles it.
    DrawList colours;
    // Twelve colour records of 5 bytes make 60; three one-byte Restore records bring it to 63.
    for (int i = 0; i < 12; ++i)
        colours.SetColour (red);
    for (int i = 0; i < 3; ++i)
        colours.Restore();
    EXPECT_EQ (colours.Length(), 63);
    EXPECT_EQ (colours.Capacity(), 64);
    colours.Restore();
    EXPECT_EQ (colours.Capacity(), 128);

    // 9 header bytes, then rows of 40 bytes: the second row grows the store by exactly 40.
    std::vector<std::uint8_t> pixels (10 * 4 * 2, 7);
    DrawList picture;
    // After the first row 49 of 64 bytes are used. The second would reach 89, so the store becomes
    // 64 + 40 = 104, where doubling would give 128.
    picture.PixelImage (pixels.data(), 40, 10, 2);
    EXPECT_EQ (picture.Length(), 89);
    EXPECT_EQ (picture.Capacity(), 104);
}

TEST (DrawList, AppendListCopiesBytesAndLeavesFlags)
{
    DrawList source;
    // 13 records of 5 bytes are 65, one more than the first store holds, so the append must grow
    // the target. The changing red value makes a misplaced copy show.
    for (int i = 0; i < 13; ++i)
        source.SetColour ({ static_cast<std::uint8_t> (i), 1, 2, 3 });
    DrawList target;
    target.AppendList (source);
    EXPECT_EQ (Contents (target), Contents (source));
    EXPECT_EQ (target.Capacity(), 128);
    EXPECT_EQ (target.changed, 0);
    EXPECT_EQ (target.uniform, 3);

    // Going from 65 to 130 bytes outgrows the 128-byte store, so it has to grow while it is also
    // the source; a pointer taken before the growth could be stale.
    target.AppendList (target); // appending a list to itself doubles its content
    EXPECT_EQ (target.Length(), 2 * source.Length());
}

TEST (DrawList, LevelRectAndDiscClipToTheCell)
{
    DrawList list;
    // 0.8 + 0.5 passes the cell edge at 1, so the width is cut to 0.2; 0.5 + 0.7 does too, so the
    // height is cut to 0.5.
    list.LevelRect (0.8f, 0.5f, 0.5f, 0.7f, 1.0f);
    // Starts left of the cell, but -0.5 + 0.2 and 0.9 + 0.05 both stay below 1, so neither size is
    // cut.
    list.LevelDisc (-0.5f, 0.9f, 0.2f, 0.05f, 1.0f);
    const auto records = tonvexa::test::DecodeList (list);
    ASSERT_EQ (records.size(), 2u);
    EXPECT_FLOAT_EQ (records[0].F (0), 0.8f);
    EXPECT_FLOAT_EQ (records[0].F (1), 0.5f);
    // 1 - 0.8f is not exactly 0.2f, so an exact comparison would fail.
    EXPECT_FLOAT_EQ (records[0].F (2), 0.2f);
    EXPECT_FLOAT_EQ (records[0].F (3), 0.5f);
    EXPECT_FLOAT_EQ (records[1].F (0), -0.5f); // position written unchanged
    EXPECT_FLOAT_EQ (records[1].F (2), 0.2f);  // inside: unchanged
    EXPECT_FLOAT_EQ (records[1].F (3), 0.05f);
}

TEST (DrawList, PolygonCountIsLimitedTo65535Points)
{
    std::vector<PointF> points (70000, PointF { 0.25f, 0.75f });
    DrawList list;
    // The count field is a u16. Cut to 16 bits, 70000 would read 4464 and the decoder would take
    // the remaining points for commands; the limit keeps count and points in step.
    list.Polygon (points.data(), 70000, 0, red);
    // The colour record takes 5 bytes, then come opcode, count, one float and 8 bytes a point.
    EXPECT_EQ (list.Length(), 5 + 1 + 2 + 4 + 65535 * 8);
    const auto records = tonvexa::test::DecodeList (list);
    ASSERT_EQ (records.size(), 2u);
    EXPECT_EQ (records[1].args[0].number, 65535);
}

TEST (DrawList, FindTextOnLabelLists)
{
    DrawList list;
    EXPECT_FALSE (list.FindText ("A"));
    // Records of different lengths stand before and between the texts, so a wrong step over one
    // could make the walk miss a label.
    list.WriteCellHeader (1, 2, 3, 4);
    list.SetGradient (TwoStops (3));
    list.FillRectColoured (0, 0, 1, 1, 0, red);
    list.FrameRect (0, 0, 1, 1, 0.1f, 0);
    list.LineColoured (0, 0, 1, 1, 0.1f, red);
    list.Ellipse (0, 0, 1, 1, 0);
    list.TextColoured ("first", 0, 0, 1, 1, red);
    list.Pixel (1, 1);
    list.TextLeft ("second label", 0, 0, 1, 1, 1, 0);

    EXPECT_TRUE (list.FindText ("first"));
    EXPECT_TRUE (list.FindText ("second label"));
    // Only a whole label matches: "second" is just the start of one, and "first label" runs on
    // past the end of another.
    EXPECT_FALSE (list.FindText ("second"));
    EXPECT_FALSE (list.FindText ("first label"));
    EXPECT_FALSE (list.FindText (nullptr));

    // Clear keeps the store, so the search must go by the length and not by old bytes that may
    // still lie there.
    list.Clear();
    EXPECT_FALSE (list.FindText ("first"));
}

// Other commands are taken for texts by the walk; it must never read past the list.
TEST (DrawList, FindTextStopsInsideTheListWhateverItHolds)
{
    // Ends one byte short of the 64-byte store with a polygon record: read as a text, it would
    // start 19 bytes after its opcode, beyond the store.
    DrawList endsWithPolygon;
    // A 9-byte header, two fills of 21 and a pointless polygon of 5 + 7 give 63. The polygon's
    // opcode is at 56, so a text there would start at 75.
    endsWithPolygon.WriteCellHeader (0, 0, 1, 1);
    endsWithPolygon.FillRect (0, 0, 1, 1, 0);
    endsWithPolygon.FillRect (0, 0, 1, 1, 0);
    endsWithPolygon.Polygon (nullptr, 0, 0, red);
    // The case depends on these exact sizes; if a record changes size the test stops here instead
    // of passing without reaching the edge.
    ASSERT_EQ (endsWithPolygon.Length(), 63);
    ASSERT_EQ (endsWithPolygon.Capacity(), 64);
    EXPECT_FALSE (endsWithPolygon.FindText (""));
    EXPECT_FALSE (endsWithPolygon.FindText ("x"));

    // A polygon and an SVG path: misread records land inside floats and past the path.
    DrawList mixed;
    mixed.Polygon (twoPoints, 1, 0, red);
    mixed.SvgPath ("M0 0", 0, 0, 1, 1);
    EXPECT_FALSE (mixed.FindText ("M0 0x"));
    EXPECT_FALSE (mixed.FindText ("label"));

    // A path without any zero byte near its end, followed by nothing.
    DrawList path;
    path.SvgPath ("M1 2 L3 4 L5 6 L7 8 L9 10 L11 12 L13 14 L15 16 L17 18 L19 20 Z", 0, 0, 1, 1);
    path.Polygon (twoPoints, 2, 1.0f, { 1, 1, 1, 1 });
    // Z is the path's last character, so finding it would mean the tail of a path was taken for a
    // text.
    EXPECT_FALSE (path.FindText ("Z"));
}

TEST (DrawList, HashOfTheBytes)
{
    DrawList list;
    EXPECT_EQ (list.Hash(), 0u);
    list.SetColour ({ 1, 2, 3, 4 });
    // The steps are 5 * 101 + 5 = 510, then 51511, 5202613, 525463916 and 53071855520, which no
    // longer fits in 32 bits.
    EXPECT_EQ (list.Hash(), 53071855520u); // from 5: 5, 1, 2, 3, 4 folded with * 101
}

TEST (DrawList, ColourPacking)
{
    // Keeps the top three bits of red and green and the top two of blue: 101, 011 and 11 make
    // 10101111, or AF. Alpha has no place in the byte.
    EXPECT_EQ (PackRGB332 ({ 0xA0, 0x60, 0xC0, 0 }), 0xAF);
    EXPECT_EQ (PackRGB332Channels (0xFF, 0xFF, 0xFF), 0xFF);
    // Each value is one below the first step, 20 hex or 40 for blue, so low bits are dropped and
    // not rounded.
    EXPECT_EQ (PackRGB332Channels (0x1F, 0x1F, 0x3F), 0x00);
    // 0.5 * 255 = 127.5 rounds up to 128; 1.2 and -0.1 are held to 255 and 0.
    EXPECT_EQ (MakeColourRGBA (0.5f, 1.2f, -0.1f, 1.0f), (ColourRGBA { 128, 255, 0, 255 }));
}

TEST (DrawStreamDecoder, ReportsStreamsThatDoNotDecode)
{
    std::vector<tonvexa::test::DrawRecord> records;
    const std::uint8_t noCommand[] = { 0x02 };
    EXPECT_NE (tonvexa::test::DecodeDrawStream (noCommand, 1, records), "");
    const std::uint8_t shortColour[] = { 0x05, 1, 2 };
    EXPECT_NE (tonvexa::test::DecodeDrawStream (shortColour, 3, records), "");
    // The floats and both bytes are there but the text has no NUL, so the search for it must stop
    // at the given length.
    const std::uint8_t unendedText[] = { 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 'a' };
    EXPECT_NE (tonvexa::test::DecodeDrawStream (unendedText, sizeof unendedText, records), "");
}
} // namespace draw_list_tests
