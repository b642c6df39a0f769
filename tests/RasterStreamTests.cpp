// How the rasteriser walks streams: byte counts of every opcode, and streams that are short,
// corrupt or hostile (module libraries and scripts write them too).

#include "render/DrawList.h"
#include "render/FontCache.h"
#include "render/Rasteriser.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/RasterFixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace raster_stream_tests
{
using tonvexa::test::Bytes;
using tonvexa::test::Ink;
using tonvexa::test::InkBox;
using tonvexa::test::Render;
using ByteVector = std::vector<std::uint8_t>;

const ColourRGBA white { 255, 255, 255, 255 };

using Builder = tonvexa::test::StreamBytes;

// One command of every opcode the format defines, in a 32 x 32 cell.
ByteVector EveryCommand()
{
    DrawList d;
    tonvexa::test::WriteEveryCommand (d, { 0, 0, 32, 32 });
    // The list dies with this function, so the bytes are copied into a vector the caller owns. The
    // stream begins with the cell header, which callers have to allow for.
    return ByteVector (d.Data(), d.Data() + d.Length());
}

// Runs single commands straight through the interpreter, without the player that handles cells.
// The image must stay declared before the graphics context, because members are built in
// declaration order and the context draws into it.
struct Canvas
{
    juce::Image image { juce::Image::ARGB, 32, 32, true, juce::SoftwareImageType() };
    juce::Graphics g { image };
    FontCache fonts;

    // Expects pos to be one past the opcode, as the interpreter does, and reads the opcode back
    // from the byte before it. A pos of 0 would therefore read in front of the data.
    bool Execute (const std::uint8_t* data, std::int32_t length, std::int32_t& pos)
    {
        const int opcode = data[pos - 1];
        return ExecuteDrawCommand (opcode, data, length, pos, image, g, 0, 0, 32, 32, 1.0f, fonts);
    }

    // Plays raw commands (no cell headers) over the whole image; false where a command stops it.
    bool Play (const ByteVector& stream)
    {
        const auto length = static_cast<std::int32_t> (stream.size());
        std::int32_t pos = 0;
        while (pos < length)
        {
            // Stepping over the opcode here moves the loop on even when the command has no
            // operands, so playing ends for every stream.
            ++pos;
            if (! Execute (stream.data(), length, pos))
                return false;
        }
        return true;
    }
};

// Three views of a command's length have to agree: the test decoder's record, DrawCommandSize, and
// how far the interpreter moves pos.
TEST (RasteriserDispatch, EveryCommandConsumesExactlyItsBytes)
{
    const auto stream = EveryCommand();
    std::vector<tonvexa::test::DrawRecord> records;
    ASSERT_EQ (tonvexa::test::DecodeDrawStream (stream.data(), stream.size(), records), "");
    // A set, because the stream may hold an opcode more than once and only distinct ones count.
    std::set<int> opcodes;
    for (const auto& r : records)
        opcodes.insert (r.opcode);
    EXPECT_EQ (opcodes.size(), 35u); // every command of the format

    Canvas canvas;
    const auto length = static_cast<std::int32_t> (stream.size());
    for (const auto& r : records)
    {
        SCOPED_TRACE (r.Format());
        const auto offset = static_cast<std::int32_t> (r.offset);
        EXPECT_EQ (DrawCommandSize (stream.data(), length, offset), static_cast<std::int64_t> (r.size));
        // Each command starts from its recorded offset, not from where the previous one stopped,
        // so one wrong size does not make all the later commands fail too.
        std::int32_t pos = offset + 1;
        EXPECT_TRUE (canvas.Execute (stream.data(), length, pos));
        // The player handles cell headers; the interpreter reads nothing of them.
        EXPECT_EQ (pos, r.opcode == 1 ? offset + 1 : offset + static_cast<std::int32_t> (r.size));
    }
    // The cell header takes 9 bytes, the opcode and four 16-bit values; what follows it must count
    // as whole commands to the last byte.
    EXPECT_EQ (WholeCommandsLength (stream.data() + 9, length - 9), length - 9);
}

TEST (RasteriserDispatch, BytesWithoutACommandConsumeOnlyThemselves)
{
    Canvas canvas;
    int skipped = 0;
    for (int opcode = 0; opcode < 256; ++opcode)
    {
        if (tonvexa::test::DrawOpcodeName (opcode) != nullptr)
            continue;
        ++skipped;
        // The three 0xff bytes are bait: an opcode wrongly given operands would move pos beyond 1
        // or report a size other than 1.
        const ByteVector stream { static_cast<std::uint8_t> (opcode), 0xff, 0xff, 0xff };
        EXPECT_EQ (DrawCommandSize (stream.data(), 4, 0), 1) << opcode;
        std::int32_t pos = 1;
        EXPECT_TRUE (canvas.Execute (stream.data(), 4, pos)) << opcode;
        EXPECT_EQ (pos, 1) << opcode;
    }
    EXPECT_EQ (skipped, 256 - 35);

    // A 9 between commands is skipped and the command after it drawn.
    const auto stream = Builder().b (5).b (255).b (255).b (255).b (255).b (9).b (11).fs ({ 0, 0, 1, 1, 0 }).v;
    // The stream is 5 bytes of colour, the lone 9, then a fill of 1 + 5 * 4 = 21 bytes. Had the 9
    // swallowed anything, the fill would be misread and pixel (5, 5) would not be white.
    Canvas played;
    EXPECT_TRUE (played.Play (stream));
    EXPECT_EQ (Bytes (played.image, 5, 5), (tonvexa::test::PixelBytes { 255, 255, 255, 255 }));
}

TEST (RasteriserStreams, ACommandCutShortStopsThePlaybackWithoutReadingPastTheEnd)
{
    const auto stream = EveryCommand();
    std::vector<tonvexa::test::DrawRecord> records;
    ASSERT_EQ (tonvexa::test::DecodeDrawStream (stream.data(), stream.size(), records), "");
    Canvas canvas;
    for (const auto& r : records)
    {
        // The interpreter takes no operands from a cell header, so a shortened one would not make
        // it return false.
        if (r.opcode == 1)
            continue;
        // Each cut keeps the opcode and drops at least one operand byte: a 5-byte command is tried
        // at lengths 1 to 4, and a command of one byte has no cut to try.
        for (std::size_t cut = r.offset + 1; cut < r.offset + r.size; ++cut)
        {
            // An exact-size copy, so a sanitizer build catches any read past the cut.
            const ByteVector prefix (stream.begin(), stream.begin() + static_cast<std::ptrdiff_t> (cut));
            const auto offset = static_cast<std::int32_t> (r.offset);
            EXPECT_EQ (DrawCommandSize (prefix.data(), static_cast<std::int32_t> (cut), offset), -1) << r.Format() << " cut " << cut;
            std::int32_t pos = offset + 1;
            EXPECT_FALSE (canvas.Execute (prefix.data(), static_cast<std::int32_t> (cut), pos)) << r.Format() << " cut " << cut;
            // A refused command leaves pos just after its opcode, as it was on entry.
            EXPECT_EQ (pos, offset + 1);
        }
    }
}

TEST (RasteriserStreams, PlayingStopsAtACutButDrawsWhatCameBefore)
{
    // The coloured fill is a 5-byte colour and a 21-byte rectangle. The text command is 1 + 16 + 2
    // + 18 + 1 = 38 bytes, so 30 of them end inside its characters, before the closing NUL.
    DrawList commands;
    commands.FillRectColoured (0, 0, 0.5f, 1, 0, white);
    commands.Text ("a text that is cut", 0, 0, 1, 1, 1, 0);
    commands.FillRect (0.5f, 0, 0.5f, 1, 0);
    DrawList stream;
    stream.WriteCellHeader (0, 0, 32, 32);
    // Everything up to the middle of the text's bytes.
    stream.AppendList (commands, 5 + 21 + 30);
    FontCache fonts;
    juce::Image image (juce::Image::ARGB, 32, 32, true, juce::SoftwareImageType());
    stream.RenderAll (image, 1.0f, fonts);
    // The fill covers half of 32 pixels, so ink ends at x = 16; any part of the cut text drawn to
    // the right of that would widen the box.
    EXPECT_EQ (InkBox (image), juce::Rectangle<int> (0, 0, 16, 32));
}

struct RefusedCount
{
    const char* name;
    ByteVector stream;
};

TEST (RasteriserStreams, CountsAskingForMoreThanTheRestAreRefused)
{
    // Sizes must be worked out in wide arithmetic. 0x40000000 squared is 2^60, which wraps to 0 in
    // 32 bits and would pass for an empty image; 0x7fffffff squared is just under 2^62, so a few
    // bytes per pixel overflow signed 64 bits as well.
    const std::vector<RefusedCount> cases {
        { "GradientStops", Builder().b (6).b (200).fs ({ 0, 0, 1, 1 }).b (0).b (0).b (1).b (2).b (3).b (4).v },
        { "DotValues", Builder().b (18).fs ({ 0, 0, 1, 1, 0.02f }).i32 (1000000000).f (0).v },
        { "PolygonPoints", Builder().b (30).b (0xff).b (0xff).f (1).fs ({ 0, 0, 1, 1 }).v },
        { "PixelImageOverflowing", Builder().b (43).i32 (0x40000000).i32 (0x40000000).i32 (0).v },
        { "PixelImageLargest", Builder().b (43).i32 (0x7fffffff).i32 (0x7fffffff).v },
        { "PixelImageRows", Builder().b (43).i32 (1000).i32 (1000).i32 (0).v },
        { "TextWithoutNul", Builder().b (15).fs ({ 0, 0, 1, 1 }).b (1).b (0).b ('a').b ('b').v },
        { "FontNameWithoutNul", Builder().b (29).fs ({ 0, 0, 1, 1 }).b (1).b ('C').b ('o').v },
        { "TextAfterFontNameWithoutNul", Builder().b (29).fs ({ 0, 0, 1, 1 }).b (1).b ('C').b (0).b ('x').v },
        { "SvgPathWithoutNul", Builder().b (17).fs ({ 0, 0, 1, 1 }).b ('M').v },
    };
    Canvas canvas;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto length = static_cast<std::int32_t> (c.stream.size());
        EXPECT_EQ (DrawCommandSize (c.stream.data(), length, 0), -1);
        std::int32_t pos = 1;
        EXPECT_FALSE (canvas.Execute (c.stream.data(), length, pos));
        // The very first command is incomplete, so no whole command precedes it and the length is
        // 0.
        EXPECT_EQ (WholeCommandsLength (c.stream.data(), length), 0);
    }
}

