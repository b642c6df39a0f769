#pragma once

// The flat painting of sprites that the screenshot checks use until the GL sprite server
// exists: a plain quad in its colour, a textured quad as its colour layer played by the
// program's rasteriser at the sprite's size (the lit renderer's relief and level shading is
// left out). [message]

#include "render/DrawList.h"
#include "render/FontCache.h"
#include "render/Rasteriser.h"
#include "render/Sprite.h"
#include "render/Texture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <vector>

namespace tonvexa::screenshot
{
inline juce::Colour ToJuce (ColourRGBA c) { return juce::Colour (c.r, c.g, c.b, c.a); }

// A texture's colour layer played by the rasteriser into an image of the given size, as the
// atlas plays one cell.
inline juce::Image RasteriseColourLayer (const Texture& texture, int width, int height, FontCache& fonts)
{
    juce::Image image (juce::Image::ARGB, std::max (width, 1), std::max (height, 1), true);
    const auto& layer = texture.GetLayer (0);
    DrawList cell;
    cell.WriteCellHeader (0, 0, image.getWidth(), image.getHeight());
    cell.AppendList (layer, WholeCommandsLength (layer.Data(), layer.Length()));
    cell.RenderAll (image, 1.0f, fonts);
    return image;
}

// One painted sprite: a plain rectangle, or an image drawn into it.
struct Patch
{
    juce::Rectangle<float> area;
    juce::Colour colour;
    juce::Image image;
};

// The quads of a sprite list as patches, in drawing order.
inline std::vector<Patch> PatchesOf (const std::vector<Sprite>& sprites, FontCache& fonts)
{
    std::vector<Patch> patches;
    for (const auto& sprite : sprites)
    {
        if (sprite.kind != Sprite::quad)
            continue;
        const juce::Rectangle<float> area (sprite.x, sprite.y, sprite.w, sprite.h);
        if (sprite.texture == nullptr)
            patches.push_back ({ area, ToJuce (sprite.colour), {} });
        else
            patches.push_back ({ area, {}, RasteriseColourLayer (*sprite.texture, juce::roundToInt (sprite.w),
                                                                 juce::roundToInt (sprite.h), fonts) });
    }
    return patches;
}

// Black, then the patches in order.
inline void PaintPatches (juce::Graphics& g, const std::vector<Patch>& patches)
{
    g.fillAll (juce::Colours::black);
    for (const auto& patch : patches)
    {
        if (patch.image.isValid())
        {
            g.setOpacity (1.0f);
            g.drawImage (patch.image, patch.area);
            continue;
        }
        g.setColour (patch.colour);
        g.fillRect (patch.area);
    }
}
} // namespace tonvexa::screenshot
