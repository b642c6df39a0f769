// The grid modules' panels, headless: clicks through pointer records, read back from the
// sprites and parameter spots the panel placed (cells, page buttons and their marker, the
// playhead and the played column).

#include "framework/ParameterBlock.h"
#include "modules/midi/ArpeggiatorModule.h"
#include "modules/midi/SequencerModule.h"
#include "modules/midi/ShredderModule.h"
#include "render/MouseState.h"
#include "render/Texture.h"
#include "tests/GridModulesFixture.h"
#include "tests/TestRenderLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace grid_modules_panel_tests
{
using tonvexa::test::GridDriver;
using tonvexa::test::TestRenderLoop;

struct GridPanel : ::testing::Test
{
    GridDriver d;
    TestRenderLoop loop;
    const Sprite panel = Sprite::FromSize (320, 320);
    int rows = 15;

    template <class M>
    M& Make (const char* lines = nullptr)
    {
        M& m = d.f.Make<M> (lines);
        rows = M::kRows;
        d.f.module->SetupPanel ("caption");
        return m;
    }

    // One frame of the panel; answers the sprites it placed.
    const std::vector<Sprite>& Frame (const MouseState& mouse = {})
    {
        d.f.api->ResetDrawList();
        d.f.module->Render (panel, mouse, loop);
        return d.f.api->GetSprites();
    }

    Sprite GridArea() const { return panel.Sub (0.0f, 0.11f, 1.0f, rows == 15 ? 0.66f : 0.33f); }
    Sprite Cell (int row, int step) const
    {
        return GridArea().Sub (step / 16.0f, (float) (rows - 1 - row) / (float) rows, 1.0f / 16.0f, 1.0f / (float) rows);
    }
    // Page button i: pages 0 and 1 top and bottom in the left half, 2 and 3 in the right half.
    Sprite PageButton (int i) const
    {
        return panel.Sub (0.02f, 0.8f, 0.2f, 0.18f).Sub (i < 2 ? 0.0f : 0.5f, i % 2 == 0 ? 0.0f : 0.5f, 0.5f, 0.5f);
    }

    static MouseState ClickAt (const Rect& r)
    {
        MouseState m;
        m.x = (int) (r.x + r.w / 2);
        m.y = (int) (r.y + r.h / 2);
        m.clicked = 1;
        return m;
    }
    static MouseState PointAt (const Rect& r)
    {
        MouseState m = ClickAt (r);
        m.clicked = 0;
        return m;
    }

    // The sprites of the last frame placed exactly on the rectangle.
    std::vector<Sprite> On (const Rect& r) const
    {
        std::vector<Sprite> found;
        for (const auto& s : d.f.api->GetSprites())
            if (std::fabs (s.x - r.x) < 0.01f && std::fabs (s.y - r.y) < 0.01f && std::fabs (s.w - r.w) < 0.01f
                && std::fabs (s.h - r.h) < 0.01f)
                found.push_back (s);
        return found;
    }

    // The beat snapshot as the host takes it after a block.
    void Snapshot (double beat)
    {
        d.Transport().ppqPosition.store (beat);
        d.f.module->ObserveFrame (nullptr);
    }
};

// A sequencer grid text: page 0 with `firstCell` in row 0, step 0, other pages empty.
std::string SequencerGrid (int firstCell)
{
    std::string text = "grid : [\n[\n[" + std::to_string (firstCell) + "]";
    for (int r = 1; r < 15; ++r)
        text += ",\n[0]";
    return text + "\n],\n[ ],\n[ ],\n[ ]\n]";
}

TEST_F (GridPanel, ClicksCycleTheCellsOfTheLatchedPage)
{
    struct Case
    {
        bool sequencer;
        std::vector<int> cycle; // the cell's value after each click
    };
    for (const Case c : { Case { true, { 1, 2, 0, 1 } }, Case { false, { 1, 0, 1 } } })
    {
        AbstractGridModule<4, 15, 16>* sequencer = nullptr;
        AbstractGridModule<4, 5, 16>* arpeggiator = nullptr;
        if (c.sequencer)
            sequencer = &Make<SequencerModule>();
        else
            arpeggiator = &Make<ArpeggiatorModule>();
        auto cell = [&] { return sequencer != nullptr ? sequencer->EditedCell (0, 1, 5) : arpeggiator->EditedCell (0, 1, 5); };
        ASSERT_EQ (cell(), 0);
        Frame();
        EXPECT_TRUE (On (Cell (1, 5)).empty()) << "an empty cell draws nothing of its own";
        std::set<const Texture*> pictures;
        for (int value : c.cycle)
        {
            Frame (ClickAt (Cell (1, 5)));
            EXPECT_EQ (cell(), value);
            // The cell under the pointer carries the pointer highlight, and its picture when active.
            EXPECT_EQ (On (Cell (1, 5)).size(), value == 0 ? 1u : 2u) << value;
            Frame();
            const auto drawn = On (Cell (1, 5));
            ASSERT_EQ (drawn.size(), value == 0 ? 0u : 1u) << value;
            if (value > 0)
                pictures.insert (drawn[0].texture);
        }
        EXPECT_EQ (pictures.size(), c.sequencer ? 2u : 1u) << "soft and loud cells differ";
    }

    // A loaded value above the maximum cycles to 0 on the next click.
    auto& loaded = Make<SequencerModule> (SequencerGrid (7).c_str());
    ASSERT_EQ (loaded.EditedCell (0, 0, 0), 7);
    Snapshot (1.0); // step 4: column 0 is not the played one
    Frame();
    EXPECT_EQ (On (Cell (0, 0)).size(), 1u) << "drawn as a loud cell";
    Frame (ClickAt (Cell (0, 0)));
    EXPECT_EQ (loaded.EditedCell (0, 0, 0), 0);

    // A right click and a click another view took change nothing.
    MouseState right = ClickAt (Cell (0, 0));
    right.rightClick = 1;
    Frame (right);
    MouseState taken = ClickAt (Cell (0, 0));
    taken.consumed = 1;
    Frame (taken);
    EXPECT_EQ (loaded.EditedCell (0, 0, 0), 0);
}

TEST_F (GridPanel, PageButtonsRequestAPageAndTheMarkerBlinksUntilItIsLatched)
{
    auto& m = Make<SequencerModule>();
    Frame();
    for (int i = 0; i < 4; ++i)
    {
        const auto drawn = On (PageButton (i));
        ASSERT_FALSE (drawn.empty()) << i;
        ASSERT_NE (drawn[0].texture, nullptr);
        EXPECT_TRUE (drawn[0].texture->FindText (std::to_string (i).c_str())) << "labelled " << i;
        EXPECT_EQ (drawn.size(), i == 0 ? 2u : 1u) << "the marker on the requested page " << i;
    }
    EXPECT_EQ (d.f.api->GetParameterSpots().size(), 2u);
    std::set<int> spots;
    for (const auto& spot : d.f.api->GetParameterSpots())
        spots.insert (spot.parameter);
    EXPECT_EQ (spots, (std::set<int> { 0, 1 }));

    Frame (ClickAt (PageButton (2)));
    EXPECT_NEAR (d.f.Stored()[1].StoredValue(), 2.0f / 3.0f, 1e-6f);
    EXPECT_EQ (m.LatchedPage(), 0);
    // Requested but not latched: the marker shows when floor (10 × beat + 0.5) is even.
    Snapshot (0.0);
    Frame();
    EXPECT_EQ (On (PageButton (2)).size(), 2u) << "blink on";
    EXPECT_EQ (On (PageButton (0)).size(), 1u);
    Snapshot (0.1);
    Frame();
    EXPECT_EQ (On (PageButton (2)).size(), 1u) << "blink off";

    // A click on the grid still edits the page that plays.
    Frame (ClickAt (Cell (3, 2)));
    EXPECT_EQ (m.EditedCell (0, 3, 2), 1);
    EXPECT_EQ (m.EditedCell (2, 3, 2), 0);

    // The next step 0 latches page 2: the marker stays, the clicks edit page 2.
    d.f.Publish();
    d.Start (0.0);
    d.Block();
    ASSERT_EQ (m.LatchedPage(), 2);
    Snapshot (0.1);
    Frame();
    EXPECT_EQ (On (PageButton (2)).size(), 2u) << "steady once latched";
    EXPECT_TRUE (On (Cell (3, 2)).empty()) << "page 2 is shown";
    Frame (ClickAt (Cell (3, 2)));
    EXPECT_EQ (m.EditedCell (2, 3, 2), 1);
}

TEST_F (GridPanel, PlayheadFollowsTheBeatSnapshot)
{
    struct Case
    {
        double beat;
        float stepAndFraction;
    };
    Make<ShredderModule>();
    const Sprite area = GridArea();
    for (const Case c : { Case { 0.0, 0.0f }, Case { 1.3125, 5.25f }, Case { 5.3125, 5.25f }, Case { 3.9375, 15.75f } })
    {
        Snapshot (c.beat);
        int found = 0;
        for (const auto& s : Frame())
            if (std::fabs (s.w - area.w / 128.0f) < 0.01f && std::fabs (s.h - area.h) < 0.01f)
            {
                ++found;
                EXPECT_NEAR (s.x, area.x + c.stepAndFraction / 16.0f * area.w, 0.01f) << c.beat;
                EXPECT_NEAR (s.y, area.y, 0.01f);
            }
        EXPECT_EQ (found, 1) << c.beat;
    }
}

TEST_F (GridPanel, TheSequencerHighlightsThePlayedColumnBrightForLoudCells)
{
    auto& m = Make<SequencerModule>();
    m.SetEditedCell (0, 2, 5, 1);
    m.SetEditedCell (0, 9, 5, 2);
    m.SetEditedCell (0, 4, 6, 1);
    m.SetEditedCell (0, 12, 5, 3); // loaded above the maximum
    Snapshot (1.3125); // step 5
    Frame();
    const auto soft = On (Cell (2, 5));
    const auto loud = On (Cell (9, 5));
    const auto above = On (Cell (12, 5));
    ASSERT_EQ (soft.size(), 2u) << "picture and highlight";
    ASSERT_EQ (loud.size(), 2u);
    ASSERT_EQ (above.size(), 2u);
    EXPECT_EQ (above[0].texture, loud[0].texture) << "drawn as a loud cell";
    EXPECT_EQ (above[1].texture, soft[1].texture) << "the plain highlight: bright is for a value of 2";
    EXPECT_EQ (On (Cell (4, 6)).size(), 1u) << "another column: the picture only";
    EXPECT_FLOAT_EQ (soft[1].depth, 1.0f) << "full opacity";
    EXPECT_NE (soft[1].texture, loud[1].texture) << "the bright highlight for a loud cell";
    EXPECT_NE (soft[1].texture, soft[0].texture);
}

TEST_F (GridPanel, TheArpeggiatorAndShredderHighlightTheirDrawnCell)
{
    // The arpeggiator's default pattern: after a bar start each column's only row is drawn.
    auto& arpeggiator = Make<ArpeggiatorModule>();
    d.f.SetParameter (0, 1.0f);
    d.Start (0.0);
    d.Block();
    Snapshot (1.3125); // step 5: row 3
    Frame();
    EXPECT_EQ (On (Cell (3, 5)).size(), 2u);
    EXPECT_EQ (On (Cell (4, 4)).size(), 1u);
    // A drawn row of -1 (an empty column) highlights nothing.
    for (int r = 0; r < 5; ++r)
        arpeggiator.SetEditedCell (0, r, 0, 0);
    d.Start (0.0);
    d.Block();
    ASSERT_FLOAT_EQ (arpeggiator.StepOffset (0), -1.0f);
    Snapshot (0.0);
    Frame();
    for (int r = 0; r < 5; ++r)
        EXPECT_TRUE (On (Cell (r, 0)).empty()) << r;

    // The shredder's default pattern: row 7 (no move) in every column.
    Make<ShredderModule>();
    Snapshot (2.6);
    Frame();
    EXPECT_EQ (On (Cell (7, 10)).size(), 2u);
    EXPECT_EQ (On (Cell (7, 9)).size(), 1u);
}

TEST_F (GridPanel, PointerHighlightAndTheOnOffButton)
{
    Make<ArpeggiatorModule>();
    Frame (PointAt (Cell (2, 11)));
    const auto pointed = On (Cell (2, 11));
    ASSERT_EQ (pointed.size(), 1u) << "an empty cell under the pointer";
    EXPECT_NE (pointed[0].texture, nullptr);

    // The on/off button is lit while parameter 0 of the stored block is above 0.
    const Sprite button = panel.Sub (0.25f, 0.77f, 0.5f, 0.22f);
    auto depthOfButton = [&] {
        float depth = -1.0f;
        for (const auto& s : Frame())
            if (s.texture != nullptr && s.texture == d.f.module->knobTextures[0])
            {
                EXPECT_TRUE (button.Contains ((int) (s.x + s.w / 2), (int) (s.y + s.h / 2)));
                depth = s.depth;
            }
        return depth;
    };
    d.f.SetParameter (0, 0.0f);
    const float off = depthOfButton();
    d.f.SetParameter (0, 1.0f);
    const float on = depthOfButton();
    EXPECT_GE (off, 0.0f) << "drawn";
    EXPECT_GT (on, off);
}
} // namespace grid_modules_panel_tests
