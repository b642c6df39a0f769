/*
 * Exercises the functions that work inside the application data folder and the three kinds of file
 * tree: folders on disk, zip files and in-memory archives. The trees share one interface but
 * differ in their rules: a folder tree replaces a file on a second write, an archive keeps the
 * first bytes, and a zip refuses writes. Calls that return a string report success as an empty
 * one, though an archive also returns that for a missing name. The archive tests go from exact
 * bytes through saving and reloading to damaged input. Tests share one data folder, so most clean
 * up after themselves or use names of their own.
 */
#include "patch/AppDataFolder.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"
#include "patch/PatchParser.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace file_tree_tests
{
using Strings = std::vector<std::string>;

std::string path (const juce::File& f) { return f.getFullPathName().toStdString(); }

// --- data folder -----------------------------------------------------------------------------

TEST (AppDataFolder, IsTheEnvironmentFolderAndMakesSubFolders)
{
    const auto root = getAppDataFolder ("");
    EXPECT_EQ (root, path (tonvexa::test::dataFolder()));
    EXPECT_EQ (getAppDataFolder (""), root);
    EXPECT_EQ (appDataFile ({}).getFullPathName().toStdString(), root);

    // Asking for a subfolder also creates it, including the levels between; the returned path has
    // no slash at its end.
    const auto nested = getAppDataFolder ("Temp/PluginThumbs");
    EXPECT_EQ (nested, root + "/Temp/PluginThumbs");
    EXPECT_TRUE (juce::File (nested).isDirectory());
    EXPECT_EQ (getPluginCacheFolder().getFullPathName().toStdString(), root + "/Plugins");
    EXPECT_EQ (patchesFolderPath(), root + "/Patches/Tonvexa");
}

TEST (AppDataFolder, BookmarkPathsFollowProductAndWrapper)
{
    // The wrapper type is remembered between calls and read when a path is built, so both paths
    // are taken before it changes again.
    setAppDataWrapperType ("VST3");
    const auto folder = bookmarkFilePath ("");
    const auto kind = bookmarkFilePath ("SampleBanks");
    // Leaves the setting at Standalone, as it would otherwise stay VST3 for later tests in the
    // same process.
    setAppDataWrapperType ("Standalone");
    EXPECT_EQ (folder, getAppDataFolder ("") + "/Bookmarks/Tonvexa/VST3");
    EXPECT_EQ (kind, folder + "/SampleBanks");
    EXPECT_TRUE (juce::File (kind).isDirectory());
}

TEST (AppDataFolder, RelativeToAFolderAndEndsWith)
{
    // The starting text shows whether the output was touched: it is written only on success.
    // Success can also mean an empty result, when the path is the folder itself, so callers must
    // look at the returned flag.
    std::string relative = "unchanged";
    const auto inside = getAppDataFolder ("Plugins") + "/a/b.txt";
    EXPECT_TRUE (relativeToAppDataFolder ("Plugins", inside, relative));
    EXPECT_EQ (relative, "a/b.txt");
    EXPECT_TRUE (relativeToAppDataFolder ("Plugins", getAppDataFolder ("Plugins"), relative));
    EXPECT_EQ (relative, "");
    relative = "unchanged";
    // The path must be a full one; one that merely begins with the folder's name does not count as
    // inside it.
    EXPECT_FALSE (relativeToAppDataFolder ("Plugins", "Plugins/a/b.txt", relative));
    EXPECT_FALSE (relativeToAppDataFolder ("Plugins", "/elsewhere/b.txt", relative));
    EXPECT_EQ (relative, "unchanged");

    EXPECT_TRUE (endsWith ("Song.ZIP", ".zip", true));
    EXPECT_FALSE (endsWith ("Song.ZIP", ".zip", false));
    // A text shorter than the suffix cannot match, while an empty suffix matches any text.
    EXPECT_FALSE (endsWith ("ip", ".zip", true));
    EXPECT_TRUE (endsWith ("x", "", false));
}

TEST (AppDataFolder, WritersRefuseExistingFilesWithoutReplace)
{
    ByteBuffer data;
    data.AppendText ("one");
    const auto target = appDataFile ({}).getChildFile ("Preferences/a.txt");
    EXPECT_EQ (installAppDataFile ("Preferences/a.txt", data, false), "");
    EXPECT_EQ (target.loadFileAsString(), "one");
    EXPECT_EQ (installAppDataFile ("Preferences/a.txt", data, false), "File: " + path (target) + " already exists!");
    ByteBuffer other;
    other.AppendText ("two");
    EXPECT_EQ (installAppDataFile ("Preferences/a.txt", other, true), "");
    EXPECT_EQ (target.loadFileAsString(), "two");

    // An empty buffer is reported as success, yet no file appears, so a caller cannot take the
    // empty error string as proof that the file exists.
    ByteBuffer empty;
    EXPECT_EQ (installAppDataFile ("Preferences/none.txt", empty, false), "");
    EXPECT_FALSE (appDataFile ({}).getChildFile ("Preferences/none.txt").exists());

    // The text writer turns each \n into \r\n, so the file is loaded as raw data and compared byte
    // for byte.
    EXPECT_EQ (writeAppDataTextFile ("Preferences/t.txt", "line one\nline two", false), "");
    juce::MemoryBlock written;
    appDataFile ({}).getChildFile ("Preferences/t.txt").loadFileAsData (written);
    EXPECT_EQ (written.toString(), "line one\r\nline two");
    EXPECT_NE (writeAppDataTextFile ("Preferences/t.txt", "x", false), "");
    EXPECT_EQ (writeAppDataTextFile ("Preferences/t.txt", "x", true), "");

    // A folder at the target is never replaced.
    const auto folder = appDataFile ("Preferences/folder");
    EXPECT_EQ (writeAppDataTextFile ("Preferences/folder", "x", true), "File: " + path (folder) + " already exists!");
    EXPECT_TRUE (folder.isDirectory());
}

// Names from damaged patches or states that are not UTF-8 text: JUCE's decoder would read past
// the end of a malformed sequence, so such a name reaches no file call at all.
TEST (AppDataFolder, NamesThatAreNotUtf8TextReachNoFile)
{
    // In order: a three-byte lead with nothing after it, a four-byte lead with one continuation
    // byte, a two-byte lead followed by a plain character, and an embedded zero. The explicit
    // lengths matter most for the last, which would otherwise shrink to the valid name "a".
    const std::vector<std::string> badNames { std::string ("\xE0", 1), std::string ("Patches/a\xF0\x9F", 11),
                                              std::string ("a\xC3(", 3), std::string ("a\0b", 3) };
    for (const auto& name : badNames)
    {
        SCOPED_TRACE (testing::PrintToString (name));
        EXPECT_TRUE (utf8Text (name).isEmpty());
        ByteBuffer buffer;
        buffer.AppendText ("kept");
        // The error gives the length, for example 11 bytes for the second name, because the name
        // itself cannot be shown as text.
        EXPECT_EQ (readAppDataFile (name, buffer), "File name is not UTF-8 text (" + std::to_string (name.size()) + " bytes)");
        // A refused read leaves the four bytes already in the buffer alone.
        EXPECT_EQ (buffer.used, 4);
        EXPECT_NE (installAppDataFile (name, buffer, true), "");
        EXPECT_NE (writeAppDataTextFile (name, "x", true), "");
        std::string relative = "unchanged";
        EXPECT_FALSE (relativeToAppDataFolder ("Plugins", getAppDataFolder ("Plugins") + "/" + name, relative));
        EXPECT_EQ (relative, "unchanged");
    }
    EXPECT_EQ (utf8Text ("Grand \xC3\xA9t\xC3\xA9"), juce::String (juce::CharPointer_UTF8 ("Grand \xc3\xa9t\xc3\xa9")));
}

TEST (AppDataFolder, ReadsSettingsFiles)
{
    ASSERT_EQ (writeAppDataTextFile ("Preferences/s.txt", "prefs : { forcehex : 1 }", true), "");
    auto node = readAppDataSettings ("Preferences/s.txt");
    ASSERT_NE (node, nullptr);
    // The fallback is 0, so a 1 can only have come from the file.
    EXPECT_EQ (node->GetIntOrDefault ("forcehex", 0), 1);
    EXPECT_EQ (readAppDataSettings ("Preferences/missing.txt"), nullptr);
    ByteBuffer b;
    EXPECT_EQ (readAppDataFile ("Preferences/missing.txt", b),
               "File does not exist: " + path (appDataFile ({}).getChildFile ("Preferences/missing.txt")));
}

// --- folder trees ----------------------------------------------------------------------------

class FolderTreeTest : public ::testing::Test
{
protected:
    juce::File root = tonvexa::test::dataFolder().getChildFile ("TreeTest");
    void SetUp() override
    {
        root.deleteRecursively();
        root.createDirectory();
    }
    void TearDown() override { root.deleteRecursively(); }
    // Creates the folders in between as well, so names such as "A/inner.txt" work.
    void make (const char* name, const std::string& content)
    {
        auto f = root.getChildFile (name);
        f.getParentDirectory().createDirectory();
        f.create();
        f.replaceWithText (content);
    }
};

TEST_F (FolderTreeTest, OpenFileTreeDispatches)
{
    auto prefs = openFileTree ("Preferences2", false, false);
    // A tree can be opened on a folder that does not exist yet; only the last argument decides
    // whether the folder is made.
    ASSERT_NE (prefs, nullptr);
    EXPECT_FALSE (appDataFile ({}).getChildFile ("Preferences2").exists());
    auto created = openFileTree ("Preferences2", false, true);
    ASSERT_NE (created, nullptr);
    EXPECT_TRUE (appDataFile ({}).getChildFile ("Preferences2").isDirectory());
    EXPECT_EQ (created->GetRelativePath(), "Preferences2");

    // The choice goes by the extension, whatever its case: Song.ZIP was never created and still
    // gives a zip tree.
    EXPECT_NE (dynamic_cast<ZipFileTree*> (openFileTree (path (root.getChildFile ("Song.ZIP")), true, false).get()), nullptr);
    EXPECT_EQ (openFileTree (path (root.getChildFile ("plain.patch")), true, false), nullptr);
    EXPECT_NE (dynamic_cast<FileFileTree*> (openFileTree ("", false, false).get()), nullptr);

    // Absolute paths are the caller's choice and stay usable.
    auto absolute = openFileTree (path (root), false, false);
    ASSERT_NE (absolute, nullptr);
    EXPECT_EQ (absolute->GetPath(), path (root));
}

TEST_F (FolderTreeTest, ListsFoldersFirstSkippingHiddenAndAppends)
{
    make ("b.txt", "b");
    make ("a.txt", "a");
    make (".hidden", "h");
    root.getChildFile ("A").createDirectory();
    make ("A/inner.txt", "i");
    FileFileTree tree (root, "", false);
    Strings list { "x", "y" };
    // The result is the length of the whole list, so the two entries already in it count: 2 + 3 =
    // 5.
    EXPECT_EQ (tree.List (list, false, "*"), 5);
    EXPECT_EQ (list, (Strings { "x", "y", "A", "a.txt", "b.txt" }));
    Strings deep;
    tree.List (deep, true, "*.txt");
    // The recursive listing leaves out the folder itself. Letter case does not decide the order,
    // or "A/inner.txt" would come before "a.txt".
    EXPECT_EQ (deep, (Strings { "a.txt", "A/inner.txt", "b.txt" }));  // full paths compared: "." < "/"
}

TEST_F (FolderTreeTest, ReadWriteAndData)
{
    FileFileTree tree (root, "", false);
    EXPECT_TRUE (tree.WriteFile ("sub/x.bin", "abc", 3));
    EXPECT_TRUE (tree.Exists ("sub/x.bin"));
    EXPECT_TRUE (tree.IsFolder ("sub"));
    EXPECT_FALSE (tree.IsFolder (""));
    EXPECT_TRUE (tree.WriteFile ("sub/x.bin", "de", 2));  // replaces
    ByteBuffer b;
    EXPECT_EQ (tree.ReadFile ("sub/x.bin", b), "");
    EXPECT_EQ (b.ToString(), "de");
    // Writing zero bytes reports success but leaves no file behind.
    EXPECT_TRUE (tree.WriteFile ("zero.bin", "", 0));
    EXPECT_FALSE (tree.Exists ("zero.bin"));

    // A folder standing at the name stays.
    EXPECT_FALSE (tree.WriteFile ("sub", "x", 1));
    EXPECT_TRUE (root.getChildFile ("sub").isDirectory());

    // FindFolder also accepts a file's name, and the node it returns gives the content through
    // GetData.
    auto node = tree.FindFolder ("sub/x.bin");
    ASSERT_NE (node, nullptr);
    ASSERT_NE (node->GetData(), nullptr);
    EXPECT_EQ (node->GetData()->ToString(), "de");
    // A folder tree returns a node even for a missing name, and only its null data tells. An
    // archive returns a null node instead.
    EXPECT_EQ (tree.FindFolder ("missing.bin")->GetData(), nullptr);

    make ("settings.txt", "s : { a : 3 }");
    auto settings = tree.ReadSettings ("settings.txt");
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->GetIntOrDefault ("a", 0), 3);
    EXPECT_EQ (tree.ReadSettings ("none.txt"), nullptr);

    auto sub = tree.OpenFolder ("new/folder", true);
    ASSERT_NE (sub, nullptr);
    EXPECT_TRUE (root.getChildFile ("new/folder").isDirectory());
    EXPECT_TRUE (tree.HasChildren());
}

