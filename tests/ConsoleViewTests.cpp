#include "ui/ConsoleView.h"

#include "app/MotherModuleAPI.h"
#include "tests/ControllerStandIn.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace console_view_tests
{
using namespace tonvexa::test;

struct Console : ::testing::Test
{
    ControllerStandIn standIn;
    // 4 rows of 100 pixels: cells 40 pixels wide.
    const Sprite panel = Sprite::FromSize (1000, 400);

    Console()
    {
        standIn.SetDisplay (1000, 400, 96.0f, 60);
        (void) standIn.TakeLogLines();
        char byte = 0;
        // Drops what the controller logged while starting, so the byte counts in the tests cover
        // only their own text.
        while (standIn.Api().GetLogRing().Read (byte)) {}
    }

    void Push (const std::string& text) { standIn.Api().GetLogRing().Push (text.data(), text.size(), false); }

    bool Frame (ConsoleView& view, const MouseState& mouse = {})
    {
        return view.Frame (panel, Sprite(), mouse, keys);
    }

    KeyState keys; // made once: a key list reserves its storage

    // The glyph sprites of the last frame as "row:column:character".
    static std::vector<std::string> Glyphs (ConsoleView& view)
    {
        // A sprite carries no character, so its texture is compared with each glyph's. A sprite at
        // x = 40, y = 300 showing "b" becomes "3:1:b". The background matches no glyph and drops
        // out. Cells keep the drawing order, bottom row first.
        std::vector<std::string> cells;
        for (const auto& sprite : view.GetSprites())
            for (int code = ConsoleView::kFirstGlyph; code < ConsoleView::kFirstGlyph + ConsoleView::kGlyphCount; ++code)
                if (sprite.texture != nullptr && sprite.texture == view.GetGlyph (code))
                    cells.push_back (std::to_string ((int) std::lround (sprite.y / 100.0f)) + ":"
                                     + std::to_string ((int) std::lround (sprite.x / 40.0f)) + ":" + (char) code);
        return cells;
    }
};

// Sets slideOffset to zero at once, so the expected cell positions already hold in the first
// frame.
struct InPlaceConsole final : ConsoleView
{
    explicit InPlaceConsole (ModuleAPI& api) : ConsoleView (api, 4) { slideOffset = 0.0f; }
};

TEST_F (Console, TheLastFourLinesOfFiveAreDrawnAndTheFirstIsDropped)
{
    InPlaceConsole view (standIn.Api());
    Push ("a\nb\nc\nd\ne\n");
    EXPECT_TRUE (Frame (view));
    EXPECT_EQ (Glyphs (view), (std::vector<std::string> { "3:0:e", "2:0:d", "1:0:c", "0:0:b" }));
    EXPECT_EQ (std::string (view.GetText(), (size_t) view.GetTextLength()), "b\nc\nd\ne\n");
    EXPECT_EQ (view.GetSprites().front().texture, view.GetBackground());
    const auto& glyph = view.GetSprites()[1];
    EXPECT_FLOAT_EQ (glyph.w, 48.0f); // 1.2 cells
    EXPECT_FLOAT_EQ (glyph.h, 120.0f);
}

TEST_F (Console, AGrowingLastLineStaysInTheBottomRowAndEmptyLinesTakeARow)
{
    InPlaceConsole view (standIn.Api());
    Push ("one\n\nab");
    EXPECT_TRUE (Frame (view));
    EXPECT_EQ (Glyphs (view), (std::vector<std::string> { "3:0:a", "3:1:b", "1:0:o", "1:1:n", "1:2:e" }));
    Push ("c");
    EXPECT_TRUE (Frame (view));
    EXPECT_EQ (Glyphs (view).size(), 6u);
    EXPECT_EQ (Glyphs (view)[2], "3:2:c");
}

TEST_F (Console, BracesTildeAndTabsLeaveBlankCells)
{
    InPlaceConsole view (standIn.Api());
    Push ("a{|}~\tb");
    EXPECT_TRUE (Frame (view));
    // The four symbols take columns 1 to 4 and the tab takes only column 5, which puts "b" in
    // column 6.
    EXPECT_EQ (Glyphs (view), (std::vector<std::string> { "3:0:a", "3:6:b" }));
    EXPECT_NE (view.GetGlyph ('~'), nullptr) << "the textures exist";
}

TEST_F (Console, AClickClosesADragDoesNot)
{
    InPlaceConsole view (standIn.Api());
    MouseState drag;
    drag.buttonDown = 1;
    drag.dragging = 1;
    drag.dragX = 30;
    EXPECT_TRUE (Frame (view, drag));
    // A click already marked as consumed must not close the view, just like the drag before it.
    MouseState consumed;
    consumed.clicked = 1;
    consumed.consumed = 1;
    EXPECT_TRUE (Frame (view, consumed));
    MouseState click;
    click.clicked = 1;
    EXPECT_FALSE (Frame (view, click));
}

TEST_F (Console, AtMost9999BytesAreHeldTheRestWaitsInTheRing)
{
    InPlaceConsole view (standIn.Api());
    std::string line (99, 'x');
    line += '\n';
    for (int i = 0; i < 150; ++i) // 15000 bytes
        Push (line);
    EXPECT_TRUE (Frame (view));
    EXPECT_EQ (standIn.Api().GetLogRing().NumReady(), 15000 - 9999);
    // The 9999 bytes end just before a newline, so the last four lines are three of 100 bytes and
    // one of 99, 399 in all.
    EXPECT_EQ (view.GetTextLength(), 4 * 100 - 1) << "trimmed to the four lines drawn";
    EXPECT_TRUE (Frame (view));
    EXPECT_EQ (standIn.Api().GetLogRing().NumReady(), 0);
}

TEST_F (Console, VerboseLoggingIsOnWhileTheConsoleExists)
{
    standIn.Api().Log ("before", false);
    {
        InPlaceConsole view (standIn.Api());
        standIn.Api().Log ("during", false);
        EXPECT_TRUE (Frame (view));
        EXPECT_NE (std::string (view.GetText(), (size_t) view.GetTextLength()).find ("during"), std::string::npos);
    }
    standIn.Api().Log ("after", false);
    // "during" was taken by the frame, so an empty ring shows that "before" and "after" never
    // reached it.
    EXPECT_EQ (standIn.Api().GetLogRing().NumReady(), 0);
}

TEST_F (Console, AFullTailFrameAllocatesNothing)
{
    InPlaceConsole view (standIn.Api());
    std::string line (60, 'y');
    line += '\n';
    for (int i = 0; i < 200; ++i)
        Push (line);
    // The first frame may still allocate; counting starts once the view already holds a full tail.
    EXPECT_TRUE (Frame (view));
    AllocationCounter counter;
    for (int i = 0; i < 10; ++i)
    {
        Push (line);
        EXPECT_TRUE (Frame (view));
    }
    EXPECT_EQ (counter.count(), 0u);
}
} // namespace console_view_tests
