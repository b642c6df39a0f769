/*
 * Builds four-byte colour records from packed words, float levels and HSV triples, and packs
 * records down to one byte. Float levels reach a byte along two paths: LimitedByte cuts at 0 and
 * 255, WrappedByte lets the value roll over, and that choice decides what an out-of-range level
 * looks like. FifthsColour only works out a hue and leaves the conversion to ColourFromHSV. The
 * functions share no state, so they can be called in any order.
 */
#include "render/Colour.h"

#include <algorithm>
#include <cmath>

namespace colour_detail
{
// Rounds a channel value half away from zero and limits it to a byte; NaN gives 0.
std::uint8_t LimitedByte (float v) noexcept
{
    // Negated so that NaN, which fails every comparison, leaves here and never reaches lround.
    if (! (v > 0.0f))
        return 0;
    if (v >= 255.0f)
        return 255;
    return static_cast<std::uint8_t> (std::lround (v));
}

// The low 8 bits of the rounded value: tints do not limit their level.
std::uint8_t WrappedByte (float v) noexcept
{
    // A tint level of 1.01 gives 257.55, rounded to 258, of which the mask leaves 2: slightly too
    // much level turns almost black.
    return static_cast<std::uint8_t> (static_cast<std::uint32_t> (std::lround (v)) & 0xffu);
}

ColourRGBA Opaque (std::uint8_t r, std::uint8_t g, std::uint8_t b) noexcept
{
    return { r, g, b, 255 };
}
} // namespace colour_detail

ColourRGBA ColourFromARGB (std::uint32_t argb) noexcept
{
    return { static_cast<std::uint8_t> (argb >> 16),
             static_cast<std::uint8_t> (argb >> 8),
             static_cast<std::uint8_t> (argb),
             static_cast<std::uint8_t> (argb >> 24) };
}

ColourRGBA GreyColour (float level) noexcept
{
    if (! (level > 0.0f))
        level = 0.0f;
    level = std::min (level, 1.0f);
    const auto v = static_cast<std::uint8_t> (std::lround (level * 255.0f));
    return colour_detail::Opaque (v, v, v);
}

ColourRGBA RedColour (float level) noexcept
{
    return colour_detail::Opaque (colour_detail::WrappedByte (level * 255.0f), 0, 0);
}

ColourRGBA GreenColour (float level) noexcept
{
    return colour_detail::Opaque (0, colour_detail::WrappedByte (level * 255.0f), 0);
}

ColourRGBA BlueColour (float level) noexcept
{
    return colour_detail::Opaque (0, 0, colour_detail::WrappedByte (level * 255.0f));
}

ColourRGBA YellowColour (float level) noexcept
{
    const auto v = colour_detail::WrappedByte (level * 255.0f);
    return colour_detail::Opaque (v, v, 0);
}

ColourRGBA OrangeColour (float level) noexcept
{
    // Green is halved before rounding: level 1 gives 127.5 and so 128.
    return colour_detail::Opaque (colour_detail::WrappedByte (level * 255.0f),
                                  colour_detail::WrappedByte (level * 255.0f * 0.5f), 0);
}

ColourRGBA CyanColour (float level) noexcept
{
    const auto v = colour_detail::WrappedByte (level * 255.0f);
    return colour_detail::Opaque (0, v, v);
}

std::uint32_t LerpARGB (std::uint32_t a, std::uint32_t b, float t) noexcept
{
    std::uint32_t result = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto ca = static_cast<float> ((a >> shift) & 0xffu);
        const auto cb = static_cast<float> ((b >> shift) & 0xffu);
        // With ca = 0 and cb = 255, t = 0.5 gives 127.5 and so 128; t = 1.5 gives 382.5, which
        // LimitedByte cuts to 255.
        const float v = ((1.0f - t) * ca / 255.0f + t * cb / 255.0f) * 255.0f;
        result |= static_cast<std::uint32_t> (colour_detail::LimitedByte (v)) << shift;
    }
    return result;
}

ColourRGBA ColourFromHSV (float hue, float saturation, float value, float alpha) noexcept
{
    const float a255 = alpha * 255.0f;
    const auto alphaByte = a255 < 0.0f ? 0L : std::lround (std::min (a255, 255.0f));
    float V = std::min (value * 255.0f, 255.0f);
    if (V < 0.0f)
        V = 0.0f;
    const auto vb = static_cast<std::uint8_t> (std::lround (V));
    const auto ab = static_cast<std::uint8_t> (alphaByte);

    if (saturation <= 0.0f)
        return { vb, vb, vb, ab };

    const float s = std::min (saturation, 1.0f);
    // Subtracting the floor also wraps negative hues: -0.25 becomes 0.75, sector position 4.5. The
    // small offset lifts a hue that float rounding left just under a sector border, such as 4/12,
    // into the sector it belongs to.
    const float hh = (hue - std::floor (hue)) * 6.0f + 0.00001f;
    const float f = hh - std::floor (hh);
    // p is the lowest channel, q falls and t rises across a sector. Hue 1/12 at full saturation
    // and value has f near 0.5, so p = 0, t = 128 and the result is 255, 128, 0.
    const auto p = static_cast<std::uint8_t> (std::lround ((1.0f - s) * V));
    const auto q = static_cast<std::uint8_t> (std::lround (V * (1.0f - s * f)));
    const auto t = static_cast<std::uint8_t> (std::lround (V * (1.0f - s * (1.0f - f))));

    if (hh < 1.0f)
        return { vb, t, p, ab };
    if (hh < 2.0f)
        return { q, vb, p, ab };
    if (hh < 3.0f)
        return { p, vb, t, ab };
    if (hh < 4.0f)
        return { p, q, vb, ab };
    if (hh < 5.0f)
        return { t, p, vb, ab };
    return { vb, p, q, ab };
}

ColourRGBA FifthsColour (float note, float saturation, float value) noexcept
{
    static constexpr int placeOnCircle[12] = { 0, 7, 2, 9, 4, 11, 6, 1, 8, 3, 10, 5 };
    const long rounded = std::lround (note);
    // The remainder of a negative number is negative in C++, so 12 is added: note -1 gives 11.
    const int pitchClass = static_cast<int> (((rounded % 12) + 12) % 12);
    // 28 is 24 + 4, which keeps the difference positive for places 0..11: C gives 4, G (place 1)
    // gives 3.
    const int hueIndex = (28 - placeOnCircle[pitchClass]) % 12;
    return ColourFromHSV (static_cast<float> (hueIndex) / 12.0f, saturation, value, 1.0f);
}

ColourRGBA MakeColourRGBA (float r, float g, float b, float a) noexcept
{
    return { colour_detail::LimitedByte (r * 255.0f), colour_detail::LimitedByte (g * 255.0f),
             colour_detail::LimitedByte (b * 255.0f), colour_detail::LimitedByte (a * 255.0f) };
}

std::uint8_t PackRGB332Channels (std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept
{
    // Red 255, green 128, blue 64 give 0xe0 | 0x10 | 0x01 = 0xf1.
    return static_cast<std::uint8_t> ((red & 0xe0) | ((green >> 3) & 0x1c) | (blue >> 6));
}

std::uint8_t PackRGB332 (ColourRGBA colour) noexcept
{
    return PackRGB332Channels (colour.r, colour.g, colour.b);
}
