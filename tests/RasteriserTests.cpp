/*
 * Draws recorded commands into a 32 x 32 image and checks single pixels of the result. Each row of
 * the table built by Cases() pairs a callback, which records into a new DrawList, with the pixels
 * it must leave; the parameterised test plays the list once through Render and then works through
 * the row's checks. Most command coordinates are fractions of the cell, so 0.25 is 8 pixels and
 * 0.03125 is one. A row brings its own list and font cache, so rows do not depend on each other's
 * order.
 */
#include "render/DrawList.h"
#include "render/FontCache.h"
#include "render/Rasteriser.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/RasterFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace rasteriser_tests
{
using tonvexa::test::Bytes;
using tonvexa::test::Ink;
using tonvexa::test::PixelBytes;
using tonvexa::test::Render;

// Angles are given in radians; the rows use pi / 2, a quarter turn.
constexpr float pi = 3.14159265f;
const ColourRGBA white { 255, 255, 255, 255 };

// One expectation on a pixel of the 32 x 32 target.
struct Check
{
    enum class Kind
    {
        exact,  // all four memory bytes
        inked,  // coverage above 200
        touched, // coverage above 0
        blank,  // coverage 0
        grey    // colour bytes (or the single byte) within `tolerance` of the level, opaque
    };
    Kind kind;
    int x, y;
    // Exact compares all four entries. Grey reads only the first one, as its level, and the
    // coverage kinds ignore them.
    PixelBytes bytes {};
    int tolerance = 0;
};

// The values stand in the order Bytes returns them. For a single-channel image the rows expect the
// one byte first and zeros behind it, as in 2, 0, 0, 0.
Check Exact (int x, int y, int b0, int b1, int b2, int b3) { return { Check::Kind::exact, x, y, { b0, b1, b2, b3 } }; }
Check Inked (int x, int y) { return { Check::Kind::inked, x, y }; }
Check Touched (int x, int y) { return { Check::Kind::touched, x, y }; }
Check Blank (int x, int y) { return { Check::Kind::blank, x, y }; }
// The level is stored once, in the first entry, and the test compares each colour byte of the
// pixel with it.
Check Grey (int x, int y, int level, int tolerance) { return { Check::Kind::grey, x, y, { level, 0, 0, 0 }, tolerance }; }

// Rows are filled in by position: name, callback, checks, then the two optional settings. A new
// field belongs at the end with a default, or the existing rows shift.
struct CommandCase
{
    const char* name;
    // Called after Cases() has returned, so a callback must capture the local arrays by value.
    std::function<void (DrawList&)> write;
    std::vector<Check> checks;
    // Renders into a one-byte image instead of ARGB; a grey check then looks at one byte and skips
    // the alpha test.
    bool singleChannel = false;
    float inverseScale = 1.0f;
};

// A black-to-white ramp whose stops sit at the given percentages. Both stops are written whatever
// the count, so with count 1 the second one is there but must not show.
DrawGradient Gradient (int count, std::uint8_t first, std::uint8_t second)
{
    DrawGradient g;
    g.count = static_cast<std::uint8_t> (count);
    // The axis runs from the left edge to the right one, so the level depends on x alone and
    // probes along one row are enough.
    g.x1 = 0.0f, g.y1 = 0.0f, g.x2 = 1.0f, g.y2 = 0.0f;
    g.colours[0] = { 0, 0, 0, 255 };
    g.colours[1] = { 255, 255, 255, 255 };
    g.positions[0] = first;
    g.positions[1] = second;
    return g;
}

// Probes are chosen from the pixel geometry. The outlined rect, for example, is 16 x 8 pixels and
// starts at column 8; a thickness of 0.25 of the smaller side is 2 pixels, so columns 8 and 9 are
// inked and 12 is blank. The line of thickness 0.125 is 4 pixels high, rows 14 to 17, which leaves
// rows 12 and 19 blank.
std::vector<CommandCase> Cases()
{
    // Four pixels of four bytes, two per 8-byte row. The colour bytes all differ, so a swapped
    // byte, pixel or row shows up in the comparison.
    const std::uint8_t pixels[16] = { 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255 };
    const PointF across[2] = { { 0.0f, 0.5f }, { 1.0f, 0.5f } };
    return {
        { "ColourBytesLandInMemoryOrder",
          [] (DrawList& d) { d.FillRectColoured (0, 0, 1, 1, 0, { 10, 20, 30, 255 }); },
          { Exact (0, 0, 10, 20, 30, 255), Exact (31, 31, 10, 20, 30, 255) } },
        { "FilledRectOnALevelImageSetsTheWholeCellToTwo",
          [] (DrawList& d) { d.FillRectColoured (0.25f, 0.25f, 0.1f, 0.1f, 0, white); },
          { Exact (0, 0, 2, 0, 0, 0), Exact (31, 31, 2, 0, 0, 0), Exact (16, 16, 2, 0, 0, 0) }, true },
        { "RectOutlineThicknessOfTheSmallerSide",
          [] (DrawList& d) { d.FillRectColoured (0.25f, 0.25f, 0.5f, 0.25f, 0.25f, white); },
          { Inked (8, 12), Inked (9, 12), Blank (12, 12), Blank (5, 12) } },
        { "PixelAtCellCoordinates",
          [] (DrawList& d) {
              // Pixel counts in whole cells of the target, 3 across and 4 down, not in fractions,
              // and paints in the colour set before it.
              d.SetColour ({ 1, 2, 3, 255 });
              d.Pixel (3, 4);
          },
          { Exact (3, 4, 1, 2, 3, 255), Blank (4, 4), Blank (3, 3) } },
        { "LineThicknessOfTheCellsSmallerSide",
          [] (DrawList& d) { d.LineColoured (0, 0.5f, 1, 0.5f, 0.125f, white); },
          { Inked (16, 15), Inked (16, 16), Blank (16, 12), Blank (16, 19) } },
        { "EllipseWidthMinusOneEndsAtX",
          [] (DrawList& d) { d.EllipseColoured (0.5f, 0.25f, -1, 0.5f, 0, white); },
          { Inked (8, 16), Inked (14, 16), Blank (17, 16), Blank (24, 16) } },
        { "EllipseWidthZeroIsACircleOfTheHeight",
          [] (DrawList& d) { d.EllipseColoured (0.25f, 0, 0, 0.5f, 0, white); },
          { Inked (16, 8), Blank (5, 8), Blank (25, 8) } },
        { "EllipseHeightZeroTakesTheWidth",
          [] (DrawList& d) { d.EllipseColoured (0, 0, 0.5f, 0, 0, white); },
          { Inked (8, 8), Blank (8, 20) } },
        { "EllipseOutlineOfTheMeanCellSide",
          [] (DrawList& d) { d.EllipseColoured (0, 0, 1, 1, 0.0625f, white); },
          { Inked (16, 0), Blank (16, 16), Blank (16, 4) } },
        { "GradientFirstStopAtZero",
          [] (DrawList& d) {
              // The first stop counts as 0 although 30 is given. The centre of pixel 12 lies at
              // 12.5 / 32 = 0.39, and 0.39 / 0.8 x 255 is about 124; pixel 28 lies past the stop
              // at 80 and is fully white.
              d.SetGradient (Gradient (2, 30, 80));
              d.FillRect (0, 0, 1, 1, 0);
          },
          { Grey (0, 16, 5, 4), Grey (12, 16, 124, 5), Grey (28, 16, 255, 0) } },
        { "GradientPositionAbove100CountsAs100",
          [] (DrawList& d) {
              // With the stop held at 100, pixel 16 gets 16.5 / 32 x 255, about 131. Taken as 250
              // it would be near 53, far outside the tolerance.
              d.SetGradient (Gradient (2, 0, 250));
              d.FillRect (0, 0, 1, 1, 0);
          },
          { Grey (16, 16, 131, 5), Grey (31, 16, 251, 4) } },
        { "GradientOfOneStopFillsWithIt",
          [] (DrawList& d) {
              d.SetGradient (Gradient (1, 50, 0));
              d.FillRect (0, 0, 1, 1, 0);
          },
          { Exact (3, 3, 0, 0, 0, 255), Exact (30, 30, 0, 0, 0, 255) } },
        { "RoundedRectFilled",
          [] (DrawList& d) { d.FrameRectColoured (0, 0, 1, 1, 0.25f, 0, white); },
          { Blank (0, 0), Inked (16, 16), Inked (0, 16) } },
        { "RoundedRectOutline",
          [] (DrawList& d) { d.FrameRectColoured (0.25f, 0.25f, 0.5f, 0.5f, 0, 0.125f, white); },
          { Inked (8, 16), Blank (16, 16) } },
        { "SvgPathFittedAndCentred",
          [] (DrawList& d) {
              // The triangle's diagonal runs from the top left to the bottom right, and the upper
              // right half is filled. The mirrored rows below use the same path, so their probes
              // show which way it was flipped.
              d.SetColour (white);
              d.SvgPath ("M0 0 L10 0 L10 10 Z", 0, 0, 1, 1);
          },
          { Inked (28, 4), Blank (4, 28) } },
        { "SvgPathNegativeWidthMirrorsHorizontally",
          [] (DrawList& d) {
              // Mirrored, the filled half is the upper left one. Pixel (28, 4), inked in the plain
              // row, now lies just beyond the diagonal.
              d.SetColour (white);
              d.SvgPath ("M0 0 L10 0 L10 10 Z", 0, 0, -1, 1);
          },
          { Inked (4, 4), Blank (28, 28), Blank (28, 4) } },
        { "SvgPathNegativeHeightMirrorsVertically",
          [] (DrawList& d) {
              d.SetColour (white);
              d.SvgPath ("M0 0 L10 0 L10 10 Z", 0, 0, 1, -1);
          },
          { Inked (28, 28), Blank (4, 4), Blank (20, 4) } },
        { "SvgPathEndingInAnHOrVWithoutItsNumber",
          [] (DrawList& d) {
              // One path has a space after its last letter and the other ends right on it, so the
              // number is missing in both ways. The triangle before it must still be drawn.
              d.SetColour (white);
              d.SvgPath ("M0 0 L10 0 L10 10 Z v ", 0, 0, 1, 1);
              d.SvgPath ("M0 0 L10 0 L10 10 Z h", 0, 0, 1, 1);
          },
          { Inked (28, 4), Blank (4, 28) } },
        { "SvgPathEmptyDrawsNothingAndPlayingGoesOn",
          [] (DrawList& d) {
              d.SetColour (white);
              d.SvgPath ("", 0, 0, 1, 1);
              d.SvgPath ("not a path", 0, 0, 1, 1);
              // Recorded last, this pixel appears only if playing goes on past the paths before
              // it.
              d.Pixel (0, 0);
          },
          { Exact (0, 0, 255, 255, 255, 255), Blank (16, 16) } },
        { "DotsFromTheMiddleHeight",
          [] (DrawList& d) {
              // Value 0 lies at the middle height, row 16, and value 1 at the top, row 0; two
              // values split the width, giving columns 0 and 16. The array lives only while the
              // callback runs, and the list is played after that.
              const float values[2] = { 0.0f, 1.0f };
              d.SetColour (white);
              d.DotCurve (0, 0, 1, 1, 0.02f, values, 2);
          },
          { Exact (0, 16, 255, 255, 255, 255), Exact (16, 0, 255, 255, 255, 255), Blank (1, 16) } },
        { "PieSliceClockwiseFromTheTop",
          [] (DrawList& d) {
              d.SetColour (white);
              d.PieSegment (0, 0, 1, 1, 0, pi / 2.0f, 0);
          },
          { Inked (24, 8), Blank (8, 24), Blank (24, 24), Blank (8, 8) } },
        { "PieRingLeavesTheInnerPart",
          [] (DrawList& d) {
              // The probes lie about 14 and 3 pixels from the centre: the first is in the ring,
              // the second in the part left open.
              d.SetColour (white);
              d.PieSegment (0, 0, 1, 1, 0, pi / 2.0f, 0.5f);
          },
          { Inked (26, 6), Blank (18, 14) } },
        { "PolygonFilled", [] (DrawList& d) { d.FillTriangle (0, 0, 1, 0, 0, 1, white); }, { Inked (4, 4), Blank (28, 28) } },
        { "PolygonStrokedInPixels",
          [across] (DrawList& d) { d.Polygon (across, 2, 2.0f, white); },
          { Inked (16, 15), Inked (16, 16), Blank (16, 13), Blank (16, 18) } },
        // Flat at the middle height (|H| = 1, so ln |H| = 0) over the low notes; past about
        // 1.6 kHz (a third of the way across) the curve falls below the cell.
        { "LowPassCurveAcrossTheCell",
          [] (DrawList& d) { d.FilterCurve (1000, 0.707f, white); },
          { Touched (5, 15), Touched (5, 16), Blank (5, 12), Blank (5, 20), Blank (26, 16), Blank (26, 31) } },
        { "PixelImageBytesB0B2B1B3",
          [pixels] (DrawList& d) { d.PixelImage (pixels, 8, 2, 2); },
          { Exact (0, 0, 1, 3, 2, 255), Exact (1, 0, 4, 6, 5, 255), Exact (0, 1, 7, 9, 8, 255),
            Exact (1, 1, 10, 12, 11, 255), Blank (2, 0), Blank (0, 2) } },
        { "RotationAboutACellPointUntilRestored",
          [] (DrawList& d) {
              // A quarter turn about the centre carries the 16 x 8 rect from the top left to
              // columns 24 to 31, rows 0 to 15, so (28, 8) is inked and its old place at (8, 4) is
              // blank.
              d.SetColour (white);
              d.Rotate (pi / 2.0f, 0.5f, 0.5f);
              d.FillRect (0, 0, 0.5f, 0.25f, 0);
              // Without this the next rect would be turned as well and land in the top left
              // corner, which is why (4, 4) must stay blank.
              d.Restore();
              d.FillRect (0, 0.75f, 0.25f, 0.25f, 0);
          },
          { Inked (28, 8), Blank (8, 4), Inked (4, 28), Blank (4, 4) } },
        { "BevelFrameSteps",
          [] (DrawList& d) { d.BevelFrameXY (0, 0, 1, 1, 0, 0.25f, 0.25f, 0, 1); },
          // Each step is half a pixel further in, so edges blend two steps: pixel 0 is half of
          // step 0 (level 0) and half of step 1 (5), pixel 1 half of step 2 (21) and of step 3 (47).
          { Grey (0, 16, 2, 1), Grey (1, 16, 33, 2), Grey (16, 16, 255, 0) } },
        { "GroovesHiddenAtFullScale",
          [] (DrawList& d) { d.Grooves (0, 0, 1, 1, 0.1f, 1); },
          { Blank (16, 1), Blank (16, 4) } },
        { "GroovesEveryThirdRowAtDoubleScale",
          [] (DrawList& d) { d.Grooves (0, 0, 1, 1, 0.1f, 1); },
          { Grey (16, 1, 255, 0), Blank (16, 2), Blank (16, 3), Grey (16, 4, 255, 0), Grey (16, 31, 255, 0) }, false, 0.5f },
        { "GroovesAsEllipsesForStyleHalf",
          [] (DrawList& d) { d.Grooves (0, 0, 1, 1, 0.5f, 1); },
          { Touched (16, 1), Touched (16, 3), Blank (16, 16) } },
        { "DomeWithoutStepsDrawsNothing", [] (DrawList& d) { d.Dome (0, 0, 1, 1, 0.01f, 0, 1); }, { Blank (16, 16) } },
        { "DomeOfOneStepInTheStartLevel",
          [] (DrawList& d) { d.Dome (0, 0, 1, 1, 0.03125f, 0.5f, 1); },
          { Grey (16, 16, 128, 0), Blank (0, 0) } },
        { "PointerUpAtAngleZero",
          [] (DrawList& d) { d.Pointer (0, 0, 1, 1, 0, 1); },
          { Inked (16, 8), Inked (16, 24), Blank (2, 2), Blank (28, 4) } },
        { "PointerAltDrawsTheSame",
          [] (DrawList& d) { d.PointerAlt (0, 0, 1, 1, 0, 1); },
          { Inked (16, 8), Inked (16, 24), Blank (2, 2), Blank (28, 4) } },
        { "ShadedPointerWithItsCap",
          [] (DrawList& d) { d.ShadedPointer (0, 0, 1, 1, 0, 0, 0); },
          { Grey (16, 16, 255, 0), Inked (16, 28), Blank (2, 2) } },
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CommandCase. Failures then print the row's name instead of its raw bytes.
void PrintTo (const CommandCase& c, std::ostream* out) { *out << c.name; }

class DrawCommandTable : public ::testing::TestWithParam<CommandCase>
{
};

TEST_P (DrawCommandTable, DrawsItsPixels)
{
    const auto& c = GetParam();
    DrawList commands;
    c.write (commands);
    FontCache fonts;
    const auto image = Render (commands, c.singleChannel ? juce::Image::SingleChannel : juce::Image::ARGB, fonts, 32, 32,
                               c.inverseScale);
    for (const auto& check : c.checks)
    {
        // Adds the pixel to each failure of this pass. The expectations do not stop the test, so
        // one run lists every wrong pixel of a row.
        SCOPED_TRACE ("pixel " + std::to_string (check.x) + "," + std::to_string (check.y));
        const auto bytes = Bytes (image, check.x, check.y);
        switch (check.kind)
        {
            case Check::Kind::exact: EXPECT_EQ (bytes, check.bytes); break;
            case Check::Kind::inked: EXPECT_GT (Ink (image, check.x, check.y), 200); break;
            case Check::Kind::touched: EXPECT_GT (Ink (image, check.x, check.y), 0); break;
            case Check::Kind::blank: EXPECT_EQ (Ink (image, check.x, check.y), 0); break;
            case Check::Kind::grey:
            {
                for (int k = 0; k < (c.singleChannel ? 1 : 3); ++k)
                    EXPECT_NEAR (bytes[static_cast<std::size_t> (k)], check.bytes[0], check.tolerance) << "byte " << k;
                if (! c.singleChannel)
                {
                    // Colour bytes alone cannot tell opaque grey from half-covered white, since
                    // ARGB pixels are premultiplied; full alpha settles it.
                    EXPECT_EQ (bytes[3], 255);
                }
                break;
            }
        }
    }
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (Commands, DrawCommandTable, ::testing::ValuesIn (Cases()),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace rasteriser_tests
