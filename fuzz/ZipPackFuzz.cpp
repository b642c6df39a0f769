// A ZIP patch pack as the patch browser and loader read it: the bytes as a ".zip" file in the
// data folder, opened through openFileTree, its entries listed (at the top and in a folder
// named by an entry), tested and read.

#include "fuzz/FuzzSupport.h"
#include "patch/AppDataFolder.h"
#include "patch/ByteBuffer.h"
#include "patch/FileTree.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    tonvexa::fuzz::UseScratchDataFolder();
    static const std::string name = "fuzz-pack.zip";
    if (! appDataFile ({}).getChildFile (name).replaceWithData (data, size))
        return 0;
    auto tree = openFileTree (name, true, false);
    if (tree == nullptr)
        return 0;
    std::vector<std::string> names;
    tree->List (names, true, ".patch");
    tree->List (names, true, "");
    size_t read = 0;
    for (const auto& entry : names)
    {
        (void) tree->Exists (entry);
        if (read++ < 8)
        {
            ByteBuffer buffer;
            (void) tree->ReadFile (entry, buffer);
        }
    }
    if (! names.empty())
    {
        const auto slash = names.front().find ('/');
        if (auto folder = tree->FindFolder (names.front().substr (0, slash)))
        {
            std::vector<std::string> inside;
            folder->List (inside, true, "");
            for (size_t i = 0; i < inside.size() && i < 4; ++i)
            {
                ByteBuffer buffer;
                (void) folder->ReadFile (inside[i], buffer);
            }
        }
    }
    return 0;
}
