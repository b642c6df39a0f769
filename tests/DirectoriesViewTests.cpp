#include "ui/DirectoriesView.h"

#include "app/CommandSeams.h"
#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "patch/AppDataFolder.h"
#include "patch/ResourceLocation.h"
#include "render/Texture.h"
#include "tests/SettingsViewsSupport.h"
#include "ui/PluginBrowserView.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

namespace directories_view_tests
{
using namespace tonvexa::test;

// The display set in the constructor and the geometry constants belong together: another window
// size, dpi or line height moves the rows, and the fixed row numbers in the tests would then miss
// their targets.
struct FoldersPage : ::testing::Test
{
    ControllerStandIn standIn;
    KeepingRoot root;
    // 1000 x 1000 at 96 dpi with 1 cm lines: the panel is the upper 836 pixels, 38 per row.
    const Sprite frame = Sprite::FromSize (1000, 1000);
    // 1 cm at 96 dpi is 96 / 2.54 = 37.8 pixels, taken as 38; 22 such rows make the 836 pixel
    // panel.
    static constexpr float kRow = 38.0f;
    // The label column is eight row heights wide, given as a share of the panel width: 8 * 38 /
    // 1000 = 0.304.
    static constexpr float kLabelColumn = 8.0f * kRow / 1000.0f;

