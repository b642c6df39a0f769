#pragma once

#include "render/AtlasUpload.h"
#include "render/DrawList.h"
#include "render/FontCache.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// Helpers of the rasteriser and atlas tests: playing commands into small images, reading pixel
// bytes in memory order, and a recording stand-in for the GL upload.
namespace tonvexa::test
{
using PixelBytes = std::array<int, 4>;

// Plays `commands` as one cell covering a new cleared w x h image. [gl]
inline juce::Image Render (const DrawList& commands, juce::Image::PixelFormat format, FontCache& fonts, int w = 32,
                           int h = 32, float inverseScale = 1.0f)
{
    juce::Image image (format, w, h, true, juce::SoftwareImageType());
    DrawList stream;
    stream.WriteCellHeader (0, 0, w, h);
    stream.AppendList (commands);
    stream.RenderAll (image, inverseScale, fonts);
    return image;
}

// The pixel's bytes in memory order (blue, green, red, alpha for ARGB; the one byte, then zeros,
// for a single-channel image).
inline PixelBytes Bytes (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    const std::uint8_t* p = data.getPixelPointer (x, y);
    PixelBytes out { 0, 0, 0, 0 };
    for (int k = 0; k < std::min (data.pixelStride, 4); ++k)
        out[static_cast<std::size_t> (k)] = p[k];
    return out;
}

// Coverage of a pixel: alpha of an ARGB pixel, the byte of a single-channel one.
inline int Ink (const juce::Image& image, int x, int y)
{
    const auto b = Bytes (image, x, y);
    return image.getFormat() == juce::Image::SingleChannel ? b[0] : b[3];
}

// Smallest rectangle holding every pixel with ink above `threshold`; empty when none has.
inline juce::Rectangle<int> InkBox (const juce::Image& image, int threshold = 0)
{
    juce::Rectangle<int> box;
    bool any = false;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (Ink (image, x, y) > threshold)
            {
                const juce::Rectangle<int> pixel (x, y, 1, 1);
                box = any ? box.getUnion (pixel) : pixel;
                any = true;
            }
    return box;
}

// Every command of the format once, in one cell (the heat map's address is never followed).
inline void WriteEveryCommand (DrawList& d, const CellRect& cell)
{
    const float values[3] = { 0.1f, -0.5f, 0.9f };
    const PointF points[3] = { { 0, 0 }, { 1, 0 }, { 0, 1 } };
    const std::uint8_t pixels[8] = { 1, 2, 3, 255, 4, 5, 6, 255 };
    DrawGradient gradient;
    gradient.count = 3;
    gradient.x2 = 1.0f;
    gradient.colours[2] = { 255, 255, 255, 255 };
    gradient.positions[1] = 50;
    gradient.positions[2] = 100;
    d.WriteCellHeader (cell.x, cell.y, cell.w, cell.h);
    d.SetGradient (gradient);
    d.FillRect (0.1f, 0.1f, 0.5f, 0.5f, 0.1f);
    d.SetColour ({ 200, 100, 50, 255 });
    d.Pixel (2, 3);
    d.Line (0, 0, 1, 1, 0.05f);
    d.Ellipse (0.5f, 0.1f, -1, 0.4f, 0);
    d.Text ("Gain 12", 0, 0, 1, 0.3f, 2, 0);
    d.FrameRect (0.2f, 0.2f, 0.6f, 0.6f, 0.3f, 0.05f);
    d.SvgPath ("M0 0 L10 0 L10 10 Z", 0, 0, -1, 1);
    d.DotCurve (0, 0, 1, 1, 0.02f, values, 3);
    d.PieSegment (0, 0, 1, 1, 0, 2, 0.4f);
    d.TextLeft ("left", 0, 0.5f, 1, 0.3f, 1, 1);
    d.Glow (0, 0, 1, 1, 0.3f, 5);
    d.TextWithFont ("named", 0, 0.6f, 1, 0.3f, 1, "Courier New");
    d.Polygon (points, 3, 1.5f, { 255, 255, 255, 255 });
    d.FilterCurve (2000, 0.7f, { 255, 255, 255, 255 });
    d.ValueArc (0.5f, 0.5f, 0.4f, 0.6f, 0.8f);
    d.PixelImage (pixels, 8, 2, 1);
    d.Rotate (0.3f, 0.5f, 0.5f);
    d.ColourWheel (0.2f, 0.5f, 0.5f);
    d.KeyPattern (40, 66, 0.2f, 0.8f);
    d.Restore();
    d.BevelFrameXY (0, 0, 1, 1, 0.2f, 0.1f, 0.2f, 0, 1);
    d.Grooves (0.2f, 0.2f, 0.6f, 0.6f, 0.5f, 0.8f);
    d.Dome (0.1f, 0.1f, 0.8f, 0.8f, 0.2f, 0, 1);
    d.ShadedPointer (0, 0, 1, 1, 1, 0, 0);
    d.Pointer (0, 0, 1, 1, 1, 0.5f);
    d.PointerAlt (0, 0, 1, 1, 2, 0.5f);
    d.LevelRing (0.5f, 0.5f, 0.3f, 0.45f, 4);
    d.LevelRect (0.1f, 0.1f, 0.3f, 0.3f, 0.7f);
    d.LevelDisc (0.1f, 0.1f, 0.5f, 0.5f, 0.7f);
    d.LevelBulge (0, 0, 1, 1, 0.1f);
    d.LevelPanel (0.5f, 0.5f, 0.5f, 0.5f, 0.6f);
    const std::uint8_t heatMap[17] = { 42, 2, 0, 0, 0, 2, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0 };
    d.AppendBytes (heatMap, 17);
}

// The GL upload as the tests see it: a CPU copy of each atlas and a log of the calls.
class RecordingUpload : public AtlasUpload
{
public:
    static constexpr int size = 4096;

