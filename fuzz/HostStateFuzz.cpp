// Host state as a plug-in host hands it back (setStateInformation's patch load): the bytes
// restored by a real controller with the catalogue's module factory, through decompression,
// the archive, the patch text and the modules it names.
//
// Host state is a zstd frame, which random changes mostly break. Under libFuzzer a mutator of
// its own therefore changes what the frame holds: the bytes of one archive entry (the patch
// text or an asset) or the stored form as a whole, stored again by the archive's writer and
// compressed; bytes that hold no frame are changed as they are.

#include "app/TonvexaInterface.h"
#include "app/Tv2AudioProcessor.h"
#include "fuzz/FuzzSupport.h"
#include "patch/ArchiveFileTree.h"
#include "patch/ByteBuffer.h"
#include "patch/Compression.h"

#include <juce_core/juce_core.h>
#include <zstd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& controller = tonvexa::fuzz::SharedProcessor().GetController();
    const juce::MemoryBlock state (data, size);
    std::string message;
    (void) controller.LoadDAWPatch (state, message);
    tonvexa::fuzz::EndPatchInput();
    return 0;
}

#ifdef TONVEXA_LIBFUZZER
extern "C" size_t LLVMFuzzerMutate (uint8_t* data, size_t size, size_t maxSize);

namespace
{
// The most content a mutation works on; the stored form may outgrow the frame's size.
constexpr size_t contentRoom = 1 << 20;

// Every node of the tree, depth first.
void CollectNodes (ArchiveFileTree& tree, std::vector<ArchiveFileTree*>& nodes)
{
    for (const auto& [name, entry] : tree.Entries())
    {
        nodes.push_back (entry.get());
        CollectNodes (*entry, nodes);
    }
}

// Changes the buffer's bytes with libFuzzer's own mutations. The work buffer is kept from one
// mutation to the next: making (and zeroing) up to a megabyte each time cost more than the
// patch load it feeds. Only its first `size` bytes are read; the rest is room to grow into.
void MutateBytes (ByteBuffer& bytes, size_t maxSize)
{
    const size_t size = std::min ((size_t) bytes.used, maxSize);
    static std::vector<uint8_t> work;
    if (work.size() < maxSize)
        work.resize (maxSize);
    std::copy (bytes.data, bytes.data + size, work.begin());
    const size_t mutated = LLVMFuzzerMutate (work.data(), size, maxSize);
    bytes.Clear();
    bytes.WriteBytes (work.data(), (int) mutated);
}
} // namespace

extern "C" size_t LLVMFuzzerCustomMutator (uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    ByteBuffer stored;
    if (size > contentRoom || ! decompressBuffer (data, (uint32_t) size, 1, stored, (uint32_t) contentRoom).empty())
        return LLVMFuzzerMutate (data, size, maxSize);

    std::minstd_rand random (seed);
    auto tree = readArchiveFromBlock (stored.data, (size_t) stored.used);
    std::vector<ArchiveFileTree*> nodes;
    if (tree != nullptr)
        CollectNodes (*tree, nodes);
    if (! nodes.empty() && random() % 4 != 0)
    {
        MutateBytes (*nodes[random() % nodes.size()]->GetData(), contentRoom / 4);
        stored.Clear();
        tree->WriteUncompressed (stored);
    }
    else
    {
        MutateBytes (stored, contentRoom);
    }

    // Level 1: a mutation must be quick, and the reader takes every level alike.
    std::vector<uint8_t> frame (ZSTD_compressBound ((size_t) stored.used));
    const size_t written = ZSTD_compress (frame.data(), frame.size(), stored.data, (size_t) stored.used, 1);
    if (ZSTD_isError (written) || written > maxSize)
        return LLVMFuzzerMutate (data, size, maxSize);
    std::memcpy (data, frame.data(), written);
    return written;
}
#endif
