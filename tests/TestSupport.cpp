#include "tests/TestSupport.h"

#include "patch/AppDataFolder.h"

#include <cstdlib>

#include <unistd.h>

namespace
{
juce::File& temporaryFolder()
{
    static juce::File folder;
    return folder;
}
} // namespace

namespace tonvexa::test
{
void useTemporaryDataFolder()
{
    auto& folder = temporaryFolder();
    // The process id keeps parallel test processes (ctest -j) out of each other's folders:
    // a plain "next free name" can hand two processes that start together the same folder.
    folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("tonvexa-test-data-" + juce::String ((int) getpid()), {}, false);
    folder.createDirectory();
    setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
    // The data folder's default location (where the override file lives) also stays in here.
    setDefaultDataFolderLocation (folder.getChildFile ("Default location"));
    std::atexit ([] { temporaryFolder().deleteRecursively(); });
}

juce::File dataFolder() { return temporaryFolder(); }
} // namespace tonvexa::test
