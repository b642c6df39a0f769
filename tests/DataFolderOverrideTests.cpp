/*
 * Checks how the data folder is resolved at start-up and how an override for it is stored, by
 * running resolveDataFolder and writeDataFolderOverride against a temporary default location. Each
 * test arranges an override file, an environment variable or a permission, then compares the
 * returned path and the wording of the note or error. The default location and TONVEXA_DATA_DIR
 * are process-wide, so the fixture saves both before changing them and puts them back in its
 * destructor.
 */
#include "patch/AppDataFolder.h"
#include "tests/TestSupport.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <unistd.h>

namespace data_folder_override_tests
{
std::string path (const juce::File& f) { return f.getFullPathName().toStdString(); }

// Start-up resolution without TONVEXA_DATA_DIR, the default location in a temporary folder.
// The variable and the default location are restored afterwards.
struct DataFolderOverride : ::testing::Test
{
    // Optional, so that a variable set to an empty text is told apart from one that was not set;
    // only a set one is written back.
    std::optional<std::string> savedEnvironment;
    juce::File savedDefault = defaultDataFolderLocation();
    // Only picks a free name. The folder first appears when the constructor creates the chosen
    // folder inside it, while the default folder stays absent so that tests can see it being made.
    juce::File scratch = tonvexa::test::dataFolder().getNonexistentChildFile ("override", {}, false);
    juce::File defaultFolder = scratch.getChildFile ("default");
    juce::File chosen = scratch.getChildFile ("chosen data");
    juce::File overrideFile = defaultFolder.getChildFile (kDataFolderOverrideFileName);

    DataFolderOverride()
    {
        if (const char* value = std::getenv ("TONVEXA_DATA_DIR"))
            savedEnvironment = value;
        // Comes after the copy into savedEnvironment, because the pointer from getenv need not
        // stay valid once the environment changes.
        unsetenv ("TONVEXA_DATA_DIR");
        setDefaultDataFolderLocation (defaultFolder);
        chosen.createDirectory();
    }
    ~DataFolderOverride() override
    {
        if (savedEnvironment)
            setenv ("TONVEXA_DATA_DIR", savedEnvironment->c_str(), 1);
        setDefaultDataFolderLocation (savedDefault);
        scratch.deleteRecursively();
    }
    void WriteOverride (const std::string& bytes)
    {
        defaultFolder.createDirectory();
        // appendData adds to existing content, so the old file goes first; otherwise the cases of
        // a loop would pile up in one file.
        overrideFile.deleteFile();
        ASSERT_TRUE (overrideFile.create().wasOk());
        // The bytes go out raw, so a NUL or invalid UTF-8 reaches the file as given. A failed
        // ASSERT leaves only this helper, not the calling test.
        ASSERT_TRUE (bytes.empty() || overrideFile.appendData (bytes.data(), bytes.size()));
    }
};

TEST_F (DataFolderOverride, NoOverrideFileGivesTheCreatedDefaultQuietly)
{
    std::string note;
    EXPECT_EQ (resolveDataFolder (note), path (defaultFolder));
    EXPECT_TRUE (defaultFolder.isDirectory());
    EXPECT_EQ (note, "");
}

TEST_F (DataFolderOverride, AUsableOverrideIsTaken)
{
    // The path bare, or with one LF or CRLF after it; the line end must not become part of the
    // folder name.
    for (const std::string ending : { "", "\n", "\r\n" })
    {
        WriteOverride (path (chosen) + ending);
        std::string note;
        EXPECT_EQ (resolveDataFolder (note), path (chosen)) << "ending of " << ending.size() << " bytes";
        EXPECT_EQ (note, "");
    }
}

TEST_F (DataFolderOverride, TheEnvironmentVariableComesFirst)
{
    // A usable override is present too, so the result shows precedence and not just a missing
    // alternative.
    WriteOverride (path (chosen));
    const auto environmentFolder = scratch.getChildFile ("from environment");
    setenv ("TONVEXA_DATA_DIR", path (environmentFolder).c_str(), 1);
    std::string note;
    EXPECT_EQ (resolveDataFolder (note), path (environmentFolder));
    EXPECT_TRUE (environmentFolder.isDirectory());
    // The destructor only writes back a variable that was set before, so this one has to be
    // removed here.
    unsetenv ("TONVEXA_DATA_DIR");
}

TEST_F (DataFolderOverride, ABrokenOverrideFallsBackToTheDefaultWithANote)
{
    struct Case
    {
        const char* what;
        std::string content;
    };
    // The NUL is built with an explicit length, since appending the literal "\0" would add
    // nothing.
    const Case cases[] = {
        { "empty file", "" },
        { "missing folder", path (scratch.getChildFile ("gone")) },
        { "relative path", "chosen data" },
        { "home shorthand", "~/data" },
        { "a file, not a folder", path (overrideFile) },
        { "control character", path (chosen) + "\tx" },
        { "two lines", path (chosen) + "\n" + path (chosen) },
        { "not UTF-8", path (chosen) + "\xff" },
        { "embedded NUL", path (chosen) + std::string (1, '\0') },
    };
    for (const auto& c : cases)
    {
        WriteOverride (c.content);
        std::string note;
        EXPECT_EQ (resolveDataFolder (note), path (defaultFolder)) << c.what;
        // Matches up to the opening bracket only, which leaves the wording of the reason free.
        EXPECT_NE (note.find ("Data folder override " + path (overrideFile) + " not used ("), std::string::npos)
            << c.what << ": " << note;
        EXPECT_NE (note.find ("using " + path (defaultFolder)), std::string::npos) << c.what;
    }
}

TEST_F (DataFolderOverride, AReadOnlyFolderIsNotTaken)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root writes to read-only folders";
    chosen.setReadOnly (true);
    WriteOverride (path (chosen));
    std::string note;
    EXPECT_EQ (resolveDataFolder (note), path (defaultFolder));
    EXPECT_NE (note.find ("no write access"), std::string::npos) << note;
    EXPECT_NE (writeDataFolderOverride (path (chosen)), "");
    // The checks above are EXPECT, which carry on after a failure, so write access returns before
    // the fixture deletes the folder.
    chosen.setReadOnly (false);
}