TEST (RasteriserStreams, NonPositiveCountsConsumeOnlyTheBytesTheyName)
{
    // The sizes cover the opcode and fixed operands alone: 1 + 5 * 4 + 4 = 25 for the dots, 1 + 4
    // + 4 = 9 for the images, 1 + 2 + 4 = 7 for the polygon. The trailing 5 is the next command's
    // byte and must stay unread.
    const std::vector<std::pair<ByteVector, std::int64_t>> cases {
        { Builder().b (18).fs ({ 0, 0, 1, 1, 0.02f }).i32 (-5).b (5).v, 25 },
        { Builder().b (43).i32 (-2).i32 (3).b (5).v, 9 },
        { Builder().b (43).i32 (4).i32 (0).b (5).v, 9 },
        { Builder().b (30).b (0).b (0).f (1).b (5).v, 7 },
    };
    Canvas canvas;
    for (const auto& [stream, size] : cases)
    {
        const auto length = static_cast<std::int32_t> (stream.size());
        EXPECT_EQ (DrawCommandSize (stream.data(), length, 0), size);
        std::int32_t pos = 1;
        EXPECT_TRUE (canvas.Execute (stream.data(), length, pos));
        EXPECT_EQ (pos, size);
    }
    EXPECT_TRUE (InkBox (canvas.image).isEmpty());
}

