// Our own folder listing: names that are not UTF-8 (a lone lead byte, C0 C0 C0) are passed over
// before any framework string sees them, and the rest lists as the framework's findChildFiles
// would. Under AddressSanitizer the framework's own listing of such a folder writes past the
// name's buffer; ours must stay clean.
#include "patch/FileTree.h"
#include "patch/FolderListing.h"
#include "patch/ResourceLocation.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace folder_listing_tests
{
// Makes a file by its raw name bytes (the framework cannot name it).
void MakeRawFile (const juce::File& folder, const std::string& rawName)
{
    const std::string path = folder.getFullPathName().toStdString() + "/" + rawName;
    const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE (fd, 0) << path;
    ASSERT_EQ (::write (fd, "x", 1), 1);
    ::close (fd);
}

// A folder holding "good.wav", a file named C0 C0 C0, one named C0 C0 C0 ".wav", a sub-folder
// "deep" with "inner.wav" and a bad name of its own, and a sub-folder named with bad bytes.
juce::File MakeFolder()
{
    const auto root = tonvexa::test::dataFolder().getChildFile ("listing");
    root.deleteRecursively();
    root.getChildFile ("deep").createDirectory();
    root.getChildFile ("good.wav").replaceWithText ("x");
    root.getChildFile ("deep/inner.wav").replaceWithText ("x");
    MakeRawFile (root, "\xC0\xC0\xC0");
    MakeRawFile (root, "\xC0\xC0\xC0.wav");
    MakeRawFile (root.getChildFile ("deep"), "\xE2\x82");
    const std::string badFolder = root.getFullPathName().toStdString() + "/\xC0\xC0\xC0 folder";
    ::mkdir (badFolder.c_str(), 0755);
    MakeRawFile (root, "\xC0\xC0\xC0 folder/hidden.wav");
    return root;
}

std::vector<std::string> Relative (const std::vector<juce::File>& files, const juce::File& root)
{
    std::vector<std::string> names;
    for (const auto& file : files)
        names.push_back (file.getRelativePathFrom (root).toStdString());
    std::sort (names.begin(), names.end());
    return names;
}
} // namespace folder_listing_tests

TEST (FolderListing, NamesThatAreNotUtf8ArePassedOverAndTheRestIsListed)
{
    using namespace folder_listing_tests;
    const auto root = MakeFolder();
    struct Case
    {
        const char* name;
        FolderListing what;
        bool recursive;
        const char* wildcards;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "files here", FolderListing::files, false, "*", { "good.wav" } },
        { "files at any depth", FolderListing::files, true, "*", { "deep/inner.wav", "good.wav" } },
        { "wildcards", FolderListing::files, true, "*.txt;*.wav", { "deep/inner.wav", "good.wav" } },
        { "letter case respected", FolderListing::files, true, "*.WAV", {} },
        { "folders", FolderListing::folders, true, "*", { "deep" } },
        { "both", FolderListing::filesAndFolders, false, "*", { "deep", "good.wav" } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Relative (ListFolder (root, c.what, c.recursive, c.wildcards), root), c.expected) << c.name;

    int visited = 0;
    EXPECT_EQ (WalkFolder (root, true, [&visited] (const FolderEntry&) { return ++visited > 0; }), 4)
        << "three bad names here and one in \"deep\"";
    EXPECT_EQ (visited, 3);
    EXPECT_TRUE (ListFolder (root.getChildFile ("missing"), FolderListing::files, true).empty());
}

// The doors that list a user's folder by name: a resource folder and a folder file tree.
TEST (FolderListing, ResourceFoldersAndFileTreesListOnlyTheValidNames)
{
    using namespace folder_listing_tests;
    const auto root = MakeFolder();

    struct FixedLocation final : JuceResourceLocation
    {
        explicit FixedLocation (const std::string& path) : JuceResourceLocation ("reverbs") { folder = path; }
    };
    FixedLocation location (root.getFullPathName().toStdString());
    std::vector<std::string> found;
    location.FindFiles (found, "*.wav", true);
    std::sort (found.begin(), found.end());
    EXPECT_EQ (found, (std::vector<std::string> { root.getChildFile ("deep/inner.wav").getFullPathName().toStdString(),
                                                  root.getChildFile ("good.wav").getFullPathName().toStdString() }));

    FileFileTree tree (root.getParentDirectory(), "listing", false);
    std::vector<std::string> listed;
    tree.List (listed, true, "*");
    EXPECT_EQ (listed, (std::vector<std::string> { "deep", "deep/inner.wav", "good.wav" }));
}
