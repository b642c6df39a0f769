#include "engine/DedoridEngine.h"
#include "ui/ModulesView.h"

#include "framework/DedoridAudioBlock.h"
#include "framework/ModulationNode.h"
#include "framework/ParameterBlock.h"
#include "framework/TransportState.h"
#include "render/ModuleStyle.h"
#include "render/Texture.h"
#include "tests/ModulesViewFixture.h"
#include "tests/TestSupport.h"
#include "ui/LinkPicking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace modules_view_tests
{
using namespace tonvexa::test;

const Sprite kWindow = Sprite::FromSize (1320, 900);

struct ModulesViewTest : ::testing::Test, RackFixture
{
    MouseState mouse;
    KeyState keys;

    std::unique_ptr<ModulesView> Make() { return std::make_unique<ModulesView> (Api(), *root, 0, 0.85f); }
    bool Draw (ModulesView& view, const Sprite& window = kWindow)
    {
        view.GetAPI().ResetDrawList();
        const bool keep = view.DrawFrame (window, mouse, keys);
        mouse.pressed = 0, mouse.clicked = 0, mouse.dragEnded = 0, mouse.dragStepX = 0, mouse.dragStepY = 0;
        mouse.wheelX = 0, mouse.wheelY = 0;
        keys.Clear();
        return keep;
    }
    const std::vector<Sprite>& Sprites (ModulesView& view) { return view.GetAPI().GetSprites(); }
    // The sprites drawn for a slot's test view (its one plain sprite), in the modules view's list.
    std::vector<Sprite> ViewSprites (ModulesView& view, int slot)
    {
        std::vector<Sprite> found;
        if (views.count (slot) == 0)
            return found;
        for (const auto& s : Sprites (view))
            if (s.kind == Sprite::quad && s.texture == nullptr)
                for (const auto& own : views[slot]->GetAPI().GetSprites())
                    if (own.x == s.x && own.y == s.y && own.w == s.w && own.h == s.h)
                        found.push_back (s);
        return found;
    }
    SmoothValue& ChainScroll() { return root->GetChainScroll(); }
};

TEST_F (ModulesViewTest, BusyPlayerLockDrawsNothingAndKeepsTheView)
{
    StandardPatch();
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    EXPECT_FALSE (Sprites (*view).empty());

    std::mutex m;
    std::condition_variable cv;
    bool held = false, release = false;
    std::thread holder ([&] {
        const juce::ScopedLock lock (Player().GetPlayerLock());
        std::unique_lock<std::mutex> guard (m);
        held = true;
        cv.notify_all();
        cv.wait (guard, [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> guard (m);
        cv.wait (guard, [&] { return held; });
    }
    EXPECT_TRUE (Draw (*view));
    EXPECT_TRUE (Sprites (*view).empty());
    {
        std::lock_guard<std::mutex> guard (m);
        release = true;
    }
    cv.notify_all();
    holder.join();
    EXPECT_TRUE (Draw (*view));
    EXPECT_FALSE (Sprites (*view).empty());
}

// A new generation (even with the same name), another name or another rows setting ends the
// view on its next frame without drawing; the next view starts with the rows scroll at 0.
TEST_F (ModulesViewTest, PatchChangesEndTheView)
{
    StandardPatch();
    const struct
    {
        const char* label;
        std::function<void (PatchInfo&)> change;
    } cases[] = {
        { "new generation, same name", [] (PatchInfo& p) { ++p.serial; } },
        { "another name", [] (PatchInfo& p) { p.name = "Other"; } },
        { "1 row to 3 rows (zoom)", [] (PatchInfo& p) { p.rows = 3; } },
        { "1 row to 2 rows (layouter)", [] (PatchInfo& p) { p.rows = 2; } },
        { "1 row to zoom mode", [] (PatchInfo& p) { p.rows = 0; } },
    };
    for (const auto& c : cases)
    {
        SetPatch ("Test Patch", 1);
        auto view = Make();
        ASSERT_TRUE (Draw (*view)) << c.label;
        c.change (Patch());
        EXPECT_FALSE (Draw (*view)) << c.label;
        // Nothing but the background (a rows change is found once the layouter is chosen).
        EXPECT_LE (Sprites (*view).size(), 1u) << c.label;
        auto next = Make();
        EXPECT_TRUE (Draw (*next)) << c.label;
        EXPECT_EQ (next->GetRowsScroll().position, next->GetRowsScroll().lowerLimit == next->GetRowsScroll().upperLimit
                                                       ? next->GetRowsScroll().lowerLimit
                                                       : 0.0)
            << c.label;
    }
}

// Rows mode -> layouter, zoom and the style's rows integer max(1, floor(K + 0.5)).
TEST_F (ModulesViewTest, RowsModePicksLayouterAndZoom)
{
    StandardPatch();
    const struct
    {
        int mode;
        Layouter::Kind kind;
        float zoom;
        int styleRows;
    } cases[] = {
        { 1, Layouter::Kind::chain, 1.0f, 1 },
        { 2, Layouter::Kind::twoRows, 2.0f, 2 },
        { 3, Layouter::Kind::chain, 3.0f, 3 },
        { 4, Layouter::Kind::chain, 4.0f, 4 },
        { -2, Layouter::Kind::chain, 1.0f, 1 },
    };
    for (const auto& c : cases)
    {
        SetPatch ("Test Patch", c.mode);
        auto view = Make();
        ASSERT_TRUE (Draw (*view)) << c.mode;
        EXPECT_FLOAT_EQ (view->GetZoom(), c.zoom) << c.mode;
        ASSERT_NE (view->GetCurrentLayouter(), nullptr);
        const auto* layouter = view->GetCurrentLayouter();
        const bool kindMatches = c.kind == Layouter::Kind::twoRows ? dynamic_cast<const TwoRowsLayouter*> (layouter) != nullptr
                                                                    : dynamic_cast<const TwoRowsLayouter*> (layouter) == nullptr
                                                                          && dynamic_cast<const ChainLayouter*> (layouter) != nullptr;
        EXPECT_TRUE (kindMatches) << c.mode;
        EXPECT_EQ (Api().GetStyle()->shading, c.styleRows) << c.mode;
    }
    // Zoom mode searches its zoom (a few modules fit in one row).
    SetPatch ("Test Patch", 0);
    auto zoomView = Make();
    ASSERT_TRUE (Draw (*zoomView));
    EXPECT_NE (dynamic_cast<const AdaptiveLayouter*> (zoomView->GetCurrentLayouter()), nullptr);
    EXPECT_GE (zoomView->GetZoom(), 1.0f);
    EXPECT_LE (zoomView->GetZoom(), 4.0f);
    EXPECT_EQ (Api().GetStyle()->shading, std::max (1, (int) std::floor (zoomView->GetZoom() + 0.5f)));
}

// A wide window in zoom mode puts the MIDI control module into the flow and shows no keyboard;
// a narrow one shows both in the strip 0.3 rows high under the rows.
TEST_F (ModulesViewTest, WideZoomWindowsFlowTheMidiControlNarrowOnesShowTheStrip)
{
    StandardPatch();
    SetPatch ("Test Patch", 0);
    recordFrames = true;
    {
        const Sprite wideWindow = Sprite::FromSize (2000, 900); // aspect 2.22
        auto view = Make();
        ASSERT_TRUE (Draw (*view, wideWindow));
        ASSERT_EQ (views.count (33), 1u);
        EXPECT_TRUE (ViewSprites (*view, 33).empty()) << "no keyboard";
        const auto midi = ViewSprites (*view, 32);
        ASSERT_EQ (midi.size(), 1u) << "MIDI control in the flow";
        const auto tracker = ViewSprites (*view, 1);
        ASSERT_EQ (tracker.size(), 1u);
        EXPECT_NEAR (midi[0].y, tracker[0].y, 1.0f) << "in the row of the tracker";
        EXPECT_GT (midi[0].x, tracker[0].x);
    }
    views.clear();
    {
        auto view = Make();
        ASSERT_TRUE (Draw (*view));
        const float K = view->GetZoom();
        const float inv = 1.0f / (K + 0.5f);
        const Sprite& R = view->GetReferenceRow();
        const float stripTop = R.y + K * R.h;
        for (int slot : { 32, 33 })
        {
            const auto drawn = ViewSprites (*view, slot);
            ASSERT_EQ (drawn.size(), 1u) << slot;
            EXPECT_NEAR (drawn[0].y, stripTop, 0.5f) << slot;
            EXPECT_NEAR (drawn[0].h, 0.3f * inv * 900.0f, 0.5f) << slot;
        }
        EXPECT_NEAR (ViewSprites (*view, 32)[0].w, 4.0f * ViewSprites (*view, 32)[0].h, 0.5f);
        EXPECT_GT (ViewSprites (*view, 33)[0].x, ViewSprites (*view, 32)[0].x + ViewSprites (*view, 32)[0].w);
    }
}

// Rows narrower than the view are centred; wider rows scroll between v and 0.
TEST_F (ModulesViewTest, NarrowRowsAreCentredWideRowsScroll)
{
    Add (1, "Tracker");
    Add (3);
    Layout (C ({ M (1), M (3) }));
    {
        auto view = Make();
        ASSERT_TRUE (Draw (*view));
        const auto& scroll = view->GetRowsScroll();
        EXPECT_GT (scroll.lowerLimit, 0.0);
        EXPECT_EQ (scroll.lowerLimit, scroll.upperLimit);
        EXPECT_EQ (scroll.position, scroll.lowerLimit);
        const auto tracker = ViewSprites (*view, 1);
        ASSERT_EQ (tracker.size(), 1u);
        EXPECT_GT (tracker[0].x, (float) scroll.lowerLimit * 1320.0f - 1.0f);
    }
    for (int id = 4; id <= 12; ++id)
        Add (id);
    Layout (C ({ M (1), C ({ M (3), M (4), M (5), M (6), M (7), M (8), M (9), M (10), M (11), M (12) }) }));
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    const auto& scroll = view->GetRowsScroll();
    EXPECT_LT (scroll.lowerLimit, 0.0);
    EXPECT_EQ (scroll.upperLimit, 0.0);
    // A right-button horizontal drag over the rows moves them left.
    mouse.x = 600, mouse.y = (int) (view->GetReferenceRow().y + 20);
    mouse.dragging = 1, mouse.buttonDown = 1, mouse.rightButtonDown = 1;
    for (int f = 1; f <= 5; ++f)
    {
        mouse.dragX = -40 * f;
        mouse.dragStepX = -40;
        ASSERT_TRUE (Draw (*view));
    }
    EXPECT_LT (view->GetRowsScroll().position, -0.1);
    EXPECT_GE (view->GetRowsScroll().position, scroll.lowerLimit - 0.02);
}

// "INTRODUCTION" and names containing " MINI" are laid out without gaps.
TEST_F (ModulesViewTest, IntroductionAndMiniPatchesHaveNoGaps)
{
    Add (1, "Tracker");
    Add (3);
    Layout (C ({ M (1), M (3) }));
    const struct
    {
        const char* name;
        bool gap;
    } cases[] = { { "INTRODUCTION", false }, { "Acoustic MINI set", false }, { "INTRODUCTION 2", true },
                  { "MINIMAL", true }, { "Test Patch", true } };
    for (const auto& c : cases)
    {
        SetPatch (c.name, 1);
        auto view = Make();
        ASSERT_TRUE (Draw (*view)) << c.name;
        const auto tracker = ViewSprites (*view, 1);
        const auto other = ViewSprites (*view, 3);
        ASSERT_EQ (tracker.size(), 1u);
        ASSERT_EQ (other.size(), 1u);
        const float rowX = view->GetReferenceRow().x + 1320.0f * (float) view->GetRowsScroll().position;
        // With gaps the first panel stands a gap right of the row's start.
        const float offset = tracker[0].x - rowX;
        EXPECT_EQ (offset > 0.1f * tracker[0].w, c.gap) << c.name << " offset " << offset;
    }
}

TEST_F (ModulesViewTest, HintStripAtTheBottomAndNoneWithoutAHint)
{
    StandardPatch();
    SetPatch ("Test Patch", 2);
    auto view = Make();
    Api().SetHintText ("Drag to link", 1);
    ASSERT_TRUE (Draw (*view));
    const auto& last = Sprites (*view).back();
    EXPECT_NE (last.texture, nullptr);
    EXPECT_TRUE (last.texture->FindText ("Drag to link"));
    EXPECT_FLOAT_EQ (last.y, 900.0f * (1.0f - 0.035f));
    EXPECT_FLOAT_EQ (last.h, 900.0f * 0.035f);
    EXPECT_FLOAT_EQ (last.w, 1320.0f);

    Texture* hintTexture = last.texture;
    Api().SetHover (0, -1); // nothing hovered, no hint
    ASSERT_EQ (Api().GetHintText(), "");
    ASSERT_TRUE (Draw (*view));
    for (const auto& s : Sprites (*view))
        EXPECT_NE (s.texture, hintTexture);
    EXPECT_TRUE (hintTexture->FindText ("Drag to link")) << "an empty hint leaves the texture as it was";
}

// 't' flings the rack's panel open or shut; with the panel open a click in the bottom strip
// flings it shut and draws nothing else; the horizontal wheel then moves the engine's play
// position.
TEST_F (ModulesViewTest, PanelFlingsAndTheShuttle)
{
    StandardPatch();
    auto view = Make();
    ChainScroll().Reset (0.0);
    keys.Add ({ 0, 0, 't' });
    ASSERT_TRUE (Draw (*view));
    EXPECT_GT (ChainScroll().velocity, 0.1 * 900.0) << "opening";

    ChainScroll().Reset (1.0);
    ChainScroll().moving = 0;
    keys.Add ({ 0x74, 4, 't' });
    ASSERT_TRUE (Draw (*view));
    EXPECT_LT (ChainScroll().velocity, -0.1 * 900.0) << "closing, whatever the modifiers";

    ChainScroll().Reset (1.0);
    ChainScroll().moving = 0;
    mouse.x = 600, mouse.y = 895, mouse.clicked = 1;
    ASSERT_TRUE (Draw (*view));
    EXPECT_DOUBLE_EQ (ChainScroll().velocity, -0.25 * 900.0);
    EXPECT_EQ (Sprites (*view).size(), 1u) << "the background only";

    ChainScroll().Reset (1.0);
    ChainScroll().moving = 0;
    mouse.x = 600, mouse.y = 400, mouse.wheelX = 0.5f, mouse.wheelY = 0.1f;
    ASSERT_TRUE (Draw (*view));
    EXPECT_DOUBLE_EQ (standIn.Controller().GetEngine()->GetTransport().scrub.load(), 0.5);
    mouse.wheelX = 0.1f, mouse.wheelY = 0.5f;
    ASSERT_TRUE (Draw (*view));
    EXPECT_DOUBLE_EQ (standIn.Controller().GetEngine()->GetTransport().scrub.load(), 0.0);
    ChainScroll().Reset (0.0);
}

// A left drag from a kind-0 spot (slot 7, parameter 3) released on a kind-1 spot (slot 8,
// parameter 1) links them once, on the frame the drag ends; the cable then hangs between the
// two spots, follows them and goes with the link.
TEST_F (ModulesViewTest, LinkDragMakesOneLinkAndItsCable)
{
    Add (1, "Tracker");
    Add (7);
    Add (8);
    Layout (C ({ M (1), M (7), M (8) }));
    Spots (7, { { 3, 0, { 0.2f, 0.3f, 0.3f, 0.2f } } });
    Spots (8, { { 1, 1, { 0.2f, 0.3f, 0.3f, 0.2f } } });
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    const auto* source = LinkPicking::FindSpot (view->GetAPI().GetParameterSpots(), 7, 3);
    const auto* target = LinkPicking::FindSpot (view->GetAPI().GetParameterSpots(), 8, 1);
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);
    const Sprite s = source->sprite, t = target->sprite;
    const int dx = (int) (t.x - s.x), dy = (int) (t.y - s.y);

    mouse.x = (int) (s.x + s.w / 2), mouse.y = (int) (s.y + s.h / 2);
    mouse.dragging = 1, mouse.buttonDown = 1;
    for (int f = 1; f <= 4; ++f)
    {
        mouse.dragX = dx * f / 4, mouse.dragY = dy * f / 4;
        mouse.dragEnded = f == 4 ? 1u : 0u;
        ASSERT_TRUE (Draw (*view));
        EXPECT_EQ (Api().GetStoredParameters (8)->nodes[1].type == ModulationNode::Link, f == 4) << f;
        // The white drag line over the reference row.
        bool line = false;
        for (const auto& sprite : Sprites (*view))
            line = line || (sprite.kind == Sprite::lineStripXY && sprite.Lines().points == view->GetLinkDrag().Line()
                            && sprite.colour == ColourFromARGB (0xffffffffu));
        EXPECT_TRUE (line) << f;
    }
    mouse = MouseState {};
    ASSERT_TRUE (Draw (*view));
    EXPECT_EQ (view->GetLinkDrag().SourceSlot(), -1);
    const auto& node = Api().GetStoredParameters (8)->nodes[1];
    EXPECT_EQ (node.linkSlot, 7);
    EXPECT_EQ (node.linkParameter, 3);

    ASSERT_EQ (view->GetCables().Count(), 1);
    const Cable* cable = view->GetCables().At (8, 1);
    ASSERT_NE (cable, nullptr);
    const Sprite& R0 = view->GetReferenceRow();
    EXPECT_FLOAT_EQ (cable->points[0].x, R0.RelativeCentre (s).x);
    EXPECT_FLOAT_EQ (cable->points[29].y, R0.RelativeCentre (t).y);
    // Drawn: the reference quad, then a line strip of 30 points in the cable colour, 0.01 / K wide.
    bool drawn = false;
    const auto& list = Sprites (*view);
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i].kind == Sprite::lineStripXY && list[i].Lines().points == cable->Floats())
        {
            drawn = true;
            EXPECT_EQ (list[i].Lines().count, 30);
            EXPECT_FLOAT_EQ (list[i].Lines().width, 0.01f / view->GetZoom());
            EXPECT_EQ (list[i].colour, ColourFromARGB (0x80a0a0a0u));
            EXPECT_EQ (list[i - 1].x, R0.x);
            EXPECT_EQ (list[i - 1].w, R0.w);
        }
    EXPECT_TRUE (drawn);
    for (int f = 0; f < 5; ++f)
        ASSERT_TRUE (Draw (*view));
    const PointF a = cable->points[0], b = cable->points[29], mid = cable->points[15];
    EXPECT_GT (mid.y, a.y + (b.y - a.y) * (mid.x - a.x) / (b.x - a.x)) << "the middle hangs below the line";

    Api().RemoveLink (8, 1);
    ASSERT_TRUE (Draw (*view));
    EXPECT_EQ (view->GetCables().Count(), 0);
}

// Dropping a dragged module: on a member position (kind 8) of a chain header it is posted as a
// move to that member, which the command carries out (making the member when the chain has
// fewer); released away after hovering one it is posted as a removal; never hovering, nothing.
TEST_F (ModulesViewTest, ModuleDropsPostMoves)
{
    StandardPatch();
    Spots (2, { { 1, 8, { 0.1f, 0.30f, 0.8f, 0.1f } }, { 2, 8, { 0.1f, 0.40f, 0.8f, 0.1f } },
                { 5, 8, { 0.1f, 0.50f, 0.8f, 0.1f } } });
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    (void) standIn.TakeCommands();
    const auto* member5 = LinkPicking::FindSpot (view->GetAPI().GetParameterSpots(), 2, 5);
    ASSERT_NE (member5, nullptr);
    const Sprite target = member5->sprite;

    Texture* icon = view->GetAPI().CreateTexture (1);
    auto dragFrames = [&] (std::vector<std::pair<int, int>> points) {
        mouse = MouseState {};
        mouse.x = 20, mouse.y = 20;
        mouse.dragging = 1, mouse.buttonDown = 1;
        for (auto [px, py] : points)
        {
            Sprite sprite = Sprite::FromSize (40, 40);
            sprite.texture = icon;
            Api().SetDragState (5, sprite);
            mouse.dragX = px - mouse.x, mouse.dragY = py - mouse.y;
            ASSERT_TRUE (Draw (*view));
        }
        Api().SetDragState (0, Sprite {});
        mouse = MouseState {};
        ASSERT_TRUE (Draw (*view));
    };

    const int tx = (int) (target.x + 5), ty = (int) (target.y + 2);
    dragFrames ({ { 300, 800 }, { tx, ty } });
    const auto commands = standIn.TakeCommands();
    ASSERT_EQ (commands.size(), 1u);
    EXPECT_EQ (commands[0], "move module 5 to member 5");

    // Hovered, then released away: a removal. Never hovered: nothing.
    dragFrames ({ { tx, ty }, { 300, 800 } });
    EXPECT_EQ (standIn.TakeCommands(), std::vector<std::string> { "move module 5 out" });
    dragFrames ({ { 300, 800 }, { 310, 810 } });
    EXPECT_TRUE (standIn.TakeCommands().empty());

    // The move carried out: the chain node holding the header grows to member 5.
    dragFrames ({ { tx, ty } });
    auto* command = standIn.Controller().GetCommandQueue().Pop();
    ASSERT_NE (command, nullptr);
    (void) command->Invoke();
    delete command;
    const auto layout = Player().GetChainLayout();
    ASSERT_EQ (layout->GetNumChildren(), 3);
    EXPECT_EQ (layout->GetChild (2).moduleId, 0) << "its old place is empty";
    const auto& chain = layout->GetChild (1);
    ASSERT_EQ (chain.GetNumChildren(), 6);
    EXPECT_EQ (chain.GetChild (5).moduleId, 5);
    EXPECT_EQ (chain.GetChild (4).moduleId, 0);
    EXPECT_EQ (chain.GetChild (0).moduleId, 2);
}

// A header slot whose module is replaced gets a new view: the old one is released, so a reused
// slot never shows the module it held before.
TEST_F (ModulesViewTest, HeaderViewsFollowTheirSlotsModule)
{
    StandardPatch();
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    EXPECT_EQ (view->GetHeaderViewCount(), 3);
    auto* first = views[34];
    Remove (34);
    Add (34, "Patch Settings");
    ASSERT_TRUE (Draw (*view));
    (void) first;
    EXPECT_NE (std::find (journal->begin(), journal->end(), "release 34"), journal->end());
    EXPECT_EQ (std::count (journal->begin(), journal->end(), "make 34"), 2);
    EXPECT_EQ (view->GetHeaderViewCount(), 3);
}
} // namespace modules_view_tests

