// The log display: the layout of the buffer into rows (first frame, empty rows, empty lines,
// no wrapping, only the last lines kept), the glyphs it places, and the mend for a line longer
// than the buffer.

#include "modules/midi/LogModule.h"
#include "render/Sprite.h"
#include "tests/ForwardingHostApi.h"
#include "tests/MidiEffectFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

namespace log_view_tests
{
using tonvexa::test::ForwardingHostApi;
using tonvexa::test::MidiEffectFixture;

// The host's log queue, scripted: bytes appended by the test come out one at a time.
struct ScriptedLogApi : ForwardingHostApi
{
    using ForwardingHostApi::ForwardingHostApi;
    std::string pending;
    size_t position = 0;
    bool ReadLogByte (char* out) noexcept override
    {
        if (position >= pending.size())
            return false;
        *out = pending[position++];
        return true;
    }
};

struct LogView : ::testing::Test
{
    MidiEffectFixture f;
    ScriptedLogApi api { *f.api };
    LogModule log { api, 7 };
    // 700 x 140: seven rows of 20 pixels, a character advance of 0.4 × (1/7) / 5 of the width.
    const Sprite sprite = Sprite::FromSize (700, 140);

    // One frame; answers the text drawn in each row (glyph textures read back to characters,
    // a row without glyphs absent).
    std::map<int, std::string> Frame()
    {
        f.api->ResetDrawList();
        log.Draw (sprite);
        std::map<int, std::pair<float, std::string>> rows;
        std::map<int, std::string> text;
        for (const auto& s : f.api->GetSprites())
            for (int g = 0; g < LogModule::kGlyphCount; ++g)
                if (s.texture != nullptr && s.texture == log.Glyph (g))
                {
                    const int row = (int) std::lround (s.y / 20.0f);
                    text[row] += (char) (LogModule::kFirstGlyph + g);
                }
        return text;
    }
};

TEST_F (LogView, FirstFrameShowsTheCharacterSetInTheMiddleRow)
{
    const auto rows = Frame();
    std::string set;
    for (int c = 32; c <= 90; ++c)
        set += (char) c;
    ASSERT_EQ (rows.size(), 1u);
    ASSERT_EQ (rows.count (3), 1u);
    // Columns past the right edge are left off; the rest is the set in order.
    EXPECT_EQ (set.substr (0, rows.at (3).size()), rows.at (3));
    EXPECT_GE (rows.at (3).size(), 40u);

    // The background covers the sprite first; the glyphs are 1.2 advances wide.
    const auto& sprites = f.api->GetSprites();
    ASSERT_FALSE (sprites.empty());
    EXPECT_EQ (sprites.front().texture, log.Background());
    const float advance = 0.4f * (1.0f / 7.0f) / 5.0f * 700.0f;
    EXPECT_NEAR (sprites[2].x - sprites[1].x, advance, 0.01f);
    EXPECT_NEAR (sprites[1].w, 1.2f * advance, 0.01f);
    EXPECT_NEAR (sprites[1].h, 1.2f * 20.0f, 0.01f);
}

TEST (LogLayout, RowsFromTheBottom)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::map<int, std::string> rows; // rows 0..6 with text
        int firstShown;
    };
    const Case cases[] {
        { "six trailing line feeds leave three empty rows", "ABC\n\n\n\n\n\n", { { 3, "ABC" } }, 0 },
        { "an empty line inside takes no row", "ONE\n\nTWO\n", { { 5, "ONE" }, { 6, "TWO" } }, 0 },
        { "a partial last line shows", "ONE\nTW", { { 5, "ONE" }, { 6, "TW" } }, 0 },
        { "only the last seven lines", "L1\nL2\nL3\nL4\nL5\nL6\nL7\nL8\nL9\n",
          { { 0, "L3" }, { 1, "L4" }, { 2, "L5" }, { 3, "L6" }, { 4, "L7" }, { 5, "L8" }, { 6, "L9" } }, 6 },
        { "one byte shows nothing", "\n", {}, -1 },
    };
    for (const auto& c : cases)
    {
        LogModule::Row rows[7];
        const int first = LogModule::LayOut (c.text.data(), (int) c.text.size(), 7, rows);
        EXPECT_EQ (first, c.firstShown) << c.name;
        for (int r = 0; r < 7; ++r)
        {
            const std::string shown = c.text.substr ((size_t) rows[r].start, (size_t) (rows[r].end - rows[r].start));
            const auto it = c.rows.find (r);
            EXPECT_EQ (shown, it == c.rows.end() ? "" : it->second) << c.name << ", row " << r;
        }
    }
}

