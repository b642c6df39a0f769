/*
 * Checks the host API's plugin lists, resource lists, command posting, repository downloads, link
 * opening and resource discovery against a real controller. The fixture stops the controller's
 * timer and swaps the shell's link and fetch functions for recorders, so a posted command stays
 * queued until the test takes it out and each web request ends up in a vector. A typical test sets
 * up a file, a list or the text to be fetched, calls the API once per table row, then looks at the
 * queue, the log or the recorders. The queues and the log live as long as the controller, so a
 * test with several steps has to empty them between steps for its counts to hold.
 */
#include "app/CommandSeams.h"
#include "app/PatchCommands.h"
#include "app/PluginCommands.h"
#include "app/SetupCommands.h"
#include "app/TonvexaInterface.h"

#include "engine/DedoridEngine.h"
#include "engine/DedoridPlayer.h"
#include "patch/ChainLayout.h"
#include "app/MotherModuleAPI.h"
#include "patch/AppDataFolder.h"
#include "patch/RepositoryIndex.h"
#include "patch/ResourceLocation.h"
#include "tests/LogRing.h"
#include "tests/TestSupport.h"
#include "tests/Waits.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace host_api_resources_tests
{
// The argument order matters, as all five are plain strings: name, format, then the file or
// identifier. Maker and category stay empty unless a test looks at them.
juce::PluginDescription Description (const char* name, const char* format, const char* identifier,
                                     const char* maker = "", const char* category = "")
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = format;
    d.fileOrIdentifier = identifier;
    d.manufacturerName = maker;
    d.category = category;
    return d;
}

// Members are rebuilt for every test, but the shell functions and the preferences folder outlive
// the fixture, so SetUp and TearDown have to put those back themselves.
struct HostApiResources : ::testing::Test
{
    void SetUp() override
    {
        controller = std::make_unique<TonvexaInterface> ("Tonvexa", "Tonvexa", "3.0.75", 2, juce::String(), 0,
                                                         juce::String());
        // With the timer stopped, timerCallback runs only where a test calls it. Otherwise a tick
        // could take commands out of the queues before the test has counted them.
        controller->stopTimer();
        // Borrowed from the controller: the pointer is dead once TearDown has reset it.
        api = &controller->GetModuleAPI();
        // The recorders capture this fixture, so they must not stay installed after it is gone;
        // TearDown resets the shell for that reason.
        SystemShell::Get().openUrl = [this] (const juce::URL& url) {
            opened.push_back (url.toString (false));
            return true;
        };
        // Answers every address with the current remoteText. The text is read at the time of the
        // call, so a test can change it between two downloads.
        SystemShell::Get().fetchText = [this] (const juce::URL& url, int timeout) {
            fetched.push_back (url.toString (false));
            timeouts.push_back (timeout);
            return remoteText;
        };
        preferences = appDataFile ("Preferences");
        preferences.createDirectory();
        // The folder is shared between tests, so a repository list left by an earlier one is
        // removed here.
        preferences.getChildFile ("repositories.txt").deleteFile();
    }
    void TearDown() override
    {
        // The controller goes first, while the recorders are still in place, so nothing it does on
        // the way out reaches the real shell functions.
        controller.reset();
        SystemShell::Reset();
    }
    // The commands queued on the command queue, taken out (and owned by the caller).
    std::vector<std::unique_ptr<TonvexaCommand>> Queued (CommandFifo& queue)
    {
        // A null from Pop marks the empty queue and ends the loop. Calling this and dropping the
        // result is how the tests clear a queue, as the temporary vector deletes the commands.
        std::vector<std::unique_ptr<TonvexaCommand>> out;
        while (auto* command = queue.Pop())
            out.emplace_back (command);
        return out;
    }

    std::unique_ptr<TonvexaInterface> controller;
    MotherModuleAPI* api = nullptr;
    // Both are in call order. Entry i of timeouts belongs to entry i of fetched.
    std::vector<juce::String> opened, fetched;
    std::vector<int> timeouts;
    juce::String remoteText;
    juce::File preferences;
};
} // namespace host_api_resources_tests

