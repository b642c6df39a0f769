// The module browser on a running rack: a chain panel opens it, the browser's rows queue the
// real load commands, the real factory makes the modules, and between the steps the controller
// ticks (with the engine's sweep of replaced layouts) while the panel keeps drawing frames. The
// chain panel and the browser must follow every new layout, never a tree the sweep has freed.

#include "app/MotherModuleAPI.h"
#include "app/ModuleFactory.h"
#include "app/PluginCommands.h"
#include "app/TonvexaInterface.h"
#include "engine/DedoridPlayer.h"
#include "engine/ProcessorSlot.h"
#include "framework/ChainModule.h"
#include "framework/ModuleHostProcessor.h"
#include "patch/ByteBuffer.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ChainLayout.h"
#include "patch/FileTree.h"
#include "patch/PatchWriter.h"
#include "engine/PlayerPatchSource.h"
#include "render/MouseState.h"
#include "render/Sprite.h"
#include "tests/ControllerStandIn.h"
#include "tests/TestRenderLoop.h"
#include "tests/Waits.h"
#include "ui/RenderComponent.h"
#include "ui/browser/HeaderPluginSelectorView.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace module_browser_rack_tests
{
using namespace tonvexa::test;

// The UI root of the standalone with the views it is asked to open kept for the test.
struct RecordingRoot : RootOperationsStub<RenderComponent>
{
    using RootOperationsStub<RenderComponent>::RootOperationsStub;
    void OpenView (View* view) override { opened.emplace_back (view); }
    struct Release
    {
        void operator() (View* v) const { v->Release(); }
    };
    std::vector<std::unique_ptr<View, Release>> opened;
};

int IndexOf (const std::vector<ModuleBrowserEntry>& list, const std::string& name)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (juce::String (list[i].name).equalsIgnoreCase (juce::String (name)))
            return (int) i;
    return -1;
}

// Chain 1 on slot 5 with Dynamics as its only member.
const char* const kRackPatch = "\"Rack\" : Patch\n{\n   host 34 : Patch Settings\n   {\n   }\n   host 5 : Chain\n   {\n   }\n"
                               "   host 6 : Dynamics\n   {\n   }\n}";

// A standalone controller with the program's module factory, a chain on slot 5 holding
// Dynamics, and the chain's panel as the GL thread draws it.
struct RackBrowser : ::testing::Test
{
    RackBrowser()
    {
        folder.createDirectory();
        ProcessorSlot::SetFactory (&CreateVST);
        InstallModuleBrowser();
        // The catalogue the browser lists, as the program builds it at start.
        standIn.Controller().RefreshPluginCatalogue();
    }
    ~RackBrowser() override
    {
        ProcessorSlot::SetFactory ({});
        folder.deleteRecursively();
    }

    TonvexaInterface& Controller() { return standIn.Controller(); }
    DedoridPlayer& Player() { return *Controller().GetPlayer(); }

    // The chain module of slot 5, set up as the panel is when it first shows.
    ChainModule* Chain()
    {
        const auto processor = Player().GetSlotProcessor (5);
        auto* host = dynamic_cast<ModuleHostProcessor*> (processor.get());
        return host != nullptr ? dynamic_cast<ChainModule*> (host->GetModule()) : nullptr;
    }

    // One GL frame of the chain panel.
    void Frame (ChainModule& chain, const MouseState& mouse = {}) { chain.Render (panel, mouse, root); }

    // Ticks the controller (its engine tick sweeps replaced layouts) with a panel frame and an
    // explicit sweep after each tick, until nothing is pending.
    bool RunUntilIdle (ChainModule& chain)
    {
        for (const auto end = std::chrono::steady_clock::now() + tonvexa::test::kHangLimit; std::chrono::steady_clock::now() < end;)
        {
            Controller().timerCallback();
            Player().CollectGarbage();
            Frame (chain);
            if (Controller().IsIdle())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return false;
    }

    // Clicks member row `row` of the panel and answers the browser it opened.
    HeaderPluginSelectorView* OpenBrowserOnRow (ChainModule& chain, int row)
    {
        root.opened.clear();
        const Sprite hit = chain.MemberHitArea (panel, row);
        MouseState mouse;
        mouse.x = (int) (hit.x + 0.5f * hit.w);
        mouse.y = (int) (hit.y + 0.5f * hit.h);
        mouse.clicked = 1;
        Frame (chain, mouse);
        return root.opened.size() == 1 ? dynamic_cast<HeaderPluginSelectorView*> (root.opened[0].get()) : nullptr;
    }

    // The member labels the panel shows, up to the first empty row.
    static std::vector<std::string> Labels (const ChainModule& chain)
    {
        std::vector<std::string> shown;
        for (int i = 0; i < chain.rows && ! chain.labels[i].empty(); ++i)
            shown.push_back (chain.labels[i]);
        return shown;
    }

    // Loads the patch text from a file, as the program loads a patch, and sets up the chain
    // panel of slot 5 (which answers, null when the patch did not load or has no chain there).
    ChainModule* LoadRack (const std::string& text)
    {
        const auto file = folder.getChildFile ("Rack.patch");
        std::string message;
        if (! file.replaceWithText (juce::String::fromUTF8 (text.c_str()))
            || ! Controller().LoadPatch (file.getFullPathName().toStdString(), message))
        {
            ADD_FAILURE() << "the patch did not load: " << message;
            return nullptr;
        }
        auto* chain = Chain();
        if (chain == nullptr)
            return nullptr;
        chain->SetupPanel ({});
        return RunUntilIdle (*chain) ? chain : nullptr;
    }

    std::string PatchText()
    {
        auto tree = newArchiveFileTree();
        writePatchToTree (*tree, "Rack", Player(), false);
        ByteBuffer text;
        (void) tree->ReadFile ("Rack.patch", text);
        return text.ToString();
    }

    const juce::File folder = juce::File::createTempFile ("rack");
    ControllerStandIn standIn;
    RecordingRoot root { standIn.Controller() };
    Sprite panel = Sprite::FromSize (200, 400);
};
} // namespace module_browser_rack_tests

