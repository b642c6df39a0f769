#include "ui/FactoriesView.h"

#include "app/MotherModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "render/Texture.h"
#include "tests/CommandProbe.h"
#include "tests/SettingsViewsSupport.h"
#include "tests/Waits.h"
#include "ui/BackgroundJob.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <cstdio>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace factories_view_tests
{
using namespace tonvexa::test;

// Index 0 holds the repository's name and index 2 its location; the remaining fields keep their
// defaults.
ResourceListEntry Entry (const std::string& name, const std::string& location)
{
    ResourceListEntry entry;
    entry.texts[0] = name;
    entry.texts[2] = location;
    return entry;
}

TEST (RepositoryList, FileTextIsByteExactAndKeepsOnlyWritableEntries)
{
    const std::vector<ResourceListEntry> entries {
        Entry ("ROCK", "https://a.example/r"),
        Entry ("", "typed.example/new"),                             // never downloaded: no name
        Entry ("OWN", FactoriesView::kReservedLocations[0]),         // the program's own service
        Entry ("../x", "b.example/r"),                               // leaves the patches folder
        Entry ("QUOTE", "c.example/\"r"),                            // breaks the file's syntax
        Entry ("JAZZ 2", "/srv/repositories/jazz"),
    };
    EXPECT_EQ (FactoriesView::ListText (entries), "repositories : Repositories\n{\n"
                                                  "   ROCK : \"https://a.example/r\"\n"
                                                  "   JAZZ 2 : \"/srv/repositories/jazz\"\n"
                                                  "\n}\n");
    // The blank line before the closing brace is part of the format, so a list with no entries
    // still gives a complete block.
    EXPECT_EQ (FactoriesView::ListText ({}), "repositories : Repositories\n{\n\n}\n");
}

TEST (RepositoryList, IndexAddressesAreHttpsOrLocal)
{
    struct Case
    {
        const char* location;
        const char* address;
    } cases[] = {
        { "example.org/r", "https://example.org/r/korvane.txt" },
        { "https://example.org/r", "https://example.org/r/korvane.txt" },
        { "http://example.org/r", "" },
        { "ftp://example.org/r", "" },
        { "file:///etc", "" },
        { "/srv/r", "/srv/r/korvane.txt" },
        { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (FactoriesView::IndexAddress (c.location), c.address) << c.location;
}

TEST (RepositoryList, IndexNamesAndAddressesAreChecked)
{
    // The first text is the accepted one: a quoted name with an inner space and two patches in one
    // group. Most of the others change one thing about such an index, so a wrong acceptance points
    // at the rule that failed.
    struct Case
    {
        const char* text;
        bool usable;
    } cases[] = {
        { "\"Mine 2\" : Repository {\n  Rock : { \"https://e.org/a.patch\", \"https://e.org/b.patch\" }\n}\n", true },
        { "Mine : Repositories {\n  Rock : { \"https://e.org/a.patch\" }\n}\n", false },
        { "\"../x\" : Repository {\n  Rock : { \"https://e.org/a.patch\" }\n}\n", false },
        { "\"a/b\" : Repository {\n  Rock : { \"https://e.org/a.patch\" }\n}\n", false },
        { "Mine : Repository {\n  \"../../g\" : { \"https://e.org/a.patch\" }\n}\n", false },
        { "Mine : Repository {\n  \"x\\\\y\" : { \"https://e.org/a.patch\" }\n}\n", false },
        { "Mine : Repository {\n  Rock : { \"http://e.org/a.patch\" }\n}\n", false },
        { "Mine : Repository {\n  Rock : { \"file:///etc/passwd\" }\n}\n", false },
        { "Mine : Repository {\n  Rock : { }\n}\n", false },
        { "", false },
        { "{{{{", false },
    };
    for (const auto& c : cases)
    {
        const auto index = FactoriesView::ReadIndex (c.text);
        // An empty error is the only sign of success, so callers have to look at it before using
        // the name or the lines.
        EXPECT_EQ (index.error.empty(), c.usable) << c.text << " -> " << index.error;
    }
    const auto index = FactoriesView::ReadIndex (cases[0].text);
    EXPECT_EQ (index.name, "Mine 2");
    // Groups are flattened into pairs of group and address, in file order: the single group Rock
    // with two patches gives two lines, both starting with "Rock", and index 1 is b.patch.
    ASSERT_EQ (index.lines.size(), 2u);
    EXPECT_EQ (index.lines[1], (std::pair<std::string, std::string> { "Rock", "https://e.org/b.patch" }));
}

TEST (RepositoryList, SafeNames)
{
    for (const char* good : { "Rock", "My Repo", "a.b-c_d", "V2" })
        EXPECT_TRUE (FactoriesView::IsSafeName (good)) << good;
    // Names become folder names and are written into the list file, so path steps and syntax
    // characters are refused. A single inner dot or space is fine, but "a..b" is refused even
    // though it is no path step, and so are spaces at either end.
    for (const char* bad : { "", ".", "..", "a..b", "a/b", "a\\b", "\"q\"", "a{b", " lead", "trail ", "tab\t", "~home" })
        EXPECT_FALSE (FactoriesView::IsSafeName (bad)) << bad;
}

struct Repositories : ::testing::Test
{
    ControllerStandIn standIn;
    DataFolderScenario data;
    // Views are handed a pointer to this job, so it has to outlive them. Tests keep the view in a
    // local variable, which is destroyed before the fixture.
    BackgroundJob job;
    const Sprite frame = Sprite::FromSize (1000, 1000);
    // 1 cm at 96 dpi.
    static constexpr int r = 38;
    // Read through the hook that Make installs, so a test can change it between two frames and the
    // next paste sees the new text.
    std::string clipboard;

    Repositories()
    {
        // The 96 dpi must agree with `r`: 96 / 2.54 is 37.8, rounded to 38. Rows are located with
        // `r`, so a different density here would send the clicks elsewhere.
        standIn.SetDisplay (1000, 1000, 96.0f, 60);
        standIn.Api().GetStyle()->lineHeight = 1.0f;
    }

    // Write the list file before calling this, since the tests expect its entries as soon as the
    // view is returned. The pointer rests in the corner meanwhile, so no row is hovered or
    // clicked.
    std::unique_ptr<FactoriesView> Make()
    {
        auto view = std::make_unique<FactoriesView> (standIn.Api(), standIn.Controller(), &job);
        view->readClipboard = [this] { return clipboard; };
        // The panel slides down into place over a few frames.
        for (int i = 0; i < 12; ++i)
            Frame (*view, PointerAt (0, 0));
        return view;
    }
    // Delivers all the presses within a single frame and passes on the view's answer: true keeps
    // the page open, false closes it.
    bool Frame (FactoriesView& view, const MouseState& mouse, std::initializer_list<Keys::KeyPress> presses = {})
    {
        KeyState keys;
        for (const auto& press : presses)
            keys.Add (press);
        return view.Frame (frame, Sprite(), mouse, keys);
    }
    // Takes the rectangle from the view's own layout functions, so clicks follow a change of
    // layout. It matches the screen only once the panel has come to rest.
    Sprite Row (int k) const { return FactoriesView::RowOf (FactoriesView::PanelOf (frame, r, 0.0f), r, k); }
    static MouseState Over (const Sprite& s, bool click = false) { return ClickAtOrOver (s, click); }
    static MouseState ClickAtOrOver (const Sprite& s, bool click)
    {
        return PointerAt (s.x + s.w * 0.5f, s.y + s.h * 0.5f, click);
    }
    // Draws frames until the index fetches are done.
    void Settle (FactoriesView& view)
    {
        // Waiting is not enough by itself: the extra frame lets the view take over the finished
        // result. A timeout here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE (job.WaitUntilIdle (tonvexa::test::kHangLimitMs));
        Frame (view, PointerAt (0, 0));
    }
    static juce::File ListFile() { return appDataFile ("Preferences").getChildFile ("repositories.txt"); }
    // The first value is the upper-case form, the second the modifiers and the third the character
    // as typed: 'a' gives 65, 0, 97. Elsewhere in these tests, modifiers of 2 stand for Ctrl and 6
    // for Ctrl+Shift.
    static Keys::KeyPress Key (char c) { return { (int32_t) juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) c), 0, (uint16_t) c }; }
};

TEST_F (Repositories, AMissingOrWrongListGivesOnlyTheNewLocationRow)
{
    // Three ways to have no usable list: no file, a well-formed block of another kind, and text
    // that does not parse.
    for (const char* text : { (const char*) nullptr, "repositories : Other\n{\n   A : \"x.example\"\n}\n", "}{ garbage" })
    {
        data.Fresh();
        if (text != nullptr)
        {
            ListFile().getParentDirectory().createDirectory();
            ASSERT_TRUE (ListFile().replaceWithText (text));
        }
        auto view = Make();
        // The entries include one extra at the end for typing a new location, so an empty list
        // still counts one.
        ASSERT_EQ (view->GetEntries().size(), 1u) << (text != nullptr ? text : "no file");
        ASSERT_NE (view->GetRowTexture (0), nullptr);
        EXPECT_TRUE (view->GetRowTexture (0)->FindText (FactoriesView::kNewRowText));
    }
}

TEST_F (Repositories, TypingGoesToTheRowUnderThePointerWithinOneHundredCharacters)
{
    data.Repositories ({ { "Old", "old.example/r" } });
    auto view = Make();
    ASSERT_EQ (view->GetEntries().size(), 2u);
    // A reference, so it shows each edit without a new lookup. It stays valid only while the view
    // does not add or remove entries.
    const auto& typed = view->GetEntries()[1].texts[2];
    Frame (*view, Over (Row (1)), { Key ('a'), Key ('/'), Key ('?'), Key ('B') });
    EXPECT_EQ (typed, "a/B") << "characters outside the location set are ignored";
    Frame (*view, PointerAt (0, 0), { Key ('c') });
    EXPECT_EQ (typed, "a/B") << "not under the pointer";

    clipboard = std::string (99, 'x');
    Frame (*view, Over (Row (1)), { { 86, 2, 'v' } });
    // The paste replaces the old text: appending 99 characters to "a/B" would have made 102.
    EXPECT_EQ (typed.size(), 99u);
    // From 99 characters, 'y' fills the last place and 'z' is dropped.
    Frame (*view, Over (Row (1)), { Key ('y'), Key ('z') });
    EXPECT_EQ (typed.size(), 100u) << "a typed location holds at most 100 characters";
    Frame (*view, Over (Row (1)), { { 8, 0, 8 } });
    EXPECT_EQ (typed.size(), 99u) << "backspace still works";
    clipboard = "https://pasted.example/r?x=\"1\"";
    Frame (*view, Over (Row (1)), { { 86, 2, 'v' } });
    // The '?', '=' and both quotes are dropped one by one, so r?x="1" becomes rx1 and the rest of
    // the paste survives.
    EXPECT_EQ (typed, "https://pasted.example/rx1") << "pasted text is held to the typed characters";
    clipboard = std::string (100, 'p');
    Frame (*view, Over (Row (1)), { { 86, 2, 'v' } });
    // An oversized paste is refused whole, not cut, and the earlier text remains. The limits
    // differ by one: typing can reach 100 characters, a paste only 99.
    EXPECT_EQ (typed, "https://pasted.example/rx1") << "a paste of 100 characters is refused";
    Frame (*view, Over (Row (1)), { { 86, 6, 'v' } });
    EXPECT_EQ (typed, "https://pasted.example/rx1v") << "Ctrl+Shift+V types its character";
    EXPECT_TRUE (view->GetRowTexture (1)->FindText ("https://pasted.example/rx1v"));
}

TEST_F (Repositories, DownloadReadsALocalIndexCapitalisesAndRewritesTheList)
{
    const auto location = data.LocalRepository ("lower", { "Rock", "Jazz" });
    data.Repositories ({ { "Placeholder", location } });
    auto view = Make();
    // A row is divided by width: the left 70% opens the location, 70% to 85% is the status cell
    // with Download, and the last 15% opens the licence.
    const auto status = Row (0).SliceX (0.7f, 0.15f);
    EXPECT_TRUE (Frame (*view, Over (status, true)));
    EXPECT_TRUE (view->IsFetching());
    Settle (*view);
    EXPECT_FALSE (view->IsFetching());
    EXPECT_EQ (view->GetEntries()[0].texts[0], "LOWER");
    // The list is rewritten as soon as the index has been read, before any patch is downloaded.
    // The name from the index, in capitals, replaces "Placeholder", while the location stays as it
    // was.
    EXPECT_EQ (ListFile().loadFileAsString().toStdString(),
               "repositories : Repositories\n{\n   LOWER : \"" + location + "\"\n\n}\n");
    // The patches are queued, not downloaded yet: the row still offers the download.
    EXPECT_EQ (view->GetFlag (0), FactoriesView::downloading);
    EXPECT_TRUE (view->GetRowTexture (0)->FindText ("Download"));
    // Taking the two queued downloads also empties the queue. The flag turns to up to date in the
    // frame drawn after that.
    EXPECT_EQ (standIn.TakeDownloadCount(), 2);
    Frame (*view, PointerAt (0, 0));
    EXPECT_EQ (view->GetFlag (0), FactoriesView::upToDate);
    EXPECT_TRUE (view->GetRowTexture (0)->FindText ("Up to date"));
    EXPECT_TRUE (view->GetRowTexture (0)->FindText ("LOWER"));

    // An up-to-date row takes no typing and its status cell does nothing.
    Frame (*view, Over (status, true), { Key ('q') });
    EXPECT_FALSE (view->IsFetching());
    EXPECT_EQ (view->GetEntries()[0].texts[2], location);
    EXPECT_EQ (standIn.TakeDownloadCount(), 0);
}

TEST_F (Repositories, UpToDateWaitsForTheDownloadStillRunning)
{
    data.Repositories ({ { "Placeholder", data.LocalRepository ("lower", { "Rock" }) } });
    auto view = Make();
    Frame (*view, Over (Row (0).SliceX (0.7f, 0.15f), true));
    Settle (*view);
    // Removes the real download, so that the probe pushed below is the only one the view can be
    // waiting for.
    ASSERT_EQ (standIn.TakeDownloadCount(), 1);
    // In its place a download that has left the queue and finishes on the controller's
    // second tick after it started.
    std::vector<std::string> journal;
    auto& controller = standIn.Controller();
    // The probe is handed over to the queue and later deleted on the controller's side, which the
    // journal records, so the test must not delete it.
    ASSERT_TRUE (controller.GetDownloadQueue().Push (new tonvexa::test::CommandProbe (journal, "transfer", 1)));
    controller.timerCallback();
    // The first tick has taken the probe out of the queue and started it. An empty queue is
    // therefore no proof that the downloads are finished, and the view has to look at the running
    // one as well.
    ASSERT_EQ (controller.GetDownloadQueue().GetNumReady(), 0);
    Frame (*view, PointerAt (0, 0));
    EXPECT_EQ (view->GetFlag (0), FactoriesView::downloading) << "the transfer still runs";
    EXPECT_TRUE (view->GetRowTexture (0)->FindText ("Download"));
    controller.timerCallback();
    // Confirms that the second tick finished and deleted the probe; without this, the next frame
    // could not be expected to report up to date.
    ASSERT_EQ (journal.back(), "delete transfer");
    Frame (*view, PointerAt (0, 0));
    EXPECT_EQ (view->GetFlag (0), FactoriesView::upToDate);
    EXPECT_TRUE (view->GetRowTexture (0)->FindText ("Up to date"));
}

TEST_F (Repositories, HostileIndexesQueueNothingAndWriteNothing)
{
    struct Case
    {
        const char* name;
        const char* index;
    } cases[] = {
        { "name leaving the folder", "\"../x\" : Repository {\n  Rock : { \"https://e.org/a.patch\" }\n}\n" },
        { "group leaving the folder", "Mine : Repository {\n  \"../../g\" : { \"https://e.org/a.patch\" }\n}\n" },
        { "plain http download", "Mine : Repository {\n  Rock : { \"http://e.org/a.patch\" }\n}\n" },
    };
    for (const auto& c : cases)
    {
        const auto folder = data.Root().getChildFile ("Hostile");
        folder.createDirectory();
        // The view looks for an index of this name inside a local location, so each round replaces
        // the file and starts with a fresh list and a new view.
        ASSERT_TRUE (folder.getChildFile ("korvane.txt").replaceWithText (c.index));
        data.Repositories ({ { "Kept", folder.getFullPathName().toStdString() } });
        auto view = Make();
        (void) standIn.TakeLogLines();
        Frame (*view, Over (Row (0).SliceX (0.7f, 0.15f), true));
        Settle (*view);
        EXPECT_EQ (standIn.TakeDownloadCount(), 0) << c.name;
        EXPECT_EQ (view->GetFlag (0), FactoriesView::notDownloaded) << c.name;
        // The refused index must not rename the entry either, even where the fault lies in a group
        // or a link and the name "Mine" is acceptable.
        EXPECT_EQ (view->GetEntries()[0].texts[0], "Kept") << c.name;
        const auto written = ListFile().loadFileAsString();
        EXPECT_FALSE (written.contains ("..")) << c.name;
        EXPECT_TRUE (written.contains ("Kept")) << c.name;
        // Log lines from before the click were taken and discarded, so a match here comes from
        // this round's refusal.
        bool logged = false;
        for (const auto& line : standIn.TakeLogLines())
            logged = logged || line.find ("refused") != std::string::npos;
        EXPECT_TRUE (logged) << c.name;
    }
}

// A download that fails says why in the row where Download was pressed, and the log file keeps
// the reason too (not only the console's ring).
TEST_F (Repositories, AFailedDownloadShowsItsErrorInTheRowAndTheLogFile)
{
    const auto folder = data.Root().getChildFile ("Broken");
    folder.createDirectory();
    ASSERT_TRUE (folder.getChildFile ("korvane.txt").replaceWithText ("this is no index"));
    // Only the path is formed and the folder is never created, which makes this the case without
    // an index file.
    const auto missing = data.Root().getChildFile ("Missing");
    struct Case
    {
        const char* name;
        std::string location;
        std::string error;
    } cases[] = {
        { "a missing folder", missing.getFullPathName().toStdString(),
          "No repository index at " + missing.getChildFile ("korvane.txt").getFullPathName().toStdString() },
        { "an index that is none", folder.getFullPathName().toStdString(), "Not a repository index" },
    };
    for (const auto& c : cases)
    {
        data.Repositories ({ { "Kept", c.location } });
        auto view = Make();
        Frame (*view, Over (Row (0).SliceX (0.7f, 0.15f), true));
        Settle (*view);
        EXPECT_EQ (view->GetFlag (0), FactoriesView::notDownloaded) << c.name;
        EXPECT_EQ (view->GetRowError (0), c.error) << c.name;
        ASSERT_NE (view->GetRowTexture (0), nullptr);
        EXPECT_TRUE (view->GetRowTexture (0)->FindText (c.error.c_str())) << c.name << ": shown in the row";
        const auto logged = standIn.Controller().GetLogFile().loadFileAsString();
        // The log line carries the location as well as the reason, so a failure can be traced to
        // its repository without the page open.
        EXPECT_TRUE (logged.contains (juce::String ("Patch repository " + c.location + ": " + c.error))) << c.name;

    }

    // Once the index is mended, Download again clears the reason and queues the patches.
    data.Repositories ({ { "Kept", folder.getFullPathName().toStdString() } });
    // The folder still holds the broken index, so the first click fails and sets the row's error.
    // Only then is the file mended, which shows that the second click clears an existing error.
    auto view = Make();
    Frame (*view, Over (Row (0).SliceX (0.7f, 0.15f), true));
    Settle (*view);
    ASSERT_FALSE (view->GetRowError (0).empty());
    ASSERT_TRUE (folder.getChildFile ("korvane.txt").replaceWithText ("Mine : Repository {\n  Rock : { \"https://e.org/a.patch\" }\n}\n"));
    Frame (*view, Over (Row (0).SliceX (0.7f, 0.15f), true));
    Settle (*view);
    EXPECT_EQ (view->GetRowError (0), "");
    EXPECT_EQ (standIn.TakeDownloadCount(), 1);
}

TEST_F (Repositories, RemoteLocationsAreFetchedOverHttpsOnly)
{
    // The answer is registered under the full index address, so the fetch succeeds only if the
    // view adds both the scheme and the file name to "remote.example/r".
    standIn.SetRemoteText ("https://remote.example/r/korvane.txt",
                           "Remote : Repository {\n  G : { \"https://remote.example/d.patch\" }\n}\n");
    data.Repositories ({ { "R", "remote.example/r" }, { "H", "http://insecure.example/r" } });
    auto view = Make();
    Frame (*view, Over (Row (0).SliceX (0.7f, 0.15f), true));
    Settle (*view);
    Frame (*view, Over (Row (1).SliceX (0.7f, 0.15f), true));
    Settle (*view);
    // A single address in the record shows that the plain http row was refused before any request
    // was made.
    EXPECT_EQ (standIn.TakeFetchedAddresses(), std::vector<std::string> { "https://remote.example/r/korvane.txt" });
    EXPECT_EQ (view->GetEntries()[0].texts[0], "REMOTE");
    EXPECT_EQ (view->GetFlag (1), FactoriesView::notDownloaded);
    EXPECT_EQ (standIn.TakeDownloadCount(), 1);

    // The left part opens the location as a web address; "?" opens the documentation.
    Frame (*view, Over (Row (0).LeftPart (0.7f), true));
    const auto panel = FactoriesView::PanelOf (frame, r, 0.0f);
    const float u = (float) r / panel.h;
    // Aims at the square at the right end of a band inside the middle 90% of the panel's width.
    // Sub works in fractions, so `u` turns `r` into a share of the panel's height: the band starts
    // one `r` below the top and is one `r` high.
    Frame (*view, Over (panel.ScaleWidthCentred (0.9f).Sub (0.0f, u, 1.0f, u).FitAspectRight (1.0f), true));
    EXPECT_EQ (standIn.TakeOpenedAddresses(),
               (std::vector<std::string> { "https://remote.example/r", FactoriesView::kHelpAddress }));
}

TEST_F (Repositories, LicenceFilesAreFoundWhereTheDownloadsWent)
{
    const auto location = data.LocalRepository ("lower", { "Rock" });
    data.Repositories ({ { "Placeholder", location } });
    auto view = Make();
    Frame (*view, Over (Row (0).SliceX (0.7f, 0.15f), true));
    Settle (*view);
    (void) standIn.TakeDownloadCount();
    // The downloads themselves never run here, so the test builds their folder by hand: Patches,
    // then the product name, then the repository's name. That folder keeps the index's own
    // spelling "lower", although the list shows it in capitals.
    const auto product = juce::String (standIn.Api().GetHostInfo()->productName);
    const auto written = appDataFile ("Patches").getChildFile (product).getChildFile ("lower");
    ASSERT_TRUE (written.getChildFile ("Rock").createDirectory());
    ASSERT_TRUE (written.getChildFile ("Rock/license.txt").replaceWithText ("terms"));
    ASSERT_TRUE (written.getChildFile ("notes.txt").replaceWithText ("other"));
    // Names that are not UTF-8 beside the repository's folder and inside it (a lone lead byte
    // repeated) are passed over, not handed to the framework's strings.
    const auto productPath = written.getParentDirectory().getFullPathName().toStdString();
    // POSIX calls take the bytes of the name as they are. mkdir fails if the directory already
    // exists, so one left over from an earlier run would stop the test here.
    ASSERT_EQ (::mkdir ((productPath + "/\xC0\xC0\xC0").c_str(), 0755), 0);
    for (const auto& path : { productPath + "/\xC0\xC0\xC0/license.txt", productPath + "/lower/Rock/\xC0\xC0\xC0" })
        if (auto* raw = std::fopen (path.c_str(), "w"))
            std::fclose (raw);
        else
            FAIL() << path;
    (void) standIn.TakeOpenedAddresses();
    Frame (*view, Over (Row (0).SliceX (0.85f, 0.15f), true));
    const auto opened = standIn.TakeOpenedAddresses();
    // Exactly one file is opened: notes.txt and the licence file in the neighbouring folder must
    // not be picked up.
    ASSERT_EQ (opened.size(), 1u);
    EXPECT_NE (opened[0].find ("lower/Rock/license.txt"), std::string::npos) << opened[0];
    // The oddly named directory lies beside this folder and is not reached by the recursive
    // delete. Its licence file is removed first because rmdir accepts only an empty directory.
    written.deleteRecursively();
    ::remove ((productPath + "/\xC0\xC0\xC0/license.txt").c_str());
    ::rmdir ((productPath + "/\xC0\xC0\xC0").c_str());
}

TEST_F (Repositories, EveryRepositoryHasARowAndALowerHalfClickClosesAfterTheRow)
{
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 12; ++i)
        many.emplace_back ("Repo" + std::to_string (i), "repo" + std::to_string (i) + ".example/r");
    data.Repositories (many);
    auto view = Make();
    // Twelve repositories and the row for a new location.
    ASSERT_EQ (view->GetEntries().size(), 13u);
    ASSERT_NE (view->GetRowTexture (10), nullptr) << "more than eight rows have textures";
    EXPECT_TRUE (view->GetRowTexture (10)->FindText ("Repo10"));
    // Row 10 lies in the view's lower half: its click is handled, then the page closes.
    ASSERT_GT (Row (10).y, 500.0f);
    // False asks for the page to be closed, yet the fetch started by the same click goes on and
    // still delivers its result.
    EXPECT_FALSE (Frame (*view, Over (Row (10).SliceX (0.7f, 0.15f), true)));
    EXPECT_TRUE (view->IsFetching());
    Settle (*view);
    EXPECT_EQ (standIn.TakeFetchedAddresses(), std::vector<std::string> { "https://repo10.example/r/korvane.txt" });
    // A click in the upper half outside the rows keeps the page.
    EXPECT_TRUE (Frame (*view, PointerAt (500, 10, true)));
}