namespace modules_view_tests
{
// A patch of ten modules with twenty links between their controls, drawn as the rack draws it.
struct LinkedPatch : ModulesViewTest
{
    LinkedPatch()
    {
        std::vector<RackNode> chain;
        Add (1, "Tracker");
        Add (2, "Chain");
        chain.push_back (M (2));
        for (int id = 3; id <= 11; ++id)
        {
            Add (id);
            chain.push_back (M (id));
        }
        for (int id = 1; id <= 11; ++id)
            Spots (id, { { 0, 0, { 0.1f, 0.2f, 0.3f, 0.2f } }, { 1, 1, { 0.5f, 0.2f, 0.3f, 0.2f } },
                         { 2, 1, { 0.1f, 0.6f, 0.3f, 0.2f } } });
        Layout (C ({ M (1), C (chain) }));
        int links = 0;
        for (int id = 1; id <= 10 && links < 20; ++id)
        {
            links += Api().LinkParameters (id, 0, id + 1, 1) ? 1 : 0;
            links += Api().LinkParameters (id, 0, id + 1, 2) ? 1 : 0;
        }
        EXPECT_EQ (links, 20);
    }
};

// After the first frames (cables made, lists grown), a frame allocates nothing: 100 frames with
// twenty hanging cables.
TEST_F (LinkedPatch, FramesWithTwentyCablesAllocateNothing)
{
    auto view = Make();
    for (int f = 0; f < 10; ++f)
        ASSERT_TRUE (Draw (*view));
    ASSERT_EQ (view->GetCables().Count(), 20);
    AllocationCounter counter;
    for (int f = 0; f < 100; ++f)
        ASSERT_TRUE (Draw (*view));
    EXPECT_EQ (counter.count(), 0u);
    EXPECT_EQ (view->GetCables().Count(), 20);
}

// The frame holds the player lock from start to end; the audio thread never takes it with a
// blocking call, so 1000 blocks run while frames are drawn in a loop without one wait.
TEST_F (LinkedPatch, AudioBlocksNeverWaitForTheFrames)
{
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    Player().SetPreparedFlag (true);
    std::atomic<bool> done { false };
    std::atomic<int> accepted { 0 };
    std::size_t waits = 1, allocations = 1;
    std::thread audio ([&] {
        DedoridAudioBlock input { 128 };
        input.mono = new MonoBuffer();
        input.mono->sampleCount = 128;
        input.format = DedoridAudioBlock::Mono;
        auto result = std::make_unique<StereoBuffer>();
        result->sampleCount = 128;
        // Warm-up blocks outside the count (first-block preparations).
        for (int b = 0; b < 10; ++b)
            Player().Process (input, *result, -1, {}, nullptr, b, 44100);
        AllocationCounter counter;
        for (int b = 0; b < 1000; ++b)
            accepted += Player().Process (input, *result, -1, {}, nullptr, 10 + b, 44100);
        waits = counter.waits();
        allocations = counter.count();
        done = true;
    });
    int frames = 0;
    while (! done.load())
    {
        ASSERT_TRUE (Draw (*view));
        ++frames;
    }
    audio.join();
    EXPECT_EQ (accepted.load(), 1000);
    EXPECT_EQ (waits, 0u) << "an audio block waited";
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (frames, 0);
}
} // namespace modules_view_tests

