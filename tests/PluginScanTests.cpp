/*
 * Runs plug-in scanning inside the test process, from key forming through screening and validation
 * to the console command and the catalogue. Screening searches folders and fills a table of keys
 * and identifiers, which it also writes to "screening.txt"; validation then takes the next key
 * that has no cache file, opens the plug-in and stores its description. The cache folder is the
 * state these stages share: a file named after a key means that plug-in was tried, and an empty or
 * very short one that it failed. Tests that touch the cache hold a ScanFolder, so they start and
 * end with it deleted.
 */
#include <gtest/gtest.h>
#include "tonvexa_test_binaries.h"

#include "app/ConsoleScan.h"
#include "app/ModuleCatalogue.h"
#include "app/PluginScanner.h"
#include "hosting/PluginScanOperations.h"
#include "patch/AppDataFolder.h"
#include "patch/FolderListing.h"
#include "tests/PluginCopies.h"
#include "tests/TestSupport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace plugin_scan_tests
{
// A folder of plug-in copies under names with blanks and "+", emptied with the test; the cache
// folder is emptied before and after.
struct ScanFolder
{
    // Supplies an unused temporary path, at which the constructor makes a folder. It must stay
    // ahead of root, which is initialised from it.
    juce::TemporaryFile holder { "scan-root" };
    juce::File root = holder.getFile();

    ScanFolder()
    {
        root.createDirectory();
        DeleteFolderTree (getPluginCacheFolder());
    }
    ~ScanFolder()
    {
        root.deleteRecursively();
        DeleteFolderTree (getPluginCacheFolder());
    }

    // Copies a plug-in (a bundle folder or a library) to root/relative.
    juce::File Place (const char* source, const juce::String& relative)
    {
        const auto to = root.getChildFile (relative);
        // A failed copy is recorded as a test failure but does not stop the test, and the path is
        // returned either way.
        EXPECT_TRUE (tonvexa::test::CopyPluginAs (juce::File (source), to)) << source;
        return to;
    }
    juce::String Path (const juce::String& relative) const { return root.getChildFile (relative).getFullPathName(); }
};

juce::File CacheFile (const juce::String& key)
{
    return getPluginCacheFolder().getChildFile (key + ".txt");
}

// Joins the pieces of text passed to the callback into one string, so a test can compare the whole
// output. It also expects the arguments to be handled, which is not so for an empty list.
juce::String RunCommandLine (const juce::StringArray& arguments)
{
    juce::String out;
    EXPECT_TRUE (handleCommandLine (arguments, [&out] (const juce::String& text) { out << text; }));
    return out;
}

// Reads messages until the scanner gives the same one twice running, which is taken as the end. As
// the comparison starts from an empty string, an empty first answer gives no messages, and two
// equal messages in a row would end the reading early.
std::vector<juce::String> Drain (PluginScanner& scanner)
{
    std::vector<juce::String> messages;
    for (juce::String previous;;)
    {
        const auto next = scanner.ReadStatus();
        if (next == previous)
            return messages;
        messages.push_back (next);
        previous = next;
    }
}

// The key is the format, an underscore and the file name without its last extension, reduced to
// the permitted characters. For "a.b-c.so" the ".so" goes, then the inner dot, while the hyphen
// stays: "VST_ab-c". A name that is nothing but ".vst3" keeps its letters, so the key is not left
// without a name.
TEST (PluginScanKeys, FormedFromFormatAndFileNameInTheKeyAlphabet)
{
    struct Case
    {
        const char* format;
        const char* identifier;
        const char* key;
    };
    const Case cases[] = {
        { "VST3", "/p/My Gain+1.vst3", "VST3_MyGain+1" },
        { "VST", "/p/sub/a.b-c.so", "VST_ab-c" },
        { "VST", "/p/\xc3\x9cn\xc3\xaf c\xc3\xb6\tde_(x).so", "VST_ncde_x" },
        { "VST3", "/p/.vst3", "VST3_vst3" },
    };
    // The third identifier holds bytes beyond ASCII, which must be read as UTF-8 to become the
    // letters that the key then drops.
    for (const auto& c : cases)
        EXPECT_EQ (FormPluginKey (c.format, juce::String::fromUTF8 (c.identifier)), juce::String (c.key)) << c.identifier;
}

// The second name shows that the words are found inside longer text. Of the rejected names, the
// first has no edition word, the second lacks the shared word and the third has the wrong case.
TEST (PluginScanKeys, OwnProductNeedsTheSharedWordAndOneEditionWordInTheirCase)
{
    EXPECT_TRUE (isOwnProductPlugin ("Korvane Serinth"));
    EXPECT_TRUE (isOwnProductPlugin ("xKorvaneTonvexa 3 HEX"));
    EXPECT_FALSE (isOwnProductPlugin ("Korvane"));
    EXPECT_FALSE (isOwnProductPlugin ("Tonvexa Test Gain"));
    EXPECT_FALSE (isOwnProductPlugin ("korvane serinth"));
}

TEST (PluginScanKeys, KeysDifferingInCaseMakeOneEntryWithTheLaterIdentifier)
{
    auto table = MakeScreeningTable();
    SetScreeningEntry (table, "VST_Abc", "/one/Abc.so");
    SetScreeningEntry (table, "VST_Other", "/two/Other.so");
    // Matches the first key when case is ignored: the entry keeps its place and the spelling
    // "VST_Abc", and only its value changes to "/three/ABC.so".
    SetScreeningEntry (table, "VST_ABC", "/three/ABC.so");
    ASSERT_EQ (table.size(), 2);
    EXPECT_EQ (table.getAllKeys()[0], "VST_Abc");
    EXPECT_EQ (table.getAllValues()[0], "/three/ABC.so");
    EXPECT_EQ (table.getAllKeys()[1], "VST_Other");
}

#if defined(SCAN_TVXSCANPROBE_VST) && defined(SCAN_TVXTESTGAIN_VST)
TEST (PluginScreening, ScreensBothFormatsSkipsTheFamilyAndNeverABundlesLibrary)
{
    ScanFolder folder;
    folder.Place (SCAN_TVXTESTGAIN_VST3, "My Gain+1.vst3");
    folder.Place (SCAN_TVXSCANPROBE_VST3, "nested/deeper/Scan Probe.vst3");
    folder.Place (SCAN_TVXTESTGAIN_VST, "Vst Gain (2).so");
    // This is a copy of the gain library, so only its file name can cause the skip.
    folder.Place (SCAN_TVXTESTGAIN_VST, "Korvane Serinth.so");
    // Screening goes by the extension: a text file ending in ".so" is listed like a plug-in, and
    // only validation finds out that it is none.
    folder.root.getChildFile ("not a plugin.so").replaceWithText ("text");

    auto table = MakeScreeningTable();
    // The first argument chooses between screening (false) and cleaning (true).
    const auto report = screenPluginFolders (false, folder.root.getFullPathName(), table);

    const auto cacheScreening = getPluginCacheFolder().getChildFile ("screening.txt");
    juce::StringArray lines;
    lines.addLines (report);
    // "Scanning Folder", blank, "Screening Format: VST", three lines in search order, blank,
    // "Screening Format: VST3", two lines, blank, the screening file, and the final line end.
    ASSERT_EQ (lines.size(), 13) << report;
    EXPECT_EQ (lines[0], "Scanning Folder: " + folder.root.getFullPathName());
    EXPECT_EQ (lines[1], "");
    EXPECT_EQ (lines[2], "Screening Format: VST");
    // Compared as a set because the order in which the search meets the files is not fixed. The
    // two VST3 bundles hold ".so" libraries of their own, and these must not show up here.
    const std::set<juce::String> vst { lines[3], lines[4], lines[5] };
    EXPECT_EQ (vst, (std::set<juce::String> { "  Screening: " + folder.Path ("Vst Gain (2).so"),
                                              "  Screening: " + folder.Path ("not a plugin.so"),
                                              "  Skipping: " + folder.Path ("Korvane Serinth.so") }));
    EXPECT_EQ (lines[6], "");
    EXPECT_EQ (lines[7], "Screening Format: VST3");
    const std::set<juce::String> vst3 { lines[8], lines[9] };
    EXPECT_EQ (vst3, (std::set<juce::String> { "  Screening: " + folder.Path ("My Gain+1.vst3"),
                                               "  Screening: " + folder.Path ("nested/deeper/Scan Probe.vst3") }));
    EXPECT_EQ (lines[10], "");
    EXPECT_EQ (lines[11], cacheScreening.getFullPathName());
    EXPECT_TRUE (report.endsWith (cacheScreening.getFullPathName() + "\n"));

    // The table and "screening.txt" hold the screened plug-ins in the same order.
    ASSERT_EQ (table.size(), 4);
    juce::String expected;
    for (int i = 0; i < table.size(); ++i)
        expected << table.getAllKeys()[i] << "\n" << table.getAllValues()[i] << "\n";
    EXPECT_EQ (cacheScreening.loadFileAsString(), expected);
    // The blanks and brackets of "Vst Gain (2)" are dropped, the digit stays.
    EXPECT_TRUE (table.containsKey ("VST_VstGain2"));
    EXPECT_TRUE (table.containsKey ("VST_notaplugin"));
    EXPECT_TRUE (table.containsKey ("VST3_MyGain+1"));
    EXPECT_TRUE (table.containsKey ("VST3_ScanProbe"));
}
#endif

TEST (PluginScreening, DefaultFoldersAreTheFormatsLocationsAndAnEmptyScreeningIsWritten)
{
    ScanFolder folder;
    // The VST format reads its locations from VST_PATH: an empty folder keeps the system's
    // plug-ins out of the test.
    const auto old = juce::SystemStats::getEnvironmentVariable ("VST_PATH", {});
    setenv ("VST_PATH", folder.root.getFullPathName().toRawUTF8(), 1);
    auto table = MakeScreeningTable();
    // An empty folder argument selects the default locations, and the report then says "Scanning
    // Folders" once for each of them.
    const auto report = screenPluginFolders (false, {}, table);
    setenv ("VST_PATH", old.toRawUTF8(), 1);

    EXPECT_TRUE (report.startsWith ("Scanning Folders: " + folder.root.getFullPathName() + "\n")) << report;
    EXPECT_TRUE (report.contains ("Scanning Folders: " + juce::File ("~/.vst3").getFullPathName() + "\n")) << report;
    EXPECT_FALSE (report.contains ("VstPlugins"));
    // Nothing stands between the two headings, as the VST search covers only the empty folder.
    EXPECT_TRUE (report.contains ("\n\nScreening Format: VST\n\nScreening Format: VST3\n")) << report;
    // VST_PATH does not redirect the VST3 locations, so an empty result can be expected only on a
    // machine that has none of these folders.
    if (! juce::File ("/usr/lib/vst3").exists() && ! juce::File ("/usr/local/lib/vst3").exists()
        && ! juce::File ("~/.vst3").exists())
    {
        EXPECT_EQ (table.size(), 0);
        const auto screening = getPluginCacheFolder().getChildFile ("screening.txt");
        EXPECT_TRUE (screening.existsAsFile());
        EXPECT_EQ (screening.getSize(), 0);
    }
}

TEST (PluginScreening, CleanDeletesTheCacheAndScreensNothing)
{
    ScanFolder folder;
    // Creating the file also creates the missing cache folder above it.
    CacheFile ("VST_X").create();
    auto table = MakeScreeningTable();
    EXPECT_EQ (screenPluginFolders (true, folder.root.getFullPathName(), table), "Cleaned all plugins. Please scan now.");
    EXPECT_FALSE (CacheFile ("VST_X").exists());
    EXPECT_EQ (table.size(), 0);
    // Also when there was no cache to delete.
    EXPECT_EQ (screenPluginFolders (true, {}, table), "Cleaned all plugins. Please scan now.");
}

TEST (PluginScreening, CleanDeletesNamesThatAreNotUtf8AndNothingALinkPointsTo)
{
    ScanFolder folder;
    const auto cache = getPluginCacheFolder();
    ASSERT_TRUE (cache.createDirectory());
    // The names below are not valid UTF-8, so the paths are built as plain bytes and go to the
    // system calls directly instead of through juce::File.
    const auto cachePath = cache.getFullPathName().toStdString();
    // A lone lead byte repeated: a file, and a folder holding a file.
    ASSERT_EQ (::mkdir ((cachePath + "/\xC0\xC0\xC0 folder").c_str(), 0755), 0);
    // The second name is a three-byte UTF-8 sequence without its last byte. It lies one level
    // down, so the folder can go only if the deletion copes with such names at depth.
    for (const auto& path : { cachePath + "/\xC0\xC0\xC0.txt", cachePath + "/\xC0\xC0\xC0 folder/\xE2\x82" })
    {
        auto* raw = std::fopen (path.c_str(), "w");
        ASSERT_NE (raw, nullptr) << path;
        std::fclose (raw);
    }
    // A link inside the cache to a folder outside it: the link goes, the folder and its file stay.
    const auto outside = folder.root.getChildFile ("kept");
    ASSERT_TRUE (outside.getChildFile ("VST_Kept.txt").create());
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), (cachePath + "/linked").c_str()), 0);

    auto table = MakeScreeningTable();
    EXPECT_EQ (screenPluginFolders (true, {}, table), "Cleaned all plugins. Please scan now.");
    // The folder itself must be gone: a single entry left undeleted would keep it in place.
    EXPECT_FALSE (cache.exists());
    EXPECT_TRUE (outside.getChildFile ("VST_Kept.txt").existsAsFile());
}