using namespace module_browser_rack_tests;

TEST_F (RackBrowser, AddingModulesFromTheBrowserKeepsPanelAndPatchInStep)
{
    auto* chain = LoadRack (kRackPatch);
    ASSERT_NE (chain, nullptr);
    ASSERT_EQ (Labels (*chain), (std::vector<std::string> { "Dynamics" }));

    // Each step: a row of the panel opens the browser, a category, the maker's folder and a
    // module are chosen, and the queued load runs with the sweep in between.
    struct Step
    {
        int row;
        const char* category;
        const char* folder; // the maker's folder in the category
        const char* module;
        std::vector<std::string> labels;
    };
    const Step steps[] = {
        { 1, "Instruments", "KORVANE", "JX10 AM Synth", { "Dynamics", "JX10 AM Synth" } },
        { 2, "Audio FX", "KORVANE", "Delay", { "Dynamics", "JX10 AM Synth", "Delay" } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.module);
        auto* browser = OpenBrowserOnRow (*chain, step.row);
        ASSERT_NE (browser, nullptr);
        EXPECT_TRUE (browser->TracksPublishedChain());
        const int category = IndexOf (browser->GetList (0), step.category);
        ASSERT_GE (category, 0);
        ASSERT_TRUE (browser->ItemClicked (category, 0, 0.0f));
        // The GL thread keeps drawing and the sweep keeps running while the user browses.
        ASSERT_TRUE (RunUntilIdle (*chain));
        const int folderRow = IndexOf (browser->GetList (1), step.folder);
        ASSERT_GE (folderRow, 0);
        ASSERT_TRUE (browser->ItemClicked (folderRow, 1, 0.0f));
        const int moduleRow = IndexOf (browser->GetList (2), step.module);
        ASSERT_GE (moduleRow, 0);
        EXPECT_FALSE (browser->ItemClicked (moduleRow, 2, 0.0f)) << "a module row closes the browser";
        root.opened.clear();
        ASSERT_TRUE (RunUntilIdle (*chain));
        EXPECT_EQ (Controller().GetModuleAPI().TakeNotification(), "");
        EXPECT_EQ (Labels (*chain), step.labels);
    }

    // The patch text holds both new modules in the chain's order, and a reload shows the same.
    const auto text = PatchText();
    const auto synth = text.find ("JX10 AM Synth");
    const auto delay = text.find ("Delay");
    ASSERT_NE (synth, std::string::npos) << text;
    ASSERT_NE (delay, std::string::npos) << text;
    EXPECT_LT (text.find ("Dynamics"), synth);
    EXPECT_LT (synth, delay);
    chain = LoadRack (text);
    ASSERT_NE (chain, nullptr);
    EXPECT_EQ (Labels (*chain), (std::vector<std::string> { "Dynamics", "JX10 AM Synth", "Delay" }));
    EXPECT_EQ (PatchText(), text);
}

TEST_F (RackBrowser, ALoadIntoAChainThatChangedMeanwhileSaysSo)
{
    auto* chain = LoadRack (kRackPatch);
    ASSERT_NE (chain, nullptr);

    // The browser is open on row 2 while another edit (a module moved out of the chain) replaces
    // the layout and the sweep frees the old tree.
    auto* browser = OpenBrowserOnRow (*chain, 1);
    ASSERT_NE (browser, nullptr);
    Player().AssignSlotPosition (Player().GetSlotRecord (6).moduleId.load(), nullptr);
    ASSERT_TRUE (RunUntilIdle (*chain));
    const auto before = Player().GetChainLayout();
    for (const auto& [pane, row] : { std::pair { 0, "Audio FX" }, std::pair { 1, "KORVANE" } })
    {
        const int index = IndexOf (browser->GetList (pane), row);
        ASSERT_GE (index, 0) << row;
        ASSERT_TRUE (browser->ItemClicked (index, pane, 0.0f)) << row;
    }
    const int delay = IndexOf (browser->GetList (2), "Delay");
    ASSERT_GE (delay, 0);
    EXPECT_FALSE (browser->ItemClicked (delay, 2, 0.0f));
    ASSERT_TRUE (RunUntilIdle (*chain));
    EXPECT_EQ (Controller().GetModuleAPI().TakeNotification(), TonvexaInterface::LoadPluginCommand::kChainChanged);
    EXPECT_EQ (Player().GetChainLayout(), before) << "nothing loaded";
}
