#include "ui/GraphView.h"

#include "framework/ModulationNode.h"
#include "framework/ParameterBlock.h"
#include "render/Texture.h"
#include "tests/ModulesViewFixture.h"
#include "ui/LinkPicking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace graph_view_tests
{
using namespace tonvexa::test;

const Sprite kWindow = Sprite::FromSize (1400, 800);

struct GraphViewTest : ::testing::Test, RackFixture
{
    MouseState mouse;
    KeyState keys;

    GraphViewTest() { root->SetGraphViewFlag (1); }
    ~GraphViewTest() override { root->GetChainScroll().Reset (0.0); }

    std::unique_ptr<GraphView> Make() { return std::make_unique<GraphView> (Api(), *root, 0, 0.85f); }
    bool Draw (GraphView& view)
    {
        view.GetAPI().ResetDrawList();
        const bool keep = view.DrawFrame (kWindow, mouse, keys);
        mouse.pressed = 0, mouse.clicked = 0, mouse.dragEnded = 0;
        mouse.wheelX = 0, mouse.wheelY = 0;
        keys.Clear();
        return keep;
    }
    const std::vector<Sprite>& Sprites (GraphView& view) { return view.GetAPI().GetSprites(); }
    // The grid cell of (row, column) in the band.
    static Sprite Cell (const Sprite& band, int row, int column)
    {
        return band.Row (row, 8.0f).Column (column, 14).FitAspect (2.0f).ScaleCentred (0.9f);
    }
    // Sprites showing the slot's cell texture.
    int CellSprites (GraphView& view, int slot, Sprite* last = nullptr)
    {
        int n = 0;
        for (const auto& s : Sprites (view))
            if (s.kind == Sprite::quad && s.texture == view.GetCellTexture (slot))
            {
                ++n;
                if (last != nullptr)
                    *last = s;
            }
        return n;
    }
};

TEST_F (GraphViewTest, TheRootsFlagStartsCleared)
{
    MainComponent fresh (standIn.Controller(), nullptr);
    EXPECT_EQ (fresh.GetGraphViewFlag(), 0);
    EXPECT_EQ (root->GetGraphViewFlag(), 1);
}

// Band geometry by rows mode: a = 1 / (0.5 + u), c = 0.2 a, e = 0.3 a below four rows, else
// a = c = e = 1 / (2 + u); cables 0.01 / u wide (three times for chain cables).
TEST_F (GraphViewTest, BandGeometryByRowsMode)
{
    Add (1, "Tracker");
    Add (3);
    Layout (C ({ M (1), M (3) }));
    const struct
    {
        int mode;
        float a, c, e;
        int u;
    } cases[] = {
        { 0, 1.0f / 1.5f, 0.2f / 1.5f, 0.3f / 1.5f, 1 }, { 1, 1.0f / 1.5f, 0.2f / 1.5f, 0.3f / 1.5f, 1 },
        { 3, 1.0f / 3.5f, 0.2f / 3.5f, 0.3f / 3.5f, 3 }, { 4, 1.0f / 6.0f, 1.0f / 6.0f, 1.0f / 6.0f, 4 },
    };
    for (const auto& c : cases)
    {
        for (double slide : { 0.0, 1.0 })
        {
            SetPatch ("Test Patch", c.mode);
            root->GetChainScroll().Reset (slide);
            auto view = Make();
            ASSERT_TRUE (Draw (*view)) << c.mode;
            const Sprite& band = view->GetBand();
            EXPECT_NEAR (band.h, c.a * 800.0f, 0.01f) << c.mode;
            EXPECT_NEAR (band.y, ((float) slide * (1.0f - c.e) + c.c) * 800.0f, 0.01f) << c.mode << " slide " << slide;
            const Cable* cable = view->GetChainCable (3);
            ASSERT_NE (cable, nullptr) << c.mode;
            bool found = false;
            for (const auto& s : Sprites (*view))
                if (s.kind == Sprite::lineStripXY && s.Lines().points == cable->Floats())
                {
                    found = true;
                    EXPECT_FLOAT_EQ (s.Lines().width, 3.0f * 0.01f / (float) c.u) << c.mode;
                }
            EXPECT_TRUE (found) << c.mode;
        }
        // With the panel open only the band's top tenth stays in view below four rows.
        if (c.u < 4)
            EXPECT_NEAR (800.0f - (1.0f - c.e + c.c) * 800.0f, 0.1f * c.a * 800.0f, 0.01f);
    }
}

// 't' flings the panel open or shut; with it open a click on the bottom strip flings it shut
// and draws nothing else; a changed patch ends the view without drawing.
TEST_F (GraphViewTest, PanelFlingAndPatchChange)
{
    Add (1, "Tracker");
    Layout (C ({ M (1) }));
    auto view = Make();
    root->GetChainScroll().Reset (0.0);
    keys.Add ({ 0, 0, 't' });
    ASSERT_TRUE (Draw (*view));
    EXPECT_GT (root->GetChainScroll().velocity, 0.0);

    root->GetChainScroll().Reset (1.0);
    root->GetChainScroll().moving = 0;
    mouse.x = 700, mouse.y = 790, mouse.clicked = 1;
    ASSERT_TRUE (Draw (*view));
    EXPECT_DOUBLE_EQ (root->GetChainScroll().velocity, -0.25 * 800.0);
    EXPECT_TRUE (Sprites (*view).empty());

    for (auto change : { +[] (PatchInfo& p) { ++p.serial; }, +[] (PatchInfo& p) { p.name = "Other"; },
                         +[] (PatchInfo& p) { p.rows = 3; } })
    {
        SetPatch ("Test Patch", 1);
        auto fresh = Make();
        ASSERT_TRUE (Draw (*fresh));
        change (Patch());
        EXPECT_FALSE (Draw (*fresh));
        EXPECT_TRUE (Sprites (*fresh).empty());
    }
}

// The grid: the top chain from column 1 of row 1, a nested chain one row down from column 1,
// chain cables from the previous cell's right edge to the next cell's left edge (the first from
// the 10 x 10 origin square); an empty position draws nothing and takes no column; a position
// holding a chain ends in an empty frame.
TEST_F (GraphViewTest, ChainGridCellsAndCables)
{
    Add (1, "Tracker");
    Add (2, "Chain");
    Add (3);
    Add (5);
    Layout (C ({ M (1), M (0), C ({ M (2), M (3) }), M (5) }));
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    const Sprite band = view->GetBand();
    Sprite drawn;
    ASSERT_EQ (CellSprites (*view, 1, &drawn), 1);
    const Sprite c11 = Cell (band, 1, 1);
    EXPECT_FLOAT_EQ (drawn.x, c11.x);
    EXPECT_FLOAT_EQ (drawn.y, c11.y);
    EXPECT_TRUE (view->GetCellTexture (1)->FindText ("Tracker"));
    ASSERT_EQ (CellSprites (*view, 2, &drawn), 1);
    EXPECT_FLOAT_EQ (drawn.x, Cell (band, 2, 1).x) << "the nested chain starts at column 1";
    EXPECT_FLOAT_EQ (drawn.y, Cell (band, 2, 1).y) << "one row down";
    ASSERT_EQ (CellSprites (*view, 3, &drawn), 1);
    EXPECT_FLOAT_EQ (drawn.x, Cell (band, 2, 2).x);
    ASSERT_EQ (CellSprites (*view, 5, &drawn), 1);
    EXPECT_FLOAT_EQ (drawn.x, Cell (band, 2, 3).x) << "over the frame where the chain ended";
    EXPECT_FLOAT_EQ (drawn.y, Cell (band, 2, 3).y) << "rows never go back up";

    const Cable* first = view->GetChainCable (1);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->thick, 1);
    EXPECT_FLOAT_EQ (first->points[0].x, band.RelativeCentre (Sprite::FromSize (10, 10).RightPart (0.1f)).x);
    EXPECT_FLOAT_EQ (first->points[29].x, band.RelativeCentre (c11.LeftPart (0.1f)).x);
    const Cable* inner = view->GetChainCable (3);
    ASSERT_NE (inner, nullptr);
    EXPECT_FLOAT_EQ (inner->points[0].x, band.RelativeCentre (Cell (band, 2, 1).RightPart (0.1f)).x);
    EXPECT_FLOAT_EQ (inner->points[29].x, band.RelativeCentre (Cell (band, 2, 2).LeftPart (0.1f)).x);
    // Empty frames: the one under each drawn module, and one where the chain ended.
    EXPECT_EQ (CellSprites (*view, 0), 5);
}

