// The module browser: the category pane by settings and instrument kind, the selection rules
// and what each row hands over for the target position, the lists drawn from the host's
// module, plug-in and resource lists, the search, the folder, loop-list and sample-bank fills,
// the drawn rows, and how a chain module opens it.

#include "framework/ChainModule.h"
#include "patch/ChainLayout.h"
#include "render/Texture.h"
#include "tests/CommandProbe.h"
#include "tests/ControllerStandIn.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/ForwardingHostApi.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "app/CommandSeams.h"
#include "app/PluginCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "ui/RenderComponent.h"
#include "ui/browser/HeaderPluginSelectorView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

namespace module_browser_tests
{
using namespace tonvexa::test;

// Plug-in lists by kind, resource lists, settings, the instrument kind and the player's layout
// as the test sets them; load commands and notifications recorded.
struct FakeHost : ForwardingHostApi
{
    explicit FakeHost (ModuleAPI& target) : ForwardingHostApi (target) {}

    // The node is kept as a bare address, so tests check it against a node such as &chain.GetChild
    // (2) and not against equal content. An empty text is a recorded request to empty that
    // position.
    struct Load
    {
        const ChainLayout* node;
        std::string text;
    };

    // Keyed by the list kind that GetPluginList receives; the fixture fills 3 with the built-in
    // modules and 6 with the trackers, and a test adds other kinds as it needs them.
    std::map<int, std::vector<PluginListEntry>> plugins;
    std::map<std::string, std::vector<std::string>> resources;
    // A key that is absent reads the same as one set to an empty string, so a test need not list
    // the settings it leaves off.
    std::map<std::string, std::string> settings;
    // The tests switch between 10 and 17; at 17 the category pane gains the Hexaphonic row and
    // some module lists grow.
    int instrumentKind = 10;
    // Child 0 is the place a tracker is handed to, whatever position the browser was opened for.
    ChainLayout top;
    const ChainLayout* published = nullptr; // the player's layout, when a test hands that out
    std::vector<Load> loads;
    std::vector<std::string> notes;
    int discoveryStarts = 0;
    // Counts reads even of kinds that have no list, which lets a test show that further keystrokes
    // do not ask the host again.
    int pluginListReads = 0;
    bool scanning = false;
    // Must not be zero for the browser to open: with 0, OpenModuleBrowser asks for a rescan
    // instead.
    int scanned = 5;
    int rescans = 0;

    // The answer says whether a scan is running, and the count is reported separately and only to
    // a caller that asks for it. The string argument is left untouched.
    bool GetPluginScanStatus (std::string*, int* count) override
    {
        if (count != nullptr)
            *count = scanned;
        return scanning;
    }
    void RefreshPluginCatalogue() override { ++rescans; }

    std::vector<PluginListEntry> GetPluginList (int kind) override
    {
        ++pluginListReads;
        auto found = plugins.find (kind);
        return found != plugins.end() ? found->second : std::vector<PluginListEntry> {};
    }
    // Compares the display name exactly, walking the kinds in ascending order, and the first match
    // wins. On a miss `out` keeps what it held. The entry found carries its identifier, so "Space
    // Echo" leads to the path of its .vst3 file.
    bool FindPlugin (const std::string& name, PluginListEntry& out) override
    {
        for (const auto& [kind, list] : plugins)
            for (const auto& entry : list)
                if (entry.displayName == name)
                {
                    out = entry;
                    return true;
                }
        return false;
    }
    // The result is a reference, so an unknown kind needs a static empty list to refer to; a local
    // one would be gone when the caller reads it.
    const std::vector<std::string>& GetResourceList (const std::string& kind) override
    {
        static const std::vector<std::string> none;
        auto found = resources.find (kind);
        return found != resources.end() ? found->second : none;
    }
    void StartResourceDiscovery() override { ++discoveryStarts; }
    std::string LookupString (const std::string& key) override
    {
        auto found = settings.find (key);
        return found != settings.end() ? found->second : std::string();
    }
    int GetInstrumentKind() noexcept override { return instrumentKind; }
    // A bare pointer is handed out, so a test that sets `published` must hold that layout alive
    // for as long as the browser may ask for it.
    const ChainLayout* GetChainLayout() noexcept override { return published != nullptr ? published : &top; }
    // A kind other than 6 marks the test as failed but does not stop it, and the load is still
    // recorded, so the checks on `loads` that follow still have something to read.
    void PostLoadCommand (const ChainLayout* node, int kind, const std::string& text) override
    {
        EXPECT_EQ (kind, 6);
        loads.push_back ({ node, text });
    }
    void Notify (const std::string& text) override { notes.push_back (text); }
    // Looks at what follows the last dot, ignoring case, so "/x/K.SFZ" is importable and "a.wav"
    // is not. Text without a dot is compared as a whole. The folder listings in the Folders tests
    // depend on this choice.
    bool IsImportableFile (const std::string& text) override
    {
        const auto dot = text.rfind ('.');
        const auto ext = juce::String (dot == std::string::npos ? text : text.substr (dot + 1)).toLowerCase();
        return ext == "sfz" || ext == "exs";
    }
};

// The browser with its lists open to the test.
struct Browser : HeaderPluginSelectorView
{
    using HeaderPluginSelectorView::HeaderPluginSelectorView;
    using PluginSelectorView::entries;
    using PluginSelectorView::subEntries;
    using PluginSelectorView::categories;
};

// The display name and the identifier are the same here, so a test that must tell them apart
// spells out its entry. The category text before the slash becomes the folder in the grouped
// lists: "A/Synths" goes into folder A, while a category without a slash, such as "Loose", leaves
// the module as a row of its own.
PluginListEntry Module (const std::string& name, const std::string& category = "Tonvexa/x")
{
    return { name, name, "Tonvexa", category };
}

// Drops value, font and text flags, so a test that cares about those checks the rows themselves.
std::vector<std::string> Names (const std::vector<ModuleBrowserEntry>& list)
{
    std::vector<std::string> names;
    for (const auto& e : list)
        names.push_back (e.name);
    return names;
}

// A host whose chain has four positions and whose player's top level holds two; list 3 holds
// the built-in modules in an order of its own.
struct ModuleBrowser : ::testing::Test
{
    // Declared before `host`, which is built from its Api() and is destroyed before it.
    ControllerStandIn standIn;
    FakeHost host { standIn.Api() };
    TestRenderLoop loop;
    // The browsers get a pointer to this layout and recorded loads hold addresses of its children,
    // so a test must not rebuild it between a click and the check.
    ChainLayout chain;
    // Read by the node lookups in EntriesHandOverByTheRules. Open() does not use it: its parameter
    // of the same name hides it and has its own default.
    int position = 2;