TEST (RasteriserStreams, TheHeatMapsAddressIsNeverFollowed)
{
    // An address no process could read: following it would crash.
    const auto stream = Builder().b (42).i32 (4).i32 (4).i32 (0x00000010).i32 (0).v;
    Canvas canvas;
    std::int32_t pos = 1;
    EXPECT_TRUE (canvas.Execute (stream.data(), static_cast<std::int32_t> (stream.size()), pos));
    // The opcode and four 32-bit operands, 1 + 4 * 4 = 17 bytes, are consumed although nothing is
    // drawn.
    EXPECT_EQ (pos, 17);
    EXPECT_TRUE (InkBox (canvas.image).isEmpty());
}

TEST (RasteriserStreams, ValuesBeyondAnyDrawingDrawNothingAndPlayingGoesOn)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Finite, but far beyond the int range, where converting a float to int is undefined in C++. A
    // check for NaN and infinity alone would let it through.
    const PointF far[2] = { { 0, 0 }, { 1.0e30f, 1 } };
    DrawList commands;
    commands.SetColour (white);
    commands.FillRect (nan, 0, 1, 1, 0);
    commands.FillRect (0, 0, 1.0e30f, 1, 0.1f);
    commands.Line (0, 0, inf, 1, 0.1f);
    commands.Ellipse (0, 0, 1, 1, nan);
    commands.FrameRect (0, 0, 1, 1, inf, 0);
    commands.PieSegment (0, 0, 1, 1, 0, 1.0e30f, 0); // an arc traced in small steps for ever
    commands.Polygon (far, 2, 1, white);
    commands.FilterCurve (-5, 0.7f, white);
    commands.FilterCurve (1000, 0, white);
    commands.Rotate (nan, 0.5f, 0.5f);
    // Rotate saves the drawing state, so this restore pairs with it and the commands below run
    // unrotated.
    commands.Restore();
    commands.BevelFrameXY (0, 0, 1, 1, 0, 1.0e30f, 1.0e30f, 0, 1);
    commands.Dome (0, 0, 1, 1, 1.0e9f, 0, 1);
    commands.Grooves (0, 0, 1, 1.0e9f, 0.5f, 1);
    commands.Text ("far", 0, 0, 1, inf, 1, 0);
    // The one ordinary command comes last: its single pixel shows that nothing before it ended the
    // playback, and the ink box that nothing before it left a mark.
    commands.Pixel (0, 0);
    FontCache fonts;
    const auto image = Render (commands, juce::Image::ARGB, fonts);
    EXPECT_EQ (Ink (image, 0, 0), 255);
    EXPECT_EQ (InkBox (image), juce::Rectangle<int> (0, 0, 1, 1));
}