using host_api_resources_tests::Description;
using host_api_resources_tests::HostApiResources;

TEST (HostApiPlugins, DisplayNames)
{
    // The format decides together with the identifier. "123" and "1_2" change nothing for VST3 and
    // AudioUnit, while a Built-in identifier such as "12_3", or an empty one, is shown in brackets
    // and "Arp2" is not. SFZ shows its format instead of its identifier.
    struct Case
    {
        juce::PluginDescription description;
        const char* shown;
    } cases[] = {
        { Description ("Verb", "VST3", "123"), "Verb" },
        { Description ("Verb", "VST", "/x/verb.so"), "Verb" },
        { Description ("Verb", "AudioUnit", "1_2"), "Verb" },
        { Description ("Piano", "SFZ", "/p.sfz"), "Piano (SFZ)" },
        { Description ("Arp", "Built-in", "12_3"), "Arp (12_3)" },
        { Description ("Arp", "Built-in", ""), "Arp ()" },
        { Description ("Arp", "Built-in", "Arp2"), "Arp" },
        { Description ("Mod", "Mod", "7"), "Mod" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MotherModuleAPI::GetPluginDisplayName (c.description), c.shown) << c.description.name;
}

TEST_F (HostApiResources, PluginListsAndFindOrder)
{
    auto* engine = controller->GetEngine();
    engine->SetPluginDescriptions (1, { Description ("Keys", "VST3", "/k.vst3", "Maker", "Instrument"),
                                        Description ("", "VST3", "/nameless.vst3") });
    // The same name as in list 1, on purpose: the lookup of "Keys" below has two candidates and
    // must pick this one.
    engine->SetPluginDescriptions (3, { Description ("Keys", "Built-in", "Keys", "Korvane", "MIDI") });
    engine->SetPluginDescriptions (2, { Description ("Echo", "VST3", "/e.vst3") });

    const auto instruments = api->GetPluginList (1);
    ASSERT_EQ (instruments.size(), 1u); // the nameless one is skipped
    EXPECT_EQ (instruments[0].displayName, "Keys");
    EXPECT_EQ (instruments[0].fileOrIdentifier, "/k.vst3");
    EXPECT_EQ (instruments[0].manufacturer, "Maker");
    EXPECT_EQ (instruments[0].category, "Instrument");

    PluginListEntry found;
    ASSERT_TRUE (api->FindPlugin ("Keys", found));
    EXPECT_EQ (found.fileOrIdentifier, "Keys"); // the built-in MIDI module wins over the instrument
    ASSERT_TRUE (api->FindPlugin ("Echo", found));
    EXPECT_EQ (found.fileOrIdentifier, "/e.vst3");
    // A marker value, to show that a failed lookup leaves the caller's entry as it was.
    found.displayName = "kept";
    EXPECT_FALSE (api->FindPlugin ("Nothing", found));
    EXPECT_EQ (found.displayName, "kept");
    // A list number that was never filled gives an empty list, not an error.
    EXPECT_TRUE (api->GetPluginList (9).empty());
}

TEST_F (HostApiResources, ResourceListsByExactNameAndStableWhileHeld)
{
    auto& lists = api->GetResourceLists();
    lists.Set ("Lua", { "a.lua" });
    lists.Set ("Sampler", { "p.sfz" });
    // Kept as a reference across the later Set, which is what the last check of this test relies
    // on.
    const auto& lua = api->GetResourceList ("Lua");
    EXPECT_EQ (lua, (std::vector<std::string> { "a.lua" }));
    EXPECT_EQ (&api->GetResourceList ("Lua"), &lua); // unchanged content: the same list
    // Near misses: one letter more, another case, no name, a trailing blank. None may fall back to
    // a similar list.
    for (const char* other : { "Luax", "sampler", "", "Sampler " })
        EXPECT_TRUE (api->GetResourceList (other).empty()) << other;
    EXPECT_EQ (api->GetResourceList ("Sampler").size(), 1u);

    lists.Set ("Lua", { "a.lua", "b.lua" });
    EXPECT_EQ (api->GetResourceList ("Lua").size(), 2u);
    EXPECT_EQ (lua, (std::vector<std::string> { "a.lua" })); // a held list never changes
}

TEST_F (HostApiResources, PostsDispatchByKind)
{
    // Kind 0 depends on the slot: 3 is queued, 100 and -1 are dropped. Kind 8 is queued even for
    // slot 200, so the slot limit does not apply to all kinds. Kinds 6, 7, 10 and -1 queue nothing
    // through this call.
    struct Case
    {
        int slot, kind;
        bool queued;
    } cases[] = { { 3, 0, true }, { 100, 0, false }, { -1, 0, false }, { 0, 1, true }, { 0, 2, true }, { 0, 3, true },
                  { 0, 4, true }, { 0, 5, true }, { 0, 6, false }, { 0, 7, false }, { 0, 8, true }, { 200, 8, true },
                  { 0, 9, true }, { 0, 10, false }, { 0, -1, false } };
    for (const auto& c : cases)
    {
        api->PostPatchCommand (c.slot, c.kind, "text");
        // Taking the commands out in each round keeps the count to this one post.
        const auto queued = Queued (controller->GetCommandQueue());
        EXPECT_EQ (queued.size(), c.queued ? 1u : 0u) << c.kind << " " << c.slot;
        for (const auto& command : queued)
            EXPECT_EQ (command->controller, controller.get());
    }
    auto* player = controller->GetPlayer();
    ChainLayout root;
    root.SetChild (0, 0);
    player->SetChainLayout (root);
    // Held in a local so that the child references passed to the posts below all come from one
    // layout that stays alive.
    const auto layout = player->GetChainLayout();
    // Loading goes through kind 6 only; the same target with kind 5 queues nothing.
    api->PostLoadCommand (&layout->GetChild (0), 5, "Nam:");
    EXPECT_TRUE (Queued (controller->GetCommandQueue()).empty());
    // A text that is just a known prefix, such as "Nam:", goes to resourcePrefix and leaves the
    // name empty. With a path behind it the whole text, prefix included, becomes the module name.
    // The match is case-sensitive, so "nam:" counts as a name.
    struct LoadCase
    {
        const char* text;
        const char* prefix;
        const char* name;
    } loads[] = { { "Nam:", "Nam:", "" }, { "Nam:/m/a.nam", "", "Nam:/m/a.nam" }, { "Sampler:", "Sampler:", "" },
                  { "", "", "" }, { "nam:", "", "nam:" } };
    for (const auto& c : loads)
    {
        api->PostLoadCommand (&layout->GetChild (0), 6, c.text);
        auto queued = Queued (controller->GetCommandQueue());
        ASSERT_EQ (queued.size(), 1u);
        auto* load = dynamic_cast<TonvexaInterface::LoadPluginCommand*> (queued[0].get());
        ASSERT_NE (load, nullptr);
        EXPECT_EQ (load->resourcePrefix, c.prefix) << c.text;
        EXPECT_EQ (load->moduleName, c.name) << c.text;
        EXPECT_TRUE (load->target.IsValid());
    }
    // Kind 7 is the move; kind 6, which loads in the calls above, is ignored here.
    api->PostMoveCommand (4, &layout->GetChild (0), 6);
    EXPECT_TRUE (Queued (controller->GetCommandQueue()).empty());
    api->PostMoveCommand (4, &layout->GetChild (0), 7);
    auto moves = Queued (controller->GetCommandQueue());
    ASSERT_EQ (moves.size(), 1u);
    EXPECT_EQ (dynamic_cast<TonvexaInterface::MovePluginCommand*> (moves[0].get())->moduleId, 4);
}

TEST_F (HostApiResources, ListRepositoriesFromThePreferencesFile)
{
    struct Case
    {
        const char* text;
        std::vector<std::pair<std::string, std::string>> entries;
    } cases[] = {
        { "list : Repositories {\n  Community : \"https://example.org/index.txt\"\n  Bare\n}\n",
          { { "Community", "https://example.org/index.txt" }, { "Bare", "" } } },
        { "list : Elsewhere {\n  Community : \"x\"\n}\n", {} },
        { "\"\" : Repositories {\n  Community : \"x\"\n}\n", {} },
        { nullptr, {} },
    };
    const auto file = preferences.getChildFile ("repositories.txt");
    for (const auto& c : cases)
    {
        // Removed in each round so that the row without text really runs without a file.
        file.deleteFile();
        if (c.text != nullptr)
            file.replaceWithText (c.text);
        std::vector<ResourceListEntry> list (1); // appended to
        api->ListRepositories (list);
        // The list starts with one entry, so the first row, with two repositories, must end at 3,
        // and entry i of the table sits at i + 1.
        ASSERT_EQ (list.size(), c.entries.size() + 1) << (c.text != nullptr ? c.text : "no file");
        for (size_t i = 0; i < c.entries.size(); ++i)
        {
            EXPECT_EQ (list[i + 1].texts[0], c.entries[i].first);
            EXPECT_EQ (list[i + 1].texts[1], "");
            EXPECT_EQ (list[i + 1].texts[2], c.entries[i].second);
        }
    }
}

TEST_F (HostApiResources, DownloadPatchRepositoryQueuesOneDownloadPerAddress)
{
    const auto index = tonvexa::test::dataFolder().getChildFile ("index.txt");
    // Two addresses under Rock and one under Jazz make the three downloads expected below. The
    // entry reports a single group, and it is the last one, Jazz.
    index.replaceWithText ("Mine : Repository {\n  Rock : { \"https://example.org/a.patch\", \"https://example.org/b.patch\" }\n"
                           "  Jazz : { \"https://example.org/c.patch\" }\n}\n");
    ResourceListEntry entry;
    ASSERT_TRUE (api->DownloadPatchRepository (index.getFullPathName().toStdString(), entry));
    EXPECT_TRUE (fetched.empty()); // a local file is read from disk
    EXPECT_EQ (entry.texts[0], "Mine");
    EXPECT_EQ (entry.texts[1], "Jazz");
    EXPECT_EQ (controller->GetDownloadQueue().GetNumReady(), 3);
    const auto ring = tonvexa::test::ReadLog (*api);
    EXPECT_NE (ring.find ("Downloading patches: https://example.org/b.patch\n"), std::string::npos);
    // Empties the queue; the zero counts at the end of this test would fail on leftovers.
    Queued (controller->GetDownloadQueue());

    // No scheme: fetched over https with the 10 s connection timeout.
    remoteText = "Remote : Repository {\n  G : { \"https://example.org/d.patch\" }\n}\n";
    ResourceListEntry remote;
    ASSERT_TRUE (api->DownloadPatchRepository ("example.org/index.txt", remote));
    ASSERT_EQ (fetched.size(), 1u);
    EXPECT_EQ (fetched[0], "https://example.org/index.txt");
    EXPECT_EQ (timeouts[0], 10000);
    Queued (controller->GetDownloadQueue());

    // Another scheme is refused and nothing is fetched; "HTTPS://" is https.
    for (const char* location : { "http://example.org/index.txt", "ftp://example.org/index.txt", "file:///etc/passwd" })
    {
        ResourceListEntry refused;
        EXPECT_FALSE (api->DownloadPatchRepository (location, refused)) << location;
    }
    // Still the one fetch from before: the three refused addresses never reached the shell.
    EXPECT_EQ (fetched.size(), 1u);
    ResourceListEntry upper;
    ASSERT_TRUE (api->DownloadPatchRepository ("HTTPS://example.org/index.txt", upper));
    ASSERT_EQ (fetched.size(), 2u);
    // The scheme is compared without regard to case, but the address is passed on as it was typed.
    EXPECT_EQ (fetched[1], "HTTPS://example.org/index.txt");
    Queued (controller->GetDownloadQueue());

    struct Bad
    {
        const char* text;
    } bad[] = { { "" }, { "Mine : Repositories {\n G : { \"x\" }\n}\n" }, { "\"\" : Repository {\n G : { \"x\" }\n}\n" } };
    for (const auto& c : bad)
    {
        remoteText = c.text;
        ResourceListEntry none;
        EXPECT_FALSE (api->DownloadPatchRepository ("https://example.org/i", none)) << c.text;
        EXPECT_EQ (controller->GetDownloadQueue().GetNumReady(), 0);
    }
}

// The index is checked whole before anything is queued, as the repositories page checks it: a
// name that would leave the patches folder, or an address that is not https, refuses the index
// (nothing of it is queued, the log says which repository and why).
TEST_F (HostApiResources, RepositoryIndexesAreCheckedWholeBeforeAnythingIsQueued)
{
    // In the third and fourth rows a valid address comes before the bad part. A check made while
    // queuing would already have queued it, and the count of 0 would fail.
    struct Case
    {
        const char* text;
        const char* reason;
    } cases[] = {
        { "\"..\" : Repository {\n  Rock : { \"https://example.org/a.patch\" }\n}\n", "Repository name refused: .." },
        { "Mine : Repository {\n  \"../..\" : { \"https://example.org/a.patch\" }\n}\n", "Group name refused: ../.." },
        { "Mine : Repository {\n  Rock : { \"https://example.org/a.patch\" }\n  \"a/b\" : { \"https://example.org/b.patch\" }\n}\n",
          "Group name refused: a/b" },
        { "Mine : Repository {\n  Rock : { \"https://example.org/a.patch\", \"http://example.org/b.patch\" }\n}\n",
          "Download address refused: http://example.org/b.patch" },
        { "Mine : Repository {\n  Rock : { \"https://example.org/a b.patch\" }\n}\n",
          "Download address refused: https://example.org/a b.patch" },
        { "Mine : Repository {\n  Rock : { }\n}\n", "The repository lists no patches" },
    };
    for (const auto& c : cases)
    {
        remoteText = c.text;
        ResourceListEntry entry;
        EXPECT_FALSE (api->DownloadPatchRepository ("https://example.org/i", entry)) << c.text;
        EXPECT_EQ (controller->GetDownloadQueue().GetNumReady(), 0) << c.text;
        EXPECT_EQ (entry.texts[0], "") << c.text;
        const auto ring = tonvexa::test::ReadLog (*api);
        EXPECT_NE (ring.find (std::string ("Patch repository https://example.org/i: ") + c.reason + "\n"), std::string::npos)
            << c.text;
    }

    // A local index beyond the largest one read is refused unread.
    const auto big = tonvexa::test::dataFolder().getChildFile ("big-index.txt");
    // The file starts with a valid index, so its size is the only ground for refusal: the slashes
    // alone reach the limit and the index text takes it beyond.
    big.replaceWithText ("Mine : Repository {\n  Rock : { \"https://example.org/a.patch\" }\n}\n"
                         + juce::String::repeatedString ("/", kMaxRepositoryIndexBytes));
    ResourceListEntry entry;
    EXPECT_FALSE (api->DownloadPatchRepository (big.getFullPathName().toStdString(), entry));
    EXPECT_EQ (controller->GetDownloadQueue().GetNumReady(), 0);
}

// Behind the index check, the download itself refuses a target folder that leaves the data
// folder, whoever queued it.
TEST_F (HostApiResources, DownloadTargetsThatLeaveTheDataFolderAreRefusedByTheDownload)
{
    // Two ".." steps climb from Patches/Tonvexa to the data folder and the third leaves it, so
    // a.patch would land in the parent folder, where the last check looks. Queuing itself accepts
    // the target; the refusal comes later.
    api->QueueDownload ("https://example.org/a.patch", "Patches/Tonvexa/../../..", 1);
    ASSERT_EQ (controller->GetDownloadQueue().GetNumReady(), 1);
    // The timer is stopped, so the test drives it by hand. An empty queue alone is not enough, as
    // the download taken from it may still be running; hence the idle check too.
    tonvexa::test::WaitUntil ([&] {
        controller->timerCallback();
        juce::Thread::sleep (2);
        return controller->GetDownloadQueue().GetNumReady() == 0 && controller->IsIdle();
    });
    // Another 50 rounds, at least 100 ms, so that a log line or a file that turns up late is still
    // seen by the checks.
    for (int i = 0; i < 50; ++i)
    {
        controller->timerCallback();
        juce::Thread::sleep (2);
    }
    bool refused = false;
    for (const auto& line : controller->GetKeptLogLines())
        refused = refused || line.second.startsWith ("Download refused");
    EXPECT_TRUE (refused);
    EXPECT_FALSE (tonvexa::test::dataFolder().getParentDirectory().getChildFile ("a.patch").exists());
}

TEST_F (HostApiResources, OpenInBrowserOnlyOpensWebPages)
{
    // Plain http is allowed here, unlike for repository indexes, and the case of the scheme does
    // not matter. Files, paths, scripts and the empty address are dropped without a call to the
    // shell.
    for (const char* address : { "https://example.org/help", "HTTP://example.org", "file:///etc/passwd", "/bin/sh",
                                 "javascript:alert(1)", "" })
        api->OpenInBrowser (address);
    EXPECT_EQ (opened, (std::vector<juce::String> { "https://example.org/help", "HTTP://example.org" }));
}

TEST_F (HostApiResources, AbortWithoutAScanAnswersTrueAndLogsNothing)
{
    // Reads away whatever set-up has logged, so the empty read below speaks for the abort alone.
    tonvexa::test::ReadLog (*api);
    EXPECT_TRUE (api->AbortPluginScan());
    EXPECT_EQ (tonvexa::test::ReadLog (*api), "");
    // Marker values: the status call returns false without a scan, yet it must still overwrite
    // both, with an empty text and the current plugin count.
    std::string text = "old";
    int count = -1;
    EXPECT_FALSE (api->GetPluginScanStatus (&text, &count));
    EXPECT_EQ (text, "");
    EXPECT_EQ (count, controller->GetPluginCount());
}

TEST_F (HostApiResources, PatchesFolderAndResourceLocations)
{
    EXPECT_EQ (api->GetPatchesFolder(), patchesFolderPath());
    // The caller owns the returned location, hence the unique_ptr.
    std::unique_ptr<WindowsResourceLocation> location (api->CreateResourceLocation ("reverbs", 0));
    ASSERT_NE (location, nullptr);
    EXPECT_EQ (location->GetKind(), "reverbs");
}

TEST_F (HostApiResources, ResourceDiscoveryFillsTheLists)
{
    const auto lua = appDataFile ("Lua");
    lua.createDirectory();
    lua.getChildFile ("found.lua").replaceWithText ("-- script");
    // An entry with no file behind it, under another kind than the one waited for, to show that a
    // discovery clears old lists rather than adding to them.
    api->GetResourceLists().Set ("Cabinet", { "stale.wav" });
    api->StartResourceDiscovery();
    std::vector<std::string> scripts;
    // Discovery runs on its own thread, so the list is polled until it has something in it.
    tonvexa::test::WaitUntil ([&] {
        scripts = api->GetResourceLists().Get ("Lua");
        return ! scripts.empty();
    });
    bool found = false;
    // Only the end of the path is compared, as the folder may hold other scripts and its full path
    // differs between machines.
    for (const auto& path : scripts)
        found = found || juce::String (path).endsWith ("found.lua");
    EXPECT_TRUE (found);
    EXPECT_TRUE (api->GetResourceLists().Get ("Cabinet").empty()); // cleared by the new discovery
    api->StartResourceDiscovery(); // replaces (and stops) the previous thread
}
