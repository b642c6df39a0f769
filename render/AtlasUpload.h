#pragma once

#include <cstdint>

// What the atlas needs of the GL side to show rasterised textures: the renderer that owns the
// two atlas textures implements it. Pixels are four bytes each, rows top first with no padding;
// the composed bytes are, in memory order, relief, level, grey tone and coverage, uploaded as
// red, green, blue and alpha. [gl]
class AtlasUpload
{
public:
    AtlasUpload() = default;
    AtlasUpload (const AtlasUpload&) = delete;
    AtlasUpload& operator= (const AtlasUpload&) = delete;
    virtual ~AtlasUpload() = default;

    // Makes atlas `index` (0 or 1) the target of the uploads that follow. [gl]
    virtual void BindAtlas (int index) = 0;
    // Replaces the whole bound atlas with width x height pixels. [gl]
    virtual void UploadAtlas (const std::uint8_t* pixels, int width, int height) = 0;
    // Replaces the w x h pixels at (x, y) of the bound atlas. [gl]
    virtual void UploadCell (int x, int y, int w, int h, const std::uint8_t* pixels) = 0;
    // True once after the atlas textures were given storage (everything must be redrawn); the
    // call clears the flag. [gl]
    virtual bool TakeTextureAllocationFlag() = 0;
    // The textures' atlas coordinates changed and must be sent to the GL side again. [gl]
    virtual void MarkCoordinatesDirty() = 0;
};
