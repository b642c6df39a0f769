/*
 * Checks a texture's size rules, grid divisors, serial numbers and virtual table order, and the
 * exact drawing instructions its widget operations record. A SecretTexture keeps three instruction
 * layers. The widget tests call an operation and compare a decoded layer with literal text, so a
 * changed coordinate, grey or order fails. Layer 0 is expected to hold colours and labels, layer 1
 * the bevels, and layer 2 the level shapes. The tests build their own textures and share only the
 * process-wide serial counter.
 */
#include "render/ModuleStyle.h"
#include "render/Texture.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace texture_tests
{
using Lines = std::vector<std::string>;
using tonvexa::test::FormatList;

// Sums the lengths of the three layers. An operation that was skipped leaves the sum unchanged,
// while one that appended to any layer raises it.
int Total (const SecretTexture& t) { return t.layers[0].Length() + t.layers[1].Length() + t.layers[2].Length(); }

TEST (Texture, NewTexture)
{
    SecretTexture t;
    EXPECT_EQ (t.pixelWidth, 0);
    EXPECT_EQ (t.pixelHeight, 0);
    EXPECT_EQ (t.textureId, 0);
    EXPECT_EQ (t.mode, 1);
    EXPECT_EQ (t.Columns(), 1);
    EXPECT_EQ (t.Rows(), 1);
    EXPECT_EQ (t.cellWidth, 0);
    EXPECT_TRUE (t.IsEmpty());
    EXPECT_EQ (t.IsChanged(), 0);

    // The difference of exactly 1 holds only while nothing else in the process creates a texture
    // between the two declarations.
    SecretTexture next;
    EXPECT_EQ (next.GetSerial(), t.GetSerial() + 1);
}

// Module libraries call textures by table position: the order of the virtual operations is a
// binary interface. Itanium C++ ABI: the destructor fills entries 0 and 1, and a pointer to a
// virtual member function holds 1 + the byte offset of its entry.
template <typename F>
long VirtualIndex (F pointer)
{
    // In this ABI a pointer to member function is two words, the function part and the adjustment
    // of this. The copy below reads only the first, so a platform with another layout must fail to
    // compile instead of giving wrong positions.
    static_assert (sizeof (F) == 2 * sizeof (std::ptrdiff_t));
    std::ptrdiff_t raw = 0;
    std::memcpy (&raw, &pointer, sizeof raw);
    // An odd first word marks a virtual function. With 8-byte pointers, entry 2 lies at byte 16,
    // so raw is 17 and (17 - 1) / 8 gives 2. A function that is no longer virtual gives -1, which
    // matches no expected position.
    return (raw & 1) != 0 ? static_cast<long> ((raw - 1) / static_cast<std::ptrdiff_t> (sizeof (void*))) : -1;
}

TEST (Texture, VirtualOperationsKeepTheirTablePositions)
{
    // The list must follow the declaration order of the interface. Inserting, removing or moving a
    // virtual operation shifts the later entries and fails here from that operation on. GetLayer
    // is overloaded on const, so each overload needs a cast to be named, and each has its own
    // entry.
    const long order[] = {
        VirtualIndex (&Texture::GetSerial), VirtualIndex (&Texture::SetGrid), VirtualIndex (&Texture::SetPixelSize),
        VirtualIndex (&Texture::Clear), VirtualIndex (&Texture::IsEmpty), VirtualIndex (&Texture::InsetPanel),
        VirtualIndex (&Texture::LabelDisc), VirtualIndex (&Texture::TextButton), VirtualIndex (&Texture::FieldBar),
        VirtualIndex (&Texture::PanelBackground), VirtualIndex (&Texture::LabelButton), VirtualIndex (&Texture::TabLabel),
        VirtualIndex (&Texture::LabelPanel), VirtualIndex (&Texture::TitleBar), VirtualIndex (&Texture::LedButton),
        VirtualIndex (&Texture::RangeKnob), VirtualIndex (&Texture::LevelStrip), VirtualIndex (&Texture::MeterBar),
        VirtualIndex (&Texture::Knob), VirtualIndex (&Texture::RoundPanel), VirtualIndex (&Texture::SymbolButton),
        VirtualIndex (&Texture::Switch), VirtualIndex (&Texture::PlainPanel), VirtualIndex (&Texture::SvgPath),
        VirtualIndex (&Texture::Icon), VirtualIndex (&Texture::TriangleButton), VirtualIndex (&Texture::TextBox),
        VirtualIndex (&Texture::ColourWheel), VirtualIndex (&Texture::DrawRect), VirtualIndex (&Texture::LevelRect),
        VirtualIndex (&Texture::DrawEllipse), VirtualIndex (&Texture::TextWithFont), VirtualIndex (&Texture::Text),
        VirtualIndex (&Texture::TextString), VirtualIndex (&Texture::TextLeft), VirtualIndex (&Texture::LevelText),
        VirtualIndex (&Texture::DrawLine), VirtualIndex (&Texture::DrawPolygon), VirtualIndex (&Texture::BevelFrameXY),
        VirtualIndex (&Texture::Grooves), VirtualIndex (&Texture::AdoptSize), VirtualIndex (&Texture::Columns),
        VirtualIndex (&Texture::Rows), VirtualIndex (&Texture::IsChanged), VirtualIndex (&Texture::FitsCell),
        VirtualIndex (static_cast<DrawList& (Texture::*) (int) noexcept> (&Texture::GetLayer)),
        VirtualIndex (static_cast<const DrawList& (Texture::*) (int) const noexcept> (&Texture::GetLayer)),
        VirtualIndex (&Texture::FindText),
    };
    // Entry i is expected at i + 2 because the destructor takes the first two: GetSerial, at i =
    // 0, must be entry 2.
    for (std::size_t i = 0; i < std::size (order); ++i)
        EXPECT_EQ (order[i], static_cast<long> (i) + 2) << "operation " << i;
}

// Two SetPixelSize calls in a row, w1 by h1 and then w2 by h2, with the size expected after both.
// One call could not show which modes let a later size replace an earlier one.
struct SizeCase
{
    // Becomes the last part of the test's name, where gtest takes only letters, digits and
    // underscores and wants no duplicates within the suite.
    const char* name;
    int mode;
    float w1, h1, w2, h2;
    int expectedW, expectedH;
};

class TexturePixelSize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P (TexturePixelSize, FollowsTheSizeRules)
{
    const auto& c = GetParam();
    SecretTexture t;
    // Set before the first call, because the mode decides whether the second size is taken.
    t.mode = c.mode;
    t.SetPixelSize (c.w1, c.h1);
    t.SetPixelSize (c.w2, c.h2);
    EXPECT_EQ (t.pixelWidth, c.expectedW);
    EXPECT_EQ (t.pixelHeight, c.expectedH);
}

// A width of 0.5 makes the call ignored as a whole: the height stays 0 although 100 was given. In
// the rounding case 99.5 becomes 100 and 20.4 becomes 20, and the second call with 0 by 0 leaves
// that alone. Mode 2 holds on to the first size it accepts, so 300 is taken only when the call
// before it was ignored; modes 1 and 3 take the later size.
INSTANTIATE_TEST_SUITE_P (
    Sizes, TexturePixelSize,
    ::testing::Values (SizeCase { "BelowOneChangesNothing", 1, 0.5f, 100, 0.5f, 100, 0, 0 },
                       SizeCase { "RoundsHalvesAwayFromZero", 1, 99.5f, 20.4f, 0.0f, 0.0f, 100, 20 },
                       SizeCase { "ShadedTakesTheSecondSize", 1, 200, 100, 300, 100, 300, 100 },
                       SizeCase { "PlainKeepsTheFirstSize", 2, 200, 100, 300, 100, 200, 100 },
                       SizeCase { "PlainTakesASizeAfterAnIgnoredOne", 2, 0.2f, 100, 300, 100, 300, 100 },
                       SizeCase { "CodeOnlyTakesTheSecondSize", 3, 200, 100, 300, 50, 300, 50 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Texture, GridDivisorsAndLayers)
{
    SecretTexture t;
    // Each divisor is judged on its own: one below 1 keeps the old value while the other is
    // stored. Here 0 leaves the single column and 4 becomes the rows; in the next call 2 is stored
    // and -1 leaves the 4 rows.
    t.SetGrid (0, 4);
    EXPECT_EQ (t.Columns(), 1);
    EXPECT_EQ (t.Rows(), 4);
    t.SetGrid (2, -1);
    EXPECT_EQ (t.Columns(), 2);
    EXPECT_EQ (t.Rows(), 4);

    EXPECT_EQ (&t.GetLayer (0), &t.layers[0]);
    EXPECT_EQ (&t.GetLayer (1), &t.layers[1]);
    EXPECT_EQ (&t.GetLayer (2), &t.layers[2]);
    // An index outside 0 to 2 gives layer 0 instead of reading past the array, whether it is too
    // high or negative.
    EXPECT_EQ (&t.GetLayer (7), &t.layers[0]);
    EXPECT_EQ (&t.GetLayer (-1), &t.layers[0]);
    // A const reference to the base selects the const overload, which must follow the same index
    // rule.
    const Texture& asInterface = t;
    EXPECT_EQ (&asInterface.GetLayer (2), &t.layers[2]);
    EXPECT_EQ (&asInterface.GetLayer (7), &t.layers[0]);
}

// A divisor of 256 would wrap to 0 in its byte and FitsCell would divide by it.
TEST (Texture, GridOf256IsStoredAs255)
{
    SecretTexture t;
    t.SetGrid (256, 256);
    EXPECT_EQ (t.Columns(), 255);
    EXPECT_EQ (t.Rows(), 255);
    t.layers[0].Line (0, 0, 1, 1, 0.1f); // uniform 0: FitsCell divides
    // The sizes are written straight into the fields, so the rounding and mode rules of
    // SetPixelSize play no part in this case.
    t.pixelWidth = 1000;
    t.pixelHeight = 1000;
    t.cellWidth = 3;
    t.cellHeight = 3;
    EXPECT_TRUE (t.FitsCell()); // 1000 / 255 = 3 fits
    t.cellWidth = 2;
    EXPECT_FALSE (t.FitsCell());
}

// In uniform, bit 0 means that the width need not fit and bit 1 that the height need not fit. With
// 1 a texture that is too wide still fits but one that is too tall does not; with 2 it is the
// other way round; with 3 neither side matters.
struct FitsCase
{
    int uniform;
    bool tooWide, tooTall, fits;
};

class TextureFitsCell : public ::testing::TestWithParam<FitsCase>
{
};

TEST_P (TextureFitsCell, FollowsTheUniformityBits)
{
    const auto& c = GetParam();
    SecretTexture t;
    t.SetGrid (2, 2);
    t.layers[0].FillRect (0, 0, 1, 1, 0.1f);
    // Assigned after the drawing call, so that the case's value is what FitsCell reads, whatever
    // FillRect left there.
    t.layers[0].uniform = c.uniform;
    t.pixelWidth = 81;  // 81 / 2 = 40
    t.pixelHeight = 61; // 61 / 2 = 30
    // The limit is the truncated quotient. A cell of 40 is enough for 81 pixels in two columns,
    // although 2 * 40 is only 80, and 39 is the first size that is too small.
    t.cellWidth = c.tooWide ? 39 : 40;
    t.cellHeight = c.tooTall ? 29 : 30;
    EXPECT_EQ (t.FitsCell(), c.fits);
}

// The four values of uniform, each with the four combinations of a side that is too large or not.
INSTANTIATE_TEST_SUITE_P (
    TruthTable, TextureFitsCell,
    ::testing::Values (FitsCase { 0, false, false, true }, FitsCase { 0, true, false, false },
                       FitsCase { 0, false, true, false }, FitsCase { 0, true, true, false },
                       FitsCase { 1, false, false, true }, FitsCase { 1, true, false, true },
                       FitsCase { 1, false, true, false }, FitsCase { 1, true, true, false },
                       FitsCase { 2, false, false, true }, FitsCase { 2, true, false, false },
                       FitsCase { 2, false, true, true }, FitsCase { 2, true, true, false },
                       FitsCase { 3, false, false, true }, FitsCase { 3, true, false, true },
                       FitsCase { 3, false, true, true }, FitsCase { 3, true, true, true }),
    [] (const auto& info) {
        // Builds a distinct name for each row, such as Uniform1Wide, Uniform3WideTall or
        // Uniform0Fitting.
        return "Uniform" + std::to_string (info.param.uniform) + (info.param.tooWide ? "Wide" : "") + (info.param.tooTall ? "Tall" : "")
               + (info.param.tooWide || info.param.tooTall ? "" : "Fitting");
    });

TEST (Texture, ClearedColourLayerFitsAnyCell)
{
    SecretTexture t;
    // A line makes the layer depend on both sides, so without the Clear that follows, 5000 pixels
    // could not fit the cell size of 0 that a new texture has. Clear has to undo that dependence
    // along with the content, and the texture still counts as changed although it is empty.
    t.layers[0].Line (0, 0, 1, 1, 0.1f);
    t.Clear();
    t.pixelWidth = 5000;
    t.pixelHeight = 5000;
    EXPECT_TRUE (t.FitsCell());
    EXPECT_TRUE (t.IsEmpty());
    EXPECT_EQ (t.IsChanged(), 1);
}

// Serials come from one process-wide counter that loader threads and the GL thread share.
TEST (Texture, SerialsFromTwoThreadsDiffer)
{
    constexpr int perThread = 500;
    std::vector<std::int32_t> a, b;
    auto build = [] (std::vector<std::int32_t>& serials) {
        for (int i = 0; i < perThread; ++i)
        {
            SecretTexture t;
            serials.push_back (t.GetSerial());
        }
    };
    // std::ref is needed because std::thread hands copies of its arguments to the function, and
    // build takes its vector by reference to fill it. Each thread has a vector of its own, so only
    // the serial counter is shared.
    std::thread first (build, std::ref (a));
    std::thread second (build, std::ref (b));
    first.join();
    second.join();
    // A set keeps one of each value, so a serial given out twice leaves fewer than 2 * 500 = 1000
    // entries.
    std::set<std::int32_t> all (a.begin(), a.end());
    all.insert (b.begin(), b.end());
    EXPECT_EQ (all.size(), static_cast<std::size_t> (2 * perThread));
    // The other thread may take serials in between, which leaves gaps, but within one thread they
    // must still rise.
    EXPECT_TRUE (std::is_sorted (a.begin(), a.end()));
}

TEST (Texture, AdoptSizeFillsOnlyMissingSides)
{
    SecretTexture source;
    source.SetPixelSize (120, 40);
    SecretTexture noSize;
    noSize.AdoptSize (source);
    EXPECT_EQ (noSize.pixelWidth, 120);
    EXPECT_EQ (noSize.pixelHeight, 40);
    // With a width of 10 and no height, only the height comes from the source: 10 by 40, not 120
    // by 40.
    SecretTexture halfSized;
    halfSized.pixelWidth = 10;
    halfSized.AdoptSize (source);
    EXPECT_EQ (halfSized.pixelWidth, 10);
    EXPECT_EQ (halfSized.pixelHeight, 40);
}

TEST (Texture, LabelOperationsSkipALabelAlreadyDrawn)
{
    const ModuleStyle style;
    SecretTexture panel;
    panel.LabelPanel ("A");
    EXPECT_FALSE (panel.IsEmpty());
    EXPECT_EQ (FormatList (panel.layers[0], 5),
               (Lines { "SetColour([96,96,96,255])", "FillRect(0,0,1,1,0)", "SetColour([34,34,34,255])",
                        "Text(0,0,1,1,1,0,\"A\")" }));
    const int before = Total (panel);
    // Reset by hand, so that a second LabelPanel call that touched the layer would show as a
    // change even if the length came out the same.
    panel.layers[0].changed = 0;
    panel.LabelPanel ("A");
    EXPECT_EQ (Total (panel), before);
    EXPECT_EQ (panel.IsChanged(), 0);
    panel.LabelPanel ("B"); // another text redraws
    // The old label must be gone as well: a new text replaces the drawing and is not appended to
    // it.
    EXPECT_TRUE (panel.FindText ("B"));
    EXPECT_FALSE (panel.FindText ("A"));

    SecretTexture button;
    button.LabelButton ("Go", 0.3f, 1, style, true, 0.2f);
    EXPECT_EQ (button.layers[0].uniform, 0);
    EXPECT_EQ (FormatList (button.layers[0], 5),
               (Lines { "SetColour([128,128,128,255])", "FrameRect(0,0,1,1,0.1,0)", "SetColour([255,255,255,255])",
                        "Text(0.05,0.12,0.9,0.8,1,0,\"Go\")" }));
    EXPECT_EQ (FormatList (button.layers[2], 5), (Lines { "LevelRect(0,0,1,1,0.02)" }));
    EXPECT_EQ (FormatList (button.layers[1], 5), (Lines { "BevelFrame(0,0,1,1,0.2,0.3,0.3,0,0.35)" }));
    const int buttonBytes = Total (button);
    // Colour, alignment and flags all differ from the first call, yet nothing is drawn, because
    // the label text alone decides. A caller that wants a new look under the same text has to
    // clear the texture first.
    button.LabelButton ("Go", 0.9f, 2, style, false, 0.0f);
    EXPECT_EQ (Total (button), buttonBytes);

    SecretTexture tab;
    tab.TabLabel ("Tab", 0.3f, 2, style, true, true, false, 0.0f);
    // This tab is 0.33 wide, as its bevel shows, and the shapes inside are fractions of that: 0.02
    // * 0.33 = 0.0066 and 0.96 * 0.33 = 0.3168 here, 0.05 * 0.33 = 0.0165 and 0.9 * 0.33 = 0.297
    // for the text.
    EXPECT_EQ (FormatList (tab.layers[2], 5),
               (Lines { "SetColour([26,26,26,255])", "FrameRect(0.0066,0.1,0.3168,0.8,0.2,0)",
                        "SetColour([255,255,255,255])", "FrameRect(0.0066,0.1,0.3168,0.8,0.2,0)" }));
    EXPECT_EQ (FormatList (tab.layers[1], 5), (Lines { "BevelFrame(0,0,0.33,1,0.1,0.15,0.15,0,0.5)" }));
    const auto tabColour = FormatList (tab.layers[0], 5);
    EXPECT_EQ (tabColour[2], "SetColour([48,48,48,255])");
    EXPECT_EQ (tabColour[3], "Text(0.0165,0.02,0.297,1,2,0,\"Tab\")");
    const int tabBytes = Total (tab);
    tab.TabLabel ("Tab", 0.5f, 1, style, false, false, true, 0.0f);
    EXPECT_EQ (Total (tab), tabBytes);
}

TEST (Texture, TextButtonLooks)
{
    const ModuleStyle style;
    SecretTexture selected;
    selected.TextButton ("Go", true, style, 2, 1);
    EXPECT_EQ (FormatList (selected.layers[0], 5),
               (Lines { "SetColour([51,51,51,255])", "FrameRect(0,0,1,1,0.05,0)", "SetColour([217,217,217,255])",
                        "Text(0,0,1,1,2,1,\"Go\")" }));
    EXPECT_EQ (FormatList (selected.layers[1], 5), (Lines { "BevelFrame(0,0,1,1,0.05,0.2,0.1,0,0.2)" }));
    EXPECT_EQ (FormatList (selected.layers[2], 5), (Lines { "LevelRect(0,0,1,1,0.5)" }));

    SecretTexture blank;
    // A null text is allowed: the button body and its bevel are drawn and the text with its colour
    // is left out.
    blank.TextButton (nullptr, false, style, 0, 1);
    EXPECT_EQ (FormatList (blank.layers[0], 5), (Lines { "SetColour([41,41,41,255])", "FrameRect(0,0,1,1,0.1,0)" }));
    EXPECT_EQ (FormatList (blank.layers[1], 5), (Lines { "BevelFrame(0,0,1,1,0.1,0.2,0.2,0.1,0)" }));
}

TEST (Texture, GradientPanels)
{
    SecretTexture title;
    title.TitleBar ("Title");
    const auto colour = FormatList (title.layers[0], 5);
    // Stops the test on a wrong count, since the lines below index up to 7.
    ASSERT_EQ (colour.size(), 8u);
    // The bar is shaded in two halves, 0 to 0.5 and 0.5 to 1. The first ends in the grey 93 with
    // which the second starts, so no edge shows in the middle.
    EXPECT_EQ (colour[2], "SetGradient(3,0.5,0,0.5,0.5,0,0,[170,170,170,255],10,[112,112,112,255],100,[93,93,93,255])");
    EXPECT_EQ (colour[4], "SetGradient(3,0.5,0.5,0.5,1,0,0,[93,93,93,255],90,[86,86,86,255],100,[56,56,56,255])");
    EXPECT_EQ (colour[7], "Text(0.05,0,0.9,1,1,1,\"Title\")");

    const ModuleStyle style;
    SecretTexture meter;
    meter.MeterBar (false, style, nullptr);
    const auto meterColour = FormatList (meter.layers[0], 5);
    EXPECT_EQ (meterColour[3], "SetGradient(3,0,0.5,1,0.5,0,0,[102,102,102,255],40,[57,57,57,255],100,[34,34,34,255])");
    const auto ladder = FormatList (meter.layers[2], 5);
    ASSERT_EQ (ladder.size(), 29u);
    EXPECT_EQ (ladder[0], "LevelRect(-0.016667,0.05,0.066667,0.86,1)");
    EXPECT_EQ (ladder[28], "LevelRect(0,0.05,0.08,0.86,1)");

    SecretTexture reversed;
    reversed.MeterBar (true, style, "dB");
    // The reversed meter mirrors the gradient: the outer greys change places and the middle stop
    // moves from 40 to 100 - 40 = 60.
    EXPECT_EQ (FormatList (reversed.layers[0], 5)[3],
               "SetGradient(3,0,0.5,1,0.5,0,0,[34,34,34,255],60,[57,57,57,255],100,[102,102,102,255])");
    const auto reversedLadder = FormatList (reversed.layers[2], 5);
    ASSERT_EQ (reversedLadder.size(), 29u);
    // Mirroring the plain meter's first step gives x = 1 + 0.016667 - 0.066667 = 0.95. At its full
    // width it would end at 1.016667, so the width is cut to 0.05.
    EXPECT_EQ (reversedLadder[27], "LevelRect(0.95,0.05,0.05,0.86,0.98333)"); // clipped at the right edge
    EXPECT_EQ (reversedLadder[28], "LevelRect(0.92,0.05,0.08,0.86,1)");
    EXPECT_EQ (FormatList (reversed.layers[0], 5).back(), "Text(0,0,1,1,1,1,\"dB\")");
}

TEST (Texture, LevelStripWithMarker)
{
    SecretTexture strip;
    strip.LevelStrip (0.5f, false, ModuleStyle(), "in", "out", true);
    const auto colour = FormatList (strip.layers[0], 5);
    EXPECT_EQ (colour[3], "Text(0,0.1,1,0.8,1,1,\"in\")");
    EXPECT_EQ (colour[4], "SetColour([255,255,255,255])");
    // The marker is centred on the value: 0.5 less half of its 0.02 width is 0.49.
    EXPECT_EQ (colour[5], "FillRect(0.49,0,0.02,1,1)");
    const auto level = FormatList (strip.layers[2], 5);
    ASSERT_EQ (level.size(), 30u);
    // Thirty steps of 1/30 each: the last one starts at 29/30 = 0.96667, and its level has come
    // down to 1/30.
    EXPECT_EQ (level[29], "LevelRect(0.96667,0,0.033333,1,0.033333)");
}

TEST (Texture, SmallOperations)
{
    SecretTexture t;
    // A corner radius selects FrameRect; with a radius of 0 the next call gives FillRect and
    // passes its 0.1 on.
    t.DrawRect ({ 0.1f, 0.1f, 0.5f, 0.5f }, 0.2f, 0.0f, 0.5f);
    t.DrawRect ({ 0.1f, 0.1f, 0.5f, 0.5f }, 0.0f, 0.1f, 0.5f);
    t.DrawEllipse ({ 0, 0, 1, 1 }, 0.0f, 0.2f, true);
    t.TriangleButton (0, 0, 1, 1, 0.25f, 0.2f, true);
    t.TextString (std::string ("str"), { 0, 0, 1, 1 }, 1.0f, 1, 2);
    t.LevelText ("lvl", { 0, 0, 1, 1 }, 0.5f, 1, 0);
    t.Icon (50, 0, 0, 1, 1, 0.5f);
    // Greys from 0 to 1 become bytes by rounding: 0.5 * 255 = 127.5 gives 128, 0.2 gives 51 and
    // 0.25 gives 64. The icon's instruction is formatted from the list itself, so this comparison
    // fixes only its place at the end; its opcode is checked separately below.
    EXPECT_EQ (FormatList (t.layers[0], 5),
               (Lines { "SetColour([128,128,128,255])", "FrameRect(0.1,0.1,0.5,0.5,0.2,0)",
                        "SetColour([128,128,128,255])", "FillRect(0.1,0.1,0.5,0.5,0.1)",
                        "SetColour([51,51,51,255])", "Ellipse(0,0,1,1,0)",
                        "SetColour([140,140,140,255])", "FrameRect(0,0.02,1,1,0.05,0)",
                        "SetColour([64,64,64,255])", "Polygon(4,0,0.5,0.2,0.75,0.8,0.25,0.8,0.5,0.2)",
                        "SetColour([255,255,255,255])", "Text(0,0,1,1,1,2,\"str\")",
                        "SetColour([128,128,128,255])", tonvexa::test::DecodeList (t.layers[0]).back().Format (5) }));
    EXPECT_EQ (tonvexa::test::DecodeList (t.layers[0]).back().opcode, 17);
    EXPECT_EQ (FormatList (t.layers[2], 5),
               (Lines { "SetColour([255,255,255,255])", "Ellipse(0,0,1,1,0)", "SetColour([128,128,128,255])",
                        "Text(0,0,1,1,1,0,\"lvl\")" }));
}

// Once a texture's layers have grown, clearing and redrawing its widgets allocates nothing.
TEST (Texture, RedrawingAGrownTextureAllocatesNothing)
{
    const ModuleStyle style;
    SecretTexture t;
    auto draw = [&] {
        // Clear must keep the memory of the layers, otherwise each pass would have to grow them
        // again.
        t.Clear();
        t.Knob (0.4f, true, style, "Gain", nullptr, 0);
        t.LedButton (true, style, "On");
        t.RangeKnob (0.2f, 0.7f, true, false);
        t.MeterBar (true, style, "dB");
        t.LabelButton ("Label", 0.3f, 1, style, false, 0.0f);
    };
    // The first pass may allocate while the layers grow, so it runs before the counter exists.
    draw();
    const int capacities[3] = { t.layers[0].Capacity(), t.layers[1].Capacity(), t.layers[2].Capacity() };

    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
        draw();
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (t.layers[0].Capacity(), capacities[0]);
    EXPECT_EQ (t.layers[1].Capacity(), capacities[1]);
    EXPECT_EQ (t.layers[2].Capacity(), capacities[2]);
}
} // namespace texture_tests
