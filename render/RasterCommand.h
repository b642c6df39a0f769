#pragma once

#include "render/Rasteriser.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

class FontCache;

// Shared by the rasteriser's parts (Rasteriser.cpp, RasterText.cpp, PixelEffects.cpp): the target
// of one command, the reader of its arguments and the checks every drawing goes through. [gl]

namespace raster
{
// Pixel positions and sizes a command may reach: a thousand times the atlas, far inside the
// range the framework's 24.8 fixed-point scan conversion handles.
constexpr float maxPixel = 4194304.0f;

inline bool Sane (float v) noexcept
{
    return std::isfinite (v) && std::fabs (v) <= maxPixel;
}

template <typename... Floats>
bool Sane (float v, Floats... rest) noexcept
{
    return Sane (v) && Sane (rest...);
}
} // namespace raster

// The image, its graphics context and the cell a command draws into.
struct RasterTarget
{
    juce::Image& image;
    juce::Graphics& g;
    int cellX = 0;
    int cellY = 0;
    int cellW = 0;
    int cellH = 0;
    float inverseScale = 1.0f;
    FontCache& fonts;
    // How far (in pixels) a command's positions and sizes may reach, and how many steps a
    // shading may take: both follow the part of the cell that can be seen (see Limits).
    float reach = 0.0f;
    long maxSteps = 0;
    // The stream's current fill, when the caller keeps one (see RasterPen).
    const RasterPen* pen = nullptr;

    // Sets reach and maxSteps from the cell and the image.
    void Limits()
    {
        const int seenW = std::min (cellW, image.getWidth()), seenH = std::min (cellH, image.getHeight());
        const float span = static_cast<float> (std::max ({ seenW, seenH, 16 }));
        reach = std::min (raster::maxPixel,
                          std::fabs (static_cast<float> (cellX)) + std::fabs (static_cast<float> (cellY)) + 256.0f * (span + 64.0f));
        maxSteps = static_cast<long> (4.0f * span);
    }

    // Finite and within reach: anything further can never be seen and would only cost time.
    template <typename... Floats>
    bool Sane (Floats... values) const
    {
        return ((std::isfinite (values) && std::fabs (values) <= reach) && ...);
    }

    bool SingleChannel() const { return image.getFormat() == juce::Image::SingleChannel; }
    float PixelX (float fx) const { return fx * static_cast<float> (cellW) + static_cast<float> (cellX); }
    float PixelY (float fy) const { return fy * static_cast<float> (cellH) + static_cast<float> (cellY); }
    float Width (float fw) const { return fw * static_cast<float> (cellW); }
    float Height (float fh) const { return fh * static_cast<float> (cellH); }
    // The smaller side of the cell.
    float CellMin() const { return static_cast<float> (std::min (cellW, cellH)); }
};

// Reads a command's arguments in stream order. The dispatcher has already checked that the
// command's bytes lie inside the stream; the reader still never passes its end and hands out
// zeros if asked for more.
class ArgumentReader
{
public:
    ArgumentReader (const std::uint8_t* stream, std::int32_t end, std::int32_t position) noexcept
        : data (stream), limit (end), pos (position)
    {
    }

    std::uint8_t Byte() noexcept { return Has (1) ? data[pos++] : 0; }

    std::uint16_t UInt16BE() noexcept
    {
        if (! Has (2))
            return 0;
        const auto v = static_cast<std::uint16_t> ((data[pos] << 8) | data[pos + 1]);
        pos += 2;
        return v;
    }

    std::uint32_t UInt32() noexcept
    {
        if (! Has (4))
            return 0;
        const std::uint32_t v = static_cast<std::uint32_t> (data[pos]) | (static_cast<std::uint32_t> (data[pos + 1]) << 8)
                                | (static_cast<std::uint32_t> (data[pos + 2]) << 16)
                                | (static_cast<std::uint32_t> (data[pos + 3]) << 24);
        pos += 4;
        return v;
    }

    std::int32_t Int32() noexcept { return static_cast<std::int32_t> (UInt32()); }

    float Float() noexcept
    {
        const std::uint32_t bits = UInt32();
        float v;
        std::memcpy (&v, &bits, sizeof v);
        return v;
    }

    // The stream colour's four bytes r, g, b, a as a drawing colour whose opaque pixels hold the
    // same four bytes in memory (the framework keeps blue, green, red, alpha in memory order).
    juce::Colour StreamColour() noexcept
    {
        const std::uint8_t b0 = Byte(), b1 = Byte(), b2 = Byte(), b3 = Byte();
        return juce::Colour (b2, b1, b0, b3);
    }

    // A NUL-ended string inside the command; empty when the end comes first.
    const char* Text() noexcept
    {
        if (! Has (1))
            return "";
        const auto* start = data + pos;
        const auto* nul = static_cast<const std::uint8_t*> (std::memchr (start, 0, static_cast<std::size_t> (limit - pos)));
        if (nul == nullptr)
        {
            pos = limit;
            return "";
        }
        pos += static_cast<std::int32_t> (nul - start) + 1;
        return reinterpret_cast<const char*> (start);
    }

    void Skip (std::int32_t n) noexcept { pos = Has (n) ? pos + n : limit; }
    std::int32_t Position() const noexcept { return pos; }

private:
    bool Has (std::int32_t n) const noexcept { return n >= 0 && limit - pos >= n; }

    const std::uint8_t* data;
    std::int32_t limit;
    std::int32_t pos;
};

namespace raster
{

// Opaque grey of level v: white with its brightness set to v (NaN counts as 0).
inline juce::Colour Grey (float v)
{
    return juce::Colours::white.withBrightness (std::isnan (v) ? 0.0f : v);
}

// L(v) = floor(v * 255 + 0.5) kept to a byte (NaN gives 0).
inline std::uint8_t LevelByte (float v) noexcept
{
    const float scaled = std::floor (v * 255.0f + 0.5f);
    if (! (scaled > 0.0f))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<std::uint8_t> (scaled);
}

// A NUL-ended text of the stream as a string. Well-formed UTF-8 is taken as such; any other byte
// sequence is read byte by byte as Latin-1, since the framework's strings walk malformed UTF-8
// past their end.
juce::String StreamString (const char* text);

// Text commands 15, 20 and 29.
void DrawText (int opcode, ArgumentReader& args, const RasterTarget& target);
// Grey-level shadings 116 to 121, drawn through the graphics context.
void DrawShading (int opcode, ArgumentReader& args, const RasterTarget& target);
// Effects 22, 32, 76, 77 and 122 to 126, written straight into the target's bytes.
void DrawPixelEffect (int opcode, ArgumentReader& args, const RasterTarget& target);
// Command 11 filled on a single-channel target: every byte of the cell becomes 2.
void FillCellWithTwo (const RasterTarget& target);
} // namespace raster