TEST_F (DataFolderOverride, WritingReplacesTheFileWhole)
{
    WriteOverride ("/older choice");
    ASSERT_EQ (writeDataFolderOverride (path (chosen)), "");
    EXPECT_EQ (overrideFile.loadFileAsString().toStdString(), path (chosen)) << "the path alone, no line end";
    EXPECT_EQ (defaultFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "no temporary left";
    std::string note;
    EXPECT_EQ (resolveDataFolder (note), path (chosen));

    // Written where the default location did not exist yet.
    defaultFolder.deleteRecursively();
    // The writer has to create the default folder itself here.
    ASSERT_EQ (writeDataFolderOverride (path (chosen)), "");
    EXPECT_EQ (overrideFile.loadFileAsString().toStdString(), path (chosen));
}

TEST_F (DataFolderOverride, AFailedWriteChangesNothing)
{
    // A path that cannot be the data folder: the old file stays.
    WriteOverride ("/older choice");
    const auto missing = writeDataFolderOverride (path (scratch.getChildFile ("gone")));
    EXPECT_NE (missing.find ("Data folder not changed: no folder"), std::string::npos) << missing;
    EXPECT_EQ (overrideFile.loadFileAsString(), "/older choice");

    // The override file's place is taken by a folder: nothing is replaced, no temporary left.
    overrideFile.deleteFile();
    ASSERT_TRUE (overrideFile.createDirectory().wasOk());
    const auto blocked = writeDataFolderOverride (path (chosen));
    EXPECT_NE (blocked.find ("Data folder not changed: could not write"), std::string::npos) << blocked;
    EXPECT_TRUE (overrideFile.isDirectory());
    // The one entry is the folder standing in the override file's place.
    EXPECT_EQ (defaultFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // The default location is a file: it cannot hold the override.
    defaultFolder.deleteRecursively();
    ASSERT_TRUE (defaultFolder.create().wasOk());
    EXPECT_NE (writeDataFolderOverride (path (chosen)), "");
    EXPECT_TRUE (defaultFolder.existsAsFile());
}
} // namespace data_folder_override_tests
