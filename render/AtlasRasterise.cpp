// Rasterising an atlas's streams and handing the pixels to the GL upload: the whole atlas after a
// reset, otherwise only the cells whose textures changed.

#include "render/AtlasUpload.h"
#include "render/TextureAtlas.h"

#include <juce_graphics/juce_graphics.h>

#include <cstring>

namespace atlas_rasterise_detail
{
// Byte offsets inside a composed (and ARGB) pixel: the framework keeps blue, green, red, alpha
// in memory; the composed pixel puts relief where the blue byte was and level where the green
// byte was, and keeps red (the grey tone) and alpha (the coverage).
constexpr int reliefByte = 0;
constexpr int levelByte = 1;

juce::Image NewImage (juce::Image::PixelFormat format, int w, int h)
{
    return juce::Image (format, w, h, true, juce::SoftwareImageType());
}

// Four bytes per pixel with no row padding, as the upload wants them (the framework's ARGB rows
// are exactly 4 * width bytes).
const std::uint8_t* Pixels (const juce::Image::BitmapData& data)
{
    jassert (data.lineStride == 4 * data.width && data.pixelStride == 4);
    return data.data;
}

// Writes byte `intoByte` of every pixel of `into` (an ARGB image) from the same-sized `from`:
// its byte `fromByte` when it is ARGB, its one byte when it is single-channel. The strides are
// constants in each loop, so the copy runs at memory speed over a whole atlas.
void CopyChannel (juce::Image& into, int intoByte, const juce::Image& from, int fromByte)
{
    juce::Image::BitmapData dst (into, juce::Image::BitmapData::readWrite);
    const juce::Image::BitmapData src (from, juce::Image::BitmapData::readOnly);
    const int w = std::min (dst.width, src.width), h = std::min (dst.height, src.height);
    for (int y = 0; y < h; ++y)
    {
        std::uint8_t* d = dst.getLinePointer (y) + intoByte;
        const std::uint8_t* s = src.getLinePointer (y);
        if (src.pixelStride == 1)
            for (int x = 0; x < w; ++x)
                d[4 * x] = s[x];
        else
            for (int x = 0; x < w; ++x)
                d[4 * x] = s[4 * x + fromByte];
    }
}

// Byte `byte` of every pixel of an ARGB image into a same-sized single-channel one.
void ExtractChannel (const juce::Image& from, int byte, juce::Image& into)
{
    const juce::Image::BitmapData src (from, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (into, juce::Image::BitmapData::writeOnly);
    const int w = std::min (dst.width, src.width), h = std::min (dst.height, src.height);
    for (int y = 0; y < h; ++y)
    {
        const std::uint8_t* s = src.getLinePointer (y) + byte;
        std::uint8_t* d = dst.getLinePointer (y);
        for (int x = 0; x < w; ++x)
            d[x] = s[4 * x];
    }
}

void FillChannel (juce::Image& image, int byte, std::uint8_t value)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (int y = 0; y < data.height; ++y)
    {
        std::uint8_t* p = data.getLinePointer (y) + byte;
        for (int x = 0; x < data.width; ++x)
            p[4 * x] = value;
    }
}

// Every byte of the image to 0 (transparent), row by row.
void ClearAll (juce::Image& image)
{
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < data.height; ++y)
        std::memset (data.getLinePointer (y), 0, static_cast<std::size_t> (data.width * data.pixelStride));
}

