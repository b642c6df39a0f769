/*
 * Checks small numeric helpers against fixed results: colour building and blending, the smoothing
 * factor per step, and decibel conversion both ways, then the defaults and copying of ModuleStyle.
 * Most checks are tables of named cases that a single parameterised test runs through, so a new
 * case needs only a new row. One further test counts memory allocations while the level helpers
 * run.
 */
#include "render/Colour.h"
#include "render/LevelHelpers.h"
#include "render/ModuleStyle.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace colour_tests
{
// Turns a colour into text such as "128,0,0,255", so that a failed comparison prints all four
// channels as numbers.
std::string Show (ColourRGBA c)
{
    return std::to_string (c.r) + "," + std::to_string (c.g) + "," + std::to_string (c.b) + "," + std::to_string (c.a);
}

// The colour under test is a function, called only when its test runs. The expected colour is
// worked out earlier, when the table is built, even where it comes from another helper.
struct ColourCase
{
    const char* name;
    std::function<ColourRGBA()> make;
    ColourRGBA expected;
};

class ColourHelper : public ::testing::TestWithParam<ColourCase>
{
};

TEST_P (ColourHelper, GivesTheExpectedBytes)
{
    EXPECT_EQ (Show (GetParam().make()), Show (GetParam().expected));
}

// Channels are scaled by 255 and rounded: 0.5 gives 127.5 and so 128. The single tints don't limit
// their input, so 257 wraps round in a byte to 1. In HSV, hue -0.25 counts as 0.75, halfway
// through the sector from blue to magenta, hence red 128 with blue 255. With saturation and value
// both 0.375, the top channel is 95.6 or 96 and the others 0.375 x 0.625 x 255 = 59.8 or 60. The
// case names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P (
    Colours, ColourHelper,
    ::testing::Values (
        ColourCase { "ArgbChannels", [] { return ColourFromARGB (0xff8063ca); }, { 0x80, 0x63, 0xca, 0xff } },
        ColourCase { "GreyAboveOneIsWhite", [] { return GreyColour (1.5f); }, { 255, 255, 255, 255 } },
        ColourCase { "GreyBelowZeroIsBlack", [] { return GreyColour (-0.2f); }, { 0, 0, 0, 255 } },
        ColourCase { "GreyHalfRoundsAwayFromZero", [] { return GreyColour (0.5f); }, { 128, 128, 128, 255 } },
        ColourCase { "GreyNaNIsBlack", [] { return GreyColour (std::numeric_limits<float>::quiet_NaN()); }, { 0, 0, 0, 255 } },
        ColourCase { "Red", [] { return RedColour (0.5f); }, { 128, 0, 0, 255 } },
        ColourCase { "Green", [] { return GreenColour (1.0f); }, { 0, 255, 0, 255 } },
        ColourCase { "Blue", [] { return BlueColour (0.2f); }, { 0, 0, 51, 255 } },
        ColourCase { "Yellow", [] { return YellowColour (0.5f); }, { 128, 128, 0, 255 } },
        ColourCase { "OrangeGreenIsHalfRoundedUp", [] { return OrangeColour (1.0f); }, { 255, 128, 0, 255 } },
        ColourCase { "Cyan", [] { return CyanColour (0.5f); }, { 0, 128, 128, 255 } },
        ColourCase { "TintIsNotLimited", [] { return RedColour (257.0f / 255.0f); }, { 1, 0, 0, 255 } },
        ColourCase { "MakeHalfAndLimits", [] { return MakeColourRGBA (0.5f, 2.0f, -1.0f, 1.0f); }, { 128, 255, 0, 255 } },
        // Six-sector conversion: hue wraps modulo 1, a negative hue wraps round.
        ColourCase { "HsvRed", [] { return ColourFromHSV (0.0f, 1.0f, 1.0f, 1.0f); }, { 255, 0, 0, 255 } },
        ColourCase { "HsvGreen", [] { return ColourFromHSV (1.0f / 3.0f, 1.0f, 1.0f, 1.0f); }, { 0, 255, 0, 255 } },
        ColourCase { "HsvHueWrapsAboveOne", [] { return ColourFromHSV (1.0f + 2.0f / 3.0f, 1.0f, 1.0f, 1.0f); }, { 0, 0, 255, 255 } },
        ColourCase { "HsvNegativeHueWraps", [] { return ColourFromHSV (-0.25f, 1.0f, 1.0f, 1.0f); }, { 128, 0, 255, 255 } },
        ColourCase { "HsvSector5", [] { return ColourFromHSV (11.0f / 12.0f, 1.0f, 1.0f, 0.5f); }, { 255, 0, 127, 128 } },
        ColourCase { "HsvZeroSaturationIsGreyOfValue", [] { return ColourFromHSV (0.3f, 0.0f, 0.5f, 1.0f); }, { 128, 128, 128, 255 } },
        ColourCase { "HsvSaturationCappedAtOne", [] { return ColourFromHSV (0.0f, 3.0f, 1.0f, 1.0f); }, { 255, 0, 0, 255 } },
        ColourCase { "HsvValueAndAlphaLimited", [] { return ColourFromHSV (0.0f, 0.5f, 2.0f, -1.0f); }, { 255, 128, 128, 0 } },
        ColourCase { "HsvHalfSaturation", [] { return ColourFromHSV (0.0f, 0.375f, 0.375f, 1.0f); }, { 96, 60, 60, 255 } },
        // The circle of fifths: C sits at 4/12, G one twelfth lower; octaves and roundings agree.
        ColourCase { "FifthsMiddleC", [] { return FifthsColour (60.0f, 0.5f, 1.0f); }, ColourFromHSV (4.0f / 12.0f, 0.5f, 1.0f, 1.0f) },
        ColourCase { "FifthsOctaveAbove", [] { return FifthsColour (72.0f, 0.5f, 0.75f); }, ColourFromHSV (4.0f / 12.0f, 0.5f, 0.75f, 1.0f) },
        ColourCase { "FifthsG", [] { return FifthsColour (67.0f, 0.5f, 1.0f); }, ColourFromHSV (3.0f / 12.0f, 0.5f, 1.0f, 1.0f) },
        ColourCase { "FifthsRoundsTheNote", [] { return FifthsColour (59.6f, 0.5f, 1.0f); }, FifthsColour (60.0f, 0.5f, 1.0f) },
        ColourCase { "FifthsNegativeNoteIsB", [] { return FifthsColour (-1.0f, 0.5f, 1.0f); }, ColourFromHSV (11.0f / 12.0f, 0.5f, 1.0f, 1.0f) }),
    [] (const auto& info) { return std::string (info.param.name); });

