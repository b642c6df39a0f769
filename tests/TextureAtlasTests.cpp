// The texture atlas: cell allocation, packing of changed textures into the four streams, and
// rasterising and composing them for the upload (checked through a recording fake).

#include "render/Texture.h"
#include "render/TextureAtlas.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/RasterFixture.h"
#include "tests/TestSupport.h"

#include "render/FontCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace texture_atlas_tests
{
using tonvexa::test::PixelBytes;
using tonvexa::test::RecordingUpload;

// A texture of the given size whose colour layer varies in both directions (so it gets a cell of
// its own size) and is filled with grey `tone`.
std::unique_ptr<SecretTexture> Made (int w, int h, int mode = SecretTexture::shaded, float tone = 0.5f)
{
    auto t = std::make_unique<SecretTexture>();
    t->mode = mode;
    t->SetPixelSize (static_cast<float> (w), static_cast<float> (h));
    t->Colour().FillRectColoured (0, 0, 1, 1, 0, GreyColour (tone));
    t->Colour().uniform = 0;
    return t;
}

std::vector<SecretTexture*> Set (std::initializer_list<SecretTexture*> textures) { return textures; }

CellRect Cell (const SecretTexture& t) { return { t.cellX, t.cellY, t.cellWidth, t.cellHeight }; }

std::vector<std::string> Records (const DrawList& stream) { return tonvexa::test::FormatList (stream, 4); }

TEST (AtlasRecord, CellsShareRowsAndKeepTheirMargins)
{
    AtlasRecord atlas;
    ASSERT_EQ (atlas.freeRects, (std::vector<CellRect> { { 2, 2, 4094, 4094 } }));
    SecretTexture a, b, c;
    ASSERT_TRUE (atlas.AllocateCell (a, 100, 50));
    EXPECT_EQ (Cell (a), (CellRect { 3, 2, 100, 50 }));
    EXPECT_EQ (atlas.freeRects, (std::vector<CellRect> { { 2, 54, 4094, 4042 }, { 106, 2, 3990, 50 } }));
    ASSERT_TRUE (atlas.AllocateCell (b, 100, 50));
    EXPECT_EQ (Cell (b), (CellRect { 107, 2, 100, 50 }));
    // A lower cell goes where the least height is left over: the rest of the first row.
    ASSERT_TRUE (atlas.AllocateCell (c, 10, 30));
    EXPECT_EQ (Cell (c), (CellRect { 211, 2, 10, 30 }));
    EXPECT_EQ (atlas.freeRects, (std::vector<CellRect> { { 2, 54, 4094, 4042 }, { 210, 34, 3886, 18 }, { 224, 2, 3872, 30 } }));

    SecretTexture tooWide;
    EXPECT_FALSE (atlas.AllocateCell (tooWide, 4091, 10));
    EXPECT_TRUE (atlas.AllocateCell (tooWide, 4089, 10));
    SecretTexture none;
    EXPECT_FALSE (atlas.AllocateCell (none, 0, 10));
}

struct CellCase
{
    const char* name;
    int w, h, mode, uniform;
    CellRect cellSize; // x and y unused
    int columns;
};

TEST (PackTextures, CellSizes)
{
    const CellCase cases[] = {
        { "PlainSize", 100, 50, SecretTexture::shaded, 0, { 0, 0, 100, 50 }, 1 },
        { "VerticalGradientPanel", 200, 80, SecretTexture::shaded, 1, { 0, 0, 3, 80 }, 1 },
        { "UniformBothWays", 200, 80, SecretTexture::shaded, 3, { 0, 0, 3, 3 }, 1 },
        { "TooWideIsHalved", 5000, 100, SecretTexture::shaded, 0, { 0, 0, 2500, 50 }, 2 },
        { "LargeAreaIsHalved", 1100, 500, SecretTexture::shaded, 0, { 0, 0, 550, 250 }, 2 },
        { "LargeButNotWideKeepsItsSize", 1000, 600, SecretTexture::shaded, 0, { 0, 0, 1000, 600 }, 1 },
        { "UniformTextureIsNeverHalved", 5000, 100, SecretTexture::shaded, 3, { 0, 0, 3, 3 }, 1 },
        { "PlainTexture", 64, 64, SecretTexture::plain, 0, { 0, 0, 64, 64 }, 1 },
        { "CodeOnlyTextureGetsACell", 64, 64, SecretTexture::codeOnly, 0, { 0, 0, 64, 64 }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        AtlasRecord atlas;
        auto t = Made (c.w, c.h, c.mode);
        t->Colour().uniform = c.uniform;
        EXPECT_EQ (PackTextures (atlas, Set ({ t.get() }), true, 1), 1);
        EXPECT_EQ (t->cellWidth, c.cellSize.w);
        EXPECT_EQ (t->cellHeight, c.cellSize.h);
        EXPECT_EQ (t->Columns(), c.columns);
        EXPECT_EQ (t->Rows(), c.columns);
        EXPECT_EQ (atlas.colour.Length() > 0, c.mode == SecretTexture::shaded);
        EXPECT_EQ (atlas.direct.Length() > 0, c.mode == SecretTexture::plain);
    }
}

TEST (PackTextures, LayersAreCopiedBehindCellHeaders)
{
    AtlasRecord atlas;
    auto shaded = Made (40, 20);
    shaded->Relief().FillRectColoured (0, 0, 1, 1, 0, GreyColour (0.25f));
    shaded->Level().LevelRect (0, 0, 1, 1, 1);
    auto plain = Made (100, 10, SecretTexture::plain, 0.1f); // larger: packed first
    auto code = Made (10, 10, SecretTexture::codeOnly);
    ASSERT_EQ (PackTextures (atlas, Set ({ shaded.get(), plain.get(), code.get() }), true, 1), 3);

    EXPECT_EQ (Cell (*plain), (CellRect { 3, 2, 100, 10 }));
    EXPECT_EQ (Cell (*shaded), (CellRect { 3, 14, 40, 20 }));
    EXPECT_EQ (Records (atlas.direct),
               (std::vector<std::string> { "CellHeader(3,2,100,10)", "SetColour([26,26,26,255])", "FillRect(0,0,1,1,0)" }));
    EXPECT_EQ (Records (atlas.colour),
               (std::vector<std::string> { "CellHeader(3,14,40,20)", "SetColour([128,128,128,255])", "FillRect(0,0,1,1,0)" }));
    EXPECT_EQ (Records (atlas.relief),
               (std::vector<std::string> { "CellHeader(3,14,40,20)", "SetColour([64,64,64,255])", "FillRect(0,0,1,1,0)" }));
    EXPECT_EQ (Records (atlas.level), (std::vector<std::string> { "CellHeader(3,14,40,20)", "LevelRect(0,0,1,1,1)" }));

    // Copied layers are no longer changed; the code-only texture copies nothing and stays changed.
    for (int layer = 0; layer < 3; ++layer)
        EXPECT_EQ (shaded->GetLayer (layer).changed, 0) << layer;
    EXPECT_EQ (plain->Colour().changed, 0);
    EXPECT_EQ (code->Colour().changed, 1);
    EXPECT_EQ (atlas.textures.size(), 3u);
}

TEST (PackTextures, OnlyNewOrChangedTexturesAreCopiedAndCellsStayUntilAReset)
{
    AtlasRecord atlas;
    auto a = Made (40, 20), b = Made (30, 30), empty = std::make_unique<SecretTexture>(), sizeless = Made (10, 10);
    empty->SetPixelSize (10, 10);
    sizeless->pixelWidth = 0;
    const auto all = Set ({ a.get(), b.get(), empty.get(), sizeless.get() });
    ASSERT_EQ (PackTextures (atlas, all, true, 1), 2);
    EXPECT_EQ (atlas.textures.size(), 2u);
    const CellRect cellA = Cell (*a), cellB = Cell (*b);
    atlas.EmptyStreams();

    // Nothing changed: nothing is copied.
    EXPECT_EQ (PackTextures (atlas, all, false, 1), 0);
    EXPECT_EQ (atlas.colour.Length(), 0);

    // A changed texture is copied again into its old cell, even after its size changed.
    a->Colour().Clear();
    a->Colour().FillRectColoured (0, 0, 1, 1, 0, GreyColour (1));
    a->Colour().uniform = 0;
    a->SetPixelSize (400, 200);
    EXPECT_EQ (PackTextures (atlas, all, false, 1), 0);
    EXPECT_EQ (Cell (*a), cellA);
    EXPECT_EQ (Records (atlas.colour).front(),
               "CellHeader(" + std::to_string (cellA.x) + "," + std::to_string (cellA.y) + ",40,20)");
    EXPECT_EQ (Records (atlas.colour).size(), 3u);

    // An empty set packs nothing, even with a reset.
    EXPECT_EQ (PackTextures (atlas, {}, false, 1), 0);

    // A reset zeroes every cell of the set and places them all again, larger first.
    atlas.EmptyStreams();
    EXPECT_EQ (PackTextures (atlas, all, true, 1), 2);
    EXPECT_EQ (atlas.fullRedraw, 1);
    EXPECT_EQ (Cell (*a), (CellRect { 3, 2, 400, 200 }));
    EXPECT_EQ (Cell (*b), (CellRect { 404 + 4 - 1, 2, 30, 30 }));
    EXPECT_NE (Cell (*b), cellB);
    EXPECT_EQ (Cell (*empty), (CellRect { 0, 0, 0, 0 }));
}

TEST (PackTextures, AFailedAllocationStopsPackingAndLeavesTheTextureWithoutArea)
{
    AtlasRecord atlas;
    // Columns of 1024 x 4000 (not halved: no wider than a quarter of the atlas): three fit.
    auto first = Made (1024, 4000), second = Made (1024, 4000), third = Made (1024, 4000);
    auto fourth = Made (1024, 4000), small = Made (10, 10);
    // Stale fields from elsewhere would show another texture's pixels.
    fourth->cellX = 3, fourth->cellY = 2, fourth->cellWidth = 500, fourth->cellHeight = 500;
    EXPECT_EQ (PackTextures (atlas, Set ({ first.get(), second.get(), third.get() }), true, 1), 3);
    EXPECT_EQ (PackTextures (atlas, Set ({ small.get(), fourth.get() }), false, 1), -1);
    EXPECT_EQ (atlas.full, 1);
    std::vector<int> columns { first->cellX, second->cellX, third->cellX }; // equal areas: any order
    std::sort (columns.begin(), columns.end());
    EXPECT_EQ (columns, (std::vector<int> { 3, 1031, 2059 }));
    EXPECT_EQ (fourth->cellWidth, 0);
    EXPECT_EQ (fourth->cellHeight, 0);
    EXPECT_FALSE (atlas.Contains (fourth.get()));
    EXPECT_FALSE (atlas.Contains (small.get())); // after the failing one: not reached

    // A texture never placed here copies nothing, whatever its cell fields say.
    AtlasRecord other;
    auto tiny = Made (1, 1);
    tiny->SetGrid (2, 2); // a cell of 0 x 0
    tiny->cellX = 3, tiny->cellY = 2, tiny->cellWidth = 50, tiny->cellHeight = 50;
    EXPECT_EQ (PackTextures (other, Set ({ tiny.get() }), false, 1), 0);
    EXPECT_EQ (other.colour.Length(), 0);
}

TEST (PackTextures, ALayerIsCopiedOnlyUpToACellHeaderOfItsOwn)
{
    AtlasRecord atlas;
    auto t = Made (20, 20);
    t->Colour().WriteCellHeader (0, 0, 4096, 4096); // only the atlas may write these
    t->Colour().FillRect (0, 0, 1, 1, 0);
    ASSERT_EQ (PackTextures (atlas, Set ({ t.get() }), true, 1), 1);
    EXPECT_EQ (Records (atlas.colour),
               (std::vector<std::string> { "CellHeader(3,2,20,20)", "SetColour([128,128,128,255])", "FillRect(0,0,1,1,0)" }));
}

TEST (PackTextures, AfterAResetPackingUpTo200FreeRectanglesAllocatesNothing)
{
    std::vector<std::unique_ptr<SecretTexture>> textures;
    std::vector<SecretTexture*> set;
    for (int k = 1; k <= 199; ++k)
    {
        textures.push_back (Made (10, k));
        set.push_back (textures.back().get());
    }
    AtlasRecord atlas;
    ASSERT_EQ (PackTextures (atlas, set, true, 1), 199); // the streams reach their working size
    ASSERT_EQ (atlas.freeRects.size(), 200u);

    tonvexa::test::AllocationCounter counter;
    const int placed = PackTextures (atlas, set, true, 1);
    const auto allocations = counter.count();
    EXPECT_EQ (placed, 199);
    EXPECT_EQ (atlas.freeRects.size(), 200u);
    EXPECT_EQ (allocations, 0u);
}

// --- rasterising and composing ---------------------------------------------------------------

struct Frame
{
    AtlasRecord atlas;
    RecordingUpload upload;
    FontCache fonts;

    // One frame of the server: pack, rasterise and, after work, empty the streams.
    bool Run (const std::vector<SecretTexture*>& set, bool reset, bool flat = false, int index = 0)
    {
        upload.calls.clear();
        PackTextures (atlas, set, reset, 1);
        const bool uploaded = AtlasRasterise (upload, atlas, index, 1.0f, flat, fonts);
        if (uploaded)
        {
            atlas.EmptyStreams();
            atlas.fullRedraw = 0;
        }
        return uploaded;
    }
};

// A shaded texture of flat fills: grey tone, relief and level.
std::unique_ptr<SecretTexture> Shaded (int w, int h, float tone, float relief, float level)
{
    auto t = Made (w, h, SecretTexture::shaded, tone);
    t->Relief().FillRectColoured (0, 0, 1, 1, 0, GreyColour (relief));
    t->Level().LevelRect (0, 0, 1, 1, level);
    return t;
}

TEST (AtlasRasterise, FullRedrawComposesReliefLevelToneAndCoverage)
{
    Frame frame;
    auto t = Shaded (40, 20, 0.5f, 0.25f, 1.0f);
    auto plain = Made (8, 8, SecretTexture::plain);
    plain->Colour().FillRectColoured (0, 0, 1, 1, 0, { 10, 20, 30, 255 });
    ASSERT_TRUE (frame.Run ({ t.get(), plain.get() }, true));
    EXPECT_EQ (frame.upload.calls,
               (std::vector<std::string> { "bind 0", "take flag", "atlas 4096x4096", "cell 47,2 8x8", "dirty" }));
    EXPECT_EQ (Cell (*t), (CellRect { 3, 2, 40, 20 }));
    EXPECT_EQ (frame.upload.At (0, 3, 2), (PixelBytes { 64, 255, 128, 255 }));
    EXPECT_EQ (frame.upload.At (0, 42, 21), (PixelBytes { 64, 255, 128, 255 }));
    EXPECT_EQ (frame.upload.At (0, 2, 2), (PixelBytes { 0, 0, 0, 0 }));
    EXPECT_EQ (frame.upload.At (0, 43, 2), (PixelBytes { 0, 0, 0, 0 }));
    // Plain cells are uploaded after the whole image with their own bytes.
    EXPECT_EQ (frame.upload.At (0, 50, 5), (PixelBytes { 10, 20, 30, 255 }));
}

TEST (AtlasRasterise, FlatLookLeavesReliefZeroInAFullRedraw)
{
    Frame frame;
    auto t = Shaded (40, 20, 0.5f, 0.25f, 1.0f);
    ASSERT_TRUE (frame.Run ({ t.get() }, true, true));
    EXPECT_EQ (frame.upload.At (0, 10, 10), (PixelBytes { 0, 255, 128, 255 }));
}

TEST (AtlasRasterise, ChangedTexturesAreUploadedCellByCell)
{
    Frame frame;
    auto t = Shaded (40, 20, 0.5f, 0.25f, 1.0f);
    auto other = Shaded (10, 10, 0.2f, 0.2f, 0.2f);
    ASSERT_TRUE (frame.Run ({ t.get(), other.get() }, true, false, 1));
    EXPECT_EQ (frame.upload.calls.front(), "bind 1");

    // Nothing changed: no work, nothing uploaded.
    EXPECT_FALSE (frame.Run ({ t.get(), other.get() }, false, false, 1));
    EXPECT_TRUE (frame.upload.calls.empty());

    t->Clear();
    t->Colour().FillRectColoured (0, 0, 1, 1, 0, GreyColour (1.0f));
    t->Colour().uniform = 0;
    t->Relief().FillRectColoured (0, 0, 1, 1, 0, GreyColour (0.5f));
    t->Level().LevelRect (0, 0, 1, 1, 0.2f);
    ASSERT_TRUE (frame.Run ({ t.get(), other.get() }, false, false, 1));
    EXPECT_EQ (frame.upload.calls, (std::vector<std::string> { "bind 1", "take flag", "cell 3,2 40x20", "dirty" }));
    EXPECT_EQ (frame.upload.At (1, 10, 10), (PixelBytes { 128, 51, 255, 255 }));

    // In flat look a cell update leaves in the relief byte what the colour layer put there.
    t->Colour().changed = 1;
    ASSERT_TRUE (frame.Run ({ t.get(), other.get() }, false, true, 1));
    EXPECT_EQ (frame.upload.At (1, 10, 10), (PixelBytes { 255, 51, 255, 255 }));

    // Newly allocated GL textures are redrawn whole from the streams (the server resets the
    // view's atlas in that frame, so they hold every texture).
    t->Colour().changed = 1;
    frame.upload.allocationFlag = true;
    ASSERT_TRUE (frame.Run ({ t.get(), other.get() }, false, false, 1));
    EXPECT_EQ (frame.upload.calls, (std::vector<std::string> { "bind 1", "take flag", "atlas 4096x4096", "dirty" }));
    EXPECT_FALSE (frame.upload.allocationFlag);
    EXPECT_EQ (frame.upload.At (1, 10, 10), (PixelBytes { 128, 51, 255, 255 }));
}

TEST (AtlasRasterise, NothingToDrawWithoutColourOrPlainCells)
{
    Frame frame;
    frame.atlas.relief.WriteCellHeader (3, 2, 10, 10);
    frame.atlas.relief.FillRect (0, 0, 1, 1, 0);
    frame.atlas.level.WriteCellHeader (3, 2, 10, 10);
    frame.atlas.level.LevelRect (0, 0, 1, 1, 1);
    frame.upload.allocationFlag = true;
    EXPECT_FALSE (AtlasRasterise (frame.upload, frame.atlas, 0, 1.0f, false, frame.fonts));
    EXPECT_TRUE (frame.upload.calls.empty());
    EXPECT_TRUE (frame.upload.allocationFlag);
}
} // namespace texture_atlas_tests