void FullRedraw (AtlasUpload& upload, AtlasRecord& atlas, float inverseScale, bool flat, FontCache& fonts)
{
    const int w = atlas.width, h = atlas.height;
    // 64 MiB of ARGB and two 16 MiB single-channel images, alive only for this redraw.
    juce::Image composed = NewImage (juce::Image::ARGB, w, h);
    juce::Image reliefBytes = NewImage (juce::Image::SingleChannel, w, h);
    juce::Image levelBytes = NewImage (juce::Image::SingleChannel, w, h);
    if (! flat)
    {
        atlas.relief.RenderAll (composed, inverseScale, fonts);
        ExtractChannel (composed, reliefByte, reliefBytes);
        ClearAll (composed);
    }
    atlas.level.RenderAll (levelBytes, inverseScale, fonts);
    atlas.colour.RenderAll (composed, inverseScale, fonts);
    CopyChannel (composed, reliefByte, reliefBytes, 0);
    CopyChannel (composed, levelByte, levelBytes, 0);
    const juce::Image::BitmapData pixels (composed, juce::Image::BitmapData::readOnly);
    upload.UploadAtlas (Pixels (pixels), w, h);
}

// The image of `stream`'s cell k if it has the colour cell's rectangle; the three shaded streams
// hold the same cells in the same order unless a playback stopped early.
const juce::Image* Matching (const std::vector<juce::Image>& images, const std::vector<CellRect>& cells, std::size_t k,
                             const CellRect& cell)
{
    return k < cells.size() && cells[k] == cell ? &images[k] : nullptr;
}

void CellRedraw (AtlasUpload& upload, AtlasRecord& atlas, float inverseScale, bool flat, FontCache& fonts)
{
    std::vector<juce::Image> colourImages, reliefImages, levelImages;
    std::vector<CellRect> colourCells, reliefCells, levelCells;
    atlas.colour.RenderCells (colourImages, colourCells, false, inverseScale, fonts);
    if (! flat)
        atlas.relief.RenderCells (reliefImages, reliefCells, false, inverseScale, fonts);
    atlas.level.RenderCells (levelImages, levelCells, true, inverseScale, fonts);

    for (std::size_t k = 0; k < colourImages.size(); ++k)
    {
        juce::Image& image = colourImages[k];
        const CellRect& cell = colourCells[k];
        if (const auto* level = Matching (levelImages, levelCells, k, cell))
            CopyChannel (image, levelByte, *level, 0);
        else
            FillChannel (image, levelByte, 0); // no level image for this cell: nothing lit
        if (! flat)
            if (const auto* relief = Matching (reliefImages, reliefCells, k, cell))
                CopyChannel (image, reliefByte, *relief, reliefByte);
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
        upload.UploadCell (cell.x, cell.y, cell.w, cell.h, Pixels (pixels));
    }
}

void DirectCells (AtlasUpload& upload, AtlasRecord& atlas, float inverseScale, FontCache& fonts)
{
    std::vector<juce::Image> images;
    std::vector<CellRect> cells;
    atlas.direct.RenderCells (images, cells, false, inverseScale, fonts);
    for (std::size_t k = 0; k < images.size(); ++k)
    {
        const juce::Image::BitmapData pixels (images[k], juce::Image::BitmapData::readOnly);
        upload.UploadCell (cells[k].x, cells[k].y, cells[k].w, cells[k].h, Pixels (pixels));
    }
}
} // namespace atlas_rasterise_detail

bool AtlasRasterise (AtlasUpload& upload, AtlasRecord& atlas, int atlasIndex, float inverseScale, bool flat,
                     FontCache& fonts)
{
    namespace d = atlas_rasterise_detail;
    if (atlas.colour.Length() == 0 && atlas.direct.Length() == 0)
        return false;
    upload.BindAtlas (atlasIndex);
    // Taken first so that the flag is cleared whatever the record asks for.
    const bool allocated = upload.TakeTextureAllocationFlag();
    if (atlas.fullRedraw != 0 || allocated)
        d::FullRedraw (upload, atlas, inverseScale, flat, fonts);
    else if (atlas.colour.Length() != 0)
        d::CellRedraw (upload, atlas, inverseScale, flat, fonts);
    if (atlas.direct.Length() != 0)
        d::DirectCells (upload, atlas, inverseScale, fonts);
    upload.MarkCoordinatesDirty();
    return true;
}
