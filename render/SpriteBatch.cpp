/*
 * Cuts a view's sprite list into runs that one draw call can take, and separately gathers the
 * textures its quads need refreshed. The walk keeps one open batch as an index range; a sprite
 * either extends it or closes it and starts the next. Light and clip values are written into a
 * batch as it closes, so a record's values are applied only after the batch before it has closed.
 */
#include "render/SpriteBatch.h"

#include "render/QuadVertices.h"
#include "render/Texture.h"

#include <algorithm>

namespace sprite_batch_detail
{
bool IsLineKind (std::uint8_t kind) noexcept { return kind >= Sprite::lineStrip && kind <= Sprite::lineStripDashed; }

bool SameTint (ColourRGBA a, ColourRGBA b) noexcept { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Textures with fragment code of their own (modes 2 and 3) and the rest are drawn by different
// renderers, so they never share a batch.
int ShaderGroup (std::int32_t mode) noexcept { return mode == 2 || mode == 3 ? 1 : 0; }

// The walk's state: the open batch, with its depth not yet capped, and the light and clip in
// force for the batches that close from now on.
struct Walk
{
    const std::vector<Sprite>& sprites;
    std::vector<SpriteBatch>& batches;
    SpriteBatch open;
    float light[4] { 0.5f, 0.5f, 0.5f, 0.5f };
    float clip[4] { 0.0f, 0.0f, SpriteBatch::kNoClip, SpriteBatch::kNoClip };

    void Close (int end)
    {
        // A Reopen at index 0 comes here with nothing walked yet: the count is 0 and no batch is
        // appended.
        open.count = end - open.first;
        if (open.count <= 0)
            return;
        SpriteBatch closed = open;
        // Only the copy is capped. QuadContinues compares with the depth as the sprite gave it;
        // with the cap in open, quads at 0.99 would be compared with 0.98 and each would start a
        // batch.
        closed.depth = std::min (open.depth, SpriteBatch::kMaxDepth);
        std::copy (std::begin (light), std::end (light), closed.light);
        std::copy (std::begin (clip), std::end (clip), closed.clip);
        batches.push_back (closed);
    }

    void Reopen (int index, std::uint8_t kind)
    {
        Close (index);
        const Sprite& sprite = sprites[(size_t) index];
        open.kind = kind;
        if (sprite.kind == Sprite::quad)
        {
            // A line's rectangle record can be a quad, so a line batch may take mode and id here
            // too. Light and clip records leave both, and the depth, as the batch before had them.
            const auto* texture = quad_vertices::QuadTexture (sprite);
            open.mode = texture != nullptr ? texture->mode : 0;
            open.textureId = texture != nullptr ? texture->textureId : 0;
        }
        if (kind == Sprite::quad)
            open.depth = sprite.depth;
        open.colour = sprite.colour;
        open.first = index;
    }

    bool QuadContinues (const Sprite& sprite) const noexcept
    {
        if (open.kind != Sprite::quad && open.kind != Sprite::light && open.kind != Sprite::clip)
            return false;
        const auto* texture = quad_vertices::QuadTexture (sprite);
        const std::int32_t mode = texture != nullptr ? texture->mode : 0;
        const std::int32_t id = texture != nullptr ? texture->textureId : 0;
        return sprite.depth == open.depth && ShaderGroup (mode) == ShaderGroup (open.mode)
               && SameTint (sprite.colour, open.colour) && id == open.textureId;
    }

    void Carry (const Sprite& sprite) noexcept
    {
        if (sprite.kind == Sprite::clip)
        {
            clip[0] = sprite.x;
            clip[1] = sprite.y;
            clip[2] = sprite.w;
            clip[3] = sprite.h;
        }
        else if (sprite.kind == Sprite::light)
        {
            // 0 means keep: with 0.5, 0.5 in force, a record of 0, 0.3 gives 0.5, 0.3. The two
            // values below have no such rule.
            if (sprite.x != 0.0f)
                light[0] = sprite.x;
            if (sprite.y != 0.0f)
                light[1] = sprite.y;
            light[2] = sprite.w;
            light[3] = sprite.h;
        }
    }
};
} // namespace sprite_batch_detail

void SplitIntoBatches (const std::vector<Sprite>& sprites, std::vector<SpriteBatch>& batches)
{
    using namespace sprite_batch_detail;
    Walk walk { sprites, batches, {} };
    const int n = (int) sprites.size();
    for (int i = 0; i < n; ++i)
    {
        const Sprite& sprite = sprites[(size_t) i];
        if (i + 1 < n && IsLineKind (sprites[(size_t) i + 1].kind))
        {
            // The rectangle record of a line strip.
            walk.Reopen (i, sprites[(size_t) i + 1].kind);
        }
        else if (sprite.kind == Sprite::light || sprite.kind == Sprite::clip)
        {
            walk.Reopen (i, sprite.kind);
        }
        else if (sprite.kind == Sprite::quad)
        {
            if (! walk.QuadContinues (sprite))
                walk.Reopen (i, Sprite::quad);
        }
        else if (IsLineKind (sprite.kind))
        {
            if (! (walk.open.IsLine() && SameTint (sprite.colour, walk.open.colour)))
                walk.Reopen (i, sprite.kind);
        }
        else if (! (walk.open.kind > Sprite::clip && SameTint (sprite.colour, walk.open.colour)))
        {
            walk.Reopen (i, sprite.kind);
        }
        walk.Carry (sprite);
    }
    walk.Close (n);
}

void CollectTextures (const std::vector<Sprite>& sprites, bool viewChanged, std::vector<SecretTexture*>& textures)
{
    textures.clear();
    for (const auto& sprite : sprites)
    {
        if (sprite.kind != Sprite::quad || sprite.texture == nullptr)
            continue;
        auto* texture = static_cast<SecretTexture*> (sprite.texture);
        if (viewChanged || (texture->IsChanged() != 0 && texture->GetLayer (0).Length() != 0))
            textures.push_back (texture);
    }
    // unique drops only neighbours, so equal pointers have to be sorted together first.
    std::sort (textures.begin(), textures.end());
    textures.erase (std::unique (textures.begin(), textures.end()), textures.end());
}
