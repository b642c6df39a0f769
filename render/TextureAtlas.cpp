#include "render/TextureAtlas.h"

#include "render/Rasteriser.h"
#include "render/Texture.h"

#include <algorithm>
#include <limits>

namespace texture_atlas_detail
{
// Room kept after a reset: the free list for 200 rectangles, the map and the queue for this
// many textures before they grow.
constexpr std::size_t freeRectRoom = 200;
constexpr std::size_t textureRoom = 256;

// A cell takes its width plus 4 pixels: 1 free on its left, 3 on its right.
constexpr std::int64_t cellMargin = 4;

// Cell size of a texture at the resolution factor, before the uniformity rule.
std::int64_t CellWidth (const SecretTexture& t, int factor)
{
    return static_cast<std::int64_t> (factor) * t.pixelWidth / std::max (t.Columns(), 1);
}

std::int64_t CellHeight (const SecretTexture& t, int factor)
{
    return static_cast<std::int64_t> (factor) * t.pixelHeight / std::max (t.Rows(), 1);
}

// Too large for the atlas at full resolution: wider or higher than the atlas, or wider than a
// quarter of it with an area beyond an eighth of it.
bool TooLarge (const SecretTexture& t, int factor)
{
    const std::int64_t cw = CellWidth (t, factor), ch = CellHeight (t, factor);
    const std::int64_t area = cw * (static_cast<std::int64_t> (factor) * t.pixelHeight) / std::max (t.Rows(), 1);
    return cw > AtlasRecord::size || ch > AtlasRecord::size || (cw > 1024 && area > 524288);
}

// Copies a layer behind its cell header; only the whole commands before any cell header of the
// layer are taken, so a broken layer cannot reach into the next cell's entry.
void AppendEntry (DrawList& stream, const SecretTexture& t, DrawList& layer)
{
    stream.WriteCellHeader (t.cellX, t.cellY, t.cellWidth, t.cellHeight);
    stream.AppendList (layer, WholeCommandsLength (layer.Data(), layer.Length()));
    layer.changed = 0;
}
} // namespace texture_atlas_detail

AtlasRecord::AtlasRecord()
{
    textures.reserve (texture_atlas_detail::textureRoom);
    queue.reserve (texture_atlas_detail::textureRoom);
    Reset();
}

void AtlasRecord::Reset()
{
    EmptyStreams();
    fullRedraw = 1;
    full = 0;
    warned = 0;
    freeRects.clear();
    freeRects.reserve (texture_atlas_detail::freeRectRoom);
    freeRects.push_back ({ 2, 2, width - 2, height - 2 });
    textures.clear();
}

void AtlasRecord::EmptyStreams() noexcept
{
    // Clear keeps each store, so the next frame's entries need no allocation.
    for (DrawList* stream : { &direct, &colour, &relief, &level })
        stream->Clear();
}

bool AtlasRecord::Contains (const SecretTexture* texture) const noexcept
{
    return std::binary_search (textures.begin(), textures.end(), texture, std::less<const SecretTexture*>());
}

bool AtlasRecord::AllocateCell (SecretTexture& texture, int w, int h)
{
    if (w <= 0 || h <= 0)
        return false;
    const std::int64_t taken = static_cast<std::int64_t> (w) + texture_atlas_detail::cellMargin;
    const auto place = [&texture, w, h] (const CellRect& r) {
        texture.cellX = r.x + 1;
        texture.cellY = r.y;
        texture.cellWidth = w;
        texture.cellHeight = h;
    };

    // A row of exactly this height with room left.
    for (CellRect& r : freeRects)
        if (r.h == h && r.w > taken)
        {
            place (r);
            r.x += static_cast<std::int32_t> (taken);
            r.w -= static_cast<std::int32_t> (taken);
            return true;
        }

    // Otherwise the rectangle whose height exceeds h by the least (the first of equals).
    std::size_t best = freeRects.size();
    std::int64_t bestSurplus = height;
    for (std::size_t i = 0; i < freeRects.size(); ++i)
    {
        const CellRect& r = freeRects[i];
        const std::int64_t surplus = static_cast<std::int64_t> (r.h) - h;
        if (r.w > taken && surplus > 0 && surplus < bestSurplus)
        {
            best = i;
            bestSurplus = surplus;
        }
    }
    if (best == freeRects.size())
        return false;

    // The chosen rectangle is changed before the new one is appended, which may move the list:
    // the rest of the cell's row becomes a new free rectangle, the chosen one keeps what lies
    // below the cell and a 2-pixel gap.
    CellRect& chosen = freeRects[best];
    place (chosen);
    const CellRect rest { chosen.x + static_cast<std::int32_t> (taken), chosen.y,
                          chosen.w - static_cast<std::int32_t> (taken), h };
    chosen.y += h + 2;
    chosen.h -= h + 2;
    freeRects.push_back (rest);
    return true;
}

