/*
 * Tests the mouse logic of module editing without a window: picking link ends, dragging a link,
 * dropping a module and keeping the cable table up to date. Hand-made spots stand for the controls
 * on screen, and mouse states are fed in one frame at a time. LinkDrag and ModuleDrop remember
 * things between frames, so each scripted case starts with a new object and the order of its
 * frames matters. The cable test also uses the host fixture, because cables follow the links
 * stored in a player's parameters.
 */
#include "ui/LinkPicking.h"
#include "ui/ModuleEditing.h"

#include "framework/ModulationNode.h"
#include "framework/ParameterBlock.h"
#include "framework/SlotRecord.h"
#include "patch/ChainLayout.h"
#include "tests/HostApiFixture.h"
#include "ui/Layouter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace module_editing_tests
{
using namespace tonvexa::test;

// x and y are the top left corner in pixels. The kind goes into the setting field, which the
// picking rules go by.
ParameterSpot Spot (int slot, int parameter, int kind, float x, float y, float w, float h)
{
    ParameterSpot spot;
    spot.slot = slot;
    spot.parameter = parameter;
    spot.setting = kind;
    spot.sprite.x = x, spot.sprite.y = y, spot.sprite.w = w, spot.sprite.h = h;
    return spot;
}

// x and y are where the button went down, and dragX and dragY how far the pointer has moved since,
// so it is now at their sum. Any offset sets dragging and buttonDown; tests that need a drag
// without an offset, or the reverse, set dragging afterwards.
MouseState Pointer (int x, int y, int dragX = 0, int dragY = 0)
{
    MouseState m;
    m.x = x, m.y = y, m.dragX = dragX, m.dragY = dragY;
    m.dragging = (dragX != 0 || dragY != 0) ? 1u : 0u;
    m.buttonDown = m.dragging;
    return m;
}

// Checks each pair of kinds from 0 to 8. Kind 0 links to 1; kinds 2 and 4 link to 3, 4, 6 and 7;
// kinds 5 and 7 link to 6 and 7; the rest start nothing.
TEST (LinkPicking, PortKindTable)
{
    const int table[9][9] = {
        // target 0  1  2  3  4  5  6  7  8
        { 0, 1, 0, 0, 0, 0, 0, 0, 0 }, // source 0
        { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, // 1
        { 0, 0, 0, 1, 1, 0, 1, 1, 0 }, // 2
        { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, // 3
        { 0, 0, 0, 1, 1, 0, 1, 1, 0 }, // 4
        { 0, 0, 0, 0, 0, 0, 1, 1, 0 }, // 5
        { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, // 6
        { 0, 0, 0, 0, 0, 0, 1, 1, 0 }, // 7
        { 0, 0, 0, 0, 0, 0, 0, 0, 0 }, // 8
    };
    for (int s = 0; s < 9; ++s)
    {
        // A kind may start a link exactly when its row in the table has at least one 1.
        EXPECT_EQ (LinkPicking::StartsLink (s), s == 0 || s == 2 || s == 4 || s == 5 || s == 7) << s;
        for (int t = 0; t < 9; ++t)
            EXPECT_EQ (LinkPicking::MayLink (s, t), table[s][t] != 0) << s << " -> " << t;
    }
    // Sources just outside 0 to 8 must be refused. The targets 1 and 7 are valid for other
    // sources, so the refusal comes from the source alone.
    EXPECT_FALSE (LinkPicking::MayLink (-1, 1));
    EXPECT_FALSE (LinkPicking::MayLink (9, 7));
}

// Source and target picking over hand-made spot lists: overlaps, kinds, the drag offset.
TEST (LinkPicking, SmallerSpotWinsAndKindsFilter)
{
    const std::vector<ParameterSpot> spots = {
        Spot (7, 3, 0, 100, 100, 80, 80),  // a large source
        Spot (7, 4, 2, 120, 120, 20, 20),  // a small source inside it
        Spot (8, 1, 1, 400, 100, 60, 60),  // target of kind 1
        Spot (8, 2, 3, 400, 100, 30, 30),  // smaller, but of kind 3
        Spot (9, 0, 7, 600, 100, 40, 40),  // kind 7
        Spot (9, 1, 7, 600, 100, 40, 40),  // the same area: the first wins
        Spot (4, 1, 8, 300, 300, 50, 20),  // a member position: never a source
    };
    // Sources are picked at the press position. With a press at 105,105 and a drag of 20,20 the
    // sum 125,125 would hit the small spot, yet the large one is expected. The spot from 100 with
    // size 80 covers 100 to 179, so 180 is outside.
    const struct
    {
        const char* label;
        MouseState mouse;
        bool source;
        int sourceSlot, sourceParameter;
    } sources[] = {
        { "over the large only", Pointer (105, 105), true, 7, 3 },
        { "over both", Pointer (125, 125), true, 7, 4 },
        { "the drag offset is not used", Pointer (105, 105, 20, 20), true, 7, 3 },
        { "kind 1 never starts", Pointer (450, 150), false, 0, 0 },
        { "kind 8 never starts", Pointer (310, 305), false, 0, 0 },
        { "equal areas: the first", Pointer (610, 110), true, 9, 0 },
        { "right and bottom edges are outside", Pointer (180, 180), false, 0, 0 },
    };
    for (const auto& c : sources)
    {
        ParameterSpot out;
        // Stops at the first mismatch, because the checks on the picked spot mean something only
        // when one was found as expected.
        ASSERT_EQ (PickLinkSource (spots, c.mouse, out), c.source) << c.label;
        if (c.source)
        {
            EXPECT_TRUE (out.slot == c.sourceSlot && out.parameter == c.sourceParameter) << c.label;
        }
    }

    // Targets are picked at press plus drag. In the first case 110 + 300 gives 410 and 110 + 5
    // gives 115, which lies in both spots at 400; the smaller one has kind 3, which kind 0 may not
    // reach, so the larger one of kind 1 wins. Filtering by kind must therefore come before
    // comparing sizes.
    const struct
    {
        const char* label;
        int kind;
        MouseState mouse;
        bool found;
        int slot, parameter;
    } targets[] = {
        { "kind 0 to kind 1 under the dragged pointer", 0, Pointer (110, 110, 300, 5), true, 8, 1 },
        { "kind 0 over a target without a drag", 0, Pointer (410, 110), true, 8, 1 },
        { "kind 2 takes the smaller kind 3", 2, Pointer (100, 100, 305, 5), true, 8, 2 },
        { "kind 5 cannot reach kind 1 or 3", 5, Pointer (100, 100, 305, 5), false, 0, 0 },
        { "kind 5 reaches kind 7, the first of equals", 5, Pointer (100, 100, 505, 5), true, 9, 0 },
        { "kind 1 links nowhere", 1, Pointer (100, 100, 505, 5), false, 0, 0 },
    };
    for (const auto& c : targets)
    {
        ParameterSpot out;
        ASSERT_EQ (PickLinkTarget (spots, c.mouse, out, c.kind), c.found) << c.label;
        if (c.found)
        {
            EXPECT_TRUE (out.slot == c.slot && out.parameter == c.parameter) << c.label;
        }
    }
}

// The link drag frame by frame: exactly one link, on the frame the drag ends over a target.
TEST (LinkDrag, ScriptedDragsMakeOneLinkOnTheEndFrame)
{
    const std::vector<ParameterSpot> spots = {
        Spot (7, 3, 0, 100, 100, 40, 40), // source
        Spot (8, 1, 1, 400, 100, 40, 40), // allowed target
        Spot (8, 2, 3, 500, 100, 40, 40), // kind 3: not for a kind-0 source
        Spot (9, 5, 7, 700, 100, 40, 40), // kind 7 may link to kind 7, but not to itself
    };
    // Left, top, width and height of the area that line ends are measured against, as fractions
    // from 0 to 1.
    const Rect reference { 0, 50, 1000, 200 };
    struct Frame
    {
        int dragX, dragY;
        bool dragging, ended, right, consumed;
    };
    // A link needs a drag that began on a source in an earlier frame. So nothing is made when the
    // press at 300,300 hits no spot, although that drag ends at 410,110 on a target, nor when a
    // drag starts and ends in a single frame. After a right press, the rest of the same drag must
    // not start again.
    const struct
    {
        const char* label;
        int pressX, pressY;
        std::vector<Frame> frames;
        int links;          // links made
        int linkFrame;      // frame index of the link
    } cases[] = {
        { "onto the kind-1 spot", 110, 110,
          { { 10, 0, true, false, false, false }, { 200, 0, true, false, false, false }, { 305, 5, true, true, false, false },
            { 0, 0, false, false, false, false } }, 1, 2 },
        { "onto a forbidden kind", 110, 110,
          { { 10, 0, true, false, false, false }, { 405, 5, true, true, false, false }, { 0, 0, false, false, false, false } }, 0, -1 },
        { "back onto its own spot", 710, 110,
          { { 100, 0, true, false, false, false }, { 5, 5, true, true, false, false } }, 0, -1 },
        { "a right press cancels", 110, 110,
          { { 100, 0, true, false, false, false }, { 300, 0, true, false, true, false }, { 305, 5, true, true, false, false } }, 0, -1 },
        { "consumed by a view above", 110, 110,
          { { 100, 0, true, false, false, false }, { 305, 5, true, true, false, true } }, 0, -1 },
        { "started outside every spot", 300, 300,
          { { 10, 0, true, false, false, false }, { 110, -190, true, true, false, false } }, 0, -1 },
        { "a drag that starts and ends in one frame", 110, 110,
          { { 305, 5, true, true, false, false } }, 0, -1 },
    };
    for (const auto& c : cases)
    {
        LinkDrag drag;
        // Stays at -1 when no link is made, matching the value in the table.
        int links = 0, linkFrame = -1;
        for (int f = 0; f < (int) c.frames.size(); ++f)
        {
            const auto& fr = c.frames[(size_t) f];
            MouseState m = Pointer (c.pressX, c.pressY, fr.dragX, fr.dragY);
            // Replaces what Pointer worked out from the offset, so the script alone decides
            // whether a frame counts as dragging.
            m.dragging = fr.dragging ? 1u : 0u;
            m.dragEnded = fr.ended ? 1u : 0u;
            m.rightButtonDown = fr.right ? 1u : 0u;
            if (fr.consumed)
            {
                // When another view takes the mouse, the drag gets Cancel() in place of Step() for
                // that frame, so the end of the drag over the target makes no link.
                drag.Cancel();
                continue;
            }
            const auto step = drag.Step (spots, m, reference, false);
            if (step.connect)
            {
                ++links;
                linkFrame = f;
                // The ends can be fixed numbers because just one case makes a link, from slot 7 to
                // slot 8.
                EXPECT_EQ (step.sourceSlot, 7);
                EXPECT_EQ (step.sourceParameter, 3);
                EXPECT_EQ (step.targetSlot, 8);
                EXPECT_EQ (step.targetParameter, 1);
                // The line ends at the target's centre.
                EXPECT_FLOAT_EQ (drag.Line()[2], 0.42f) << c.label;
                // The target's centre is at 420,120, so x is 420 / 1000 = 0.42 and y is (120 - 50)
                // / 200 = 0.35. The pointer itself was at 415,115, so the line has snapped.
                EXPECT_FLOAT_EQ (drag.Line()[3], 0.35f) << c.label;
            }
        }
        EXPECT_EQ (links, c.links) << c.label;
        EXPECT_EQ (linkFrame, c.linkFrame) << c.label;
    }
}

TEST (LinkDrag, LineFollowsThePointerAwayFromTargets)
{
    const std::vector<ParameterSpot> spots = { Spot (7, 3, 0, 100, 100, 40, 40) };
    const Rect reference { 0, 50, 1000, 200 };
    LinkDrag drag;
    // The first dragging frame already yields a line; no earlier call is needed to arm it.
    const auto step = drag.Step (spots, Pointer (110, 110, 250, 100), reference, false);
    ASSERT_TRUE (step.drawLine);
    // The line starts at the source's centre, 120,120, not at the press point 110,110. With no
    // target near, it ends at the pointer: 360 / 1000 = 0.36 and (210 - 50) / 200 = 0.8.
    EXPECT_FLOAT_EQ (drag.Line()[0], 0.12f);
    EXPECT_FLOAT_EQ (drag.Line()[1], 0.35f);
    EXPECT_FLOAT_EQ (drag.Line()[2], 0.36f);
    EXPECT_FLOAT_EQ (drag.Line()[3], 0.8f);
    // The source's spot is gone (its panel scrolled away): no line, the drag goes on.
    const auto hidden = drag.Step ({}, Pointer (110, 110, 260, 100), reference, false);
    EXPECT_FALSE (hidden.drawLine);
    // The source is remembered by slot, so the drag can go on while its spot is missing from the
    // list.
    EXPECT_EQ (drag.SourceSlot(), 7);
}

// The drop as scripted frames: hovering member positions, releasing on one, away from all, or
// never hovering.
TEST (ModuleDrop, HoverAndReleaseDecide)
{
    // A drop reports the module id of the chain, 40, and not its slot number 4. Slot 5 has a spot
    // below but is left out of the layout.
    SlotRecord chain, other;
    chain.slot = 4, chain.moduleId = 40;
    other.slot = 6, other.moduleId = 60;
    LayoutSlots slots;
    slots.Add (chain);
    slots.Add (other);
    const std::vector<ParameterSpot> spots = {
        Spot (4, 1, 8, 100, 300, 100, 20), Spot (4, 2, 8, 100, 320, 100, 20),
        Spot (5, 1, 8, 300, 300, 100, 20), // a slot without a module: ignored
        Spot (4, 3, 1, 100, 340, 100, 20), // not a member position
    };
    struct Frame
    {
        int dragX, dragY;
        bool dragging;
    };
    // The press is at 150,300, so a vertical drag of 25 gives 325, inside member 2, which covers
    // 320 to 339. Leaving after a hover means remove, while a drag that met no member position
    // does nothing. That difference needs the drop to remember earlier frames.
    const struct
    {
        const char* label;
        std::vector<Frame> frames;
        ModuleDrop::Action action;
        int chainId, index;
    } cases[] = {
        { "released on member 2", { { 0, 10, true }, { 0, 25, true }, { 0, 0, false } }, ModuleDrop::Action::moveToMember, 40, 2 },
        { "hovered 1, released away", { { 0, 5, true }, { 0, 200, true }, { 0, 0, false } }, ModuleDrop::Action::remove, 0, 0 },
        { "never hovered", { { 0, 200, true }, { 0, 0, false } }, ModuleDrop::Action::none, 0, 0 },
        { "over an empty slot's position", { { 200, 5, true }, { 0, 0, false } }, ModuleDrop::Action::none, 0, 0 },
        { "over a plain control", { { 0, 45, true }, { 0, 0, false } }, ModuleDrop::Action::none, 0, 0 },
    };
    for (const auto& c : cases)
    {
        ModuleDrop drop;
        ModuleDrop::Outcome outcome;
        for (const auto& f : c.frames)
        {
            MouseState m = Pointer (150, 300, f.dragX, f.dragY);
            // The release frame has no offset, which would put the pointer back at 150,300 on
            // member 1. It does no harm because Release() takes no mouse state and decides from
            // the last Hover().
            m.dragging = f.dragging ? 1u : 0u;
            if (f.dragging)
            {
                Sprite icon;
                // Starts away from the member positions, so finding it at one of them proves that
                // Hover() moved it.
                icon.x = 1, icon.y = 1;
                drop.Hover (spots, m, 77, icon, slots);
                if (drop.TargetChainId() != 0)
                {
                    // The icon snaps onto the member position.
                    EXPECT_EQ (icon.x, 100.0f) << c.label;
                    // Members are counted from 1 and are 20 pixels high here: member 2 lies at 300
                    // + 20 * 1 = 320.
                    EXPECT_EQ (icon.y, 300.0f + 20.0f * (float) (drop.TargetIndex() - 1)) << c.label;
                }
            }
            else
            {
                outcome = drop.Release();
            }
        }
        EXPECT_EQ (outcome.action, c.action) << c.label;
        // For the outcome none, the other fields are not part of what is tested.
        if (c.action != ModuleDrop::Action::none)
        {
            EXPECT_EQ (outcome.moduleId, 77) << c.label;
            EXPECT_EQ (outcome.chainId, c.chainId) << c.label;
            EXPECT_EQ (outcome.memberIndex, c.index) << c.label;
        }
    }
}

// The cable table over a real player's stored parameters: a link gets one cable between the
// spot centres, keeps it while an end is off screen, and loses it when unlinked.
TEST (CableTable, FollowsTheLinksOfTheStoredParameters)
{
    HostApiFixture fixture;
    auto& api = *fixture.api;
    ASSERT_TRUE (api.LinkParameters (7, 3, 8, 1));
    // The link is stored at its target: node 1 of slot 8 changes type. This is why the table is
    // asked for a cable by target slot and parameter.
    ASSERT_EQ (api.GetStoredParameters (8)->nodes[1].type, (std::uint32_t) ModulationNode::Link);

    const Rect reference { 0, 100, 1000, 200 };
    std::vector<ParameterSpot> spots = { Spot (7, 3, 0, 100, 100, 40, 40), Spot (8, 1, 1, 400, 100, 40, 40) };
    CableTable table;
    table.Update (api, spots, reference);
    ASSERT_EQ (table.Count(), 1);
    const auto* cable = table.At (8, 1);
    ASSERT_NE (cable, nullptr);
    EXPECT_EQ (cable->thick, 0);
    // Point 0 is the source end and point 29 the target end. With the area starting at 100, the
    // source centre 120,120 becomes 0.12 and (120 - 100) / 200 = 0.1.
    EXPECT_FLOAT_EQ (cable->points[0].x, 0.12f);
    EXPECT_FLOAT_EQ (cable->points[0].y, 0.1f);
    EXPECT_FLOAT_EQ (cable->points[29].x, 0.42f);

    // One end off screen: unchanged.
    table.Update (api, { spots[1] }, reference);
    // Comparing pointers shows that the entry stayed where it was and was not removed and made
    // again.
    EXPECT_EQ (table.At (8, 1), cable);
    EXPECT_FLOAT_EQ (table.At (8, 1)->points[0].x, 0.12f);

    // The rows scrolled: both ends follow.
    spots[0].sprite.x -= 50, spots[1].sprite.x -= 50;
    table.Update (api, spots, reference);
    // Moving 50 pixels in an area 1000 wide shifts both ends by 0.05: 0.12 to 0.07 and 0.42 to
    // 0.37.
    EXPECT_FLOAT_EQ (table.At (8, 1)->points[0].x, 0.07f);
    EXPECT_FLOAT_EQ (table.At (8, 1)->points[29].x, 0.37f);

    // The target is enough to name the link. Both spots are still in the list, so the cable goes
    // because the stored link is gone, not because an end is hidden.
    api.RemoveLink (8, 1);
    table.Update (api, spots, reference);
    EXPECT_EQ (table.Count(), 0);
}
} // namespace module_editing_tests
