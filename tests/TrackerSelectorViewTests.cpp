// The tracker list: its entries from a temporary "Trackers" folder of hand-made set-up files and
// the built-in trackers, the drawn names, the set-up table applied to the host's tracker
// settings, the replacement requested from the host, the search over the catalogue, and how a
// tracker panel's top strip opens it.

#include "app/PluginCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "framework/SecretModuleAPI.h"
#include "patch/ChainLayout.h"
#include "recognition/TrackerPanel.h"
#include "render/Texture.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "ui/KeyCodes.h"
#include "ui/TrackerSelectorView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tracker_selector_view_tests
{
// Stands in for the render loop's view opening: a view handed to OpenView is kept in a list
// instead of being shown, so a test can check how many were opened and of what type.
struct RecordingLoop : tonvexa::test::TestRenderLoop
{
    // The raw pointer is taken over here, so the caller must not release the view again
    // afterwards.
    void OpenView (View* view) override { opened.emplace_back (view); }
    struct Release
    {
        // Views are given back through their own Release() rather than deleted directly, which is
        // why the list needs a custom deleter.
        void operator() (View* v) const { v->Release(); }
    };
    std::vector<std::unique_ptr<View, Release>> opened;
};

// A controller whose player's layout starts with the tracker, a "Trackers" folder made anew.
struct Fixture
{
    Fixture()
    {
        // Stopped first, so that no timer callback of the controller runs in between the test's
        // own calls.
        controller->stopTimer();
        ChainLayout root;
        root.SetChild (0, 42);
        controller->GetPlayer()->SetChainLayout (root);
        folder = tonvexa::test::dataFolder().getChildFile ("Trackers");
        // Files left by an earlier run would shift the row numbers the tests rely on. The folder
        // is not created again here; Write() or a choice in the view does that.
        folder.deleteRecursively();
        // Drains what the set-up above may have queued and drops the result, so a test's first
        // Queued() reports only its own commands.
        Queued();
    }
    // Views that a test declares after the fixture are destroyed before this runs, so they never
    // outlive the controller they reach through slotApi. Keep that order in new tests.
    ~Fixture()
    {
        folder.deleteRecursively();
        controller.reset();
    }
    // Creates the folder on demand. A failed ASSERT returns from this helper only: the test is
    // marked as failed but carries on.
    void Write (const std::string& path, const std::string& text)
    {
        auto file = folder.getChildFile (path);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }
    // The module names the host was asked to load since the last call.
    std::vector<std::string> Queued()
    {
        std::vector<std::string> names;
        // Pops until the queue gives null, so a call leaves it empty and a second call in a row
        // returns nothing new.
        while (auto* command = controller->GetCommandQueue().Pop())
        {
            // The popped command belongs to the caller. Owning it before the type check also frees
            // the commands that are not load requests, which are otherwise ignored.
            std::unique_ptr<TonvexaCommand> owned (command);
            if (auto* load = dynamic_cast<TonvexaInterface::LoadPluginCommand*> (command))
                names.push_back (load->moduleName.toStdString());
        }
        return names;
    }
    // Reads pane 1, the middle one, which holds the list; the names come in row order, with the
    // separator as an entry of its own.
    std::vector<std::string> Names (const TrackerSelectorView& view)
    {
        std::vector<std::string> names;
        for (const auto& e : view.GetEntries (1))
            names.push_back (e.name);
        return names;
    }

    // Must stay declared before api and slotApi, since members are initialised in declaration
    // order and both are made from the controller.
    std::unique_ptr<TonvexaInterface> controller = std::make_unique<TonvexaInterface> (
        "Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0, juce::String());
    ModuleAPI& api = controller->GetModuleAPI();
    SecretModuleAPI slotApi { api, 1 };
    RecordingLoop loop;
    juce::File folder;
};

// Display names in row order. Tests choose by position, so with no set-up files row 1 is "Tonvexa
// 3 Hex" and row 2 is "Quellor 3"; reordering this list means changing those rows too.
const std::vector<std::string> builtIns { "Tonvexa 3", "Tonvexa 3 Hex", "Quellor 3", "Cordaro 3", "Aerivo 3",
                                          "External Tracker" };

TEST (TrackerSelectorView, ListsTheSetUpFilesThenTheBuiltInTrackers)
{
    Fixture f;
    {
        TrackerSelectorView empty (f.slotApi, f.loop);
        EXPECT_EQ (f.Names (empty), builtIns) << "no folder: the built-in entries only";
        EXPECT_EQ (empty.ItemCount (0), 0);
        EXPECT_EQ (empty.ItemCount (2), 0);
    }
    // Four files are written but only two become rows: the one starting with a dot and the one
    // without the .txt ending are left out. With the separator and six built-in entries that makes
    // 9 rows.
    f.Write ("!Clean.txt", "tracker : Tonvexa 3\n{\n}\n");
    f.Write ("Drive.txt", "tracker : Tonvexa 3\n{\n}\n");
    f.Write (".hidden.txt", "tracker : Tonvexa 3\n{\n}\n");
    f.Write ("notes.md", "not a set-up");
    TrackerSelectorView view (f.slotApi, f.loop);
    auto names = f.Names (view);
    // Ends the test on a wrong count, because the sort and the indexing below need at least three
    // names.
    ASSERT_EQ (names.size(), 2u + 1u + builtIns.size());
    // Only the two file rows are sorted, as the rest has a fixed order to be checked. "!" sorts
    // before letters, so "!Clean" comes first.
    std::sort (names.begin(), names.begin() + 2); // the folder listing's own order
    EXPECT_EQ (names[0], "!Clean");
    EXPECT_EQ (names[1], "Drive");
    EXPECT_EQ (names[2], "") << "the separator";
    EXPECT_EQ (std::vector<std::string> (names.begin() + 3, names.end()), builtIns);

    // Drawn names lose their leading "!".
    Texture* texture = f.slotApi.NewTexture (1);
    // The entry itself keeps its "!", so the row is looked up by the full name, in whichever of
    // the two file rows it landed, and only the drawn text is expected without it.
    ASSERT_NE (texture, nullptr);
    for (int i = 0; i < 2; ++i)
        if (view.GetEntries (1)[(size_t) i].name == "!Clean")
        {
            EXPECT_TRUE (view.DrawItem (texture, i, 1, ListView::kItemColour));
            EXPECT_TRUE (texture->FindText ("Clean"));
            EXPECT_FALSE (texture->FindText ("!Clean"));
        }
}

TEST (TrackerSelectorView, ChoosingABuiltInTrackerReplacesTheTracker)
{
    Fixture f;
    TrackerSelectorView view (f.slotApi, f.loop);
    // Choose() returns whether the view stays open. With no set-up files there is no separator
    // either, so row 1 is the second built-in entry.
    EXPECT_FALSE (view.Choose (1)) << "the view closes";
    EXPECT_EQ (f.Queued(), std::vector<std::string> { "Tonvexa 3 HEX" }) << "shown as Hex, loaded by its catalogue name";
    EXPECT_TRUE (f.folder.isDirectory()) << "choosing creates the folder";
    // A row past the end of the list is ignored: the view stays open and nothing is queued. The
    // queue was emptied by the check above, so the next one sees this call alone.
    EXPECT_TRUE (view.Choose (99));
    EXPECT_TRUE (f.Queued().empty());
}

TEST (TrackerSelectorView, SetUpFilesApplyTheirSettings)
{
    // One set-up text and the host settings expected after it is chosen. A setting the text does
    // not mention must keep the value given to it before the choice.
    struct Case
    {
        const char* name;
        const char* block;
        // Gain is taken over as written, while gate and dynamics are written as percentages and
        // stored as fractions: 20 becomes 0.2 and 40 becomes 0.4.
        float gain, gate, dynamics;
        int notes[6];
        // Files count channels from 1 and the host from 0, so 1 to 5 are stored as 0 to 4. The 9
        // in the list case is not taken over, and that string keeps its earlier channel 2.
        int channels[6];
    };
    const int standard[6] = { 40, 45, 50, 55, 59, 64 };
    const int channels[6] = { 7, 6, 5, 4, 3, 2 };
    // Out-of-range values are clamped: gain 30 to 20, gate 250 to 1.0, lowest pitch 20 up to 28
    // and 70 down to 64. The lowest pitch changes string 0 only. A word where a number belongs
    // counts as 0, so the gate drops from 0.14 to 0, whereas a list of the wrong length leaves the
    // tuning alone.
    const Case cases[] = {
        { "values in range", "input gain : 6\ninput gate : 20\ninput dynamics : 40\n", 6.0f, 0.2f, 0.4f,
          { 40, 45, 50, 55, 59, 64 }, { 7, 6, 5, 4, 3, 2 } },
        { "clamped", "input gain : 30\ninput gate : 250\nlowest pitch : 20\n", 20.0f, 1.0f, 0.33f,
          { 28, 45, 50, 55, 59, 64 }, { 7, 6, 5, 4, 3, 2 } },
        { "a word for a number", "input gate : loud\nlowest pitch : 70\n", 0.0f, 0.0f, 0.33f,
          { 64, 45, 50, 55, 59, 64 }, { 7, 6, 5, 4, 3, 2 } },
        { "lists of six", "string tuning : [38, 45, 50, 55, 59, 64]\nstring audio channels : [1, 2, 3, 4, 5, 9]\n",
          0.0f, 0.14f, 0.33f, { 38, 45, 50, 55, 59, 64 }, { 0, 1, 2, 3, 4, 2 } },
        { "a list of five is ignored", "string tuning : [38, 43, 48, 53, 57]\n", 0.0f, 0.14f, 0.33f,
          { 40, 45, 50, 55, 59, 64 }, { 7, 6, 5, 4, 3, 2 } },
    };
    for (const auto& c : cases)
    {
        // A new fixture per case gives an empty folder and a new controller, so no setting carries
        // over from the case before.
        Fixture f;
        auto& api = f.api;
        // Known starting values, set before the choice, let the checks tell an untouched setting
        // from one that was written.
        api.SetInputGain (0.0f);
        api.SetInputGate (0.14f);
        api.SetInputDynamics (0.33f);
        for (int s = 0; s < 6; ++s)
        {
            api.SetStringNote (s, standard[s]);
            api.SetStringChannel (s, channels[s]);
        }
        f.Write ("Setup.txt", std::string ("setup : Tonvexa 3 HEX\n{\n") + c.block + "}\n");
        TrackerSelectorView view (f.slotApi, f.loop);
        // The only file takes row 0; a different first row would make the choice below load
        // something else.
        ASSERT_EQ (view.GetEntries (1)[0].name, "Setup") << c.name;
        EXPECT_FALSE (view.Choose (0)) << c.name;
        EXPECT_EQ (f.Queued(), std::vector<std::string> { "Tonvexa 3 HEX" }) << c.name;
        EXPECT_FLOAT_EQ (api.GetInputGain(), c.gain) << c.name;
        EXPECT_FLOAT_EQ (api.GetInputGate(), c.gate) << c.name;
        EXPECT_FLOAT_EQ (api.GetInputDynamics(), c.dynamics) << c.name;
        for (int s = 0; s < 6; ++s)
        {
            EXPECT_EQ (api.GetStringNote (s), c.notes[s]) << c.name << " string " << s;
            EXPECT_EQ (api.GetStringChannel (s), c.channels[s]) << c.name << " string " << s;
        }
    }
}

TEST (TrackerSelectorView, OnlyTrackerNamesAndListedFilesTakeEffect)
{
    Fixture f;
    // A set-up naming a module that is no tracker applies its settings and keeps the view open.
    f.Write ("Synth.txt", "setup : MIDI Output\n{\ninput gate : 50\n}\n");
    // Text that cannot be read as a set-up still gets a row, but choosing it changes nothing and
    // leaves the view open.
    f.Write ("Broken.txt", "{{{ not a set-up");
    f.api.SetInputGate (0.1f);
    TrackerSelectorView view (f.slotApi, f.loop);
    // The two files may be listed in either order, so only results that hold for both are checked
    // inside the loop.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE (view.Choose (i)) << view.GetEntries (1)[(size_t) i].name;
    // The gate moved from 0.1 to 0.5, so the settings were applied although no module was
    // requested.
    EXPECT_FLOAT_EQ (f.api.GetInputGate(), 0.5f);
    EXPECT_TRUE (f.Queued().empty());
    EXPECT_TRUE (view.Choose (2)) << "the separator does nothing";

    // Names are compared whole and with their case: "Tonvexa 3 HEX" is a module name, while the
    // display form "Tonvexa 3 Hex" is not.
    EXPECT_TRUE (view.IsTrackerModuleName ("MIDI Instrument"));
    EXPECT_TRUE (view.IsTrackerModuleName ("Tonvexa 3 HEX"));
    EXPECT_FALSE (view.IsTrackerModuleName ("MIDI Output")) << "begins with \"MIDI \" but is no tracker";
    EXPECT_FALSE (view.IsTrackerModuleName ("Tonvexa 3 Hex"));
    // The catalogue is filled before the loop, which would check nothing on an empty list.
    f.controller->RefreshPluginCatalogue();
    for (const auto& tracker : f.api.GetPluginList (6))
        EXPECT_TRUE (view.IsTrackerModuleName (tracker.displayName)) << tracker.displayName;

    // A linked file that leads out of the folder is not read.
    const auto outside = tonvexa::test::dataFolder().getChildFile ("outside.txt");
    // A valid set-up with a gate of 90, so following the link would show up as 0.9 instead of the
    // 0.5 left by the earlier choice.
    ASSERT_TRUE (outside.replaceWithText ("setup : Tonvexa 3\n{\ninput gate : 90\n}\n"));
    ASSERT_TRUE (outside.createSymbolicLink (f.folder.getChildFile ("Link.txt"), true));
    // A second view is needed because the first was built before the link existed.
    TrackerSelectorView linked (f.slotApi, f.loop);
    // The link may be listed or not; if it is, choosing it must keep the view open. The gate and
    // queue checks after the loop hold in both cases.
    for (int i = 0; i < linked.ItemCount (1); ++i)
        if (linked.GetEntries (1)[(size_t) i].name == "Link")
            EXPECT_TRUE (linked.Choose (i));
    EXPECT_FLOAT_EQ (f.api.GetInputGate(), 0.5f);
    EXPECT_TRUE (f.Queued().empty());
    // This file lies beside the "Trackers" folder, so the fixture's clean-up does not remove it.
    outside.deleteFile();
}

TEST (TrackerSelectorView, SearchListsTheCatalogueInKindOrder)
{
    Fixture f;
    f.controller->RefreshPluginCatalogue();
    TrackerSelectorView view (f.slotApi, f.loop);
    view.Search ("");
    std::vector<std::string> expected;
    // Builds the expected rows in the order of kinds the view must follow. An item of kind 3 is
    // skipped when its name is already listed; repeated names in the other kinds stay.
    for (int kind : { 4, 1, 0, 3, 2 })
        for (const auto& item : f.api.GetPluginList (kind))
            if (kind != 3 || std::find (expected.begin(), expected.end(), item.displayName) == expected.end())
                expected.push_back (item.displayName);
    // Without this check two empty lists would compare equal and the test would prove nothing.
    ASSERT_FALSE (expected.empty());
    EXPECT_EQ (f.Names (view), expected);
    EXPECT_EQ (view.GetMarkedRow(), 0);
    // Mixed case on purpose: the search must ignore case. Besides every row containing the word, a
    // module named exactly "Delay" must be among them.
    view.Search ("dElAy");
    ASSERT_GT (view.ItemCount (1), 0);
    bool delay = false;
    for (const auto& e : view.GetEntries (1))
    {
        EXPECT_TRUE (juce::String (e.name).containsIgnoreCase ("delay")) << e.name;
        delay = delay || e.name == "Delay";
    }
    EXPECT_TRUE (delay);
    // Search rows are modules, not trackers: choosing one replaces nothing.
    EXPECT_TRUE (view.Choose (0));
    EXPECT_TRUE (f.Queued().empty());
    view.Search ("no module is called like this");
    EXPECT_EQ (view.ItemCount (1), 0);
    // With no rows left there is nothing to mark, which is reported as -1 rather than 0.
    EXPECT_EQ (view.GetMarkedRow(), -1);
}

// The list driven as the render loop does, one frame at a time: the keyboard starts in the filled
// middle pane, a click on one of its rows chooses that entry, typing searches the catalogue.
TEST (TrackerSelectorView, FramesChooseFromTheMiddlePaneAndTypingSearches)
{
    Fixture f;
    f.controller->RefreshPluginCatalogue();
    const Sprite screen = Sprite::FromSize (1000, 1000);
    // Runs one frame with a key state built anew, so the given codes count as pressed in that
    // frame only. The result tells whether the view stays open.
    const auto frame = [&screen] (TrackerSelectorView& view, const MouseState& mouse, std::vector<std::int32_t> codes) {
        KeyState keys;
        for (const auto code : codes)
            keys.Add ({ code, 0, (std::uint16_t) (code & 0xffff) });
        return view.Frame (screen, Sprite(), mouse, keys);
    };

    {
        TrackerSelectorView view (f.slotApi, f.loop);
        EXPECT_EQ (view.GetCurrentPane(), TrackerSelectorView::kFilledPane);
        ASSERT_TRUE (frame (view, MouseState(), {}));
        // Home, Down, Return: the second built-in entry, "Tonvexa 3 Hex", loads the hexaphonic tracker.
        EXPECT_FALSE (frame (view, MouseState(), { ViewKeys::home, ViewKeys::down, ViewKeys::returnKey }));
        EXPECT_EQ (f.Queued(), (std::vector<std::string> { "Tonvexa 3 HEX" }));
    }
    {
        // A click on the row of "Quellor 3" (entry 2) in the middle pane, found from the
        // pane's place and scroll after a first frame.
        TrackerSelectorView view (f.slotApi, f.loop);
        // The first frame must run before the click is worked out, since the pane's scroll
        // position is read from the view afterwards.
        ASSERT_TRUE (frame (view, MouseState(), {}));
        const Sprite column = view.ColumnOf (screen);
        // The three panes share the column's width equally, so the middle one starts a third of
        // the way across.
        const Sprite pane = column.Sub (1.0f / 3.0f, 0.0f, 1.0f / 3.0f, 1.0f);
        const double rows = view.GetRowsPerScreen();
        // Top edge of row 2 as a fraction of the pane's height. With 20 rows per screen and no
        // scroll it is 2 / 20 = 0.1, and the half row added below puts the click at 0.125, in the
        // middle of the row.
        const double top = (2.0 + view.GetPane (1).scroll.position) / rows;
        MouseState click;
        click.x = (int) (pane.x + pane.w / 2.0f);
        click.y = (int) (pane.y + pane.h * (float) (top + 0.5 / rows));
        click.clicked = 1;
        EXPECT_FALSE (frame (view, click, {}));
        EXPECT_EQ (f.Queued(), (std::vector<std::string> { "Quellor 3" }));
    }
    {
        // Typing lists the catalogue's matching modules in the middle pane and selects the first;
        // Return on a module that is no tracker keeps the list open and loads nothing.
        TrackerSelectorView view (f.slotApi, f.loop);
        ASSERT_TRUE (frame (view, MouseState(), {}));
        // Five letters in a single frame must reach the search in order, as the type-ahead text
        // shows.
        EXPECT_TRUE (frame (view, MouseState(), { 'D', 'E', 'L', 'A', 'Y' }));
        EXPECT_EQ (view.GetTypeAhead(), "DELAY");
        ASSERT_GT (view.ItemCount (1), 0);
        for (const auto& e : view.GetEntries (1))
            EXPECT_TRUE (juce::String (e.name).containsIgnoreCase ("delay")) << e.name;
        EXPECT_EQ (view.GetSelection(), 0);
        EXPECT_TRUE (frame (view, MouseState(), { ViewKeys::returnKey }));
        EXPECT_TRUE (f.Queued().empty());
        // The rows drawn after the search show the search's entries.
        EXPECT_TRUE (frame (view, MouseState(), {}));
        // Rows are drawn into slots, and rowSlots tells which row a slot holds. The slot of row 0
        // is looked up rather than assumed, and the check fails if no slot holds that row.
        const auto& rows = view.GetPane (1);
        bool drawn = false;
        for (int j = 0; j < rows.slotCount; ++j)
            if (rows.rowSlots[j] == 0 && rows.rowTextures[j] != nullptr)
                drawn = rows.rowTextures[j]->FindText (view.GetEntries (1)[0].name.c_str());
        EXPECT_TRUE (drawn) << "row 0 shows " << view.GetEntries (1)[0].name;
    }
}

TEST (TrackerSelectorView, TheTopStripOpensTheListUnlessAScanIsNeeded)
{
    Fixture f;
    f.controller->RefreshPluginCatalogue();
    InstallTrackerSelector();
    int count = 0;
    // Read before the list is opened, so the two conditions asserted below describe the state in
    // which the open call was made.
    const bool scanning = f.api.GetPluginScanStatus (nullptr, &count);
    const bool opened = OpenTrackerSelector (f.slotApi, f.loop);
    ASSERT_FALSE (scanning);
    ASSERT_GT (count, 0);
    EXPECT_TRUE (opened);
    // Exactly one view may have been opened; the check also guards the access to the first
    // element.
    ASSERT_EQ (f.loop.opened.size(), 1u);
    EXPECT_NE (dynamic_cast<TrackerSelectorView*> (f.loop.opened[0].get()), nullptr);
}
} // namespace tracker_selector_view_tests