TEST_F (LogView, LowerCaseIsDrawnUpperCaseAndOtherBytesLeaveTheirColumnEmpty)
{
    EXPECT_EQ (LogModule::GlyphOf ('a'), 'A' - 32);
    EXPECT_EQ (LogModule::GlyphOf ('Z'), 'Z' - 32);
    EXPECT_EQ (LogModule::GlyphOf ('['), -1);
    EXPECT_EQ (LogModule::GlyphOf ('\t'), -1);
    EXPECT_EQ (LogModule::GlyphOf ((char) 0xE9), -1);
    api.pending = "mixed Case\tz{\n";
    const auto rows = Frame();
    EXPECT_EQ (rows.at (6), "MIXED CASEZ");
    EXPECT_EQ (rows.at (3).substr (0, 3), " !\"") << "the character set stays above the empty rows";
    EXPECT_EQ (rows.size(), 2u);
}

TEST_F (LogView, LongLinesAreNotWrappedAndOnlyTheLastLinesAreKept)
{
    api.pending = std::string (300, 'W') + "\n";
    auto rows = Frame();
    EXPECT_EQ (rows.count (3), 1u) << "the character set above";
    EXPECT_LT (rows.at (6).size(), 300u) << "the rest of the line is off the right edge";
    EXPECT_EQ (rows.at (6), std::string (rows.at (6).size(), 'W'));

    for (int i = 0; i < 40; ++i)
        api.pending += "LINE " + std::to_string (i) + "\n";
    rows = Frame();
    EXPECT_EQ (rows.at (6), "LINE 39");
    EXPECT_EQ (rows.at (0), "LINE 33");
    EXPECT_EQ (std::string (log.Text(), (size_t) log.Length()), "LINE 33\nLINE 34\nLINE 35\nLINE 36\nLINE 37\nLINE 38\nLINE 39\n");
}

TEST_F (LogView, ALineLongerThanTheBufferNeverFreezesTheView)
{
    // 25000 bytes without a line feed, then a short line.
    api.pending = std::string (25000, 'X') + "\nFRESH\n";
    for (int frame = 0; frame < 40; ++frame)
    {
        Frame();
        EXPECT_LT (log.Length(), LogModule::kBufferSize);
    }
    const auto rows = Frame();
    EXPECT_EQ (rows.at (6), "FRESH");
    EXPECT_EQ (api.position, api.pending.size()) << "everything was read";
}

TEST_F (LogView, AFullBufferOfShownLinesStillTakesNewText)
{
    // Seven lines of 1500 bytes do not fit the buffer together.
    for (int i = 0; i < 7; ++i)
        api.pending += std::string (1500, (char) ('A' + i)) + "\n";
    api.pending += "LAST\n";
    for (int frame = 0; frame < 10; ++frame)
        Frame();
    EXPECT_EQ (Frame().at (6), "LAST");
}
TEST_F (LogView, AFloodOfEmptyLinesKeepsTheQueueMoving)
{
    api.pending = std::string (30000, '\n') + "AFTER\n";
    for (int frame = 0; frame < 10 && api.position < api.pending.size(); ++frame)
        Frame();
    EXPECT_EQ (api.position, api.pending.size());
    EXPECT_EQ (Frame().at (6), "AFTER");
}
} // namespace log_view_tests
