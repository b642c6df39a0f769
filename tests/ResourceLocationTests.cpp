/*
 * Exercises the lookup of resource folders, the listing of their files, the timed discovery scan
 * and a bounded string queue, using real files on disk. A bookmark is a small text file per kind
 * that holds a folder path; the tests write it first and then construct the location that reads
 * it. Discovery goes through the kinds in turn and puts the paths it finds into ResourceLists,
 * whose list names differ from the kinds: samplebanks fill "Sampler" and tunings fill "Tuning".
 */
#include "patch/AppDataFolder.h"
#include "patch/ResourceLocation.h"
#include "patch/StringFifo.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace resource_location_tests
{
using Strings = std::vector<std::string>;

std::string path (const juce::File& f) { return f.getFullPathName().toStdString(); }

class ResourceTest : public ::testing::Test
{
protected:
    juce::File root = tonvexa::test::dataFolder().getChildFile ("Resources");
    // TearDown removes only root, so bookmarks written by an earlier test are cleared here before
    // they can redirect a later one.
    void SetUp() override
    {
        root.deleteRecursively();
        root.createDirectory();
        for (const char* k : { "patches", "reverbs", "cabinets", "samplebanks", "tunings" })
            resourceBookmarkFile (k).deleteRecursively();
    }
    void TearDown() override { root.deleteRecursively(); }
    juce::File make (const std::string& name)
    {
        auto f = root.getChildFile (name);
        f.getParentDirectory().createDirectory();
        f.create();
        return f;
    }
    // The folder is not checked: a test may bookmark one that does not exist.
    static void bookmark (const std::string& kind, const juce::File& folder)
    {
        auto b = resourceBookmarkFile (kind);
        b.deleteRecursively();
        b.getParentDirectory().createDirectory();
        b.replaceWithText (folder.getFullPathName());
    }
};

TEST_F (ResourceTest, Patterns)
{
    EXPECT_EQ (resourcePatternFor ("tunings"), "*.scl;*.kbm");
    // Kinds are case-sensitive, so the capital T does not get the tunings pattern.
    EXPECT_EQ (resourcePatternFor ("Tunings"), "");
    EXPECT_EQ (resourcePatternFor ("patches"), "*.patch");
    EXPECT_EQ (resourcePatternFor ("backingtracks"), "*.mp3;*.wav");
}

TEST_F (ResourceTest, FoldersFromBookmarks)
{
    // With no bookmark, patches fall back to the default patches folder, while reverbs have no
    // such fallback and find no files.
    WindowsResourceLocation patches ("patches");
    EXPECT_EQ (patches.GetFolderPath(), patchesFolderPath());
    WindowsResourceLocation reverbs ("reverbs");
    EXPECT_EQ (reverbs.GetFolderPath(), "");
    Strings none;
    reverbs.FindFiles (none, "", true);
    EXPECT_TRUE (none.empty());

    make ("cab/a.wav");
    make ("cab/b.txt");
    make ("cab/deep/c.WAV");
    bookmark ("cabinets", root.getChildFile ("cab"));
    WindowsResourceLocation cabinets ("cabinets");
    EXPECT_EQ (cabinets.GetFolderPath(), path (root.getChildFile ("cab")));
    Strings wavs;
    cabinets.FindFiles (wavs, "", true);
    // Sorted first, so the check does not depend on the order in which the scan meets the files.
    // c.WAV is expected too: the match ignores case and goes into subfolders.
    std::sort (wavs.begin(), wavs.end());
    EXPECT_EQ (wavs, (Strings { path (root.getChildFile ("cab/a.wav")), path (root.getChildFile ("cab/deep/c.WAV")) }));

    bookmark ("reverbs", root.getChildFile ("gone"));
    EXPECT_EQ (WindowsResourceLocation ("reverbs").GetFolderPath(), "");

    // Forget also deletes the bookmark file, so a location constructed afterwards gives the same
    // answer.
    cabinets.Forget();
    EXPECT_EQ (cabinets.GetFolderPath(), "");
    EXPECT_FALSE (resourceBookmarkFile ("cabinets").exists());
    EXPECT_EQ (WindowsResourceLocation ("cabinets").GetFolderPath(), "");
}

TEST_F (ResourceTest, ListFilesWithFolders)
{
    make ("p/B/x.patch");
    make ("p/a.patch");
    make ("p/c.txt");
    bookmark ("patches", root.getChildFile ("p"));
    WindowsResourceLocation patches ("patches");
    Strings list;
    patches.ListFiles (list, "*.patch", true);
    // A folder entry comes directly before its contents, and B follows a.patch although plain
    // ASCII order would put the capital first.
    EXPECT_EQ (list, (Strings { path (root.getChildFile ("p/a.patch")), path (root.getChildFile ("p/B")),
                                path (root.getChildFile ("p/B/x.patch")) }));
    patches.ListFiles (list, "*.patch", false);
    // The list still held three entries from the call before, so the second call did not append to
    // them.
    EXPECT_EQ (list.size(), 3u);
}

TEST_F (ResourceTest, DiscoveryFillsTheListsWithinItsBudget)
{
    make ("lua/x.lua");
    auto lua = appDataFile ("Lua");
    lua.getChildFile ("mine.lua").replaceWithText ("-- script");
    lua.getChildFile ("skip.txt").replaceWithText ("x");
    make ("banks/piano.sfz");
    make ("tun/a.scl");
    bookmark ("samplebanks", root.getChildFile ("banks"));
    bookmark ("tunings", root.getChildFile ("tun"));

    ResourceLists lists;
    {
        DiscoverResourcesThread discovery (lists);
        discovery.Begin();
        while (discovery.IsRunning())
            juce::Thread::sleep (2);
    }
    // Lua scripts come from the application data folder; x.lua under root is not picked up, and
    // skip.txt fails the pattern.
    EXPECT_EQ (lists.Get ("Lua"), (Strings { path (lua.getChildFile ("mine.lua")) }));
    EXPECT_EQ (lists.Get ("Sampler"), (Strings { path (root.getChildFile ("banks/piano.sfz")) }));
    EXPECT_EQ (lists.Get ("Tuning"), (Strings { path (root.getChildFile ("tun/a.scl")) }));
    EXPECT_TRUE (lists.Get ("Other").empty());

    // Started 5 s ago: only the Lua step runs.
    ResourceLists late;
    {
        DiscoverResourcesThread discovery (late);
        discovery.SetStartTime (juce::Time::currentTimeMillis() - 5000);
        // Calling run directly does the scan on the test's own thread, so it has finished when the
        // call returns.
        discovery.run();
        EXPECT_FALSE (discovery.IsRunning());
    }
    EXPECT_EQ (late.Get ("Lua").size(), 1u);
    EXPECT_TRUE (late.Get ("Sampler").empty());
    EXPECT_TRUE (late.Get ("Tuning").empty());
    // TearDown deletes only root, so this folder has to be removed here.
    lua.deleteRecursively();
}

TEST_F (ResourceTest, SlowScanSkipsTheLaterKinds)
{
    make ("banks/piano.sfz");
    make ("tun/a.scl");
    bookmark ("samplebanks", root.getChildFile ("banks"));
    bookmark ("tunings", root.getChildFile ("tun"));
    ResourceLists lists;
    DiscoverResourcesThread* self = nullptr;
    // The factory is asked for a location as each scan begins. Moving the start time back at that
    // point shows that the budget is checked between kinds: the sample bank scan still completes,
    // and only the tunings are skipped.
    DiscoverResourcesThread discovery (lists, [&self] (const std::string& kind) -> std::unique_ptr<ResourceLocation> {
        if (kind == "samplebanks")
            self->SetStartTime (juce::Time::currentTimeMillis() - 5000);  // this scan "took" 5 s
        return std::make_unique<WindowsResourceLocation> (kind);
    });
    // The callback dereferences self, so it must be set before run; the lambda is created before
    // the object it points to.
    self = &discovery;
    discovery.SetStartTime (juce::Time::currentTimeMillis());
    discovery.run();
    EXPECT_EQ (lists.Get ("Sampler"), (Strings { path (root.getChildFile ("banks/piano.sfz")) }));
    EXPECT_TRUE (lists.Get ("Tuning").empty());
}

// --- StringFifo ------------------------------------------------------------------------------

TEST (StringFifo, HoldsNMinusOneAndDropsTheOldest)
{
    // One slot stays free, so a size of 2 holds a single string and the second write pushes out
    // "first".
    StringFifo two (2);
    two.WriteDroppingOldest ("first");
    two.WriteDroppingOldest ("second");
    EXPECT_EQ (two.ReadOne(), "second");
    EXPECT_EQ (two.ReadOne(), "");

    StringFifo hundred (100);
    for (int i = 0; i < 99; ++i)
    {
        const juce::String t (i);
        EXPECT_EQ (hundred.Write (&t, 1), 1);
    }
    const juce::String extra ("99");
    // Write refuses when the queue is full and drops nothing; WriteDroppingOldest then gives up
    // "0", which makes "1" the next one out.
    EXPECT_EQ (hundred.Write (&extra, 1), 0);
    hundred.WriteDroppingOldest (extra);
    EXPECT_EQ (hundred.ReadOne(), "1");

    StringFifo empty (4);
    juce::String keep ("unchanged");
    EXPECT_EQ (empty.Read (&keep, 1), 0);
    EXPECT_EQ (keep, "unchanged");
}

// The writer may overrun the sixteen slots, so gaps in the numbers are allowed, but repeats and
// steps backwards are not. "end" is written last, so nothing can push it out and the reading loop
// is sure to finish.
TEST (StringFifo, TwoThreadStress)
{
    StringFifo fifo (16);
    constexpr int count = 20000;
    std::thread writer ([&fifo] {
        for (int i = 0; i < count; ++i)
            fifo.WriteDroppingOldest (juce::String (i));
        fifo.WriteDroppingOldest ("end");
    });
    int last = -1;
    bool ordered = true;
    for (;;)
    {
        const auto t = fifo.ReadOne();
        if (t.isEmpty())
        {
            std::this_thread::yield();
            continue;
        }
        if (t == "end")
            break;
        const int v = t.getIntValue();
        ordered = ordered && v > last;
        last = v;
    }
    writer.join();
    EXPECT_TRUE (ordered);
}
} // namespace resource_location_tests