    ModuleBrowser()
    {
        standIn.SetDisplay (1000, 1000, 96.0f, 60);
        // Makes positions 0 to 3, so position 9, used further down, has no node.
        for (int i = 0; i < 4; ++i)
            chain.SetChild (i, 0);
        host.top.SetChild (0, 7);
        host.top.SetChild (1, 0);
        // The expected panes repeat this order: Essentials, Pitch, Note Filters and the other
        // fixed lists pick their names out of it without sorting. Moving or renaming an entry here
        // changes those expectations.
        for (const char* name : { "Poly Tuner", "Gain", "Backing Track", "MIDI Device", "Dynamics", "Recorder", "Legato",
                                  "MIDI Output", "Sustainer", "Audio Device", "Modulators", "Whammy", "Vibrato",
                                  "Retuning", "Chromatic", "Transposer", "String Retuning", "Chord Shifter",
                                  "Temperament", "String Gain", "String Filter", "Mute Open Strings", "Auto Melody",
                                  "Auto Bassist", "Pitch Filter", "Scale Filter", "Strike Filter", "Looper",
                                  "Shredder", "Sequencer", "Arpeggiator", "Latency Measure", "Plenwire" })
            host.plugins[3].push_back (Module (name));
        host.plugins[6] = { Module ("Tonvexa 3"), Module ("Tonvexa 3 HEX") };
        // The discovery starts once per run and that state outlives a browser, so it is cleared
        // for each test. Without this the count of discovery starts would depend on which tests
        // ran earlier.
        PluginSelectorView::ResetDiscoveryForTests();
    }

    // Each call gives a browser with nothing left over from an earlier one, neither rows nor
    // searched copies. It refers to the fixture's host, loop and chain and so must not outlive
    // them.
    std::unique_ptr<Browser> Open (int position = 2)
    {
        return std::make_unique<Browser> (host, loop, &chain, position);
    }
    // Answers -1 for a missing name. ItemClicked takes -1 as a click without effect, so where a
    // test passes the result straight on, a missing category shows up as wrong rows in pane 1 and
    // not as a failed click.
    static int IndexOf (const std::vector<ModuleBrowserEntry>& list, const std::string& name)
    {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].name == name)
                return (int) i;
        return -1;
    }
};

// Each case opens a new browser under its own settings and instrument kind, then compares the
// whole category pane and, in core-only mode, the rows already filled in pane 1.
TEST_F (ModuleBrowser, CategoryPaneFollowsTheSettingsAndTheInstrumentKind)
{
    const std::vector<std::string> full = { "Remove module", "", "Essentials", "Instruments", "MIDI FX", "Sampler",
                                            "Velmora", "Pitch", "Sequencers", "Note Filters", "Audio FX",
                                            "Neural Amps", "Cabinet IR", "Reverb IR", "Backing Tracks", "Tunings",
                                            "Tools", "Lua Scripts" };
    // Leaves the order of the remaining rows alone, so a case also fails when the pane has the
    // right categories in the wrong order.
    auto without = [&full] (std::initializer_list<const char*> gone) {
        std::vector<std::string> rows;
        for (const auto& r : full)
            if (std::find (gone.begin(), gone.end(), r) == gone.end())
                rows.push_back (r);
        return rows;
    };
    // Index 3 is the place right after Essentials (index 2) and before Instruments.
    auto withHex = [] (std::vector<std::string> rows) {
        rows.insert (rows.begin() + 3, "Hexaphonic");
        return rows;
    };
    struct Case
    {
        const char* name;
        const char* core;
        const char* experimental;
        int kind;
        std::vector<std::string> rows;
    };
    // The experimental setting outranks the core one: with both enabled the full pane appears. The
    // values are matched with their case, so "Enabled" counts as not set and gives the same pane
    // as "neither", which lacks Sampler and Sequencers.
    const std::vector<Case> cases = {
        { "core only", "enabled", "", 10, { "Remove module", "", "Essentials", "Pitch" } },
        { "core only, hex", "enabled", "", 17, { "Remove module", "", "Essentials", "Hexaphonic", "Pitch" } },
        { "both", "enabled", "enabled", 10, full },
        { "experimental", "", "enabled", 17, withHex (full) },
        { "neither", "", "", 10, without ({ "Sampler", "Sequencers" }) },
        { "core spelled otherwise", "Enabled", "", 10, without ({ "Sampler", "Sequencers" }) },
    };
    for (const auto& c : cases)
    {
        host.settings = { { "only core modules", c.core }, { "show experimental", c.experimental } };
        host.instrumentKind = c.kind;
        auto browser = Open();
        EXPECT_EQ (Names (browser->GetList (0)), c.rows) << c.name;
        // The same precedence as in the table, written as a condition: core-only mode holds only
        // while the experimental setting is off.
        const bool core = std::string (c.core) == "enabled" && std::string (c.experimental) != "enabled";
        EXPECT_EQ (browser->OnlyCoreModules(), core) << c.name;
        if (core)
        {
            // Core-only mode starts with row 2, Essentials, selected and its modules already
            // listed; in the other modes pane 1 stays empty until a category is chosen.
            EXPECT_EQ (browser->GetSelection(), 2) << c.name;
            // Of the eleven Essentials names in list 3, Backing Track, MIDI Device, Recorder and
            // Audio Device are missing here, which leaves seven.
            EXPECT_EQ (Names (browser->entries),
                       (std::vector<std::string> { "Poly Tuner", "Gain", "Dynamics", "Legato", "MIDI Output",
                                                   "Sustainer", "Modulators" }))
                << c.name << ": Essentials in list order, without the non-core four";
        }
        else
            EXPECT_TRUE (browser->entries.empty()) << c.name;
        for (const auto& row : browser->GetList (0))
            EXPECT_TRUE (row.value.empty() && row.font == 1 && row.textFlags == 1) << c.name << " " << row.name;
    }
    // Six browsers were opened above, one per case, and the constructor of the fixture cleared the
    // started state before the first.
    EXPECT_EQ (host.discoveryStarts, 1) << "only the first browser of the run starts the discovery";
    EXPECT_TRUE (host.loads.empty());
}