// A fifth up, seven semitones, lowers the hue index by one, counted round a circle of twelve: C is
// 4, G is 3, D is 2. In general the index is 4 - 7 x pitch class modulo 12, so C# gives -3 and so
// 9.
TEST (ColourHelpers, FifthsHueOfEveryPitchClass)
{
    // C, C#, D, D#, E, F, F#, G, G#, A, A#, B
    const int hueIndex[12] = { 4, 9, 2, 7, 0, 5, 10, 3, 8, 1, 6, 11 };
    // Note 48 is a multiple of 12 and thus a C, so adding pc runs through the pitch classes in the
    // order of the table.
    for (int pc = 0; pc < 12; ++pc)
        EXPECT_EQ (Show (FifthsColour (static_cast<float> (48 + pc), 0.5f, 1.0f)),
                   Show (ColourFromHSV (static_cast<float> (hueIndex[pc]) / 12.0f, 0.5f, 1.0f, 1.0f)))
            << "pitch class " << pc;
}

// Each byte of the packed colour is blended separately, so nothing may carry into the next
// channel.
TEST (ColourHelpers, LerpArgbBlendsAndLimitsEachChannel)
{
    // Halfway from 0 to 255 is 127.5, rounded to 128 or 0x80. Alpha is ff on both sides and stays
    // so.
    EXPECT_EQ (LerpARGB (0xff000000, 0xffffffff, 0.5f), 0xff808080u);
    EXPECT_EQ (LerpARGB (0x12345678, 0x9abcdef0, 0.0f), 0x12345678u);
    EXPECT_EQ (LerpARGB (0x12345678, 0x9abcdef0, 1.0f), 0x9abcdef0u);
    // Blue goes from 128 to 255, a span of 127. At 2.0 it would reach 382 and at -2.0 it would
    // reach -126, so both ends of the byte range are tested.
    EXPECT_EQ (LerpARGB (0xff000080, 0xff0000ff, 2.0f), 0xff0000ffu);  // extrapolated, limited at 255
    EXPECT_EQ (LerpARGB (0xff000080, 0xff0000ff, -2.0f), 0xff000000u); // limited at 0
}

