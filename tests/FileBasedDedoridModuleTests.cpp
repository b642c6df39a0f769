/*
 * Checks how a module built around one current file lists the files beside it, selects among them,
 * and writes and reads back its file reference. The base class's currentFile drives every step: it
 * sets the folder that is scanned, the selected index and the reference that is saved. Saving goes
 * from that path to a text line and, when embedding, an entry in an archive tree. Resolving runs
 * the other way, from a parsed reference and a tree to a path on disk. Each test gets its own
 * host, processor and module, and starts with an emptied scratch folder.
 */
#include "framework/FileBasedDedoridModule.h"

#include "framework/ModuleHostProcessor.h"
#include "patch/AppDataFolder.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"
#include "render/MouseState.h"
#include "tests/HostApiFixture.h"
#include "tests/PatchText.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

namespace file_based_module_tests
{
using tonvexa::test::HostApiFixture;

// Records the paths it is asked to load instead of reading audio, and moves currentFile along as a
// load would, so the tests can see both what was requested and what is current.
struct FileModule final : FileBasedDedoridModule
{
    explicit FileModule (ModuleAPI& api) : FileBasedDedoridModule (api, 2, "*.wav;*.wav.bookmark", "Select a file", 1) {}
    void LoadFile (const std::string& path) override
    {
        loaded.push_back (path);
        currentFile = path;
    }
    std::vector<std::string> loaded;
};

// The host is declared before the processor that takes a reference to its api, so it is destroyed
// after it. The fixture hands the module to AttachModule and never deletes it itself.
struct FileBasedModule : ::testing::Test
{
    HostApiFixture host;
    std::unique_ptr<ModuleHostProcessor> processor = std::make_unique<ModuleHostProcessor> (*host.api, "Cabinet", 9);
    FileModule* module = nullptr;
    juce::File folder;