// A chain position holding a Mixer: every earlier sibling's output is joined to the Mixer's
// left edge. With 14 entries the table of mixer cables grows to them (twelve cables), where a
// fixed table of ten would be overrun.
TEST_F (GraphViewTest, MixerCablesForEverySiblingOfALongChain)
{
    std::vector<RackNode> entries;
    entries.push_back (M (1));
    Add (1, "Tracker");
    for (int id = 2; id <= 13; ++id)
    {
        Add (id);
        entries.push_back (C ({ M (id) }));
    }
    Add (14, "Mixer");
    entries.push_back (C ({ M (14) }));
    Layout (C (entries));
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    ASSERT_TRUE (Draw (*view));
    EXPECT_EQ (view->GetMixerCableCount(), 12);
    EXPECT_EQ (view->GetMixerCable (0), nullptr);
    Sprite mixerCell;
    ASSERT_EQ (CellSprites (*view, 14, &mixerCell), 1);
    const PointF A = view->GetBand().RelativeCentre (mixerCell.LeftPart (0.1f));
    for (int k = 1; k <= 12; ++k)
    {
        const Cable* cable = view->GetMixerCable (k);
        ASSERT_NE (cable, nullptr) << k;
        EXPECT_EQ (cable->thick, 1);
        EXPECT_FLOAT_EQ (cable->points[29].x, A.x) << k;
        Sprite cell;
        ASSERT_EQ (CellSprites (*view, k + 1, &cell), 1);
        EXPECT_FLOAT_EQ (cable->points[0].x, view->GetBand().RelativeCentre (cell.RightPart (0.1f)).x) << k;
    }
    EXPECT_EQ (view->GetChainCable (14), nullptr) << "a Mixer gets no chain cable";
}