TEST_F (FolderTreeTest, NamesLeavingTheTreeAreRefused)
{
    make ("inside.txt", "in");
    // This file lies beside the test folder, where TearDown does not reach, so the test deletes it
    // at the end.
    const auto outside = root.getSiblingFile ("outside-secret.txt");
    outside.replaceWithText ("secret");
    auto tree = openFileTree (path (root.getChildFile ("sub")), false, true);
    ASSERT_NE (tree, nullptr);
    // The second name leads from sub back to the existing inside.txt and the third is the full
    // path of an existing file, so refusing them cannot be mistaken for a file not being there.
    // The last one goes down before it climbs out, which a look at the first characters alone
    // would miss.
    for (const std::string& name : Strings { "../outside-secret.txt", "../../TreeTest/inside.txt", path (outside), "~/x", "a/../../x" })
    {
        SCOPED_TRACE (name);
        ByteBuffer b;
        EXPECT_NE (tree->ReadFile (name, b), "");
        EXPECT_EQ (b.used, 0);
        EXPECT_FALSE (tree->Exists (name));
        EXPECT_FALSE (tree->WriteFile (name, "x", 1));
        EXPECT_EQ (tree->OpenFolder (name, true), nullptr);
        EXPECT_EQ (tree->FindFolder (name), nullptr);
    }
    EXPECT_EQ (outside.loadFileAsString(), "secret");
    outside.deleteFile();
}