    FoldersPage()
    {
        standIn.SetDisplay (1000, 1000, 96.0f, 60);
        standIn.Api().GetStyle()->lineHeight = 1.0f;
        SetMode ("", "");
        ClearCache();
    }
    ~FoldersPage() override
    {
        // The bookmark has to go as well as the cache: a later test expects 0 reverbs at first and
        // would otherwise count the files of a remembered folder.
        ClearCache();
        resourceBookmarkFile ("reverbs").deleteFile();
    }
    // Writes both settings together, so that no case inherits one of them from the case before.
    void SetMode (const std::string& experimental, const std::string& core)
    {
        standIn.Controller().SetSetting ("show experimental", experimental);
        standIn.Controller().SetSetting ("only core modules", core);
    }
    // The plug-in count comes from the .txt files in this folder, so one left by an earlier test
    // would change the expected number. Subfolders are not searched.
    static void ClearCache()
    {
        for (const auto& file : getPluginCacheFolder().findChildFiles (juce::File::findFiles, false, "*.txt"))
            file.deleteFile();
    }
    // A rectangle of the panel (1000 x 836) in rows of 1/22.
    static Sprite At (float x, float rows, float w) { return Sprite::FromSize (1000, 836).Sub (x, rows / 22.0f, w, 1.0f / 22.0f); }
    static MouseState Click (const Sprite& s) { return ClickAt (s); }
    bool Draw (View& view, const MouseState& mouse = PointerAt (0, 0)) { return DrawFrame (view, frame, mouse); }
    // Compares texture pointers, not contents. A null texture counts as not shown, even if some
    // sprite has no texture itself.
    static bool Shows (View& view, Texture* texture)
    {
        for (const auto& s : view.GetSprites())
            if (texture != nullptr && s.texture == texture)
                return true;
        return false;
    }
};

TEST_F (FoldersPage, EachModeShowsItsRows)
{
    // The third case enables both settings and still expects the plug-in rows and the sample
    // banks, so experimental mode wins over the restriction to core modules.
    struct Case
    {
        const char* experimental;
        const char* core;
        std::vector<std::string> keys;
        bool pluginRows;
    } cases[] = {
        { "", "enabled", { "datafolder", "patches" }, false },
        { "", "", { "datafolder", "patches", "neuralampmodels", "cabinets", "reverbs", "backingtracks", "tunings" }, true },
        { "enabled", "enabled",
          { "datafolder", "patches", "samplebanks", "neuralampmodels", "cabinets", "reverbs", "backingtracks", "tunings" },
          true },
    };
    for (const auto& c : cases)
    {
        SetMode (c.experimental, c.core);
        InPlace<DirectoriesView> view (root, standIn.Controller());
        ASSERT_TRUE (Draw (view));
        EXPECT_EQ (view.GetDrawnKeys(), c.keys) << c.experimental << "/" << c.core;
        EXPECT_EQ (Shows (view, view.GetCountTexture()), c.pluginRows);
        EXPECT_EQ (Shows (view, view.GetVelmoraStatus()), std::string (c.experimental) == "enabled");
    }
}

TEST_F (FoldersPage, SelectorsWriteTheirSettings)
{
    InPlace<DirectoriesView> view (root, standIn.Controller());
    // The selector keeps no choice of its own that the test relies on: each Set is checked through
    // the two controller settings and then through Get.
    DirectoriesView::ExperimentalSelector mode (view);
    struct Case
    {
        int item;
        const char* experimental;
        const char* core;
    } cases[] = { { 0, "", "enabled" }, { 2, "enabled", "" }, { 1, "", "" } };
    // The order 0, 2, 1 matters. Item 2 has to clear the core setting that item 0 enabled, and
    // item 1 has to clear the experimental setting that item 2 enabled; in ascending order the
    // second clearing would go untested.
    for (const auto& c : cases)
    {
        mode.Set (c.item);
        EXPECT_EQ (standIn.Controller().GetSetting ("show experimental"), c.experimental) << c.item;
        EXPECT_EQ (standIn.Controller().GetSetting ("only core modules"), c.core) << c.item;
        EXPECT_EQ (mode.Get(), c.item);
    }
    EXPECT_EQ (mode.GetItemText (2), "Experimental");
    // An index past the last item gives a placeholder text instead of reading beyond the list.
    EXPECT_EQ (mode.GetItemText (3), "?");

    DirectoriesView::VelmoraSelector velmora (view);
    velmora.Set (0);
    EXPECT_EQ (standIn.Controller().GetSetting ("show velmora"), "disabled");
    EXPECT_EQ (velmora.Get(), 0);
    velmora.Set (1);
    EXPECT_EQ (standIn.Controller().GetSetting ("show velmora"), "");
    EXPECT_EQ (velmora.Get(), 1);
    EXPECT_EQ (velmora.GetItemText (0), "Velmora Disabled");
}

TEST_F (FoldersPage, TheDataFolderChangesOnlyWithShift)
{
    InPlace<DirectoriesView> view (root, standIn.Controller());
    // Default mode: "Data Folder" in row 7.94, "Reverb IRs" in row 12.94.
    const auto dataFolder = At (0.0f, 7.94f, kLabelColumn);
    // Replaces the keyboard query, so the test decides whether Shift counts as held. The row
    // clicked next starts at 7.94 * 38 = 301.7 pixels and is 38 high.
    view.shiftHeld = [] { return false; };
    Draw (view, Click (dataFolder));
    EXPECT_TRUE (standIn.TakeCommands().empty()) << "a plain click does nothing";
    view.shiftHeld = [] { return true; };
    Draw (view, Click (dataFolder));
    EXPECT_EQ (standIn.TakeCommands().size(), 1u) << "Shift-click opens the chooser";
    view.shiftHeld = [] { return false; };
    Draw (view, Click (At (0.0f, 12.94f, kLabelColumn)));
    // Other folder rows need no Shift. The count is 1 and not 2 because TakeCommands also empties
    // the list.
    EXPECT_EQ (standIn.TakeCommands().size(), 1u);
}

TEST_F (FoldersPage, FolderRowsCountSubFoldersAndReset)
{
    const auto folder = appDataFile ("").getChildFile ("my reverbs");
    folder.getChildFile ("deep").createDirectory();
    // Three files match *.wav, one of them in a subfolder, and notes.txt does not, hence the
    // expected count of 3.
    for (const char* name : { "a.wav", "b.wav", "deep/c.wav", "notes.txt" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x"));
    // The bookmark must be written before the view is built, as the first frame already has to
    // show this folder.
    ASSERT_TRUE (resourceBookmarkFile ("reverbs").replaceWithText (folder.getFullPathName()));
    InPlace<DirectoriesView> view (root, standIn.Controller());
    Draw (view);
    // The same texture is checked again after the reset, so the view must rewrite its text in
    // place rather than swap in a new texture.
    auto* info = view.GetInfoTexture ("reverbs");
    ASSERT_NE (info, nullptr);
    EXPECT_TRUE (info->FindText ("   Found 3 reverbs. (*.wav)"));
    EXPECT_TRUE (info->FindText (("   " + folder.getFullPathName()).toRawUTF8()));
    EXPECT_TRUE (view.GetInfoTexture ("tunings")->FindText ("   Found 0 tunings. (*.scl;*.kbm)"));
    EXPECT_TRUE (view.GetInfoTexture ("datafolder")->FindText (("   " + appDataFile ("").getFullPathName()).toRawUTF8()));

    // The reset icon forgets the folder at once.
    Draw (view, Click (At (0.9f, 12.94f, 0.1f).ScaleHeightCentred (0.95f).FitAspectRight (1.0f)));
    EXPECT_FALSE (resourceBookmarkFile ("reverbs").existsAsFile());
    EXPECT_TRUE (info->FindText ("   Found 0 reverbs. (*.wav)"));
    folder.deleteRecursively();
}

TEST_F (FoldersPage, PluginCountResetAndRecountWhenIdle)
{
    const auto cache = getPluginCacheFolder();
    // One file is subtracted from the number found: three .txt files give 2 VSTs. The subtraction
    // does not depend on the name, as the single only.txt at the end of this test gives 0.
    for (const char* name : { "screening.txt", "a.txt", "b.txt" })
        ASSERT_TRUE (cache.getChildFile (name).replaceWithText ("x"));
    standIn.Controller().SetSetting ("vsts", "/my/plugins");
    InPlace<DirectoriesView> view (root, standIn.Controller());
    EXPECT_TRUE (view.GetCountTexture()->FindText ("Found 2 VSTs"));

    // Row 5.94: the count, and the reset icon at its right.
    Draw (view, Click (At (0.9f, 5.94f, 0.1f).ScaleHeightCentred (0.95f).FitAspectRight (1.0f)));
    EXPECT_EQ (standIn.Controller().GetSetting ("vsts"), "");
    EXPECT_EQ (standIn.TakeCommands(), std::vector<std::string> { "scan for plugins clear" });
    EXPECT_TRUE (view.GetCountTexture()->FindText ("Found no plugins"));

    // A busy controller may still be changing the cache, so frames drawn meanwhile keep the old
    // text. The change from busy to idle triggers the recount.
    standIn.SetBusy (true);
    Draw (view);
    EXPECT_TRUE (view.GetCountTexture()->FindText ("Found no plugins"));
    standIn.SetBusy (false);
    Draw (view);
    EXPECT_TRUE (view.GetCountTexture()->FindText ("Found 2 VSTs")) << "recounted when the controller turned idle";

    // The scan buttons.
    Draw (view, Click (At (0.0f, 4.94f, kLabelColumn)));
    Draw (view, Click (At (0.0f, 5.94f, kLabelColumn)));
    EXPECT_EQ (standIn.TakeCommands(), (std::vector<std::string> { "scan for plugins scan", "scan for plugins scan 'vsts'" }));

    ClearCache();
    ASSERT_TRUE (cache.getChildFile ("only.txt").replaceWithText ("x"));
    InPlace<DirectoriesView> one (root, standIn.Controller());
    // Checked without drawing a frame: the constructor has already counted.
    EXPECT_TRUE (one.GetCountTexture()->FindText ("Found 0 VSTs"));
}

TEST_F (FoldersPage, PluginBuildsNeitherScanNorResetButBrowse)
{
    ControllerStandIn plugin ((int) juce::AudioProcessor::wrapperType_VST3);
    plugin.SetDisplay (1000, 1000, 96.0f, 60);
    plugin.Api().GetStyle()->lineHeight = 1.0f;
    plugin.Controller().SetSetting ("vsts", "/kept");
    InPlace<DirectoriesView> view (root, plugin.Controller());
    // The two scan buttons and the reset icon, at the places that do work in the test above. The
    // icon is a square of 38 * 0.95 = 36.1 pixels at the right end of its row.
    for (const auto& place : { At (0.0f, 4.94f, kLabelColumn), At (0.0f, 5.94f, kLabelColumn),
                               At (0.9f, 5.94f, 0.1f).ScaleHeightCentred (0.95f).FitAspectRight (1.0f) })
        Draw (view, Click (place));
    EXPECT_TRUE (plugin.TakeCommands().empty());
    EXPECT_EQ (plugin.Controller().GetSetting ("vsts"), "/kept");
    EXPECT_TRUE (root.opened.empty());
    // The area right of the label column, from 304 to 704 pixels, stays active in a plug-in build.
    Draw (view, Click (At (kLabelColumn, 5.94f, 0.4f)));
    EXPECT_NE (root.Last<PluginBrowserView>(), nullptr) << "the count opens the plug-in browser";
}

TEST_F (FoldersPage, ApplyStartsTheDiscoveryAndCloses)
{
    SetMode ("", "enabled");
    InPlace<DirectoriesView> view (root, standIn.Controller());
    // Minimal: "Patches" in row 7.94, Apply one row after the two rows below it, two rows high.
    const auto apply = Sprite::FromSize (1000, 836).Sub (0.0f, 10.94f / 22.0f, 1.0f, 2.0f / 22.0f).FitAspect (3.0f);
    // Hovering over the button keeps the view open; only the click on it makes the frame return
    // false. Two rows are 76 pixels high, so the 3:1 button is 228 wide.
    EXPECT_TRUE (Draw (view, PointerAt (apply.x + apply.w * 0.5f, apply.y + apply.h * 0.5f)));
    EXPECT_FALSE (Draw (view, Click (apply)));
}

TEST_F (FoldersPage, PanelProportions)
{
    // A large line height: a wide window gives a 1.3 panel.
    const auto wide = DirectoriesView::PanelOf (Sprite::FromSize (2000, 1000), 80);
    EXPECT_FLOAT_EQ (wide.w / wide.h, 1.3f);
    // A tall window with a small line height: 22 rows from the top.
    const auto tall = DirectoriesView::PanelOf (Sprite::FromSize (1000, 3000), 27);
    EXPECT_EQ (tall.y, 0.0f);
    // 22 * 27 = 594 fits easily into 3000, so the panel keeps the full width and leaves the rest
    // of the window below it.
    EXPECT_EQ (tall.h, 22.0f * 27.0f);
    EXPECT_EQ (tall.w, 1000.0f);
}

TEST_F (FoldersPage, HundredFramesOfThePageAllocateNothing)
{
    SetMode ("enabled", "");
    // The view is built before the measured frames, so allocations made while building it are not
    // held against drawing.
    InPlace<DirectoriesView> view (root, standIn.Controller());
    EXPECT_EQ (AllocationsOverHundredFrames (view, frame), 0u);
}

TEST_F (FoldersPage, AFolderChosenForARowRewritesTheRowsInTheNextFrame)
{
    // A chooser that answers at once with the folder.
    struct AnsweringChooser final : CommandChooser
    {
        juce::File folder;
        std::unique_ptr<Handle> Open (const ChooserRequest&, Result result) override
        {
            // The result arrives before Open has returned its handle, so the caller has to cope
            // with an answer that early.
            result ({ juce::URL (folder) });
            return std::make_unique<Handle>();
        }
    };
    const auto folder = appDataFile ("").getChildFile ("chosen reverbs");
    folder.createDirectory();
    for (const char* name : { "a.wav", "b.wav" })
        ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("x"));
    auto chooser = std::make_shared<AnsweringChooser>();
    chooser->folder = folder;
    // The chooser is shared by the whole process and must be set back to null at the end. Only
    // EXPECT checks follow, so a failed one does not skip that cleanup.
    CommandChooser::Set (chooser);

    InPlace<DirectoriesView> view (root, standIn.Controller());
    Draw (view);
    auto* info = view.GetInfoTexture ("reverbs");
    EXPECT_TRUE (info->FindText ("   Found 0 reverbs. (*.wav)"));
    Draw (view, Click (At (0.0f, 12.94f, kLabelColumn)));
    // The timer is stepped by hand to run the queued command; three steps are enough for the
    // controller to become idle again.
    for (int i = 0; i < 3; ++i)
        standIn.Controller().timerCallback();
    EXPECT_TRUE (standIn.Controller().IsIdle());
    EXPECT_EQ (standIn.Controller().GetSetting ("reverbs"), folder.getFullPathName().toStdString());
    // The text is checked only after another frame, because the view picks up the new folder while
    // drawing.
    Draw (view);
    EXPECT_TRUE (info->FindText ("   Found 2 reverbs. (*.wav)"));
    CommandChooser::Set (nullptr);
    folder.deleteRecursively();
}
} // namespace directories_view_tests
