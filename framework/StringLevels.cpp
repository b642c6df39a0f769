/*
 * Draws line figures on a sprite: a level line and a needle per string, tilted and coloured by
 * pitch, and a single needle, a circle and a jittering line. Pitch becomes an angle in turns, sine
 * and cosine turn it into points, and the points go to the module's host API. They are written
 * into arrays the caller provides, and nothing is drawn without a host API. The needle and circle
 * shapes draw in whatever colour is already set.
 */
#include "framework/StringLevels.h"

#include "framework/DedoridModule.h"
#include "framework/ModuleAPI.h"
#include "render/Colour.h"
#include "render/Sprite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>

namespace string_levels_detail
{
constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr float kCentre = 0.65f;   // the needles' pivot height
constexpr float kNeedleWidth = 1.4f;
constexpr float kWedgeWidth = 0.7f;
constexpr float kLevelLineWidth = 0.0009f; // per unit of level
constexpr std::uint8_t kLevelLineAlpha = 60;
constexpr std::uint8_t kWindAlpha = 100;
constexpr std::uint8_t kNeedleAlpha = 30;
constexpr std::uint32_t kExtraLineColour = 0xa0ffffffu;

float Sin (double turns) noexcept { return (float) std::sin (kTwoPi * turns); }
float Cos (double turns) noexcept { return (float) std::cos (kTwoPi * turns); }

// Alpha goes in the top byte, then red, green and blue: alpha 60 with 255, 128, 0 gives
// 0x3CFF8000.
std::uint32_t Packed (ColourRGBA c, std::uint8_t alpha) noexcept
{
    return ((std::uint32_t) alpha << 24) | ((std::uint32_t) c.r << 16) | ((std::uint32_t) c.g << 8) | c.b;
}

// A strip of XY points (DrawLines with the flags 0: the point list kind) with the y values
// taken as they are: offset 0, scale 1.
void Lines (DedoridModule& module, const Sprite& sprite, const float* points, int pointCount, float width)
{
    module.hostApi->DrawLinesFlagged (sprite, points, pointCount, width, 0.0f, 1.0f, 0);
}

void Set (float* p, float x0, float y0, float x1, float y1) noexcept
{
    p[0] = x0, p[1] = y0, p[2] = x1, p[3] = y1;
}

// The wedge's four points around (cx, cy) for radius r and angle h; the tip reaches x = 1.
void Wedge (float* p, float cx, float cy, float r, double h) noexcept
{
    // The two ends at x = 1 lie 0.002 turns apart, and the two back points sit r / 12 behind the
    // pivot. With cx 0.33, cy 0.65, r 1 and h 0 the ends are at y 0.663 and 0.637, the back points
    // at x 0.304 and y 0.571 and 0.729.
    p[0] = 1.0f, p[1] = cy + 2.0f * r * Sin (h + 0.001);
    p[2] = cx - (r / 12.0f) * Cos (h + 0.2), p[3] = cy - (r / 12.0f) * Sin (h + 0.2);
    p[4] = cx - (r / 12.0f) * Cos (h - 0.2), p[5] = cy - (r / 12.0f) * Sin (h - 0.2);
    p[6] = 1.0f, p[7] = cy + 2.0f * r * Sin (h - 0.001);
}
} // namespace string_levels_detail

float StringLevels::Angle (float pitch, int referenceNote) noexcept
{
    // The reference note itself gives kReferenceTurns; fractional pitches fall between the
    // semitones.
    return (pitch - (float) referenceNote) * kTurnsPerSemitone + kReferenceTurns;
}

