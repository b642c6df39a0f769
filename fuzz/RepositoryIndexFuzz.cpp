// A patch repository's index as the repositories page checks it before anything is queued:
// an index it accepts names only safe folders and https addresses.

#include "fuzz/FuzzSupport.h"
#include "ui/FactoriesView.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), size);
    const auto index = FactoriesView::ReadIndex (text);
    if (! index.error.empty())
        return 0;
    if (! FactoriesView::IsSafeName (index.name) || index.lines.empty())
        std::abort();
    for (const auto& [group, address] : index.lines)
    {
        if (! FactoriesView::IsSafeName (group) || address.rfind ("https://", 0) != 0)
            std::abort();
        for (const unsigned char c : address)
            if (c <= 32 || c >= 127 || c == '"')
                std::abort();
    }
    return 0;
}