// --- zip trees -------------------------------------------------------------------------------

class ZipTreeTest : public FolderTreeTest
{
protected:
    // A zip written by python3's zipfile from (name, content) pairs, stored or deflated; empty
    // when python3 is missing.
    juce::File makeZip (const std::vector<std::pair<std::string, std::string>>& entries, bool deflated = false)
    {
        auto zip = root.getChildFile ("test.zip");
        std::string script = std::string ("import zipfile,sys\nz=zipfile.ZipFile(sys.argv[1],'w',")
                             + (deflated ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED") + ")\n";
        // Entries are written in the order given, which the lookup tests depend on where two
        // entries share a file name.
        for (const auto& [name, content] : entries)
            script += "z.writestr(" + quote (name) + "," + quote (content) + ")\n";
        script += "z.close()\n";
        auto scriptFile = root.getChildFile ("make.py");
        scriptFile.replaceWithText (script);
        juce::ChildProcess p;
        if (! p.start (juce::StringArray { "python3", scriptFile.getFullPathName(), zip.getFullPathName() }))
            return {};
        p.waitForProcessToFinish (20000);
        // Looking for the file also covers a python3 that started but failed.
        return zip.existsAsFile() ? zip : juce::File();
    }
    // Nothing is escaped, so names and contents must not contain a single quote, a backslash or a
    // line break.
    static std::string quote (const std::string& s) { return "'" + s + "'"; }
};

