// The CPU side of the sprite server's renderers, without GL: what each renderer's add writes
// for a batch, the limits of their arrays, the frame's gathering of draw items, the shader
// program sweep and the frame clock.

#include "render/DrawGather.h"
#include "render/FrameClock.h"
#include "render/LineRenderer.h"
#include "render/LitRenderer.h"
#include "render/ShaderVisualRenderer.h"
#include "render/Texture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sprite_renderers_tests
{
using Floats = std::vector<float>;

// from and count are in floats, not vertices: positions take 2 per vertex, bounds 4.
Floats Slice (const float* data, size_t from, size_t count) { return Floats (data + from, data + from + count); }

void ExpectNear (const Floats& actual, const Floats& expected)
{
    // Fatal, so lists of unequal length are not indexed past the shorter one; it leaves this
    // helper, and the calling test goes on.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_NEAR (actual[i], expected[i], 1e-6) << "value " << i;
}

// Cell place and size are in atlas pixels; a 0 x 0 cell stands for a texture with no place in the
// atlas. Sprites take the raw pointer, so the result must outlive them.
std::unique_ptr<SecretTexture> Texture (int mode, int cellX, int cellY, int cellW, int cellH)
{
    auto t = std::make_unique<SecretTexture>();
    t->mode = mode;
    t->cellX = cellX, t->cellY = cellY, t->cellWidth = cellW, t->cellHeight = cellH;
    return t;
}

Sprite Quad (SecretTexture* texture, float x, float y, float w, float h)
{
    Sprite s;
    s.x = x, s.y = y, s.w = w, s.h = h;
    s.texture = texture;
    return s;
}

SpriteBatch Batch (int count, std::uint8_t kind = Sprite::quad, int first = 0)
{
    SpriteBatch b;
    b.kind = kind;
    b.first = first;
    b.count = count;
    return b;
}

// --- Lit renderer -----------------------------------------------------------------------------

TEST (LitRenderer, AddWritesRoundedPositionsAndTheCellsAtlasCoordinates)
{
    LitRenderer lit;
    auto texture = Texture (SecretTexture::shaded, 1024, 2048, 512, 256);
    const std::vector<Sprite> sprites = { Quad (texture.get(), 10.5f, 5.5f, 20.4f, 10.5f) };
    EXPECT_EQ (lit.Add (Batch (1), sprites.data(), 1000, 800), (VertexRange { 0, 6 }));
    // (right, bottom), (right, top), (left, bottom), (right, top), (left, top), (left, bottom);
    // left 11, right 11 + 20 = 31, top 6, bottom 6 + 11 = 17 (halves away from zero).
    EXPECT_EQ (Slice (lit.Positions(), 0, 12), (Floats { 31, 17, 31, 6, 11, 17, 31, 6, 11, 6, 11, 17 }));
    // The cell's edges over an atlas of 4096: left 1024 / 4096 = 0.25, right 1536 / 4096 = 0.375,
    // top 2048 / 4096 = 0.5, bottom 2304 / 4096 = 0.5625, in the vertex order of the positions.
    EXPECT_EQ (Slice (lit.Coordinates(), 0, 12),
               (Floats { 0.375f, 0.5625f, 0.375f, 0.5f, 0.25f, 0.5625f, 0.375f, 0.5f, 0.25f, 0.5f, 0.25f, 0.5625f }));
    EXPECT_TRUE (lit.CoordinatesDirty());
    EXPECT_EQ (lit.TriangleCount(), 2);
}

TEST (LitRenderer, OnlyTexturedQuadsWithACellTakeRoomAndFullBatchesAreRefusedWhole)
{
    LitRenderer lit;
    auto texture = Texture (SecretTexture::shaded, 3, 2, 10, 10);
    auto unplaced = Texture (SecretTexture::shaded, 3, 2, 0, 0);
    Sprite light;
    light.kind = Sprite::light;
    const std::vector<Sprite> mixed = { Quad (texture.get(), 0, 0, 1, 1), Quad (nullptr, 0, 0, 1, 1), light,
                                        Quad (unplaced.get(), 0, 0, 1, 1), Quad (texture.get(), 0, 0, 1, 1) };
    // Two of the five sprites have a texture with a cell, and their 2 x 6 = 12 vertices leave no
    // gaps for the skipped ones.
    EXPECT_EQ (lit.Add (Batch (5), mixed.data(), 100, 100), (VertexRange { 0, 12 }));

    // 19990 triangles queued: a batch of 4 sprites would reach 19998 and is refused whole; one of 3
    // reaches 19996. The limit counts every sprite of the batch.
    lit.ResetCount();
    const std::vector<Sprite> many ((size_t) 9995, Quad (texture.get(), 0, 0, 1, 1));
    EXPECT_EQ (lit.Add (Batch (9995), many.data(), 100, 100), (VertexRange { 0, 59970 }));
    EXPECT_EQ (lit.Add (Batch (4), many.data(), 100, 100), (VertexRange {}));
    EXPECT_EQ (lit.TriangleCount(), 19990);
    // Starts at 59970, where the first batch ended: the refused one moved nothing. 9998 quads give
    // 19996 triangles.
    EXPECT_EQ (lit.Add (Batch (3), many.data(), 100, 100), (VertexRange { 59970, 18 }));
    EXPECT_EQ (lit.TriangleCount(), 19996);
}

// --- Shader-visual renderer ----------------------------------------------------------------------

TEST (ShaderVisualRenderer, CodeOnlyQuadsSpanTheSquareAndEveryQuadCarriesItsBounds)
{
    ShaderVisualRenderer visuals;
    auto codeOnly = Texture (SecretTexture::codeOnly, 0, 0, 0, 0);
    auto plain = Texture (SecretTexture::plain, 2048, 1024, 1024, 512);
    auto unplaced = Texture (SecretTexture::plain, 0, 0, 0, 0);
    // The code-only quad has no cell and is still written, as its coordinates do not come from
    // one; the plain quad without a cell is skipped. That leaves two quads, or 12 vertices.
    const std::vector<Sprite> sprites = { Quad (codeOnly.get(), 100, 50, 200, 100), Quad (unplaced.get(), 0, 0, 5, 5),
                                          Quad (plain.get(), -0.5f, 9.5f, 10.5f, 20.0f) };
    EXPECT_EQ (visuals.Add (Batch (3), sprites.data(), 1000, 800), (VertexRange { 0, 12 }));

    EXPECT_EQ (Slice (visuals.Coordinates(), 0, 12), (Floats { 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1 }))
        << "a code-only quad runs from 0 to 1 across whatever its size";
    // Left and bottom in window pixels (bottom up: 800 - (50 + 100)), reciprocal width and height,
    // for all six vertices.
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ (Slice (visuals.Bounds(), (size_t) v * 4, 4), (Floats { 100, 650, 0.005f, 0.01f })) << "vertex " << v;
    EXPECT_EQ (Slice (visuals.Positions(), 0, 12), (Floats { 300, 150, 300, 50, 100, 150, 300, 50, 100, 50, 100, 150 }));

    // A plain quad samples its cell; its edges are rounded halves upwards (-0.5 gives 0).
    EXPECT_EQ (Slice (visuals.Coordinates(), 12, 4), (Floats { 0.75f, 0.375f, 0.75f, 0.25f }));
    // x: -0.5 gives 0 and the width 10.5 gives 11, so right is 11. y: 9.5 gives 10, and bottom is
    // 10 + 20 = 30. The lit renderer's rounding away from zero would put -0.5 at -1.
    EXPECT_EQ (Slice (visuals.Positions(), 12, 12), (Floats { 11, 30, 11, 10, 0, 30, 11, 10, 0, 10, 0, 30 }));
    // Float 24 is vertex 6, the second quad's first. Bounds use the unrounded quad: left -0.5,
    // bottom 800 - (9.5 + 20) = 770.5, then 1 / 10.5 and 1 / 20.
    EXPECT_EQ (Slice (visuals.Bounds(), 24, 4), (Floats { -0.5f, 770.5f, 1.0f / 10.5f, 0.05f }));
    EXPECT_TRUE (visuals.DataDirty());
}

TEST (ShaderVisualRenderer, ABatchThatWouldPassTheArraysIsRefusedWhole)
{
    ShaderVisualRenderer visuals;
    auto codeOnly = Texture (SecretTexture::codeOnly, 0, 0, 0, 0);
    const std::vector<Sprite> many ((size_t) 9995, Quad (codeOnly.get(), 0, 0, 1, 1));
    EXPECT_EQ (visuals.Add (Batch (9995), many.data(), 100, 100), (VertexRange { 0, 59970 }));
    EXPECT_EQ (visuals.Add (Batch (4), many.data(), 100, 100), (VertexRange {}));
    EXPECT_EQ (visuals.Add (Batch (3), many.data(), 100, 100), (VertexRange { 59970, 18 }));
    EXPECT_EQ (visuals.TriangleCount(), 19996);
}

TEST (ProgramCache, ProgramsUnusedForMoreThan1200FramesAreSwept)
{
    ProgramCache cache;
    // An entry holds the program and the frame of its last use. Frame 1210 is exactly 1200 after
    // 10, so nothing goes yet; 1211 is 1201 after 10 but 1200 after 11, so program 11 goes and 12
    // stays.
    cache.Obtain (1) = { 11, 10 };
    cache.Obtain (2) = { 12, 11 };
    cache.Obtain (3) = { 0, 0 }; // no program: never swept
    std::vector<unsigned> released;
    auto release = [&] (unsigned program) { released.push_back (program); };
    cache.Sweep (1210, release);
    EXPECT_TRUE (released.empty());
    cache.Sweep (1211, release);
    EXPECT_EQ (released, (std::vector<unsigned> { 11 }));
    EXPECT_EQ (cache.Find (1), nullptr);
    ASSERT_NE (cache.Find (2), nullptr);
    ASSERT_NE (cache.Find (3), nullptr);
    // Program 12 is far past the limit now. Entry 3 has program 0 and is neither released nor
    // removed, which leaves a size of 1.
    cache.Sweep (100000, release);
    EXPECT_EQ (released, (std::vector<unsigned> { 11, 12 }));
    EXPECT_EQ (cache.Size(), 1);
}

// --- Line renderer ----------------------------------------------------------------------------

// A rectangle record and a line record over points of its own (all 0.5 unless given).
struct Strip
{
    // The line record points into this vector's storage. Moving a Strip keeps that storage, so
    // strips may move as a vector of them grows; a copy's record would still point into the
    // original. A Strip must also outlive the records copied out of it.
    std::vector<float> points;
    std::vector<Sprite> records;

    // lineStrip takes one float per point, the other kinds used here an (x, y) pair, so a dashed
    // strip of 3 needs 6 floats. given replaces the points unchecked and must hold as many as
    // count calls for.
    Strip (std::uint8_t kind, int count, float width = 0.02f, Rect frame = { 100, 50, 200, 100 }, float yScale = 1.0f,
           float yOffset = 0.0f, std::vector<float> given = {})
        : points (given.empty() ? std::vector<float> ((size_t) (kind == Sprite::lineStrip ? count : 2 * count), 0.5f) : given)
    {
        Sprite rectangle;
        static_cast<Rect&> (rectangle) = frame;
        records = { rectangle, Sprite::MakeLines (kind, points.data(), count, width, yOffset, yScale) };
    }
};

struct StripCase
{
    const char* name;
    std::uint8_t kind;
    int points;
    int vertices;
};

TEST (LineRenderer, AddWritesFourVerticesPerPointOfAtMost256)
{
    // A point gives four vertices. Above 256 the count is divided, not cut to 256: 1000 gives 250
    // points (1000 / 4) and 300 gives 150 (300 / 2). A single lineStrip value gives nothing, while
    // a single pair still gives one block.
    const StripCase cases[] = {
        { "AThousandPointsUseTheFirst250", Sprite::lineStripXY, 1000, 1000 },
        { "ThreeHundredUseTheFirst150", Sprite::lineStripDashed, 300, 600 },
        { "OnePairIsOneBlock", Sprite::lineStripXY, 1, 4 },
        { "TwoPairsAreOneSegment", Sprite::lineStripXY, 2, 8 },
        { "OneValueIsNothing", Sprite::lineStrip, 1, 0 },
        { "TwoValuesAreOneSegment", Sprite::lineStrip, 2, 8 },
        { "NoPointsAreNothing", Sprite::lineStripXY, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LineRenderer lines;
        Strip strip (c.kind, c.points);
        EXPECT_EQ (lines.Add (Batch (2, c.kind), strip.records.data(), 1000, 800), (VertexRange { 0, c.vertices }));
        EXPECT_EQ (lines.Dirty(), c.vertices > 0);
    }
}

TEST (LineRenderer, PointsAreMappedIntoTheirRectangleInClipSpace)
{
    LineRenderer lines;
    // Values 0 and 1 spread over the rectangle (100, 50, 200, 100) of a 1000 x 800 frame.
    const Rect frame { 100, 50, 200, 100 };
    Strip values (Sprite::lineStrip, 2, 0.02f, frame, 1.0f, 0.0f, { 0.0f, 1.0f });
    ASSERT_EQ (lines.Add (Batch (2, Sprite::lineStrip), values.records.data(), 1000, 800), (VertexRange { 0, 8 }));
    // Two floats per vertex, and the four vertices of a point share one position. Value 0 is the
    // rectangle's top left corner: x is 100 / 1000 * 2 - 1 = -0.8, y is 1 - 50 / 800 * 2 = 0.875.
    ExpectNear (Slice (lines.Vertices(), 0, 8), { -0.8f, 0.875f, -0.8f, 0.875f, -0.8f, 0.875f, -0.8f, 0.875f });
    // Value 1 is the bottom right corner (300, 150), so larger values lie lower: 0.6 - 1 = -0.4
    // and 1 - 0.375 = 0.625.
    ExpectNear (Slice (lines.Vertices(), 8, 2), { -0.4f, 0.625f });

    // Pairs with y through y * scale + offset: (0.5, 0.25 * 2 + 0.5 = 1).
    Strip pairs (Sprite::lineStripXY, 1, 0.02f, frame, 2.0f, 0.5f, { 0.5f, 0.25f });
    ASSERT_EQ (lines.Add (Batch (2, Sprite::lineStripXY), pairs.records.data(), 1000, 800), (VertexRange { 8, 4 }));
    // Float 16 is vertex 8, where the pair begins. x is 100 + 0.5 * 200 = 200, giving -0.6; y is
    // 50 + 1 * 100 = 150, giving 0.625.
    ExpectNear (Slice (lines.Vertices(), 16, 2), { -0.6f, 0.625f });
}

TEST (LineRenderer, StripsStayWithinTheVerticesTheElementBufferReaches)
{
    LineRenderer lines;
    // 64 strips of 256 points: 16 fill the 16384 vertices the element buffer reaches; the rest
    // are dropped, here and in later batches.
    std::vector<Strip> strips;
    for (int i = 0; i < 64; ++i)
        strips.emplace_back (Sprite::lineStripXY, 256);
    std::vector<Sprite> records;
    for (const auto& strip : strips)
        records.insert (records.end(), strip.records.begin(), strip.records.end());
    EXPECT_EQ (lines.Add (Batch (128, Sprite::lineStripXY), records.data(), 1000, 800), (VertexRange { 0, 16384 }));
    // A full line renderer answers with its end and a count of 0, unlike the quad renderers, whose
    // refusal is a default VertexRange.
    EXPECT_EQ (lines.Add (Batch (2, Sprite::lineStripXY), records.data(), 1000, 800), (VertexRange { 16384, 0 }));

    // A strip that would cross the end is left out whole; a smaller one still fits.
    lines.ResetCount();
    Strip big (Sprite::lineStripXY, 100);
    Strip small (Sprite::lineStripXY, 2);
    std::vector<Strip> filler;
    for (int i = 0; i < 15; ++i)
        filler.emplace_back (Sprite::lineStripXY, 256);
    for (const auto& strip : filler)
        lines.Add (Batch (2, Sprite::lineStripXY), strip.records.data(), 1000, 800);
    // 15 x 1024 + 240 x 4 = 16320 leaves room for 64 vertices: big needs 400, small 8. The
    // temporary strip lives until the end of this statement, long enough for Add to read its
    // points.
    lines.Add (Batch (2, Sprite::lineStripXY), Strip (Sprite::lineStripXY, 240).records.data(), 1000, 800);
    ASSERT_EQ (lines.VertexCount(), 16320);
    EXPECT_EQ (lines.Add (Batch (2, Sprite::lineStripXY), big.records.data(), 1000, 800), (VertexRange { 16320, 0 }));
    EXPECT_EQ (lines.Add (Batch (2, Sprite::lineStripXY), small.records.data(), 1000, 800), (VertexRange { 16320, 8 }));
}

// --- Gathering the frame's draw items -------------------------------------------------------------

struct Renderers
{
    LineRenderer lines;
    LitRenderer lit;
    ShaderVisualRenderer visuals;
    std::vector<DrawItem> items;

    void Gather (std::vector<ViewBatches> views)
    {
        GatherDrawItems (views, 1000, 800, lines, lit, visuals, items);
    }
};

TEST (GatherDrawItems, EachBatchGoesToItsRendererAndBecomesOneItem)
{
    Renderers r;
    auto shaded = Texture (SecretTexture::shaded, 3, 2, 10, 10);
    auto plain = Texture (SecretTexture::plain, 3, 20, 10, 10);
    Strip strip (Sprite::lineStripDashed, 3, -0.04f);
    std::vector<Sprite> sprites = { Quad (shaded.get(), 0, 0, 10, 10), Quad (plain.get(), 0, 0, 10, 10), strip.records[0],
                                    strip.records[1], Quad (nullptr, 0, 0, 10, 10), Quad (nullptr, 0, 0, 10, 10) };
    sprites[4].kind = 6;
    SpriteBatch lit = Batch (1);
    lit.depth = 0.4f;
    lit.colour = { 1, 2, 3, 4 };
    // Mode 2 sends the quad to the shader-visual renderer. The batches are made by hand, without
    // SplitIntoBatches, so mode and id have to be set here.
    SpriteBatch code = Batch (1, Sprite::quad, 1);
    code.mode = 2;
    code.textureId = 9;
    const std::vector<SpriteBatch> batches = { lit, code, Batch (2, Sprite::lineStripDashed, 2), Batch (1, 6, 4), Batch (1, Sprite::quad, 5) };
    r.Gather ({ { &sprites, &batches, 1 } });

    ASSERT_EQ (r.items.size(), 3u) << "kinds above 5 are skipped; a batch that added nothing gets no item";
    EXPECT_EQ (r.items[0].kind, Sprite::quad);
    EXPECT_EQ (r.items[0].vertexCount, 6);
    EXPECT_FLOAT_EQ (r.items[0].widthOrDepth, 0.4f);
    EXPECT_EQ (r.items[0].colour, (ColourRGBA { 1, 2, 3, 4 }));
    EXPECT_EQ (r.items[0].view, 1) << "the atlas of the view";
    EXPECT_EQ (r.items[1].textureId, 9);
    EXPECT_EQ (r.items[1].firstVertex, 0) << "the shader-visual renderer counts its own vertices";
    EXPECT_EQ (r.lit.TriangleCount(), 2);
    EXPECT_EQ (r.visuals.TriangleCount(), 2);
    EXPECT_EQ (r.items[2].kind, Sprite::lineStripDashed);
    EXPECT_EQ (r.items[2].vertexCount, 12);
    EXPECT_FLOAT_EQ (r.items[2].widthOrDepth, -0.04f) << "a line item carries its first line record's width";
}

TEST (GatherDrawItems, ABatchReachingTheVertexLimitEndsItsViewButNotTheNext)
{
    Renderers r;
    auto shaded = Texture (SecretTexture::shaded, 3, 2, 10, 10);
    // 3333 quads end at 19998 vertices, one more at 20004.
    const std::vector<Sprite> quads ((size_t) 3334, Quad (shaded.get(), 0, 0, 10, 10));
    // The limit met here comes well before the lit renderer's arrays are full, which took 59988
    // vertices in the test above. The third batch would fit them but is not reached: 6668
    // triangles are 3334 quads, not 3335.
    const std::vector<SpriteBatch> first = { Batch (3333), Batch (1), Batch (1) };
    Strip strip (Sprite::lineStripXY, 2);
    const std::vector<SpriteBatch> lineBatch = { Batch (2, Sprite::lineStripXY) };
    r.Gather ({ { &quads, &first, 0 }, { &strip.records, &lineBatch, 1 } });
    ASSERT_EQ (r.items.size(), 2u);
    EXPECT_EQ (r.items[0].vertexCount, 19998);
    EXPECT_EQ (r.lit.TriangleCount(), 6668) << "the batch that reached the limit was added but gets no item, and its view stops";
    EXPECT_TRUE (r.items[1].IsLine()) << "the next view still adds";
}

// --- Frame clock ----------------------------------------------------------------------------------

// A clock of 1000000 ticks a second that moves only when told or when the cap sleeps.
struct FakeTime
{
    // Static because the functions handed to the clock are static and have no object to look in.
    // The values therefore last from test to test, and a test sets now before making its clock.
    static inline std::int64_t now = 0;
    static inline int sleeps = 0;
    static std::int64_t Now() noexcept { return now; }
    static void Sleep (int milliseconds) noexcept
    {
        ++sleeps;
        now += 1000 * milliseconds;
    }
    static FrameClock::Source Source() { return { &Now, 1000000.0, &Sleep }; }
};

TEST (FrameClock, InstantRatesAreClampedBetween1And200)
{
    // 1 / 0.003 = 333 is cut to 200; 0.005 meets the upper limit exactly; 1 / 2.0 = 0.5 is raised
    // to 1.
    const struct
    {
        double seconds, rate;
    } cases[] = { { 0.003, 200.0 }, { 0.005, 200.0 }, { 0.02, 50.0 }, { 1.0, 1.0 }, { 2.0, 1.0 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (FrameClock::InstantRate (c.seconds), c.rate) << c.seconds << " s";
}

TEST (FrameClock, TheCapSleepsInMillisecondsUntilTheFrameIsNoFasterThan60)
{
    FakeTime::now = 1000000;
    FrameClock clock (FakeTime::Source());
    EXPECT_EQ (clock.BeginFrame (true), 1) << "the first frame counts as slow; the record's rate is at least 1";
    FakeTime::sleeps = 0;
    FakeTime::now += 8333; // a frame that would run at 120 per second
    clock.BeginFrame (true);
    // After 8 sleeps 16333 ticks have passed, short of the 16667 in 1/60 s; the ninth makes 17333.
    EXPECT_EQ (FakeTime::sleeps, 9) << "8.3 ms + 9 ms is the first reading past 1/60 s";
    FakeTime::sleeps = 0;
    FakeTime::now += 8333;
    clock.BeginFrame (false);
    EXPECT_EQ (FakeTime::sleeps, 0) << "no cap, no sleep";
}

TEST (FrameClock, RatesAreSmoothedAndRounded)
{
    FakeTime::now = 0;
    FrameClock clock (FakeTime::Source());
    int recorded = 0;
    // 2000 frames are 40 seconds on this clock, enough for the smoothing to settle on the steady
    // rates checked below.
    for (int frame = 0; frame < 2000; ++frame)
    {
        FakeTime::now += 19190;
        recorded = clock.BeginFrame (false); // 20 ms after the last start: 50 frames a second
        // 19190 + 810 = 20000 ticks make the frame. The render rate takes just the part from
        // BeginFrame to EndFrame, 1000000 / 810 = 1234.6, and is not held to the 200 of
        // InstantRate.
        FakeTime::now += 810;                // 1234.6 renders a second of work
        clock.EndFrame();
    }
    EXPECT_EQ (recorded, 50);
    EXPECT_EQ (clock.FrameRate(), 50);
    EXPECT_EQ (clock.RenderRate(), 1200) << "rounded to hundreds";
    EXPECT_NEAR (clock.SmoothedRenderRate(), 1234.6, 0.5);
}
} // namespace sprite_renderers_tests