TEST_F (Repositories, WheelScrollsRowsThatDoNotFit)
{
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 30; ++i)
        many.emplace_back ("Repo" + std::to_string (i), "repo" + std::to_string (i) + ".example/r");
    data.Repositories (many);
    auto view = Make();
    // With 30 repositories and the new location row there are 31 entries, of which 15 fit.
    EXPECT_EQ (view->GetShownRows(), 15);
    auto wheel = Over (Row (0));
    wheel.wheelY = -1.0f;
    for (int i = 0; i < 40; ++i)
        Frame (*view, wheel);
    // The last possible first row is 31 - 15 = 16, and the 40 wheel steps go well past it.
    EXPECT_EQ (view->GetFirstShownRow(), 31 - 15) << "stops at the last row";
    wheel.wheelY = 1.0f;
    Frame (*view, wheel);
    // One step back gives 15 at once. If the surplus steps had been stored, the list would still
    // stand at 16.
    EXPECT_EQ (view->GetFirstShownRow(), 31 - 16);
}

TEST_F (Repositories, HundredFramesOfThePageAllocateNothing)
{
    data.Repositories ({ { "Rock", "rock.example/r" }, { "Jazz", "/srv/jazz" } });
    auto view = Make();
    // The view has been built and has settled before counting begins, so only repeated drawing is
    // measured, with one remote and one local row on show.
    EXPECT_EQ (AllocationsOverHundredFrames (*view, frame), 0u);
}
} // namespace factories_view_tests
