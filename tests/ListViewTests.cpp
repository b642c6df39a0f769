#include "ui/ListView.h"

#include "app/MotherModuleAPI.h"
#include "framework/DedoridModule.h"
#include "framework/SecretModuleAPI.h"
#include "framework/SlotRecord.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/HostApiFixture.h"
#include "tests/SlotTestProcessors.h"
#include "tests/TestSupport.h"
#include "ui/KeyCodes.h"
#include "ui/Layout.h"
#include "ui/SlotMachineSelectorView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace list_view_tests
{
using namespace tonvexa::test;

// A list that records what the base asks of it.
struct RecordingList : ListView
{
    // Item count per pane, handed out by ItemCount on request, so a test can change one pane's
    // length after construction, as the test of the Left key does.
    int counts[kMaxPanes] {};
    // ItemClicked's answer, which Frame passes on: false closes the list.
    bool clickAnswer = true;
    int found = -1; // FindItem's answer
    std::vector<std::pair<int, int>> drawn;    // (item, pane)
    std::vector<std::pair<int, int>> clicked;  // (item, pane)
    std::vector<std::pair<int, int>> moved;    // (item, pane)
    std::vector<std::tuple<int, int, std::string>> searched; // (pane, start, text)
    int held = 0;

    // The counts are filled in after the base constructor has run, so the base cannot see them
    // while it is being built. All kMaxPanes entries get the value, not just those of the panes in
    // use.
    RecordingList (ModuleAPI& api, int panes, int items) : ListView (api, panes, false)
    {
        for (int& c : counts)
            c = items;
    }
    bool DrawItem (Texture*, int index, int pane, std::uint32_t) override
    {
        drawn.emplace_back (index, pane);
        return true;
    }
    bool ItemClicked (int index, int pane, float) override
    {
        clicked.emplace_back (index, pane);
        return clickAnswer;
    }
    bool ItemHeld (int, int, float, float) override
    {
        ++held;
        return true;
    }
    // Also called when a key leaves the selection where it was, so the size of moved counts moves,
    // not changes of item.
    bool SelectionMoved (int index, int pane) override
    {
        moved.emplace_back (index, pane);
        return true;
    }
    int ItemCount (int pane) override { return counts[pane]; }
    // Gives a preset answer, so the tests see what the view searches for and what it does with the
    // result, not how texts are matched.
    int FindItem (int pane, int start, const std::string& text) override
    {
        searched.emplace_back (pane, start, text);
        return found;
    }
};

// A 1000 x 1000 view at 96 dpi with 1 cm rows: 26 rows per screen, panes 302 pixels wide.
struct Lists : ::testing::Test
{
    ControllerStandIn standIn;
    const Sprite screen = Sprite::FromSize (1000, 1000);

    // At 96 dpi 1000 pixels are 1000 / 96 x 2.54 = 26.46 cm, which gives the 26 rows of 1 cm.
    Lists() { standIn.SetDisplay (1000, 1000, 96.0f, 60); }

    std::unique_ptr<RecordingList> Make (int panes, int items)
    {
        return std::make_unique<RecordingList> (standIn.Api(), panes, items);
    }
    // Builds a new KeyState for each call, so a press lasts for one frame and a call without
    // arguments is an idle frame.
    bool Run (ListView& list, const MouseState& mouse = MouseState(), std::vector<Keys::KeyPress> presses = {})
    {
        KeyState keys;
        for (const auto& press : presses)
            keys.Add (press);
        return list.Frame (screen, Sprite(), mouse, keys);
    }
    // The third value repeats the low 16 bits of the code, so Key ('B') holds 66 in both places.
    static Keys::KeyPress Key (std::int32_t code) { return { code, 0, (std::uint16_t) (code & 0xffff) }; }
    // A pointer over row `row` of pane `pane` (rows are 1000 / 26 high).
    static MouseState At (int pane, int row)
    {
        MouseState m;
        // 150 is about the middle of a 302 pixel pane, and the added half row puts the pointer in
        // the centre of its row: row 14 gives 14.5 x 38.46 = 557, well inside 538.5 to 576.9, so
        // rounding cannot reach a neighbour.
        m.x = 302 * pane + 150;
        m.y = (int) ((row + 0.5) * 1000.0 / 26.0);
        return m;
    }
};

// The height in centimetres, divided by the line height and rounded down, is held within 3 to 50
// rows. 1000 pixels give 26 rows of 1 cm or 13 of 2 cm; 20 pixels are 0.53 cm and rise to 3;
// 100000 would give 2645 and drop to 50. A dpi or line height of 0 gives the minimum.
TEST_F (Lists, RowsPerScreenFollowTheHeightInLineHeights)
{
    struct Case
    {
        int height;
        float dpi, lineHeight;
        int rows;
    };
    const Case cases[] = {
        { 1000, 96.0f, 1.0f, 26 }, { 1000, 96.0f, 2.0f, 13 }, { 20, 96.0f, 1.0f, 3 },
        { 100000, 96.0f, 1.0f, 50 }, { 1000, 0.0f, 1.0f, 3 }, { 1000, 96.0f, 0.0f, 3 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ListView::RowsPerScreen (c.height, c.dpi, c.lineHeight), c.rows) << c.height << " " << c.lineHeight;
    EXPECT_EQ (Make (1, 5)->GetRowsPerScreen(), 26);
}

TEST_F (Lists, ScrollLimitsAndTheWheelUnderThePointerOnly)
{
    auto shortList = Make (1, 5);
    Run (*shortList);
    // For 5 items the lower limit would be 26 - 5 - 3 = 18, above the upper one of 26 / 3 = 8.
    // Both then become the midpoint, 13, which leaves no room to scroll.
    const auto& pane = shortList->GetPane (0).scroll;
    EXPECT_EQ (pane.lowerLimit, pane.upperLimit) << "a short list stays in place";

    auto list = Make (2, 100);
    Run (*list);
    // A position is the row in which item 0 stands. At 26 - 100 - 3 = -77 the last item, 99, is in
    // row 22 and three rows stay empty below it; at 8 there are eight empty rows above item 0.
    EXPECT_EQ (list->GetPane (0).scroll.lowerLimit, 26 - 100 - 3);
    EXPECT_EQ (list->GetPane (0).scroll.upperLimit, 26 / 3);
    const double before1 = list->GetPane (1).scroll.position;
    const double before0 = list->GetPane (0).scroll.position;
    MouseState wheel = At (0, 5);
    wheel.wheelY = -3.0f;
    Run (*list, wheel);
    // A negative wheelY lowers the position, which moves the items up.
    EXPECT_LT (list->GetPane (0).scroll.position, before0);
    EXPECT_EQ (list->GetPane (1).scroll.position, before1) << "pane 1 is not under the pointer";

    // A right-button drag does not scroll.
    const double now0 = list->GetPane (0).scroll.position;
    // dragY is the whole way since the press and dragStepY the way in this frame, so the third
    // frame has -30 and -10. The allocation test further down drags without rightButtonDown and
    // does scroll.
    for (int i = 0; i < 10; ++i)
    {
        MouseState drag = At (0, 5);
        drag.buttonDown = drag.rightButtonDown = drag.dragging = 1;
        drag.dragY = -10 * (i + 1);
        drag.dragStepY = -10;
        Run (*list, drag);
    }
    EXPECT_NEAR (list->GetPane (0).scroll.position, now0, 1e-9);
}

// Rows are drawn only when they enter a free cache slot; a scroll by one row draws one row.
TEST_F (Lists, RowCacheDrawsOnlyRowsComingIntoView)
{
    auto list = Make (1, 100);
    Run (*list);
    // Position 26 / 3 = 8 at the top: items 0 .. 18 fill rows 8 .. 26 (row 26 partly).
    const auto first = list->drawn.size();
    EXPECT_GT (first, 0u);
    for (const auto& d : list->drawn)
        EXPECT_EQ (d.second, 0);
    Run (*list);
    EXPECT_EQ (list->drawn.size(), first) << "a still frame draws nothing";

    // Scroll down one row at a time past a screen: every frame draws the new row only.
    for (int step = 0; step < 40; ++step)
    {
        // Cleared before the wheel frame, so the size checked after it counts that frame's rows
        // alone. Forty steps go well past the 26 rows of a screen, so slots of rows that have left
        // must be used again.
        list->drawn.clear();
        MouseState wheel = At (0, 5);
        wheel.wheelY = -1.0f;
        Run (*list, wheel);
        EXPECT_LE (list->drawn.size(), 1u) << step;
        for (int i = 0; i < 30; ++i)
            Run (*list); // settles
    }
    list->drawn.clear();
    // Nothing moves between here and the next frame, so the rows drawn then come from the
    // invalidation alone.
    list->InvalidateRows();
    Run (*list);
    EXPECT_GE (list->drawn.size(), 26u) << "every visible row is drawn again";
}

// Page keys move by one screen of 26 rows, so Page Up goes from 40 to 14. Moves past an end stop
// at the first or last item, and Home gives selection 0 even when there are no items. Each of
// these presses reports one SelectionMoved, also when the item stays the same.
TEST_F (Lists, KeysMoveTheSelectionWithinTheItems)
{
    struct Case
    {
        const char* name;
        int items, selection;
        std::int32_t key;
        int expected;
    };
    const Case cases[] = {
        { "Down", 10, 3, ViewKeys::down, 4 },
        { "Up at the top", 10, 0, ViewKeys::up, 0 },
        { "Page Down on the last item", 100, 99, ViewKeys::pageDown, 99 },
        { "Page Up", 100, 40, ViewKeys::pageUp, 14 },
        { "End", 100, 3, ViewKeys::end, 99 },
        { "Home on an empty list", 0, -1, ViewKeys::home, 0 },
    };
    for (const auto& c : cases)
    {
        auto list = Make (1, c.items);
        // A selection of -1 in the table means that nothing is selected before the key arrives.
        if (c.selection >= 0)
            list->SelectItem (c.selection);
        // Leaves out whatever SelectItem reported, so the size below counts the key alone.
        list->moved.clear();
        EXPECT_TRUE (Run (*list, MouseState(), { Key (c.key) })) << c.name;
        EXPECT_EQ (list->GetSelection(), c.expected) << c.name;
        EXPECT_EQ (list->moved.size(), 1u) << c.name;
    }

    // Return without a selection keeps the list; with one, it is a click at x 0.
    auto list = Make (1, 10);
    EXPECT_TRUE (Run (*list, MouseState(), { Key (ViewKeys::returnKey) }));
    EXPECT_TRUE (list->clicked.empty());
    list->SelectItem (4);
    list->clickAnswer = false;
    EXPECT_FALSE (Run (*list, MouseState(), { Key (ViewKeys::returnKey) }));
    EXPECT_EQ (list->clicked, (std::vector<std::pair<int, int>> { { 4, 0 } }));
}

// Each search starts at the current selection and not at the row where typing began. "B" starts at
// 7 and finds 12, so "BA" starts at 12. The first backspace searches again for "B" from 12; the
// second leaves an empty text.
TEST_F (Lists, TypeAheadSearchesFromTheSelection)
{
    auto list = Make (1, 50);
    list->SelectItem (7);
    list->found = 12;
    Run (*list, MouseState(), { Key ('B'), Key ('A') });
    Run (*list, MouseState(), { Key (ViewKeys::backspace), Key (ViewKeys::backspace) });
    using Search = std::tuple<int, int, std::string>;
    EXPECT_EQ (list->searched, (std::vector<Search> { { 0, 7, "B" }, { 0, 12, "BA" }, { 0, 12, "B" } }))
        << "no search for the empty text";
    EXPECT_EQ (list->GetSelection(), 12);

    // No match leaves the selection.
    list->found = -1;
    // The two backspaces had emptied the text, so it is now "Z" alone. A result of -1 is not taken
    // as a selection, but the typed letter is kept.
    Run (*list, MouseState(), { Key ('Z') });
    EXPECT_EQ (list->GetSelection(), 12);
    EXPECT_EQ (list->GetTypeAhead(), "Z");
}

TEST_F (Lists, LeftKeepsTheScreenRowInTheNeighbouringPane)
{
    auto list = Make (2, 100);
    // With 3 items the limits 26 - 3 - 3 = 20 and 8 meet at their midpoint, which is the position
    // 14 used below.
    list->counts[0] = 3;
    Run (*list);
    // Pane 1 (position 8) selects item 10 in screen row 18. Pane 0's three items stand still at
    // position 14, so that row would hold its item 4, limited to its last item, 2.
    MouseState click = At (1, 18);
    click.clicked = 1;
    Run (*list, click);
    // Both must hold before Left is pressed, because the expected item is worked out from row 18
    // of pane 1.
    ASSERT_EQ (list->GetCurrentPane(), 1);
    ASSERT_EQ (list->GetSelection(), 10);
    Run (*list, MouseState(), { Key (ViewKeys::left) });
    EXPECT_EQ (list->GetCurrentPane(), 0);
    EXPECT_EQ (list->GetSelection(), 2);
}

TEST_F (Lists, ClickingClosesByTheAnswerOutsideTheColumnAndOnEmptySpace)
{
    auto list = Make (1, 5);
    Run (*list);
    // Position (lo + hi) / 2 with lo = 18, hi = 8: 13; item 0 is in row 13.
    MouseState onRow = At (0, 14);
    onRow.clicked = 1;
    EXPECT_TRUE (Run (*list, onRow));
    // Row 14 minus position 13 is item 1; the click both selects the item and reports it.
    EXPECT_EQ (list->clicked, (std::vector<std::pair<int, int>> { { 1, 0 } }));
    EXPECT_EQ (list->GetSelection(), 1);
    list->clickAnswer = false;
    EXPECT_FALSE (Run (*list, onRow)) << "a false answer closes";

    // Row 2 lies above item 0 in row 13, so the pointer is inside the pane but on no item.
    MouseState away = At (0, 2);
    away.clicked = 1;
    EXPECT_FALSE (Run (*Make (1, 5), away)) << "empty space in the pane closes";
    MouseState outside = At (0, 14);
    // The single pane is 302 pixels wide, so x 900 lies beside it although row 14 holds an item.
    outside.x = 900;
    outside.clicked = 1;
    EXPECT_FALSE (Run (*Make (1, 5), outside)) << "outside the column closes";

    MouseState held = At (0, 14);
    held.buttonDown = 1;
    // One frame with the count already at 30 brings one ItemHeld call, so the test need not run
    // the frames before it.
    held.holdFrames = 30;
    auto holding = Make (1, 5);
    Run (*holding, held);
    EXPECT_EQ (holding->held, 1);
}

// A list whose rows hold a short text, as the real lists draw them.
struct TextList : ListView
{
    int items;
    TextList (ModuleAPI& api, int panes, int count) : ListView (api, panes, false), items (count) {}
    bool DrawItem (Texture* texture, int index, int, std::uint32_t) override
    {
        if (texture != nullptr)
            texture->Text (index % 2 == 0 ? "Even row" : "Odd row", Rect { 0.0f, 0.0f, 1.0f, 1.0f }, 0.7f, 1, 1);
        return true;
    }
    bool ItemClicked (int, int, float) override { return true; }
    int ItemCount (int) override { return items; }
};

// Three panes of 50 rows take 4 + 3 x (3 + 52) textures: all of them fit the view's host API.
TEST_F (Lists, ThreePanesOfFiftyRowsFitTheTextureBudget)
{
    // 2000 pixels are 52.9 cm, which would give 52 rows; the limit cuts them to 50, the largest
    // screen a pane can have.
    standIn.SetDisplay (1000, 2000, 96.0f, 60);
    TextList list (standIn.Api(), 3, 200);
    ASSERT_EQ (list.GetRowsPerScreen(), 50);
    Run (list);
    for (int pane = 0; pane < 3; ++pane)
    {
        // Two slots more than the rows of a screen: at a position between two rows, parts of 51
        // rows are in view at once.
        EXPECT_EQ (list.GetPane (pane).slotCount, 52) << pane;
        for (int slot = 0; slot < 52; ++slot)
            ASSERT_NE (list.GetPane (pane).rowTextures[slot], nullptr) << pane << " " << slot;
        for (Texture* spare : list.GetPane (pane).spareTextures)
            EXPECT_NE (spare, nullptr) << pane;
    }
}

// Once the rows are cached, frames of a scrolling list allocate nothing.
TEST_F (Lists, ScrollingFramesAllocateNothing)
{
    TextList list (standIn.Api(), 3, 300);
    // One empty key state serves all frames, so building it does not count among the allocations.
    KeyState keys;
    // Drags of 25 frames, each begun by a press, up and down in turn, over the three panes.
    auto frame = [&] (int i) {
        // Frame 80, for example, is stroke 3 with k 5: pane 3 % 3 = 0 and direction 3 / 3 = 1, so
        // a step of 12 and a dragY of 60. Three strokes go one way, one per pane, and the next
        // three go back, so the pattern repeats after 150 frames.
        const int stroke = i / 25, k = i % 25;
        MouseState drag = At (stroke % 3, 10);
        drag.buttonDown = 1;
        drag.pressed = k == 0 ? 1 : 0;
        drag.dragging = k == 0 ? 0 : 1;
        drag.dragStepY = k == 0 ? 0 : (stroke / 3) % 2 == 0 ? -12 : 12;
        drag.dragY = drag.dragStepY * k;
        list.Frame (screen, Sprite(), drag, keys);
    };
    // Twelve strokes, which are two full rounds of the pattern; the measured frames then repeat
    // the first four strokes.
    for (int i = 0; i < 300; ++i)
        frame (i); // every row the measured frames reach has been drawn once
    double travelled = 0.0;
    // Created after the warm-up, whose frames may allocate while rows are drawn for the first
    // time.
    tonvexa::test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i)
    {
        // Holds the sum of the positions before the frame minus the sum after it. The absolute
        // value is taken per frame, since strokes in opposite directions would otherwise cancel
        // out.
        double before = 0.0;
        for (int pane = 0; pane < 3; ++pane)
            before += list.GetPane (pane).scroll.position;
        frame (i);
        for (int pane = 0; pane < 3; ++pane)
            before -= list.GetPane (pane).scroll.position;
        travelled += std::abs (before);
    }
    EXPECT_EQ (counter.count(), 0u);
    // Without this check a list that stood still would pass the test above as well.
    EXPECT_GT (travelled, 20.0) << "the frames did scroll";
}

// --- layouts ------------------------------------------------------------------------------------

void ExpectCell (const Rect& cell, Rect expected, const char* name)
{
    // Cells are fractions of the area and come from float arithmetic, hence the tolerance.
    EXPECT_NEAR (cell.x, expected.x, 1e-6f) << name;
    EXPECT_NEAR (cell.y, expected.y, 1e-6f) << name;
    EXPECT_NEAR (cell.w, expected.w, 1e-6f) << name;
    EXPECT_NEAR (cell.h, expected.h, 1e-6f) << name;
}

TEST (Layouts, CellsOfSplitsGridsAndTheBase)
{
    const Sprite area = Sprite::FromSize (400, 200);
    // The first cell takes a quarter of the width. A split has two cells, so further steps stay on
    // the second.
    UI::SplitLayout split (area, 0.25f, true);
    ExpectCell (split.CurrentCell(), { 0.0f, 0.0f, 0.25f, 1.0f }, "split, first");
    for (int i = 0; i < 3; ++i)
    {
        split.Advance();
        ExpectCell (split.CurrentCell(), { 0.25f, 0.0f, 0.75f, 1.0f }, "split, later");
    }
    UI::SplitLayout stacked (area, 0.4f, false);
    stacked.Advance();
    ExpectCell (stacked.CurrentCell(), { 0.0f, 0.4f, 1.0f, 0.6f }, "split above and below");

    // A cell is 1/4 wide and 1/2 high and gives up a tenth of that on each side. Five steps pass
    // the four cells of the first row and reach row 1, column 1: x is 0.25 + 0.025, y is 0.5 +
    // 0.05, and 0.2 x 0.4 is left.
    UI::GridLayout grid (area, 4, 2, 0.1f, 0.1f, true);
    for (int i = 0; i < 5; ++i)
        grid.Advance();
    ExpectCell (grid.CurrentCell(), { 0.275f, 0.55f, 0.2f, 0.4f }, "sixth cell");
    // Three more steps reach index 8, which would open a third row, at y 2 x 0.5 + 0.05 = 1.05.
    for (int i = 0; i < 3; ++i)
        grid.Advance();
    EXPECT_GE (grid.CurrentCell().y, 1.0f) << "past the grid the cells lie outside";
    grid.Reset();
    ExpectCell (grid.CurrentCell(), { 0.025f, 0.05f, 0.2f, 0.4f }, "reset");

    UI::Layout base (area);
    base.Advance();
    ExpectCell (base.CurrentCell(), { 0.0f, 0.0f, 1.0f, 1.0f }, "base");

    // Taking a nested layout moves the parent on.
    UI::Layout rows = UI::RowLayout (area, 2, 0.0f, 0.0f);
    auto outer = UI::RowLayout (area, 2, 0.0f, 0.0f);
    // The columns take outer's current row, and outer stands on row 1 before a column has been
    // used. Two columns share the 400 pixels, so they are 200 wide and the second starts at x 200.
    auto columns = outer.ColumnsNext (2, 0.0f, 0.0f);
    EXPECT_EQ (outer.row, 1);
    const Sprite second = columns.NextRect();
    EXPECT_NEAR (second.w, 200.0f, 1e-3f);
    EXPECT_NEAR (columns.NextRect().x, 200.0f, 1e-3f);
    (void) rows;
}

// --- the selector popup -------------------------------------------------------------------------

struct Items : DedoridModule::SlotMachineSelector
{
    // Two texts begin with the same letter in different case and one is empty, which the search
    // tests rely on.
    std::vector<std::string> texts { "Alpha", "beta", "", "Bravo" };
    int value = 0;
    int calls = 0; // every call after construction of the popup
    std::vector<int> sets;
    // The comma operator counts the call and then yields the value. All four methods count, so an
    // unchanged number shows that the selector was left alone.
    int GetCount() override { return ++calls, (int) texts.size(); }
    // An index outside the texts gives an empty text instead of reading past the vector.
    std::string GetItemText (int i) override { return ++calls, (i >= 0 && i < (int) texts.size() ? texts[(size_t) i] : ""); }
    void Set (int v) override
    {
        ++calls;
        sets.push_back (v);
        value = v;
    }
    int Get() override { return ++calls, value; }
};

struct Popup : ::testing::Test
{
    HostApiFixture f;
    // Declared after f because it is built on f's API: members are destroyed in reverse order, so
    // this one goes first.
    std::unique_ptr<SecretModuleAPI> moduleApi;
    const Sprite screen = Sprite::FromSize (1000, 1000);
    static constexpr int kSlot = 6;

    Popup()
    {
        f.api->GetViewState().displayDensity = 96.0f;
        f.api->GetViewState().viewWidth = 1000;
        f.api->GetViewState().viewHeight = 1000;
        // The slot holds a processor before the module API is made for it, so a popup opens on a
        // slot in use.
        f.player->GetSlot (kSlot).SetProcessor (std::make_shared<TestProcessor>());
        moduleApi = std::make_unique<SecretModuleAPI> (*f.api, kSlot);
    }
    bool Run (ListView& list, const MouseState& mouse = MouseState(), std::vector<Keys::KeyPress> presses = {})
    {
        KeyState keys;
        for (const auto& press : presses)
            keys.Add (press);
        return list.Frame (screen, Sprite(), mouse, keys);
    }
};

TEST_F (Popup, TypeAheadWrapsSkipsEmptyTextsAndIgnoresCase)
{
    Items items;
    items.value = 3;
    SlotMachineSelectorView popup (*moduleApi, items, false);
    EXPECT_EQ (popup.GetSelection(), 3);
    // From "Bravo": "B" wraps around to "beta"; "BR" finds "Bravo" again.
    EXPECT_EQ (popup.FindItem (0, 3, "B"), 3);
    EXPECT_EQ (popup.FindItem (0, 0, "B"), 1);
    EXPECT_EQ (popup.FindItem (0, 2, "BR"), 3);
    EXPECT_EQ (popup.FindItem (0, 0, "C"), -1);
    EXPECT_EQ (popup.FindItem (0, 3, ""), 3) << "the empty text matches the first non-empty item";
    EXPECT_EQ (popup.FindItem (0, 2, ""), 3) << "the empty item is skipped";
    EXPECT_TRUE (Run (popup, MouseState(), { { 'B', 0, 'b' } }));
    EXPECT_EQ (popup.GetSelection(), 3);
}

TEST_F (Popup, ClickSetsAndClearsTheDrumEscapeDoesNot)
{
    Items items;
    SlotMachineSelectorView popup (*moduleApi, items, false);
    ASSERT_TRUE (Run (popup));
    // Set by hand, so that the 0 found below must come from the choice.
    items.initialised.store (1);
    popup.SelectItem (1);
    EXPECT_FALSE (Run (popup, MouseState(), { { ViewKeys::returnKey, 0, 13 } })) << "a choice closes the list";
    EXPECT_EQ (items.sets, (std::vector<int> { 1 }));
    EXPECT_EQ (items.initialised.load(), 0) << "the drum sets itself up for the new item";

    Items other;
    SlotMachineSelectorView escaped (*moduleApi, other, false);
    // Escape gives the same false as a choice; the difference is that Set is not called.
    EXPECT_FALSE (Run (escaped, MouseState(), { { ViewKeys::escape, 0, 27 } }));
    EXPECT_TRUE (other.sets.empty());
}

// Every row whose text equals the current item's is bright; an empty text never is.
TEST_F (Popup, RowsWithTheCurrentTextAreBright)
{
    Items items;
    items.texts = { "Alpha", "Bravo", "Alpha", "" };
    items.value = 2;
    SlotMachineSelectorView popup (*moduleApi, items, false);
    // Draws one row into a texture of its own and returns the first line of layer 0 that begins
    // with SetColour, or an empty string if there is none. Comparing these lines compares
    // brightness without naming a colour value.
    auto greyOf = [&] (int index) {
        Texture* texture = moduleApi->NewTexture (1);
        popup.DrawItem (texture, index, 0, ListView::kItemColour);
        for (const auto& line : FormatList (texture->GetLayer (0)))
            if (line.rfind ("SetColour", 0) == 0)
                return line;
        return std::string();
    };
    const std::string bright = greyOf (0);
    // Two empty strings would be equal too, so the comparisons below need a colour line here.
    ASSERT_FALSE (bright.empty());
    EXPECT_EQ (greyOf (2), bright);
    EXPECT_NE (greyOf (1), bright);
    // Changed while the popup exists: the rows drawn next already go by the new value.
    items.value = 3;
    EXPECT_NE (greyOf (3), bright) << "the empty current text is dim";
    EXPECT_EQ (greyOf (3), greyOf (1));
}

// The module is replaced (or the patch cleared) while its list is open: the list closes on its
// next frame without touching the selector, which may be gone.
TEST_F (Popup, ClosesWithoutTouchingTheSelectorOnceItsModuleHasGone)
{
    for (const bool replaced : { true, false })
    {
        // Gives each pass a processor that is in place when the popup is made; the pass then
        // replaces or removes it.
        f.player->GetSlot (kSlot).SetProcessor (std::make_shared<TestProcessor>());
        auto items = std::make_unique<Items>();
        SlotMachineSelectorView popup (*moduleApi, *items, false);
        ASSERT_TRUE (Run (popup));
        if (replaced)
            f.player->GetSlot (kSlot).SetProcessor (std::make_shared<TestProcessor>());
        else
            f.player->GetSlot (kSlot).SetProcessor (nullptr);
        // Taken after an ordinary frame, since that one may ask the selector for its items.
        const int callsBefore = items->calls;
        MouseState click;
        click.x = 150;
        click.y = 500;
        click.clicked = 1;
        // Return on the selected item would otherwise end in a call of Set, so this input tests
        // that the check for the module comes before the input is handled.
        EXPECT_FALSE (Run (popup, click, { { ViewKeys::returnKey, 0, 13 } })) << replaced;
        EXPECT_EQ (items->calls, callsBefore) << replaced;
        EXPECT_EQ (popup.GetSelector(), nullptr) << replaced;
        // A freed selector is never read again (an AddressSanitizer build checks the frame).
        items.reset();
        EXPECT_FALSE (Run (popup)) << replaced;
        EXPECT_EQ (popup.ItemCount (0), 0);
    }
}

TEST (SlotGeneration, RaisedByEveryReplacementOfTheProcessor)
{
    HostApiFixture f;
    auto& slot = f.player->GetSlot (3);
    auto& record = f.player->GetSlotRecord (3);
    // Counts are compared with this starting value, as setting up the fixture may already have
    // raised it.
    const auto start = record.generation.load();
    auto processor = std::make_shared<TestProcessor>();
    slot.SetProcessor (processor);
    EXPECT_EQ (record.generation.load(), start + 1);
    slot.SetProcessor (processor);
    EXPECT_EQ (record.generation.load(), start + 1) << "the same processor again replaces nothing";
    slot.SetProcessor (nullptr);
    EXPECT_EQ (record.generation.load(), start + 2);
    // If the number went back, an old one could come round again, and whoever compares numbers
    // would miss a replacement.
    record.Reset();
    EXPECT_EQ (record.generation.load(), start + 2) << "a cleared record keeps counting";
}
} // namespace list_view_tests
