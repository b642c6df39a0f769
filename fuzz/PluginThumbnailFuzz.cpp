// A plug-in thumbnail file from the data folder, read as the module reads it: any bytes either
// are refused with a reason, or give the image's top 2:1 part, width x width / 2 pixels, read
// without touching memory past the image. Only PNG is decoded.

#include "modules/midi/ExternalVSTModule.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string error;
    const auto part = ExternalVSTModule::ThumbnailFromBytes(data, size, "fuzz.png", error);
    if (part.isValid() == ! error.empty())
        std::abort();
    if (part.isValid() && (part.getWidth() <= 0 || part.getHeight() != part.getWidth() / 2))
        std::abort();
    return 0;
}