// A click on a cell selects its module: its panel is shown in the left fifth, tinted; when the
// slot's module is replaced, the panel view is made anew.
TEST_F (GraphViewTest, ClickSelectsAModuleWhosePanelFollowsItsSlot)
{
    recordFrames = true;
    Add (1, "Tracker");
    Add (3);
    Layout (C ({ M (1), M (3) }));
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    const Sprite cell = Cell (view->GetBand(), 1, 2);
    mouse.x = (int) (cell.x + cell.w / 2), mouse.y = (int) (cell.y + cell.h / 2), mouse.clicked = 1;
    ASSERT_TRUE (Draw (*view));
    EXPECT_EQ (view->GetSelectedSlot(), 3);
    ASSERT_TRUE (Draw (*view));
    ASSERT_EQ (views.count (3), 1u);
    const auto& frames = views[3]->frames;
    ASSERT_FALSE (frames.empty());
    const Sprite expected = kWindow.LeftPart (0.2f).SliceY (0.5f, 0.3f);
    EXPECT_FLOAT_EQ (frames.back().sprite.y, expected.y);
    EXPECT_FLOAT_EQ (frames.back().sprite.w, expected.w);
    bool tinted = false;
    for (const auto& s : Sprites (*view))
        tinted = tinted || (s.x == expected.x && s.y == expected.y && s.colour == ColourFromARGB (0xff00bd70u));
    EXPECT_TRUE (tinted);

    // Module ids are unique for the process: the new module in slot 3 has another one.
    Remove (3);
    Add (3, "Other").moduleId = 103;
    Layout (C ({ M (1), M (103) }));
    ASSERT_TRUE (Draw (*view));
    EXPECT_NE (std::find (journal->begin(), journal->end(), "release 3"), journal->end());
    EXPECT_EQ (std::count (journal->begin(), journal->end(), "make 3"), 2);
    EXPECT_TRUE (view->GetCellTexture (3)->FindText ("Other")) << "the cell shows the new module";
}

