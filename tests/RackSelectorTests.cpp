#include "ui/FileSelectorView.h"

#include "app/MotherModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "render/Texture.h"
#include "tests/ControllerStandIn.h"
#include "tests/DrawStreamDecoder.h"
#include "tests/ForwardingHostApi.h"
#include "tests/TestRenderLoop.h"
#include "tests/TestSupport.h"
#include "ui/PatchSelectorView.h"
#include "ui/PatchStepperView.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace rack_selector_tests
{
using namespace tonvexa::test;
using Paths = std::vector<std::string>;

// A selector that records what was chosen and answers as set.
struct RecordingSelector final : FileSelectorView
{
    using FileSelectorView::FileSelectorView;
    // The answer comes back out of ItemClicked: true keeps the list open, false closes it.
    bool Choose (const std::string& entry) override
    {
        chosen.push_back (entry);
        return keepOpen;
    }
    Paths chosen;
    bool keepOpen = false;
};

// Files of a few bytes and folders under a new folder; removed with the fixture.
struct Tree
{
    juce::File folder;

    // An unused name is picked, so several trees can stand under the same parent at once.
    explicit Tree (const juce::File& parent)
        : folder (parent.getNonexistentChildFile ("tree", "", false))
    {
        folder.createDirectory();
    }
    ~Tree() { folder.deleteRecursively(); }

    // Only builds the path and creates nothing, so it also serves for entries that need not exist.
    // An empty string gives the tree's own folder.
    std::string Path (const std::string& relative) const
    {
        return relative.empty() ? folder.getFullPathName().toStdString()
                                : folder.getChildFile (relative).getFullPathName().toStdString();
    }
    // Creates missing parent folders first, so "P/A/x.patch" works in an empty tree.
    std::string File (const std::string& relative) const
    {
        auto file = folder.getChildFile (relative);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("x");
        return Path (relative);
    }
    std::string Folder (const std::string& relative) const
    {
        folder.getChildFile (relative).createDirectory();
        return Path (relative);
    }
};

struct Selectors : ::testing::Test
{
    ControllerStandIn standIn;
    TestRenderLoop root;
    // It lies inside the data folder because holding a row moves files to the trash only from
    // there.
    Tree tree { dataFolder() };

    Selectors() { standIn.SetDisplay (1320, 900, 96.0f, 60); }
};

TEST_F (Selectors, ColumnsRootAndSelectionFollowTheCurrentPath)
{
    const auto a = tree.Folder ("P/A");
    const auto x = tree.File ("P/A/x.patch");
    const auto y = tree.File ("P/y.patch");
    const auto p = tree.Path ("P");
    // With P as the root, the first column holds the listed entries directly in P and the second
    // those in A. The current file x lies in A, so the second column is current and x is its row
    // 0.
    RecordingSelector list (standIn.Api(), root, { a, x, y }, p, x, false);
    EXPECT_EQ (list.GetEntries (0), (Paths { a, y }));
    EXPECT_EQ (list.GetEntries (1), (Paths { x }));
    EXPECT_TRUE (list.GetEntries (2).empty());
    EXPECT_EQ (list.GetCurrentPane(), 1);
    EXPECT_EQ (list.GetSelection(), 0);

    // A current path that is not absolute stands for the root itself.
    list.SetFiles ({ a, x, y }, p, "INTRODUCTION", false);
    EXPECT_EQ (list.GetCurrentFile(), p);
    EXPECT_EQ (list.GetEntries (0), (Paths { a, y }));
    EXPECT_TRUE (list.GetEntries (1).empty());
    EXPECT_TRUE (list.GetEntries (2).empty());
    EXPECT_EQ (list.GetSelection(), 0);

    // Four levels below the root: the root moves to the current file's grandparent.
    const auto deep = tree.File ("P/a/b/c/d.patch");
    // The list names each folder on the way down as well as the file.
    const Paths deepList { tree.Path ("P/a"), tree.Path ("P/a/b"), tree.Path ("P/a/b/c"), deep };
    RecordingSelector deepSelector (standIn.Api(), root, deepList, p, deep, false);
    EXPECT_EQ (deepSelector.GetRootFolder(), tree.Path ("P/a/b"));
    // With P/a/b as the root, folder c belongs in the first column and d.patch in the second, so
    // the current file is on show again.
    EXPECT_EQ (deepSelector.GetEntries (1), (Paths { deep }));
    EXPECT_EQ (deepSelector.GetCurrentPane(), 1);

    // Outside the root: the root moves to its parent only with the flag.
    const auto outside = tree.File ("Q/z.patch");
    RecordingSelector moved (standIn.Api(), root, { a, x, y, outside }, p, outside, true);
    EXPECT_EQ (moved.GetRootFolder(), tree.Path ("Q"));
    EXPECT_EQ (moved.GetEntries (0), (Paths { outside }));
    // With the flag off the root stays at P. The file in Q is still in the list given, but no
    // column shows it.
    RecordingSelector kept (standIn.Api(), root, { a, x, y, outside }, p, outside, false);
    EXPECT_EQ (kept.GetRootFolder(), p);
    EXPECT_EQ (kept.GetEntries (0), (Paths { a, y }));
    EXPECT_TRUE (kept.GetEntries (1).empty());
}

TEST_F (Selectors, ClicksChooseAndMovingOntoAFolderOpensIt)
{
    const auto a = tree.Folder ("P/A");
    const auto x = tree.File ("P/A/x.patch");
    const auto y = tree.File ("P/y.patch");
    RecordingSelector list (standIn.Api(), root, { a, x, y }, tree.Path ("P"), "", false);
    list.keepOpen = true;
    // The first argument is the row and the second the column: row 0 of column 0 is folder A.
    EXPECT_TRUE (list.ItemClicked (0, 0, 0.5f));
    EXPECT_EQ (list.chosen, (Paths { a }));
    EXPECT_EQ (list.GetEntries (1), (Paths { x })) << "the folder opened in the next column";
    list.keepOpen = false;
    // This row exists only because the click before opened A in the second column.
    EXPECT_FALSE (list.ItemClicked (0, 1, 0.5f));
    EXPECT_EQ (list.chosen.back(), x);
}

// A name of one character, leaving out the extension, is drawn as plain text with no fill behind
// it; a folder also gets a slash, as in "B/". "Lead" is an ordinary row and has the fill.
TEST_F (Selectors, ShortNamesAreDrawnWithoutTheRowFill)
{
    const auto under = tree.File ("P/_.patch");
    const auto letter = tree.Folder ("P/B");
    const auto full = tree.File ("P/Lead.patch");
    RecordingSelector list (standIn.Api(), root, { under, letter, full }, tree.Path ("P"), "", false);
    const auto fills = [&] (int index) {
        // Each call draws into a new texture, so its first layer holds the commands of this row
        // alone.
        Texture* texture = list.GetAPI().CreateTexture (1);
        EXPECT_TRUE (list.DrawItem (texture, index, 0, 0));
        // The decoded commands are joined into one string, so a single search covers the whole
        // row.
        const auto lines = FormatList (texture->GetLayer (0));
        std::string text;
        for (const auto& line : lines)
            text += line + ";";
        return text;
    };
    EXPECT_EQ (fills (0).find ("FillRect"), std::string::npos);
    EXPECT_NE (fills (0).find ("_"), std::string::npos);
    EXPECT_EQ (fills (1).find ("FillRect"), std::string::npos);
    EXPECT_NE (fills (1).find ("B/"), std::string::npos);
    EXPECT_NE (fills (2).find ("FillRect"), std::string::npos);
    EXPECT_NE (fills (2).find ("Lead"), std::string::npos);
}

TEST_F (Selectors, TypeAheadFindsTheFirstMatchingNameWhateverTheStart)
{
    // The names are deliberately out of alphabetical order: rows keep the order of the list given,
    // so PAD is row 0 and PIANO row 3.
    Paths files;
    for (const char* name : { "PAD", "BASS", "LEAD", "PIANO" })
        files.push_back (tree.Path (std::string ("P/") + name));
    RecordingSelector list (standIn.Api(), root, files, tree.Path ("P"), "", false);
    // The second argument is the row to start from. Starting at row 2 still finds PAD at 0 and not
    // PIANO at 3, so the search begins at the top. No match gives -1, and an empty text matches
    // the first row.
    EXPECT_EQ (list.FindItem (0, 2, "P"), 0);
    EXPECT_EQ (list.FindItem (0, 0, "PI"), 3);
    EXPECT_EQ (list.FindItem (0, 0, "X"), -1);
    EXPECT_EQ (list.FindItem (0, 0, ""), 0);
}

// The desktop trash is found through HOME: the test points HOME at a folder of its own.
struct TrashHome
{
    juce::File home;
    std::string previous;

    TrashHome() : home (juce::File::createTempFile ("home"))
    {
        if (const char* value = std::getenv ("HOME"))
            previous = value;
        // Made before HOME is switched, so that Count starts from an existing, empty folder.
        home.getChildFile (".local/share/Trash/files").createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }
    ~TrashHome()
    {
        setenv ("HOME", previous.c_str(), 1);
        home.deleteRecursively();
    }
    // Looks at the top level only, so a folder in the trash counts as one entry.
    int Count() const { return home.getChildFile (".local/share/Trash/files").getNumberOfChildFiles (juce::File::findFilesAndDirectories); }
};

TEST_F (Selectors, HoldingMovesAnEntryOfTheDataFolderToTheTrashAndNothingElsewhere)
{
    TrashHome trash;
    const auto kept = tree.File ("P/keep.patch");
    const auto gone = tree.File ("P/gone.patch");
    RecordingSelector list (standIn.Api(), root, { kept, gone }, tree.Path ("P"), "", false);
    (void) standIn.TakeLogLines();
    // Plays the frames of a held button: the same row again and again, with the time held growing
    // by 0.1 s. The small slack keeps the last step in when the repeated float additions land just
    // above the end.
    const auto hold = [&] (int index, float from, float to) {
        for (float s = from; s <= to + 1e-4f; s += 0.1f)
            list.ItemHeld (index, 0, 0.5f, s);
    };

    hold (1, 0.0f, 1.9f); // released before two seconds
    EXPECT_TRUE (juce::File (gone).existsAsFile());
    hold (1, 0.0f, 1.5f);
    // The time passes two seconds, but row 0 has been held only from 1.6 to 2.2, about 0.6 s, so
    // neither file may go.
    hold (0, 1.6f, 2.2f); // moved to another row: the hold starts again
    EXPECT_TRUE (juce::File (kept).existsAsFile());
    EXPECT_TRUE (juce::File (gone).existsAsFile());
    hold (1, 0.0f, 2.1f);
    EXPECT_FALSE (juce::File (gone).exists());
    EXPECT_TRUE (juce::File (kept).existsAsFile());
    // One entry also shows that the three shorter holds moved nothing.
    EXPECT_EQ (trash.Count(), 1);
    EXPECT_EQ (standIn.TakeLogLines(), (Paths { "Moved to trash: " + gone }));
    EXPECT_EQ (list.GetFiles().size(), 2u) << "listed until the list is set again";

    // Outside the data folder a hold does nothing.
    Tree outside (juce::File::getSpecialLocation (juce::File::tempDirectory));
    // The tree stands in the system's temporary folder. The hold runs to about 3 s, well past the
    // two seconds that moved a file above, yet the file stays and the trash count does not change.
    const auto own = outside.File ("samples/kick.wav");
    RecordingSelector elsewhere (standIn.Api(), root, { own }, outside.Path ("samples"), "", false);
    for (float s = 0.0f; s <= 3.0f; s += 0.1f)
        elsewhere.ItemHeld (0, 0, 0.5f, s);
    EXPECT_TRUE (juce::File (own).existsAsFile());
    EXPECT_EQ (trash.Count(), 1);
}

// --- the patch selector ------------------------------------------------------------------------

struct ListCase
{
    const char* product;
    int kind;
    Paths names; // after NEW PATCH, INTRODUCTION; "*" stands for the user's entries
};

// NEW PATCH and INTRODUCTION come first in each case. The rows after them depend on both values:
// kind 17 adds STRING SEPARATION, kind 0 has no MINI row, and "Fretlume" has none although its
// kind 10 gives one under "Tonvexa 3". Only plain "Tonvexa 3" ends with a second "_.patch" and the
// import row. "Hex" and "HEX" both count as the product without it.
TEST (PatchSelectorList, BuiltInRowsByProductAndInstrumentKind)
{
    const ListCase cases[] = {
        { "Tonvexa 3", 10, { "TONVEXA MINI.patch", "_.patch", "*", "_.patch", "TONVEXA 2 IMPORT" } },
        { "Tonvexa 3", 17, { "TONVEXA MINI.patch", "STRING SEPARATION.patch", "_.patch", "*", "_.patch", "TONVEXA 2 IMPORT" } },
        { "Tonvexa 3", 0, { "_.patch", "*", "_.patch", "TONVEXA 2 IMPORT" } },
        { "Tonvexa 3 Hex", 17, { "TONVEXA MINI.patch", "STRING SEPARATION.patch", "_.patch", "*" } },
        { "Tonvexa 3 HEX", 10, { "TONVEXA MINI.patch", "_.patch", "*" } },
        { "Quellor 3", 20, { "QUELLOR MINI.patch", "_.patch", "*" } },
        { "Cordaro 3", 30, { "CORDARO MINI.patch", "_.patch", "*" } },
        { "Aerivo 3", 50, { "AERIVO MINI.patch", "_.patch", "*" } },
        { "Fretlume", 10, { "_.patch", "*" } },
    };
    const Paths user { "/p/one.patch", "/p/two.patch" };
    for (const auto& c : cases)
    {
        Paths expected { "/p/NEW PATCH.patch", "/p/INTRODUCTION.patch" };
        for (const auto& name : c.names)
        {
            // The user's entries go in at the star, in the order given.
            if (name == "*")
                expected.insert (expected.end(), user.begin(), user.end());
            else
                expected.push_back ("/p/" + name);
        }
        EXPECT_EQ (PatchSelectorView::BuildList ("/p", c.product, c.kind, user), expected) << c.product << " " << c.kind;
    }
}

TEST_F (Selectors, ChoicesQueueTheMatchingPatchCommand)
{
    // This is the folder the selector itself lists, not the fixture's tree.
    const auto patches = juce::File (juce::String (patchesFolderPath()));
    const auto user = patches.getChildFile ("Mine.patch");
    user.replaceWithText ("x");
    const auto older = patches.getChildFile ("Old.OPATCH");
    older.replaceWithText ("x");
    const auto folder = patches.getChildFile ("Live");
    folder.createDirectory();
    // The commands are taken once after the view is made, so anything queued by then is not
    // counted against the first choice.
    PatchSelectorView list (standIn.Api(), root);
    (void) standIn.TakeCommands();
    const auto at = [&] (const std::string& name) { return patches.getChildFile (name).getFullPathName().toStdString(); };

    struct Choice
    {
        std::string entry;
        bool keepsOpen;
        Paths commands;
    };
    // Built-in rows load by bare name and the user's files by full path, with either extension. A
    // "_.patch" row or a folder queues nothing and keeps the list open.
    const Choice choices[] = {
        { at ("NEW PATCH.patch"), false, { "clear patch" } },
        { at ("TONVEXA MINI.patch"), false, { "load patch 'TONVEXA MINI'" } },
        { at ("AERIVO MINI.patch"), false, { "load patch 'AERIVO MINI'" } },
        { at ("INTRODUCTION.patch"), false, { "load patch 'INTRODUCTION'" } },
        { at ("_.patch"), true, {} },
        { user.getFullPathName().toStdString(), false, { "load patch '" + user.getFullPathName().toStdString() + "'" } },
        { older.getFullPathName().toStdString(), false, { "load patch '" + older.getFullPathName().toStdString() + "'" } },
        { folder.getFullPathName().toStdString(), true, {} },
    };
    for (const auto& c : choices)
    {
        EXPECT_EQ (list.Choose (c.entry), c.keepsOpen) << c.entry;
        EXPECT_EQ (standIn.TakeCommands(), c.commands) << c.entry;
    }
    // The stepper tests expect exactly their own five files in this folder, so nothing may be left
    // behind.
    user.deleteFile();
    older.deleteFile();
    folder.deleteRecursively();
}

TEST_F (Selectors, TheImportEntryShowsTheOlderPatchesOrKeepsTheList)
{
    // The older patches lie in a Patches folder below the data folder found for an empty name,
    // apart from the current patches folder.
    const auto olderFolder = juce::File (juce::String (getAppDataFolder (""))).getChildFile ("Patches");
    const auto imported = olderFolder.getChildFile ("Old/Song.opatch");
    PatchSelectorView list (standIn.Api(), root);
    const auto before = list.GetFiles();
    const auto entry = juce::File (juce::String (patchesFolderPath())).getChildFile ("TONVEXA 2 IMPORT").getFullPathName().toStdString();
    ASSERT_NE (std::find (before.begin(), before.end(), entry), before.end());

    // Written after the view was made, so choosing the entry has to look at the disk at that
    // moment.
    imported.getParentDirectory().createDirectory();
    imported.replaceWithText ("x");
    EXPECT_TRUE (list.Choose (entry));
    // The list now holds the song alone, without a row for its folder "Old", and the root has
    // moved to the older Patches folder.
    EXPECT_EQ (list.GetFiles(), (Paths { imported.getFullPathName().toStdString() }));
    EXPECT_EQ (list.GetRootFolder(), olderFolder.getFullPathName().toStdString());
    imported.getParentDirectory().deleteRecursively();
}

// --- the patch stepper --------------------------------------------------------------------------

struct StepHost : ForwardingHostApi
{
    using ForwardingHostApi::ForwardingHostApi;
    int GetEngineWord() noexcept override { return step; }
    // Negative values step backwards, and 0 means no step is waiting, which closes the view.
    int step = 0;
};

struct Stepper : ::testing::Test
{
    ControllerStandIn standIn;
    StepHost host { standIn.Api() };
    juce::File folder { juce::String (patchesFolderPath()) };
    Paths files;

    Stepper()
    {
        standIn.SetDisplay (1320, 900, 96.0f, 60);
        // The names are in alphabetical order, so an index into files is also the row in the view.
        for (const char* name : { "a.patch", "b.patch", "c.patch", "d.patch", "e.patch" })
        {
            folder.getChildFile (name).replaceWithText ("x");
            files.push_back (folder.getChildFile (name).getFullPathName().toStdString());
        }
    }
    ~Stepper() override
    {
        for (const auto& file : files)
            juce::File (file).deleteFile();
    }
    // Runs one frame at the size of the display set above. False means that the view wants to
    // close.
    bool Frame (View& view, const MouseState& mouse = {})
    {
        return view.Frame (Sprite::FromSize (1320, 900), Sprite(), mouse, KeyState());
    }
};

TEST_F (Stepper, TargetsWrapAroundTheFilesFromTheCurrentPatch)
{
    struct Case
    {
        const char* current;
        int step;
        int target;
    };
    // The target is the current index plus the step, wrapped over five files: from c (2), 4 steps
    // give 6 and so 1, and -7 gives -5 and so 0; from a (0), -1 gives 4. With no current file the
    // count starts before the first row, so one step lands on 0.
    const Case cases[] = { { "c.patch", 4, 1 }, { "a.patch", -1, 4 }, { "", 1, 0 }, { "c.patch", -7, 0 } };
    for (const auto& c : cases)
    {
        // An empty name in the table stands for a loaded patch that is not among the files.
        standIn.Api().GetPatchInfo()->name = *c.current != 0 ? folder.getChildFile (c.current).getFullPathName().toStdString()
                                                             : std::string ("INTRODUCTION");
        host.step = c.step;
        PatchStepperView view (host);
        EXPECT_EQ (view.GetFiles(), files);
        EXPECT_EQ (view.GetTargetIndex(), c.target) << c.current << " " << c.step;
        EXPECT_EQ (view.GetTargetFile(), files[(size_t) c.target]);
    }
}

TEST_F (Stepper, TheHighlightedRowAndClosing)
{
    standIn.Api().GetPatchInfo()->name = files[2];
    host.step = 1;
    PatchStepperView view (host);
    EXPECT_EQ (view.GetCurrentIndex(), 2);
    Texture* row = view.GetAPI().CreateTexture (1);
    // The current patch is row 2 and the step is 1, so row 3 is the target. It sets grey 170 first
    // and black later, while another row starts with white.
    ASSERT_TRUE (view.DrawItem (row, 3, 0, 0));
    const auto target = FormatList (row->GetLayer (0));
    // Stops the test before the entries are read by index.
    ASSERT_GE (target.size(), 3u);
    EXPECT_EQ (target[0], "SetColour([170,170,170,255])");
    EXPECT_EQ (target[2], "SetColour([0,0,0,255])");
    Texture* other = view.GetAPI().CreateTexture (1);
    ASSERT_TRUE (view.DrawItem (other, 0, 0, 0));
    EXPECT_EQ (FormatList (other->GetLayer (0))[0], "SetColour([255,255,255,255])");

    EXPECT_TRUE (Frame (view));
    // The target follows the step while the view is open: 2 + 2 = 4.
    host.step = 2;
    EXPECT_TRUE (Frame (view));
    EXPECT_EQ (view.GetTargetIndex(), 4);
    host.step = 0;
    EXPECT_FALSE (Frame (view)) << "the step was applied";

    host.step = 1;
    PatchStepperView changed (host);
    EXPECT_TRUE (Frame (changed));
    // The step is still 1 here, so only the change of patch can close the view.
    standIn.Api().GetPatchInfo()->name = "INTRODUCTION";
    EXPECT_FALSE (Frame (changed)) << "the patch changed";
}

TEST_F (Stepper, AClickLoadsAPatchRowAndClosesTheList)
{
    standIn.Api().GetPatchInfo()->name = files[0];
    host.step = 1;
    PatchStepperView view (host);
    (void) standIn.TakeCommands();
    // The target is row 1, but the clicked row 3 is the one that loads.
    EXPECT_FALSE (view.ItemClicked (3, 0, 0.5f));
    EXPECT_EQ (standIn.TakeCommands(), (Paths { "load patch '" + files[3] + "'" }));
    EXPECT_FALSE (view.ItemClicked (9, 0, 0.5f)) << "no file there: nothing loads, the list closes";
    EXPECT_TRUE (standIn.TakeCommands().empty());
}

TEST_F (Stepper, WithoutFilesNothingIsHighlightedAndTheViewStillCloses)
{
    // Deleted before the view is made, so it finds an empty folder.
    for (const auto& file : files)
        juce::File (file).deleteFile();
    host.step = 3;
    PatchStepperView view (host);
    // There are no rows to wrap the step over, so the target is -1 instead of an index. The
    // pending step alone still keeps the view open, and 0 closes it.
    EXPECT_EQ (view.GetTargetIndex(), -1);
    EXPECT_TRUE (Frame (view));
    host.step = 0;
    EXPECT_FALSE (Frame (view));
}
} // namespace rack_selector_tests
