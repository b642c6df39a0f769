// Playing a stream of cells (cell headers, each followed by that cell's commands) into pixels:
// into one large image for a full atlas redraw, or into one image per cell for the changed
// cells of a frame.

#include "render/DrawList.h"

#include "render/DrawOpcodes.h"
#include "render/Rasteriser.h"
#include "render/TextureAtlas.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace draw_list_playback_detail
{
CellRect ReadCellHeader (const std::uint8_t* p) noexcept
{
    return { (p[1] << 8) | p[2], (p[3] << 8) | p[4], (p[5] << 8) | p[6], (p[7] << 8) | p[8] };
}

// Plays the commands of cells and hands each cell header to `startCell`, which returns false to
// end the playback. Opcode 70 saves the graphics state and 80 restores it; a restore without a
// save in the same cell is skipped, since it would undo the cell's clip. The pen (the current
// fill) starts black in every cell and is saved and restored with the graphics state.
class Player
{
public:
    Player (const std::uint8_t* stream, std::int32_t streamLength, float scale, FontCache& fontCache)
        : data (stream), length (streamLength), inverseScale (scale), fonts (fontCache)
    {
    }

    template <typename StartCell, typename Target>
    void Play (StartCell&& startCell, Target&& target)
    {
        std::int32_t pos = 0;
        bool inCell = false;
        while (pos < length)
        {
            const int opcode = data[pos];
            if (opcode == draw_opcode::cellHeader)
            {
                if (length - pos < 9)
                    return;
                cell = ReadCellHeader (data + pos);
                pos += 9;
                if (! startCell (cell, saves))
                    return;
                saves = 0;
                pen = {};
                savedPens.clear();
                inCell = true;
                continue;
            }
            if (! inCell || (opcode == draw_opcode::restore && saves == 0))
            {
                const auto size = DrawCommandSize (data, length, pos);
                if (size < 0)
                    return;
                pos += static_cast<std::int32_t> (size);
                continue;
            }
            ++pos;
            auto [image, graphics, originX, originY] = target();
            if (opcode == draw_opcode::rotate)
                savedPens.push_back (pen);
            if (! ExecuteDrawCommand (opcode, data, length, pos, *image, *graphics, originX, originY, cell.w, cell.h,
                                      inverseScale, fonts, &pen))
                return;
            if (opcode == draw_opcode::rotate)
                ++saves;
            else if (opcode == draw_opcode::restore)
            {
                --saves;
                pen = savedPens.back();
                savedPens.pop_back();
            }
        }
    }

private:
    const std::uint8_t* data;
    std::int32_t length;
    float inverseScale;
    FontCache& fonts;
    CellRect cell;
    int saves = 0; // states saved by rotations in the current cell
    RasterPen pen;
    std::vector<RasterPen> savedPens; // one per save, as the graphics context keeps them
};

struct TargetRef
{
    juce::Image* image;
    juce::Graphics* graphics;
    int originX;
    int originY;
};
} // namespace draw_list_playback_detail

void DrawList::RenderAll (juce::Image& image, float inverseScale, FontCache& fonts) const
{
    namespace d = draw_list_playback_detail;
    if (! image.isValid() || Length() == 0)
        return;
    juce::Graphics g (image);
    g.saveState();
    CellRect current;
    d::Player player (Data(), Length(), inverseScale, fonts);
    player.Play (
        [&] (const CellRect& cell, int saves) {
            // Back to the state before any cell, then a fresh copy of it for this one.
            for (; saves > 0; --saves)
                g.restoreState();
            g.restoreState();
            g.saveState();
            const juce::Rectangle<int> area (cell.x, cell.y, cell.w, cell.h);
            image.clear (area);
            g.reduceClipRegion (area);
            current = cell;
            return true;
        },
        [&] { return d::TargetRef { &image, &g, current.x, current.y }; });
}

void DrawList::RenderCells (std::vector<juce::Image>& images, std::vector<CellRect>& cells, bool singleChannel,
                            float inverseScale, FontCache& fonts, std::int64_t maxPixels) const
{
    namespace d = draw_list_playback_detail;
    images.clear();
    cells.clear();
    if (Length() == 0)
        return;
    std::unique_ptr<juce::Graphics> g;
    std::int64_t pixels = 0;
    d::Player player (Data(), Length(), inverseScale, fonts);
    player.Play (
        [&] (const CellRect& cell, int) {
            const std::int64_t area = static_cast<std::int64_t> (cell.w) * cell.h;
            if (area <= 0 || cell.x + cell.w > AtlasRecord::size || cell.y + cell.h > AtlasRecord::size
                || pixels + area > maxPixels)
                return false;
            pixels += area;
            g.reset(); // the previous cell's context goes before its image is handed on
            images.emplace_back (singleChannel ? juce::Image::SingleChannel : juce::Image::ARGB, cell.w, cell.h, true,
                                 juce::SoftwareImageType());
            cells.push_back (cell);
            g = std::make_unique<juce::Graphics> (images.back());
            return true;
        },
        [&] { return d::TargetRef { &images.back(), g.get(), 0, 0 }; });
}