// The factor a is spread over n steps; expected is the factor for one of them.
struct SmoothingCase
{
    const char* name;
    double a, n, expected;
};

class FrameSmoothingCases : public ::testing::TestWithParam<SmoothingCase>
{
};

TEST_P (FrameSmoothingCases, GivesThePerStepFactor)
{
    // Compares to within a few units in the last place, as the result comes from floating-point
    // powers.
    EXPECT_DOUBLE_EQ (FrameSmoothing (GetParam().a, GetParam().n), GetParam().expected);
}

// The result is a to the power 1 / n: 0.25 over two steps is 0.5 each. With n = 0 there is nothing
// to divide by, and a comes back as it is. A result too small to hold, like 1e-12 to the power
// 1000, becomes 0.0001, and a negative a gives the same value, but an a of exactly 0 stays 0.
// Growth stops at e^20, about 485165195.41.
INSTANTIATE_TEST_SUITE_P (
    Smoothing, FrameSmoothingCases,
    ::testing::Values (SmoothingCase { "NoStepsReturnsA", 0.5, 0.0, 0.5 },
                       SmoothingCase { "ZeroDecaysToZero", 0.0, 10.0, 0.0 },
                       SmoothingCase { "UnderflowGivesFloor", 1e-12, 0.001, 0.0001 },
                       SmoothingCase { "OneStep", 0.5, 1.0, 0.5 },
                       SmoothingCase { "TwoSteps", 0.25, 2.0, 0.5 },
                       SmoothingCase { "GrowthCappedAtE20", 1e30, 1.0, 485165195.41 },
                       SmoothingCase { "NegativeIsInvalid", -0.5, 2.0, 0.0001 }),
    [] (const auto& info) { return std::string (info.param.name); });

// One row serves both directions: toGain chooses the conversion, and so whether input is in
// decibels or a plain gain. The floor is in decibels either way.
struct DecibelCase
{
    const char* name;
    bool toGain;
    float input, floor, expected, tolerance;
};

class DecibelConversions : public ::testing::TestWithParam<DecibelCase>
{
};

TEST_P (DecibelConversions, GiveTheExpectedValue)
{
    const auto& c = GetParam();
    const float result = c.toGain ? DecibelToGain (c.input, c.floor) : GainToDecibel (c.input, c.floor);
    // A tolerance of 0 asks for the exact value, used where the result is a limit or unity.
    EXPECT_NEAR (result, c.expected, c.tolerance);
}

// Gain is 10^(dB / 20), so -6 dB is 0.501187, and back again a gain of 0.5 is -6.0206 dB. The
// floor itself turns into a gain of exactly 0 and not 0.00001. In the other direction, results
// below the floor are raised to it: 1e-9 is -180 dB and gives -100, and 0.01 is -40 dB and gives
// -20 with that floor.
INSTANTIATE_TEST_SUITE_P (
    Decibels, DecibelConversions,
    ::testing::Values (DecibelCase { "FloorItselfIsSilence", true, -100.0f, -100.0f, 0.0f, 0.0f },
                       DecibelCase { "ZeroDecibelsIsUnity", true, 0.0f, -100.0f, 1.0f, 0.0f },
                       DecibelCase { "MinusSixDecibels", true, -6.0f, -100.0f, 0.501187f, 1e-5f },
                       DecibelCase { "TwentyDecibels", true, 20.0f, -100.0f, 10.0f, 1e-5f },
                       DecibelCase { "ZeroGainIsFloor", false, 0.0f, -100.0f, -100.0f, 0.0f },
                       DecibelCase { "NegativeGainIsFloor", false, -1.0f, -100.0f, -100.0f, 0.0f },
                       DecibelCase { "TinyGainLimitedToFloor", false, 1e-9f, -100.0f, -100.0f, 0.0f },
                       DecibelCase { "UnityGain", false, 1.0f, -100.0f, 0.0f, 0.0f },
                       DecibelCase { "HalfGain", false, 0.5f, -60.0f, -6.0206f, 1e-4f },
                       DecibelCase { "OtherFloor", false, 0.01f, -20.0f, -20.0f, 1e-5f }),
    [] (const auto& info) { return std::string (info.param.name); });

