// A patch repository's index as the host API's repository download walks it
// (PlanRepositoryDownloads, what MotherModuleAPI::DownloadPatchRepository queues): an index is
// refused whole with a reason, or every download it plans names an https address without
// blanks, control bytes or quotes, and a folder that resolves, unchanged, to a folder two levels
// below the product's patches folder in the data folder.

#include "patch/RepositoryIndex.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    std::string error;
    const auto downloads = PlanRepositoryDownloads (text, "Tonvexa 3", error);
    if (downloads.empty() == error.empty())
        std::abort();
    const juce::File dataFolder ("/tonvexa-data");
    const auto patches = dataFolder.getChildFile ("Patches/Tonvexa 3");
    for (const auto& download : downloads)
    {
        if (download.address.rfind ("https://", 0) != 0 || download.address.size() <= 8)
            std::abort();
        for (const unsigned char c : download.address)
            if (c <= 32 || c >= 127 || c == '"')
                std::abort();
        const auto folder = dataFolder.getChildFile (juce::String::fromUTF8 (download.folder.c_str()));
        if (folder.getFullPathName() != "/tonvexa-data/" + juce::String::fromUTF8 (download.folder.c_str())
            || folder.getParentDirectory().getParentDirectory() != patches)
            std::abort();
    }
    return 0;
}