TEST_F (ZipTreeTest, ListReadAndFind)
{
    auto zip = makeZip ({ { "Factory/Guitars/", "" },
                          { "Factory/Guitars/Edgy Guitar.patch", "edgy" },
                          { "Factory/Guitars/.hidden.patch", "h" },
                          { "Factory/empty.patch", "" },
                          { "Other/empty.patch", "second" },
                          { "../x", "evil" } });
    if (zip == juce::File())
        GTEST_SKIP() << "python3 not available";
    auto tree = openFileTree (path (zip), false, false);
    ASSERT_NE (tree, nullptr);

    // Zip trees take a plain suffix as the filter, not a wildcard.
    Strings patches;
    tree->List (patches, false, ".patch");
    EXPECT_EQ (patches, (Strings { "Factory/Guitars/Edgy Guitar.patch", "Factory/empty.patch", "Other/empty.patch" }));
    Strings all;
    tree->List (all, false, "");
    // Six entries went in and only the hidden one is left out; the folder entry, the empty files
    // and "../x" are all listed.
    EXPECT_EQ (all.size(), 5u);
    EXPECT_EQ (all[0], "Factory/Guitars/");

    ByteBuffer b;
    // A name matches the end of an entry's path, so the leading "Factory/" may be left off, and
    // the next lookup shows that case is ignored.
    EXPECT_EQ (tree->ReadFile ("Guitars/Edgy Guitar.patch", b), "");
    EXPECT_EQ (b.ToString(), "edgy");
    ByteBuffer c;
    EXPECT_EQ (tree->ReadFile ("edgy guitar.PATCH", c), "");
    EXPECT_EQ (c.ToString(), "edgy");
    // A zero-byte entry is passed over for a later match.
    ByteBuffer d;
    EXPECT_EQ (tree->ReadFile ("empty.patch", d), "");
    EXPECT_EQ (d.ToString(), "second");
    ByteBuffer e;
    // The full name matches only the zero-byte entry, and with no later match to fall back on the
    // read fails.
    EXPECT_EQ (tree->ReadFile ("Factory/empty.patch", e), "Zip file read error");
    EXPECT_EQ (tree->ReadFile ("missing", e), "Zip file read error");

    EXPECT_TRUE (tree->Exists (""));
    EXPECT_TRUE (tree->Exists ("Factory/Guitars"));
    EXPECT_FALSE (tree->Exists ("Factory/Nope"));
    EXPECT_FALSE (tree->WriteFile ("new", "x", 1));
    EXPECT_EQ (tree->OpenFolder ("Factory", true), nullptr);

    // A sub-tree lists its own entries.
    auto factory = tree->FindFolder ("Factory");
    ASSERT_NE (factory, nullptr);
    EXPECT_EQ (factory->GetPath(), "Factory/");
    Strings sub;
    // Names in a subtree are relative to it, so "Factory/" is gone from the results.
    factory->List (sub, false, ".patch");
    EXPECT_EQ (sub, (Strings { "Guitars/Edgy Guitar.patch", "empty.patch" }));
    EXPECT_TRUE (factory->Exists ("empty.patch"));

    // Nothing in the zip tree touches the file system, so "../x" stays a name.
    EXPECT_FALSE (root.getSiblingFile ("x").exists());
}