// Links and drops run over the panels the graph view shows: a drag from the MIDI control's
// kind-0 spot onto the keyboard's kind-1 spot links them and hangs a thin cable; dropping a
// module on a member position of the selected chain posts the move.
TEST_F (GraphViewTest, LinksAndDropsOverTheShownPanels)
{
    StandardPatch();
    Spots (32, { { 3, 0, { 0.1f, 0.1f, 0.2f, 0.6f } } });
    Spots (33, { { 1, 1, { 0.1f, 0.1f, 0.2f, 0.6f } } });
    Spots (2, { { 2, 8, { 0.1f, 0.4f, 0.8f, 0.2f } } });
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    const auto* s = LinkPicking::FindSpot (view->GetAPI().GetParameterSpots(), 32, 3);
    const auto* t = LinkPicking::FindSpot (view->GetAPI().GetParameterSpots(), 33, 1);
    ASSERT_NE (s, nullptr);
    ASSERT_NE (t, nullptr);
    const Sprite source = s->sprite, target = t->sprite;
    mouse.x = (int) (source.x + 2), mouse.y = (int) (source.y + 2);
    mouse.dragging = 1, mouse.buttonDown = 1;
    mouse.dragX = (int) (target.x - source.x), mouse.dragY = (int) (target.y - source.y);
    ASSERT_TRUE (Draw (*view));
    mouse.dragEnded = 1;
    ASSERT_TRUE (Draw (*view));
    mouse = MouseState {};
    ASSERT_TRUE (Draw (*view));
    EXPECT_EQ (Api().GetStoredParameters (33)->nodes[1].type, (std::uint32_t) ModulationNode::Link);
    const Cable* cable = view->GetLinkCables().At (33, 1);
    ASSERT_NE (cable, nullptr);
    EXPECT_EQ (cable->thick, 0);

    // Select the chain header (slot 2, nested one row down) and drop module 5 on its member 2.
    const Sprite chainCell = Cell (view->GetBand(), 2, 1);
    mouse.x = (int) (chainCell.x + 3), mouse.y = (int) (chainCell.y + 3), mouse.clicked = 1;
    ASSERT_TRUE (Draw (*view));
    mouse = MouseState {};
    ASSERT_TRUE (Draw (*view));
    ASSERT_EQ (view->GetSelectedSlot(), 2);
    const auto* member = LinkPicking::FindSpot (view->GetAPI().GetParameterSpots(), 2, 2);
    ASSERT_NE (member, nullptr);
    (void) standIn.TakeCommands();
    Texture* icon = view->GetAPI().CreateTexture (1);
    Sprite drag = Sprite::FromSize (30, 30);
    drag.texture = icon;
    Api().SetDragState (5, drag);
    mouse.x = 5, mouse.y = 5, mouse.dragging = 1, mouse.buttonDown = 1;
    mouse.dragX = (int) (member->sprite.x + 3) - 5, mouse.dragY = (int) (member->sprite.y + 3) - 5;
    ASSERT_TRUE (Draw (*view));
    Api().SetDragState (0, Sprite {});
    mouse = MouseState {};
    ASSERT_TRUE (Draw (*view));
    EXPECT_EQ (standIn.TakeCommands(), std::vector<std::string> { "move module 5 to member 2" });
}
} // namespace graph_view_tests
