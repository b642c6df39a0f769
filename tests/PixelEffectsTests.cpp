// The effects that write pixels themselves (22, 32, 76, 77, 122 to 126) byte for byte on small
// ARGB and single-channel cells, their two shared operations, and the clipping that keeps a
// corrupt cell from writing outside its image.

#include "render/Colour.h"
#include "render/DrawList.h"
#include "render/FontCache.h"
#include "render/PixelEffects.h"
#include "render/Rasteriser.h"
#include "tests/RasterFixture.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <limits>
#include <vector>

namespace pixel_effects_tests
{
using tonvexa::test::Bytes;
using tonvexa::test::InkBox;
using tonvexa::test::PixelBytes;
using tonvexa::test::Render;

// An expected pixel: its place in the image and the four values Bytes must return for it.
struct At
{
    int x, y;
    PixelBytes bytes;
};

// One effect and the pixels it must leave behind. The call is stored as a function rather than run
// when the table is built, so each test records it into a fresh DrawList.
struct EffectCase
{
    // Also the suffix of the generated test's name, so it must be unique in the table and use just
    // letters, digits or underscores, as GoogleTest demands.
    const char* name;
    std::function<void (DrawList&)> write;
    // Picks the image format. Several effects behave differently on the two: LevelDisc, for one,
    // expects ink on a single-channel image and none on ARGB.
    bool singleChannel;
    int size; // square cell and image
    // Only the pixels listed here are compared, so a row needs samples on both sides of an edge to
    // pin that edge down.
    std::vector<At> pixels;
};

// The image starts out clear, so a pixel no effect reached reads as zero in all four bytes.
constexpr int untouched = 0;
// An opaque grey: the fourth byte is full whatever the level.
PixelBytes Level (int v) { return { v, v, v, 255 }; }
// The level goes into the fourth byte too, so at 0.5 all four are 128, unlike Level, which keeps
// the fourth at 255.
PixelBytes All (int v) { return { v, v, v, v }; }
// A write to the first byte alone, which is also how a single-channel pixel is expected to read.
PixelBytes One (int v) { return { v, 0, 0, 0 }; }
// Opaque dark grey that the colour wheel row expects at the sampled pixels lying off its coloured
// parts.
const PixelBytes background { 0x37, 0x37, 0x37, 0xff };

// Builds the expected bytes through the project's own HSV conversion, so the row checks which hue,
// saturation and value land on a pixel and in which byte order, not the conversion itself.
PixelBytes Wheel (float hue, float saturation, float value)
{
    const ColourRGBA c = ColourFromHSV (hue, saturation, value, 1.0f);
    return { c.b, c.r, c.g, c.a }; // third, first, second, fourth
}

// The table behind PixelEffectTable. Positions and sizes passed to the effects are mostly
// fractions of the square cell, while the expected pixels are whole image coordinates. With a
// 32-pixel cell, a rectangle at 0.25 of length 0.5 starts at 8 and is 16 long, so 8 and 23 are
// inked and 7 and 24 are not.
std::vector<EffectCase> Cases()
{
    // Levels are scaled by 255 and rounded: 0.5 gives 127.5, stored as 128, and 0.2 gives 51. The
    // ring rows sample 12 pixels from the centre, inside the band from 0.3 x 33 = 9.9 to 0.45 x 33
    // = 14.85. In the whole-turn ramp the left, top and right read 64, 128 and 191, a quarter, a
    // half and three quarters of 255, so the ramp runs clockwise from the bottom.
    return {
        { "LevelRectWritesFourBytes", [] (DrawList& d) { d.LevelRect (0.25f, 0.25f, 0.5f, 0.5f, 0.5f); }, false, 32,
          { { 8, 8, All (128) }, { 23, 23, All (128) }, { 7, 8, All (untouched) }, { 24, 24, All (untouched) } } },
        { "LevelRectOnALevelImage", [] (DrawList& d) { d.LevelRect (0.25f, 0.25f, 0.5f, 0.5f, 0.2f); }, true, 32,
          { { 8, 8, One (51) }, { 24, 8, One (untouched) } } },
        { "LevelRectBelowOnePixelDrawsNothing", [] (DrawList& d) { d.LevelRect (0.5f, 0.5f, 0.03f, 0.5f, 1); }, false, 32,
          { { 16, 20, All (untouched) } } },
        // The view's origin is raised to 0 without shortening it, so the rectangle shifts right.
        { "LevelRectOriginRaisedToZero", [] (DrawList& d) { d.LevelRect (-0.25f, 0, 0.5f, 1, 1); }, false, 32,
          { { 0, 0, All (255) }, { 15, 31, All (255) }, { 16, 0, All (untouched) } } },
        { "LevelDiscOnALevelImage", [] (DrawList& d) { d.LevelDisc (0, 0, 1, 1, 1); }, true, 32,
          { { 16, 16, One (255) }, { 1, 16, One (255) }, { 0, 16, One (untouched) }, { 31, 16, One (untouched) },
            { 0, 0, One (untouched) } } },
        { "LevelDiscNothingOnARGB", [] (DrawList& d) { d.LevelDisc (0, 0, 1, 1, 1); }, false, 32, { { 16, 16, All (untouched) } } },
        { "LevelBulgeFirstByteOnly", [] (DrawList& d) { d.LevelBulge (0, 0, 1, 1, 0.9f); }, false, 32,
          { { 5, 0, All (untouched) }, { 5, 8, One (7) }, { 5, 15, One (9) }, { 5, 31, All (untouched) } } },
        { "LevelPanelBordersCleared", [] (DrawList& d) { d.LevelPanel (0, 0, 1, 1, 0.5f); }, false, 32,
          { { 16, 16, Level (128) }, { 2, 1, Level (128) }, { 29, 30, Level (128) }, { 0, 16, All (0) }, { 1, 16, All (0) },
            { 30, 16, All (0) }, { 31, 16, All (0) }, { 16, 0, All (0) }, { 16, 31, All (0) } } },
        { "LevelPanelOnALevelImage", [] (DrawList& d) { d.LevelPanel (0, 0, 1, 1, 0.5f); }, true, 32,
          { { 16, 16, One (128) }, { 1, 16, One (0) } } },
        // Centre on a pixel centre (16.5 in a 33-pixel cell), so the quarter-turn gaps hold pixels.
        { "LevelRingQuarterTurnGaps", [] (DrawList& d) { d.LevelRing (0.5f, 0.5f, 0.3f, 0.45f, 4); }, false, 33,
          { { 16, 4, All (untouched) }, { 16, 28, All (untouched) }, { 4, 16, All (untouched) }, { 28, 16, All (untouched) },
            { 17, 4, All (131) }, { 16, 16, All (untouched) } } },
        { "LevelRingWholeTurnRamp", [] (DrawList& d) { d.LevelRing (0.5f, 0.5f, 0.3f, 0.45f, 3); }, false, 33,
          { { 16, 4, All (128) }, { 28, 16, All (191) }, { 4, 16, All (64) } } },
        { "LevelRingModeOneFlatOnALevelImage", [] (DrawList& d) { d.LevelRing (0.5f, 0.5f, 0.3f, 0.45f, 1); }, true, 33,
          { { 16, 4, One (128) }, { 28, 16, One (128) }, { 4, 16, One (128) }, { 16, 16, One (untouched) } } },
        { "LevelRingModeOneRampOnARGB", [] (DrawList& d) { d.LevelRing (0.5f, 0.5f, 0.3f, 0.45f, 1); }, false, 33,
          { { 28, 16, All (191) } } },
        { "LevelRingKnobSweepARGB", [] (DrawList& d) { d.LevelRing (0.5f, 0.5f, 0.3f, 0.45f, 0); }, false, 33,
          { { 16, 4, All (128) }, { 16, 28, All (untouched) } } },
        { "LevelRingKnobSweepLevelImage", [] (DrawList& d) { d.LevelRing (0.5f, 0.5f, 0.3f, 0.45f, 0); }, true, 33,
          { { 16, 4, One (129) } } },
        { "ValueArcUpToItsPosition", [] (DrawList& d) { d.ValueArc (0.5f, 0.5f, 0.45f, 0.4f, 0.8f); }, false, 33,
          { { 4, 16, Level (204) }, { 16, 4, All (untouched) }, { 16, 16, All (untouched) } } },
        { "ValueArcOnALevelImage", [] (DrawList& d) { d.ValueArc (0.5f, 0.5f, 0.45f, 1, 0.8f); }, true, 33,
          { { 16, 4, One (204) }, { 4, 16, One (204) } } },
        { "GlowFirstByte", [] (DrawList& d) { d.Glow (0, 0, 1, 1, 0, 0); }, false, 32,
          { { 16, 16, One (128) }, { 16, 2, One (1) }, { 16, 1, All (untouched) }, { 0, 0, All (untouched) } } },
        { "GlowSpotDarkens", [] (DrawList& d) { d.Glow (0, 0, 1, 1, 0, 1); }, false, 32, { { 24, 16, One (86) }, { 8, 16, One (128) } } },
        { "GlowKeepsTheBrighterAndAddsOne", [] (DrawList& d) {
             // The first glow leaves 128 at the centre, as in GlowFirstByte. The second finds a
             // pixel already that bright, keeps it and adds one, giving 129 and not a sum of both.
             d.Glow (0, 0, 1, 1, 0, 0);
             d.Glow (0, 0, 1, 1, 0, 0);
         }, false, 32, { { 16, 16, One (129) } } },
        { "GlowWrapsAt256", [] (DrawList& d) {
             // Fills the first byte with 255, so the glow's extra one makes 256, which is stored
             // as 0. The other three bytes stay 255 because the glow leaves them alone.
             d.LevelRect (0, 0, 1, 1, 1);
             d.Glow (0, 0, 1, 1, 0, 0);
         }, false, 32, { { 16, 16, { 0, 255, 255, 255 } } } },
        { "KeyPatternBlackKeys", [] (DrawList& d) { d.KeyPattern (40, 66, 0, 1); }, false, 140,
          { { 19, 39, Level (255) }, { 39, 39, Level (255) }, { 79, 39, Level (255) }, { 99, 39, Level (255) },
            { 119, 39, Level (255) }, { 59, 39, Level (26) }, { 0, 39, Level (26) }, { 139, 39, Level (26) },
            { 19, 105, Level (26) } } },
        { "KeyPatternKeepsBrighterPixels", [] (DrawList& d) {
             // Lays down 128 first. The second pattern would write 26 at column 59, so the 128
             // survives there, while its 255 at column 19 is brighter and replaces what was drawn.
             d.KeyPattern (40, 66, 0.5f, 0.5f);
             d.KeyPattern (40, 66, 0, 1);
         }, false, 140, { { 59, 39, Level (128) }, { 19, 39, Level (255) } } },
        { "ColourWheel", [] (DrawList& d) { d.ColourWheel (0.25f, 0.3f, 0.7f); }, false, 60,
          { { 30, 30, Wheel (0.25f, 0.25f, 0.5f) }, { 30, 52, Wheel (0.0f, 0.75f, 1.0f) }, { 52, 30, background },
            { 37, 23, background }, { 30, 49, background }, { 2, 30, background }, { 57, 57, background } } },
    };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EffectCase. It makes the parameter print as its name instead of as raw bytes.
void PrintTo (const EffectCase& c, std::ostream* out) { *out << c.name; }

class PixelEffectTable : public ::testing::TestWithParam<EffectCase>
{
};

TEST_P (PixelEffectTable, WritesExactlyItsBytes)
{
    const auto& c = GetParam();
    DrawList commands;
    c.write (commands);
    FontCache fonts;
    const auto image = Render (commands, c.singleChannel ? juce::Image::SingleChannel : juce::Image::ARGB, fonts, c.size, c.size);
    for (const auto& p : c.pixels)
    {
        auto expected = p.bytes;
        // A single-channel pixel has one byte of its own, so the other three are expected as zero.
        // That lets a row use Level or All for either format.
        if (c.singleChannel)
            expected = { expected[0], 0, 0, 0 };
        EXPECT_EQ (Bytes (image, p.x, p.y), expected) << "pixel " << p.x << "," << p.y;
    }
}

INSTANTIATE_TEST_SUITE_P (Effects, PixelEffectTable, ::testing::ValuesIn (Cases()),
                          [] (const auto& info) { return std::string (info.param.name); });

// Fractions are multiplied by the cell size, rounded to nearest and offset by the cell's origin:
// 0.51 x 32 = 16.32 gives 16 and 0.49 x 32 = 15.68 also gives 16. A negative origin is kept here,
// -0.25 x 32 = -8. Values that are not finite or too large for a pixel count give an empty
// rectangle at the cell's origin.
TEST (PixelEffects, CellPixelRect)
{
    struct Case
    {
        int cellX, cellY, cellW, cellH;
        float fx, fy, fw, fh;
        int x, y, w, h;
    };
    const Case cases[] = {
        { 0, 0, 32, 32, 0.25f, 0.25f, 0.5f, 0.5f, 8, 8, 16, 16 },
        { 10, 20, 32, 32, 0, 0, 1, 1, 10, 20, 32, 32 },
        { 0, 0, 32, 32, 0.5f, 0.5f, 0.52f, 0.52f, 16, 16, 16, 16 }, // 17 would pass the cell's edge
        { 0, 0, 32, 32, 0.5f, 0.5f, 0.51f, 0.49f, 16, 16, 16, 16 },
        { 0, 0, 33, 33, 0.03f, 0, 0.5f, 0.5f, 1, 0, 17, 17 },
        { 0, 0, 32, 32, -0.25f, 0, 0.5f, 1, -8, 0, 16, 32 },
        { 5, 6, 32, 32, std::numeric_limits<float>::quiet_NaN(), 0, 1, 1, 5, 6, 0, 0 },
        { 5, 6, 32, 32, 0, 0, 1.0e30f, 1, 5, 6, 0, 0 },
    };
    for (const auto& c : cases)
    {
        // No case expects -1, so an output the function failed to set shows up, even in the cases
        // that expect an empty rectangle.
        int x = -1, y = -1, w = -1, h = -1;
        CellPixelRect (c.cellX, c.cellY, c.cellW, c.cellH, c.fx, c.fy, c.fw, c.fh, x, y, w, h);
        EXPECT_EQ (std::vector<int> ({ x, y, w, h }), std::vector<int> ({ c.x, c.y, c.w, c.h }))
            << c.fx << " " << c.fy << " " << c.fw << " " << c.fh;
    }
}

TEST (PixelEffects, PointerShapePointsInItsDirection)
{
    juce::Path up;
    AddPointerShape (up, 0.0f, 10.0f, 0.0f, 0.0f);
    const auto upBounds = up.getBounds();
    EXPECT_NEAR (upBounds.getY(), -8.0f, 0.01f);      // the needle reaches 0.8 of the radius
    EXPECT_NEAR (upBounds.getBottom(), 10.0f, 0.01f); // the body the whole radius
    EXPECT_NEAR (upBounds.getX(), -3.9f, 0.02f);
    EXPECT_NEAR (upBounds.getRight(), 3.9f, 0.02f);
    EXPECT_TRUE (up.contains (0.0f, 5.0f));

    juce::Path right;
    // A quarter turn clockwise about (100, 50): the needle now ends at 100 + 8 = 108 and the body
    // at 100 - 10 = 90.
    AddPointerShape (right, 3.14159265f / 2.0f, 10.0f, 100.0f, 50.0f);
    const auto rightBounds = right.getBounds();
    EXPECT_NEAR (rightBounds.getRight(), 108.0f, 0.01f);
    EXPECT_NEAR (rightBounds.getX(), 90.0f, 0.01f);
    // The turned counterpart of (0, 5) above, in the body behind the centre. The next point lies
    // straight above the centre, where the needle would be had the shape not turned.
    EXPECT_TRUE (right.contains (95.0f, 50.0f));
    EXPECT_FALSE (right.contains (100.0f, 45.0f));
}

TEST (PixelEffects, PixelWritersStayInsideTheCellAndTheImage)
{
    // A cell reaching past the image on every side, as a corrupt header or a hand-made cell
    // could give; every effect writes only the image's own pixels.
    const auto everyEffect = [] (DrawList& d) {
        d.Glow (0, 0, 1, 1, 0.3f, 3);
        d.ValueArc (0.5f, 0.5f, 0.5f, 1, 1);
        d.ColourWheel (0.1f, 0.5f, 0.5f);
        d.KeyPattern (40, 66, 0, 1);
        d.LevelRing (0.5f, 0.5f, 0.1f, 0.5f, 4);
        // Starts one cell before the origin and spans three, so the request itself overruns the
        // cell as well as the image.
        d.LevelRect (-1, -1, 3, 3, 1);
        d.LevelDisc (-1, -1, 3, 3, 1);
        d.LevelBulge (-1, -1, 3, 3, 1);
        d.LevelPanel (-1, -1, 3, 3, 1);
    };
    for (const auto format : { juce::Image::ARGB, juce::Image::SingleChannel })
    {
        DrawList commands;
        everyEffect (commands);
        FontCache fonts;
        juce::Image image (format, 16, 16, true, juce::SoftwareImageType());
        juce::Graphics g (image);
        const auto length = commands.Length();
        // The 100-pixel cell covers the whole 16-pixel image from (-40, -40), starts inside it and
        // runs off the right and bottom from (8, 8), and mixes both from (-40, 8).
        for (const auto& [cellX, cellY] : { std::pair { -40, -40 }, { 8, 8 }, { -40, 8 } })
        {
            std::int32_t pos = 0;
            while (pos < length)
            {
                // The loop consumes the opcode and ExecuteDrawCommand moves pos past the
                // arguments. The assertion ends the test on a refused command, since going on
                // could read arguments as opcodes.
                const int opcode = commands.Data()[pos++];
                ASSERT_TRUE (ExecuteDrawCommand (opcode, commands.Data(), length, pos, image, g, cellX, cellY, 100, 100, 1, fonts));
            }
        }
        // Rules out passing by drawing nothing at all: the clipped effects must still leave ink.
        EXPECT_FALSE (InkBox (image).isEmpty());
    }

    // In a playback the cell header's rectangle may pass the image's edge too.
    DrawList stream;
    stream.WriteCellHeader (8, 8, 65535, 65535);
    everyEffect (stream);
    FontCache fonts;
    juce::Image image (juce::Image::ARGB, 16, 16, true, juce::SoftwareImageType());
    // RenderAll takes the cell from the header in the stream, where the loop above passed it in by
    // hand.
    stream.RenderAll (image, 1, fonts);
    // The pixel diagonally before the cell's corner must stay clear, although some effects ask for
    // a rectangle starting a whole cell further up and left.
    EXPECT_EQ (Bytes (image, 7, 7), (PixelBytes { 0, 0, 0, 0 }));
}
} // namespace pixel_effects_tests