// An entry's size is the archive's claim: memory follows the bytes actually read, and an entry
// whose data falls short of its size is a read error, never a buffer holding unwritten bytes.
TEST_F (ZipTreeTest, AnEntryShortOfItsClaimedSizeIsAnError)
{
    struct Case
    {
        const char* what;
        uint32_t claimed;
        bool reads;
    };
    const Case cases[] = {
        { "the true size", 5, true },
        { "one byte more than there is", 6, false },
        { "a gigabyte", 1000000000u, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One deflated entry keeps the offsets simple: its local header starts at byte 0 of the
        // file.
        auto zip = makeZip ({ { "a.patch", "hello" } }, true);
        if (zip == juce::File())
            GTEST_SKIP() << "python3 is missing";
        juce::MemoryBlock bytes;
        ASSERT_TRUE (zip.loadFileAsData (bytes));
        auto* raw = static_cast<uint8_t*> (bytes.getData());
        // The uncompressed size of the deflated entry: at 22 in the local header, at 24 in the
        // central directory's.
        const auto put = [&] (size_t at) {
            // Zip numbers are little-endian: 1000000000 is 0x3B9ACA00 and is stored as 00 CA 9A
            // 3B.
            for (int k = 0; k < 4; ++k)
                raw[at + (size_t) k] = (uint8_t) (c.claimed >> (8 * k));
        };
        put (22);
        // The central directory comes after the compressed data, whose length is not fixed, so its
        // header is found by its signature.
        for (size_t i = 0; i + 4 <= bytes.getSize(); ++i)
            if (std::memcmp (raw + i, "PK\x01\x02", 4) == 0)
                put (i + 24);
        ASSERT_TRUE (zip.replaceWithData (bytes.getData(), bytes.getSize()));

        auto tree = openFileTree (path (zip), false, false);
        ASSERT_NE (tree, nullptr);
        ByteBuffer b;
        EXPECT_EQ (tree->ReadFile ("a.patch", b), c.reads ? "" : "Zip file read error");
        EXPECT_EQ (b.ToString(), c.reads ? "hello" : "");
        // Stays below 1 MiB even for the entry that claims a gigabyte, so the claimed size is not
        // allocated up front.
        EXPECT_LT (b.capacity, 1 << 20);
    }
}

TEST_F (ZipTreeTest, UnreadableZipHasNoEntries)
{
    make ("broken.zip", "not a zip");
    auto tree = openFileTree (path (root.getChildFile ("broken.zip")), false, false);
    // Opening does not report a broken zip; it shows only as an empty list and failing reads.
    ASSERT_NE (tree, nullptr);
    Strings list;
    EXPECT_EQ (tree->List (list, false, ""), 0);
    ByteBuffer b;
    EXPECT_EQ (tree->ReadFile ("a", b), "Zip file read error");
}

// --- archives --------------------------------------------------------------------------------

std::vector<uint8_t> stored (const ArchiveFileTree& tree)
{
    // Gives the uncompressed form, in which two trees can be compared byte for byte, nested
    // entries included.
    ByteBuffer b;
    tree.WriteUncompressed (b);
    return std::vector<uint8_t> (b.data, b.data + b.used);
}

TEST (Archive, ByteExamples)
{
    ArchiveFileTree empty;
    // Three little-endian words: C0 02 is 704, 02 02 is 514, and then the number of entries, here
    // 0.
    EXPECT_EQ (stored (empty), (std::vector<uint8_t> { 0xC0, 2, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0 }));

    ArchiveFileTree one;
    EXPECT_TRUE (one.WriteFile ("a.txt", "abc", 3));
    // After the count of 1, each entry has the word 1111 (57 04), its name with a closing zero,
    // the data size, the data, and the count of its own children, here 0.
    EXPECT_EQ (stored (one), (std::vector<uint8_t> { 0xC0, 2, 0, 0, 2, 2, 0, 0, 1, 0, 0, 0, 0x57, 4, 0, 0,
                                                    'a', '.', 't', 'x', 't', 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0 }));
}

TEST (Archive, EntriesInUnsignedByteOrderAndFirstWriteStays)
{
    ArchiveFileTree t;
    // In an archive OpenFolder adds a missing entry even when its second argument is false.
    for (const char* n : { "b", "\xc3\xa9", "B", "a.patch", "a" })
        t.OpenFolder (n, false);
    Strings names;
    for (const auto& [name, entry] : t.Entries())
        names.push_back (name);
    // Bytes compare as unsigned, so the name starting with 0xC3 comes last; as signed values it
    // would come first.
    EXPECT_EQ (names, (Strings { "B", "a", "a.patch", "b", "\xc3\xa9" }));

    EXPECT_TRUE (t.WriteFile ("x", "abc", 3));
    // The second write reports success as well, although the first bytes stay.
    EXPECT_TRUE (t.WriteFile ("x", "defgh", 5));
    ByteBuffer b;
    EXPECT_EQ (t.ReadFile ("x", b), "");
    EXPECT_EQ (b.ToString(), "abc");
    ByteBuffer none;
    // A missing name is no error here, so callers have to check whether the buffer received
    // anything.
    EXPECT_EQ (t.ReadFile ("missing", none), "");
    EXPECT_EQ (none.used, 0);

    Strings found;
    t.List (found, false, ".PATCH");
    EXPECT_EQ (found, (Strings { "a.patch" }));
    Strings wild;
    // The filter is a literal suffix, so the asterisk matches nothing.
    t.List (wild, false, "*.patch");
    EXPECT_TRUE (wild.empty());
    EXPECT_FALSE (t.IsFolder ("x"));
    // An entry can hold data and children at once: x keeps its bytes and counts as a folder from
    // its first child on.
    t.FindFolder ("x")->OpenFolder ("child", false);
    EXPECT_TRUE (t.IsFolder ("x"));
    EXPECT_FALSE (t.IsFolder (""));
    EXPECT_EQ (t.FindFolder ("nope"), nullptr);
}

TEST (Archive, SaveReadRoundTripIsByteIdentical)
{
    auto root = newArchiveFileTree();
    root->WriteFile ("Song.patch", "\"Song\" : Patch\n{\n}", 18);
    auto assets = root->OpenFolder ("Song", true);
    // The length is passed explicitly because the data contains a zero byte.
    assets->WriteFile ("state.bin", "\x01\x00\x02", 3);
    assets->OpenFolder ("deeper", true)->WriteFile ("z", "zz", 2);
    const auto file = tonvexa::test::dataFolder().getChildFile ("round.patch");
    ASSERT_EQ (root->Save (path (file)), "");

    auto back = readArchiveFile (file);
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (stored (*back), stored (*root));
    auto settings = back->ReadSettings ("Song.patch");
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->value, "Patch");

    ByteBuffer serialised;
    root->Serialise (serialised);
    // The compressed frame has to state its content size, which lets a reader size its buffer
    // before decompressing.
    EXPECT_NE (ZSTD_getFrameContentSize (serialised.data, (size_t) serialised.used), ZSTD_CONTENTSIZE_UNKNOWN);

    // Saving over a folder fails and leaves it alone.
    const auto folder = tonvexa::test::dataFolder().getChildFile ("folder.patch");
    folder.createDirectory();
    EXPECT_EQ (root->Save (path (folder)), "Cannot save file " + path (folder));
    EXPECT_TRUE (folder.isDirectory());
    file.deleteFile();
}