    std::vector<std::string> calls;          // "bind 0", "atlas 4096x4096", "cell 3,2 100x50", "dirty"
    bool allocationFlag = false;
    std::array<std::vector<std::uint8_t>, 2> atlases;

    void BindAtlas (int index) override
    {
        bound = index;
        calls.push_back ("bind " + std::to_string (index));
    }

    void UploadAtlas (const std::uint8_t* pixels, int width, int height) override
    {
        calls.push_back ("atlas " + std::to_string (width) + "x" + std::to_string (height));
        Atlas().assign (pixels, pixels + static_cast<std::size_t> (width) * static_cast<std::size_t> (height) * 4);
    }

    void UploadCell (int x, int y, int w, int h, const std::uint8_t* pixels) override
    {
        calls.push_back ("cell " + std::to_string (x) + "," + std::to_string (y) + " " + std::to_string (w) + "x"
                         + std::to_string (h));
        auto& atlas = Atlas();
        for (int row = 0; row < h; ++row)
            std::copy_n (pixels + static_cast<std::size_t> (row) * static_cast<std::size_t> (w) * 4,
                         static_cast<std::size_t> (w) * 4,
                         atlas.begin() + (static_cast<std::ptrdiff_t> (y + row) * size + x) * 4);
    }

    bool TakeTextureAllocationFlag() override
    {
        calls.push_back ("take flag");
        const bool was = allocationFlag;
        allocationFlag = false;
        return was;
    }

    void MarkCoordinatesDirty() override { calls.push_back ("dirty"); }

    // Bytes of atlas pixel (x, y) of the given atlas in memory order.
    PixelBytes At (int index, int x, int y) const
    {
        const auto& atlas = atlases[static_cast<std::size_t> (index)];
        if (atlas.empty())
            return { 0, 0, 0, 0 };
        const auto* p = atlas.data() + (static_cast<std::size_t> (y) * size + static_cast<std::size_t> (x)) * 4;
        return { p[0], p[1], p[2], p[3] };
    }

private:
    std::vector<std::uint8_t>& Atlas()
    {
        auto& atlas = atlases[static_cast<std::size_t> (bound)];
        if (atlas.empty())
            atlas.assign (static_cast<std::size_t> (size) * size * 4, 0);
        return atlas;
    }

    int bound = 0;
};
} // namespace tonvexa::test