TEST_F (ModuleBrowser, MovingDownTheCategoriesFillsPaneOneAndRemovesNothing)
{
    host.settings = { { "show experimental", "enabled" } };
    // The fixture has no plug-ins of these kinds, so each list gets one entry to give its category
    // something to show. The resource categories need no such help, because an empty one still
    // shows a notice row.
    host.plugins[1] = { Module ("Synth A", "Maker/Synths") };
    host.plugins[0] = { Module ("Arp X", "Loose") };
    host.plugins[2] = { Module ("Delay Y", "Loose") };
    host.plugins[4] = { Module ("Velmora Strings", "Velmora/x") };
    auto browser = Open();
    // Walks the whole pane as the arrow keys would, through SelectionMoved and not ItemClicked;
    // the difference matters on row 0, where a click hands over a removal.
    for (int i = 0; i < (int) browser->GetList (0).size(); ++i)
    {
        const std::string name = browser->GetList (0)[(size_t) i].name;
        EXPECT_TRUE (browser->SelectionMoved (i, 0));
        if (name == "Remove module" || name.empty())
        {
            EXPECT_TRUE (browser->entries.empty()) << name;
            EXPECT_TRUE (browser->subEntries.empty()) << name;
        }
        else
            EXPECT_FALSE (browser->entries.empty()) << name << " fills pane 1 (a notice row for no resources)";
    }
    EXPECT_TRUE (host.loads.empty()) << "the keyboard on \"Remove module\" removes nothing";
}

TEST_F (ModuleBrowser, RemoveModuleAndRowsWithoutEffect)
{
    auto browser = Open (2);
    // Row 1 is the blank line under "Remove module". Both clicks close the browser, but only the
    // one on row 0 hands over a load: the node of position 2 with an empty text.
    EXPECT_FALSE (browser->ItemClicked (1, 0, 0.0f)) << "the blank category closes";
    EXPECT_TRUE (host.loads.empty());
    EXPECT_FALSE (browser->ItemClicked (0, 0, 0.0f));
    ASSERT_EQ (host.loads.size(), 1u);
    EXPECT_EQ (host.loads[0].node, &chain.GetChild (2));
    EXPECT_EQ (host.loads[0].text, "");
    host.loads.clear();

    struct Case
    {
        ModuleBrowserEntry row;
        bool open;
    };
    // Rows that offer nothing to load: notices, separators and headings. A click on one closes the
    // browser without a load and without a message to the user. The fields are name, value, font
    // and text flags.
    const Case cases[] = {
        { { "!!SCAN FOR LOOPS:", "SCAN", 1, 1 }, false },
        { { "No Nam folder has been set", "SetupFolders", 1, 1 }, false },
        { { "", "", 1, 1 }, false },
        { { "!-", "", 1, 1 }, false },
        { { "Mod FX", "", 1, 1 }, false },
    };
    for (const auto& c : cases)
    {
        // The row is put straight into pane 1, so the case does not depend on a category that
        // would produce it.
        browser->entries = { c.row };
        EXPECT_EQ (browser->ItemClicked (0, 1, 0.0f), c.open) << c.row.name;
    }
    EXPECT_TRUE (host.loads.empty());
    EXPECT_TRUE (host.notes.empty());
}

TEST_F (ModuleBrowser, AnIndexOutsideThePaneNeverEmptiesThePosition)
{
    // "rev" is found inside two of these names, at the start of Reverb Hall and in the middle of
    // Chorus Reverse, but not in Gate; "reverb" leaves only the first.
    host.plugins[1] = { Module ("Reverb Hall", "Loose"), Module ("Chorus Reverse", "Loose"), Module ("Gate", "Loose") };
    auto browser = Open();
    EXPECT_EQ (browser->FindItem (1, 0, "rev"), -1) << "the selection does not move";
    ASSERT_EQ (browser->entries.size(), 2u) << "Reverb Hall and Chorus Reverse";
    // The search narrows: a selection left on row 1 now lies past the end.
    browser->FindItem (1, 0, "reverb");
    ASSERT_EQ (browser->entries.size(), 1u);
    // Past the end of each pane (pane 1 keeps its one row until pane 0 is clicked) and negative.
    for (int pane : { 2, 1, 0 })
    {
        // With the panes as they stand, pane 2 is empty and gets 0, 4 and -1, pane 1 has one row
        // and gets 1, 5 and -1. Each click must keep the browser open and load nothing. An index
        // out of range must not end up as the empty text that clears a position.
        const int size = (int) browser->GetList (pane).size();
        for (int index : { size, size + 4, -1 })
            EXPECT_TRUE (browser->ItemClicked (index, pane, 0.0f)) << index << " in pane " << pane;
    }
    EXPECT_TRUE (host.loads.empty()) << "only \"Remove module\" empties a position";
}

