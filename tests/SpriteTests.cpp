/*
 * Checks how sprites are cut, scaled and fitted from a parent, how a line record shares a sprite's
 * storage, and the ratio, hit and mouse queries. The derived geometry runs through a table: each
 * row derives a sprite from the same parent, and one parameterised test compares its place, size
 * and texture. The other tests build their sprites directly. Sizes given as fractions refer to the
 * parent, negative ones are pixels, and results are not clipped to the parent.
 */
#include "render/Sprite.h"
#include "render/Texture.h"
#include "tests/TestSupport.h"
#include "render/MouseState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace sprite_tests
{
// A parent at (100, 50), 200 by 100 pixels, with a texture and every attribute set.
Sprite Parent (Texture* texture)
{
    Sprite s = Sprite::FromSize (200, 100);
    s.x = 100.0f;
    s.y = 50.0f;
    s.texture = texture;
    s.depth = 0.5f;
    s.colour = { 1, 2, 3, 4 };
    return s;
}

// keepsTexture is false for cuts (Sub, the parts, slices, columns and rows) and true for scaling
// and fitting, which pass the parent's texture on.
struct DerivedCase
{
    const char* name;
    std::function<Sprite (const Sprite&)> derive;
    float x, y, w, h;
    bool keepsTexture;
};

class DerivedSprite : public ::testing::TestWithParam<DerivedCase>
{
};

TEST_P (DerivedSprite, HasTheGeometryAndTextureOfItsRow)
{
    SecretTexture texture;
    const Sprite parent = Parent (&texture);
    const auto& c = GetParam();
    const Sprite s = c.derive (parent);
    EXPECT_FLOAT_EQ (s.x, c.x);
    EXPECT_FLOAT_EQ (s.y, c.y);
    EXPECT_FLOAT_EQ (s.w, c.w);
    EXPECT_FLOAT_EQ (s.h, c.h);
    EXPECT_EQ (s.texture, c.keepsTexture ? &texture : nullptr);
    // Depth, kind and colour are always copied.
    EXPECT_EQ (s.depth, 0.5f);
    EXPECT_EQ (s.kind, Sprite::quad);
    EXPECT_EQ (s.colour, (ColourRGBA { 1, 2, 3, 4 }));
}

// Sub (0.05, 0.1, 0.9, -24): x 100 + 0.05 * 200 = 110, y 50 + 0.1 * 100 = 60, w 180, h 24 pixels.
// Sub (0.5, 0.5, -10, -10) begins at the centre and is not centred on it. The parent's ratio is 2:
// FitAspect (1) narrows it to 100 and centres it at x 150, FitAspect (4) lowers it to 50 at y 75,
// and 0 changes nothing. RowRounded rounds the top, not the height: 50 + 12.5 = 62.5 gives 63.
INSTANTIATE_TEST_SUITE_P (
    Geometry, DerivedSprite,
    ::testing::Values (
        DerivedCase { "SubFractionsAndAbsoluteHeight", [] (const Sprite& p) { return p.Sub (0.05f, 0.1f, 0.9f, -24.0f); }, 110, 60, 180, 24, false },
        DerivedCase { "SubZeroIsEmptyAtTopLeft", [] (const Sprite& p) { return p.Sub (0, 0, 0, 0); }, 100, 50, 0, 0, false },
        DerivedCase { "SubPixelsFromTheCentre", [] (const Sprite& p) { return p.Sub (0.5f, 0.5f, -10, -10); }, 200, 100, 10, 10, false },
        DerivedCase { "SubOutsideTheParent", [] (const Sprite& p) { return p.Sub (-0.5f, 1.5f, 2.0f, 1.5f); }, 0, 200, 400, 150, false },
        DerivedCase { "SubFSameAsSub", [] (const Sprite& p) { return p.SubF (0.05f, 0.1f, 0.9f, -24.0f); }, 110, 60, 180, 24, false },
        DerivedCase { "ScaleCentredHalf", [] (const Sprite& p) { return p.ScaleCentred (0.5f); }, 150, 75, 100, 50, true },
        DerivedCase { "ScaleCentredDouble", [] (const Sprite& p) { return p.ScaleCentred (2.0f); }, 0, 0, 400, 200, true },
        DerivedCase { "ScaleWidthCentred", [] (const Sprite& p) { return p.ScaleWidthCentred (0.5f); }, 150, 50, 100, 100, true },
        DerivedCase { "ScaleHeightCentred", [] (const Sprite& p) { return p.ScaleHeightCentred (0.5f); }, 100, 75, 200, 50, true },
        DerivedCase { "FitAspectTooWide", [] (const Sprite& p) { return p.FitAspect (1.0f); }, 150, 50, 100, 100, true },
        DerivedCase { "FitAspectTooTall", [] (const Sprite& p) { return p.FitAspect (4.0f); }, 100, 75, 200, 50, true },
        DerivedCase { "FitAspectExactRatio", [] (const Sprite& p) { return p.FitAspect (2.0f); }, 100, 50, 200, 100, true },
        DerivedCase { "FitAspectZeroRatio", [] (const Sprite& p) { return p.FitAspect (0.0f); }, 100, 50, 200, 100, true },
        DerivedCase { "FitAspectLeftKeepsLeftEdge", [] (const Sprite& p) { return p.FitAspectLeft (1.0f); }, 100, 50, 100, 100, true },
        DerivedCase { "FitAspectLeftTallCentres", [] (const Sprite& p) { return p.FitAspectLeft (4.0f); }, 100, 75, 200, 50, true },
        DerivedCase { "FitAspectRightKeepsRightEdge", [] (const Sprite& p) { return p.FitAspectRight (1.0f); }, 200, 50, 100, 100, true },
        DerivedCase { "FitAspectTopWideCentres", [] (const Sprite& p) { return p.FitAspectTop (1.0f); }, 150, 50, 100, 100, true },
        DerivedCase { "FitAspectTopKeepsTopEdge", [] (const Sprite& p) { return p.FitAspectTop (4.0f); }, 100, 50, 200, 50, true },
        DerivedCase { "LeftPart", [] (const Sprite& p) { return p.LeftPart (0.25f); }, 100, 50, 50, 100, false },
        DerivedCase { "RightPart", [] (const Sprite& p) { return p.RightPart (0.25f); }, 250, 50, 50, 100, false },
        DerivedCase { "RightPartAboveOneNotClamped", [] (const Sprite& p) { return p.RightPart (1.5f); }, 0, 50, 300, 100, false },
        DerivedCase { "TopPartOf", [] (const Sprite& p) { return p.TopPartOf (0.3f); }, 100, 50, 200, 30, false },
        DerivedCase { "BottomPart", [] (const Sprite& p) { return p.BottomPart (0.3f); }, 100, 120, 200, 30, false },
        DerivedCase { "SliceX", [] (const Sprite& p) { return p.SliceX (0.25f, 0.5f); }, 150, 50, 100, 100, false },
        DerivedCase { "SliceXNegativeStart", [] (const Sprite& p) { return p.SliceX (-0.5f, 2.0f); }, 0, 50, 400, 100, false },
        DerivedCase { "SliceY", [] (const Sprite& p) { return p.SliceY (0.5f, 0.25f); }, 100, 100, 200, 25, false },
        DerivedCase { "ColumnTwoOfFour", [] (const Sprite& p) { return p.Column (2, 4); }, 200, 50, 50, 100, false },
        DerivedCase { "RowOneOfFour", [] (const Sprite& p) { return p.Row (1, 4.0f); }, 100, 75, 200, 25, false },
        DerivedCase { "RowRoundedOneOfThree", [] (const Sprite& p) { return p.RowRounded (1.0f, 3.0f); }, 100, 83, 200, 100.0f * (1.0f / 3.0f), false },
        DerivedCase { "RowRoundedHalfAwayFromZero", [] (const Sprite& p) { return p.RowRounded (0.25f, 2.0f); }, 100, 63, 200, 50, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Sprite, RecordLayout)
{
    EXPECT_EQ (sizeof (Sprite), 40u);
    const Sprite s;
    EXPECT_EQ (s.x, 0.0f);
    EXPECT_EQ (s.w, 0.0f);
    EXPECT_EQ (s.texture, nullptr);
    EXPECT_EQ (s.depth, 0.0f);
    EXPECT_EQ (s.kind, Sprite::quad);
    EXPECT_EQ (s.colour, ColourRGBA {});
}

TEST (Sprite, RowRoundedOfTheExampleRectangle)
{
    Sprite s = Sprite::FromSize (300, 100);
    s.y = 10.0f;
    // 10 + 33.33 = 43.33 gives a top of 43, while the height stays 33.33, so a rounded row can sit
    // a fraction off its exact edges.
    const Sprite row = s.RowRounded (1.0f, 3.0f);
    EXPECT_FLOAT_EQ (row.y, 43.0f);
    EXPECT_NEAR (row.h, 33.33f, 0.01f);
}

TEST (Sprite, ChildTellsItsTextureThePixelSize)
{
    SecretTexture texture;
    const Sprite parent = Parent (nullptr);
    // x is 100 + 0.25 * 200 = 150, y is 50 + 0.5 * 100 = 100, w is 100, and -20.4 is a height of
    // 20.4 pixels. The sprite keeps the fraction; the texture gets whole pixels, 100 by 20.
    const Sprite child = Sprite::Child (parent, &texture, 0.25f, 0.5f, 0.5f, -20.4f);
    EXPECT_FLOAT_EQ (child.x, 150.0f);
    EXPECT_FLOAT_EQ (child.y, 100.0f);
    EXPECT_FLOAT_EQ (child.w, 100.0f);
    EXPECT_FLOAT_EQ (child.h, 20.4f);
    EXPECT_EQ (child.texture, &texture);
    EXPECT_EQ (child.colour, ColourRGBA {}); // not copied from the parent
    EXPECT_EQ (child.depth, 0.0f);
    EXPECT_EQ (texture.pixelWidth, 100);
    EXPECT_EQ (texture.pixelHeight, 20);

    const Sprite placed = Sprite::At (parent, 0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ (placed.texture, nullptr);
    EXPECT_FLOAT_EQ (placed.w, 200.0f);
    EXPECT_EQ (Sprite::Child (parent, nullptr, 0, 0, 1, 1).texture, nullptr);
}

TEST (Sprite, LineStripPayloadSharesTheGeometryStorage)
{
    const float points[4] = { 0.1f, 0.2f, 0.3f, 0.4f };
    const Sprite lines = Sprite::MakeLines (Sprite::lineStripXY, points, 2, 3.5f, 0.25f, 2.0f);
    EXPECT_EQ (lines.kind, Sprite::lineStripXY);
    EXPECT_EQ (lines.colour, ColourRGBA {});
    // The payload holds the caller's pointer, so the points must outlive the record. Because the
    // storage is shared, the geometry and texture of a line record must not be read as a quad's.
    const SpriteLines payload = lines.Lines();
    EXPECT_EQ (payload.points, points);
    EXPECT_EQ (payload.count, 2);
    EXPECT_EQ (payload.width, 3.5f); // not clamped here
    EXPECT_EQ (payload.yScale, 2.0f);
    EXPECT_EQ (payload.yOffset, 0.25f);
    EXPECT_EQ (lines.depth, 0.0f);   // the payload ends before the depth field
}

TEST (Sprite, Queries)
{
    Sprite s = Sprite::FromSize (200, 100);
    EXPECT_FLOAT_EQ (s.Aspect(), 2.0f);
    // A height this close to 0 counts as none, whatever its sign, and the ratio is 0 instead of
    // 200 / 0.0005 = 400000.
    s.h = 0.0005f;
    EXPECT_EQ (s.Aspect(), 0.0f);
    s.h = -0.0005f;
    EXPECT_EQ (s.Aspect(), 0.0f);

    const Sprite r = Parent (nullptr);
    EXPECT_TRUE (r.Contains (100, 50));   // top left
    // The right and bottom edges belong to the sprite, so a point on the edge between two
    // neighbours lies in both.
    EXPECT_TRUE (r.Contains (300, 150));  // bottom right
    EXPECT_TRUE (r.Contains (300, 50));
    EXPECT_TRUE (r.Contains (100, 150));
    EXPECT_FALSE (r.Contains (99, 100));
    EXPECT_FALSE (r.Contains (200, 151));

    const PointF p = r.RelativePoint ({ 150.0f, 75.0f });
    EXPECT_FLOAT_EQ (p.x, 0.25f);
    EXPECT_FLOAT_EQ (p.y, 0.25f);
    EXPECT_FLOAT_EQ (r.RelativeY (100.0f), 0.5f);

    Rect other { 150.0f, 50.0f, 100.0f, 50.0f };
    // The centre of other is (200, 75): (200 - 100) / 200 = 0.5 and (75 - 50) / 100 = 0.25.
    const PointF c = r.RelativeCentre (other);
    EXPECT_FLOAT_EQ (c.x, 0.5f);
    EXPECT_FLOAT_EQ (c.y, 0.25f);

    // A width of 0 makes this 50 / 0, which is not finite. Callers have to expect that or check
    // the size first.
    const Sprite empty = r.Sub (0, 0, 0, 0);
    EXPECT_FALSE (std::isfinite (empty.RelativePoint ({ 150.0f, 75.0f }).x));
}

TEST (Sprite, RelativeMouseAddsTheDragOnlyWhileAButtonIsDown)
{
    const Sprite r = Parent (nullptr);
    MouseState mouse;
    mouse.x = 150;
    mouse.y = 75;
    mouse.dragX = 50;
    mouse.dragY = 25;

    PointF p = r.RelativeMouse (mouse, true);
    EXPECT_FLOAT_EQ (p.x, 0.25f);
    EXPECT_FLOAT_EQ (p.y, 0.25f);

    // The button makes the same drag count: x is (150 + 50 - 100) / 200 = 0.5, y is (75 + 25 - 50)
    // / 100 = 0.5.
    mouse.buttonDown = 1;
    p = r.RelativeMouse (mouse, true);
    EXPECT_FLOAT_EQ (p.x, 0.5f);
    EXPECT_FLOAT_EQ (p.y, 0.5f);
    // With false the drag is left out although the button is down.
    p = r.RelativeMouse (mouse, false);
    EXPECT_FLOAT_EQ (p.x, 0.25f);
}

TEST (Sprite, OperationsAllocateNothing)
{
    const Sprite parent = Parent (nullptr);
    // Counts from here on, so nothing that allocates may stand between this line and the check of
    // the count.
    tonvexa::test::AllocationCounter counter;
    float sum = 0.0f;
    for (int i = 1; i < 100; ++i)
    {
        const Sprite s = parent.Sub (0.1f, 0.1f, 0.8f, -10.0f).Column (i % 4, 4).FitAspect (1.5f).ScaleCentred (0.9f);
        // The results feed sum, which is checked below, so the compiler cannot drop the calls as
        // unused.
        sum += s.x + s.RowRounded (1.0f, 3.0f).y + Sprite::At (s, 0.5f, 0.5f, 0.5f, 0.5f).Aspect();
    }
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_GT (sum, 0.0f);
}
} // namespace sprite_tests
