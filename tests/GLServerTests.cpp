// The GL sprite server's work that needs no GL: packing and batching a view, the atlas-full
// notification, the statistics and the screenshot request before any frame, the screenshot
// picture and its files, and a steady frame's batching and adding without allocation.

#include "app/MotherModuleAPI.h"
#include "render/DrawGather.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/SpriteScene.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "ui/GLServer.h"
#include "ui/RenderComponent.h"
#include "ui/Screenshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace gl_server_tests
{
using Root = tonvexa::test::RootOperationsStub<RenderComponent>;

using tonvexa::test::SceneQuad;
using tonvexa::test::SizedTexture;

struct GLServerFixture : ::testing::Test
{
    tonvexa::test::ControllerStandIn standIn;
    Root root { standIn.Controller() };
    juce::Component host;
    std::unique_ptr<GLServer> server = std::make_unique<GLServer> (standIn.Api(), root, host, standIn.Display());

    int CountLines (const std::string& text)
    {
        const auto lines = standIn.TakeLogLines();
        return (int) std::count (lines.begin(), lines.end(), text);
    }
};

TEST_F (GLServerFixture, ItsConstructionIsLoggedAndItAnswersBeforeAnyFrame)
{
    // The fixture has already built one server. It is destroyed and its lines are thrown away, so
    // the exact comparison below sees one construction alone.
    server.reset();
    standIn.TakeLogLines();
    server = std::make_unique<GLServer> (standIn.Api(), root, host, standIn.Display());
    EXPECT_EQ (standIn.TakeLogLines(), (std::vector<std::string> { "Begin initialising OPENGL", "End initialising OPENGL" }));

    // Starting from -1 shows that the zeros below were written by the call.
    int renderRate = -1, frameRate = -1, drawCalls = -1;
    EXPECT_TRUE (server->GetStatistics (renderRate, frameRate, drawCalls));
    EXPECT_EQ (renderRate, 0);
    EXPECT_EQ (frameRate, 0);
    EXPECT_EQ (drawCalls, 0);
    EXPECT_FLOAT_EQ (server->GetDisplayScale(), 1.0f);
    EXPECT_FALSE (server->WasAtlasUploaded());
    EXPECT_TRUE (server->RequestScreenshot()) << "from any thread, as often as asked";
    EXPECT_TRUE (server->RequestScreenshot());
}

TEST_F (GLServerFixture, AChangedViewIsPackedAnewAndBatchedFromItsNextFrame)
{
    // Two textures of equal size that end up with different texture ids: the two neighbouring
    // quads of the first can share a batch, while the quad of the second needs its own.
    auto a = SizedTexture (40, 30), b = SizedTexture (40, 30);
    b->textureId = 5;
    const std::vector<Sprite> sprites = { SceneQuad (a.get(), 0, 0), SceneQuad (a.get(), 50, 0), SceneQuad (b.get(), 100, 0) };
    std::vector<SecretTexture*> textures;
    std::vector<SpriteBatch> batches;
    CollectTextures (sprites, true, textures);
    server->BuildBatches (1, sprites, textures, batches, true);
    EXPECT_TRUE (batches.empty()) << "not drawn in the frame of its change";
    EXPECT_TRUE (server->GetAtlas (1).Contains (a.get()) && server->GetAtlas (1).Contains (b.get()));
    EXPECT_FALSE (server->GetAtlas (0).Contains (a.get())) << "each view has its own atlas";

    // The list still holds textures from the first collection, so finding it empty also shows that
    // collecting replaces the old contents.
    CollectTextures (sprites, false, textures);
    EXPECT_TRUE (textures.empty()) << "nothing changed since the packing";
    server->BuildBatches (1, sprites, textures, batches, false);
    ASSERT_EQ (batches.size(), 2u);
    EXPECT_EQ (batches[0].count, 2);
    EXPECT_EQ (batches[1].textureId, 5);
}

TEST_F (GLServerFixture, AFullAtlasIsNotifiedOncePerAtlasUntilItsReset)
{
    // Halved to 2000 x 2000 each, four fit and the fifth does not.
    std::vector<std::unique_ptr<SecretTexture>> owned;
    // These lists hold plain pointers. The owning vector keeps the textures alive, and its growth
    // moves only the unique_ptrs, so the addresses stay valid.
    std::vector<SecretTexture*> textures;
    std::vector<Sprite> sprites;
    for (int i = 0; i < 5; ++i)
    {
        owned.push_back (SizedTexture (4000, 4000));
        textures.push_back (owned.back().get());
        sprites.push_back (SceneQuad (owned.back().get(), 0, 0));
    }
    // This list is filled by hand instead of by CollectTextures, and is put in address order
    // before the server gets it.
    std::sort (textures.begin(), textures.end());
    std::vector<SpriteBatch> batches;
    standIn.TakeLogLines();
    const std::string message = GLServer::kAtlasFullMessage;

    server->BuildBatches (0, sprites, textures, batches, true);
    EXPECT_TRUE (server->IsAtlasFull (0));
    EXPECT_FALSE (server->IsAtlasFull (1));
    EXPECT_EQ (CountLines (message), 1);

    // Marking every texture as changed gives the atlas work again without a reset. Otherwise a
    // count of 0 could simply mean that nothing was tried.
    for (auto* t : textures)
        t->Colour().changed = 1;
    server->BuildBatches (0, sprites, textures, batches, false);
    EXPECT_EQ (CountLines (message), 0) << "told once";
    EXPECT_FALSE (batches.empty()) << "the frame goes on";

    server->BuildBatches (1, sprites, textures, batches, true);
    EXPECT_EQ (CountLines (message), 1) << "the other atlas tells its own";
    server->BuildBatches (0, sprites, textures, batches, true);
    EXPECT_EQ (CountLines (message), 1) << "a reset lets it be told again";
}

TEST_F (GLServerFixture, ASteadyFrameBatchesAndAddsWithoutAllocating)
{
    // 2000 sprites: 1500 lit quads over 20 textures in runs, 250 quads with code, 125 strips.
    tonvexa::test::SpriteScene scene (1500, 250, 125, 16);
    // The total works out as 1500 + 250 + 2 x 125 = 2000, so each strip takes up two sprites.
    const auto& sprites = scene.sprites;
    ASSERT_EQ (sprites.size(), 2000u);

    std::vector<SecretTexture*> textures;
    // Capacity is reserved up front, well above the 131 batches and items expected, so growth of
    // these vectors cannot show up in the allocation count.
    textures.reserve (64);
    std::vector<SpriteBatch> batches;
    batches.reserve (1024);
    std::vector<DrawItem> items;
    items.reserve (1024);
    LineRenderer lines;
    LitRenderer lit;
    ShaderVisualRenderer visuals;
    CollectTextures (sprites, true, textures);
    server->BuildBatches (0, sprites, textures, batches, true);

    auto frame = [&] {
        // clear() keeps the capacity, so refilling the vector needs no new memory.
        batches.clear();
        CollectTextures (sprites, false, textures);
        server->BuildBatches (0, sprites, textures, batches, false);
        // The counts are reset per frame; without this the totals checked below would add up over
        // the frames.
        lit.ResetCount();
        lines.ResetCount();
        visuals.ResetCount();
        const ViewBatches view { &sprites, &batches, 0 };
        GatherDrawItems (std::span<const ViewBatches> (&view, 1), 1320, 900, lines, lit, visuals, items);
    };
    // One uncounted frame runs first, so buffers that grow on first use have reached their size
    // before allocations are counted.
    frame();
    // The lit quads share one atlas and texture id 0: one batch; one per code texture and strip.
    ASSERT_EQ (batches.size(), 1u + 5u + 125u);
    ASSERT_EQ (items.size(), 131u);
    // Two triangles per quad give 2 x 1500 = 3000 lit and 2 x 250 = 500 with code; each strip has
    // 16 points with 4 vertices each.
    EXPECT_EQ (lit.TriangleCount(), 3000);
    EXPECT_EQ (visuals.TriangleCount(), 500);
    EXPECT_EQ (lines.VertexCount(), 125 * 16 * 4);

    // Created only after the warm-up and its checks, so the count covers just the 100 repeated
    // frames.
    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        frame();
    EXPECT_EQ (counter.count(), 0u);
}

// --- Screenshots ----------------------------------------------------------------------------------

TEST (Screenshot, TheFrameSitsAtTheBottomLeftOfAPictureTenPixelsLargerInTheClearGrey)
{
    // A 3 x 2 frame as GL reads it: BGRA, the bottom row first.
    const std::uint8_t pixels[] = { 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0 };
    const auto picture = screenshot::Compose (pixels, 3, 2, 0.1f);
    ASSERT_EQ (picture.getWidth(), 13);
    ASSERT_EQ (picture.getHeight(), 12);
    // The second row in memory is the top one: its first bytes 10, 20, 30 are blue, green, red,
    // giving 1e140a. The source alpha of 0 is replaced by ff.
    EXPECT_EQ (picture.getPixelAt (0, 10).getARGB(), 0xff1e140au) << "the top row of the frame, opaque";
    EXPECT_EQ (picture.getPixelAt (2, 11).getARGB(), 0xff090807u) << "the bottom row's last pixel";
    // These points lie above the frame and to its right, (3, 10) directly beside its last column.
    // Grey 0.1 x 255 = 25.5 becomes 26, or 1a.
    for (auto p : { juce::Point<int> (0, 0), juce::Point<int> (12, 0), juce::Point<int> (3, 10), juce::Point<int> (12, 11) })
        EXPECT_EQ (picture.getPixelAt (p.x, p.y).getARGB(), 0xff1a1a1au) << p.toString();
}

TEST (Screenshot, ASecondShotGetsANewFileWithANumberInBrackets)
{
    // createTempFile only picks an unused name, so neither this folder nor its parent exists yet
    // and the first write has to make both.
    const auto folder = juce::File::createTempFile ("shots").getChildFile ("Desktop");
    // The temporary vector of 4 x 20 x 10 zero bytes lives until the end of this statement, long
    // enough for Compose to read it.
    const auto picture = screenshot::Compose (std::vector<std::uint8_t> (4 * 20 * 10).data(), 20, 10, 0.1f);
    juce::File first, second;
    EXPECT_EQ (screenshot::Write (picture, folder, &first), "");
    EXPECT_EQ (screenshot::Write (picture, folder, &second), "");
    EXPECT_EQ (first, folder.getChildFile ("Tv3Screenshot.png")) << "the folder is made when missing";
    EXPECT_EQ (second, folder.getChildFile ("Tv3Screenshot(2).png"));
    const auto read = juce::ImageFileFormat::loadFrom (second);
    EXPECT_EQ (read.getWidth(), 30);
    EXPECT_EQ (read.getHeight(), 20);

    // This path runs through the PNG just written. A regular file cannot contain a folder, so
    // making it has to fail.
    const auto blocked = folder.getChildFile ("Tv3Screenshot.png").getChildFile ("inside");
    const auto error = screenshot::Write (picture, blocked);
    EXPECT_NE (error.find ("Screenshot: cannot make the folder"), std::string::npos) << error;
    // The parent is the temporary folder itself, so removing it takes the inner folder and both
    // pictures along.
    folder.getParentDirectory().deleteRecursively();
}
} // namespace gl_server_tests