TEST_F (ModuleBrowser, EntriesHandOverByTheRules)
{
    // The first two names are bound to the first slot of a chain. The third has an identifier that
    // differs from its display name, which shows that the identifier is what gets handed over.
    host.plugins[2] = { { "Diza Ruvidarav", "Diza Ruvidarav", "Maker", "Loose" },
                        { "Zadi Voruredi RE", "Zadi Voruredi RE", "Maker", "Loose" },
                        { "Space Echo", "/usr/lib/vst3/SpaceEcho.vst3", "Maker", "Loose" } };
    struct Case
    {
        const char* name;
        ModuleBrowserEntry row;
        int position;
        std::string handed; // empty: nothing handed over
        // Asked only after the case has run, because the expected node depends on the position the
        // fixture holds at that moment.
        const ChainLayout* (*node) (ModuleBrowser&);
        std::string note;
    };
    // Uses the fixture's `position`, which the loop sets to the case's position before it opens
    // the browser.
    auto target = [] (ModuleBrowser& f) -> const ChainLayout* { return &f.chain.GetChild (f.position); };
    auto head = [] (ModuleBrowser& f) -> const ChainLayout* { return &f.host.top.GetChild (0); };
    auto none = [] (ModuleBrowser&) -> const ChainLayout* { return nullptr; };
    // A tracker goes to child 0 of the top level from whatever position it is picked, and "Cordaro
    // 3" does so although no list of the host holds it. The first slot is position 1, since
    // position 0 is the chain's header. The refusal goes by the row's name and not its value: the
    // Zadi row carries "x" and is still named in full. Values with a path go over unchanged,
    // prefix included.
    const std::vector<Case> cases = {
        { "tracker to the head", { "Tonvexa 3 HEX", "Tonvexa 3 HEX", 1, 0 }, 3, "Tonvexa 3 HEX", head, "" },
        { "tracker from the first position", { "Cordaro 3", "Cordaro 3", 1, 0 }, 1, "Cordaro 3", head, "" },
        { "first-slot module in slot 1", { "Diza Ruvidarav", "Diza Ruvidarav", 1, 0 }, 1, "Diza Ruvidarav", target, "" },
        { "first-slot module elsewhere", { "Diza Ruvidarav", "Diza Ruvidarav", 1, 0 }, 3, "", none,
          "Diza Ruvidarav can only be loaded in the first slot of a chain" },
        { "second first-slot module", { "Zadi Voruredi RE", "x", 1, 0 }, 2, "", none,
          "Zadi Voruredi RE can only be loaded in the first slot of a chain" },
        { "found plug-in hands over its identifier", { "Space Echo", "Space Echo", 1, 0 }, 2,
          "/usr/lib/vst3/SpaceEcho.vst3", target, "" },
        { "resource value", { "amp", "Nam:/m/amp.nam", 1, 0 }, 2, "Nam:/m/amp.nam", target, "" },
        { "absolute file", { "a.wav", "/nowhere/a.wav", 1, 0 }, 2, "/nowhere/a.wav", target, "" },
        { "mod file", { "m", "Mods/m.txt", 1, 0 }, 2, "Mods/m.txt", target, "" },
    };
    for (const auto& c : cases)
    {
        position = c.position;
        host.loads.clear();
        host.notes.clear();
        auto browser = Open (c.position);
        browser->entries = { c.row };
        // A refused module closes the browser too, so the note is the only sign the user gets that
        // nothing was loaded.
        EXPECT_FALSE (browser->ItemClicked (0, 1, 0.0f)) << c.name << ": the browser closes";
        if (c.handed.empty())
            EXPECT_TRUE (host.loads.empty()) << c.name;
        else
        {
            ASSERT_EQ (host.loads.size(), 1u) << c.name;
            EXPECT_EQ (host.loads[0].text, c.handed) << c.name;
            EXPECT_EQ (host.loads[0].node, c.node (*this)) << c.name;
        }
        EXPECT_EQ (host.notes, c.note.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.note })
            << c.name;
    }

    // An unknown name without a path is taken as a folder of the current list kind.
    host.loads.clear();
    // Neither a known plug-in nor a path, so the click opens it like a folder and the browser
    // stays open with nothing handed over.
    auto browser = Open();
    browser->entries = { { "Nothing", "Nothing", 1, 0 } };
    EXPECT_TRUE (browser->ItemClicked (0, 1, 0.0f));
    EXPECT_TRUE (host.loads.empty());
}

TEST_F (ModuleBrowser, TheTopLevelIsNeverGrownFromTheView)
{
    // Removes the head node that a tracker would go to, so both kinds of target are missing: the
    // head for row 0 and, at position 9, the chain position for row 1.
    host.top.Clear();
    auto browser = Open (9);
    EXPECT_EQ (browser->GetTarget(), nullptr) << "a position past the chain has no target";
    EXPECT_EQ (chain.GetNumChildren(), 4) << "the published chain is not grown";
    browser->entries = { { "Tonvexa 3", "Tonvexa 3", 1, 0 }, { "Gain", "Gain", 1, 0 } };
    // Both clicks close the browser and hand over nothing. The child counts before and after show
    // that looking for a place does not create one in a layout that belongs to the player.
    EXPECT_FALSE (browser->ItemClicked (0, 1, 0.0f));
    EXPECT_FALSE (browser->ItemClicked (1, 1, 0.0f));
    EXPECT_EQ (host.top.GetNumChildren(), 0);
    EXPECT_TRUE (host.loads.empty());
}

