/*
 * Checks the plug-in browser at two levels: the entry list built from four plug-in lists, which
 * needs no window, and the three panes of a live view. The list checks compare names in order,
 * with headers between the groups. The pane checks put a plug-in in the engine, then pick rows
 * from left to right: the row picked in pane 0 decides what pane 1 holds, and the row picked there
 * decides pane 2. The steps build on the selection left by the one before, so their order matters.
 */
#include "ui/PluginBrowserView.h"

#include "engine/DedoridEngine.h"
#include "framework/ModuleAPI.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/DrawStreamDecoder.h"
#include "app/TonvexaInterface.h"
#include "ui/MainComponent.h"

#include <gtest/gtest.h>

namespace plugin_browser_view_tests
{
using namespace tonvexa::test;

juce::PluginDescription Plugin (const char* name, const char* id, int uid = 1, const char* format = "VST3")
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = juce::String (name) + " described";
    d.fileOrIdentifier = id;
    d.uniqueId = uid;
    d.pluginFormatName = format;
    return d;
}

std::vector<std::string> Names (const std::vector<juce::PluginDescription>& entries)
{
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back (e.name.toStdString());
    return names;
}

TEST (PluginBrowserEntries, HeadersListOrderAndDuplicates)
{
    juce::KnownPluginList trackers, midi, synths, effects;
    const std::array<const juce::KnownPluginList*, 4> lists { &trackers, &midi, &synths, &effects };
    EXPECT_EQ (Names (PluginBrowserView::BuildEntries (lists)),
               (std::vector<std::string> { "TRACKERS:", "MIDI MACHINES:", "SYNTHS:", "AUDIO FX:" }))
        << "empty lists give the four headers";

    // The framework list inserts at the front; the browser keeps the engine's order of adding.
    synths.addType (Plugin ("Zeta", "/p/zeta.vst3"));
    synths.addType (Plugin ("Alpha", "/p/alpha.vst3"));
    // Same identifier and same number 1 as "Alpha", so this counts as a duplicate although it
    // comes from another list and has another name.
    effects.addType (Plugin ("Alpha again", "/p/alpha.vst3"));     // the same plug-in: listed once
    effects.addType (Plugin ("Other id", "/p/alpha.vst3", 2));     // another identifying number
    const auto entries = PluginBrowserView::BuildEntries (lists);
    std::vector<std::string> expected { "TRACKERS:", "MIDI MACHINES:", "SYNTHS:" };
    // The synth names are read back from the list, so the expectation does not hard-code the order
    // in which the framework keeps them.
    for (const auto& d : synths.getTypes())
        expected.push_back (d.name.toStdString());
    // The held copy is overwritten in place.
    for (auto& name : expected)
        if (name == "Alpha")
            name = "Alpha again";
    expected.push_back ("AUDIO FX:");
    expected.push_back ("Other id");
    EXPECT_EQ (Names (entries), expected);
    // A header is a description too, with its text in the identifier as well as the name.
    EXPECT_EQ (entries[0].fileOrIdentifier, "TRACKERS:");
}

struct PluginBrowserPanes : ::testing::Test
{
    // Declared before root, which takes its controller: members are built in this order and
    // destroyed in reverse, so the controller outlives the component.
    ControllerStandIn standIn;
    MainComponent root { standIn.Controller(), nullptr, {} };
};

TEST_F (PluginBrowserPanes, PanesFollowThePickedEntryAndDetailRow)
{
    auto* engine = standIn.Controller().GetEngine();
    ASSERT_NE (engine, nullptr);
    engine->GetPluginList (1).addType (Plugin ("Organ", "/p/organ.vst3"));
    PluginBrowserView view (root, standIn.Controller());
    const int count = view.ItemCount (0);
    ASSERT_GE (count, 4);
    EXPECT_EQ (view.ItemCount (1), 0);
    EXPECT_EQ (view.ItemCount (2), 0);
    EXPECT_EQ (view.FindItem (0, 0, "TRACK"), -1) << "no type-ahead";

    // A header empties pane 1.
    EXPECT_TRUE (view.ItemClicked (0, 0, 0.5f));
    EXPECT_EQ (view.ItemCount (1), 0);

    // A plug-in: seven detail rows; row 4 shows the eleven aspect labels, row 3 two empty rows.
    int pluginRow = -1;
    // Without a break the loop keeps the last row that is not a header; -1 remains if there is
    // none, and the assertion below stops the test before the row is used.
    for (int i = 0; i < count; ++i)
        if (! PluginBrowserView::IsHeader (view.GetEntries()[(size_t) i]))
            pluginRow = i;
    ASSERT_GE (pluginRow, 0);
    EXPECT_TRUE (view.ItemClicked (pluginRow, 0, 0.5f));
    EXPECT_EQ (view.ItemCount (1), 7);
    EXPECT_TRUE (view.ItemClicked (4, 1, 0.0f));
    EXPECT_EQ (view.ItemCount (2), 11);
    EXPECT_TRUE (view.SelectionMoved (3, 1));
    EXPECT_EQ (view.ItemCount (2), 2);
    // Pane 2 offers choices for detail row 3; picking one is accepted but must leave that row
    // selected.
    EXPECT_TRUE (view.ItemClicked (1, 2, 0.0f));
    EXPECT_EQ (view.GetDetailRow(), 3) << "a choice changes nothing";

    auto* texture = view.GetAPI().CreateTexture (1);
    ASSERT_NE (texture, nullptr);
    EXPECT_TRUE (view.DrawItem (texture, 4, 1, 0));
    EXPECT_TRUE (texture->FindText ("ASPECT 3:1"));
}
} // namespace plugin_browser_view_tests