TEST (RasteriserPlayback, ARestoreWithoutASaveCannotLeaveTheCell)
{
    DrawList stream;
    stream.WriteCellHeader (0, 0, 16, 16);
    stream.SetColour (white);
    stream.Restore();
    stream.Restore();
    // In a 16-pixel cell this spans -16 to 48 on both axes, more than the whole 32 x 32 image. Ink
    // confined to the cell shows that the extra restores did not remove its clip.
    stream.FillRect (-1, -1, 4, 4, 0);
    FontCache fonts;
    juce::Image image (juce::Image::ARGB, 32, 32, true, juce::SoftwareImageType());
    stream.RenderAll (image, 1.0f, fonts);
    EXPECT_EQ (InkBox (image), juce::Rectangle<int> (0, 0, 16, 16));
}

TEST (RasteriserPlayback, EachCellStartsClearedClippedAndUnrotated)
{
    DrawList stream;
    stream.WriteCellHeader (16, 0, 16, 16);
    stream.SetColour (white);
    stream.Rotate (3.14159265f / 4.0f, 0.5f, 0.5f); // left open
    stream.FillRect (0, 0, 1, 1, 0);
    stream.WriteCellHeader (0, 16, 16, 16);
    // These components come back from memory in the same order, while JUCE's red reads 0, 0, 255,
    // 255. The first component thus lands in the byte JUCE uses for blue.
    stream.SetColour ({ 10, 20, 30, 255 });
    stream.FillRect (0, 0, 1, 1, 0);
    stream.WriteCellHeader (16, 16, 8, 8); // cleared, nothing drawn
    FontCache fonts;
    juce::Image image (juce::Image::ARGB, 32, 32, false, juce::SoftwareImageType());
    // A red background tells pixels cleared by a cell, which become 0, from pixels no cell
    // touched.
    image.clear (image.getBounds(), juce::Colours::red);
    stream.RenderAll (image, 1.0f, fonts);

    // The square turned by 45 degrees no longer reaches the cell's corners, so the pixel tested
    // lies well inside: it is 3.5 + 3.5 = 7 from the centre (24, 8) along the axes, and the
    // diamond reaches 8 * 1.414 = 11.3.
    EXPECT_EQ (Bytes (image, 20, 4), (tonvexa::test::PixelBytes { 255, 255, 255, 255 }));
    // The second cell is filled square and exactly: the first cell's rotation is gone.
    for (const auto& [x, y] : { std::pair { 0, 16 }, { 15, 16 }, { 0, 31 }, { 15, 31 } })
        EXPECT_EQ (Bytes (image, x, y), (tonvexa::test::PixelBytes { 10, 20, 30, 255 })) << x << "," << y;
    EXPECT_EQ (Bytes (image, 17, 17), (tonvexa::test::PixelBytes { 0, 0, 0, 0 }));
    // Outside every cell the image is as it was (opaque red is 0, 0, 255, 255 in memory).
    EXPECT_EQ (Bytes (image, 28, 28), (tonvexa::test::PixelBytes { 0, 0, 255, 255 }));
}