TEST (Archive, FailedSaveKeepsTheOldFile)
{
    const auto folder = tonvexa::test::dataFolder().getChildFile ("readonly");
    folder.createDirectory();
    const auto file = folder.getChildFile ("old.patch");
    auto old = newArchiveFileTree();
    old->WriteFile ("a", "old", 3);
    ASSERT_EQ (old->Save (path (file)), "");
    // On POSIX systems a read-only folder blocks new and renamed files, while an existing file in
    // it could still be overwritten in place. The error expected here therefore means that Save
    // needs to create something beside the old file.
    folder.setReadOnly (true, false);
    auto fresh = newArchiveFileTree();
    fresh->WriteFile ("a", "new", 3);
    const auto error = fresh->Save (path (file));
    // Write access is restored before any check can leave the test, as the folder could not be
    // cleared otherwise.
    folder.setReadOnly (false, false);
    if (error.empty())
        GTEST_SKIP() << "running with rights that ignore read-only folders";
    auto back = readArchiveFile (file);
    ASSERT_NE (back, nullptr);
    ByteBuffer b;
    (void) back->ReadFile ("a", b);
    EXPECT_EQ (b.ToString(), "old");
    folder.deleteRecursively();
}

// Builds the two leading words of an archive, low byte first, so that tests can vary them
// separately.
std::vector<uint8_t> header (int32_t word1, int32_t word2)
{
    std::vector<uint8_t> v;
    for (int32_t w : { word1, word2 })
        for (int i = 0; i < 4; ++i)
            v.push_back ((uint8_t) (w >> (8 * i)));
    return v;
}