TEST (PluginScreening, NextUnscannedFollowsTheTableAndAnyCacheFileMarksATriedPlugin)
{
    ScanFolder folder;
    auto table = MakeScreeningTable();
    SetScreeningEntry (table, "VST_A", "/a.so");
    SetScreeningEntry (table, "VST3_B", "/b.vst3");
    SetScreeningEntry (table, "VST_C", "/c.so");

    getPluginCacheFolder().createDirectory();
    using Pair = std::pair<juce::String, juce::String>;
    EXPECT_EQ (nextUnscannedPlugin (table), (Pair { "VST_A", "/a.so" }));
    CacheFile ("VST_A").create(); // empty: failed
    EXPECT_EQ (nextUnscannedPlugin (table), (Pair { "VST3_B", "/b.vst3" }));
    // The extra list names keys to pass over although they have no cache file; "VST3_B" is left
    // out and the search goes on to "VST_C".
    EXPECT_EQ (nextUnscannedPlugin (table, { "VST3_B" }), (Pair { "VST_C", "/c.so" }));
    getPluginCacheFolder().getChildFile ("sub/VST3_B.txt").create(); // anywhere below counts
    EXPECT_EQ (nextUnscannedPlugin (table), (Pair { "VST_C", "/c.so" }));
    CacheFile ("VST_C").replaceWithText ("abcd"); // short: failed
    // An empty pair means that no plug-in is left to try: A and C have files of their own and B
    // has one in the subfolder.
    EXPECT_EQ (nextUnscannedPlugin (table), Pair());
}

