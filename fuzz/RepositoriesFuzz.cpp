// The patch repository list ("Preferences/repositories.txt") as the repositories page reads it
// and writes it back: no name outside the safe set and no location that breaks the file's
// quotes reaches the written text, and the written text reads back as the entries it holds.

#include "app/MotherModuleAPI.h"
#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "fuzz/FuzzSupport.h"
#include "patch/AppDataFolder.h"
#include "ui/FactoriesView.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace repositories_fuzz
{
std::vector<ResourceListEntry> ReadList (MotherModuleAPI& api, const void* bytes, size_t size)
{
    const auto file = appDataFile ("Preferences").getChildFile ("repositories.txt");
    if (! file.replaceWithData (bytes, size))
        std::abort();
    std::vector<ResourceListEntry> entries;
    api.ListRepositories (entries);
    return entries;
}
} // namespace repositories_fuzz

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    using namespace repositories_fuzz;
    auto& api = tonvexa::fuzz::SharedProcessor().GetController().GetModuleAPI();
    const auto entries = ReadList (api, data, size);
    const auto text = FactoriesView::ListText (entries);
    const auto again = ReadList (api, text.data(), text.size());
    // Every entry written is one read back, unchanged, with a safe name.
    size_t k = 0;
    for (const auto& entry : entries)
    {
        if (k < again.size() && entry.texts[0] == again[k].texts[0] && entry.texts[2] == again[k].texts[2])
            ++k;
    }
    if (k != again.size())
        std::abort();
    for (const auto& entry : again)
        if (! FactoriesView::IsSafeName (entry.texts[0]) || entry.texts[2].find ('"') != std::string::npos)
            std::abort();
    if (FactoriesView::ListText (again) != text)
        std::abort();
    return 0;
}