// Under the UI root a place the published layout does not hold yet is handed to the load
// command with its member index; the command makes it under the player lock.
TEST_F (ModuleBrowser, APlaceWithoutANodeIsLeftToTheLoadCommand)
{
    RootOperationsStub<RenderComponent> root { standIn.Controller() };
    auto* player = standIn.Controller().GetPlayer();
    ASSERT_NE (player, nullptr);
    // Empties the controller's command queue and answers what was in it. The call right below
    // throws away what the setup queued, so each later count holds only what one click produced.
    auto taken = [this] { return TakeQueued (standIn.Controller().GetCommandQueue()); };
    taken();

    // A chain holding only its header; position 2 has no node.
    ChainLayout layout;
    // Builds a top level with one chain at index 0, whose only member, index 0, is the header.
    // Positions 1 and up have no node.
    layout.InsertChild (0).SetChild (0, 0);
    player->SetChainLayout (layout);
    // The chain node is taken from the published layout and not from the local one, as the load
    // command's target refers to the published tree. The held pointer also serves as the
    // comparison that shows the view published nothing new.
    auto published = player->GetChainLayout();
    const ChainLayout* chainNode = &published->GetChild (0);
    struct Case
    {
        ModuleBrowserEntry row;
        int pane;
        const char* handed;
    };
    // Loading and removing take the same route: the command names the chain and member index 2,
    // and for the removal the module name is empty.
    const Case cases[] = { { { "Gain", "Gain", 1, 0 }, 1, "Gain" }, { { "Remove module", {}, 1, 1 }, 0, "" } };
    for (const auto& c : cases)
    {
        Browser browser (host, root, chainNode, 2);
        EXPECT_EQ (browser.GetTarget(), nullptr);
        (c.pane == 0 ? browser.categories : browser.entries) = { c.row };
        EXPECT_FALSE (browser.ItemClicked (0, c.pane, 0.0f)) << c.row.name;
        // Holds the commands while `load`, a plain pointer into the first of them, is being read.
        auto queued = taken();
        ASSERT_EQ (queued.size(), 1u) << c.row.name;
        auto* load = dynamic_cast<TonvexaInterface::LoadPluginCommand*> (queued[0].get());
        ASSERT_NE (load, nullptr) << c.row.name;
        EXPECT_EQ (load->moduleName, c.handed) << c.row.name;
        EXPECT_EQ (load->memberIndex, 2) << c.row.name;
        EXPECT_TRUE (load->target.IsValid()) << c.row.name << ": the chain node of the published layout";
        EXPECT_EQ (player->GetChainLayout(), published) << "nothing published from the view";
    }

    // A tracker into an empty top level: member 0 of the top level.
    player->SetChainLayout (ChainLayout {});
    published = player->GetChainLayout();
    // From here the host answers with the player's empty layout and not with `top`, which still
    // has a head node that the tracker would otherwise be given.
    host.published = published.get();
    Browser browser (host, root, chainNode, 2);
    browser.entries = { { "Tonvexa 3 HEX", "Tonvexa 3 HEX", 1, 0 } };
    EXPECT_FALSE (browser.ItemClicked (0, 1, 0.0f));
    auto queued = taken();
    ASSERT_EQ (queued.size(), 1u);
    auto* load = dynamic_cast<TonvexaInterface::LoadPluginCommand*> (queued[0].get());
    ASSERT_NE (load, nullptr);
    EXPECT_EQ (load->moduleName, "Tonvexa 3 HEX");
    // Member 0 of the top level and not 2, the position the browser was opened for: the tracker
    // goes to the head here as well, even though that place does not exist yet.
    EXPECT_EQ (load->memberIndex, 0);
    EXPECT_TRUE (load->target.IsValid());
    EXPECT_EQ (published->GetNumChildren(), 0);
    // The host outlives the local pointer that holds this layout, so the bare pointer is cleared
    // before the test ends.
    host.published = nullptr;
}

TEST_F (ModuleBrowser, BrowseRowHandsOverAsSoonAsTheSelectionReachesIt)
{
    // Given out of alphabetical order and with a dot file in between: the pane drops the hidden
    // script and keeps the others as listed, zeta before alpha.
    host.resources["Lua"] = { "/s/zeta.lua", "/s/.hidden.lua", "/s/alpha.lua" };
    auto browser = Open (2);
    const int lua = IndexOf (browser->GetList (0), "Lua Scripts");
    ASSERT_GE (lua, 0);
    EXPECT_TRUE (browser->ItemClicked (lua, 0, 0.0f));
    EXPECT_EQ (Names (browser->entries), (std::vector<std::string> { "[ Browse ]", "", "zeta", "alpha" }));
    EXPECT_EQ (browser->entries[2].value, "/s/zeta.lua") << "no kind prefix";
    // Moving the selection onto a script loads nothing, but moving it onto row 0, "[ Browse ]",
    // hands over "Lua:" at once, without a click, and the browser stays open.
    EXPECT_TRUE (browser->SelectionMoved (2, 1)) << "a script row is never loaded by the keyboard";
    EXPECT_TRUE (host.loads.empty());
    EXPECT_TRUE (browser->SelectionMoved (0, 1));
    ASSERT_EQ (host.loads.size(), 1u);
    EXPECT_EQ (host.loads[0].text, "Lua:");
    EXPECT_EQ (host.loads[0].node, &chain.GetChild (2));
}

TEST_F (ModuleBrowser, FixedListsFollowListThreeAndTheInstrumentKind)
{
    auto browser = Open();
    struct Case
    {
        const char* category;
        int kind;
        std::vector<std::string> rows;
    };
    // The instrument kind changes what some lists hold: Pitch grows from five rows at 10 to eight
    // at 17, and Note Filters gains String Filter in front. Hexaphonic lists its six modules at
    // kind 10 too, since the kind only decides whether its category row is offered. Poly Tuner
    // stands under both Essentials and Tools.
    const std::vector<Case> cases = {
        { "Essentials", 10, { "Poly Tuner", "Gain", "Backing Track", "MIDI Device", "Dynamics", "Recorder", "Legato",
                              "MIDI Output", "Sustainer", "Audio Device", "Modulators" } },
        { "Pitch", 10, { "Whammy", "Vibrato", "Retuning", "Chromatic", "Transposer" } },
        { "Pitch", 17, { "Whammy", "Vibrato", "Retuning", "Chromatic", "Transposer", "String Retuning", "Chord Shifter",
                         "Temperament" } },
        { "Note Filters", 10, { "Auto Melody", "Auto Bassist", "Pitch Filter", "Scale Filter", "Strike Filter" } },
        { "Note Filters", 17, { "String Filter", "Auto Melody", "Auto Bassist", "Pitch Filter", "Scale Filter",
                                "Strike Filter" } },
        { "Hexaphonic", 10, { "String Retuning", "Chord Shifter", "Temperament", "String Gain", "String Filter",
                              "Mute Open Strings" } },
        { "Sequencers", 10, { "Looper", "Shredder", "Sequencer", "Arpeggiator" } },
        { "Tools", 10, { "Poly Tuner", "Latency Measure", "Plenwire" } },
        { "Trackers", 10, { "Tonvexa 3", "Tonvexa 3 HEX", "" } },
    };
    for (const auto& c : cases)
    {
        // One browser serves all the cases, so the two Pitch rows also show that the kind is read
        // when the category is clicked and not when the browser opens.
        host.instrumentKind = c.kind;
        // Replaces the category pane with the one row under test, which reaches categories the
        // pane would not offer at this kind or at all, such as Trackers.
        browser->categories = { { c.category, {}, 1, 1 } };
        EXPECT_TRUE (browser->ItemClicked (0, 0, 0.0f)) << c.category;
        EXPECT_EQ (Names (browser->entries), c.rows) << c.category << " at kind " << c.kind;
        EXPECT_EQ (browser->GetListKind(), std::string (c.category) == "Trackers" ? 6 : 3) << c.category;
    }
}