TEST (PluginValidationTest, CachesTheDescriptionAfterAnEmptyFileAndReportsEachStep)
{
    ScanFolder folder;
    // The scanner is called directly here, without the screening that comes first in a full run,
    // so the test makes the cache folder itself.
    getPluginCacheFolder().createDirectory();
    const auto gain = folder.Place (SCAN_TVXTESTGAIN_VST3, "My Gain+1.vst3");
    PluginScanner scanner;

    ASSERT_TRUE (scanner.ScanNextFileImmedaite ("VST3_MyGain+1", gain.getFullPathName()));
    const auto xml = CacheFile ("VST3_MyGain+1").loadFileAsString();
    EXPECT_TRUE (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PLUGIN ")) << xml;
    EXPECT_TRUE (xml.contains ("name=\"Tonvexa Test Gain\""));
    EXPECT_EQ (Drain (scanner), (std::vector<juce::String> { "Found: Tonvexa Test Gain" }));

    // Again: reported as verified and validated anew.
    ASSERT_TRUE (scanner.ScanNextFileImmedaite ("VST3_MyGain+1", gain.getFullPathName()));
    EXPECT_EQ (Drain (scanner), (std::vector<juce::String> { "Already verified: VST3_MyGain+1", "Found: Tonvexa Test Gain" }));
    EXPECT_TRUE (CacheFile ("VST3_MyGain+1").loadFileAsString().contains ("name=\"Tonvexa Test Gain\""));

    // Not a plug-in: the file stays empty.
    const auto junk = folder.root.getChildFile ("junk.so");
    junk.replaceWithText ("text");
    // The call answers true for a file that is no plug-in as well, so success has to be read from
    // the cache file and the messages.
    ASSERT_TRUE (scanner.ScanNextFileImmedaite ("VST_junk", junk.getFullPathName()));
    EXPECT_TRUE (CacheFile ("VST_junk").existsAsFile());
    EXPECT_EQ (CacheFile ("VST_junk").getSize(), 0);
    EXPECT_EQ (Drain (scanner), (std::vector<juce::String> { "... Error: " + junk.getFullPathName()
                                                             + " could not be opened. Are you sure it's correctly installed?" }));
    // The empty file left by the last call marks the key as failed, and that is reported before
    // anything else.
    ASSERT_TRUE (scanner.ScanNextFileImmedaite ("VST_junk", junk.getFullPathName()));
    EXPECT_EQ (Drain (scanner).front(), "Already failed: VST_junk");

    // A key of neither format is never opened.
    ASSERT_TRUE (scanner.ScanNextFileImmedaite ("AU_Gain", gain.getFullPathName()));
    EXPECT_EQ (CacheFile ("AU_Gain").getSize(), 0);
}

TEST (PluginValidationTest, ACacheFileThatCannotBeMadeIsSkippedForTheRestOfTheRun)
{
    ScanFolder folder;
    folder.Place (SCAN_TVXSCANPROBE_VST3, "Probe.vst3");
    folder.Place (SCAN_TVXTESTGAIN_VST3, "Gain.vst3");
    // A folder where the first plug-in's cache file would go.
    auto table = MakeScreeningTable();
    // Screened once only to learn which key comes first, since the search order is not fixed. The
    // run below screens the same folder again.
    juce::ignoreUnused (screenPluginFolders (false, folder.root.getFullPathName(), table));
    ASSERT_EQ (table.size(), 2);
    const auto blocked = table.getAllKeys()[0];
    // A folder holding the name "<key>.txt" prevents a file of that name from being created.
    ASSERT_TRUE (CacheFile (blocked).createDirectory().wasOk());

    const auto out = RunCommandLine ({ "scan", folder.root.getFullPathName() });
    EXPECT_TRUE (out.contains ("Could not create the cache file of " + blocked + "; skipped\n")) << out;
    // Equal first and last positions mean the line does not occur twice. Without a cache file the
    // key still looks untried, so the run has to remember it or it would be picked again and
    // again.
    EXPECT_EQ (out.indexOf ("\nValidating " + blocked + "...\n"), out.lastIndexOf ("\nValidating " + blocked + "...\n"));
    EXPECT_TRUE (out.endsWith ("Scan complete!\n\n"));
    // More than four bytes: the second plug-in was validated and cached despite the trouble with
    // the first.
    EXPECT_GT (CacheFile (table.getAllKeys()[1]).getSize(), 4);
}

TEST (PluginConsoleScan, CommandLineOutputIsExact)
{
    ScanFolder folder;
    folder.Place (SCAN_TVXSCANPROBE_VST3, "Scan Probe.vst3");
    const auto root = folder.root.getFullPathName();
    const auto cache = getPluginCacheFolder().getFullPathName();
    const juce::String scanned = "\n\n\nScanning Folder: " + root + "\n\nScreening Format: VST\n\nScreening Format: VST3\n"
                                 "  Screening: " + root + "/Scan Probe.vst3\n\n" + cache + "/screening.txt\n\n"
                                 "Attempting to open and validate these plugins...\n";
    const juce::String usage = "\n\n\nTonvexa 3, command line usage:\n   clean\n   scan [\"custom folder\"]\n\n";
    folder.root.getChildFile ("a file").replaceWithText ("x");

    struct Case
    {
        juce::StringArray arguments;
        juce::String output;
    };
    // The order matters because the cache carries over from case to case: the first full scan
    // validates the probe, the next finds its cache file and validates nothing, and the last case
    // clears the cache again.
    const Case cases[] = {
        { { "help" }, usage },
        { { "scans", root }, usage },
        { { "scan", root + "/missing" }, "\n\n\nFolder not found: " + root + "/missing\n" },
        { { "SCAN", root + "/a file", "ignored" }, "\n\n\nFolder not found: " + root + "/a file\n" },
        { { "scan", root }, scanned + "\nValidating VST3_ScanProbe...\nScan complete!\n\n" },
        // The second run validates nothing.
        { { "Scan", root }, scanned + "Scan complete!\n\n" },
        { { "Clean", "whatever" }, "\n\n\nCleaned all plugins. Please scan now.\n" },
    };
    for (const auto& c : cases)
    {
        // Usage and "Folder not found" runs must not touch the cache, so its files are counted
        // before and after.
        const auto before = getPluginCacheFolder().findChildFiles (juce::File::findFiles, true).size();
        EXPECT_EQ (RunCommandLine (c.arguments), c.output) << c.arguments.joinIntoString (" ");
        if (c.output.contains ("Folder not found") || c.output == usage)
            EXPECT_EQ (getPluginCacheFolder().findChildFiles (juce::File::findFiles, true).size(), before);
    }
    EXPECT_TRUE (getPluginCacheFolder().findChildFiles (juce::File::findFiles, true).isEmpty());
    // Without arguments nothing is handled: the answer is false and the callback must not be
    // called.
    EXPECT_FALSE (handleCommandLine ({}, [] (const juce::String&) { FAIL(); }));
}

TEST (PluginConsoleScan, TheCatalogueListsTheValidatedPlugins)
{
    ScanFolder folder;
    folder.Place (SCAN_TVXSCANPROBE_VST3, "Scan Probe.vst3");
    // A gain plug-in under a family name: the scan skips it, so it gets no cache file and cannot
    // reach the list below.
    folder.Place (SCAN_TVXTESTGAIN_VST3, "Korvane Quellor.vst3");
    RunCommandLine ({ "scan", folder.root.getFullPathName() });
    EXPECT_FALSE (CacheFile ("VST3_KorvaneQuellor").exists());

    juce::KnownPluginList list;
    // The pattern picks the cache files by their key prefix, here the VST3 ones.
    ReadCachedPluginDescriptions (list, "VST3_*.txt");
    ASSERT_EQ (list.getNumTypes(), 1);
    EXPECT_EQ (list.getTypes()[0].name, "Scan Probe");
    EXPECT_EQ (list.getTypes()[0].pluginFormatName, "VST3");
}
} // namespace plugin_scan_tests
