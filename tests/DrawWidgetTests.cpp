/*
 * Draws single widgets into newly made SecretTexture objects and compares the drawing commands
 * they recorded, as text, with expected lists. A widget call fills three command lists, which Read
 * turns into formatted lines, while Names keeps just the opcodes. The lists are compared in order,
 * so a moved, added or dropped command fails a test just as a changed number does. Coordinates are
 * fractions of the tile with y running down, so the whole tile is 0,0,1,1. No state passes between
 * tests, and nothing is rendered to pixels.
 */
#include "render/DrawList.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"
#include "tests/DrawStreamDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace draw_widget_tests
{
using Lines = std::vector<std::string>;
using tonvexa::test::FormatList;

// Widget output of one texture, layer by layer, numbers to 5 significant digits.
struct Layers
{
    // Read fills these by position. The three share one type, so reordering them would swap layers
    // without a compile error.
    Lines relief, colour, level;
};

// Maps the texture's layer indices to names: index 0 is colour, 1 is relief and 2 is level. Tests
// that use t.layers[n] directly rely on the same numbering.
Layers Read (const SecretTexture& t)
{
    return { FormatList (t.layers[1], 5), FormatList (t.layers[0], 5), FormatList (t.layers[2], 5) };
}

// Opcode names only, for sequences whose shape matters more than their numbers.
Lines Names (const DrawList& list)
{
    // Decodes the list again instead of cutting up FormatList's text, so a comparison of names
    // does not depend on how numbers are printed.
    Lines names;
    for (const auto& r : tonvexa::test::DecodeList (list))
        names.push_back (tonvexa::test::DrawOpcodeName (r.opcode));
    return names;
}

// Differs from the default style in this one flag, so what separates a flat result from a relief
// one with the same arguments comes from the flag alone.
ModuleStyle Flat()
{
    ModuleStyle s;
    s.flat = 1;
    return s;
}

// The colour bytes are the grey times 255, rounded to nearest: 0.2 gives 51, 0.3 gives 76.5 and so
// 77, and 0.85 gives 216.75 and so 217.
const std::string grey51 = "SetColour([51,51,51,255])";     // body grey 0.2
const std::string grey77 = "SetColour([77,77,77,255])";     // shade grey 0.3
const std::string grey217 = "SetColour([217,217,217,255])"; // label and value grey 0.85

TEST (KnobWidget, ReliefWithLabelAndPercentage)
{
    SecretTexture t;
    t.Knob (0.5f, true, ModuleStyle(), "Vol", nullptr, 0);
    const auto layers = Read (t);
    // A label shrinks the knob to 0.8 of the tile and lifts its centre from y 0.5 to 0.4, which
    // leaves the strip from 0.75 down for the text. The stepped test below has no label and
    // expects the same first frame at 0,0,1,1.
    EXPECT_EQ (layers.relief, (Lines { "BevelFrame(0.1,0,0.8,0.8,0.5,0.4,0.4,0.01,0.97)",
                                       "BevelFrame(0.244,0.152,0.512,0.512,0.5,-0.4,-0.4,0.6,1)" }));
    // Each shape is preceded by its own SetColour, even where the colour has not changed. At value
    // 0.5 the pointer stands straight up: x stays at 0.5 and y runs from 0.08 to 0.144, above the
    // centre at 0.4.
    EXPECT_EQ (layers.colour, (Lines { grey51, "FillRect(0,0,1,1,0)",
                                       grey51, "Ellipse(0.1,0,0.8,0.8,0)",
                                       "SetColour([0,0,0,255])", "Ellipse(0.196,0.096,0.608,0.608,0)",
                                       grey51, "Ellipse(0.26,0.16,0.48,0.48,0)",
                                       grey217, "Line(0.5,0.08,0.5,0.144,0.05)",
                                       grey217, "Text(0,0.75,1,0.25,1,1,\"Vol\")",
                                       grey217, "Text(0.1,0.2,0.8,0.4,1,1,\"50\")" }));
    // The ring follows the knob's size: 0.32 and 0.392 are 0.8 and 0.98 of the radius 0.4. Without
    // a label the radius is 0.5, and the same factors give the 0.4 and 0.49 expected further down.
    EXPECT_EQ (layers.level, (Lines { "LevelRect(0,0,1,1,0)", "LevelRing(0.5,0.4,0.32,0.392,0)" }));
}

TEST (KnobWidget, FlatWithLabelAndPercentage)
{
    SecretTexture t;
    t.Knob (0.0f, true, Flat(), "Vol", nullptr, 0);
    const auto layers = Read (t);
    EXPECT_TRUE (layers.relief.empty());
    // Value 0 puts the pointer at the lower left. Its outer end lies 0.185 left of and 0.255 below
    // the centre (0.5, 0.4), which is 36 degrees from straight down. The flat style also starts
    // the label higher, at 0.65 instead of 0.75.
    EXPECT_EQ (layers.colour, (Lines { grey51, "FillRect(0,0,1,1,0)",
                                       grey77, "Ellipse(0.26,0.16,0.48,0.48,0.03)",
                                       "SetColour([255,255,255,255])", "PieSegment(0.236,0.136,0.528,0.528,10.053,8.7965,0.8)",
                                       grey77, "Line(0.31485,0.65484,0.36775,0.58203,0.04)",
                                       grey217, "Text(0,0.65,1,0.25,1,1,\"Vol\")",
                                       grey217, "Text(0.1,0.25,0.8,0.3,1,1,\"0\")" }));
    EXPECT_EQ (layers.level, (Lines { "LevelRect(0,0,1,1,0)", "LevelRing(0.5,0.4,0.21,0.264,0)" }));
}

TEST (KnobWidget, SteppedKnobPointsAtItsStepAndShowsItsValue)
{
    SecretTexture t;
    // Five steps allow 0, 0.25, 0.5, 0.75 and 1, and 0.3 lands on 0.25. Only the pointer snaps:
    // the text still shows 30, from the value as passed.
    t.Knob (0.3f, true, ModuleStyle(), nullptr, nullptr, 5);
    const auto layers = Read (t);
    EXPECT_EQ (layers.relief, (Lines { "BevelFrame(0,0,1,1,0.5,0.4,0.4,0.01,0.97)",
                                       "BevelFrame(0.18,0.19,0.64,0.64,0.5,-0.4,-0.4,0.6,1)" }));
    // The pointer's travel is 288 degrees, starting 36 degrees left of straight down, so 0.25
    // turns it 72 degrees to a place 72 degrees left of straight up. The outer end confirms it:
    // 0.380 left of and 0.124 above the centre.
    EXPECT_EQ (layers.colour, (Lines { grey51, "FillRect(0,0,1,1,0)",
                                       grey51, "Ellipse(0,0,1,1,0)",
                                       "SetColour([0,0,0,255])", "Ellipse(0.12,0.12,0.76,0.76,0)",
                                       grey51, "Ellipse(0.2,0.2,0.6,0.6,0)",
                                       grey217, "Line(0.11958,0.37639,0.19566,0.40111,0.05)", // pointer at 0.25
                                       grey217, "Text(0.1,0.25,0.8,0.5,1,1,\"30\")" }));
    EXPECT_EQ (layers.level, (Lines { "LevelRect(0,0,1,1,0)", "LevelRing(0.5,0.5,0.4,0.49,0)" }));
}

TEST (KnobWidget, LabelValueTextAndPointerRules)
{
    // An empty label takes no label space but still writes its empty text; a null one writes none.
    SecretTexture empty;
    empty.Knob (0.5f, false, ModuleStyle(), "", nullptr, 0);
    const auto emptyLayers = Read (empty);
    // A ring centred at 0.5 with the full radii shows that no room was set aside for the label.
    EXPECT_EQ (emptyLayers.level.back(), "LevelRing(0.5,0.5,0.4,0.49,0)");
    EXPECT_EQ (emptyLayers.colour.back(), "Text(0,0.75,1,0.25,1,1,\"\")");
    SecretTexture none;
    none.Knob (0.5f, false, ModuleStyle(), nullptr, nullptr, 0);
    // With neither a label nor a shown value, the pointer is the last thing drawn.
    EXPECT_EQ (Names (none.layers[0]).back(), "Line");

    // A value text replaces the percentage and may take two lines; the knob font is the style's.
    ModuleStyle style;
    style.knobFont = 3;
    SecretTexture valued;
    valued.Knob (0.5f, true, style, nullptr, "12 dB", 0);
    // The two numbers before the string are the line limit and the font: 2,3 here, against 1,1 for
    // the percentages above.
    EXPECT_EQ (FormatList (valued.layers[0], 5).back(), "Text(0.1,0.25,0.8,0.5,2,3,\"12 dB\")");

    // A flat knob has a pointer only while it shows its value.
    SecretTexture flatQuiet;
    flatQuiet.Knob (0.5f, false, Flat(), nullptr, nullptr, 0);
    EXPECT_EQ (Names (flatQuiet.layers[0]), (Lines { "SetColour", "FillRect", "SetColour", "Ellipse", "SetColour", "PieSegment" }));
    SecretTexture flatShown;
    flatShown.Knob (0.5f, true, Flat(), nullptr, nullptr, 0);
    // Index 7 is the pointer, since the six commands listed above come first and its SetColour is
    // the seventh. Its outer end has y -0.025, so a flat pointer without a label reaches slightly
    // beyond the tile's top edge.
    EXPECT_EQ (FormatList (flatShown.layers[0], 5)[7], "Line(0.5,-0.025,0.5,0.125,0.04)");
}

TEST (LedButtonWidget, ReliefWithTextLit)
{
    SecretTexture t;
    t.LedButton (true, ModuleStyle(), "ON");
    const auto layers = Read (t);
    // Unlike a labelled knob, a relief button with text keeps its centre at (0.5, 0.5): 0.3 plus
    // half of 0.4.
    EXPECT_EQ (layers.relief, (Lines { grey51, "Ellipse(0.3,0.3,0.4,0.4,0)", "Grooves(0.356,0.356,0.288,0.288,0.5,0)",
                                       "SetColour([26,26,26,255])", "Ellipse(0.42,0.42,0.16,0.16,0)" }));
    EXPECT_EQ (layers.colour, (Lines { grey51, "FillRect(0,0,1,1,0)",
                                       "SetColour([64,64,64,255])", "Ellipse(0.3,0.3,0.4,0.4,0)",
                                       "SetColour([89,89,89,255])", "Ellipse(0.34,0.34,0.32,0.32,0)",
                                       grey51, "Ellipse(0.42,0.42,0.16,0.16,0)",
                                       grey217, "Text(0,0.75,1,0.25,1,1,\"ON\")" }));
    // The disc is what marks the lit state; the unlit button below records the ring alone. It is
    // centred on the lamp and 0.8 of its width: 0.128 against 0.16.
    EXPECT_EQ (layers.level, (Lines { "LevelRing(0.5,0.5,0.2112,0.288,0)", "LevelDisc(0.436,0.436,0.128,0.128,1)" }));
}

TEST (LedButtonWidget, FlatWithoutTextUnlit)
{
    SecretTexture t;
    t.LedButton (false, Flat(), nullptr);
    const auto layers = Read (t);
    EXPECT_TRUE (layers.relief.empty());
    EXPECT_EQ (layers.colour, (Lines { grey51, "FillRect(0,0,1,1,0)", grey77, "Ellipse(0.15,0.15,0.7,0.7,0.045)",
                                       grey51, "PieSegment(0.06,0.06,0.88,0.88,10.053,8.7965,0.7)" }));
    EXPECT_EQ (layers.level, (Lines { "LevelRing(0.5,0.5,0.315,0.375,0)" }));

    SecretTexture flatText;
    flatText.LedButton (true, Flat(), "A");
    // In flat style the text does move the button up: the disc's centre is 0.304 + 0.096 = 0.4,
    // the same as the ring's.
    EXPECT_EQ (FormatList (flatText.layers[2], 5),
               (Lines { "LevelRing(0.5,0.4,0.21,0.264,0)", "LevelDisc(0.404,0.304,0.192,0.192,1)" }));
}

TEST (SymbolButtonWidget, BodyOnlyForS)
{
    SecretTexture t;
    t.SymbolButton ('S', false, false, ModuleStyle());
    const auto layers = Read (t);
    // 'S' gets no symbol of its own, so the level layer holds just the full-tile rectangle and no
    // layer contains a Text command.
    EXPECT_EQ (layers.level, (Lines { "LevelRect(0,0,1,1,0)" }));
    EXPECT_EQ (layers.relief, (Lines { "BevelFrame(0,0,1,1,0.5,0.5,0.5,0,0.7)", "Grooves(0.22,0.22,0.56,0.56,0.5,0.65)" }));
    // The order matters because both frames cover the same rectangle: the black one goes down
    // first and the grey one is drawn over it.
    EXPECT_EQ (layers.colour, (Lines { grey51, "Ellipse(0.1,0.1,0.8,0.8,0)", grey77, "Ellipse(0.19,0.19,0.62,0.62,0)",
                                       "SetColour([0,0,0,255])", "FrameRect(0.2,0.2,0.6,0.6,0.5,0.05)",
                                       grey77, "FrameRect(0.2,0.2,0.6,0.6,0.5,0)" }));
}

TEST (SymbolButtonWidget, PressedLetterWritesItsCharacter)
{
    SecretTexture t;
    t.SymbolButton ('A', true, false, ModuleStyle());
    const auto layers = Read (t);
    EXPECT_EQ (layers.relief, (Lines { "SetColour([0,0,0,255])", "Ellipse(0.22,0.22,0.56,0.56,0)",
                                       "Grooves(0.22,0.22,0.56,0.56,0.5,0.2)" }));
    EXPECT_EQ (layers.colour.back(), "Text(0.25,0.25,0.5,0.5,1,1,\"A\")");
    // The colour set just before the text is the one the letter is written in, so this pins a
    // black letter.
    EXPECT_EQ (layers.colour[layers.colour.size() - 2], "SetColour([0,0,0,255])");
}

TEST (SymbolButtonWidget, FlatTriangleInAllThreeLayers)
{
    SecretTexture t;
    t.SymbolButton ('>', true, false, Flat());
    const auto layers = Read (t);
    // Four points for a triangle, because the last repeats the first to close the outline. The tip
    // at (0.69, 0.5) points right. The left corners, at 0.33 and 0.68, are not quite symmetric
    // about 0.5, so the numbers must be kept as they are.
    const std::string triangle = "Polygon(4,0,0.41,0.33,0.41,0.68,0.69,0.5,0.41,0.33)";
    // The same outline goes into each layer under a different colour: mid grey for level, body
    // grey for colour and black for relief.
    EXPECT_EQ (layers.level, (Lines { "LevelRect(0,0,1,1,0)", "SetColour([128,128,128,255])", triangle }));
    EXPECT_EQ (layers.colour, (Lines { grey77, "FrameRect(0.2,0.2,0.6,0.6,0.5,0)", grey51, "Ellipse(0.2,0.2,0.6,0.6,0.01)",
                                       grey51, triangle }));
    EXPECT_EQ (layers.relief, (Lines { "SetColour([0,0,0,255])", triangle }));
}

TEST (SymbolButtonWidget, HashAndCircle)
{
    SecretTexture hash;
    hash.SymbolButton ('#', false, false, ModuleStyle());
    const auto hashLayers = Read (hash);
    // '#' leaves the relief layer untouched, and its level layer starts with a colour instead of
    // the full-tile LevelRect seen for the other symbols whose level list is compared in full.
    EXPECT_TRUE (hashLayers.relief.empty());
    EXPECT_EQ (hashLayers.colour, (Lines { grey77, "FrameRect(0.2,0.2,0.6,0.6,0.5,0)",
                                           "SetColour([64,64,64,255])", "FrameRect(0.2,0.2,0.6,0.6,0.5,0)" }));
    EXPECT_EQ (hashLayers.level, (Lines { "SetColour([128,128,128,255])", "Ellipse(0.2,0.2,0.6,0.6,0)" }));

    SecretTexture circle;
    circle.SymbolButton ('O', false, false, ModuleStyle());
    const auto circleLayers = Read (circle);
    // The circle has the same bounds in relief and level, centred on the tile: 0.35 plus half of
    // 0.3 is 0.5.
    EXPECT_EQ (circleLayers.relief.back(), "Ellipse(0.35,0.35,0.3,0.3,0)");
    EXPECT_EQ (circleLayers.relief[circleLayers.relief.size() - 2], "SetColour([128,128,128,255])");
    EXPECT_EQ (circleLayers.level.back(), "Ellipse(0.35,0.35,0.3,0.3,0)");
}

TEST (PushButtonWidget, RingModesOfSpaceAndFour)
{
    SecretTexture space;
    space.SymbolButton (' ', false, false, ModuleStyle());
    // The last number of LevelRing is the ring mode: 1 for a space and, below, 4 for the character
    // '4'. These two characters select a ring button instead of writing a symbol.
    EXPECT_EQ (FormatList (space.layers[2], 5), (Lines { "LevelRect(0,0,1,1,0)", "LevelRing(0.5,0.5,0.31,0.385,1)" }));
    EXPECT_EQ (FormatList (space.layers[1], 5),
               (Lines { "BevelFrame(0,0,1,1,0.5,0.8,0.8,0,1)", "BevelFrame(0.2,0.2,0.6,0.6,0.5,0.3,0.3,0.2,1)",
                        "Grooves(0.28,0.28,0.44,0.44,0.5,1)" }));

    SecretTexture four;
    four.SymbolButton ('4', true, false, ModuleStyle());
    EXPECT_EQ (FormatList (four.layers[2], 5).back(), "LevelRing(0.5,0.5,0.375,0.5,4)");
    EXPECT_EQ (FormatList (four.layers[1], 5),
               (Lines { "BevelFrame(0,0,1,1,0.5,0.8,0.8,0,1)", "BevelFrame(0.2,0.2,0.6,0.6,0.5,0.3,0.3,0.2,0.5)",
                        "SetColour([102,102,102,255])", "FrameRect(0.28,0.28,0.44,0.44,0.5,0)",
                        "Grooves(0.28,0.28,0.44,0.44,0.5,0.2)" }));

    SecretTexture flatMarked;
    // The one case here that passes true as the third argument. It expects a small inner square in
    // both the level and the colour layer.
    flatMarked.SymbolButton (' ', false, true, Flat());
    EXPECT_EQ (FormatList (flatMarked.layers[2], 5),
               (Lines { "LevelRect(0,0,1,1,0)", "LevelRing(0.5,0.5,0.32,0.375,1)", "LevelRect(0.34,0.34,0.32,0.32,1)" }));
    EXPECT_EQ (FormatList (flatMarked.layers[0], 5),
               (Lines { grey51, "FillRect(0,0,1,1,0)", grey77, "Ellipse(0.15,0.15,0.7,0.7,0.03)",
                        "SetColour([77,77,77,255])", "FrameRect(0.33,0.33,0.34,0.34,0.1,0)" }));
}

TEST (RangeKnobWidget, LevelArcAndTicks)
{
    SecretTexture arc;
    arc.RangeKnob (0.0f, 1.0f, true, false);
    const auto level = FormatList (arc.layers[2], 5);
    // 42 ticks take two commands each, a colour and a line, after the arc's two. The last tick
    // therefore starts at 2 + 2 * 41 = 84, the index checked below.
    ASSERT_EQ (level.size(), 2u + 2u * 42u);
    EXPECT_EQ (level[0], "SetColour([255,255,255,255])");
    EXPECT_EQ (level[1], "PieSegment(0,0,1,1,10.053,8.7965,0.75)");
    EXPECT_EQ (level[2], "SetColour([128,255,0,255])");
    // The first and last ticks mirror each other about x 0.5: 0.27076 and 0.72924 are both 0.22924
    // from it. Between them the green byte falls from 255 to 0 while red stays at 128 at both
    // ends.
    EXPECT_EQ (level[3], "Line(0.27076,0.81552,0.20317,0.90855,0.063854)");
    EXPECT_EQ (level[84], "SetColour([128,0,0,255])");
    EXPECT_EQ (level[85], "Line(0.72924,0.81552,0.79683,0.90855,0.063854)");
    EXPECT_EQ (Names (arc.layers[1]), (Lines { "BevelFrame", "Dome", "Grooves", "BevelFrame" }));
    EXPECT_EQ (FormatList (arc.layers[0], 5),
               (Lines { "SetColour([128,128,128,255])", "Ellipse(0,0,1,1,0)",
                        "SetColour([84,84,84,255])", "PieSegment(0,0,1,1,10.053,8.7965,0.75)",
                        "SetColour([128,128,128,255])", "PieSegment(0,0,1,1,3.7699,8.7965,0.75)",
                        "SetColour([64,64,64,255])", "Ellipse(0.4,0.4,0.2,0.2,0)" }));

    SecretTexture noArc;
    noArc.RangeKnob (0.0f, 1.0f, false, true);
    const auto names = Names (noArc.layers[2]);
    // Without the arc the list is exactly the 84 tick commands. Counting names shows this without
    // repeating each tick's numbers.
    EXPECT_EQ (names.size(), 84u);
    EXPECT_EQ (std::count (names.begin(), names.end(), "PieSegment"), 0);
    EXPECT_EQ (std::count (names.begin(), names.end(), "Line"), 42);
    EXPECT_EQ (Names (noArc.layers[1]), (Lines { "BevelFrame", "BevelFrame", "Grooves", "BevelFrame" }));
}

TEST (PanelWidgets, RoundPanelSwitchAndPlainPanel)
{
    SecretTexture raised;
    raised.RoundPanel (true, ModuleStyle());
    EXPECT_EQ (FormatList (raised.layers[1], 5),
               (Lines { "BevelFrame(0,0,1,1,0.5,0.5,0.5,0,0.5)", grey51, "Ellipse(0.2,0.2,0.6,0.6,0)",
                        "SetColour([26,26,26,255])", "FillRect(0,0,1,1,0)" }));
    EXPECT_EQ (FormatList (raised.layers[2], 5), (Lines { "LevelRect(0,0,1,1,0)", "LevelRing(0.5,0.5,0.15,0.35,0)" }));
    SecretTexture flatRaised;
    flatRaised.RoundPanel (true, Flat());
    // The flat style drops the bevel and the round shape from the relief and keeps a single fill.
    EXPECT_EQ (Names (flatRaised.layers[1]), (Lines { "SetColour", "FillRect" }));

    SecretTexture on;
    on.Switch (true, ModuleStyle());
    EXPECT_EQ (FormatList (on.layers[0], 5).back(), "FillRect(0,0.47,1,0.06,0)");
    // Index 4 is the colour that changes with the state: white when on, and 13 when off, which is
    // 0.05 * 255 rounded.
    EXPECT_EQ (FormatList (on.layers[0], 5)[4], "SetColour([255,255,255,255])");
    SecretTexture off;
    off.Switch (false, ModuleStyle());
    EXPECT_EQ (FormatList (off.layers[0], 5)[4], "SetColour([13,13,13,255])");
    EXPECT_EQ (FormatList (off.layers[1], 5),
               (Lines { "BevelFrame(0,0,1,1,0.1,0,0.3,0,1)", "BevelFrame(0,0.0625,1,0.875,0.1,0,0.7,1,0)",
                        "Grooves(0,0.33333,1,0.33333,0,0.2)" }));
    SecretTexture flatOff;
    flatOff.Switch (false, Flat());
    EXPECT_EQ (Names (flatOff.layers[0]), (Lines { "SetColour", "FrameRect", "SetColour", "FrameRect" }));
    // The narrow band is centred on the switch: 0.473 plus half of 0.054 is 0.5.
    EXPECT_EQ (FormatList (flatOff.layers[2], 5),
               (Lines { "LevelRect(0.02,0.05,0.96,0.9,0)", "LevelRect(0.02,0.473,0.96,0.054,1)" }));

    SecretTexture plain;
    plain.PlainPanel();
    // PlainPanel takes no style, so its grey of 0.4 (102) is fixed and there is no flat variant to
    // check.
    EXPECT_EQ (FormatList (plain.layers[0], 5), (Lines { "SetColour([102,102,102,255])", "FillRect(0,0,1,1,0)" }));
    EXPECT_EQ (FormatList (plain.layers[2], 5), (Lines { "LevelRect(0,0,1,1,0.5)" }));
}
} // namespace draw_widget_tests
