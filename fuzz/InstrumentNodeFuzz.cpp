// "Instrument" resources are settings text from downloaded or hand-written files. This target
// parses arbitrary text as one statement and reads it as an Instrument and as string lists.

#include "modules/audio/sam/InstrumentSources.h"
#include "modules/audio/sam/SmallAudioModel.h"
#include "patch/PatchParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    PatchParser parser (reinterpret_cast<const char*> (data), (int32_t) std::min<size_t> (size, 1u << 20));
    auto node = parser.ParseNode();
    if (node == nullptr)
        return 0;
    const auto settings = sam::ReadInstrumentSettings (*node);
    const std::string file = sam::CacheFileName (settings.name);
    if (file.find ('/') != std::string::npos || file.find ('\\') != std::string::npos)
        __builtin_trap();
    std::vector<std::string> list;
    for (const auto& child : node->children)
        sam::ReadStringList (*node, child->name, list);
    return 0;
}