void DrawStringLevels (int mode, DedoridModule& module, const Sprite& sprite, int referenceNote, float width,
                       const float* pitches, const float* levels, int count, float* extraLine, float* needles,
                       float* levelLines)
{
    namespace d = string_levels_detail;
    // A count above kMaxStrings draws only the first strings; zero or less returns early, so even
    // the extra line is left out.
    const int strings = std::clamp (count, 0, StringLevels::kMaxStrings);
    if (strings == 0 || pitches == nullptr || module.hostApi == nullptr)
        return;
    ModuleAPI& api = *module.hostApi;
    std::uint32_t previousColour = 0xffffffffu;
    api.GetColour (&previousColour);

    const bool lines = mode == 30 || mode == 100;
    const bool wind = mode == 50;
    for (int s = 0; s < strings; ++s)
    {
        const float n = pitches[s];
        const float level = levels != nullptr ? levels[s] : 0.0f;
        const double h = StringLevels::Angle (n, referenceNote);
        const float sine = d::Sin (h);
        const ColourRGBA colour = FifthsColour (n, 0.5f, 1.0f);

        if (levelLines != nullptr)
        {
            // Modes 30 and 100 tilt the line about x 0.5, mode 50 shifts a level line, and other
            // modes swing it from x 0.33. With a sine of 0.4 the right end is at y 0.85, 0.85 and
            // 1.45.
            float* p = levelLines + s * StringLevels::kLineFloats;
            if (lines)
                d::Set (p, 0.0f, d::kCentre - 0.5f * sine, 1.0f, d::kCentre + 0.5f * sine);
            else if (wind)
                d::Set (p, 0.0f, d::kCentre + 0.5f * sine, 1.0f, d::kCentre + 0.5f * sine);
            else
                d::Set (p, 0.33f, d::kCentre, 1.0f, d::kCentre + 2.0f * sine);
            // Mode 50 fills the points without drawing them; its only stroke per string is the
            // flat needle below.
            if (! wind)
            {
                api.SetColour (d::Packed (colour, d::kLevelLineAlpha));
                // The width follows the level, so null levels give a width of 0.
                d::Lines (module, sprite, p, 2, level * d::kLevelLineWidth);
            }
        }

        if (needles != nullptr)
        {
            api.SetColour (d::Packed (colour, wind ? d::kWindAlpha : d::kNeedleAlpha));
            float* p = needles + s * StringLevels::kNeedleFloats;
            if (wind)
            {
                d::Set (p, 0.0f, d::kCentre, 1.0f, d::kCentre);
                d::Lines (module, sprite, p, 2, d::kNeedleWidth);
            }
            else if (lines)
            {
                d::Set (p, 0.0f, d::kCentre - 0.5f * sine, 1.0f, d::kCentre + 0.5f * sine);
                d::Lines (module, sprite, p, 2, d::kNeedleWidth);
            }
            else
            {
                d::Wedge (p, 0.33f, d::kCentre, 1.0f, h);
                d::Lines (module, sprite, p, 4, d::kWedgeWidth);
            }
        }
    }

    if (extraLine != nullptr)
    {
        api.SetColour (d::kExtraLineColour);
        d::Set (extraLine, 0.0f, 0.8f, 0.3f, d::kCentre);
        // A width of 0.001 gives 0.12; the cap of 0.2 holds from about 0.0017 up.
        d::Lines (module, sprite, extraLine, 2, std::min (120.0f * width, 0.2f));
    }
    // The string colours belong to the lines: the panel's later sprites keep their own tint.
    api.SetColour (previousColour);
}

// Needs room for eight floats in points; phase is an angle in turns, not radians.
void DrawNeedleShape (DedoridModule& module, const Sprite& sprite, float cx, float cy, float r, float phase,
                      float* points, float width)
{
    if (points == nullptr || module.hostApi == nullptr)
        return;
    string_levels_detail::Wedge (points, cx, cy, r, phase);
    string_levels_detail::Lines (module, sprite, points, 4, width);
}

void DrawCircleShape (DedoridModule& module, const Sprite& sprite, float cx, float cy, float r, float phase,
                      float* points, int n, float width)
{
    namespace d = string_levels_detail;
    if (points == nullptr || n < 2 || module.hostApi == nullptr)
        return;
    for (int i = 0; i < n; ++i)
    {
        // Dividing by n - 1 puts the last point back on the first and closes the circle: n = 5
        // steps by quarter turns. The n < 2 check keeps the divisor above zero.
        const double turns = (double) i / (double) (n - 1) + phase;
        points[2 * i] = cx + r * d::Cos (turns);
        points[2 * i + 1] = cy + r * d::Sin (turns);
    }
    d::Lines (module, sprite, points, n, width);
}

void DrawJitterLine (DedoridModule& module, const Sprite& sprite, float amount, float* points)
{
    namespace d = string_levels_detail;
    if (points == nullptr || module.hostApi == nullptr)
        return;
    // The amount scales only the height jitter, at most 0.00025 either way after the cap; the two
    // inner points move up to 0.1 sideways whatever the amount.
    const float m = std::min (amount, 0.1f);
    // Five numbers in -0.5 .. 0.5 from the C library's generator (15 bits).
    float u[5];
    for (float& value : u)
        value = (float) (std::rand() & 0x7fff) / 32767.0f - 0.5f;
    points[0] = -0.09f, points[1] = 0.78f + m * u[0] / 200.0f;
    points[2] = 0.12f + 0.2f * u[1], points[3] = 0.74f + m * u[2] / 200.0f;
    points[4] = 0.3f + 0.2f * u[3], points[5] = 0.7f + m * u[4] / 200.0f;
    points[6] = 0.45f, points[7] = 0.66f;
    // White stays set in the host API after this call, unlike DrawStringLevels, which restores the
    // colour.
    module.hostApi->SetColour (0xffffffffu);
    d::Lines (module, sprite, points, 4, std::min (2.0f * amount, 0.03f));
}