    void SetUp() override
    {
        module = new FileModule (processor->api);
        processor->AttachModule (module);
        // Deleting first clears what an aborted run may have left, since a stray .wav here would
        // change the listings.
        folder = tonvexa::test::dataFolder().getChildFile ("FileModuleTests");
        folder.deleteRecursively();
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    // The name may contain subfolders, as in "deep/c.wav", so the parent is made first; the write
    // would fail without it. Contents are one repeated character, which lets tests choose the size
    // and tell files apart by fill.
    juce::File Make (const std::string& name, size_t size, char fill = 'x')
    {
        auto file = folder.getChildFile (juce::String (name));
        file.getParentDirectory().createDirectory();
        file.replaceWithData (std::string (size, fill).data(), size);
        return file;
    }
    // Returns the text that SaveFile writes and passes its success flag out through result if one
    // is given. The two must be checked apart, because a save can succeed without embedding
    // anything.
    std::string Saved (FileTree* tree, bool embed, const std::string& extension, int limit, bool* result = nullptr)
    {
        ByteBuffer out;
        const bool ok = module->SaveFile (out, tree, embed, extension, limit);
        if (result != nullptr)
            *result = ok;
        return out.ToString();
    }
    // The reference goes between quotes unescaped, so it must not contain a quote itself. Callers
    // use Child (0) of the returned block, which they have to keep alive for as long as they use
    // the child.
    static std::unique_ptr<PatchNode> FileNode (const std::string& reference)
    {
        return tonvexa::test::ParseBlockText ("{ file : \"" + reference + "\" }");
    }
};
} // namespace file_based_module_tests

using namespace file_based_module_tests;

TEST_F (FileBasedModule, SelectorItemsIndexAndSelection)
{
    // Display names lose the folder and either extension, so "/a/Room.wav.bookmark" reads "Room".
    // Index 3 is one past the last entry and yields the placeholder.
    module->fileList = { "/a/Room.wav.bookmark", "/a/Hall.wav", "/x/Custom Cabinet" };
    module->placeholder = "none";
    EXPECT_EQ (module->selector.GetItemText (0), "Room");
    EXPECT_EQ (module->selector.GetItemText (1), "Hall");
    EXPECT_EQ (module->selector.GetItemText (2), "Custom Cabinet");
    EXPECT_EQ (module->selector.GetItemText (3), "none");
    EXPECT_EQ (module->selector.Get(), 0);
    module->currentFile = "/a/Hall.wav";
    EXPECT_EQ (module->selector.Get(), 1);

    module->selector.synchronised = true;
    EXPECT_TRUE (module->selector.Select (0));
    EXPECT_EQ (module->loaded.back(), "/a/Room.wav.bookmark");
    EXPECT_FALSE (module->selector.Select (7)); // outside: nothing loads, the flag is cleared
    EXPECT_EQ (module->loaded.size(), 1u);
    EXPECT_TRUE (module->selector.OnClick ({}, {}));
    EXPECT_TRUE (module->browserRequested);
}

TEST_F (FileBasedModule, RefreshScansTheCurrentFolderOneLevelDeep)
{
    Make ("b.wav", 10);
    Make ("a.wav", 10);
    Make (".hidden.wav", 10);
    Make ("notes.txt", 10);
    Make ("deep/c.wav", 10);
    // The folder of the current file becomes the browse root, so this has to be set before the
    // refresh.
    module->currentFile = folder.getChildFile ("a.wav").getFullPathName().toStdString();
    std::string kind = "cabinetz";
    module->RefreshFileLists (kind, "Custom Cabinet", false);
    EXPECT_EQ (kind, "tunings");
    EXPECT_EQ (module->browseRoot, folder.getFullPathName().toStdString());
    // The built-in entry, then the files, all in full-path order.
    std::vector<std::string> expected = {
        juce::File::getCurrentWorkingDirectory().getChildFile ("Custom Cabinet").getFullPathName().toStdString(),
        folder.getChildFile ("a.wav").getFullPathName().toStdString(),
        folder.getChildFile ("b.wav").getFullPathName().toStdString(),
    };
    // Where the working directory sorts against the scratch folder differs between machines, so
    // the expected order is computed rather than written out.
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (module->fileList, expected);
    EXPECT_TRUE (module->resyncSelector.load());

    // Without force the lists stay; with force they are rebuilt.
    Make ("d.wav", 10);
    module->RefreshFileLists (kind, {}, false);
    EXPECT_EQ (module->fileList.size(), 3u);
    module->RefreshFileLists (kind, {}, true);
    // The count is three again for a different reason: the empty built-in name drops that entry
    // while d.wav joins a.wav and b.wav. Only the check of the last entry shows that the list was
    // rebuilt.
    EXPECT_EQ (module->fileList.size(), 3u);
    EXPECT_EQ (module->fileList.back(), folder.getChildFile ("d.wav").getFullPathName().toStdString());
}

TEST_F (FileBasedModule, SaveByReferenceOrEmbedded)
{
    auto tree = newArchiveFileTree();
    bool ok = true;
    // With no current file there is nothing to refer to, so the save writes no text and reports
    // failure.
    EXPECT_EQ (Saved (tree.get(), true, {}, 1000, &ok), "");
    EXPECT_FALSE (ok);

    struct Case
    {
        size_t size;
        const char* extension;
        bool embedded;
        const char* logged;
    };
    // With a limit of 1000, 999 bytes embed and 1000 do not, so the limit itself is excluded. At
    // the low end 99 bytes are turned down as if the file were missing. An empty extension admits
    // any file, while ".nam" keeps a .wav out without logging anything.
    const Case cases[] = {
        { 99, "", false, "Room.wav doesn't exist." },
        { 1000, "", false, "Room.wav is too large for the patch archive." },
        { 999, "", true, "" },
        { 999, ".nam", false, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        // Each case reuses the name Room.wav, so a shared tree would still hold the entry of an
        // earlier case and spoil the Exists check.
        auto fresh = newArchiveFileTree();
        const auto file = Make ("Room.wav", c.size);
        module->currentFile = file.getFullPathName().toStdString();
        // Empties the ring first, so that a message found after the save belongs to this case.
        while (host.api->GetLogRing().NumReady() > 0)
        {
            char byte;
            host.api->GetLogRing().Read (byte);
        }
        const auto text = Saved (fresh.get(), true, c.extension, 1000, &ok);
        EXPECT_TRUE (ok);
        if (c.embedded)
        {
            // Each appended piece of text leaves its terminating zero in the buffer, and ToString
            // keeps those bytes, hence the two zeros in the expected text.
            EXPECT_EQ (text, std::string ("file : \"Room.wav\"") + '\0' + "\n" + '\0');
            ByteBuffer bytes;
            EXPECT_EQ (fresh->ReadFile ("Room.wav", bytes), "");
            EXPECT_EQ (bytes.used, (int) c.size);
        }
        else
        {
            // A file that exists but cannot travel keeps its full-path reference.
            EXPECT_EQ (text, "file : \"" + module->currentFile + "\"" + '\0' + "\n" + '\0');
            EXPECT_FALSE (fresh->Exists ("Room.wav"));
        }
        std::string log;
        char byte;
        while (host.api->GetLogRing().Read (byte))
            log += byte;
        if (*c.logged != 0)
        {
            EXPECT_NE (log.find (c.logged), std::string::npos) << log;
        }
    }

    module->currentFile = folder.getChildFile ("Gone.wav").getFullPathName().toStdString();
    // A file that is really absent fails the embedding save outright, unlike the undersized one
    // above, which still had its path written.
    EXPECT_EQ (Saved (tree.get(), true, {}, 1000, &ok), "");
    EXPECT_FALSE (ok);
    // Without embedding the path is written whether or not the file exists.
    EXPECT_NE (Saved (tree.get(), false, {}, 1000, &ok).find ("Gone.wav"), std::string::npos);
    EXPECT_TRUE (ok);
}

TEST_F (FileBasedModule, TwoFilesOfOneNameKeepTheirBytes)
{
    // Names clash by file name alone, as all three files are IR.wav in different folders.
    // Differing bytes get the next free name, "IR (2).wav", while the third file matches the first
    // one's 200 bytes of 'a' and reuses "IR.wav".
    auto tree = newArchiveFileTree();
    module->currentFile = Make ("one/IR.wav", 200, 'a').getFullPathName().toStdString();
    EXPECT_NE (Saved (tree.get(), true, {}, 100000).find ("\"IR.wav\""), std::string::npos);
    module->currentFile = Make ("two/IR.wav", 300, 'b').getFullPathName().toStdString();
    EXPECT_NE (Saved (tree.get(), true, {}, 100000).find ("\"IR (2).wav\""), std::string::npos);
    module->currentFile = Make ("three/IR.wav", 200, 'a').getFullPathName().toStdString();
    EXPECT_NE (Saved (tree.get(), true, {}, 100000).find ("\"IR.wav\""), std::string::npos); // same bytes share

    ByteBuffer first, second;
    ASSERT_EQ (tree->ReadFile ("IR.wav", first), "");
    ASSERT_EQ (tree->ReadFile ("IR (2).wav", second), "");
    EXPECT_EQ (first.used, 200);
    EXPECT_EQ (second.used, 300);
}

TEST_F (FileBasedModule, ResolveRestoresOnlyPlainNamesInsideTheTempFolder)
{
    auto tree = newArchiveFileTree();
    const std::string bytes (150, 'r');
    tree->WriteFile ("Room.wav", bytes.data(), (int64_t) bytes.size());
    tree->WriteFile ("Empty.wav", "", 0);
    // This entry does exist in the tree, so the empty results for "sub/x.wav" and "sub\x.wav" come
    // from the separator in the name and not from a missing entry.
    tree->Entry ("sub").WriteFile ("x.wav", bytes.data(), (int64_t) bytes.size());

    const auto restored = juce::File (juce::String (getAppDataFolderFor ("Temp/Cabinet"))).getChildFile ("Room.wav");
    struct Case
    {
        std::string reference;
        std::string extension;
        std::string expected;
    };
    // Absolute references come back unchanged, though nothing here creates those files. Plain
    // names are looked up in the tree and written to the temp folder, with the extension compared
    // regardless of case; a zero-byte entry counts as missing.
    const Case cases[] = {
        { "C:\\IR\\Room.wav", "", "C:\\IR\\Room.wav" },
        { "/ir/Room.wav", "", "/ir/Room.wav" },
        { "Room.wav", "", restored.getFullPathName().toStdString() },
        { "Room.wav", ".WAV", restored.getFullPathName().toStdString() },
        { "Room.wav", ".nam", "" },
        { "../Room.wav", "", "" },
        { "..", "", "" },
        { "sub/x.wav", "", "" },
        { "sub\\x.wav", "", "" },
        { "Missing.wav", "", "" },
        { "Empty.wav", "", "" },
        { "", "", "" },
    };
    for (const auto& c : cases)
    {
        auto node = FileNode (c.reference);
        EXPECT_EQ (module->ResolveFile (node->Child (0), tree.get(), "Cabinet", c.extension), c.expected) << c.reference;
    }
    EXPECT_TRUE (restored.existsAsFile());
    EXPECT_EQ (restored.getSize(), 150);
    EXPECT_EQ (module->ResolveFile (nullptr, tree.get(), "Cabinet", {}), "");
    auto node = FileNode ("Room.wav");
    // A plain name can only be found through a tree, so without one there is no path to give.
    EXPECT_EQ (module->ResolveFile (node->Child (0), nullptr, "Cabinet", {}), "");
    // Restoring "../Room.wav" below Temp/Cabinet would have put the file here, one level up.
    EXPECT_FALSE (juce::File (juce::String (getAppDataFolderFor ("Temp"))).getChildFile ("Room.wav").exists());
}