void append32 (std::vector<uint8_t>& v, int32_t w)
{
    for (int i = 0; i < 4; ++i)
        v.push_back ((uint8_t) (w >> (8 * i)));
}

TEST (Archive, ReadingDamagedInput)
{
    // The second word may be 513 as well as the 514 that the writer produces, while a first word
    // of 705 is turned down.
    auto ok = header (704, 513);
    append32 (ok, 0);
    EXPECT_NE (readArchiveFromBlock (ok.data(), ok.size()), nullptr);
    auto wrong = header (705, 514);
    append32 (wrong, 0);
    EXPECT_EQ (readArchiveFromBlock (wrong.data(), wrong.size()), nullptr);

    // A name without a zero byte runs to the end (then the level is cut short: none).
    auto open = header (704, 514);
    append32 (open, 1);
    append32 (open, 1111);
    for (char c : std::string ("name"))
        open.push_back ((uint8_t) c);
    EXPECT_EQ (readArchiveFromBlock (open.data(), open.size()), nullptr);

    // Truncations anywhere read as none and never run past the end.
    ArchiveFileTree t;
    // The entry has both data and a child, so the cuts fall in each part of the format: header,
    // count, name, size, data and nested level.
    t.WriteFile ("abc", "0123456789", 10);
    t.OpenFolder ("abc", false)->WriteFile ("d", "x", 1);
    const auto full = stored (t);
    for (size_t cut = 0; cut < full.size(); ++cut)
    {
        // Each prefix gets a heap block of its own with one zeroed byte after it. Reading further
        // leaves that block instead of quietly finding the rest of the full data.
        auto copy = std::make_unique<uint8_t[]> (cut + 1);
        std::copy (full.begin(), full.begin() + (long) cut, copy.get());
        EXPECT_EQ (readArchiveFromBlock (copy.get(), cut), nullptr) << cut;
    }
    EXPECT_NE (readArchiveFromBlock (full.data(), full.size()), nullptr);

    // Deep nesting beyond the limit reads as none.
    auto deep = header (704, 514);
    // Each round adds a complete entry whose only child is the next one, and the count of 0 after
    // the loop closes the innermost level. The data is well formed, so only its depth can be the
    // reason for refusal; a reader that recursed without a limit could exhaust the stack.
    for (int i = 0; i < 100000; ++i)
    {
        append32 (deep, 1);
        append32 (deep, 1111);
        deep.push_back ('n');
        deep.push_back (0);
        append32 (deep, 0);
    }
    append32 (deep, 0);
    EXPECT_EQ (readArchiveFromBlock (deep.data(), deep.size()), nullptr);

    // Not an archive file: plain bytes, a missing file.
    const auto plain = tonvexa::test::dataFolder().getChildFile ("plain.bin");
    // These are the same bytes the block reader has just accepted. The file reader turns them down
    // because it expects the compressed form that Save writes.
    plain.replaceWithData (full.data(), full.size());
    EXPECT_EQ (readArchiveFile (plain), nullptr);
    EXPECT_EQ (readArchiveFile (tonvexa::test::dataFolder().getChildFile ("missing.patch")), nullptr);
    plain.deleteFile();
}
} // namespace file_tree_tests