namespace modules_view_tests
{
// While the rows scroll, a cable's ends stay on the centres of its two spots, taken against the
// unscrolled first row.
TEST_F (ModulesViewTest, CableEndsFollowScrollingRows)
{
    Add (1, "Tracker");
    std::vector<RackNode> chain;
    for (int id = 3; id <= 12; ++id)
    {
        Add (id);
        chain.push_back (M (id));
    }
    Layout (C ({ M (1), C (chain) }));
    Spots (4, { { 0, 0, { 0.2f, 0.3f, 0.3f, 0.2f } } });
    Spots (6, { { 1, 1, { 0.2f, 0.3f, 0.3f, 0.2f } } });
    ASSERT_TRUE (Api().LinkParameters (4, 0, 6, 1));
    auto view = Make();
    ASSERT_TRUE (Draw (*view));
    ASSERT_LT (view->GetRowsScroll().lowerLimit, 0.0) << "the rows are wider than the view";
    mouse.x = 700, mouse.y = (int) (view->GetReferenceRow().y + 30);
    mouse.dragging = 1, mouse.buttonDown = 1, mouse.rightButtonDown = 1;
    float firstX = -1.0f;
    for (int f = 1; f <= 6; ++f)
    {
        mouse.dragX = -30 * f, mouse.dragStepX = -30;
        ASSERT_TRUE (Draw (*view));
        const Cable* cable = view->GetCables().At (6, 1);
        ASSERT_NE (cable, nullptr);
        const auto& spots = view->GetAPI().GetParameterSpots();
        const Sprite& R0 = view->GetReferenceRow();
        EXPECT_FLOAT_EQ (cable->points[0].x, R0.RelativeCentre (LinkPicking::FindSpot (spots, 4, 0)->sprite).x) << f;
        EXPECT_FLOAT_EQ (cable->points[29].x, R0.RelativeCentre (LinkPicking::FindSpot (spots, 6, 1)->sprite).x) << f;
        if (firstX < 0.0f)
            firstX = cable->points[0].x;
    }
    EXPECT_LT (view->GetCables().At (6, 1)->points[0].x, firstX - 0.05f) << "the rows moved left";
}
} // namespace modules_view_tests