TEST_F (ModuleBrowser, GroupedPluginsGatherInFoldersByCategoryPrefix)
{
    // The prefixes A, B and b make three folders, since "b" and "B" are kept apart. "Loose Synth"
    // has no slash in its category and follows the folders as a plain row. The module named
    // Velmora sits in folder A only to show that it is left out there.
    host.plugins[1] = { Module ("One", "A/Synths"), Module ("Loose Synth", "Synth"), Module ("Two", "A/Bass"),
                        Module ("Lower", "b/x"), Module ("Upper", "B/x"), Module ("Velmora", "A/Synths") };
    auto browser = Open();
    browser->ItemClicked (IndexOf (browser->GetList (0), "Instruments"), 0, 0.0f);
    EXPECT_EQ (browser->GetListKind(), 1);
    EXPECT_EQ (Names (browser->entries), (std::vector<std::string> { "A", "B", "b", "Loose Synth" }));
    // Font 1 marks a folder and font 0 a row that can be loaded.
    EXPECT_EQ (browser->entries[0].font, 1);
    EXPECT_EQ (browser->entries[0].value, "A");
    EXPECT_EQ (browser->entries[3].font, 0);
    EXPECT_TRUE (browser->ItemClicked (0, 1, 0.0f)) << "a folder keeps the browser open";
    EXPECT_EQ (Names (browser->subEntries), (std::vector<std::string> { "One", "Two" })) << "Velmora is left out";
    EXPECT_TRUE (host.loads.empty());
}

TEST_F (ModuleBrowser, VelmoraSplitsInstrumentModsFromTheOthers)
{
    // The display names give no hint; the identifier decides. One ending in "MOD" is an instrument
    // and goes to pane 1 under the Velmora heading, one ending in "mod" is an effect and goes to
    // pane 2 under Mod FX. Both panes are filled by the one click.
    host.plugins[4] = { { "Strings", "Strings MOD", "V", "Velmora/x" }, { "Chorus", "Chorus mod", "V", "Velmora/x" },
                        { "Brass", "Brass MOD", "V", "Velmora/x" } };
    auto browser = Open();
    browser->ItemClicked (IndexOf (browser->GetList (0), "Velmora"), 0, 0.0f);
    EXPECT_EQ (browser->GetListKind(), 4);
    EXPECT_EQ (Names (browser->entries), (std::vector<std::string> { "Velmora", "", "Strings", "Brass" }));
    EXPECT_EQ (Names (browser->subEntries), (std::vector<std::string> { "Mod FX", "", "Chorus" }));
}

TEST_F (ModuleBrowser, SearchRanksNamesThatBeginWithTheText)
{
    host.plugins[4] = { Module ("Velmora Arp") };
    host.plugins[1] = { Module ("Chorus Reverse", "Loose"), Module ("Reverb Hall", "Loose") };
    host.plugins[0] = { Module ("Gain", "Loose") };
    host.plugins[2] = { Module ("Retro Delay", "Loose") };
    host.resources["Cabinet"] = { "/ir/Recto 4x12.wav" };
    host.resources["Sampler"] = { "/banks/Reed Organ.sfz" };
    host.resources["Tuning"] = { "/t/Reeds.scl" };
    struct Case
    {
        const char* settings;
        const char* text;
        std::vector<std::string> rows;
    };
    // Names that begin with the text come before names that merely contain it, so Recto 4x12.wav
    // stands ahead of Chorus Reverse. Case is ignored. Gain is in list 0 and in list 3 but gives
    // one row. Reed Organ.sfz and Arpeggiator turn up only with the experimental setting, like
    // their categories, and the tuning file Reeds.scl is not found even then. Files keep their
    // extension here, unlike in the category lists.
    const std::vector<Case> cases = {
        { "", "re", { "Reverb Hall", "Recorder", "Retro Delay", "Recto 4x12.wav", "Chorus Reverse", "String Retuning",
                      "Latency Measure", "Plenwire" } },
        { "", "ARP", { "Velmora Arp" } },
        { "enabled", "arp", { "Arpeggiator", "Velmora Arp" } },
        { "enabled", "REED", { "Reed Organ.sfz" } },
        { "", "gain", { "Gain", "String Gain" } },
        { "", "zzz", {} },
    };
    for (const auto& c : cases)
    {
        host.settings = { { "show experimental", c.settings } };
        auto browser = Open();
        // The answer stays -1 even when rows were found: the search refills pane 1 and leaves the
        // selection where it was.
        EXPECT_EQ (browser->FindItem (1, 0, c.text), -1);
        auto rows = Names (browser->entries);
        EXPECT_EQ (rows, c.rows) << c.text;
    }
}

