// A plug-in thumbnail file from the data folder, read as the module reads it: any bytes either
// give no image or an image whose top 2:1 part is width x width / 2 pixels, read without
// touching memory past the image.

#include "modules/midi/ExternalVSTModule.h"
#include "render/SafePng.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto image = DecodeImageSafely(data, size);
    if (! image.isValid() || image.getWidth() > 4096 || image.getHeight() > 4096)
        return 0;
    const auto part = ExternalVSTModule::ThumbnailPart(image);
    if (part.isValid() && (part.getWidth() != image.getWidth() || part.getHeight() != image.getWidth() / 2))
        std::abort();
    return 0;
}
