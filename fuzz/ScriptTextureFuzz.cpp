// Image bytes a script turns into a texture (a file it names, an address it fetched, bytes it
// made): the first byte picks the frame, the second the frame count, the rest is the image,
// decoded and split into frames as the host API does. A strip never reaches past its image.

#include "app/MotherModuleAPI.h"
#include "framework/ModuleAPI.h"
#include "framework/SecretModuleAPI.h"
#include "fuzz/FuzzSupport.h"
#include "render/Texture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::InputReader input (data, size);
    const int frame = (int) (int8_t) input.Byte();
    const int frameCount = (int) input.Byte();
    const auto image = input.Rest();
    SecretModuleAPI api (*tonvexa::fuzz::SharedEngineHost().api, 3);
    auto* texture = static_cast<SecretTexture*> (api.NewImageTexture ({ image.data(), image.size() }, frame, frameCount));
    if (texture != nullptr && (texture->pixelWidth < 0 || texture->pixelHeight < 0))
        std::abort();
    return 0;
}
