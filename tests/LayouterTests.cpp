#include "ui/Layouter.h"
#include "ui/ModuleView.h"

#include "app/MotherModuleAPI.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/ParameterBlock.h"
#include "framework/SlotRecord.h"
#include "framework/TransportState.h"
#include "patch/ChainLayout.h"
#include "render/Colour.h"
#include "tests/ControllerStandIn.h"
#include "tests/SlotTestProcessors.h"
#include "tests/TestSupport.h"
#include "tests/UiTestViews.h"
#include "ui/MainComponent.h"
#include "ui/ViewTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace layouter_tests
{
using namespace tonvexa::test;

// A tree node: a module id, or a chain of further nodes.
struct Node
{
    int id = 0;
    std::vector<Node> children;
};
Node M (int id) { return { id, {} }; }
Node C (std::vector<Node> children) { return { 0, std::move (children) }; }

void Build (ChainLayout& into, const Node& node)
{
    into.moduleId = node.id;
    for (int i = 0; i < (int) node.children.size(); ++i)
    {
        into.EnsureChild (i);
        Build (into.GetChild (i), node.children[(size_t) i]);
    }
}

// Patches of test modules in the player's slots: module id n lives in slot n, its view made by
// the root draws one plain sprite over the rectangle it is given and is named after the slot.
struct Layouters : ::testing::Test
{
    std::shared_ptr<ViewJournal> journal = std::make_shared<ViewJournal>();
    ControllerStandIn standIn;
    std::unique_ptr<MainComponent> root;
    LayoutSlots slots;
    ChainLayout tree;
    std::vector<std::weak_ptr<VSTHostProcessor>> processors;

    Layouters()
    {
        standIn.SetDisplay (1320, 900, 96.0f, 60);
        ViewMakers makers;
        makers.pluginParameters = [this] (ModuleAPI& api, std::shared_ptr<VSTHostProcessor>, int slot) -> View* {
            auto* view = new TestView (api, 1, std::to_string (slot), journal);
            view->SetSlide (0.0f, false);
            view->record = recordFrames;
            journal->push_back ("make " + std::to_string (slot));
            return view;
        };
        root = std::make_unique<MainComponent> (standIn.Controller(), nullptr, makers);
    }
    ~Layouters() override
    {
        for (int s = 1; s < 40; ++s)
            if (standIn.Controller().GetPlayer()->GetSlot (s).GetProcessor() != nullptr)
                Remove (s);
    }

    DedoridPlayer& Player() { return *standIn.Controller().GetPlayer(); }

    // Module `id` in slot `id`: name, width in panel units and ARGB panel colour.
    SlotRecord& Add (int id, const std::string& name = "Module", float width = 2.0f, std::uint32_t colour = 0xff000000u)
    {
        auto processor = std::make_shared<TestProcessor>();
        processors.resize (100);
        processors[(size_t) id] = processor;
        Player().GetSlot (id).SetProcessor (processor);
        auto& record = Player().GetSlotRecord (id);
        record.slot = id;
        record.moduleId = id;
        record.loadName = name;
        record.panelLayout.width = width;
        record.panelLayout.colourWord = colour;
        slots.Add (record);
        return record;
    }
    void Remove (int id)
    {
        Player().GetSlot (id).SetProcessor (nullptr);
        Player().GetSlotRecord (id).Reset();
        Player().CollectGarbage();
    }
    void Refill()
    {
        slots.Clear();
        for (int s = 1; s < 100; ++s)
            if (Player().GetSlotRecord (s).moduleId.load() != 0)
                slots.Add (Player().GetSlotRecord (s));
    }

    LayoutFrame Frame (const Sprite& view, const Sprite& firstRow, float zoom, bool gap = false, float shrink = 1.0f)
    {
        LayoutFrame frame;
        frame.view = view;
        frame.root = &tree;
        frame.firstRow = firstRow;
        frame.slots = &slots;
        frame.loop = root.get();
        frame.mouse = &mouse;
        frame.keys = &keys;
        frame.zoom = zoom;
        frame.gap = gap;
        frame.shrink = shrink;
        return frame;
    }

    // The rectangles the layouter's sprites cover, in drawing order, with their colours
    // (lights left out).
    static std::vector<Sprite> Panels (Layouter& layouter)
    {
        std::vector<Sprite> panels;
        for (const auto& s : layouter.GetAPI().GetSprites())
            if (s.kind == Sprite::quad)
                panels.push_back (s);
        return panels;
    }
    static int Lights (Layouter& layouter)
    {
        int n = 0;
        for (const auto& s : layouter.GetAPI().GetSprites())
            n += s.kind == Sprite::light ? 1 : 0;
        return n;
    }
    static void Run (Layouter& layouter, const LayoutFrame& frame)
    {
        layouter.GetAPI().ResetDrawList();
        layouter.Draw (frame);
    }

    MouseState mouse;
    KeyState keys;
    bool recordFrames = false;
};

// Panel width in pixels of a 2-unit panel at scale 0.85 in rows 200 pixels high.
constexpr float kUnits = 2.0f / 3.0f * 0.85f;
constexpr float kPanel = kUnits * 200.0f / 1.167f; // 97.11 pixels
constexpr float kGap = 0.85f / 6.0f * 200.0f / 1.167f;

TEST_F (Layouters, RowsModesPickTheirLayouter)
{
    const struct
    {
        int mode;
        Layouter::Kind kind;
        int rows;
    } cases[] = {
        { 0, Layouter::Kind::adaptive, 1 }, { 1, Layouter::Kind::chain, 1 }, { 2, Layouter::Kind::twoRows, 2 },
        { 3, Layouter::Kind::chain, 3 },    { 5, Layouter::Kind::chain, 5 }, { -1, Layouter::Kind::chain, 1 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (Layouter::KindForRowsMode (c.mode), c.kind) << c.mode;
        if (c.kind == Layouter::Kind::chain)
            EXPECT_EQ (Layouter::ChainRowCount (c.mode), c.rows) << c.mode;
    }
}

TEST_F (Layouters, TotalWidthsInPanelUnits)
{
    for (int id : { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 })
        Add (id, id == 2 ? "Chain" : "Module");
    ChainLayouter chain (standIn.Api());
    TwoRowsLayouter twoRows (standIn.Api());
    const Node simple = C ({ M (1), C ({ M (2), M (3), M (4) }) });
    const Node threeChains = C ({ M (1), C ({ M (2), M (3) }), C ({ M (5), M (6) }), C ({ M (7), M (8) }), C ({ M (9) }) });
    const struct
    {
        const char* label;
        Layouter* layouter;
        Node tree;
        int rows;
        bool gap;
        float width;
    } cases[] = {
        { "one row with gaps", &chain, simple, 1, true, 2.691667f },
        { "one row without gaps", &chain, simple, 1, false, 2.266667f },
        // Header and tracker on top, members below, a gap after each node in the member row.
        { "two rows with gaps", &twoRows, simple, 2, true, 1.416667f },
        { "two rows without gaps", &twoRows, simple, 2, false, 1.133333f },
        // Rows 1 and 2 start under the first chain; the mixer's node continues row 0.
        { "three rows", &chain, threeChains, 3, false, 4.0f * kUnits },
        // A missing module takes no room.
        { "a module without a record", &chain, C ({ M (1), M (42), M (3) }), 1, false, 2.0f * kUnits },
    };
    for (const auto& c : cases)
    {
        ChainLayout layout;
        Build (layout, c.tree);
        EXPECT_NEAR (c.layouter->TotalWidth (layout, slots, c.rows, 0.85f, c.gap), c.width, 1e-4f) << c.label;
    }
}

// One row: panels one after another, a module without a slot record skipped without advance,
// equal heights, rows of R.
TEST_F (Layouters, OneRowPlacesPanelsInTreeOrder)
{
    for (int id : { 1, 2, 3, 4 })
        Add (id, id == 2 ? "Chain" : "Module");
    Build (tree, C ({ M (1), C ({ M (2), M (42), M (3) }), M (4) }));
    ChainLayouter layouter (standIn.Api());
    const auto view = Sprite::FromSize (1320, 900);
    const auto r = Sprite::At (view, 0.0f, 100.0f / 900.0f, 1.0f, 200.0f / 900.0f);
    Run (layouter, Frame (view, r, 1.0f));
    const auto panels = Panels (layouter);
    ASSERT_EQ (panels.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_NEAR (panels[(size_t) i].x, (float) i * kPanel, 0.01f) << i;
        EXPECT_NEAR (panels[(size_t) i].w, kPanel, 0.01f) << i;
        EXPECT_NEAR (panels[(size_t) i].y, 100.0f, 0.01f) << i;
        EXPECT_NEAR (panels[(size_t) i].h, 200.0f, 0.01f) << i;
    }
    EXPECT_EQ (layouter.GetViewCount(), 4);

    // With the gap, G = 0.98 and a view of the program's own kind.
    Run (layouter, Frame (view, r, 1.0f, true, 0.98f));
    const auto shrunk = Panels (layouter);
    ASSERT_EQ (shrunk.size(), 4u);
    EXPECT_NEAR (shrunk[0].x, kGap + 0.01f * kPanel, 0.01f);
    EXPECT_NEAR (shrunk[1].x, 2.0f * kGap + kPanel + 0.01f * kPanel, 0.01f);
    EXPECT_NEAR (shrunk[0].h, 0.98f * 200.0f, 0.01f);
}

// A first row narrower than 100 pixels: the panel's width keeps the 100-pixel floor, its advance
// does not.
TEST_F (Layouters, NarrowRowsKeepTheWidthFloorOnly)
{
    Add (1);
    Add (2);
    Build (tree, C ({ M (1), M (2) }));
    ChainLayouter layouter (standIn.Api());
    const auto view = Sprite::FromSize (50, 200);
    const auto r = Sprite::At (view, 0.0f, 0.0f, 1.0f, 0.25f); // 50 x 50
    Run (layouter, Frame (view, r, 1.0f));
    const auto panels = Panels (layouter);
    ASSERT_EQ (panels.size(), 2u);
    EXPECT_NEAR (panels[0].w, kUnits / 100.0f * 50.0f / 1.167f * 50.0f, 0.01f);
    EXPECT_NEAR (panels[1].x, kUnits * 50.0f / 1.167f, 0.01f);
}

TEST_F (Layouters, TwoRowsKeepAMixersNodeOnTop)
{
    Add (1, "Tracker");
    Add (2, "Chain");
    Add (3);
    Add (4);
    Add (5, "Mixer");
    Add (6);
    Build (tree, C ({ M (1), C ({ M (2), M (3), M (4) }), M (0), C ({ M (5), M (6) }) }));
    TwoRowsLayouter layouter (standIn.Api());
    const auto view = Sprite::FromSize (1320, 900);
    const auto r = Sprite::At (view, 0.0f, 100.0f / 900.0f, 1.0f, 200.0f / 900.0f);
    Run (layouter, Frame (view, r, 2.0f));
    const auto panels = Panels (layouter);
    ASSERT_EQ (panels.size(), 6u);
    const float top = 100.0f, bottom = 300.0f;
    const float expectedY[] = { top, top, bottom, bottom, top, top };
    // The two rows advance apart: the members start at the row's left edge.
    const float expectedX[] = { 0.0f, kPanel, 0.0f, kPanel, 2.0f * kPanel, 3.0f * kPanel };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_NEAR (panels[(size_t) i].y, expectedY[i], 0.01f) << i;
        EXPECT_NEAR (panels[(size_t) i].x, expectedX[i], 0.01f) << i;
    }
    EXPECT_GT (Lights (layouter), 0);
}

TEST_F (Layouters, ThreeRowsLineUpUnderTheFirstChain)
{
    for (int id = 1; id <= 9; ++id)
        Add (id, (id == 2 || id == 5 || id == 7) ? "Chain" : "Module");
    Build (tree, C ({ M (1), C ({ M (2), M (3) }), C ({ M (5), M (6) }), C ({ M (7), M (8) }), C ({ M (9) }) }));
    ChainLayouter layouter (standIn.Api());
    const auto view = Sprite::FromSize (1320, 900);
    const auto r = Sprite::At (view, 0.0f, 0.0f, 1.0f, 200.0f / 900.0f);
    Run (layouter, Frame (view, r, 3.0f));
    const auto panels = Panels (layouter);
    ASSERT_EQ (panels.size(), 8u);
    // The chains' headers: rows 0, 1 and 2 at the x where the first chain began.
    for (int chain = 0; chain < 3; ++chain)
    {
        EXPECT_NEAR (panels[(size_t) (1 + 2 * chain)].x, kPanel, 0.01f) << chain;
        EXPECT_NEAR (panels[(size_t) (1 + 2 * chain)].y, 200.0f * (float) chain, 0.01f) << chain;
    }
    // The mixer's node continues row 0.
    EXPECT_NEAR (panels[7].x, 3.0f * kPanel, 0.01f);
    EXPECT_NEAR (panels[7].y, 0.0f, 0.01f);
}

// Colours: a panel colour passes to later siblings; a chain switched off tints its header and
// every later sibling grey 0.1, coloured ones too; a new node starts black again.
TEST_F (Layouters, ChainSwitchesAndPanelColoursTintSiblings)
{
    Add (1);
    auto& chainOn = Add (2, "Chain", 2.0f, 0xff204060u);
    Add (3);
    Add (4, "Chain");
    Add (5, "Module", 2.0f, 0xff806040u);
    Add (6);
    ASSERT_NE (Player().GetSlot (4).GetProcessor(), nullptr);
    standIn.Api().GetStoredParameters (2)->nodes[0].StoreValue (1.0f);
    standIn.Api().GetStoredParameters (4)->nodes[0].StoreValue (0.2f);
    Build (tree, C ({ M (1), C ({ M (2), M (3) }), C ({ M (4), M (5), M (6) }) }));
    ChainLayouter layouter (standIn.Api());
    const auto view = Sprite::FromSize (1320, 900);
    Run (layouter, Frame (view, Sprite::At (view, 0.0f, 0.0f, 1.0f, 0.2f), 1.0f));
    const auto panels = Panels (layouter);
    ASSERT_EQ (panels.size(), 6u);
    const ColourRGBA black = ColourFromARGB (0xff000000u), off = { 26, 26, 26, 255 };
    const ColourRGBA expected[] = { black, ColourFromARGB (chainOn.panelLayout.colourWord),
                                    ColourFromARGB (0xff204060u), off, off, off };
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (panels[(size_t) i].colour, expected[i]) << i;
}

// Entry 5 of the root is drawn only as bands at the top, and only while the first row starts
// lower than half the view's width.
TEST_F (Layouters, TheSixthEntryBecomesTopBands)
{
    for (int id = 1; id <= 8; ++id)
        Add (id);
    Build (tree, C ({ M (1), M (2), M (3), M (4), M (5), C ({ M (6), M (7) }), M (8) }));
    ChainLayouter layouter (standIn.Api());
    const auto view = Sprite::FromSize (400, 900);
    Run (layouter, Frame (view, Sprite::At (view, 0.0f, 300.0f / 900.0f, 1.0f, 0.1f), 1.0f));
    auto panels = Panels (layouter);
    ASSERT_EQ (panels.size(), 7u) << "five entries and two bands; entry 6 is never drawn";
    EXPECT_NEAR (panels[0].y, 0.0f, 0.01f);
    EXPECT_NEAR (panels[0].h, 900.0f / 7.0f, 0.01f);
    EXPECT_NEAR (panels[0].w, 400.0f, 0.01f);
    EXPECT_NEAR (panels[1].y, 900.0f / 7.0f, 0.01f);
    EXPECT_EQ (panels[0].colour, ColourFromARGB (Layouter::kTopBandColour));

    Run (layouter, Frame (view, Sprite::At (view, 0.0f, 100.0f / 900.0f, 1.0f, 0.1f), 1.0f));
    EXPECT_EQ (Panels (layouter).size(), 5u) << "the first row starts above half the width";
}

TEST_F (Layouters, ZoomIsTheFewestRowsThatFit)
{
    AdaptiveLayouter layouter (standIn.Api());
    const auto view = Sprite::FromSize (1320, 900);
    Add (1);
    Add (2, "Chain");
    Add (3);
    Build (tree, C ({ M (1), C ({ M (2), M (3) }) }));
    EXPECT_FLOAT_EQ (layouter.FindZoom (Frame (view, Sprite(), 1.0f)), 1.0f);

    // Twenty wide modules fit nowhere: the search ends at exactly 4 rows.
    tree.Clear();
    Node chain = C ({ M (2) });
    for (int id = 4; id < 24; ++id)
    {
        Add (id, "Module", 60.0f);
        chain.children.push_back (M (id));
    }
    Build (tree, C ({ M (1), chain }));
    EXPECT_EQ (layouter.FindZoom (Frame (view, Sprite(), 1.0f)), 4.0f);
}

// The drawn flow wraps where the search wrapped, in rows R's height apart.
TEST_F (Layouters, TheFlowWrapsAtTheRightEdge)
{
    AdaptiveLayouter layouter (standIn.Api());
    const auto view = Sprite::FromSize (300, 900);
    for (int id = 1; id <= 4; ++id)
        Add (id);
    Build (tree, C ({ M (1), C ({ M (2), M (3), M (4) }) }));
    Run (layouter, Frame (view, Sprite::At (view, 0.0f, 0.0f, 1.0f, 200.0f / 900.0f), 2.0f));
    const auto panels = Panels (layouter);
    ASSERT_EQ (panels.size(), 4u);
    EXPECT_NEAR (panels[2].x, 2.0f * kPanel, 0.01f);
    EXPECT_NEAR (panels[3].x, 0.0f, 0.01f);
    EXPECT_NEAR (panels[3].y, 200.0f, 0.01f);
    EXPECT_EQ (Lights (layouter), 1);
}

// A module removed between frames loses its view, and with it the view's hold on the processor
// (the engine keeps retired processors until its own sweep); a slot given a new processor under
// the same id gets a new view.
TEST_F (Layouters, ViewsOfRemovedModulesAreDropped)
{
    Add (1);
    Add (2);
    Build (tree, C ({ M (1), M (2) }));
    ChainLayouter layouter (standIn.Api());
    // The program's own views hold their processors.
    MainComponent programRoot (standIn.Controller(), nullptr, ProgramViewMakers());
    const auto view = Sprite::FromSize (1320, 900);
    auto frame = Frame (view, Sprite::At (view, 0.0f, 0.0f, 1.0f, 0.2f), 1.0f);
    frame.loop = &programRoot;
    Run (layouter, frame);
    EXPECT_EQ (layouter.GetViewCount(), 2);

    Remove (2);
    tree.GetChild (1).moduleId = 0;
    Refill();
    const auto heldBefore = processors[2].use_count();
    Run (layouter, frame);
    EXPECT_EQ (processors[2].use_count(), heldBefore - 1) << "the view let go of it";
    EXPECT_EQ (layouter.GetViewCount(), 1);

    // Slot 1 takes another processor: the old view goes, a view of the new one comes.
    auto before = processors[1];
    const auto oldHeld = before.use_count();
    Add (1);
    Refill();
    Run (layouter, frame);
    EXPECT_EQ (before.use_count(), oldHeld - 1);
    EXPECT_EQ (layouter.GetViewCount(), 1);
    EXPECT_EQ (processors[1].use_count(), 2) << "held by its slot and its new view";
}

// Frames of a 20-module patch in zoom mode allocate nothing once the first has run.
TEST_F (Layouters, ZoomFramesAllocateNothingOnceRunning)
{
    Node chain = C ({});
    Add (1);
    for (int id = 2; id < 21; ++id)
    {
        Add (id, id == 2 ? "Chain" : "Module");
        chain.children.push_back (M (id));
    }
    Build (tree, C ({ M (1), chain }));
    AdaptiveLayouter layouter (standIn.Api());
    const auto view = Sprite::FromSize (1320, 900);
    auto frame = Frame (view, Sprite(), 1.0f);
    const auto runFrame = [&] {
        Refill();
        frame.zoom = layouter.FindZoom (frame);
        frame.firstRow = Sprite::At (view, 0.0f, 0.2f / (0.5f + frame.zoom), 1.0f, 1.0f / (0.5f + frame.zoom));
        Run (layouter, frame);
    };
    runFrame();
    runFrame();
    AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
        runFrame();
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (layouter.GetViewCount(), 20);
}

// --- The module view ----------------------------------------------------------------------------

struct ModuleViews : Layouters
{
    std::unique_ptr<ModuleView> Make (int slot)
    {
        auto view = std::make_unique<ModuleView> (standIn.Api(), *root, slot, 0.85f);
        return view;
    }
    bool Draw (ModuleView& view, std::vector<std::uint16_t> characters = {})
    {
        KeyState frameKeys;
        for (auto c : characters)
            frameKeys.Add ({ c, 0, c });
        view.GetAPI().ResetDrawList();
        return view._Draw (Sprite::FromSize (1320, 900), mouse, frameKeys);
    }
    static const Sprite* Light (ModuleView& view)
    {
        for (const auto& s : view.GetSprites())
            if (s.kind == Sprite::light)
                return &s;
        return nullptr;
    }
};

TEST_F (ModuleViews, ClosesOnThePatchsNextGeneration)
{
    Add (7);
    auto view = Make (7);
    EXPECT_TRUE (Draw (*view));
    EXPECT_TRUE (Draw (*view));
    ASSERT_NE (view->GetPanelView(), nullptr);
    EXPECT_EQ (view->GetSprites().size(), 2u) << "its light and the panel's sprite";
    ++standIn.Api().GetPatchInfo()->serial; // the same patch loaded again
    EXPECT_FALSE (Draw (*view));
}

TEST_F (ModuleViews, ABusyPlayerLockSkipsTheFrame)
{
    Add (7);
    auto view = Make (7);
    auto* lock = standIn.Api().GetPlayerLock();
    ASSERT_NE (lock, nullptr);
    std::atomic<bool> held { false }, release { false };
    std::thread audio ([&] {
        const juce::ScopedLock guard (*lock);
        held = true;
        while (! release.load())
            std::this_thread::yield();
    });
    while (! held.load())
        std::this_thread::yield();
    ++standIn.Api().GetPatchInfo()->serial;
    EXPECT_TRUE (Draw (*view)) << "stays open without reading the patch";
    EXPECT_EQ (view->GetPanelView(), nullptr);
    release = true;
    audio.join();
    EXPECT_FALSE (Draw (*view));
}

TEST_F (ModuleViews, TheLightPulsesWithTheBeatOnly)
{
    const struct
    {
        bool playing;
        double beat;
        float distance;
    } cases[] = {
        { false, 0.0, 0.125f }, { false, 4.0, 0.125f }, { true, 0.2, 0.175f }, { true, 1.0, 0.125f },
        { true, 3.6, 0.175f },  { true, 7.4, 0.125f },
    };
    auto view = Make (7);
    auto* transport = standIn.Api().GetTransport();
    for (const auto& c : cases)
    {
        transport->playing = c.playing ? 1 : 0;
        transport->ppqPosition = c.beat;
        EXPECT_TRUE (Draw (*view));
        const auto* light = Light (*view);
        ASSERT_NE (light, nullptr);
        EXPECT_FLOAT_EQ (light->h, c.distance) << c.playing << " " << c.beat;
    }
    transport->playing = 0;
    transport->ppqPosition = 0.0;
}

TEST_F (ModuleViews, EachTFlingsTheChainScrollOnce)
{
    auto view = Make (7);
    auto& scroll = root->GetChainScroll();
    scroll.Reset (0.0);
    Draw (*view, { 't', 't' });
    EXPECT_TRUE (scroll.IsMoving());
    EXPECT_DOUBLE_EQ (scroll.velocity, 0.25 * 900.0);
    scroll.Reset (1.0);
    Draw (*view, { 'x' });
    EXPECT_DOUBLE_EQ (scroll.velocity, 0.0);
    Draw (*view, { 't' });
    EXPECT_DOUBLE_EQ (scroll.velocity, -0.25 * 900.0);
}
} // namespace layouter_tests
