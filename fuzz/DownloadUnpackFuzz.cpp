// A downloaded zip as the download's end unpacks it: the bytes as a ".zip" file in a folder of
// the data folder, unpacked there by FileDownload::Unpack. Nothing may land outside that folder.

#include "fuzz/FuzzSupport.h"
#include "patch/AppDataFolder.h"
#include "patch/FileDownload.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::UseScratchDataFolder();
    const juce::File root = appDataFile ({});
    const juce::File folder = root.getChildFile ("Downloads").getChildFile ("fuzz");
    folder.deleteRecursively();
    if (! folder.createDirectory())
        return 0;
    const juce::File zip = folder.getChildFile ("download.zip");
    if (! zip.replaceWithData (data, size))
        return 0;
    (void) FileDownload::Unpack (zip, [] (const juce::String&, bool) {});
    // Only the folder holding the zip may have gained files.
    int outside = 0;
    for (const auto& file : root.findChildFiles (juce::File::findFilesAndDirectories, true))
        if (file != folder && ! file.isAChildOf (folder))
            ++outside;
    static const int outsideBefore = outside;
    if (outside != outsideBefore)
        std::abort();
    return 0;
}