TEST_F (ModuleBrowser, SearchCopiesTheListsOncePerBrowser)
{
    auto browser = Open();
    browser->FindItem (1, 0, "g");
    // Taken after the first search, which is the one that copies the lists from the host.
    const int reads = host.pluginListReads;
    // Added after the copies were made, so a search for "g" in this browser must not show it; a
    // browser opened later would read the lists afresh.
    host.plugins[1] = { Module ("Glide", "Loose") };
    for (const char* text : { "ga", "gai", "ga", "g" })
        browser->FindItem (1, 0, text);
    EXPECT_EQ (host.pluginListReads, reads) << "keystrokes walk the copies";
    EXPECT_EQ (IndexOf (browser->entries, "Glide"), -1);
}

TEST_F (ModuleBrowser, DrawnRowsLoseTheirBangsAndShortNamesTheirBox)
{
    auto browser = Open();
    browser->entries = { { "!!SCAN FOR LOOPS:", "SCAN", 1, 1 }, { "!-", "", 1, 1 }, { "", "", 1, 1 } };
    // Counts the rectangles drawn in layer 0, which is how a row's box shows in the draw list.
    auto boxes = [] (Texture* t) {
        int n = 0;
        for (const auto& line : FormatList (t->GetLayer (0)))
            n += line.find ("Rect") != std::string::npos ? 1 : 0;
        return n;
    };
    struct Case
    {
        int index;
        const char* shown;
        const char* hidden;
        int boxes;
    };
    // Row 0 must lose both bangs, and looking for "!SCAN" catches the case where only one is
    // dropped. "!-" is drawn as the single character "-", too short for a box. Index 7 lies past
    // the three rows and must draw neither text nor box.
    const Case cases[] = { { 0, "SCAN FOR LOOPS:", "!SCAN", 1 }, { 1, "-", "!-", 0 }, { 2, nullptr, "!", 0 },
                           { 7, nullptr, "!", 0 } };
    for (const auto& c : cases)
    {
        // A new texture for each row, so text or boxes of an earlier case cannot satisfy the
        // checks of the next.
        SecretTexture row;
        Texture* texture = &row;
        EXPECT_TRUE (browser->DrawItem (texture, c.index, 1, ListView::kItemColour));
        if (c.shown != nullptr)
        {
            EXPECT_TRUE (texture->FindText (c.shown)) << c.index;
        }
        EXPECT_FALSE (texture->FindText (c.hidden)) << c.index;
        EXPECT_EQ (boxes (texture), c.boxes) << c.index << ": " << ::testing::PrintToString (FormatList (texture->GetLayer (0)));
    }
}
// A folder tree made by the test in the data folder: zero-byte files, nested folders, a hidden
// file, a tiny ".sfz" with three groups, and the loop list.
struct Folders : ModuleBrowser
{
    juce::File root = dataFolder().getChildFile ("browser-tree");
    Folders()
    {
        // Clears what an interrupted run may have left, since a stray file would show up in the
        // folder listings.
        root.deleteRecursively();
        // Empty files are enough because the listings go by name. The tree holds one of each thing
        // a listing must skip: a text file, a hidden file and a file in a hidden folder.
        for (const char* path : { "Loops/Drums/a.wav", "Loops/Drums/Deep/k.sfz", "Loops/b.sfz", "Loops/notes.txt",
                                  "Loops/.hidden.sfz", "Loops/.secret/x.sfz" })
        {
            const auto file = root.getChildFile (path);
            file.getParentDirectory().createDirectory();
            file.create();
        }
        bank = root.getChildFile ("Banks/Three.sfz");
        bank.getParentDirectory().createDirectory();
        // Each group has a label and one region; the browser shows the three labels in file order.
        // The bank lies outside Loops, so the loop listings do not meet it.
        bank.replaceWithText ("<group> group_label=Soft\n<region> sample=a.wav\n<group> group_label=Mid\n"
                              "<region> sample=b.wav\n<group> group_label=Hard\n<region> sample=c.wav\n");
    }
    ~Folders() override
    {
        root.deleteRecursively();
        LoopList().deleteFile();
    }
    // The place ReadLoopFolders reads from. It lies outside `root`, which is why the destructor
    // deletes it separately.
    static juce::File LoopList() { return dataFolder().getChildFile ("Plugins").getChildFile ("loops.txt"); }
    std::string Path (const char* relative) const { return root.getChildFile (relative).getFullPathName().toStdString(); }
    juce::File bank;
};

TEST_F (Folders, ResourceCategoriesListFilesByteOrderWithoutDotFiles)
{
    auto browser = Open();
    browser->ItemClicked (IndexOf (browser->GetList (0), "Neural Amps"), 0, 0.0f);
    ASSERT_EQ (browser->entries.size(), 1u);
    // A category without resources shows one row that says so, with a value that is no path and
    // leads to no load.
    EXPECT_EQ (browser->entries[0], (ModuleBrowserEntry { "No Nam folder has been set", "SetupFolders", 1, 1 }));
    EXPECT_FALSE (browser->ItemClicked (0, 1, 0.0f)) << "the notice closes without effect";
    EXPECT_TRUE (host.loads.empty());

    // Sorted by byte value, so the capital B comes before a and b. The dot file is dropped, the
    // names lose folder and extension, and each value gets the kind as prefix.
    host.resources["Cabinet"] = { "/ir/b.wav", "/ir/B.wav", "/ir/.a.wav", "/ir/a.wav" };
    browser->ItemClicked (IndexOf (browser->GetList (0), "Cabinet IR"), 0, 0.0f);
    EXPECT_EQ (Names (browser->entries), (std::vector<std::string> { "B", "a", "b" }));
    EXPECT_EQ (browser->entries[1].value, "Cabinet:/ir/a.wav");
    EXPECT_FALSE (browser->ItemClicked (1, 1, 0.0f));
    ASSERT_EQ (host.loads.size(), 1u);
    EXPECT_EQ (host.loads[0].text, "Cabinet:/ir/a.wav") << "the resource value is handed over whole";
}