TEST (RasteriserPlayback, CellImagesInStreamOrder)
{
    DrawList stream;
    stream.SetColour (white); // before any header: belongs to no cell
    stream.FillRect (0, 0, 1, 1, 0);
    stream.WriteCellHeader (3, 2, 5, 4);
    stream.FillRectColoured (0, 0, 1, 1, 0, { 1, 2, 3, 255 });
    // This cell lies far from the first, yet its image is only 2 x 7: position goes into the cell
    // list, and each image starts at its own (0, 0).
    stream.WriteCellHeader (100, 50, 2, 7);
    stream.LevelRect (0, 0, 1, 1, 1);
    FontCache fonts;
    std::vector<juce::Image> images;
    std::vector<CellRect> cells;
    stream.RenderCells (images, cells, false, 1.0f, fonts);
    ASSERT_EQ (cells, (std::vector<CellRect> { { 3, 2, 5, 4 }, { 100, 50, 2, 7 } }));
    ASSERT_EQ (images.size(), 2u);
    EXPECT_EQ (images[0].getBounds(), juce::Rectangle<int> (0, 0, 5, 4));
    // Pixel (4, 3) is the last of a 5 x 4 image, and (1, 6) the last of a 2 x 7 one, so the fills
    // reach the far corner.
    EXPECT_EQ (Bytes (images[0], 4, 3), (tonvexa::test::PixelBytes { 1, 2, 3, 255 }));
    EXPECT_EQ (Bytes (images[1], 1, 6), (tonvexa::test::PixelBytes { 255, 255, 255, 255 }));

    // The same vectors go in again: a count still at 2 shows that their old contents are replaced,
    // not added to. The flag now asks for single-channel images.
    stream.RenderCells (images, cells, true, 1.0f, fonts);
    ASSERT_EQ (images.size(), 2u);
    EXPECT_EQ (images[1].getFormat(), juce::Image::SingleChannel);
    EXPECT_EQ (Bytes (images[1], 1, 6)[0], 255);
}

TEST (RasteriserPlayback, CellsOutsideTheAtlasOrBeyondThePixelBudgetEndThePlayback)
{
    FontCache fonts;
    std::vector<juce::Image> images;
    std::vector<CellRect> cells;
    // Returns how many cells were played. The vectors are shared by all the calls, so each result
    // also depends on RenderCells emptying them first.
    const auto play = [&] (std::initializer_list<CellRect> headers, std::int64_t budget) {
        DrawList stream;
        for (const auto& c : headers)
        {
            stream.WriteCellHeader (c.x, c.y, c.w, c.h);
            stream.FillRectColoured (0, 0, 1, 1, 0, white);
        }
        stream.RenderCells (images, cells, false, 1.0f, fonts, budget);
        return cells.size();
    };
    // 4090 + 8 = 4098 passes the 4096 edge. The third cell would fit, but the count of 1 shows
    // that a refused cell ends the playback instead of being skipped.
    EXPECT_EQ (play ({ { 0, 0, 4, 4 }, { 4090, 0, 8, 4 }, { 0, 8, 4, 4 } }, 4096 * 4096), 1u);
    EXPECT_EQ (play ({ { 0, 0, 4, 4 }, { 0, 0, 0, 4 } }, 4096 * 4096), 1u);
    // 65535 * 65535 is 4294836225 pixels, which wraps to -131071 in 32 bits and would slip under
    // the budget.
    EXPECT_EQ (play ({ { 0, 0, 65535, 65535 } }, 4096 * 4096), 0u);
    // The budget is a running total: 16 and 32 pixels fit into 40, the third cell would make 48.
    EXPECT_EQ (play ({ { 0, 0, 4, 4 }, { 8, 0, 4, 4 }, { 16, 0, 4, 4 } }, 40), 2u);
}
} // namespace raster_stream_tests