int PackTextures (AtlasRecord& atlas, std::span<SecretTexture* const> textures, bool reset, int factor)
{
    namespace d = texture_atlas_detail;
    factor = std::max (factor, 1);
    if (reset)
    {
        atlas.Reset();
        for (SecretTexture* t : textures)
            if (t != nullptr)
                t->ResetCellSize();
    }
    if (textures.empty())
        return 0;

    auto& queue = atlas.queue;
    queue.clear();
    for (SecretTexture* t : textures)
    {
        if (t == nullptr || t->pixelWidth <= 0 || t->pixelHeight <= 0 || t->Colour().Length() == 0)
            continue;
        if (! reset && t->IsChanged() == 0 && atlas.Contains (t))
            continue;
        if (t->Colour().uniform != 3 && d::TooLarge (*t, factor))
            t->SetGrid (2, 2); // half resolution in both directions
        queue.push_back (t);
        t->Colour().changed = 1;
    }

    // Larger areas first; equal areas by identity, which also brings a repeated texture together.
    std::sort (queue.begin(), queue.end(), [] (const SecretTexture* a, const SecretTexture* b) {
        const std::int64_t areaA = static_cast<std::int64_t> (a->pixelWidth) * a->pixelHeight;
        const std::int64_t areaB = static_cast<std::int64_t> (b->pixelWidth) * b->pixelHeight;
        return areaA != areaB ? areaA > areaB : std::less<const SecretTexture*>() (a, b);
    });
    queue.erase (std::unique (queue.begin(), queue.end()), queue.end());

    int placed = 0;
    for (SecretTexture* t : queue)
    {
        std::int64_t cw = d::CellWidth (*t, factor), ch = d::CellHeight (*t, factor);
        if ((t->Colour().uniform & 1) != 0)
            cw = 3;
        if ((t->Colour().uniform & 2) != 0)
            ch = 3;

        if (! atlas.Contains (t))
        {
            if (cw <= 0 || ch <= 0)
                continue;
            const auto limit = static_cast<std::int64_t> (std::numeric_limits<int>::max());
            if (cw > limit || ch > limit || ! atlas.AllocateCell (*t, static_cast<int> (cw), static_cast<int> (ch)))
            {
                atlas.full = 1;
                t->cellWidth = 0;
                t->cellHeight = 0;
                return -1;
            }
            atlas.textures.insert (std::upper_bound (atlas.textures.begin(), atlas.textures.end(), t,
                                                     std::less<const SecretTexture*>()),
                                   t);
            ++placed;
        }

        // A texture keeps its cell, whatever its size now is, until the next reset.
        if (t->cellWidth <= 0 || t->cellHeight <= 0)
            continue;
        if (t->mode == SecretTexture::plain)
        {
            d::AppendEntry (atlas.direct, *t, t->Colour());
        }
        else if (t->mode == SecretTexture::shaded)
        {
            d::AppendEntry (atlas.colour, *t, t->Colour());
            d::AppendEntry (atlas.relief, *t, t->Relief());
            d::AppendEntry (atlas.level, *t, t->Level());
        }
    }
    return placed;
}
