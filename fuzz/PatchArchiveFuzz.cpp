// The stored form of a patch archive (host state and ".patch" files after decompression):
// read, then every entry listed, read as bytes and as settings, and every folder walked. A
// tree read back from its own stored form must store the same bytes again.

#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/PatchParser.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
void Walk (ArchiveFileTree& tree)
{
    std::vector<std::string> names;
    tree.List (names, false, "");
    std::vector<std::string> patches;
    tree.List (patches, true, ".patch");
    for (const auto& name : names)
    {
        if (! tree.Exists (name))
            std::abort();
        (void) tree.IsFolder (name);
        ByteBuffer bytes;
        (void) tree.ReadFile (name, bytes);
        (void) tree.ReadSettings (name);
        if (auto folder = tree.FindFolder (name))
            Walk (static_cast<ArchiveFileTree&> (*folder));
    }
}

bool SameBytes (const ByteBuffer& a, const ByteBuffer& b)
{
    return a.used == b.used && (a.used == 0 || std::memcmp (a.data, b.data, (size_t) a.used) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto tree = readArchiveFromBlock (data, size);
    if (tree == nullptr)
        return 0;
    Walk (*tree);

    ByteBuffer stored;
    tree->WriteUncompressed (stored);
    auto again = readArchiveFromBlock (stored.data, (size_t) stored.used);
    if (again == nullptr)
        std::abort();  // the archive's own stored form must read back
    ByteBuffer storedAgain;
    again->WriteUncompressed (storedAgain);
    if (! SameBytes (stored, storedAgain))
        std::abort();
    return 0;
}
