// Splitting a view's sprites into batches and collecting the textures a frame packs.

#include "render/SpriteBatch.h"
#include "render/Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace sprite_batch_tests
{
// Textures of every mode, each with colour commands; ids 7 and 8.
struct Textures
{
    // shaded keeps the default mode and id, which the expected texts show as mode 1 and id 0. A
    // quad without a texture reports id 0 as well, so the two can meet in one batch.
    SecretTexture shaded, shadedOther, plain, codeOnly;

    Textures()
    {
        shadedOther.textureId = 8;
        plain.mode = SecretTexture::plain;
        plain.textureId = 7;
        codeOnly.mode = SecretTexture::codeOnly;
        codeOnly.textureId = 7;
        for (auto* t : { &shaded, &shadedOther, &plain })
            t->Colour().FillRectColoured (0, 0, 1, 1, 0, GreyColour (0.5f));
    }
};

constexpr ColourRGBA kRed { 255, 64, 64, 255 };
// Differs from kRed in alpha alone, which must not split a batch; kBlue differs in the tint, which
// must.
constexpr ColourRGBA kRedHalfAlpha { 255, 64, 64, 128 };
constexpr ColourRGBA kBlue { 40, 40, 255, 255 };

Sprite Quad (SecretTexture* texture, float depth, ColourRGBA colour = kRed)
{
    Sprite s = Sprite::FromSize (10, 10);
    s.texture = texture;
    s.depth = depth;
    s.colour = colour;
    return s;
}

Sprite Special (std::uint8_t kind, float x, float y, float w, float h, ColourRGBA colour = kRed)
{
    Sprite s;
    s.kind = kind;
    s.x = x, s.y = y, s.w = w, s.h = h;
    s.colour = colour;
    return s;
}

// A line record keeps a pointer to its points, not a copy, so they live here and outlast the
// sprites of the tests. Four floats are enough for two (x, y) pairs.
const float kPoints[4] = { 0.0f, 0.5f, 1.0f, 0.5f };

Sprite LineRecord (std::uint8_t kind, float width, ColourRGBA colour = kRed)
{
    Sprite s = Sprite::MakeLines (kind, kPoints, 2, width, 0.0f, 1.0f);
    s.colour = colour;
    return s;
}

// "kind mode id first+count depth" per batch.
std::vector<std::string> Describe (const std::vector<SpriteBatch>& batches)
{
    std::vector<std::string> out;
    for (const auto& b : batches)
    {
        char text[96];
        // Depth is printed to two decimals, so the cap is checked no more closely than that.
        // Colour, clip and light are left out of the text; equal texts say nothing about them.
        std::snprintf (text, sizeof text, "k%d m%d id%d %d+%d d%.2f", b.kind, b.mode, b.textureId, b.first, b.count, b.depth);
        out.push_back (text);
    }
    return out;
}

struct BatchCase
{
    const char* name;
    std::vector<Sprite> sprites;
    std::vector<std::string> expected;
};

// A batch reports the mode of the sprite that opened it: plain and codeOnly share id 7 and merge
// under mode 2. Depth 1.5 is capped, so both such quads merge at 0.98. A strip's rectangle joins
// the line record after it, and the strip takes the depth in force: 0 after a quad at 0, -999 when
// no ordinary quad came before. After a light at index 1, a quad of the same texture and depth
// makes 1+2, while depth 0.4 opens another batch. Kind 7 joins the batch that kind 6 opened.
TEST (SplitIntoBatches, SplitsAndMergesSprites)
{
    Textures t;
    Sprite noTexture = Quad (nullptr, 0.0f);
    const BatchCase cases[] = {
        { "EqualQuadsDifferingOnlyInAlphaShareABatch",
          { Quad (&t.shaded, 0.5f, kRed), Quad (&t.shaded, 0.5f, kRedHalfAlpha) },
          { "k0 m1 id0 0+2 d0.50" } },
        { "ADepthChangeSplitsAndTheDepthIsCapped",
          { Quad (&t.shaded, 0.2f), Quad (&t.shaded, 1.5f), Quad (&t.shaded, 1.5f) },
          { "k0 m1 id0 0+1 d0.20", "k0 m1 id0 1+2 d0.98" } },
        { "ATintChangeSplits", { Quad (&t.shaded, 0.0f, kRed), Quad (&t.shaded, 0.0f, kBlue) },
          { "k0 m1 id0 0+1 d0.00", "k0 m1 id0 1+1 d0.00" } },
        { "ATextureIdChangeSplits", { Quad (&t.shaded, 0.0f), Quad (&t.shadedOther, 0.0f) },
          { "k0 m1 id0 0+1 d0.00", "k0 m1 id8 1+1 d0.00" } },
        { "CodeAndNoCodeNeverShareAlthoughTheIdsMatch", { Quad (&t.plain, 0.0f), Quad (&t.codeOnly, 0.0f), Quad (&t.shadedOther, 0.0f) },
          { "k0 m2 id7 0+2 d0.00", "k0 m1 id8 2+1 d0.00" } },
        { "ATexturelessQuadOpensModeZeroThatTexturesOfIdZeroContinue",
          { noTexture, Quad (&t.shaded, 0.0f), Quad (&t.shadedOther, 0.0f) },
          { "k0 m0 id0 0+2 d0.00", "k0 m1 id8 2+1 d0.00" } },
        { "ALineStripIsItsRectangleAndItsLineRecord",
          { Quad (&t.shaded, 0.0f), noTexture, LineRecord (Sprite::lineStripXY, 0.02f), Quad (&t.shaded, 0.0f) },
          { "k0 m1 id0 0+1 d0.00", "k2 m0 id0 1+2 d0.00", "k0 m1 id0 3+1 d0.00" } },
        { "TwoStripsInARowAreTwoBatches",
          { noTexture, LineRecord (Sprite::lineStrip, 0.02f), noTexture, LineRecord (Sprite::lineStripDashed, 0.02f) },
          { "k1 m0 id0 0+2 d-999.00", "k3 m0 id0 2+2 d-999.00" } },
        { "ALightOpensABatchThatMatchingQuadsContinue",
          { Quad (&t.shaded, 0.3f), Special (Sprite::light, 0, 0, 1, 1), Quad (&t.shaded, 0.3f), Quad (&t.shaded, 0.4f) },
          { "k0 m1 id0 0+1 d0.30", "k4 m1 id0 1+2 d0.30", "k0 m1 id0 3+1 d0.40" } },
        { "KindsAboveFiveOnlyContinueTheirOwnKind",
          { Special (6, 0, 0, 1, 1), Special (7, 0, 0, 1, 1), Quad (&t.shaded, 0.0f) },
          { "k6 m1 id0 0+2 d-999.00", "k0 m1 id0 2+1 d0.00" } },
        { "NothingGivesNothing", {}, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<SpriteBatch> batches;
        SplitIntoBatches (c.sprites, batches);
        EXPECT_EQ (Describe (batches), c.expected);
    }
}

// Clip and light are running state: a record changes them for its own batch and for those after
// it.
TEST (SplitIntoBatches, LightAndClipCarryIntoTheBatchesAfterThem)
{
    Textures t;
    const std::vector<Sprite> sprites = {
        Quad (&t.shaded, 0.0f),
        Special (Sprite::clip, 10, 20, 30, 40),
        Quad (&t.shadedOther, 0.0f),
        // x 0 keeps the light's x; y, intensity and distance are taken.
        Special (Sprite::light, 0.0f, 0.3f, 0.8f, 0.6f),
        Quad (&t.shaded, 0.0f),
    };
    std::vector<SpriteBatch> batches;
    SplitIntoBatches (sprites, batches);
    // Fatal on failure, as the checks below index batches 0 to 4.
    ASSERT_EQ (Describe (batches), (std::vector<std::string> { "k0 m1 id0 0+1 d0.00", "k5 m1 id0 1+1 d0.00", "k0 m1 id8 2+1 d0.00",
                                                               "k4 m1 id8 3+1 d0.00", "k0 m1 id0 4+1 d0.00" }));
    using Four = std::vector<float>;
    auto clip = [&] (int i) { return Four (std::begin (batches[(size_t) i].clip), std::end (batches[(size_t) i].clip)); };
    auto light = [&] (int i) { return Four (std::begin (batches[(size_t) i].light), std::end (batches[(size_t) i].light)); };
    EXPECT_EQ (clip (0), (Four { 0, 0, 1000000, 1000000 })) << "no clip before the record";
    for (int i = 1; i < 5; ++i)
        EXPECT_EQ (clip (i), (Four { 10, 20, 30, 40 })) << "batch " << i;
    // Before a light record the light is 0.5 in all four fields, which is where the kept x of the
    // next line comes from.
    EXPECT_EQ (light (2), (Four { 0.5f, 0.5f, 0.5f, 0.5f }));
    EXPECT_EQ (light (3), (Four { 0.5f, 0.3f, 0.8f, 0.6f }));
    EXPECT_EQ (light (4), (Four { 0.5f, 0.3f, 0.8f, 0.6f }));
    EXPECT_EQ (batches[0].colour, kRed) << "the opening sprite's colour, alpha included";
}

TEST (CollectTextures, AllAfterAViewChangeElseTheChangedOnesWithColourOnce)
{
    Textures t;
    SecretTexture emptyButChanged;
    // The flags are set by hand so the result does not depend on what filling the layers left in
    // them. plain is changed and has commands, shaded has commands but no change, emptyButChanged
    // has the change but no commands.
    t.shaded.Colour().changed = 0;
    t.plain.Colour().changed = 1;
    emptyButChanged.Colour().changed = 1;
    Sprite noTexture = Quad (nullptr, 0.0f);
    // A line record's payload lies where a quad keeps its texture: it is never read as one.
    const std::vector<Sprite> sprites = { Quad (&t.plain, 0.0f), Quad (&t.shaded, 0.0f), noTexture,
                                          LineRecord (Sprite::lineStripXY, 0.02f), Quad (&t.plain, 0.5f),
                                          Quad (&emptyButChanged, 0.0f) };
    // Starts with a texture that no sprite uses: it must be gone afterwards, since the list is
    // replaced, not extended.
    std::vector<SecretTexture*> textures { &t.codeOnly };
    // Without a view change a texture needs both the flag and commands: plain passes, and its two
    // quads give one entry.
    CollectTextures (sprites, false, textures);
    EXPECT_EQ (textures, (std::vector<SecretTexture*> { &t.plain }));

    // After a view change neither flag nor commands matter, so shaded and emptyButChanged join;
    // the quad without a texture still adds nothing.
    CollectTextures (sprites, true, textures);
    std::vector<SecretTexture*> all { &t.plain, &t.shaded, &emptyButChanged };
    // The result is ordered by address, and these locals have no fixed order in memory, so the
    // expected list is sorted too.
    std::sort (all.begin(), all.end());
    EXPECT_EQ (textures, all) << "once each, ordered by identity";
}
} // namespace sprite_batch_tests
