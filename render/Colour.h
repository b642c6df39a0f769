#pragma once

#include <cstdint>

// Four colour bytes as the drawing layer stores them: red, green, blue, alpha.
// Packed colours in source code are always written as 0xAARRGGBB and turned into this
// record by ColourFromARGB.
struct ColourRGBA
{
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    friend bool operator== (const ColourRGBA&, const ColourRGBA&) = default;
};
static_assert (sizeof (ColourRGBA) == 4);

// Every "rounded" below is round-half-away-from-zero on the single-precision product, so a
// level of 0.5 gives 128. All functions are pure, noexcept and allocate nothing. [any]

// Red from bits 16..23, green 8..15, blue 0..7, alpha 24..31.
ColourRGBA ColourFromARGB (std::uint32_t argb) noexcept;

// Grey with the level limited to 0..1 (NaN counts as 0): rgb = round(level * 255), alpha 255.
ColourRGBA GreyColour (float level) noexcept;

// Pure tints with alpha 255. The level is expected in 0..1 and not limited: a byte keeps the
// low 8 bits of the rounded product.
ColourRGBA RedColour (float level) noexcept;
ColourRGBA GreenColour (float level) noexcept;
ColourRGBA BlueColour (float level) noexcept;
ColourRGBA YellowColour (float level) noexcept;
ColourRGBA OrangeColour (float level) noexcept; // green is half the red
ColourRGBA CyanColour (float level) noexcept;

// Channel-wise blend of two packed colours (t = 0 gives a, t = 1 gives b); values outside
// 0..1 extrapolate and each channel is limited to 0..255. Result packed as 0xAARRGGBB.
std::uint32_t LerpARGB (std::uint32_t a, std::uint32_t b, float t) noexcept;

// Six-sector HSV conversion. Hue wraps modulo 1; saturation <= 0 gives a grey of the value;
// value and alpha are scaled by 255 and limited to 0..255.
ColourRGBA ColourFromHSV (float hue, float saturation, float value, float alpha) noexcept;

// Colour of a pitch class by its place on the circle of fifths: each fifth upwards lowers the
// hue by one twelfth, C sits at hue 4/12. The note is rounded to the nearest semitone.
ColourRGBA FifthsColour (float note, float saturation, float value) noexcept;

// Four channels 0..1 to bytes: round(v * 255) limited to 0..255 (NaN counts as 0).
ColourRGBA MakeColourRGBA (float r, float g, float b, float a) noexcept;

// One byte RRRGGGBB from the top bits of each channel.
std::uint8_t PackRGB332 (ColourRGBA colour) noexcept;
std::uint8_t PackRGB332Channels (std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept;