// Memory allocation can block for an unknown time, which a thread that must deliver audio on
// schedule can't afford.
TEST (LevelHelpers, AudioThreadHelpersAllocateNothing)
{
    tonvexa::test::AllocationCounter counter;
    // Volatile, so the compiler has to carry out each sum and can't drop the helper calls as
    // unused.
    volatile double sink = 0;
    // The first round also takes the special paths: no steps for the smoothing and a gain of 0.
    for (int i = 0; i < 100; ++i)
        sink = sink + FrameSmoothing (0.5, i * 0.1) + DecibelToGain (-i * 1.0f, -100.0f) + GainToDecibel (i * 0.01f, -100.0f);
    EXPECT_EQ (counter.count(), 0u);
}

// Fixes the values a style has before anything is set, so a changed default shows up here.
TEST (ModuleStyle, Defaults)
{
    const ModuleStyle style;
    EXPECT_EQ (style.mouseLight, 0);
    EXPECT_EQ (style.flat, 0);
    EXPECT_FLOAT_EQ (style.captionGrey, 0.85f);
    EXPECT_FLOAT_EQ (style.backgroundGrey, 0.2f);
    EXPECT_FLOAT_EQ (style.foregroundGrey, 0.85f);
    EXPECT_FLOAT_EQ (style.knobGrey, 0.3f);
    EXPECT_EQ (style.knobFont, 1);
    EXPECT_FLOAT_EQ (style.reserveScale, 1.0f);
    EXPECT_EQ (style.shading, 2);
    EXPECT_FLOAT_EQ (style.lineHeight, 1.0f);
    EXPECT_FLOAT_EQ (style.dragSpan, 5.0f);
    EXPECT_EQ (style.frameCap, 1);
    EXPECT_EQ (style.moduleFont, "[Module]");
    EXPECT_EQ (style.defaultFont, "[Default]");
    EXPECT_EQ (style.arrowKeys, "patchchange");
    EXPECT_EQ (style.tooltips, 1);
    EXPECT_EQ (style.thumbs, 0);
}

TEST (ModuleStyle, CopyIsDeepAndSelfCopyKeepsTheStrings)
{
    // Sets numbers and strings away from their defaults, so a field the copy leaves out shows its
    // default and fails.
    ModuleStyle source;
    source.flat = 1;
    source.backgroundGrey = 0.3f;
    source.shading = 4;
    source.moduleFont = "Courier New";
    source.arrowKeys = "navigation";
    source.thumbs = 1;

    ModuleStyle copy;
    copy = source;
    // Changing the source after the copy proves that the copy has its own text and doesn't share
    // it.
    source.moduleFont = "changed";
    EXPECT_EQ (copy.flat, 1);
    EXPECT_FLOAT_EQ (copy.backgroundGrey, 0.3f);
    EXPECT_EQ (copy.shading, 4);
    EXPECT_EQ (copy.moduleFont, "Courier New");
    EXPECT_EQ (copy.arrowKeys, "navigation");
    EXPECT_EQ (copy.thumbs, 1);

    // A second name for the same object, so the assignment below has one style on both sides. An
    // assignment that emptied its strings before reading the source would lose them here.
    auto& alias = copy;
    copy = alias;
    EXPECT_EQ (copy.moduleFont, "Courier New");
    // This string was never set, so the default has come through both assignments.
    EXPECT_EQ (copy.defaultFont, "[Default]");
    EXPECT_EQ (copy.arrowKeys, "navigation");
}
} // namespace colour_tests
