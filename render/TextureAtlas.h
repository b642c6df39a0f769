#pragma once

#include "render/DrawList.h"

#include <cstdint>
#include <span>
#include <vector>

class AtlasUpload;
class FontCache;
class SecretTexture;

// One view's texture atlas: a 4096 x 4096 texture in which each texture the view shows owns a
// rectangular cell. Each frame the sprite server packs the textures whose commands changed
// (PackTextures), which places new ones into free cells and copies their layers behind cell
// headers into the four command streams; AtlasRasterise then plays the streams into pixels and
// hands them to the GL upload.
//
// Cells of the same height share rows; every cell keeps 1 free pixel on its left, at least 3 on
// its right and 2 below, so sampling at a cell's edge never reads a neighbour. The free list is
// a growable array of rectangles with room for 200 after a reset; the texture map and the packing
// queue keep their capacity, so packing allocates nothing once they have their working size.
//
// Owned by the sprite server, two per server (0 for the bottom view, 1 for the top one), and used
// only on the GL thread. [gl]
class AtlasRecord
{
public:
    static constexpr std::int32_t size = 4096;

    // The textures that own a cell in this atlas, ordered by identity.
    std::vector<SecretTexture*> textures;
    std::uint8_t fullRedraw = 1; // the next rasterisation renders every stream into whole images
    std::uint8_t full = 0;       // the last allocation failed
    std::uint8_t warned = 0;     // the out-of-memory message was given since the last reset
    std::int32_t width = size;
    std::int32_t height = size;
    DrawList direct; // colour layers of plain textures (mode 2)
    DrawList colour; // layers 0, 1 and 2 of shaded textures (mode 1)
    DrawList relief;
    DrawList level;
    std::vector<CellRect> freeRects;

    AtlasRecord();
    AtlasRecord (const AtlasRecord&) = delete;
    AtlasRecord& operator= (const AtlasRecord&) = delete;

    // Empty streams and map, full redraw 1, full and warned 0, one free rectangle
    // (2, 2, width - 2, height - 2). The streams and arrays keep their stores. [gl]
    void Reset();
    // Places a w x h cell (w + 4 pixels of width taken): an exact-height row first, else the
    // free rectangle whose height exceeds h by the least, split into the rest of the row and the
    // space below. Writes the texture's cell fields; false when nothing fits. [gl]
    bool AllocateCell (SecretTexture& texture, int w, int h);
    // Whether the texture owns a cell here. [gl]
    bool Contains (const SecretTexture* texture) const noexcept;
    // Empties the four streams after a successful rasterisation. [gl]
    void EmptyStreams() noexcept;

private:
    friend int PackTextures (AtlasRecord&, std::span<SecretTexture* const>, bool, int);
    std::vector<SecretTexture*> queue; // the packing queue, kept for its capacity
};

// Packs the textures of a view into its atlas: on reset the atlas is reset and every texture's
// cell size zeroed; textures that are new, changed or all of them after a reset are queued
// (skipping those without size or colour commands), larger areas first, given cells where new,
// and their layers copied behind cell headers into the streams. A texture too large for the
// atlas gets its grid set to 2 x 2 first. The textures come once each (an ordered set by
// identity in the server). Returns the number of newly placed textures, or -1 when a cell could
// not be allocated: the full flag is set, the failing texture's cell becomes 0 x 0 (so it draws
// no other texture's pixels) and packing stops. The server's resolution factor is 1. [gl]
int PackTextures (AtlasRecord& atlas, std::span<SecretTexture* const> textures, bool reset, int factor);

// Plays the atlas's streams into pixels and uploads them to atlas `atlasIndex`: the whole
// texture after a reset or when the GL textures were just allocated, otherwise cell by cell;
// plain cells go up after that, so they win. Composed pixels hold, in memory order, relief,
// level, grey tone (the colour image's red) and coverage (its alpha); in flat look the relief
// byte is 0 in a whole-texture redraw and whatever the colour layer left in a cell update.
// False, with nothing uploaded, when the colour and direct streams are both empty. The server
// empties the streams and clears the full-redraw flag after a true result. [gl]
bool AtlasRasterise (AtlasUpload& upload, AtlasRecord& atlas, int atlasIndex, float inverseScale, bool flat,
                     FontCache& fonts);
