#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace tonvexa::bench
{
// A benchmark's data folder, never the user's own: a temporary folder named in TONVEXA_DATA_DIR
// unless the caller has already named one, removed with the object.
struct ScratchDataFolder
{
    explicit ScratchDataFolder (const char* prefix) : folder (juce::File::createTempFile (prefix))
    {
        if (std::getenv ("TONVEXA_DATA_DIR") == nullptr)
        {
            folder.createDirectory();
            setenv ("TONVEXA_DATA_DIR", folder.getFullPathName().toRawUTF8(), 1);
        }
    }
    ~ScratchDataFolder() { folder.deleteRecursively(); }
    ScratchDataFolder (const ScratchDataFolder&) = delete;
    ScratchDataFolder& operator= (const ScratchDataFolder&) = delete;

    const juce::File folder;
};
} // namespace tonvexa::bench
