#pragma once

#include "render/Sprite.h"
#include "render/SpriteBatch.h"
#include "render/Texture.h"

#include <cmath>
#include <cstddef>
#include <memory>

// The vertex data of one quad as the lit and shader-visual renderers write it: two triangles,
// six (x, y) pairs in the corner order (right, bottom), (right, top), (left, bottom),
// (right, top), (left, top), (left, bottom). [gl]
namespace quad_vertices
{
constexpr int kVertices = 6;
constexpr int kFloats = 2 * kVertices;
constexpr float kAtlasSize = 4096.0f;
// The triangles a quad renderer's arrays hold; a batch of n sprites is taken only while the
// triangles queued plus 2n stay at or below the limit.
constexpr int kTriangles = 20000;
constexpr int kTriangleLimit = kTriangles - 3;
constexpr int kBytesPerTriangle = 3 * 2 * (int) sizeof (float);

// The fixed arrays a quad renderer queues into: positions and texture coordinates, two floats a
// vertex, for kTriangles triangles; the triangles queued; whether anything besides the positions
// changed since it was last sent to GL. [any]
struct Arrays
{
    Arrays()
        : positions (new float[(std::size_t) kTriangles * kVertices]()),
          coordinates (new float[(std::size_t) kTriangles * kVertices]())
    {
    }

    std::unique_ptr<float[]> positions;
    std::unique_ptr<float[]> coordinates;
    int triangles = 0;
    bool dirty = false;
};

struct Edges
{
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
};

inline void Write (float* out, const Edges& e) noexcept
{
    const float corners[kFloats] = { e.right, e.bottom, e.right, e.top, e.left, e.bottom,
                                     e.right, e.top,    e.left,  e.top, e.left, e.bottom };
    for (int i = 0; i < kFloats; ++i)
        out[i] = corners[i];
}

// The texture's atlas cell in texture coordinates (top at the cell's first row).
inline Edges CellCoordinates (const SecretTexture& texture) noexcept
{
    return { (float) texture.cellX / kAtlasSize, (float) (texture.cellX + texture.cellWidth) / kAtlasSize,
             (float) texture.cellY / kAtlasSize, (float) (texture.cellY + texture.cellHeight) / kAtlasSize };
}

// Frame pixels: the left and top edges rounded (halves away from zero), the width and height
// rounded and added.
inline Edges RoundedPixels (const Sprite& s) noexcept
{
    const float left = std::round (s.x), top = std::round (s.y);
    return { left, left + std::round (s.w), top, top + std::round (s.h) };
}

// The same with each value rounded as floor(v + 0.5) (halves upwards).
inline Edges NearestPixels (const Sprite& s) noexcept
{
    const float left = std::floor (s.x + 0.5f), top = std::floor (s.y + 0.5f);
    return { left, left + std::floor (s.w + 0.5f), top, top + std::floor (s.h + 0.5f) };
}

// The texture of a textured quad, or null for any other sprite (a line record keeps its payload
// where a quad keeps its texture). Every texture the host API hands out is the one implementation.
inline const SecretTexture* QuadTexture (const Sprite& s) noexcept
{
    return s.kind == Sprite::quad && s.texture != nullptr ? static_cast<const SecretTexture*> (s.texture) : nullptr;
}

// Whether the texture owns atlas pixels to sample; a texture whose cell could not be placed has
// none and is not drawn.
inline bool HasCell (const SecretTexture& texture) noexcept
{
    return texture.cellWidth > 0 && texture.cellHeight > 0;
}

// Adds the batch's textured quads that `take (texture)` accepts, two triangles each, to the
// arrays: `write (sprite, texture, at)` writes one quad, `at` being its first float in a
// two-float-per-vertex array; anything written marks the arrays dirty. A batch that would pass
// the limit with two triangles for every sprite is refused whole. Answers the vertices added.
template <typename Take, typename Write>
VertexRange AddQuads (Arrays& arrays, const SpriteBatch& batch, const Sprite* sprites, Take&& take, Write&& write) noexcept
{
    int& triangles = arrays.triangles;
    if (triangles + 2 * batch.count > kTriangleLimit)
        return {};
    const int before = triangles;
    for (int i = 0; i < batch.count; ++i)
    {
        const auto* texture = QuadTexture (sprites[i]);
        if (texture == nullptr || ! take (*texture))
            continue;
        write (sprites[i], *texture, (std::size_t) triangles * kVertices);
        triangles += 2;
    }
    if (triangles > before)
        arrays.dirty = true;
    return { 3 * (std::int64_t) before, 3 * (std::int64_t) (triangles - before) };
}
} // namespace quad_vertices