TEST_F (Folders, LoopListGivesTheTopmostFoldersAndFoldersListTheirContent)
{
    // Any line ending; a relative line is read over.
    ASSERT_TRUE (LoopList().getParentDirectory().createDirectory());
    // The lines end in CR LF, a lone CR and LF, and the last has no ending, so a reader that
    // splits on LF alone would join two paths.
    const std::string text = Path ("Loops/Drums/a.wav") + "\r\n" + Path ("Loops/b.sfz") + "\rrelative/c.wav\n"
                             + Path ("Loops/Drums/Deep/k.sfz");
    ASSERT_TRUE (LoopList().replaceWithText (text));
    // The three absolute lines lie in Loops/Drums, Loops and Loops/Drums/Deep. The first and last
    // are inside Loops, so only Loops remains.
    EXPECT_EQ (ReadLoopFolders(), (std::set<std::string> { Path ("Loops") }));

    auto browser = Open();
    // A row named "Loops" without a value fills pane 1 itself: a scan row, a separator and then
    // the topmost folders, each with its full path as value.
    browser->entries = { { "Loops", {}, 1, 1 } };
    EXPECT_TRUE (browser->ItemClicked (0, 1, 0.0f));
    ASSERT_EQ (Names (browser->entries), (std::vector<std::string> { "!!SCAN FOR LOOPS:", "!-", "Loops" }));
    EXPECT_EQ (browser->entries[2].value, Path ("Loops"));
    EXPECT_TRUE (browser->ItemClicked (2, 1, 0.0f)) << "a folder in pane 1 lists its direct children";
    auto names = Names (browser->subEntries);
    // Sorted before comparing, because the order in which a directory lists its entries is not
    // fixed.
    std::sort (names.begin(), names.end());
    EXPECT_EQ (names, (std::vector<std::string> { "Drums", "b.sfz" })) << "no text file, no hidden entries";

    const int drums = IndexOf (browser->subEntries, "Drums");
    EXPECT_TRUE (browser->ItemClicked (drums, 2, 0.0f)) << "a folder in pane 2 lists everything below it";
    names = Names (browser->subEntries);
    std::sort (names.begin(), names.end());
    // k.sfz lies inside Deep, so the listing went down a level. Drums also holds a.wav, which is
    // absent because the host does not call that extension importable.
    EXPECT_EQ (names, (std::vector<std::string> { "Deep", "k.sfz" }));
    EXPECT_TRUE (host.loads.empty());
}

TEST_F (Folders, BankGroupsFromAPlainOrASamplerValue)
{
    const std::string path = bank.getFullPathName().toStdString();
    // The same bank as a bare path and with the resource prefix. The browser has to look past the
    // prefix to read the file, yet keep it in the values it hands over.
    for (const std::string& value : { path, "Sampler:" + path })
    {
        auto browser = Open();
        browser->entries = { { "Three", value, 1, 0 } };
        EXPECT_TRUE (browser->ItemClicked (0, 1, 0.0f)) << value;
        ASSERT_EQ (Names (browser->subEntries), (std::vector<std::string> { "Soft", "Mid", "Hard" })) << value;
        // A group is addressed by the bank's value, a slash and the label, for example "Sampler:"
        // plus the path plus "/Hard".
        EXPECT_EQ (browser->subEntries[2].value, value + "/Hard") << "the value keeps its prefix";
        EXPECT_FALSE (browser->ItemClicked (2, 2, 0.0f));
        ASSERT_FALSE (host.loads.empty());
        // Loads pile up over the two rounds, so the newest one is the one to check.
        EXPECT_EQ (host.loads.back().text, value + "/Hard");
    }
    auto browser = Open();
    browser->entries = { { "Gone", "Sampler:/nowhere/gone.sfz", 1, 0 } };
    EXPECT_TRUE (browser->ItemClicked (0, 1, 0.0f)) << "an unreadable bank keeps the browser open";
    EXPECT_TRUE (browser->subEntries.empty());
}

// Takes ownership of each view it is asked to open and gives it up through View::Release, not
// delete. Pointers taken from `opened` are valid only while the loop keeps the view.
struct RecordingLoop : TestRenderLoop
{
    void OpenView (View* view) override { opened.emplace_back (view); }
    struct Release
    {
        void operator() (View* v) const { v->Release(); }
    };
    std::vector<std::unique_ptr<View, Release>> opened;
};

TEST_F (ModuleBrowser, AChainPositionOpensTheBrowserForThatPosition)
{
    InstallModuleBrowser();
    RecordingLoop opener;
    EXPECT_TRUE (OpenModuleBrowser (host, opener, &chain, 3));
    ASSERT_EQ (opener.opened.size(), 1u);
    auto* browser = dynamic_cast<HeaderPluginSelectorView*> (opener.opened[0].get());
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->GetPosition(), 3);
    EXPECT_EQ (browser->GetTarget(), &chain.GetChild (3));
    // Row 0 removes the module at the position the browser was opened for, so the recorded node
    // shows that position 3 reached the browser intact.
    EXPECT_FALSE (browser->ItemClicked (0, 0, 0.0f)) << "Remove module";
    ASSERT_EQ (host.loads.size(), 1u);
    EXPECT_EQ (host.loads[0].node, &chain.GetChild (3));

    // A running scan alone keeps the browser shut, since `scanned` still has its default of 5 at
    // this point.
    host.scanning = true;
    EXPECT_FALSE (OpenModuleBrowser (host, opener, &chain, 1)) << "nothing opens while a scan runs";
    host.scanning = false;
    // No scan is running now but nothing has been scanned either; the call still answers false and
    // asks the host for a rescan.
    host.scanned = 0;
    EXPECT_FALSE (OpenModuleBrowser (host, opener, &chain, 1));
    EXPECT_EQ (host.rescans, 1) << "with nothing scanned a scan starts instead";
    // Still the one view from the first call: neither refused call handed a view to the loop.
    EXPECT_EQ (opener.opened.size(), 1u);
}
} // namespace module_browser_tests
