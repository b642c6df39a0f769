#pragma once

// A busy view's sprites for the sprite server's tests and benchmarks: lit quads over a few
// textures, quads with fragment code and line strips, each kind in runs as views draw them.

#include "render/Sprite.h"
#include "render/Texture.h"

#include <memory>
#include <vector>

namespace tonvexa::test
{
// A texture of the given size and mode whose colour layer varies both ways, so the atlas gives
// it a cell of its own size.
inline std::unique_ptr<SecretTexture> SizedTexture (int w, int h, int mode = SecretTexture::shaded)
{
    auto t = std::make_unique<SecretTexture>();
    t->mode = mode;
    t->SetPixelSize ((float) w, (float) h);
    t->Colour().FillRectColoured (0, 0, 1, 1, 0, GreyColour (0.5f));
    t->Colour().uniform = 0;
    return t;
}

// A 40 x 30 quad at (x, y) in one tint.
inline Sprite SceneQuad (SecretTexture* texture, float x, float y, float depth = 0.0f)
{
    Sprite s;
    s.x = x, s.y = y, s.w = 40.0f, s.h = 30.0f;
    s.texture = texture;
    s.depth = depth;
    s.colour = { 200, 100, 50, 255 };
    return s;
}

struct SpriteScene
{
    std::vector<std::unique_ptr<SecretTexture>> textures;
    std::vector<float> points;
    std::vector<Sprite> sprites;

    // `litQuads` lit quads in runs of 75 over 20 textures, `codeQuads` quads with code in runs
    // of 50 over 5 textures (ids 1 to 5), and `strips` strips of `pointsPerStrip` (x, y) pairs.
    SpriteScene (int litQuads, int codeQuads, int strips, int pointsPerStrip) : points ((size_t) pointsPerStrip * 2, 0.5f)
    {
        for (int i = 0; i < 20; ++i)
            textures.push_back (SizedTexture (40, 30));
        for (int i = 0; i < 5; ++i)
        {
            textures.push_back (SizedTexture (40, 30, SecretTexture::plain));
            textures.back()->textureId = i + 1;
        }
        for (int i = 0; i < litQuads; ++i)
            sprites.push_back (SceneQuad (textures[(size_t) (i / 75 % 20)].get(), (float) (i % 30) * 40, (float) (i / 30) * 10));
        for (int i = 0; i < codeQuads; ++i)
            sprites.push_back (SceneQuad (textures[(size_t) (20 + i / 50 % 5)].get(), (float) (i % 30) * 40, 500));
        for (int i = 0; i < strips; ++i)
        {
            const Sprite frame = SceneQuad (nullptr, (float) i, 600);
            sprites.push_back (frame);
            Sprite line = Sprite::MakeLines (Sprite::lineStripXY, points.data(), pointsPerStrip, 0.01f, 0.0f, 1.0f);
            line.colour = frame.colour;
            sprites.push_back (line);
        }
    }
};
} // namespace tonvexa::test
